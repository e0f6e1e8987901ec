#include "sdf/parsing/catalog_page_scanner.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sdf/parsing/file_layout.h"
#include "sdf/parsing/plain_page_sweep.h"
#include "test_pages.h"

namespace sdf::parsing {
namespace {

using testing::Bytes;
using testing::kPageSize;
using testing::link_to;
using testing::link_to_pid;
using testing::MemoryPageStorage;
using testing::put_text;
using testing::TestPage;

constexpr std::size_t kMarkerAt = 2000;  // past the records of these tests, before their slots

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::vector<std::string> as_text(const std::vector<Bytes>& records) {
  std::vector<std::string> out;
  for (const Bytes& r : records) out.emplace_back(r.begin(), r.end());
  return out;
}

// A data page of `object_id` holding the catalog marker outside its records.
TestPage catalog_page(std::uint8_t object_id) {
  TestPage page;
  page.set_data_page(object_id);
  put_text(page.bytes(), kMarkerAt, "__Sys");
  return page;
}

TestPage data_page(std::uint8_t object_id) {
  TestPage page;
  page.set_data_page(object_id);
  return page;
}

class CatalogPageScannerTest : public ::testing::Test {
 protected:
  // Page 0 stands for the file header page; link words cannot name it.
  CatalogPageScannerTest() { storage.add(Bytes(kPageSize, 0)); }

  // Call once every page is added: the plain sweep reads them all.
  CatalogPageScanner scanner() { return CatalogPageScanner(page_directory_of(open_file_layout(storage))); }

