#include "sdf/parsing/page_header.h"

// Page header: the first 24 bytes of every page but the header page (page 0,
// file_header.h). Integers little-endian.
//   offset  width  field
//   0       4      page salt (the key salt of an encrypted page)
//   4       4      page word: bits 0..19 page id, bits 20..23 page class
//   8       8      engine files: the page's version, a write counter; among the
//                  copies of one page id the mapped one has the highest. Only
//                  comparable between copies of one page id. Plain files: not read
//   16      2      data pages: the owner. Engine files: the u16, the owning
//                  object's SysTablePageId; plain files: the byte at 16 alone,
//                  the low byte of it (the object id)
//   18      2      not read
//   20      4      bits 0..11: number of slot entries (record pages; the slots:
//                  page_layout.cpp); bits 12..31 not read
//   24      ...    record area
// Bytes 0..15 are never encrypted; bytes 16..31 decrypt on their own
// (sdf_page_cipher.cpp), so the owner is read from a page start.
//
// Kind of page. Engine files read the page class, the high four bits of byte
// 6: 1 root map, 2 second-level map, 3 table header, 4 data, 9 long value
// index. The low four bits of byte 6 are page id bits 16..19, so byte 6 is
// never compared whole there. Plain files compare byte 6 whole: 0x40 a data
// page, 0x90 a long value's index page (their page ids stay below 2^16 in
// every file seen). Any other value is Other.

namespace sdf::parsing {
namespace {

constexpr std::uint8_t kPlainDataType = 0x40;
constexpr std::uint8_t kPlainLongValueIndexType = 0x90;

}  // namespace

PageKind page_kind(std::uint32_t page_word, Layout layout) {
  if (layout == Layout::Plain) {
    switch (static_cast<std::uint8_t>(page_word >> 16)) {  // byte 6, whole
      case kPlainDataType: return PageKind::Data;
      case kPlainLongValueIndexType: return PageKind::LongValueIndex;
      default: return PageKind::Other;
    }
  }
  switch (page_class_of_word(page_word)) {
    case PageClass::RootMap: return PageKind::RootMap;
    case PageClass::SecondLevelMap: return PageKind::SecondLevelMap;
    case PageClass::TableHeader: return PageKind::TableHeader;
    case PageClass::Data: return PageKind::Data;
    case PageClass::LongValueIndex: return PageKind::LongValueIndex;
  }
  return PageKind::Other;
}

std::optional<std::uint32_t> data_page_owner(ByteView page_start, Layout layout) {
  if (page_kind(page_word_of(page_start), layout) != PageKind::Data) return std::nullopt;
  if (layout == Layout::Plain) return page_start[kPageOwnerOffset];
  return read_u16(page_start, kPageOwnerOffset);
}

PageHeader read_page_header(ByteView page_start, Layout layout) {
  PageHeader header;
  header.page_word = page_word_of(page_start);
  header.page_id = page_id_of_word(header.page_word);
  header.kind = page_kind(header.page_word, layout);
  header.owner = data_page_owner(page_start, layout);
  if (layout == Layout::Engine) header.version = read_u64(page_start, kPageVersionOffset);
  return header;
}

}  // namespace sdf::parsing
