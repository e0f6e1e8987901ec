#include "sdf/parsing/file_layout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sdf/parsing/plain_page_sweep.h"
#include "sdf/parsing/table_header_page.h"
#include "test_pages.h"

namespace sdf::parsing {
namespace {

using testing::add_page_map;
using testing::Bytes;
using testing::kPageSize;
using testing::link_to;
using testing::link_to_pid;
using testing::map_page;
using testing::MemoryPageStorage;
using testing::page_word;
using testing::put_u32;
using testing::put_u64;
using testing::TestPage;

using Pages = std::vector<std::uint64_t>;
constexpr std::optional<std::uint64_t> kNone = std::nullopt;

// A data page (class 4) carrying `pid`, with one record in slot 0 whose link
// word is `link`.
Bytes data_page(std::uint32_t pid, std::uint32_t link = 0) {
  TestPage page;
  page.set_page_word(page_word(4, pid)).add_record(0, Bytes{1, 2, 3}, true, link);
  return page.bytes();
}

PageRecord first_record(const Bytes& page) { return PageView(ByteView(page)).records().at(0); }

bool is_engine(const std::shared_ptr<const FileLayout>& layout) { return layout->pages.layout() == Layout::Engine; }

constexpr std::uint64_t kSecondLevel = 6;
constexpr std::uint64_t kRoot = 7;

// An engine file: page 0 header; pages 1..5 carry pids 1028, 1027, 1028 (an
// older copy), 1030 and 1031; the map names pid 1027 -> 2, 1028 -> 1,
// 1029 unallocated, 1030 -> 4, 1031 -> 5; pages 6 and 7 are the map.
class EngineFile : public ::testing::Test {
 protected:
  EngineFile() {
    storage.add(Bytes(kPageSize, 0));
    storage.add(data_page(1028));
    storage.add(data_page(1027));
    storage.add(data_page(1028));
    storage.add(data_page(1030));
    storage.add(data_page(1031));
    add_page_map(storage, {2, 1, 0, 4, 5});
  }
  MemoryPageStorage storage;
};

TEST_F(EngineFile, MappedPagesAreLiveInPageIdOrder) {
  const auto map = open_file_layout(storage);
  EXPECT_TRUE(is_engine(map));
  EXPECT_EQ(map->pages.live_pages(), (Pages{2, 1, 4, 5}));
  EXPECT_EQ(map->pages.page_carrying(1027), 2u);
  EXPECT_EQ(map->pages.page_carrying(1031), 5u);
  EXPECT_EQ(map->pages.page_carrying(1029), kNone);  // unallocated
  EXPECT_EQ(map->pages.page_carrying(1), kNone);     // map pages name others, not themselves
  EXPECT_EQ(map->pages.page_carrying(2), kNone);
}

TEST_F(EngineFile, OlderCopyOfAPageIsNotLive) {
  const auto map = open_file_layout(storage);
  // Page 3 carries pid 1028 too and lies after page 1; the map names page 1.
  EXPECT_EQ(map->pages.page_carrying(1028), 1u);
  for (const std::uint64_t p : map->pages.live_pages()) EXPECT_NE(p, 3u);
}

// Every page the map does not name is told apart by its head: page 3 is an
// older copy of pid 1028, and the pages added here an orphan (pid 1029 is
// unallocated), an old root map page and a page never written.
TEST_F(EngineFile, PagesTheMapDoesNotNameAreToldApart) {
  Bytes newer = data_page(1028);
  put_u64(newer, 8, 22);
  storage.page(1) = newer;
  put_u64(storage.page(3), 8, 21);
  const std::uint64_t orphan = storage.add(data_page(1029));
  const std::uint64_t old_root = storage.add(map_page(1, 1, {kSecondLevel}, 1));
  const std::uint64_t zero = storage.add(Bytes(kPageSize, 0));
  const auto layout = open_file_layout(storage);
  const PageDirectory& pages = layout->pages;
  using S = PageStatus;
  const std::vector<S> expected{S::Header, S::Live, S::Live, S::Stale, S::Live, S::Live, S::Map, S::Map,
                                S::Orphan, S::OldMap, S::Zero};
  ASSERT_EQ(pages.page_count(), expected.size());
  for (std::uint64_t p = 0; p < expected.size(); ++p) EXPECT_EQ(pages.entry(p).status, expected[p]) << "page " << p;
  EXPECT_EQ(orphan, 8u);
  EXPECT_EQ(old_root, 9u);
  EXPECT_EQ(zero, 10u);
  // The copies of pid 1028 keep their versions; only the live one its owner.
  EXPECT_EQ(pages.entry(1).version, 22u);
  EXPECT_EQ(pages.entry(3).version, 21u);
  EXPECT_EQ(pages.entry(3).page_id(), 1028u);
  EXPECT_EQ(pages.entry(1).kind, PageKind::Data);
  EXPECT_TRUE(pages.entry(1).data_owner());
  EXPECT_EQ(pages.owner_of(3), std::nullopt);
}

TEST_F(EngineFile, LinkNamesThePageIdOfTheNextPage) {
  const auto map = open_file_layout(storage);
  // Read as a plain file's link, pid 1028 would name page 6, the map's own page.
  const PageRecord to_1028 = first_record(data_page(1030, link_to_pid(1028, 0)));
  ASSERT_TRUE(to_1028.has_next);
  EXPECT_EQ(map->pages.continuation_page(to_1028), 1u);
  EXPECT_EQ(map->pages.continuation_page(first_record(data_page(1030, link_to_pid(1029, 0)))), kNone);  // unallocated
  EXPECT_EQ(map->pages.continuation_page(first_record(data_page(1030, link_to_pid(1026, 0)))), kNone);  // below the map
  EXPECT_EQ(map->pages.continuation_page(first_record(data_page(1030))), kNone);                        // no link
}

TEST_F(EngineFile, ReadsOnlyTheHeaderTheMapAndTheMappedPages) {
  storage.reads = 0;
  const auto map = open_file_layout(storage);
  // Each mapped page is read once, its start alone, for its id and its owner
  // (a start read counts as a read here); page 3, the older copy, its head
  // alone. The header is read again for its version stamp (a cache holds it there).
  EXPECT_EQ(storage.head_reads, 1u);
  EXPECT_EQ(storage.reads, 1u + 2u + 4u + 1u);
}

// An entry of the second-level page that names nothing usable: the pid is
// unallocated, the file is still read as an engine file.
struct EntryCase {
  const char* name;
  std::uint64_t entry_for_1028;
};
class MapEntry : public EngineFile, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(MapEntry, IsUnallocated) {
  storage.page(kSecondLevel) = map_page(2, 2, {2, GetParam().entry_for_1028, 0, 4, 5}, 4);
  const auto map = open_file_layout(storage);
  EXPECT_TRUE(is_engine(map));
  EXPECT_EQ(map->pages.page_carrying(1028), kNone);
  EXPECT_EQ(map->pages.live_pages(), (Pages{2, 4, 5}));
}

INSTANTIATE_TEST_SUITE_P(Entries, MapEntry, ::testing::Values(
    EntryCase{"PastTheLastPage", 8}, EntryCase{"LargestEntry", 0xFFFFF},
    EntryCase{"PageOfAnotherPid", 4}, EntryCase{"TheMapItself", kRoot}, EntryCase{"Zero", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// One field of a valid engine file changed: the file is plain, read with every
// page live in page-number order and page ids resolved to the highest page.
struct DetectionCase {
  const char* name;
  std::function<void(MemoryPageStorage&)> change;
};
class Detection : public EngineFile, public ::testing::WithParamInterface<DetectionCase> {};

TEST_P(Detection, FallsBackToThePlainLayout) {
  GetParam().change(storage);
  const auto map = open_file_layout(storage);
  EXPECT_FALSE(is_engine(map));
  EXPECT_EQ(map->pages.live_pages(), (Pages{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(map->pages.page_carrying(1028), 3u);
  EXPECT_EQ(map->pages.continuation_page(first_record(data_page(1030, link_to(5, 0)))), 5u);
}

INSTANTIATE_TEST_SUITE_P(Fields, Detection, ::testing::Values(
    DetectionCase{"GarbageAtHeader44", [](MemoryPageStorage& s) { put_u32(s.page(0), 44, 0x5D2E92AC); }},
    DetectionCase{"RootIsTheHeader", [](MemoryPageStorage& s) { put_u32(s.page(0), 44, 0); }},
    DetectionCase{"RootOnePastTheLastPage", [](MemoryPageStorage& s) { put_u32(s.page(0), 44, 8); }},
    DetectionCase{"RootNotClass1", [](MemoryPageStorage& s) { put_u32(s.page(kRoot), 4, page_word(2, 1)); }},
    DetectionCase{"RootNotPid1", [](MemoryPageStorage& s) { put_u32(s.page(kRoot), 4, page_word(1, 2)); }},
    DetectionCase{"FirstEntryUnallocated", [](MemoryPageStorage& s) { s.page(kRoot) = map_page(1, 1, {0}, 1); }},
    DetectionCase{"FirstEntryPastTheLastPage", [](MemoryPageStorage& s) { s.page(kRoot) = map_page(1, 1, {8}, 1); }},
    DetectionCase{"SecondLevelNotClass2", [](MemoryPageStorage& s) { put_u32(s.page(kSecondLevel), 4, page_word(4, 2)); }},
    DetectionCase{"SecondLevelNotPid2", [](MemoryPageStorage& s) { put_u32(s.page(kSecondLevel), 4, page_word(2, 3)); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EngineFileDetection, FileOfOnePageIsPlain) {
  MemoryPageStorage storage({Bytes(kPageSize, 0)});
  const auto map = open_file_layout(storage);
  EXPECT_FALSE(is_engine(map));
  EXPECT_EQ(map->pages.live_pages(), (Pages{0}));
}

// The u64 at root offset 4088 does not count the second-level pages: a real
// file has 1 there and two of them. Every root entry is read.
TEST_F(EngineFile, RootTrailingWordIsNotACount) {
  for (const std::uint64_t word : {std::uint64_t{0}, ~std::uint64_t{0}}) {
    put_u64(storage.page(kRoot), 4088, word);
    const auto map = open_file_layout(storage);
    EXPECT_TRUE(is_engine(map));
    EXPECT_EQ(map->pages.live_pages(), (Pages{2, 1, 4, 5}));
  }
}

// The i-th second-level page has pid 2 + i and names pids from 1027 + 1527 * i.
TEST_F(EngineFile, LaterSecondLevelPagesNameLaterPageIds) {
  const std::uint64_t late = storage.add(data_page(1027 + 1527 + 4));
  const std::uint64_t later = storage.add(data_page(1027 + 2 * 1527));
  const std::uint64_t second = storage.add(map_page(2, 3, {0, 0, 0, 0, late}, 1));
  const std::uint64_t third = storage.add(map_page(2, 7, {later}, 1));  // should be pid 4
  storage.page(kRoot) = map_page(1, 1, {kSecondLevel, second, third, 0}, 1);  // 1 at 4088, as seen
  const auto map = open_file_layout(storage);
  EXPECT_TRUE(is_engine(map));
  EXPECT_EQ(map->pages.live_pages(), (Pages{2, 1, 4, 5, late}));
  EXPECT_EQ(map->pages.page_carrying(1027 + 1527 + 4), late);
  EXPECT_EQ(map->pages.page_carrying(1027 + 2 * 1527), kNone);
}

TEST(PlainFile, LinksArePageNumbersAndIdsNameTheHighestPage) {
  MemoryPageStorage storage;
  storage.add(Bytes(kPageSize, 0));
  storage.add(data_page(1028));
  storage.add(data_page(1028));
  const auto map = open_file_layout(storage);
  EXPECT_FALSE(is_engine(map));
  EXPECT_EQ(map->pages.live_pages(), (Pages{0, 1, 2}));
  EXPECT_EQ(map->pages.page_carrying(1028), 2u);
  EXPECT_EQ(map->pages.continuation_page(first_record(data_page(1028, link_to(1, 0)))), 1u);
  EXPECT_EQ(map->pages.continuation_page(first_record(data_page(1028, link_to(3, 0)))), kNone);  // past the last page
}

// The table header page: the live page of the table's SysTablePageId, of page
// class 3, with the row count at 388.
struct RowCountCase {
  const char* name;
  std::uint32_t header_class;
  std::uint32_t table_page_id;
  std::optional<std::uint64_t> count;
};

class StoredRowCount : public EngineFile, public ::testing::WithParamInterface<RowCountCase> {};

TEST_P(StoredRowCount, IsReadFromTheTableHeaderPage) {
  put_u32(storage.page(4), 4, page_word(GetParam().header_class, 1030));
  put_u32(storage.page(4), 388, 4242);
  TableDefinition table;
  table.table_page_id = GetParam().table_page_id;
  table.object_id = static_cast<std::uint8_t>(GetParam().table_page_id);
  const std::optional<TableHeaderPage> header = read_table_header_page(storage, open_file_layout(storage)->pages, table);
  EXPECT_EQ(header ? std::optional<std::uint64_t>(header->stored_row_count) : kNone, GetParam().count);
  EXPECT_FALSE(read_table_header_page(storage, sweep_plain_pages(storage), table)) << "plain files keep none";
}

INSTANTIATE_TEST_SUITE_P(Headers, StoredRowCount, ::testing::Values(
    RowCountCase{"HeaderPage", 3, 1030, 4242}, RowCountCase{"NotAHeaderPage", 4, 1030, kNone},
    RowCountCase{"UnmappedPageId", 3, 1029, kNone}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sdf::parsing

namespace sdf::parsing {
namespace {

using testing::add_page_map;
using testing::Bytes;
using testing::map_page;
using testing::MemoryPageStorage;
using testing::page_word;
using testing::put_u32;

Bytes page_of_pid(std::uint32_t pid) {
  Bytes page(testing::kPageSize, 0);
  put_u32(page, 4, page_word(4, pid));
  return page;
}

TEST(PageMapDamage, PagesNamedPastTheEndAreReportedOnce) {
  // A file cut short: the map names pages 2 and 3 for pids 1027 and 1028, and
  // pages 90 and 91, which lie past the end, for 1029 and 1030.
  MemoryPageStorage storage;
  storage.add(Bytes(testing::kPageSize, 0));
  storage.add(page_of_pid(1027));
  storage.add(page_of_pid(1028));
  add_page_map(storage, {1, 2, 90, 91});
  domain::DamageLog log;
  const auto layout = open_file_layout(storage, &log);
  EXPECT_EQ(layout->pages.live_pages(), (std::vector<std::uint64_t>{1, 2}));
  ASSERT_EQ(log.size(), 1u);
  const domain::DamageFinding finding = log.findings()[0];
  EXPECT_EQ(finding.kind, domain::DamageKind::PagePastEnd);
  EXPECT_EQ(finding.message, "the page map names 2 pages past the end of the file (5 pages; page 91 named)");
  EXPECT_EQ(finding.page, 91u);
}

TEST(PageMapDamage, OnePageNamedForEveryPidIsReadOnce) {
  // Every entry of the second-level page names page 1, which carries pid 1500.
  MemoryPageStorage storage;
  storage.add(Bytes(testing::kPageSize, 0));
  storage.add(page_of_pid(1500));
  add_page_map(storage, std::vector<std::uint64_t>(1527, 1));
  storage.reads = 0;
  domain::DamageLog log;
  const auto layout = open_file_layout(storage, &log);
  EXPECT_EQ(storage.head_reads, 0u);
  // header, root, second level, page 1 once for its id and owner, the header for its stamp
  EXPECT_EQ(storage.reads, 1u + 2u + 1u + 1u);
  EXPECT_EQ(layout->pages.live_pages(), (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(layout->pages.page_carrying(1500), 1u);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log.findings()[0].message, "the page map names 1526 pages that carry another page id");
}

struct StampCase {
  const char* name;
  std::uint32_t stamp;
  bool reported;
};
void PrintTo(const StampCase& c, std::ostream* os) { *os << c.name; }
class HeaderStamp : public ::testing::TestWithParam<StampCase> {};

TEST_P(HeaderStamp, WithoutAUsableMapIsReportedWhenTheEngineWroteTheFile) {
  MemoryPageStorage storage;
  storage.add(Bytes(testing::kPageSize, 0));
  storage.add(page_of_pid(1027));
  add_page_map(storage, {1});
  put_u32(storage.page(0), 16, GetParam().stamp);
  put_u32(storage.page(0), 44, 1);  // the header names a data page as the map's root
  domain::DamageLog log;
  const auto layout = open_file_layout(storage, &log);
  EXPECT_STREQ(layout->pages.layout_name(), "plain");
  ASSERT_EQ(log.size(), GetParam().reported ? 1u : 0u);
  if (GetParam().reported) {
    EXPECT_EQ(log.findings()[0].kind, domain::DamageKind::Layout);
  }
}

INSTANTIATE_TEST_SUITE_P(Stamps, HeaderStamp, ::testing::Values(
    StampCase{"Engine40", 0x003D0900, true}, StampCase{"Engine35", 0x00357B9D, true},
    StampCase{"NoStamp", 0, false}, StampCase{"OtherValue", 0x12345678, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sdf::parsing
