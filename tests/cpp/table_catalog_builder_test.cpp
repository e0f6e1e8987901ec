/*
 * Tests TableCatalogBuilder, which takes raw catalog records from an ICatalogPageScanner, decodes
 * them with a CatalogRowDecoder and, following a CatalogDialect, builds a catalog of tables keyed
 * by name with their columns but no pages. FixedRecords hands the builder a chosen record list,
 * and build and build_engine run it under the plain and the engine dialect. The cases cover name
 * order and duplicates, column order and properties, records that must be skipped, type codes, the
 * engine's ordinal, fixed-flag and name rules, and the column limit. One test runs the real
 * CatalogPageScanner over pages made with TestPage.
 */
#include "sdf/parsing/table_catalog_builder.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "sdf/parsing/catalog_dialect.h"
#include "sdf/parsing/file_layout.h"
#include "test_pages.h"

namespace sdf::parsing {
namespace {

using testing::Bytes;
using testing::CatalogRecordBuilder;
using testing::column_record;
using testing::kColumnObject;
using testing::kConstraintObject;
using testing::kIndexObject;
using testing::kTableObject;
using testing::MemoryPageStorage;
using testing::table_record;

// Hands the builder a fixed list of catalog records.
class FixedRecords : public ICatalogPageScanner {
 public:
  explicit FixedRecords(std::vector<Bytes> records) : records_(std::move(records)) {}
  std::vector<Bytes> read_catalog_records(domain::IPageStorage&) const override { return records_; }
  // Assigns nothing, so any pages in a built catalog would have to come from the builder itself.
  void assign_table_pages(domain::IPageStorage&,
                          const std::map<std::uint32_t, TableDefinition*>&) const override {}