  MemoryPageStorage storage;
};

struct MarkerCase {
  const char* name;
  std::uint32_t page_word;
  std::size_t at;
  const char* bytes;
  bool catalog;
  friend void PrintTo(const MarkerCase& c, std::ostream* os) { *os << c.name; }
};

class MarkerSearch : public CatalogPageScannerTest, public ::testing::WithParamInterface<MarkerCase> {};

TEST_P(MarkerSearch, MarksTheObjectIdOfDataPagesHoldingTheMarker) {
  TestPage page = data_page(7);
  page.add_record(0, text("row"));
  page.set_page_word(GetParam().page_word);
  put_text(page.bytes(), GetParam().at, GetParam().bytes);
  storage.add(page);
  const auto owners = sweep_plain_pages(storage).catalog_owners();
  EXPECT_EQ(owners, GetParam().catalog ? std::set<std::uint32_t>{7} : std::set<std::uint32_t>{});
}

INSTANTIATE_TEST_SUITE_P(
    Markers, MarkerSearch,
    ::testing::Values(MarkerCase{"InPageSalt", 0x400000, 0, "__Sys", true},
                      MarkerCase{"InNotReadHeaderBytes", 0x400000, 8, "__Sys", true},
                      MarkerCase{"InRecordArea", 0x400000, 200, "__Sys", true},
                      MarkerCase{"InsideLongerText", 0x400000, 200, "x__SysObjects", true},
                      MarkerCase{"InSlotDirectory", 0x400000, 4000, "__Sys", true},
                      MarkerCase{"EndingAtPageEnd", 0x400000, 4091, "__Sys", true},
                      MarkerCase{"CutByPageEnd", 0x400000, 4092, "__Sy", false},
                      MarkerCase{"UpperCase", 0x400000, 200, "__SYS", false},
                      MarkerCase{"OneUnderscore", 0x400000, 200, "_Sys", false},
                      MarkerCase{"NotADataPage", 0x500000, 200, "__Sys", false},
                      MarkerCase{"PageIdBit16Set", 0x410000, 200, "__Sys", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CatalogPageScannerTest, ReturnsHeadsOfEveryCatalogObjectInPageAndSlotOrder) {
  storage.add(catalog_page(3).add_record(0, text("a1")).add_record(1, text("a2")));
  storage.add(catalog_page(5).add_record(0, text("b")));
  storage.add(data_page(9).add_record(0, text("user row")));
  // No marker of its own, but object 3 is a catalog object; slot 0 is no head.
  storage.add(data_page(3).add_record(0, text("tail"), false).add_record(1, text("c")));
  TestPage not_data = catalog_page(3);
  not_data.set_page_word(0).add_record(0, text("stale"));
  storage.add(not_data);

  const CatalogPageScanner s = scanner();
  EXPECT_EQ(sweep_plain_pages(storage).catalog_owners(), (std::set<std::uint32_t>{3, 5}));
  EXPECT_EQ(as_text(s.read_catalog_records(storage)), (std::vector<std::string>{"a1", "a2", "b", "c"}));
}

TEST_F(CatalogPageScannerTest, PageWithoutHeadsContributesNoRecords) {
  storage.add(catalog_page(3).add_record(0, text("x"), false).add_record(1, text("y"), false));
  EXPECT_TRUE(scanner().read_catalog_records(storage).empty());
}

TEST_F(CatalogPageScannerTest, HeadThatAnotherRecordContinuesIntoIsOnlyPartOfThatRecord) {
  storage.add(catalog_page(3).add_record(0, text("first+"), true, link_to(2, 1)));
  storage.add(catalog_page(3).add_record(0, text("own")).add_record(1, text("second"), true));
  EXPECT_EQ(as_text(scanner().read_catalog_records(storage)),
            (std::vector<std::string>{"first+second", "own"}));
}

TEST_F(CatalogPageScannerTest, LinkFromAFragmentWithoutHeadFlagAlsoMarksItsTarget) {
  storage.add(catalog_page(3).add_record(0, text("orphan"), false, link_to(1, 1)).add_record(1, text("h")));
  EXPECT_TRUE(scanner().read_catalog_records(storage).empty());
}

TEST_F(CatalogPageScannerTest, LinksOnNonCatalogPagesMarkNoTargets) {
  storage.add(catalog_page(3).add_record(0, text("head")));
  storage.add(data_page(9).add_record(0, text("user"), true, link_to(1, 0)));
  EXPECT_EQ(as_text(scanner().read_catalog_records(storage)), (std::vector<std::string>{"head"}));
}

// How far a chain runs is record_chain_test.cpp's; here only what is the
// scanner's own: a head that is its own continuation target starts no record.
TEST_F(CatalogPageScannerTest, HeadLinkingToItselfStartsNoRecord) {
  storage.add(catalog_page(3).add_record(0, text("H"), true, link_to(1, 0)));
  EXPECT_TRUE(scanner().read_catalog_records(storage).empty());
}

// Following the first head reads page 2 into the storage's only buffer; the
// second record must still start with the second head's bytes from page 1.
TEST_F(CatalogPageScannerTest, SecondHeadKeepsItsOwnBytesAfterTheFirstIsFollowed) {
  storage.add(catalog_page(3).add_record(0, text("first:"), true, link_to(2, 0))
                  .add_record(1, text("second")));
  storage.add(catalog_page(3).add_record(0, text("tail"), false).add_record(1, text("THIRD!")));
  EXPECT_EQ(as_text(scanner().read_catalog_records(storage)),
            (std::vector<std::string>{"first:tail", "second", "THIRD!"}));
}

TEST_F(CatalogPageScannerTest, AssignsDataPagesToTheTablesOfTheirObjectIds) {
  storage.add(catalog_page(3).add_record(0, text("catalog")));  // 1
  storage.add(data_page(5).bytes());                            // 2
  storage.add(data_page(6).bytes());                            // 3
  storage.add(data_page(5).bytes());                            // 4
  TestPage not_data = data_page(5);
  not_data.set_page_word(0x00410000);                           // 5: page id bit 16, not a data page
  storage.add(not_data);
  storage.add(data_page(9).bytes());                            // 6: object id of no table
  storage.add(data_page(3).bytes());                            // 7: catalog page without marker

  TableDefinition t5, t6, catalog_named;
  const std::map<std::uint32_t, TableDefinition*> tables{{5, &t5}, {6, &t6}, {3, &catalog_named}};
  const CatalogPageScanner s = scanner();
  s.assign_table_pages(storage, tables);
  EXPECT_EQ(t5.pages, (std::vector<std::uint64_t>{2, 4}));
  EXPECT_EQ(t6.pages, (std::vector<std::uint64_t>{3}));
  EXPECT_TRUE(catalog_named.pages.empty());

  s.assign_table_pages(storage, tables);  // appends, does not replace
  EXPECT_EQ(t5.pages, (std::vector<std::uint64_t>{2, 4, 2, 4}));
  EXPECT_EQ(t6.pages, (std::vector<std::uint64_t>{3, 3}));
}

TEST_F(CatalogPageScannerTest, UserTablePageHoldingTheMarkerTurnsTheTableIntoCatalog) {
  storage.add(catalog_page(3).add_record(0, text("catalog")));
  storage.add(data_page(5).add_record(0, text("note: __Sys")));
  storage.add(data_page(5).add_record(0, text("plain")));
  storage.add(data_page(6).bytes());

  TableDefinition t5, t6;
  const CatalogPageScanner s = scanner();
  s.assign_table_pages(storage, {{5, &t5}, {6, &t6}});
  EXPECT_EQ(sweep_plain_pages(storage).catalog_owners(), (std::set<std::uint32_t>{3, 5}));
  EXPECT_EQ(as_text(s.read_catalog_records(storage)),
            (std::vector<std::string>{"catalog", "note: __Sys", "plain"}));
  EXPECT_TRUE(t5.pages.empty());
  EXPECT_EQ(t6.pages, (std::vector<std::uint64_t>{4}));
}

TEST_F(CatalogPageScannerTest, FileWithoutMarkerHasNoCatalogAndExcludesNoPage) {
  storage.add(data_page(3).add_record(0, text("row")));
  storage.add(data_page(4).add_record(0, text("row")));
  TableDefinition t3;
  const CatalogPageScanner s = scanner();
  s.assign_table_pages(storage, {{3, &t3}});
  EXPECT_TRUE(sweep_plain_pages(storage).catalog_owners().empty());
  EXPECT_TRUE(s.read_catalog_records(storage).empty());
  EXPECT_EQ(t3.pages, (std::vector<std::uint64_t>{1}));
}

class FailingStorage : public MemoryPageStorage {
 public:
  domain::ByteView read_page(std::uint64_t n) override {
    if (failing && n == *failing) throw std::runtime_error("failed to read page " + std::to_string(n));
    return MemoryPageStorage::read_page(n);
  }
  std::optional<std::uint64_t> failing;
};

TEST(CatalogPageScannerErrors, StorageErrorsPassThroughEveryOperationThatReads) {
  FailingStorage storage;
  storage.add(Bytes(kPageSize, 0));
  TestPage catalog = catalog_page(3);
  storage.add(catalog.add_record(0, text("head"), true, link_to(2, 0)));
  TestPage fragment = data_page(4);
  storage.add(fragment.add_record(0, text("tail"), false));
  auto expect_failure = [](auto&& call) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "failed to read page 2");
    }
  };
  storage.failing = 2;
  expect_failure([&] { open_file_layout(storage); });  // the one sweep over every page

