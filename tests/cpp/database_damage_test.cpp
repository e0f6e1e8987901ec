// Whole databases built from pages in the test, read through every real
// component: what damage is reported, how much work hostile pages cost, and
// one database shared by several threads.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "sdf/application/sqlce_database.h"
#include "test_pages.h"

namespace sdf::application {
namespace {

using domain::DamageFinding;
using domain::DamageKind;
using testing::Bytes;
using testing::link_to;
using testing::MemoryPageStorage;
using testing::put_text;
using testing::put_u32;
using testing::TestPage;

constexpr std::uint8_t kCatalogObject = 3;
constexpr std::uint8_t kTableObject = 4;

// A plain row of table T (one int column "id"): 4 bytes not read, the null
// bitmap, then the int.
Bytes int_row(std::uint32_t id) {
  Bytes row(9, 0);
  put_u32(row, 5, id);
  return row;
}

// A plain file holding table T (object 4, column "id" int): page 0 the header,
// page 1 the catalog, then the pages the test adds.
class PlainDatabase {
 public:
  PlainDatabase() : storage(std::make_shared<MemoryPageStorage>()) {
    storage->add(Bytes(testing::kPageSize, 0));
    TestPage catalog;
    catalog.set_data_page(kCatalogObject)
        .add_record(0, testing::table_record("T", 0x400 | kTableObject))
        .add_record(1, testing::column_record("T", "id", 1, 3, 4));
    put_text(catalog.bytes(), 3000, "__Sys");
    storage->add(catalog);
  }
  // A data page of T; returns its page number.
  std::uint64_t add(TestPage& page) {
    page.set_data_page(kTableObject);
    return storage->add(page);
  }
  std::unique_ptr<SqlceDatabase> open() { return std::make_unique<SqlceDatabase>(create_components(storage, "")); }

  std::shared_ptr<MemoryPageStorage> storage;
};

std::vector<std::int64_t> ids(const std::vector<parsing::DecodedRow>& rows) {
  std::vector<std::int64_t> out;
  for (const parsing::DecodedRow& row : rows) {
    const auto* id = std::get_if<std::int64_t>(&row.at(0).second);
    out.push_back(id != nullptr ? *id : -1);
  }
  return out;
}

TEST(DatabaseDamage, IntactFileHasNoFindings) {
  PlainDatabase file;
  TestPage page;
  page.add_record(0, int_row(1)).add_record(1, int_row(2));
  file.add(page);
  const auto db = file.open();
  EXPECT_EQ(db->layout(), "plain");
  EXPECT_EQ(db->catalog_record_count(), 2u);
  EXPECT_EQ(ids(db->read_table("T")), (std::vector<std::int64_t>{1, 2}));
  EXPECT_TRUE(db->damage().empty());
}

struct BrokenRowCase {
  const char* name;
  Bytes body;
  std::uint32_t link;
  DamageKind kind;
  const char* message;
};
void PrintTo(const BrokenRowCase& c, std::ostream* os) { *os << c.name; }
class BrokenRow : public ::testing::TestWithParam<BrokenRowCase> {};

// Row 1 of T is broken; rows 0 and 2 read whole, and the finding names row 1.
TEST_P(BrokenRow, IsReportedWithItsTableAndRow) {
  PlainDatabase file;
  TestPage page;
  page.add_record(0, int_row(1)).add_record(1, GetParam().body, true, GetParam().link).add_record(2, int_row(3));
  file.add(page);
  TestPage other_table;  // a data page of another object, which a link may name
  other_table.set_data_page(9).add_record(0, Bytes{1, 2, 3}, false);
  file.storage->add(other_table);
  const auto db = file.open();
  const std::vector<parsing::DecodedRow> rows = db->read_table("T");
  ASSERT_EQ(rows.size(), 3u);
  const std::vector<DamageFinding> findings = db->damage();
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].kind, GetParam().kind);
  EXPECT_EQ(findings[0].message, GetParam().message);
  EXPECT_EQ(findings[0].table, "T");
  EXPECT_EQ(findings[0].row, 1u);
  db->read_table("T");
  EXPECT_EQ(db->damage().size(), 1u) << "a table read again reports its damage once";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BrokenRow,
    ::testing::Values(
        BrokenRowCase{"LinkPastTheEnd", int_row(2), link_to(50, 0), DamageKind::MissingPage,
                      "a record continues on a page the file lacks (link page field 1072)"},
        BrokenRowCase{"LinkToAnotherTablesPage", int_row(2), link_to(3, 0), DamageKind::WrongPageKind,
                      "a link names a page that is no data page of the record's owner"},
        BrokenRowCase{"LinkToAMissingSlot", int_row(2), link_to(2, 7), DamageKind::MissingPage,
                      "a link names slot 7, which the page lacks"},
        BrokenRowCase{"LinkToItself", int_row(2), link_to(2, 1), DamageKind::LinkLoop,
                      "a link names slot 1, a fragment already read as part of a record"},
        BrokenRowCase{"IntRunsPastTheRow", Bytes{0, 0, 0, 0, 0, 1, 2}, 0, DamageKind::ColumnOutOfPlace,
                      "column id: its bytes run past the row's end, read as NULL"}),
    [](const auto& info) { return std::string(info.param.name); });

