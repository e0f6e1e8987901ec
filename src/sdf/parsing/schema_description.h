#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sdf/parsing/catalog_dialect.h"
#include "sdf/parsing/table_header_page.h"
#include "sdf/parsing/table_definition.h"

namespace sdf::parsing {

// What a column is declared as, beyond where its values lie.
struct ColumnFacts {
  std::string sql_type;  // as a user writes it: nvarchar(50), numeric(18,2), rowversion, ...
  bool nullable = true;
  std::optional<std::string> default_value;  // the stored expression, trailing white space removed
  bool identity = false;
  IdentityValues identity_values;  // meaningful only for an identity column
};

struct KeyDescription {
  std::string name;
  std::vector<std::string> columns;
};

struct ForeignKeyDescription {
  std::string name;
  std::vector<std::string> columns;
  std::string referenced_table;
  std::vector<std::string> referenced_columns;
  std::optional<std::string> on_delete;  // "NO ACTION", "CASCADE"; none when the stored value is not known
  std::optional<std::string> on_update;
};

struct IndexDescription {
  std::string name;
  std::vector<std::string> columns;
  bool unique = false;
};

struct TableConstraints {
  std::optional<KeyDescription> primary_key;
  std::vector<KeyDescription> unique;
  std::vector<ForeignKeyDescription> foreign_keys;
  std::vector<IndexDescription> indexes;  // those that back no primary key or unique constraint
};

// The declared type of a column (rules: schema_description.cpp).
std::string sql_type_of(const ColumnDefinition& column, const CatalogDialect& dialect);

// The facts of every column of the table, in column order. `identity` is what
// the file keeps for the table's identity column (read_table_header_page).
std::vector<ColumnFacts> describe_columns(const TableDefinition& table, const CatalogDialect& dialect,
                                          const IdentityValues& identity);

// Whether a column of the table is an identity column.
bool has_identity_column(const TableDefinition& table);

// The table's keys and indexes; foreign keys find their referenced columns in
// `catalog`. A constraint or index naming a column the table lacks is left out.
TableConstraints describe_constraints(const TableDefinition& table, const TableCatalog& catalog);

}  // namespace sdf::parsing