 private:
  std::vector<Bytes> records_;
};

TableCatalog build_with(std::vector<Bytes> records, const CatalogDialect& dialect) {
  // Empty storage is enough because FixedRecords never reads it.
  MemoryPageStorage storage;
  const TableCatalogBuilder builder(std::make_shared<FixedRecords>(std::move(records)),
                                    std::make_shared<CatalogRowDecoder>(), dialect);
  return builder.build(storage);
}

// The catalog read as plain files write it, and as the engine writes it.
TableCatalog build(std::vector<Bytes> records) { return build_with(std::move(records), kPlainCatalog); }
TableCatalog build_engine(std::vector<Bytes> records) { return build_with(std::move(records), kEngineCatalog); }

// Lists names in the catalog's own iteration order, which the tests compare against byte order.
std::vector<std::string> keys(const TableCatalog& catalog) {
  std::vector<std::string> out;
  for (const auto& [name, table] : catalog) out.push_back(name);
  return out;
}

std::vector<std::string> column_names(const TableDefinition& table) {
  std::vector<std::string> out;
  for (const ColumnDefinition& c : table.columns) out.push_back(c.name);
  return out;
}

TEST(TableCatalogBuilder, OrdersTablesByteWiseAndLeavesPagesEmpty) {
  const TableCatalog catalog = build({table_record("Orders", 2), table_record("apple", 3),
                                      table_record("Customers", 4), table_record("Zeta", 5)});
  // Byte order puts every upper-case name before apple.
  EXPECT_EQ(keys(catalog), (std::vector<std::string>{"Customers", "Orders", "Zeta", "apple"}));
  for (const auto& [name, table] : catalog) {
    EXPECT_EQ(table.name, name);
    EXPECT_TRUE(table.columns.empty());
    EXPECT_TRUE(table.pages.empty());
  }
  // The object id equals the table record's page id here because 4 fits in one byte.
  EXPECT_EQ(catalog.at("Customers").object_id, 4);
}

TEST(TableCatalogBuilder, FirstTableOfANameWinsAndGetsAllItsColumns) {
  // Columns of T come before, between and after the two T table records, and all of them attach;
  // the second table record, 0x0209, is dropped, so the object id is 5, the low byte of 0x0105.
  const TableCatalog catalog = build({column_record("T", "a", 1, 3, 4), table_record("T", 0x0105),
                                      column_record("T", "b", 2, 3, 4), table_record("T", 0x0209),
                                      column_record("T", "c", 3, 3, 4)});
  ASSERT_EQ(keys(catalog), std::vector<std::string>{"T"});
  EXPECT_EQ(catalog.at("T").object_id, 0x05);
  EXPECT_EQ(column_names(catalog.at("T")), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(TableCatalogBuilder, SortsColumnsByOrdinal) {
  // Columns arrive with ordinals 3, 1, 2 and come out sorted by ordinal.
  const TableCatalog catalog = build({table_record("T", 1), column_record("T", "third", 3, 3, 4),
                                      column_record("T", "first", 1, 3, 4),
                                      column_record("T", "second", 2, 3, 4)});
  const TableDefinition& table = catalog.at("T");
  EXPECT_EQ(column_names(table), (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_EQ(table.columns[0].ordinal, 1);
  EXPECT_EQ(table.columns[2].ordinal, 3);
}

TEST(TableCatalogBuilder, TakesLowByteOfTablePageIdAsObjectId) {
  // Only the low byte of 0x1234, 0x34, is kept.
  EXPECT_EQ(build({table_record("T", 0x1234)}).at("T").object_id, 0x34);
}

TEST(TableCatalogBuilder, CopiesColumnProperties) {
  // The second argument of cedb_info becomes the ordinal, 7 and 8 here, and type code 19 maps to
  // Numeric; the second record sets no precision or scale, which then read as 0.
  const TableCatalog catalog = build({
      table_record("T", 1),
      CatalogRecordBuilder(kColumnObject).owner("T").name("price").cedb_info(0x1234, 7)
          .column_type(19).column_size(9).column_precision(18).column_scale(4).build(),
      CatalogRecordBuilder(kColumnObject).owner("T").name("amount").cedb_info(0, 8)
          .column_type(19).column_size(9).build(),
  });
  const auto& columns = catalog.at("T").columns;
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(columns[0].name, "price");
  EXPECT_EQ(columns[0].ordinal, 7);
  EXPECT_EQ(columns[0].type, ColumnType::Numeric);
  EXPECT_EQ(columns[0].size, 9);
  EXPECT_EQ(columns[0].precision, 18);
  EXPECT_EQ(columns[0].scale, 4);
  // Numeric column without precision and scale.
  EXPECT_EQ(columns[1].name, "amount");
  EXPECT_EQ(columns[1].precision, 0);
  EXPECT_EQ(columns[1].scale, 0);
}

// Each case adds one catalog record next to table T (object id 1) with column
// "kept"; none of them may add a table or a column.
struct SkippedCase {
  const char* name;
  Bytes record;
  friend void PrintTo(const SkippedCase& c, std::ostream* os) { *os << c.name; }
};

class SkippedRecord : public ::testing::TestWithParam<SkippedCase> {};

// T's object id and its column kept must come through whatever record sits between them.
TEST_P(SkippedRecord, AddsNothing) {
  const TableCatalog catalog =
      build({table_record("T", 1), GetParam().record, column_record("T", "kept", 1, 3, 4)});
  ASSERT_EQ(keys(catalog), std::vector<std::string>{"T"});
  EXPECT_EQ(catalog.at("T").object_id, 1);
  EXPECT_EQ(column_names(catalog.at("T")), std::vector<std::string>{"kept"});
}

// A column record that would attach to T with ordinal 2; each case nulls one of its fields, so
// only that missing field can cause the skip.
CatalogRecordBuilder valid_column() {
  CatalogRecordBuilder b(kColumnObject);
  b.owner("T").name("extra").cedb_info(0, 2).column_type(3).column_size(4);
  return b;
}

// A column whose owner differs only in case is skipped, so owner lookup is case-sensitive; index,
// constraint and other object kinds add nothing either.
INSTANTIATE_TEST_SUITE_P(
    Records, SkippedRecord,
    ::testing::Values(
        SkippedCase{"ColumnOfUnknownTable", column_record("Missing", "x", 2, 3, 4)},
        SkippedCase{"ColumnOwnerDiffersInCase", column_record("t", "x", 2, 3, 4)},
        SkippedCase{"ColumnWithoutOwner", valid_column().null(1).build()},
        SkippedCase{"ColumnWithoutName", valid_column().null(2).build()},
        SkippedCase{"ColumnWithoutCedbInfo", valid_column().null(6).build()},
        SkippedCase{"ColumnWithoutType", valid_column().null(13).build()},
        SkippedCase{"ColumnWithoutSize", valid_column().null(14).build()},
        SkippedCase{"TableWithoutName", CatalogRecordBuilder(kTableObject).table_page_id(9).build()},
        SkippedCase{"IndexRow", CatalogRecordBuilder(kIndexObject).owner("T").name("ix").build()},
        SkippedCase{"ConstraintRow", CatalogRecordBuilder(kConstraintObject).owner("T").name("pk").build()},
        SkippedCase{"OtherRow", CatalogRecordBuilder(3).owner("T").name("o").build()},
        SkippedCase{"NotACatalogRow", Bytes(88, 0)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TableCatalogBuilder, TableWithoutPageIdIsNoTableAndItsColumnsAreDropped) {
  // The table without a page id is dropped, and its column, whose owner is then missing from the
  // catalog, goes with it, so T gets no columns.
  const TableCatalog catalog = build({CatalogRecordBuilder(kTableObject).name("NoPages").build(),
                                      column_record("NoPages", "c", 1, 3, 4), table_record("T", 1)});
  EXPECT_EQ(keys(catalog), std::vector<std::string>{"T"});
  EXPECT_TRUE(catalog.at("T").columns.empty());
}

TEST(TableCatalogBuilder, NoRecordsGiveAnEmptyCatalog) { EXPECT_TRUE(build({}).empty()); }

struct TypeCase {
  std::uint16_t code;
  ColumnType type;
  friend void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.code; }
};

class TypeCode : public ::testing::TestWithParam<TypeCase> {};

TEST_P(TypeCode, MapsListedCodesAndTurnsTheRestIntoUnknown) {
  const TableCatalog catalog = build({table_record("T", 1), column_record("T", "c", 1, GetParam().code, 4)});
  ASSERT_EQ(catalog.at("T").columns.size(), 1u);
  EXPECT_EQ(catalog.at("T").columns[0].type, GetParam().type);
}

// Under the plain dialect, codes 2, 4, 6, 7, 16, 20 and every code tried above 20 give Unknown;
// the other listed codes map one to one.
INSTANTIATE_TEST_SUITE_P(
    Codes, TypeCode,
    ::testing::Values(TypeCase{0, ColumnType::TinyInt}, TypeCase{1, ColumnType::SmallInt},
                      TypeCase{2, ColumnType::Unknown}, TypeCase{3, ColumnType::Int},
                      TypeCase{4, ColumnType::Unknown}, TypeCase{5, ColumnType::BigInt},
                      TypeCase{6, ColumnType::Unknown}, TypeCase{7, ColumnType::Unknown},
                      TypeCase{8, ColumnType::NVarChar}, TypeCase{9, ColumnType::NText},
                      TypeCase{10, ColumnType::Binary}, TypeCase{11, ColumnType::VarBinary},
                      TypeCase{12, ColumnType::Image}, TypeCase{13, ColumnType::DateTime},
                      TypeCase{14, ColumnType::UniqueIdentifier}, TypeCase{15, ColumnType::Bit},
                      TypeCase{16, ColumnType::Unknown}, TypeCase{17, ColumnType::Float},
                      TypeCase{18, ColumnType::Money}, TypeCase{19, ColumnType::Numeric},
                      TypeCase{20, ColumnType::Unknown}, TypeCase{300, ColumnType::Unknown},
                      TypeCase{0xFFFF, ColumnType::Unknown}),
    [](const auto& info) { return "Code" + std::to_string(info.param.code); });

// The catalog as the database builds it: catalog pages found by the marker in
// the engine's own table name, one column record split across two pages, then
// the tables' data pages assigned.
TEST(TableCatalogBuilder, BuildsFromCatalogPagesAndAssignsDataPages) {
  MemoryPageStorage storage;
  // Page 0 stays zero; the catalog page, its continuation and two data pages follow as pages 1 to
  // 4.
  storage.add(Bytes(domain::kPageSize, 0));
  const Bytes total = column_record("Orders", "Total", 2, 18, 8);
  // The Total record is cut after 50 bytes: the head stays on page 1 with a link to record 0 of
  // page 2, where the tail sits, so the scanner must join both parts before decoding.
  const Bytes total_head(total.begin(), total.begin() + 50);
  const Bytes total_tail(total.begin() + 50, total.end());
  testing::TestPage catalog;
  // The catalog page carries object id 1, the id given to __SysObjects.
  catalog.set_data_page(1)
      .add_record(0, table_record("__SysObjects", 1))
      .add_record(1, total_head, true, testing::link_to(2, 0))
      .add_record(2, column_record("Orders", "Id", 1, 3, 4))
      .add_record(3, table_record("Orders", 0x0105));
  storage.add(catalog);
  testing::TestPage continuation;
  continuation.set_data_page(1).add_record(0, total_tail, false);
  storage.add(continuation);
  testing::TestPage rows;
  // Two empty data pages of object 5, the low byte of the Orders page id 0x0105, become pages 3
  // and 4.
  rows.set_data_page(5);
  storage.add(rows);
  storage.add(rows);

  const std::shared_ptr<const FileLayout> layout = open_file_layout(storage);
  auto scanner = std::make_shared<CatalogPageScanner>(page_directory_of(layout));
  TableCatalog tables =
      TableCatalogBuilder(scanner, std::make_shared<CatalogRowDecoder>(), layout->catalog).build(storage);
  ASSERT_EQ(keys(tables), (std::vector<std::string>{"Orders", "__SysObjects"}));
  TableDefinition& orders = tables.at("Orders");
  EXPECT_EQ(orders.object_id, 5);
  EXPECT_EQ(column_names(orders), (std::vector<std::string>{"Id", "Total"}));
  // Id and the rejoined Total both attach; Total's type code 18 gives Money with size 8.
  EXPECT_EQ(orders.columns[1].type, ColumnType::Money);
  EXPECT_EQ(orders.columns[1].size, 8);

  // Tables are handed over by object id; Orders gets pages 3 and 4, while __SysObjects gets none
  // even though catalog pages 1 and 2 carry its id.
  scanner->assign_table_pages(storage, {{5, &orders}, {1, &tables.at("__SysObjects")}});
  EXPECT_EQ(orders.pages, (std::vector<std::uint64_t>{3, 4}));
  EXPECT_TRUE(tables.at("__SysObjects").pages.empty());
}

// A column record with the properties the engine rules read written at their
// offsets (layout: catalog_row_decoder.cpp): SysObjectOrdinal at 21,
// SysColumnPosition at 49, SysColumnFixed bit 3 of the bit area at 9.
struct EngineColumn {
  const char* name;
  std::uint16_t cedb_high;
  std::optional<std::uint16_t> ordinal;  // SysObjectOrdinal, 0-based
  std::uint16_t type_code = 3;
  std::optional<std::uint16_t> position = std::nullopt;
  std::optional<bool> fixed = std::nullopt;
};

Bytes engine_column(const EngineColumn& c) {
  CatalogRecordBuilder b(kColumnObject);
  b.owner("T").name(c.name).cedb_info(0, c.cedb_high).column_type(c.type_code).column_size(6);
  // Each property is written only when given, and its null flag is cleared, so an unset property
  // stays null in the record.
  if (c.ordinal) {
    testing::put_u16(b.fixed_part(), 21, *c.ordinal);
    b.null(5, false);
  }
  if (c.position) {
    testing::put_u16(b.fixed_part(), 49, *c.position);
    b.null(21, false);
  }
  if (c.fixed) {
    // true sets 0x08 alone; false clears the whole byte.
    b.fixed_part()[9] = *c.fixed ? 0x08 : 0x00;
    b.null(17, false);
  }
  return b.build();
}

struct Summary {
  std::string name;
  std::uint16_t ordinal;
  ColumnType type;
  std::uint16_t position;
  bool fixed;
  // Defaulted equality over all five fields lets whole summary lists be compared.
  bool operator==(const Summary&) const = default;
  friend void PrintTo(const Summary& s, std::ostream* os) {
    *os << s.name << "@" << s.ordinal << " type " << static_cast<int>(s.type) << " pos " << s.position
        << (s.fixed ? " fixed" : " variable");
  }
};

std::vector<Summary> summary(const TableDefinition& table) {
  std::vector<Summary> out;
  for (const ColumnDefinition& c : table.columns) out.push_back({c.name, c.ordinal, c.type, c.position, c.fixed});
  return out;
}

TEST(TableCatalogBuilderEngine, OrdinalIsSysObjectOrdinalPlusOneWhateverCedbInfoHolds) {
  // One real file has 0 in the high half of SysObjectCedbInfo for every column.
  const std::vector<Bytes> records{
      table_record("T", 1030),
      engine_column({"third", 0, 2, 3, 8, true}),
      engine_column({"first", 0, 0, 3, 0, true}),
      engine_column({"second", 0, 1, 8, 0, false}),
      engine_column({"fallback", 9, std::nullopt}),   // no SysObjectOrdinal: the high half stands in
      engine_column({"table-like", 7, 0xFFFF}),       // 0xFFFF is no column's ordinal
  };
  // Under the engine dialect SysObjectOrdinal 0, 1 and 2 become ordinals 1, 2 and 3; a missing
  // value or 0xFFFF falls back to the high half, 9 and 7. Columns then sort by ordinal, and those
  // without a fixed flag take it from their type Int.
  const TableCatalog engine = build_engine(records);
  EXPECT_EQ(summary(engine.at("T")), (std::vector<Summary>{
                                         {"first", 1, ColumnType::Int, 0, true},
                                         {"second", 2, ColumnType::NVarChar, 0, false},
                                         {"third", 3, ColumnType::Int, 8, true},
                                         {"table-like", 7, ColumnType::Int, 0, true},
                                         {"fallback", 9, ColumnType::Int, 0, true}}));
  // Plain files keep the high half of SysObjectCedbInfo.
  std::vector<std::uint16_t> plain_ordinals;
  // The plain dialect ignores SysObjectOrdinal, so the three columns whose high half is 0 all get
  // ordinal 0 and sort before 7 and 9.
  const TableCatalog plain = build(records);
  for (const ColumnDefinition& c : plain.at("T").columns) plain_ordinals.push_back(c.ordinal);
  EXPECT_EQ(plain_ordinals, (std::vector<std::uint16_t>{0, 0, 0, 7, 9}));
}

TEST(TableCatalogBuilderEngine, CarriesTheWholeTablePageIdInBothLayouts) {
  // Both builders share one signature, so they can be iterated as function pointers.
  for (const auto& build_catalog : {build, build_engine}) {
    const TableCatalog catalog = build_catalog({table_record("T", 0x0503)});
    const TableDefinition& t = catalog.at("T");
    // table_page_id keeps all of 0x0503, while object_id keeps only its low byte 0x03.
    EXPECT_EQ(t.table_page_id, 0x0503u);
    EXPECT_EQ(t.object_id, 0x03);
  }
}

// Engine catalog names are one character per byte: a real file stores the
// column "Contraseña" as 43 6F 6E 74 72 61 73 65 F1 61. Plain files keep the
// stored bytes when they are UTF-8, and read them one character per byte
// otherwise, with a finding: a name is always text.
TEST(TableCatalogBuilderEngine, NamesAreOneCharacterPerByte) {
  const std::vector<Bytes> records{table_record("Usu\xe1rio", 1030),
                                   column_record("Usu\xe1rio", "Contrase\xf1" "a", 1, 3, 4)};
  const TableCatalog engine = build_engine(records);
  // The engine reads each stored byte as one character and keys the catalog by the UTF-8 form, so
  // lookups must use the two-byte UTF-8 spelling.
  ASSERT_EQ(engine.count("Usu\xc3\xa1rio"), 1u);
  ASSERT_EQ(engine.at("Usu\xc3\xa1rio").columns.size(), 1u);
  EXPECT_EQ(engine.at("Usu\xc3\xa1rio").columns[0].name, "Contrase\xc3\xb1" "a");
  MemoryPageStorage no_pages;
  auto damage = std::make_shared<domain::DamageLog>();
  const TableCatalogBuilder builder(std::make_shared<FixedRecords>(records), std::make_shared<CatalogRowDecoder>(),
                                    kPlainCatalog, damage);
  const TableCatalog plain = builder.build(no_pages);
  ASSERT_EQ(plain.count("Usu\xc3\xa1rio"), 1u);
  EXPECT_EQ(plain.at("Usu\xc3\xa1rio").columns.at(0).name, "Contrase\xc3\xb1" "a");
  ASSERT_EQ(damage->size(), 2u);  // the table's name (also each column's owner) and the column's
  // Each conversion is logged as a BadValue finding; only the first finding's kind is checked
  // here.
  EXPECT_EQ(damage->findings()[0].kind, domain::DamageKind::BadValue);
  // Bytes that are already valid UTF-8 are not converted a second time.
  EXPECT_EQ(build({table_record("Caf\xc3\xa9", 1030)}).count("Caf\xc3\xa9"), 1u);  // UTF-8 kept as stored
}

struct EngineTypeCase {
  std::uint16_t code;
  std::optional<bool> fixed_flag;
  ColumnType engine_type;
  bool fixed;
  friend void PrintTo(const EngineTypeCase& c, std::ostream* os) { *os << c.code; }
};

class EngineTypeCode : public ::testing::TestWithParam<EngineTypeCase> {};

TEST_P(EngineTypeCode, KnowsNcharRealAndRowversionAndKeepsTheFixedFlag) {
  const EngineTypeCase& c = GetParam();
  const std::vector<Bytes> records{table_record("T", 1030),
                                   engine_column({"c", 1, 0, c.code, 0, c.fixed_flag})};
  // The engine reads the fixed flag when it is written; the plain dialect, checked below, gives
  // Unknown for codes 7, 16 and 20 and the engine's type for every other code.
  const ColumnDefinition engine = build_engine(records).at("T").columns.at(0);
  EXPECT_EQ(engine.type, c.engine_type);
  EXPECT_EQ(engine.fixed, c.fixed);
  const ColumnType plain = build(records).at("T").columns.at(0).type;
  EXPECT_EQ(plain, c.code == 7 || c.code == 16 || c.code == 20 ? ColumnType::Unknown : c.engine_type);
}

// A written flag wins: code 2 is Unknown with flag false and stays variable, though Unknown
// without a flag is fixed. Without a flag, NChar is fixed, while Bit and Image are variable.
INSTANTIATE_TEST_SUITE_P(
    Codes, EngineTypeCode,
    ::testing::Values(EngineTypeCase{7, true, ColumnType::NChar, true},
                      EngineTypeCase{16, true, ColumnType::Real, true},
                      EngineTypeCase{20, true, ColumnType::RowVersion, true},
                      EngineTypeCase{2, false, ColumnType::Unknown, false},
                      EngineTypeCase{300, true, ColumnType::Unknown, true},
                      EngineTypeCase{8, false, ColumnType::NVarChar, false},
                      // Without SysColumnFixed the flag follows the type.
                      EngineTypeCase{300, std::nullopt, ColumnType::Unknown, true},
                      EngineTypeCase{15, std::nullopt, ColumnType::Bit, false},
                      EngineTypeCase{12, std::nullopt, ColumnType::Image, false},
                      EngineTypeCase{7, std::nullopt, ColumnType::NChar, true}),
    [](const auto& info) {
      // The suffix keeps parameter names unique, since codes 7 and 300 each appear both with and
      // without a flag.
      return "Code" + std::to_string(info.param.code) +
             (info.param.fixed_flag ? (*info.param.fixed_flag ? "Fixed" : "NotFixed") : "NoFlag");
    });

}  // namespace
}  // namespace sdf::parsing

namespace sdf::parsing {
namespace {

TEST(TableCatalogBuilderLimits, ColumnsPastTheLimitAreNotAttached) {
  std::vector<Bytes> records{testing::table_record("T", 0x404)};
  records.push_back(testing::column_record("T", "same", 1, 3, 4));
  // With same plus 1100 more columns T lists 1101, which is 77 past the 1024 the message names;
  // these ordinals start at 2 so same stays first.
  for (std::uint16_t i = 0; i < 1100; ++i) {
    records.push_back(testing::column_record("T", "c" + std::to_string(i), static_cast<std::uint16_t>(i + 2), 3, 4));
  }
  testing::MemoryPageStorage storage;
  auto damage = std::make_shared<domain::DamageLog>();
  const TableCatalogBuilder builder(std::make_shared<FixedRecords>(records), std::make_shared<CatalogRowDecoder>(),
                                    kPlainCatalog, damage);
  std::size_t catalog_records = 0;
  const TableCatalog catalog = builder.build(storage, &catalog_records);
  // The count covers every record read, the table record included: 1102.
  EXPECT_EQ(catalog_records, records.size());
  const TableDefinition& table = catalog.at("T");
  ASSERT_EQ(table.columns.size(), kMaxColumnsPerTable);
  // The attached columns begin with same and c0, which are both the lowest ordinals and the
  // earliest records.
  EXPECT_EQ(table.columns[0].name, "same");
  EXPECT_EQ(table.columns[1].name, "c0");
  // A single finding covers all dropped columns and names the table they belong to.
  ASSERT_EQ(damage->size(), 1u);
  EXPECT_EQ(damage->findings()[0].message, "the catalog lists 77 columns past the first 1024, not read");
  EXPECT_EQ(damage->findings()[0].table, "T");
}

}  // namespace
}  // namespace sdf::parsing
