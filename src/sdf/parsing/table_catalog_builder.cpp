#include "sdf/parsing/table_catalog_builder.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

// A table is a catalog row of object type table with a name and a SysTablePageId,
// whose low byte is the object id on the table's data pages; the first row of a
// name wins. A column is a column row with an owner (its table's name), a name,
// SysObjectCedbInfo (bytes 2..3: the ordinal), a type and a size. Columns are
// attached once every row is read, so catalog record order does not matter.
// Nothing is filtered by name: system tables are tables like any other.

namespace sdf::parsing {
namespace {

ColumnType column_type_of(std::uint16_t code) {
  switch (code) {
    case 0: case 1: case 3: case 5:
    case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 15:
    case 17: case 18: case 19:
      return static_cast<ColumnType>(code);
    default:
      return ColumnType::Unknown;
  }
}

}  // namespace

TableCatalogBuilder::TableCatalogBuilder(std::shared_ptr<const ICatalogPageScanner> scanner,
                                         std::shared_ptr<const ICatalogRowDecoder> row_decoder)
    : scanner_(std::move(scanner)), row_decoder_(std::move(row_decoder)) {}

TableCatalog TableCatalogBuilder::build(domain::IPageStorage& storage) const {
  TableCatalog catalog;
  std::vector<std::pair<std::string, ColumnDefinition>> pending_columns;

  for (const domain::Bytes& record : scanner_->read_catalog_records(storage)) {
    std::optional<CatalogRow> row = row_decoder_->decode_catalog_row(record);
    if (!row) continue;  // not a catalog row
    if (row->kind == CatalogObjectKind::Table) {
      if (!row->name || !row->table_page_id) continue;
      TableDefinition table;
      table.name = *row->name;
      table.object_id = static_cast<std::uint8_t>(*row->table_page_id & 0xFF);
      catalog.try_emplace(*row->name, std::move(table));  // the first table of a name wins
    } else if (row->kind == CatalogObjectKind::Column) {
      if (!row->owner || !row->name || !row->cedb_info_high) continue;
      if (!row->column_type || !row->column_size) continue;
      ColumnDefinition column;
      column.name = std::move(*row->name);
      column.ordinal = *row->cedb_info_high;
      column.cedb_info_low = static_cast<std::uint8_t>(row->cedb_info_low.value_or(0) & 0xFF);
      column.type = column_type_of(*row->column_type);
      column.size = *row->column_size;
      column.precision = row->column_precision.value_or(0);
      column.scale = row->column_scale.value_or(0);
      pending_columns.emplace_back(std::move(*row->owner), std::move(column));
    }
  }

  for (auto& [table_name, column] : pending_columns) {
    const auto table = catalog.find(table_name);
    if (table == catalog.end()) continue;  // column of no known table
    table->second.columns.push_back(std::move(column));
  }
  for (auto& [name, table] : catalog) {
    std::sort(table.columns.begin(), table.columns.end(),
              [](const ColumnDefinition& a, const ColumnDefinition& b) { return a.ordinal < b.ordinal; });
  }
  return catalog;
}

}  // namespace sdf::parsing
