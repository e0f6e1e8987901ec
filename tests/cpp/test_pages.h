#pragma once

// Test-only helpers: an in-memory page storage that tests can grow and count,
// and builders for record pages, catalog records and page maps.

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sdf/domain/byte_view.h"
#include "sdf/domain/i_page_storage.h"
#include "sdf/infrastructure/memory_storage.h"
#include "sdf/parsing/page_directory.h"
#include "sdf/parsing/page_check_value.h"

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

// Bytes from hex digits ("00ff..."), for published test vectors.
inline Bytes from_hex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Link word naming slot `slot` of page `page` in a plain file.
inline std::uint32_t link_to(std::uint64_t page, std::uint32_t slot) {
  return static_cast<std::uint32_t>((page + 1022) << 12) | slot;
}

// Link word naming slot `slot` of the page carrying `pid` in an engine file.
inline std::uint32_t link_to_pid(std::uint32_t pid, std::uint32_t slot) { return pid << 12 | slot; }

// A long value's page-id list: 20-bit ids packed three to a little-endian u64
// word. Slots after the last id in the last word hold 0xFFFFF, the list end.
inline Bytes pack_page_ids(const std::vector<std::uint32_t>& ids) {
  Bytes out(8 * ((ids.size() + 2) / 3), 0);
  for (std::size_t w = 0; w < out.size() / 8; ++w) {
    std::uint64_t word = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      const std::size_t i = 3 * w + k;
      const std::uint64_t id = i < ids.size() ? ids[i] & 0xFFFFF : 0xFFFFF;
      word |= id << (20 * k);
    }
    put_u64(out, 8 * w, word);
  }
  return out;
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

// The library's in-memory storage, with pages added and changed in place by
// the test and its reads counted.
class MemoryPageStorage : public infrastructure::MemoryStorage {
 public:
  MemoryPageStorage() = default;
  explicit MemoryPageStorage(std::vector<Bytes> pages) : MemoryStorage(std::move(pages)) {}

  std::size_t add(const Bytes& page) { pages_.push_back(page); return pages_.size() - 1; }
  std::size_t add(TestPage& page) { return add(page.bytes()); }
  Bytes& page(std::size_t n) { return pages_[n]; }

  ByteView read_page(std::uint64_t n) override {
    ++reads;
    return MemoryStorage::read_page(n);
  }
  // Counted apart: a page's head is read without reading (decrypting) the page.
  domain::PageHead read_page_head(std::uint64_t n) override {
    ++head_reads;
    domain::PageHead head{};
    std::copy_n(MemoryStorage::read_page(n).data(), head.size(), head.begin());
    return head;
  }

  // Each page of a run counts as a read (the runs asked for are recorded).
  void read_pages(std::uint64_t first, std::uint64_t count, std::uint8_t* out) override {
    runs.emplace_back(first, count);
    MemoryStorage::read_pages(first, count, out);
  }

  std::uint64_t reads = 0;
  std::uint64_t head_reads = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;  // (first page, count) of each read_pages
};

// Writes `text` byte by byte at `at`, without a terminating zero.
inline void put_text(Bytes& b, std::size_t at, std::string_view text) {
  std::memcpy(b.data() + at, text.data(), text.size());
}

// SysObjectType values of catalog records.
constexpr std::uint16_t kTableObject = 1;
constexpr std::uint16_t kIndexObject = 2;
constexpr std::uint16_t kColumnObject = 4;
constexpr std::uint16_t kConstraintObject = 8;

// A catalog record built field by field at the offsets of the record format
// (layout: catalog_row_decoder.cpp), written out here independently of the
// decoder's property table. Every property starts null except SysObjectType;
// each setter writes its value and clears its null bit. The variable area holds
// the owner, then the name; the other variable values are empty.
class CatalogRecordBuilder {
 public:
  explicit CatalogRecordBuilder(std::uint16_t object_type) : fixed_(89, 0) {
    for (std::size_t i = 4; i < 9; ++i) fixed_[i] = 0xFF;
    put_u16(fixed_, 11, object_type);
    null(0, false);
  }

