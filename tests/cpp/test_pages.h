#pragma once

// Test-only helpers: an in-memory page storage and a builder for record pages.

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "sdf/domain/byte_view.h"
#include "sdf/domain/i_page_storage.h"

namespace sdf::testing {

using domain::Bytes;
using domain::ByteView;
using domain::kPageSize;

inline void put_u16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put_u32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put_u64(Bytes& b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Link word naming slot `slot` of page `page` in the plain layout.
inline std::uint32_t link_to(std::uint64_t page, std::uint32_t slot) {
  return static_cast<std::uint32_t>((page + 1022) << 12) | slot;
}

// A 4096-byte record page built field by field. Records are placed one after
// another in the record area; slots are written at the end of the page.
class TestPage {
 public:
  TestPage() : bytes_(kPageSize, 0) {}

  TestPage& set_page_word(std::uint32_t word) { put_u32(bytes_, 4, word); return *this; }
  // Data page (type byte 0x40) carrying `page_id` in bits 0..15.
  TestPage& set_data_page(std::uint8_t object_id, std::uint32_t page_id = 0) {
    set_page_word(0x400000u | (page_id & 0xFFFF));
    bytes_[16] = object_id;
    return *this;
  }
  TestPage& set_slot_count(std::uint32_t raw) { put_u32(bytes_, 20, raw); return *this; }
  TestPage& set_slot(std::uint32_t slot, std::uint32_t entry) {
    put_u32(bytes_, kPageSize - 4 - 4 * slot, entry);
    return *this;
  }
  // Appends a record (link word + body) in slot `slot` and raises the slot count to cover it.
  TestPage& add_record(std::uint32_t slot, const Bytes& body, bool head = true, std::uint32_t link = 0) {
    const std::uint32_t length = static_cast<std::uint32_t>(body.size() + 4);
    put_u32(bytes_, 24 + next_offset_, link);
    std::memcpy(bytes_.data() + 24 + next_offset_ + 4, body.data(), body.size());
    set_slot(slot, next_offset_ | length << 12 | (head ? 1u << 25 : 0u));
    next_offset_ += length;
    if (slot + 1 > slot_count()) set_slot_count(slot + 1);
    return *this;
  }
  std::uint32_t slot_count() const {
    return static_cast<std::uint32_t>(bytes_[20] | bytes_[21] << 8) & 0xFFF;
  }
  Bytes& bytes() { return bytes_; }
  ByteView view() const { return ByteView(bytes_); }

 private:
  Bytes bytes_;
  std::uint32_t next_offset_ = 0;
};

// Pages held in memory; read_page copies into one reused buffer like the file storage.
class MemoryPageStorage : public domain::IPageStorage {
 public:
  MemoryPageStorage() = default;
  explicit MemoryPageStorage(std::vector<Bytes> pages) : pages_(std::move(pages)) {}

  std::size_t add(const Bytes& page) { pages_.push_back(page); return pages_.size() - 1; }
  std::size_t add(TestPage& page) { return add(page.bytes()); }
  Bytes& page(std::size_t n) { return pages_[n]; }

  std::uint64_t page_count() const override { return pages_.size(); }
  ByteView read_page(std::uint64_t n) override {
    if (n >= pages_.size()) throw std::out_of_range("page number out of range");
    ++reads;
    buffer_ = pages_[n];
    return ByteView(buffer_);
  }

  std::uint64_t reads = 0;

 private:
  std::vector<Bytes> pages_;
  Bytes buffer_ = Bytes(kPageSize, 0);
};

}  // namespace sdf::testing
