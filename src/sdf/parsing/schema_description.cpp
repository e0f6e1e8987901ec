#include "sdf/parsing/schema_description.h"

#include <algorithm>
#include <cctype>

#include "sdf/parsing/page_layout.h"

// What the catalog says beyond names and types; the same in both layouts.
// Column record:
//   SysColumnNullable   bit; 0 = NOT NULL (identity and primary key columns are always 0)
//   SysColumnAutoType   u16; 0 = identity, 2 = row version, 1000 = none
//   SysColumnDefault    text of the expression as written after DEFAULT (case,
//                       parentheses and a trailing line break kept)
// Index record (owner = its table):
//   SysIndexKey         one 20-byte entry per key column, in key order: u32 at 0,
//                       bits 0..13 the column's SysObjectOrdinal, bits 14 and up
//                       its type code; bytes 4..19 not read (byte 8 is 1 in all
//                       files but one, where it is 0 for every entry; its meaning
//                       is not known)
//   SysIndexUnique, SysIndexNullOption, SysIndexPositional: (1,1,1) a primary
//                       key's index, (1,0,1) a UNIQUE constraint's, (1,0,0) a
//                       unique index, (0,0,0) an index
// Constraint record (owner = its table):
//   SysConstraintType   u32; 0 PRIMARY KEY, 1 UNIQUE, 2 FOREIGN KEY, 3 DEFAULT
//   SysConstraintIndex  name of its index in the same table (keys; a foreign
//                       key's supporting index when present)
//   SysConstraintKey    as SysIndexKey: the constrained columns
//   SysConstraintTargetTable / SysConstraintTargetIndex: a foreign key's
//                       referenced table and the index of that table whose key
//                       gives the referenced columns, in order
//   SysConstraintOnDelete / OnUpdate: 0 NO ACTION, 1 CASCADE. Value 2 is seen
//                       (always OnDelete 2 with OnUpdate 1) without a script to
//                       say whether it is SET NULL or SET DEFAULT: reported as not known.
// Declared types follow from the type code and SysColumnFixed (nchar / nvarchar,
// binary / varbinary); numeric and decimal, rowversion and timestamp are the same
// in the file and reported as numeric and rowversion. The declared length is the
// catalog dialect's (engine files store text lengths in bytes).