  CatalogRecordBuilder& null(unsigned property_id, bool is_null = true) {
    const auto bit = static_cast<std::uint8_t>(1u << (property_id % 8));
    std::uint8_t& byte = fixed_[4 + property_id / 8];
    byte = static_cast<std::uint8_t>(is_null ? byte | bit : byte & ~bit);
    return *this;
  }
  CatalogRecordBuilder& owner(std::string value) { owner_ = std::move(value); return null(1, false); }
  CatalogRecordBuilder& name(std::string value) { name_ = std::move(value); return null(2, false); }
  CatalogRecordBuilder& cedb_info(std::uint16_t low, std::uint16_t high) {
    put_u16(fixed_, 23, low);
    put_u16(fixed_, 25, high);
    return null(6, false);
  }
  CatalogRecordBuilder& table_page_id(std::uint32_t id) { put_u32(fixed_, 27, id); return null(7, false); }
  CatalogRecordBuilder& column_type(std::uint16_t code) { put_u16(fixed_, 41, code); return null(13, false); }
  CatalogRecordBuilder& column_size(std::uint16_t size) { put_u16(fixed_, 43, size); return null(14, false); }
  CatalogRecordBuilder& column_precision(std::uint8_t v) { fixed_[45] = v; return null(15, false); }
  CatalogRecordBuilder& column_scale(std::uint8_t v) { fixed_[46] = v; return null(16, false); }
  // Replaces the computed value of variable offset table entry k (0..9).
  CatalogRecordBuilder& offset_entry(unsigned k, std::uint16_t raw) { entries_[k] = raw; return *this; }
  // Variable property k (2..9, after the owner and the name) of property id `property_id`,
  // its offset entry flagged as single-byte text when asked.
  CatalogRecordBuilder& variable(unsigned k, Bytes value, unsigned property_id, bool single_byte = false) {
    variables_[k] = std::move(value);
    if (single_byte) single_byte_.insert(k);
    return null(property_id, false);
  }
  // A fixed property of 2 or 4 bytes at `at`, and a bit-area property (bit `index`).
  CatalogRecordBuilder& fixed_u16(std::size_t at, std::uint16_t v, unsigned property_id) {
    put_u16(fixed_, at, v);
    return null(property_id, false);
  }
  CatalogRecordBuilder& fixed_u32(std::size_t at, std::uint32_t v, unsigned property_id) {
    put_u32(fixed_, at, v);
    return null(property_id, false);
  }
  CatalogRecordBuilder& bit(unsigned index, bool value, unsigned property_id) {
    const auto mask = static_cast<std::uint8_t>(1u << (index % 8));
    std::uint8_t& byte = fixed_[9 + index / 8];
    byte = static_cast<std::uint8_t>(value ? byte | mask : byte & ~mask);
    return null(property_id, false);
  }
  // Raw access to the 89 bytes before the variable area.
  Bytes& fixed_part() { return fixed_; }

  // Entry k holds where variable property k starts (bit 15: its single-byte flag).
  Bytes build() const {
    Bytes out = fixed_;
    Bytes area(owner_.begin(), owner_.end());
    std::map<unsigned, std::uint16_t> starts{{0, 0}, {1, static_cast<std::uint16_t>(owner_.size())}};
    area.insert(area.end(), name_.begin(), name_.end());
    for (unsigned k = 2; k < 10; ++k) {
      starts[k] = static_cast<std::uint16_t>(area.size());
      const auto value = variables_.find(k);
      if (value != variables_.end()) area.insert(area.end(), value->second.begin(), value->second.end());
    }
    for (unsigned k = 0; k < 10; ++k) {
      const auto flag = static_cast<std::uint16_t>(single_byte_.count(k) != 0 ? 0x8000 : 0);
      const auto it = entries_.find(k);
      put_u16(out, 69 + 2 * k, it != entries_.end() ? it->second : static_cast<std::uint16_t>(starts[k] | flag));
    }
    out.insert(out.end(), area.begin(), area.end());
    return out;
  }

