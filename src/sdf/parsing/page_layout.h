#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sdf/domain/byte_view.h"
#include "sdf/parsing/file_header.h"

namespace sdf::parsing {

using domain::ByteView;

// Little-endian field readers, assembled byte by byte so host byte order and
// alignment never matter. They do not check bounds.
// REQUIRES: offset + width <= view.size()
inline std::uint16_t read_u16(ByteView view, std::uint64_t offset) {
  const std::uint8_t* p = view.data() + offset;
  return static_cast<std::uint16_t>(std::uint16_t{p[0]} | std::uint16_t{p[1]} << 8);
}

inline std::uint32_t read_u32(ByteView view, std::uint64_t offset) {
  const std::uint8_t* p = view.data() + offset;
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

inline std::uint64_t read_u64(ByteView view, std::uint64_t offset) {
  return std::uint64_t{read_u32(view, offset)} | std::uint64_t{read_u32(view, offset + 4)} << 32;
}

inline double read_double(ByteView view, std::uint64_t offset) {
  const std::uint64_t bits = read_u64(view, offset);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

inline std::array<std::uint8_t, 16> read_16_bytes(ByteView view, std::uint64_t offset) {
  std::array<std::uint8_t, 16> out;
  std::memcpy(out.data(), view.data() + offset, out.size());
  return out;
}

// Entry k of a packed page-id list starting at `list_offset`: three 20-bit ids
// per little-endian u64, id k at bits 20*(k%3) of word k/3; bits 60..63 unused.
// Long values' page-id lists and the page map share this packing.
// REQUIRES: list_offset + 8 * (k / 3) + 8 <= view.size()
inline std::uint32_t read_packed_page_id(ByteView view, std::uint64_t list_offset, std::uint64_t k) {
  return static_cast<std::uint32_t>((read_u64(view, list_offset + 8 * (k / 3)) >> (20 * (k % 3))) & 0xFFFFF);
}

// A link word's page field p continues the record only when p > kLinkPageBias;
// plain files name page p - kLinkPageBias with it (layout: page_layout.cpp).
inline constexpr std::uint32_t kLinkPageBias = 1022;

// One record located through a page's slot directory (layout: page_layout.cpp).
struct PageRecord {
  std::uint64_t slot_number = 0;
  std::uint64_t offset = 0;   // from the start of the record area
  ByteView body;              // record bytes after the link word; lives as long as the page
  bool is_head = false;
  bool has_next = false;
  // The link word's page field (bits 12..31) and slot (bits 0..11) when the
  // record continues; the file's rules say which page the field names.
  std::uint32_t link_page = 0;
  std::uint64_t link_slot = 0;
};

// The page id (bits 0..19) and page class (bits 20..23) of a page word.
inline std::uint32_t page_id_of_word(std::uint32_t word) { return word & 0xFFFFF; }
inline PageClass page_class_of_word(std::uint32_t word) { return static_cast<PageClass>((word >> 20) & 0xF); }

// Non-owning view of one whole 4096-byte page.
class PageView {
 public:
  explicit PageView(ByteView page) : page_(page) {}

  ByteView bytes() const { return page_; }
  std::uint32_t page_word() const { return read_u32(page_, 4); }
  std::uint32_t page_id() const { return page_id_of_word(page_word()); }
  PageClass page_class() const { return page_class_of_word(page_word()); }
  // The records its slot directory lists, in slot order. `overlapping`, when
  // given, receives the number of slots skipped because they name bytes an
  // earlier slot's record holds.
  std::vector<PageRecord> records(std::uint64_t* overlapping = nullptr) const;

 private:
  ByteView page_;
};

}  // namespace sdf::parsing
