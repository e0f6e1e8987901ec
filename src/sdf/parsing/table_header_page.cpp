#include "sdf/parsing/table_header_page.h"

#include "sdf/parsing/byte_readers.h"

// Table header page (engine files only): the live page whose page id is the
// table's SysTablePageId, found through the page map; page class 3.
//   offset  width  field
//   0       24     page header (page_header.cpp)
//   16      4      number of the table's data pages
//   312     8      identity: the next value, signed
//   320     8      identity: the seed, signed
//   328     8      identity: the increment, signed
//   388     4      number of rows the engine counts for the table (the
//                  catalog's header page, page id 1027: its records)
// Seen in every table of the real engine files: the count at 388 equals the
// rows read from the table's data pages. Tables without an identity column
// can carry an old identity block, so the schema description asks for it only
// for tables that have one. Plain files have no header page: their identity
// columns have no known seed, increment or next value, and no count is stored.

namespace sdf::parsing {
namespace {

constexpr std::uint64_t kDataPageCountOffset = 16;
constexpr std::uint64_t kStoredRowCountOffset = 388;
constexpr std::uint64_t kIdentityNextOffset = 312;
constexpr std::uint64_t kIdentitySeedOffset = 320;
constexpr std::uint64_t kIdentityIncrementOffset = 328;

}  // namespace

TableHeaderPage decode_table_header_page(domain::ByteView bytes, std::uint64_t page) {
  auto signed_at = [&](std::uint64_t offset) { return static_cast<std::int64_t>(read_u64(bytes, offset)); };
  TableHeaderPage header;
  header.page = page;
  header.page_id = page_id_of_word(page_word_of(bytes));
  header.data_pages = read_u32(bytes, kDataPageCountOffset);
  header.stored_row_count = read_u32(bytes, kStoredRowCountOffset);
  header.identity = {signed_at(kIdentityNextOffset), signed_at(kIdentitySeedOffset), signed_at(kIdentityIncrementOffset)};
  return header;
}

std::optional<TableHeaderPage> read_header_page(domain::IPageStorage& storage, const PageDirectory& pages,
                                                std::uint32_t page_id) {
  if (pages.layout() != Layout::Engine) return std::nullopt;
  const std::optional<std::uint64_t> page = pages.page_carrying(page_id);
  if (!page || pages.entry(*page).kind != PageKind::TableHeader) return std::nullopt;
  return decode_table_header_page(storage.read_page(*page), *page);
}

std::optional<TableHeaderPage> read_table_header_page(domain::IPageStorage& storage, const PageDirectory& pages,
                                                      const TableDefinition& table) {
  return read_header_page(storage, pages, table.table_page_id);
}

}  // namespace sdf::parsing
