#include "sdf/parsing/table_header_page.h"

#include "sdf/parsing/byte_readers.h"

// Table header page (engine files only): the live page whose page id is the
// table's SysTablePageId, found through the page map; page class 3.
//   offset  width  field
//   0       24     page header (page_header.cpp)
//   16      4      number of the table's data pages (not read)
//   312     8      identity: the next value, signed
//   320     8      identity: the seed, signed
//   328     8      identity: the increment, signed
//   388     4      number of rows the engine counts for the table
// Seen in every table of the real engine files: the count at 388 equals the
// rows read from the table's data pages. Tables without an identity column
// can carry an old identity block, so the schema description asks for it only
// for tables that have one. Plain files have no header page: their identity
// columns have no known seed, increment or next value, and no count is stored.

namespace sdf::parsing {
namespace {

constexpr std::uint64_t kStoredRowCountOffset = 388;
constexpr std::uint64_t kIdentityNextOffset = 312;
constexpr std::uint64_t kIdentitySeedOffset = 320;
constexpr std::uint64_t kIdentityIncrementOffset = 328;

}  // namespace

std::optional<TableHeaderPage> read_table_header_page(domain::IPageStorage& storage, const PageDirectory& pages,
                                                      const TableDefinition& table) {
  if (pages.layout() != Layout::Engine) return std::nullopt;
  const std::optional<std::uint64_t> page = pages.page_carrying(table.table_page_id);
  if (!page) return std::nullopt;  // the table has no header page
  const domain::ByteView bytes = storage.read_page(*page);
  if (page_kind(page_word_of(bytes), Layout::Engine) != PageKind::TableHeader) return std::nullopt;
  auto signed_at = [&](std::uint64_t offset) { return static_cast<std::int64_t>(read_u64(bytes, offset)); };
  return TableHeaderPage{read_u32(bytes, kStoredRowCountOffset),
                         {signed_at(kIdentityNextOffset), signed_at(kIdentitySeedOffset),
                          signed_at(kIdentityIncrementOffset)}};
}

}  // namespace sdf::parsing
