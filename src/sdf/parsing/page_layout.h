#pragma once

#include <cstdint>
#include <vector>

#include "sdf/domain/byte_view.h"
#include "sdf/parsing/byte_readers.h"
#include "sdf/parsing/page_header.h"

namespace sdf::parsing {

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
  // record continues; the page directory says which page the field names.
  std::uint32_t link_page = 0;
  std::uint64_t link_slot = 0;
};

// Non-owning view of one whole 4096-byte page.
class PageView {
 public:
  explicit PageView(ByteView page) : page_(page) {}

  ByteView bytes() const { return page_; }
  std::uint32_t page_word() const { return page_word_of(page_); }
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