// A slot naming bytes another record of its page holds is skipped and reported
// with its page: on a catalog page at opening, on a table's page (with the
// table) when its rows are read, whichever page of the table it is.
TEST(DatabaseDamage, OverlappingSlotsAreReportedWithTheirPage) {
  const std::uint32_t inside_record_0 = 2 | 6u << 12 | 1u << 25;  // offset 2, length 6, head
  PlainDatabase file;
  TestPage whole;  // the table's first page is sound: the damage lies on a page the walk reaches later
  whole.add_record(0, int_row(0));
  file.add(whole);
  TestPage page;
  page.add_record(0, int_row(1)).add_record(1, int_row(2)).set_slot(2, inside_record_0).set_slot_count(3);
  const std::uint64_t table_page = file.add(page);
  Bytes& catalog = file.storage->page(1);
  put_u32(catalog, testing::kPageSize - 4 - 4 * 2, inside_record_0);  // slot 2
  put_u32(catalog, 20, 3);                                            // three slots
  const auto db = file.open();
  const std::string message = "1 slots name bytes another record of the page holds: not read";
  EXPECT_EQ(db->damage(), (std::vector<DamageFinding>{
                              {DamageKind::OverlappingRecords, message, 1u, std::nullopt, std::nullopt}}));
  EXPECT_EQ(ids(db->read_table("T")), (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_EQ(db->damage(), (std::vector<DamageFinding>{
                              {DamageKind::OverlappingRecords, message, 1u, std::nullopt, std::nullopt},
                              {DamageKind::OverlappingRecords, message, table_page, std::string("T"), std::nullopt}}));
}

// 200 heads on one page all link into one chain of fragments filling three
// pages: the chain's bytes are read once, for the first head, and every later
// head stops at the fragment already taken.
TEST(DatabaseBounds, ChainSharedByManyHeadsIsCopiedOnce) {
  PlainDatabase file;
  TestPage heads;
  TestPage chain[3];
  const std::uint64_t heads_page = file.storage->page_count();
  for (int i = 0; i < 3; ++i) {
    const std::uint32_t next = i < 2 ? link_to(heads_page + 2 + i, 0) : 0;
    chain[i].add_record(0, Bytes(4000, static_cast<std::uint8_t>(i)), false, next);
  }
  for (std::uint32_t s = 0; s < 200; ++s) heads.add_record(s, int_row(s), true, link_to(heads_page + 1, 0));
  file.add(heads);
  for (TestPage& page : chain) file.add(page);
  const std::uint64_t file_bytes = file.storage->page_count() * testing::kPageSize;
  const auto db = file.open();

  file.storage->reads = 0;
  const TableRows view = db->table_rows("T");
  const RowCursor end = view.end();
  std::uint64_t rows = 0;
  for (RowCursor cursor = view.begin(); cursor != end; cursor.advance()) ++rows;
  EXPECT_EQ(rows, 200u);
  EXPECT_LE(file.storage->reads, 4 * rows + 3) << "a head page, its owner and the next page at most per row";
  const TableRows again = db->table_rows("T");
  std::uint64_t assembled = 0;
  parsing::TableWalk walk(*file.storage, db->pages(), again.context.table->pages);
  while (walk.next()) assembled += walk.row().size();
  EXPECT_LE(assembled, file_bytes) << "no fragment copied twice";
  const std::vector<DamageFinding> findings = db->damage();
  ASSERT_EQ(findings.size(), 199u);  // every head after the first
  EXPECT_EQ(findings[1].kind, DamageKind::LinkLoop);
  EXPECT_EQ(findings[1].row, 2u);
}

// Several threads read one database at once, through whole-table reads and
// their own cursors, while another reads the stored counts; each sees the rows
// a lone reader sees.
TEST(DatabaseThreads, ConcurrentReadersOfOneDatabaseSeeEveryRow) {
  PlainDatabase file;
  std::vector<std::int64_t> expected;
  for (std::uint32_t p = 0; p < 20; ++p) {
    TestPage page;
    for (std::uint32_t s = 0; s < 50; ++s) {
      const std::uint32_t id = p * 50 + s;
      page.add_record(s, int_row(id));
      expected.push_back(id);
    }
    file.add(page);
  }
  const auto db = file.open();
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 10; ++round) {
        if (t % 2 == 0) {
          if (ids(db->read_table("T")) != expected) ++mismatches[t];
        } else {
          const TableRows view = db->table_rows("T");
          const RowCursor end = view.end();
          std::vector<parsing::DecodedRow> rows;
          for (RowCursor cursor = view.begin(); cursor != end; cursor.advance()) rows.push_back(*cursor.row);
          if (ids(rows) != expected) ++mismatches[t];
          (void)db->stored_row_count("T");
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, (std::vector<int>{0, 0, 0, 0}));
  EXPECT_TRUE(db->damage().empty());
}

}  // namespace
}  // namespace sdf::application
