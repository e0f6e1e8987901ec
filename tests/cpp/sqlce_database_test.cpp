/*
 * Tests SqlceDatabase built from DatabaseComponents with a fixed table list, a page scanner that
 * gives the table under object key k the pages 10k and 10k + 1, and a row decoder that turns a
 * row's first two bytes into the integer columns page and record. Fixture lays out those pages so
 * each row names where it came from. That lets the tests check table listing and lookup, object id
 * clashes, schema reporting, and how read_table and the RowCursor of table_rows walk rows and
 * fail. Each test builds its own Fixture, so scanner records and decoder settings never carry over
 * between tests.
 */
#include "sdf/application/sqlce_database.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_pages.h"

// The facade against stand-in components: a fixed catalog, a scanner that
// records the page assignment, and rows that name their own position.

namespace sdf::application {
namespace {

using parsing::ColumnDefinition;
using parsing::ColumnType;
using parsing::DecodedRow;
using parsing::RowPosition;
using parsing::TableCatalog;
using parsing::TableDefinition;
using testing::Bytes;

class FixedCatalogBuilder : public parsing::ITableCatalogBuilder {
 public:
  explicit FixedCatalogBuilder(TableCatalog tables) : tables_(std::move(tables)) {}
  // Returns a copy of the stored catalog on each call, whatever the storage holds, and never
  // writes the count argument.
  TableCatalog build(domain::IPageStorage&, std::size_t* = nullptr) const override { return tables_; }

 private:
  TableCatalog tables_;
};

// Gives the table under key k the pages 10k and 10k + 1, and remembers who got them.
class RecordingScanner : public parsing::ICatalogPageScanner {
 public:
  // Returns no records; the tables come from FixedCatalogBuilder, whose build never calls this
  // scanner.
  std::vector<domain::Bytes> read_catalog_records(domain::IPageStorage&) const override { return {}; }
  void assign_table_pages(domain::IPageStorage&,
                          const std::map<std::uint32_t, TableDefinition*>& tables) const override {
    // The map key is the id the facade chose for each table, so a test can compare assigned
    // against the expected winner per id; key 3 gets pages 30 and 31.
    for (const auto& [id, table] : tables) {
      assigned[id] = table->name;
      table->pages = {10u * id, 10u * id + 1};
    }
  }
  // Mutable because assign_table_pages is const; a repeated id overwrites its earlier entry.
  mutable std::map<std::uint32_t, std::string> assigned;
};

// Decodes {page, record} into two integer columns; throws for one chosen row.
class PositionDecoder : public parsing::IRowDecoder {
 public:
  void decode_row_into(const TableDefinition&, domain::ByteView row_bytes, DecodedRow& out, parsing::RowScratch&,
                       std::vector<domain::DamageFinding>* = nullptr,
                       parsing::TextForm = parsing::TextForm::Utf8) const override {
    // The check runs before out is written, so a rejected row leaves out holding the previously
    // decoded row.
    if (fail_on && row_bytes.to_bytes() == *fail_on) throw std::runtime_error("bad row");
    // Reads only the first two bytes, so every row must be at least two bytes long; the row {30,
    // 1} becomes page 30, record 1.
    out = {{"page", std::int64_t{row_bytes[0]}}, {"record", std::int64_t{row_bytes[1]}}};
  }
  // Empty by default, so no row fails until a test sets the exact bytes to reject.
  std::optional<domain::Bytes> fail_on;
};

// Expects columns 0 and 1 to hold int64 values, as PositionDecoder writes them; any other
// alternative makes std::get throw.
std::vector<std::int64_t> page_and_record(const DecodedRow& row) {
  return {std::get<std::int64_t>(row.at(0).second), std::get<std::int64_t>(row.at(1).second)};
}

// Leaves table_page_id at its default; tests that need it set it afterwards, as
// LaterTableInNameOrderTakesASharedObjectId does.
TableDefinition table(const std::string& name, std::uint8_t object_id, std::vector<ColumnDefinition> columns = {}) {
  return TableDefinition{name, object_id, std::move(columns), {}};
}

struct Fixture {
  // Tables given to Fixture need object ids from 1 to 6, since key k reads pages 10k and 10k + 1
  // and only those are prepared.
  static constexpr std::uint64_t kMaxKey = 6;
  explicit Fixture(TableCatalog tables, std::uint64_t rows_per_page = 2)
      : storage(std::make_shared<testing::MemoryPageStorage>()),
        scanner(std::make_shared<RecordingScanner>()),
        decoder(std::make_shared<PositionDecoder>()) {
    DatabaseComponents c;
    c.storage = storage;
    c.encryption_mode = domain::EncryptionMode::AES256_SHA512;
    // Pages 10k and 10k + 1 of the table under key k hold `rows_per_page` rows
    // each, whose bytes are {page number, record index}.
    for (std::uint64_t p = 0; p < 10 * kMaxKey + 2; ++p) storage->add(Bytes(testing::kPageSize, 0));
    // The loop above makes 10 * 6 + 2 = 62 zero pages, so page 61, the second page of key 6,
    // exists before it is overwritten; pages that belong to no key stay zero.
    for (std::uint64_t key = 1; key <= kMaxKey; ++key) {
      for (const std::uint64_t p : {10 * key, 10 * key + 1}) {
        testing::TestPage page;
        for (std::uint64_t r = 0; r < rows_per_page; ++r) {
          // The record index is also the row's second byte, so with rows_per_page 2 page 30 holds
          // the rows {30, 0} and {30, 1}.
          page.add_record(static_cast<std::uint32_t>(r), Bytes{static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(r)});
        }
        // Replacing the page in place keeps each page number equal to its position in storage.
        storage->page(p) = page.bytes();
      }
    }
    c.layout = parsing::open_file_layout(*storage);  // a plain file
    c.catalog_scanner = scanner;
    c.catalog_builder = std::make_shared<FixedCatalogBuilder>(std::move(tables));
    c.row_decoder = decoder;
    // The components are moved into the database, while the fixture keeps its own shared pointers
    // so tests can count storage reads, inspect scanner assignments or set fail_on afterwards.
    db = std::make_unique<SqlceDatabase>(std::move(c));
  }
  std::shared_ptr<testing::MemoryPageStorage> storage;
  std::shared_ptr<RecordingScanner> scanner;
  std::shared_ptr<PositionDecoder> decoder;
  std::unique_ptr<SqlceDatabase> db;
};

TEST(SqlceDatabaseTest, ListsTablesInByteOrder) {
  Fixture f({{"b", table("b", 1)}, {"A", table("A", 2)}, {"a", table("a", 3)}, {"B", table("B", 4)}});
  // Sorting is by byte value, so upper-case names come before lower-case ones; get_encryption_mode
  // returns the mode set in the components.
  EXPECT_EQ(f.db->list_tables(), (std::vector<std::string>{"A", "B", "a", "b"}));
  EXPECT_EQ(f.db->get_encryption_mode(), domain::EncryptionMode::AES256_SHA512);
}

// x and y share object id 5, and the test expects the scanner to receive y, the later name, under
// key 5; x is left with no pages and no rows, while y gets pages 50 and 51 with two rows each.
TEST(SqlceDatabaseTest, LaterTableInNameOrderTakesASharedObjectId) {
  TableDefinition x = table("x", 5), y = table("y", 5), z = table("z", 6);
  x.table_page_id = 0x105;  // plain files key tables by the low byte alone
  y.table_page_id = 0x205;
  z.table_page_id = 0x306;
  Fixture f({{"x", x}, {"y", y}, {"z", z}});
  EXPECT_EQ(f.scanner->assigned, (std::map<std::uint32_t, std::string>{{5, "y"}, {6, "z"}}));
  EXPECT_TRUE(f.db->read_table("x").empty());
  EXPECT_EQ(f.db->read_table("y").size(), 4u);
}

TEST(SqlceDatabaseTest, UnknownTableFailsBeforeAnyRead) {
  Fixture f({{"Orders", table("Orders", 1)}});
  // Names are matched case-sensitively, so orders does not find Orders; resetting reads before
  // each call shows that all three entry points throw the same message before touching storage.
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { f.db->table_schema("orders"); }, [&] { f.db->read_table("orders"); },
           [&] { f.db->table_rows("orders"); }}) {
    f.storage->reads = 0;
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "no such table: orders");
    }
    EXPECT_EQ(f.storage->reads, 0u);
  }
  EXPECT_EQ(f.storage->reads, 0u);
}

