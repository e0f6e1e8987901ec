/*
 * Checks how table catalogs are turned into key, index, foreign-key, column-type and column-fact
 * descriptions. Small builders assemble catalog entries, and shop() gives a two-table catalog that
 * the constraint tests copy, edit and pass to describe_constraints. The cases pin down several
 * rules. Key columns are resolved by SysObjectOrdinal, not by position. A constraint without a key
 * of its own takes its index's key. A primary key's index stands in for a missing constraint.
 * Constraints that name columns, tables or indexes the catalog lacks are left out. Separately,
 * sql_type_of, has_identity_column and describe_columns are checked on hand-built columns.
 */
#include "sdf/parsing/schema_description.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sdf/parsing/catalog_dialect.h"
#include "test_pages.h"

namespace sdf::parsing {
namespace {

using testing::Bytes;
using testing::put_u32;

// SysIndexKey / SysConstraintKey: 20 bytes per column; bits 0..13 of the first
// u32 the column's SysObjectOrdinal, the bits above it the column's type code.
Bytes key(std::vector<std::uint16_t> ordinals, std::uint32_t type_code = 3) {
  // Zero-filled, so only the first u32 of each 20-byte slot carries data.
  Bytes out(20 * ordinals.size(), 0);
  // Shift binds tighter than |, so the type code lands above the ordinal. For example, ordinals
  // {7, 2} with type code 3 give 7 | 49152 = 49159 at offset 0 and 49154 at offset 20.
  for (std::size_t i = 0; i < ordinals.size(); ++i) put_u32(out, 20 * i, ordinals[i] | type_code << 14);
  return out;
}

ColumnDefinition column(std::string name, std::uint16_t object_ordinal) {
  ColumnDefinition c;
  c.name = std::move(name);
  // ordinal is always object_ordinal + 1 here. For Orders that gives 5, 3 and 8, so neither field
  // matches the column's place in the list.
  c.ordinal = static_cast<std::uint16_t>(object_ordinal + 1);
  c.object_ordinal = object_ordinal;
  c.type = ColumnType::Int;
  c.size = 4;
  return c;
}

IndexDefinition index(std::string name, Bytes k, bool unique, std::uint16_t null_option, bool positional) {
  // Aggregate initialization, so the arguments must stay in IndexDefinition's member order.
  return IndexDefinition{std::move(name), std::move(k), unique, null_option, positional};
}

ConstraintDefinition constraint(std::string name, std::uint32_t type, Bytes k = {}) {
  ConstraintDefinition c;
  c.name = std::move(name);
  c.type = type;
  c.key = std::move(k);
  return c;
}

ConstraintDefinition foreign_key(std::string name, Bytes k, std::string target, std::string target_index,
                                 std::optional<std::uint32_t> on_delete, std::optional<std::uint32_t> on_update) {
  // Builds on constraint() with type 2, then adds the target table, the target index and the
  // optional stored actions.
  ConstraintDefinition c = constraint(std::move(name), 2, std::move(k));
  c.target_table = std::move(target);
  c.target_index = std::move(target_index);
  c.on_delete = on_delete;
  c.on_update = on_update;
  return c;
}

// Customers(Id, Name) and Orders(Id, CustomerId, Placed), the columns of
// Orders recreated so that their SysObjectOrdinal differs from their position.
TableCatalog shop() {
  TableCatalog catalog;
  // operator[] inserts the entry and returns a reference that is filled in place, so the name is
  // set apart from the map key.
  TableDefinition& customers = catalog["Customers"];
  customers.name = "Customers";
  customers.columns = {column("Id", 0), column("Name", 1)};
  // The unique index's key uses type code 8 instead of the default 3, so resolving its column must
  // not depend on the bits above the ordinal.
  customers.indexes = {index("PK_Customers", key({0}), true, 1, true),
                       index("UQ_Customers_Name", key({1}, 8), true, 0, true)};
  customers.constraints = {constraint("PK_Customers", 0, key({0})), constraint("UQ_Customers_Name", 1)};
  // The lower-case spelling differs from the index's name, yet the first test still expects this
  // index's key to be found.
  customers.constraints[1].index = "uq_customers_name";
  TableDefinition& orders = catalog["Orders"];
  orders.name = "Orders";
  // Object ordinals 4, 2, 7 against positions 0, 1, 2. A lookup by position would find nothing for
  // 4 and 7, and would give Placed instead of CustomerId for 2.
  orders.columns = {column("Id", 4), column("CustomerId", 2), column("Placed", 7)};
  // Orders has no constraints, so PK_Orders has to serve as the primary key. IX_Placed lists
  // ordinal 7 before 2 so that key order can be checked.
  orders.indexes = {index("PK_Orders", key({4}), true, 1, true), index("IX_Placed", key({7, 2}), false, 0, false),
                    index("UX_Customer", key({2}), true, 0, false)};
  return catalog;
}

TEST(SchemaDescription, KeysComeFromConstraintsOrTheirIndexes) {
  const TableCatalog catalog = shop();
  const TableConstraints c = describe_constraints(catalog.at("Customers"), catalog);
  ASSERT_TRUE(c.primary_key);
  EXPECT_EQ(c.primary_key->name, "PK_Customers");
  EXPECT_EQ(c.primary_key->columns, std::vector<std::string>{"Id"});
  ASSERT_EQ(c.unique.size(), 1u);  // no key of its own: its index's, named regardless of case
  EXPECT_EQ(c.unique[0].columns, std::vector<std::string>{"Name"});
  EXPECT_TRUE(c.indexes.empty());  // both indexes back a key
}

TEST(SchemaDescription, APrimaryKeysIndexStandsInForAMissingConstraint) {
  const TableCatalog catalog = shop();
  const TableConstraints c = describe_constraints(catalog.at("Orders"), catalog);
  ASSERT_TRUE(c.primary_key);
  EXPECT_EQ(c.primary_key->name, "PK_Orders");
  EXPECT_EQ(c.primary_key->columns, std::vector<std::string>{"Id"});  // SysObjectOrdinal 4, not position 4
  // PK_Orders is taken as the primary key, which leaves the other two indexes in declaration
  // order.
  ASSERT_EQ(c.indexes.size(), 2u);
  EXPECT_EQ(c.indexes[0].name, "IX_Placed");
  EXPECT_EQ(c.indexes[0].columns, (std::vector<std::string>{"Placed", "CustomerId"}));  // key order
  EXPECT_FALSE(c.indexes[0].unique);
  EXPECT_TRUE(c.indexes[1].unique);
}

struct ActionCase {
  const char* name;
  std::optional<std::uint32_t> stored;
  std::optional<std::string> action;
};

class ForeignKeyAction : public ::testing::TestWithParam<ActionCase> {};

TEST_P(ForeignKeyAction, NamesOnlyTheActionsItKnows) {
  TableCatalog catalog = shop();
  // The target table and index are spelled in a different case from the catalog, so both lookups
  // must ignore case. on_update is fixed at stored value 1, which is expected as CASCADE.
  catalog["Orders"].constraints = {
      foreign_key("FK", key({2}), "CUSTOMERS", "pk_customers", GetParam().stored, std::uint32_t{1})};
  const TableConstraints c = describe_constraints(catalog.at("Orders"), catalog);
  ASSERT_EQ(c.foreign_keys.size(), 1u);
  const ForeignKeyDescription& fk = c.foreign_keys[0];
  EXPECT_EQ(fk.columns, std::vector<std::string>{"CustomerId"});
  EXPECT_EQ(fk.referenced_table, "Customers");  // the table's spelling
  EXPECT_EQ(fk.referenced_columns, std::vector<std::string>{"Id"});
  EXPECT_EQ(fk.on_delete, GetParam().action);
  EXPECT_EQ(fk.on_update, "CASCADE");
}

// Only the stored values 0 and 1 get names. 2, the largest u32 and an absent value all leave
// on_delete empty.
INSTANTIATE_TEST_SUITE_P(
    Actions, ForeignKeyAction,
    ::testing::Values(ActionCase{"NoAction", 0, "NO ACTION"}, ActionCase{"Cascade", 1, "CASCADE"},
                      ActionCase{"NotSettled", 2, std::nullopt}, ActionCase{"NotAForeignKeys", 0xFFFFFFFF, std::nullopt},
                      ActionCase{"Absent", std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct DroppedCase {
  const char* name;
  ConstraintDefinition constraint;
};

class DroppedKey : public ::testing::TestWithParam<DroppedCase> {};

TEST_P(DroppedKey, IsLeftOutWhenItNamesWhatTheFileLacks) {
  TableCatalog catalog = shop();
  catalog["Orders"].constraints = {GetParam().constraint};
  // With the indexes cleared, PK_Orders cannot stand in, so any primary key would have to come
  // from the parameter's constraint alone.
  catalog["Orders"].indexes.clear();
  const TableConstraints c = describe_constraints(catalog.at("Orders"), catalog);
  EXPECT_FALSE(c.primary_key);
  EXPECT_TRUE(c.foreign_keys.empty());
}

// Ordinal 9 matches no Orders column. 19 bytes is one short of a 20-byte entry. The last case
// gives two local columns against the single column of PK_Customers.
INSTANTIATE_TEST_SUITE_P(
    Dropped, DroppedKey,
    ::testing::Values(
        DroppedCase{"KeyColumnMissing", constraint("PK", 0, key({9}))},
        DroppedCase{"KeyShorterThanOneEntry", constraint("PK", 0, Bytes(19, 0))},
        DroppedCase{"NoKeyAndNoIndex", constraint("PK", 0)},
        DroppedCase{"TargetTableMissing", foreign_key("FK", key({2}), "Nope", "PK_Customers", 0, 0)},
        DroppedCase{"TargetIndexMissing", foreign_key("FK", key({2}), "Customers", "PK_Nope", 0, 0)},
        DroppedCase{"ColumnCountsDiffer", foreign_key("FK", key({2, 4}), "Customers", "PK_Customers", 0, 0)}),
    [](const auto& info) { return std::string(info.param.name); });

struct TypeCase {
  const char* name;
  ColumnType type;
  std::uint16_t size;
  bool fixed;
  std::uint8_t precision;
  std::uint8_t scale;
  const char* sql_type;
};

class DeclaredType : public ::testing::TestWithParam<TypeCase> {};

TEST_P(DeclaredType, IsWrittenAsDeclared) {
  ColumnDefinition c = column("c", 0);
  c.type = GetParam().type;
  c.size = GetParam().size;
  c.fixed = GetParam().fixed;
  c.precision = GetParam().precision;
  c.scale = GetParam().scale;
  // kEngineCatalog halves the stored size of national text, so 100 prints as nvarchar(50) and 2 as
  // nchar(1), while binary sizes print unchanged.
  EXPECT_EQ(sql_type_of(c, kEngineCatalog), GetParam().sql_type);
}

// Engine files: text lengths are stored in bytes.
INSTANTIATE_TEST_SUITE_P(
    Engine, DeclaredType,
    ::testing::Values(TypeCase{"NVarChar", ColumnType::NVarChar, 100, false, 0, 0, "nvarchar(50)"},
                      TypeCase{"NChar", ColumnType::NChar, 2, true, 0, 0, "nchar(1)"},
                      TypeCase{"Binary", ColumnType::Binary, 16, true, 0, 0, "binary(16)"},
                      TypeCase{"VarBinary", ColumnType::VarBinary, 1, false, 0, 0, "varbinary(1)"},
                      TypeCase{"Numeric", ColumnType::Numeric, 19, true, 18, 2, "numeric(18,2)"},
                      TypeCase{"Real", ColumnType::Real, 4, true, 0, 0, "real"},
                      TypeCase{"RowVersion", ColumnType::RowVersion, 8, true, 0, 0, "rowversion"},
                      TypeCase{"Unknown", ColumnType::Unknown, 4, true, 0, 0, "unknown"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SchemaDescription, ColumnFactsTakeTheFilesIdentityForItsIdentityColumnOnly) {
  TableDefinition table;
  table.columns = {column("Id", 0), column("Note", 1), column("Stamp", 2)};
  // auto_type 0 marks Id as the identity column, which has_identity_column must find.
  table.columns[0].auto_type = 0;
  table.columns[0].nullable = false;
  table.columns[1].default_text = "('none')\r\n";
  table.columns[2].auto_type = 2;  // a row version is generated, but no identity
  ASSERT_TRUE(has_identity_column(table));
  // Of IdentityValues{7, 1, 2}, the next value 7 and the increment 2 must reach the identity
  // column's facts. The middle field is not checked.
  const std::vector<ColumnFacts> facts = describe_columns(table, kEngineCatalog, IdentityValues{7, 1, 2});
  EXPECT_TRUE(facts[0].identity);
  EXPECT_EQ(facts[0].identity_values.next_value, 7);
  EXPECT_EQ(facts[0].identity_values.increment, 2);
  EXPECT_FALSE(facts[0].nullable);
  EXPECT_EQ(facts[1].default_value, "('none')");  // trailing white space removed
  EXPECT_TRUE(facts[1].nullable);                 // no SysColumnNullable: nullable
  EXPECT_FALSE(facts[2].identity);
  // Columns other than the identity column get empty identity values, so next_value tests false.
  EXPECT_FALSE(facts[2].identity_values.next_value);
}

}  // namespace
}  // namespace sdf::parsing