 private:
  Bytes fixed_;
  std::string owner_;
  std::string name_;
  std::map<unsigned, std::uint16_t> entries_;
  std::map<unsigned, Bytes> variables_;
  std::set<unsigned> single_byte_;
};

// Catalog record of a table named `name` whose data pages carry `page_id`'s low byte.
inline Bytes table_record(const std::string& name, std::uint32_t page_id) {
  return CatalogRecordBuilder(kTableObject).name(name).table_page_id(page_id).cedb_info(0, 0).build();
}

// Catalog record of column `name` of table `table`.
inline Bytes column_record(const std::string& table, const std::string& name, std::uint16_t ordinal,
                           std::uint16_t type_code, std::uint16_t size) {
  return CatalogRecordBuilder(kColumnObject)
      .owner(table).name(name).cedb_info(0, ordinal).column_type(type_code).column_size(size)
      .build();
}

// Page word of page class `page_class` and page id `pid`.
inline std::uint32_t page_word(std::uint32_t page_class, std::uint32_t pid) {
  return (page_class & 0xF) << 20 | (pid & 0xFFFFF);
}

// A page of an engine file's page map (layout: page_map.cpp): page class 1 for
// the root, 2 for a second-level page; `entries` packed as 20-bit page numbers
// three to a u64 from offset 16; `count` at offset 4088.
inline Bytes map_page(std::uint32_t page_class, std::uint32_t pid, const std::vector<std::uint64_t>& entries,
                      std::uint64_t count) {
  Bytes page(kPageSize, 0);
  put_u32(page, 4, page_word(page_class, pid));
  for (std::size_t k = 0; k < entries.size() && k < 1527; ++k) {
    const std::size_t at = 16 + 8 * (k / 3);
    std::uint64_t word = 0;
    for (int i = 0; i < 8; ++i) word |= std::uint64_t{page[at + i]} << (8 * i);
    word |= (entries[k] & 0xFFFFF) << (20 * (k % 3));
    put_u64(page, at, word);
  }
  put_u64(page, 4088, count);
  return page;
}

// Makes `storage` an engine file: appends one second-level map page naming
// `pages[k]` for pid 1027 + k (0 = unallocated) and the root naming it, and
// points header offset 44 at the root. Page 0 must already be the header.
inline void add_page_map(MemoryPageStorage& storage, const std::vector<std::uint64_t>& pages) {
  std::uint64_t allocated = 0;
  for (const std::uint64_t p : pages) allocated += p != 0;
  const std::uint64_t second = storage.add(map_page(2, 2, pages, allocated));
  const std::uint64_t root = storage.add(map_page(1, 1, {second}, 1));
  put_u32(storage.page(0), 44, static_cast<std::uint32_t>(root));
}

// The directory of an engine file whose map names every page under the page
// id it carries, in page-number order.
inline parsing::PageDirectory every_page_mapped(domain::IPageStorage& storage) {
  parsing::PageDirectory pages(parsing::Layout::Engine, storage.page_count());
  for (std::uint64_t p = 0; p < storage.page_count(); ++p) {
    const parsing::PageHeader header = parsing::read_page_header(storage.read_page(p), parsing::Layout::Engine);
    parsing::PageEntry entry;
    entry.page_word = header.page_word;
    entry.kind = header.kind;
    entry.status = parsing::PageStatus::Live;
    pages.note(p, entry);
    pages.add_live(p, header.page_id);
  }
  return pages;
}

// Gives every page of `storage` its check value, as the database engine
// writes them; done last, once the pages hold what they will (a test that
// changes a page afterwards shows a changed page).
inline void write_check_values(MemoryPageStorage& storage) {
  for (std::uint64_t p = 0; p < storage.page_count(); ++p) {
    Bytes& page = storage.page(p);
    put_u16(page, 2, parsing::page_check_value(ByteView(page)));
  }
}

}  // namespace sdf::testing
