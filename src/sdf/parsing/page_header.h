#pragma once

#include <cstdint>
#include <optional>

#include "sdf/domain/byte_view.h"
#include "sdf/domain/i_page_storage.h"
#include "sdf/parsing/byte_readers.h"

// The header every page of a file begins with, and what kind of page it makes
// a page: the one place of its offsets (layout: page_header.cpp).

namespace sdf::parsing {

// The two layouts a file can have: written by the database engine, with a
// page map (engine_page_map.cpp), or plain, without one (plain_page_sweep.cpp).
// Decided once when the file opens (file_layout.cpp).
enum class Layout { Plain, Engine };

inline constexpr std::uint64_t kPageWordOffset = 4;
inline constexpr std::uint64_t kPageVersionOffset = 8;
inline constexpr std::uint64_t kPageOwnerOffset = 16;
inline constexpr std::uint64_t kSlotCountOffset = 20;
inline constexpr std::uint64_t kRecordAreaStart = 24;
// Bytes 0..15 are never encrypted (the page head), and a data page's owner
// lies in the first cipher block after them (the page start).
static_assert(kPageVersionOffset + 8 <= domain::kPageHeadSize, "the version lies in the clear head");
static_assert(kPageOwnerOffset + 2 <= domain::kPageStartSize, "a data page's owner lies in its start");

// Page class: bits 20..23 of the page word (the high four bits of byte 6).
enum class PageClass : std::uint32_t {
  RootMap = 1,          // engine files: the page map's root
  SecondLevelMap = 2,   // engine files: a second-level page of the page map
  TableHeader = 3,      // engine files: a table's header page (table_header_page.cpp)
  Data = 4,             // engine files: a page of records owned by a table or the catalog
  LongValueIndex = 9,   // engine files: a long value's index page
};
// Pages of the classes below this one are never encrypted.
inline constexpr PageClass kFirstEncryptedClass = PageClass::TableHeader;

// What a page holds, as far as this reader tells pages apart.
enum class PageKind : std::uint8_t {
  Other,           // none of the kinds below: long value bytes, an index, free, unknown
  RootMap,         // engine files only
  SecondLevelMap,  // engine files only
  TableHeader,     // engine files only
  Data,            // records of a table or of the catalog
  LongValueIndex,  // a long value's list of data pages
};

inline std::uint32_t page_id_of_word(std::uint32_t word) { return word & 0xFFFFF; }
inline PageClass page_class_of_word(std::uint32_t word) { return static_cast<PageClass>((word >> 20) & 0xF); }

// REQUIRES: page.size() >= kPageWordOffset + 4
inline std::uint32_t page_word_of(ByteView page) { return read_u32(page, kPageWordOffset); }

// The kind of a page of the layout, from its page word.
PageKind page_kind(std::uint32_t page_word, Layout layout);

// The owner a data page carries: a table's (or the catalog's) object, read
// from the page start; none for a page of another kind.
// REQUIRES: page_start.size() >= kPageOwnerOffset + 2
std::optional<std::uint32_t> data_page_owner(ByteView page_start, Layout layout);

// Number of slot entries in a record page's slot directory.
// REQUIRES: page.size() >= kRecordAreaStart
inline std::uint64_t slot_count_of(ByteView page) { return read_u32(page, kSlotCountOffset) & 0xFFF; }

// The header fields of one page.
struct PageHeader {
  std::uint32_t page_word = 0;
  std::uint32_t page_id = 0;
  PageKind kind = PageKind::Other;
  std::optional<std::uint32_t> owner;  // data pages only
  std::uint64_t version = 0;           // engine files: orders the copies of one page id
};

// REQUIRES: page_start.size() >= kPageOwnerOffset + 2
PageHeader read_page_header(ByteView page_start, Layout layout);

}  // namespace sdf::parsing