namespace sdf::parsing {
namespace {

constexpr std::uint16_t kAutoIdentity = 0;
constexpr std::uint32_t kPrimaryKey = 0;
constexpr std::uint32_t kUnique = 1;
constexpr std::uint32_t kForeignKey = 2;
constexpr std::uint64_t kKeyEntrySize = 20;
constexpr std::uint32_t kKeyOrdinalMask = 0x3FFF;

const ColumnDefinition* column_by_key_ordinal(const TableDefinition& table, std::uint32_t ordinal) {
  for (const ColumnDefinition& c : table.columns) {
    if (c.object_ordinal && *c.object_ordinal == ordinal) return &c;
  }
  for (const ColumnDefinition& c : table.columns) {  // no SysObjectOrdinal: the ordinal is one more
    if (!c.object_ordinal && c.ordinal == ordinal + 1) return &c;
  }
  return nullptr;
}

// The key's column names; none when an entry names no column of the table.
std::optional<std::vector<std::string>> key_columns(const TableDefinition& table, const domain::Bytes& key) {
  std::vector<std::string> names;
  for (std::uint64_t at = 0; at + kKeyEntrySize <= key.size(); at += kKeyEntrySize) {
    const ColumnDefinition* column = column_by_key_ordinal(table, read_u32(key, at) & kKeyOrdinalMask);
    if (column == nullptr) return std::nullopt;
    names.push_back(column->name);
  }
  if (names.empty()) return std::nullopt;
  return names;
}

bool same_name(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

const IndexDefinition* index_named(const TableDefinition& table, const std::optional<std::string>& name) {
  if (!name) return nullptr;
  for (const IndexDefinition& index : table.indexes) {
    if (same_name(index.name, *name)) return &index;
  }
  return nullptr;
}

// A constraint's columns: its own key, else its index's.
std::optional<std::vector<std::string>> constraint_columns(const TableDefinition& table,
                                                           const ConstraintDefinition& constraint) {
  if (!constraint.key.empty()) return key_columns(table, constraint.key);
  const IndexDefinition* index = index_named(table, constraint.index);
  if (index == nullptr) return std::nullopt;
  return key_columns(table, index->key);
}

std::optional<std::string> referential_action(std::optional<std::uint32_t> stored) {
  if (stored == 0u) return "NO ACTION";
  if (stored == 1u) return "CASCADE";
  return std::nullopt;
}

const TableDefinition* table_named(const TableCatalog& catalog, const std::string& name) {
  const auto exact = catalog.find(name);
  if (exact != catalog.end()) return &exact->second;
  for (const auto& [other, table] : catalog) {  // the engine compares names without regard to case
    if (same_name(other, name)) return &table;
  }
  return nullptr;
}

std::string trim_trailing_space(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

std::string with_length(const char* name, std::uint64_t length) {
  return std::string(name) + "(" + std::to_string(length) + ")";
}

}  // namespace

std::string sql_type_of(const ColumnDefinition& column, const CatalogDialect& dialect) {
  const std::uint16_t length = dialect.declared_length(column);
  switch (column.type) {
    case ColumnType::TinyInt: return "tinyint";
    case ColumnType::SmallInt: return "smallint";
    case ColumnType::Int: return "int";
    case ColumnType::BigInt: return "bigint";
    case ColumnType::NChar: return with_length("nchar", length);
    case ColumnType::NVarChar: return with_length(column.fixed ? "nchar" : "nvarchar", length);
    case ColumnType::NText: return "ntext";
    case ColumnType::Binary: return with_length(column.fixed ? "binary" : "varbinary", length);
    case ColumnType::VarBinary: return with_length("varbinary", length);
    case ColumnType::Image: return "image";
    case ColumnType::DateTime: return "datetime";
    case ColumnType::UniqueIdentifier: return "uniqueidentifier";
    case ColumnType::Bit: return "bit";
    case ColumnType::Real: return "real";
    case ColumnType::Float: return "float";
    case ColumnType::Money: return "money";
    case ColumnType::Numeric:
      return "numeric(" + std::to_string(column.precision) + "," + std::to_string(column.scale) + ")";
    case ColumnType::RowVersion: return "rowversion";
    case ColumnType::Unknown: break;
  }
  return "unknown";
}

bool has_identity_column(const TableDefinition& table) {
  return std::any_of(table.columns.begin(), table.columns.end(),
                     [](const ColumnDefinition& c) { return c.auto_type == kAutoIdentity; });
}

std::vector<ColumnFacts> describe_columns(const TableDefinition& table, const CatalogDialect& dialect,
                                          const IdentityValues& identity) {
  std::vector<ColumnFacts> facts;
  facts.reserve(table.columns.size());
  for (const ColumnDefinition& column : table.columns) {
    ColumnFacts f;
    f.sql_type = sql_type_of(column, dialect);
    f.nullable = column.nullable.value_or(true);
    if (column.default_text) f.default_value = trim_trailing_space(*column.default_text);
    f.identity = column.auto_type == kAutoIdentity;
    if (f.identity) f.identity_values = identity;
    facts.push_back(std::move(f));
  }
  return facts;
}

TableConstraints describe_constraints(const TableDefinition& table, const TableCatalog& catalog) {
  TableConstraints out;
  std::vector<std::string> key_indexes;  // indexes that back a primary key or unique constraint
  for (const ConstraintDefinition& c : table.constraints) {
    if (c.type == kPrimaryKey || c.type == kUnique) {
      std::optional<std::vector<std::string>> columns = constraint_columns(table, c);
      if (!columns) continue;  // names no column of the table
      if (c.index) key_indexes.push_back(*c.index);
      key_indexes.push_back(c.name);  // a key's index carries the constraint's name
      KeyDescription key{c.name, std::move(*columns)};
      if (c.type == kUnique) {
        out.unique.push_back(std::move(key));
      } else if (!out.primary_key) {
        out.primary_key = std::move(key);
      }
    } else if (c.type == kForeignKey) {
      std::optional<std::vector<std::string>> columns = key_columns(table, c.key);
      if (!columns || !c.target_table) continue;
      const TableDefinition* target = table_named(catalog, *c.target_table);
      if (target == nullptr) continue;  // references no table of the file
      const IndexDefinition* target_index = index_named(*target, c.target_index);
      if (target_index == nullptr) continue;
      std::optional<std::vector<std::string>> referenced = key_columns(*target, target_index->key);
      if (!referenced || referenced->size() != columns->size()) continue;
      out.foreign_keys.push_back({c.name, std::move(*columns), target->name, std::move(*referenced),
                                  referential_action(c.on_delete), referential_action(c.on_update)});
    }
  }
  // A primary key's index without its constraint record still says which key it is.
  for (const IndexDefinition& index : table.indexes) {
    if (out.primary_key || !(index.unique && index.null_option == 1 && index.positional)) continue;
    std::optional<std::vector<std::string>> columns = key_columns(table, index.key);
    if (!columns) continue;
    out.primary_key = KeyDescription{index.name, std::move(*columns)};
    key_indexes.push_back(index.name);
  }
  for (const IndexDefinition& index : table.indexes) {
    const bool backs_key = std::any_of(key_indexes.begin(), key_indexes.end(),
                                       [&](const std::string& name) { return same_name(name, index.name); });
    if (backs_key) continue;
    std::optional<std::vector<std::string>> columns = key_columns(table, index.key);
    if (!columns) continue;
    out.indexes.push_back({index.name, std::move(*columns), index.unique});
  }
  return out;
}

}  // namespace sdf::parsing
