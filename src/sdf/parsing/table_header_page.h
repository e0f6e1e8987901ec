#pragma once

#include <cstdint>
#include <optional>

#include "sdf/domain/i_page_storage.h"
#include "sdf/parsing/page_directory.h"
#include "sdf/parsing/table_definition.h"

namespace sdf::parsing {

// The identity values the file keeps for a table; each none where it keeps none.
struct IdentityValues {
  std::optional<std::int64_t> next_value;
  std::optional<std::int64_t> seed;
  std::optional<std::int64_t> increment;
};

// What a table's header page keeps (layout: table_header_page.cpp).
struct TableHeaderPage {
  std::uint64_t page = 0;        // its physical page
  std::uint32_t page_id = 0;
  std::uint32_t data_pages = 0;  // the number of the object's data pages
  std::uint64_t stored_row_count = 0;  // the catalog's header page: its records
  IdentityValues identity;
};

// A header page from its bytes, read as one whatever its class.
// REQUIRES: bytes.size() == kPageSize
TableHeaderPage decode_table_header_page(domain::ByteView bytes, std::uint64_t page);

// The live header page of a page id (a table's SysTablePageId, or the
// catalog's), when the live page carrying it is one; none in plain files.
std::optional<TableHeaderPage> read_header_page(domain::IPageStorage& storage, const PageDirectory& pages,
                                                std::uint32_t page_id);

// The table's header page in an engine file: the live page of the table's
// page id, when it is one; none in plain files, which keep none.
std::optional<TableHeaderPage> read_table_header_page(domain::IPageStorage& storage, const PageDirectory& pages,
                                                      const TableDefinition& table);

}  // namespace sdf::parsing