TEST(SqlceDatabaseTest, PlainFilesStoreNoRowCount) {
  Fixture f({{"t", table("t", 3)}});
  // A plain-file layout gives nullopt rather than a count, while an unknown name still throws.
  EXPECT_EQ(f.db->stored_row_count("t"), std::nullopt);
  EXPECT_THROW(f.db->stored_row_count("T"), std::out_of_range);
}

struct SchemaCase {
  const char* name;
  ColumnDefinition column;
  const char* type_name;
  std::uint16_t declared_size;
  std::optional<std::uint8_t> precision;
  std::optional<std::uint8_t> scale;
};

class TableSchema : public ::testing::TestWithParam<SchemaCase> {};

TEST_P(TableSchema, ReportsTheColumnAsDeclared) {
  const SchemaCase& c = GetParam();
  Fixture f({{"t", table("t", 1, {c.column})}});
  const std::vector<ColumnSchema> schema = f.db->table_schema("t");
  ASSERT_EQ(schema.size(), 1u);
  EXPECT_EQ(schema[0].ordinal, c.column.ordinal);
  EXPECT_EQ(schema[0].name, c.column.name);
  EXPECT_EQ(schema[0].type_name, c.type_name);
  EXPECT_EQ(schema[0].declared_size, c.declared_size);
  EXPECT_EQ(schema[0].precision, c.precision);
  EXPECT_EQ(schema[0].scale, c.scale);
}

