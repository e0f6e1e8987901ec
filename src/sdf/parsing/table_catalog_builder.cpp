#include "sdf/parsing/table_catalog_builder.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "sdf/domain/stored_text.h"

// A table is a catalog row of object type table with a name and a SysTablePageId,
// whose low byte is the object id on the table's data pages; the first row of a
// name wins. A column is a column row with an owner (its table's name), a name,
// an ordinal, a type and a size. Columns are attached once every row is read,
// so catalog record order does not matter. Nothing is filtered by name: system
// tables are tables like any other.
// Plain files: the ordinal is the high half of SysObjectCedbInfo; type codes
// 0..19 that the reader knows keep their type, any other code is Unknown.
// Engine files: the ordinal is SysObjectOrdinal + 1. The high half of
// SysObjectCedbInfo is 0, repeated or out of order in many real files (one
// has 0 for every column), so it stands in only when SysObjectOrdinal is
// absent, or 0xFFFF as in table rows. Codes 7 (nchar), 16 (real) and 20
// (rowversion) are known types there too. Names are single-byte text there,
// one character per byte (Latin-1): a real file stores the column name
// "Contrase\xf1a" so, which is not UTF-8. Plain files keep the bytes as stored.
// Every column carries SysColumnPosition and SysColumnFixed for the engine row
// rules; without SysColumnFixed a column is fixed unless its type is bit or
// variable.

namespace sdf::parsing {
namespace {

constexpr std::uint16_t kNoOrdinal = 0xFFFF;  // SysObjectOrdinal of objects without one

ColumnType column_type_of(std::uint16_t code, FileLayout layout) {
  switch (code) {
    case 0: case 1: case 3: case 5:
    case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 15:
    case 17: case 18: case 19:
      return static_cast<ColumnType>(code);
    case 7: case 16: case 20:
      return layout == FileLayout::Engine ? static_cast<ColumnType>(code) : ColumnType::Unknown;
    default:
      return ColumnType::Unknown;
  }
}

bool fixed_by_type(ColumnType type) {
  switch (type) {
    case ColumnType::Bit:
    case ColumnType::NVarChar:
    case ColumnType::NText:
    case ColumnType::VarBinary:
    case ColumnType::Image:
      return false;
    default:
      return true;
  }
}

// Engine files: each byte of a name is one character (see above).
std::optional<std::string> name_of(std::optional<std::string> stored, FileLayout layout) {
  if (!stored || layout != FileLayout::Engine) return stored;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(stored->data());
  return domain::decode_stored_text(domain::ByteView(bytes, stored->size()), true);
}

std::optional<std::uint16_t> ordinal_of(const CatalogRow& row, FileLayout layout) {
  if (layout == FileLayout::Engine && row.object_ordinal && *row.object_ordinal != kNoOrdinal) {
    return static_cast<std::uint16_t>(*row.object_ordinal + 1);
  }
  return row.cedb_info_high;
}

}  // namespace

TableCatalogBuilder::TableCatalogBuilder(std::shared_ptr<const ICatalogPageScanner> scanner,
                                         std::shared_ptr<const ICatalogRowDecoder> row_decoder,
                                         FileLayout layout)
    : scanner_(std::move(scanner)), row_decoder_(std::move(row_decoder)), layout_(layout) {}

TableCatalog TableCatalogBuilder::build(domain::IPageStorage& storage) const {
  TableCatalog catalog;
  std::vector<std::pair<std::string, ColumnDefinition>> pending_columns;

  for (const domain::Bytes& record : scanner_->read_catalog_records(storage)) {
    std::optional<CatalogRow> row = row_decoder_->decode_catalog_row(record);
    if (!row) continue;  // not a catalog row
    row->name = name_of(std::move(row->name), layout_);
    row->owner = name_of(std::move(row->owner), layout_);
    if (row->kind == CatalogObjectKind::Table) {
      if (!row->name || !row->table_page_id) continue;
      TableDefinition table;
      table.name = *row->name;
      table.object_id = static_cast<std::uint8_t>(*row->table_page_id & 0xFF);
      table.table_page_id = *row->table_page_id;
      catalog.try_emplace(*row->name, std::move(table));  // the first table of a name wins
    } else if (row->kind == CatalogObjectKind::Column) {
      const std::optional<std::uint16_t> ordinal = ordinal_of(*row, layout_);
      if (!row->owner || !row->name || !ordinal) continue;
      if (!row->column_type || !row->column_size) continue;
      ColumnDefinition column;
      column.name = std::move(*row->name);
      column.ordinal = *ordinal;
      column.cedb_info_low = static_cast<std::uint8_t>(row->cedb_info_low.value_or(0) & 0xFF);
      column.type = column_type_of(*row->column_type, layout_);
      column.size = *row->column_size;
      column.precision = row->column_precision.value_or(0);
      column.scale = row->column_scale.value_or(0);
      column.position = row->column_position.value_or(0);
      column.fixed = row->column_fixed.value_or(fixed_by_type(column.type));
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