  storage.failing.reset();
  const auto pages = page_directory_of(open_file_layout(storage));
  const CatalogPageScanner scanner(pages);
  storage.failing = 2;
  expect_failure([&] { scanner.read_catalog_records(storage); });  // the chain reaches page 2
  // Owners and markers were noted by the sweep: these read nothing.
  storage.reads = 0;
  TableDefinition t4;
  EXPECT_EQ(pages->catalog_owners(), (std::set<std::uint32_t>{3}));
  scanner.assign_table_pages(storage, {{4, &t4}});
  EXPECT_EQ(t4.pages, (std::vector<std::uint64_t>{2}));
  EXPECT_EQ(storage.reads, 0u);
}

// A directory whose live pages are the test's, in its order, each page as the
// layout reads it: the scanner must take its page order and continuation pages
// from the directory, never from page numbers.
std::shared_ptr<const PageDirectory> live_in_order(MemoryPageStorage& storage, Layout layout,
                                                   const std::vector<std::uint64_t>& live) {
  const PageDirectory swept = sweep_plain_pages(storage);  // the plain markers
  auto pages = std::make_shared<PageDirectory>(layout, storage.page_count());
  for (const std::uint64_t p : live) {
    PageEntry entry = swept.entry(p);
    const PageHeader header = read_page_header(storage.read_page(p), layout);
    entry.kind = header.kind;
    entry.owner = header.owner.value_or(PageEntry::kNoOwner);
    entry.status = PageStatus::Live;
    pages->note(p, entry);
    pages->add_live(p, header.page_id);
  }
  return pages;
}

TEST_F(CatalogPageScannerTest, UsesTheLivePagesOfTheDirectory) {
  storage.add(catalog_page(3).add_record(0, text("A+"), true, link_to(4, 0)));  // 1
  storage.add(catalog_page(8).add_record(0, text("stale")));                    // 2: not live
  storage.add(catalog_page(3).add_record(0, text("B")));                        // 3
  storage.add(catalog_page(3).add_record(0, text("F")));                        // 4
  storage.add(data_page(6).bytes());                            // 5
  storage.add(data_page(6).bytes());                            // 6: not live
  const auto pages = live_in_order(storage, Layout::Plain, {3, 1, 4, 5});
  const CatalogPageScanner s(pages);

  TableDefinition t6;
  s.assign_table_pages(storage, {{6, &t6}});
  EXPECT_EQ(pages->catalog_owners(), (std::set<std::uint32_t>{3}));
  EXPECT_EQ(as_text(s.read_catalog_records(storage)), (std::vector<std::string>{"B", "A+F"}));
  EXPECT_EQ(t6.pages, (std::vector<std::uint64_t>{5}));
}

// An engine file's page: page word of class `page_class` and page id `pid`,
// u16 owner (the owning object's SysTablePageId) at offset 16.
TestPage engine_page(std::uint16_t owner, std::uint32_t pid, std::uint32_t page_class = 4) {
  TestPage page;
  page.set_page_word(testing::page_word(page_class, pid));
  testing::put_u16(page.bytes(), 16, owner);
  return page;
}

// Engine files: a data page is one of class 4, the catalog is owner 1027, a
// table owns the data pages whose u16 owner is its whole SysTablePageId.
TEST_F(CatalogPageScannerTest, EngineFileFindsTheCatalogByOwnerAndTablesByWholePageId) {
  storage.add(engine_page(1027, 1040).add_record(0, text("cat1+"), true, link_to_pid(1044, 1)));  // 1
  // Owner 1283 has the catalog's low byte (3): the plain rule would take it for the catalog.
  storage.add(engine_page(1283, 1041).add_record(0, text("user 1283")));                      // 2
  // Page id 0x10005 sets bit 0 of byte 6 (0x41): still a data page; the marker does not matter.
  storage.add(engine_page(1040, 0x10005).add_record(0, text("note: __Sys")));                 // 3
  storage.add(engine_page(1027, 1042, 5).add_record(0, text("lob")));                        // 4: not a data page
  storage.add(engine_page(1027, 1043).add_record(0, text("stale")));                         // 5: not live
  storage.add(engine_page(1027, 1044).add_record(0, text("cat0")).add_record(1, text("tail")));  // 6
  const CatalogPageScanner s(live_in_order(storage, Layout::Engine, {6, 1, 2, 3, 4}));

  // "tail" is head-flagged but continues "cat1+", so it starts no record of its own.
  EXPECT_EQ(as_text(s.read_catalog_records(storage)), (std::vector<std::string>{"cat0", "cat1+tail"}));

  TableDefinition t1283, t1040, named_1027, low_byte_3;
  s.assign_table_pages(storage, {{1283, &t1283}, {1040, &t1040}, {1027, &named_1027}, {3, &low_byte_3}});
  EXPECT_EQ(t1283.pages, (std::vector<std::uint64_t>{2}));
  EXPECT_EQ(t1040.pages, (std::vector<std::uint64_t>{3}));
  EXPECT_TRUE(named_1027.pages.empty());
  EXPECT_TRUE(low_byte_3.pages.empty());
}

TEST_F(CatalogPageScannerTest, EngineFileWithoutCatalogPagesHasNoCatalog) {
  storage.add(catalog_page(3).add_record(0, text("marker page of owner 3")));  // 1: class 4, owner 3
  const CatalogPageScanner s(live_in_order(storage, Layout::Engine, {1}));
  EXPECT_TRUE(s.read_catalog_records(storage).empty());
  TableDefinition t3;
  s.assign_table_pages(storage, {{3, &t3}});
  EXPECT_EQ(t3.pages, (std::vector<std::uint64_t>{1}));
}

}  // namespace
}  // namespace sdf::parsing
