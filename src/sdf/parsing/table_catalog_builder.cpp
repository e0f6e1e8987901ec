#include "sdf/parsing/table_catalog_builder.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sdf/domain/stored_text.h"
#include "sdf/parsing/column_class.h"

// A table is a catalog row of object type table with a name and a SysTablePageId,
// whose low byte is kept as the object id (the owner a plain file's data pages
// carry); the first row of a name wins. A column is a column row with an owner (its table's name), a name,
// an ordinal, a type and a size. Columns are attached once every row is read,
// so catalog record order does not matter. A table keeps at most
// kMaxColumnsPerTable columns (the engine's limit), the rest reported, so that
// repeated or invented column records cannot make every row wider than a
// table can be. Nothing is filtered by name: system
// tables are tables like any other.
// How a column's ordinal, its type and the names are read from the catalog
// row is the catalog dialect's (catalog_dialect.cpp).
// Without SysColumnFixed a column is fixed when its type is stored in the
// fixed area (column_class.h). Index and constraint rows (with an owner, their
// table's name, and a name) are kept with their table as stored, at most
// kMaxColumnsPerTable of each; what they mean is schema_description.cpp's.

namespace sdf::parsing {
namespace {

// A stored name as the dialect reads it. A name it leaves as stored that is not
// UTF-8 (a name of one byte per character in a plain file) is read
// one character per byte instead, and reported.
std::optional<std::string> name_of(std::optional<std::string> stored, const CatalogDialect& dialect,
                                   domain::DamageLog* damage = nullptr) {
  if (!stored) return stored;
  std::string name = dialect.name(*stored);
  if (domain::is_valid_utf8(name)) return name;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(stored->data());
  name = domain::decode_stored_text(domain::ByteView(bytes, stored->size()), true);
  if (damage != nullptr) {
    damage->report({domain::DamageKind::BadValue,
                    "catalog: the name \"" + name + "\" is stored as bytes that are not UTF-8: read one character per byte",
                    std::nullopt, std::nullopt, std::nullopt});
  }
  return name;
}

// A default expression: single-byte text is read like a name, other text as UTF-16LE.
std::string default_of(const CatalogText& stored, const CatalogDialect& dialect) {
  if (!stored.single_byte) return domain::decode_stored_text(stored.bytes, false);
  return *name_of(std::string(stored.bytes.begin(), stored.bytes.end()), dialect);
}

}  // namespace

std::optional<ColumnDefinition> column_from_catalog_row(const CatalogRow& row, const CatalogDialect& dialect) {
  const std::optional<std::uint16_t> ordinal = dialect.column_ordinal(row);
  if (!row.owner || !row.name || !ordinal) return std::nullopt;
  if (!row.column_type || !row.column_size) return std::nullopt;
  ColumnDefinition column;
  column.name = *row.name;
  column.ordinal = *ordinal;
  column.type = dialect.column_type(*row.column_type);
  column.size = *row.column_size;
  column.precision = row.column_precision.value_or(0);
  column.scale = row.column_scale.value_or(0);
  column.position = row.column_position.value_or(0);
  column.fixed = row.column_fixed.value_or(class_of_type(column.type) == ColumnClass::Fixed);
  column.object_ordinal = row.object_ordinal;
  column.nullable = row.column_nullable;
  column.auto_type = row.column_auto_type;
  if (row.column_default) column.default_text = default_of(*row.column_default, dialect);
  return column;
}

TableCatalogBuilder::TableCatalogBuilder(std::shared_ptr<const ICatalogPageScanner> scanner,
                                         std::shared_ptr<const CatalogRowDecoder> row_decoder,
                                         const CatalogDialect& dialect,
                                         std::shared_ptr<domain::DamageLog> damage)
    : scanner_(std::move(scanner)),
      row_decoder_(std::move(row_decoder)),
      dialect_(dialect),
      damage_(std::move(damage)) {}

TableCatalog TableCatalogBuilder::build(domain::IPageStorage& storage, std::size_t* catalog_records) const {
  TableCatalog catalog;
  std::vector<std::pair<std::string, ColumnDefinition>> pending_columns;
  std::vector<std::pair<std::string, IndexDefinition>> pending_indexes;
  std::vector<std::pair<std::string, ConstraintDefinition>> pending_constraints;

  const std::vector<domain::Bytes> records = scanner_->read_catalog_records(storage);
  if (catalog_records != nullptr) *catalog_records = records.size();
  for (const domain::Bytes& record : records) {
    std::optional<CatalogRow> row = row_decoder_->decode_catalog_row(record);
    if (!row) continue;  // not a catalog row
    row->name = name_of(std::move(row->name), dialect_, damage_.get());
    row->owner = name_of(std::move(row->owner), dialect_, damage_.get());
    if (row->kind == CatalogObjectKind::Table) {
      if (!row->name || !row->table_page_id) continue;
      TableDefinition table;
      table.name = *row->name;
      table.object_id = static_cast<std::uint8_t>(*row->table_page_id & 0xFF);
      table.table_page_id = *row->table_page_id;
      catalog.try_emplace(*row->name, std::move(table));  // the first table of a name wins
    } else if (row->kind == CatalogObjectKind::Column) {
      std::optional<ColumnDefinition> column = column_from_catalog_row(*row, dialect_);
      if (!column || !row->owner) continue;
      pending_columns.emplace_back(std::move(*row->owner), std::move(*column));
    } else if (row->kind == CatalogObjectKind::Index) {
      if (!row->owner || !row->name) continue;
      IndexDefinition index;
      index.name = std::move(*row->name);
      index.key = row->index_key.value_or(domain::Bytes());
      index.unique = row->index_unique.value_or(false);
      index.null_option = row->index_null_option.value_or(0);
      index.positional = row->index_positional.value_or(false);
      pending_indexes.emplace_back(std::move(*row->owner), std::move(index));
    } else if (row->kind == CatalogObjectKind::Constraint) {
      if (!row->owner || !row->name || !row->constraint_type) continue;
      ConstraintDefinition constraint;
      constraint.name = std::move(*row->name);
      constraint.type = *row->constraint_type;
      constraint.index = name_of(std::move(row->constraint_index), dialect_, damage_.get());
      constraint.target_index = name_of(std::move(row->constraint_target_index), dialect_, damage_.get());
      constraint.target_table = name_of(std::move(row->constraint_target_table), dialect_, damage_.get());
      constraint.on_delete = row->constraint_on_delete;
      constraint.on_update = row->constraint_on_update;
      constraint.key = row->constraint_key.value_or(domain::Bytes());
      constraint.column = name_of(std::move(row->constraint_column), dialect_, damage_.get());
      pending_constraints.emplace_back(std::move(*row->owner), std::move(constraint));
    }
  }
  for (auto& [table_name, index] : pending_indexes) {
    const auto table = catalog.find(table_name);
    if (table != catalog.end() && table->second.indexes.size() < kMaxColumnsPerTable) {
      table->second.indexes.push_back(std::move(index));
    }
  }
  for (auto& [table_name, constraint] : pending_constraints) {
    const auto table = catalog.find(table_name);
    if (table != catalog.end() && table->second.constraints.size() < kMaxColumnsPerTable) {
      table->second.constraints.push_back(std::move(constraint));
    }
  }

  std::map<std::string, std::uint64_t> dropped;
  std::map<std::string, std::uint64_t> without_table;
  for (auto& [table_name, column] : pending_columns) {
    const auto table = catalog.find(table_name);
    if (table == catalog.end()) {  // a column of no known table: the table's record is missing or wrong
      ++without_table[table_name];
      continue;
    }
    if (table->second.columns.size() == kMaxColumnsPerTable) {
      ++dropped[table_name];
      continue;
    }
    table->second.columns.push_back(std::move(column));
  }
  for (const auto& [table_name, count] : dropped) {
    if (!damage_) break;
    damage_->report({domain::DamageKind::OverLimit,
                     "the catalog lists " + std::to_string(count) + " columns past the first " +
                         std::to_string(kMaxColumnsPerTable) + ", not read",
                     std::nullopt, table_name, std::nullopt});
  }
  for (const auto& [table_name, count] : without_table) {
    if (!damage_) break;
    damage_->report({domain::DamageKind::Inconsistent,
                     "catalog: " + std::to_string(count) + " column records name the table \"" + table_name +
                         "\", which the catalog does not hold: its record is missing or wrong",
                     std::nullopt, std::nullopt, std::nullopt});
  }
  for (auto& [name, table] : catalog) {
    std::sort(table.columns.begin(), table.columns.end(),
              [](const ColumnDefinition& a, const ColumnDefinition& b) { return a.ordinal < b.ordinal; });
  }
  return catalog;
}

}  // namespace sdf::parsing