// Numeric declared_size follows precision, not the stored size 19: 18 gives 10, 38 gives 20 and 0
// gives 1. Bit always reports 1, float and real drop precision and scale, and the other types
// report the stored size. The lambda labels each case by its name.
INSTANTIATE_TEST_SUITE_P(
    Columns, TableSchema,
    ::testing::Values(
        SchemaCase{"Numeric18", {"n", 1, ColumnType::Numeric, 19, 18, 2}, "numeric/decimal", 10, 18, 2},
        SchemaCase{"Numeric38", {"n", 1, ColumnType::Numeric, 19, 38, 0}, "numeric/decimal", 20, 38, 0},
        SchemaCase{"NumericZeros", {"n", 1, ColumnType::Numeric, 19, 0, 0}, "numeric/decimal", 1, 0, 0},
        SchemaCase{"BitIgnoresStoredSize", {"b", 2, ColumnType::Bit, 8, 0, 0}, "bit", 1, {}, {}},
        SchemaCase{"FloatHidesPrecision", {"f", 3, ColumnType::Float, 8, 53, 4}, "float/real", 8, {}, {}},
        SchemaCase{"NVarChar", {"s", 4, ColumnType::NVarChar, 100, 0, 0}, "nvarchar/nchar", 100, {}, {}},
        SchemaCase{"NChar", {"s", 4, ColumnType::NChar, 28, 0, 0}, "nvarchar/nchar", 28, {}, {}},
        SchemaCase{"Real", {"r", 4, ColumnType::Real, 4, 24, 0}, "float/real", 4, {}, {}},
        SchemaCase{"Unknown", {"u", 5, ColumnType::Unknown, 33, 0, 0}, "unknown", 33, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RowCursorTest, ReadTableMatchesAFullWalk) {
  Fixture f({{"t", table("t", 3)}});
  // Table t has object id 3, so its rows come from pages 30 and 31, records 0 and 1 each, four in
  // all, in page order and then record order.
  const std::vector<DecodedRow> rows = f.db->read_table("t");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(page_and_record(rows[0]), (std::vector<std::int64_t>{30, 0}));
  EXPECT_EQ(page_and_record(rows[3]), (std::vector<std::int64_t>{31, 1}));

  const TableRows view = f.db->table_rows("t");
  const RowCursor end = view.end();
  std::vector<std::vector<std::int64_t>> walked;
  // The end cursor is taken once; begin already holds the first decoded row, and advance moves to
  // the next one.
  for (RowCursor cursor = view.begin(); cursor != end; cursor.advance()) walked.push_back(page_and_record(*cursor.row));
  ASSERT_EQ(walked.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(walked[i], page_and_record(rows[i]));
}

TEST(RowCursorTest, EmptyTableStartsAtTheEnd) {
  // rows_per_page 0 leaves pages 30 and 31 without records, so begin must already compare equal to
  // end.
  Fixture f({{"t", table("t", 3)}}, /*rows_per_page=*/0);
  const TableRows view = f.db->table_rows("t");
  EXPECT_TRUE(view.begin() == view.end());
  EXPECT_TRUE(f.db->read_table("t").empty());
}

TEST(RowCursorTest, CursorsAreIndependent) {
  Fixture f({{"t", table("t", 3)}});
  const TableRows view = f.db->table_rows("t");
  RowCursor a = view.begin();
  RowCursor b = view.begin();
  // Two cursors from one view compare equal at the same position and advance separately; once b
  // catches up they are equal again.
  EXPECT_TRUE(a == b);
  a.advance();
  EXPECT_FALSE(a == b);
  EXPECT_FALSE(a == view.end());
  EXPECT_EQ(page_and_record(*a.row), (std::vector<std::int64_t>{30, 1}));
  EXPECT_EQ(page_and_record(*b.row), (std::vector<std::int64_t>{30, 0}));
  b.advance();
  EXPECT_TRUE(a == b);
}

TEST(RowCursorTest, DecoderFailureKeepsTheRowAndMovesThePosition) {
  Fixture f({{"t", table("t", 3)}});
  // Rejects record 1 of page 30, the table's second row.
  f.decoder->fail_on = domain::Bytes{30, 1};
  const TableRows view = f.db->table_rows("t");
  RowCursor cursor = view.begin();
  EXPECT_THROW(cursor.advance(), std::runtime_error);
  // The decoder throws before writing, so the cursor still holds row {30, 0} even though it has
  // already moved on.
  EXPECT_EQ(page_and_record(*cursor.row), (std::vector<std::int64_t>{30, 0})) << "previous row kept";
  // The expected RowPosition {0, 1}, not {30, 1}, marks the failed row as record 1 on the first of
  // the table's pages.
  EXPECT_EQ(cursor.position(), (RowPosition{0, 1})) << "position names the row that failed";
  // read_table walks the same rows and lets the decoder's exception through.
  EXPECT_THROW(f.db->read_table("t"), std::runtime_error);
  f.decoder->fail_on.reset();
  // After fail_on is cleared, advance continues from the failed position to page 31 record 0; the
  // rejected row is not tried again.
  cursor.advance();
  EXPECT_EQ(page_and_record(*cursor.row), (std::vector<std::int64_t>{31, 0}));
}

}  // namespace
}  // namespace sdf::application
