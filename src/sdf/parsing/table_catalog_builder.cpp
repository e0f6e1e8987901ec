#include "sdf/parsing/table_catalog_builder.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "sdf/parsing/column_class.h"

// A table is a catalog row of object type table with a name and a SysTablePageId,
// whose low byte is kept as the object id (the owner a plain file's data pages
// carry); the first row of a name wins. A column is a column row with an owner (its table's name), a name,
// an ordinal, a type and a size. Columns are attached once every row is read,
// so catalog record order does not matter. Nothing is filtered by name: system
// tables are tables like any other.
// How a column's ordinal, its type and the names are read from the catalog
// row is the file's rules' (plain_file_rules.cpp, engine_file_rules.cpp).
// Without SysColumnFixed a column is fixed when its type is stored in the
// fixed area (column_class.h).

namespace sdf::parsing {
namespace {

std::optional<std::string> name_of(std::optional<std::string> stored, const IFileRules& rules) {
  if (!stored) return stored;
  return rules.catalog_name(std::move(*stored));
}

}  // namespace

TableCatalogBuilder::TableCatalogBuilder(std::shared_ptr<const ICatalogPageScanner> scanner,
                                         std::shared_ptr<const ICatalogRowDecoder> row_decoder,
                                         std::shared_ptr<const IFileRules> rules)
    : scanner_(std::move(scanner)), row_decoder_(std::move(row_decoder)), rules_(std::move(rules)) {}

TableCatalog TableCatalogBuilder::build(domain::IPageStorage& storage) const {
  TableCatalog catalog;
  std::vector<std::pair<std::string, ColumnDefinition>> pending_columns;

  for (const domain::Bytes& record : scanner_->read_catalog_records(storage)) {
    std::optional<CatalogRow> row = row_decoder_->decode_catalog_row(record);
    if (!row) continue;  // not a catalog row
    row->name = name_of(std::move(row->name), *rules_);
    row->owner = name_of(std::move(row->owner), *rules_);
    if (row->kind == CatalogObjectKind::Table) {
      if (!row->name || !row->table_page_id) continue;
      TableDefinition table;
      table.name = *row->name;
      table.object_id = static_cast<std::uint8_t>(*row->table_page_id & 0xFF);
      table.table_page_id = *row->table_page_id;
      catalog.try_emplace(*row->name, std::move(table));  // the first table of a name wins
    } else if (row->kind == CatalogObjectKind::Column) {
      const std::optional<std::uint16_t> ordinal = rules_->column_ordinal(*row);
      if (!row->owner || !row->name || !ordinal) continue;
      if (!row->column_type || !row->column_size) continue;
      ColumnDefinition column;
      column.name = std::move(*row->name);
      column.ordinal = *ordinal;
      column.type = rules_->column_type(*row->column_type);
      column.size = *row->column_size;
      column.precision = row->column_precision.value_or(0);
      column.scale = row->column_scale.value_or(0);
      column.position = row->column_position.value_or(0);
      column.fixed = row->column_fixed.value_or(class_of_type(column.type) == ColumnClass::Fixed);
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
