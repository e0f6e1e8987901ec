/*
 * Tests how RowFragmentReassembler finds row heads across a table's page list and joins each head
 * with its chain of continuation fragments. Each test lays out TestPages in a MemoryPageStorage
 * and builds a reassembler from the storage's file layout once its pages are in place. It then
 * walks rows with first_row_at, followed by next_row_after on each returned position. A row
 * position is an index into the given page list plus a record index, while link words name storage
 * page numbers and slots. Damaged chains are covered too: a self link and links past the file's
 * last page.
 */
#include "sdf/parsing/row_fragment_reassembler.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sdf/parsing/file_layout.h"
#include "test_pages.h"

namespace sdf::parsing {
namespace {

using testing::Bytes;
using testing::link_to;
using testing::MemoryPageStorage;
using testing::TestPage;

// Slot value the first test writes into slot 1 in place of a record; the expected positions show
// it yields no row.
constexpr std::uint32_t kFreeSlot = 1u << 24;

// Storage made of the given pages after an empty header page, so the first
// given page is page 1, as link words can name it.
class Reassembly : public ::testing::Test {
 protected:
  // Returns the storage page number of the added page; tests put these numbers both in page lists
  // and in link words.
  std::uint64_t add(TestPage& page) { return storage_.add(page); }

  // Each test calls this only after adding all of its pages.
  RowFragmentReassembler reassembler() { return RowFragmentReassembler(page_directory_of(open_file_layout(storage_))); }

  // Every row of the table, walked as the row cursor walks it.
  std::vector<AssembledRow> walk(const std::vector<std::uint64_t>& pages) {
    const RowFragmentReassembler r = reassembler();
    std::vector<AssembledRow> rows;
    for (auto row = r.first_row_at(storage_, pages, {0, 0}); row;
         row = r.next_row_after(storage_, pages, row->position)) {
      rows.push_back(*row);
      // The cap of 101 is far above any test's expected count, so an endless walk shows up as a
      // size mismatch.
      if (rows.size() > 100) break;  // a walk that never ends is a failure, not a hang
    }
    return rows;
  }

  MemoryPageStorage storage_{std::vector<Bytes>{Bytes(testing::kPageSize, 0)}};
};

TEST_F(Reassembly, FindsHeadsInListOrderAndSlotOrder) {
  TestPage first;
  first.set_data_page(7)
      .add_record(0, {0xA0})
      .set_slot(1, kFreeSlot)
      .add_record(2, {0xA2})
      .add_record(3, {0xF3}, /*head=*/false)
      .add_record(4, {0xF4}, /*head=*/false)
      .add_record(5, {0xA5});
  TestPage unlisted;  // page 2 is not one of the table's pages
  unlisted.set_data_page(7).add_record(0, {0xEE});
  TestPage no_heads;
  no_heads.set_data_page(7).add_record(0, {0xF0}, /*head=*/false);
  TestPage last;
  last.set_data_page(7).add_record(0, {0xB0}, /*head=*/false).add_record(1, {0xB1});
  const std::uint64_t p1 = add(first);
  add(unlisted);
  const std::uint64_t p3 = add(no_heads);
  const std::uint64_t p4 = add(last);

  // Page 2 is left out of the list and page 3 has no head, so p4 sits at list index 2. In p1 the
  // non-head slots are skipped, and slots 0, 2 and 5 come back as record indices 0, 1 and 4, so
  // slot 1 is not counted as a record.
  const std::vector<AssembledRow> rows = walk({p1, p3, p4});
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].position, (RowPosition{0, 0}));
  EXPECT_EQ(rows[1].position, (RowPosition{0, 1}));
  EXPECT_EQ(rows[2].position, (RowPosition{0, 4}));
  EXPECT_EQ(rows[3].position, (RowPosition{2, 1}));
  EXPECT_EQ(rows[0].bytes, Bytes{0xA0});
  EXPECT_EQ(rows[1].bytes, Bytes{0xA2});
  EXPECT_EQ(rows[2].bytes, Bytes{0xA5});
  EXPECT_EQ(rows[3].bytes, Bytes{0xB1});
}

struct PositionCase {
  const char* name;
  RowPosition start;
  std::optional<RowPosition> found;  // first row at or after `start`
};
// Lets gtest print a failing case by its name.
void PrintTo(const PositionCase& c, std::ostream* os) { *os << c.name; }

class StartPosition : public Reassembly, public ::testing::WithParamInterface<PositionCase> {};

TEST_P(StartPosition, FindsFirstHeadAtOrAfterIt) {
  TestPage a;
  a.set_data_page(1).add_record(0, {1}).add_record(1, {2});
  TestPage b;
  b.set_data_page(1).add_record(0, {3});
  const std::vector<std::uint64_t> pages{add(a), add(b)};
  const RowFragmentReassembler r = reassembler();

  const std::optional<AssembledRow> row = r.first_row_at(storage_, pages, GetParam().start);
  ASSERT_EQ(row.has_value(), GetParam().found.has_value());
  if (row) {
    EXPECT_EQ(row->position, *GetParam().found);
  }

  // next_row_after(p) is first_row_at(p + 1 record).
  const RowPosition before{GetParam().start.page_index, GetParam().start.record_index - 1};
  // Cases starting at record 0 have no earlier position to step from. For
  // PastLastHeadMovesToNextPage, before is {0, 1}, the last head of page a, and the next row is
  // {1, 0} on page b.
  if (GetParam().start.record_index > 0) {
    const std::optional<AssembledRow> next = r.next_row_after(storage_, pages, before);
    ASSERT_EQ(next.has_value(), GetParam().found.has_value());
    if (next) {
      EXPECT_EQ(next->position, *GetParam().found);
    }
  }
}

// Page a holds heads at records 0 and 1 and page b one head at record 0. A record index past a
// page's records moves on to the next page. A page index at or past the list's length, or a start
// past the last row, finds nothing.
INSTANTIATE_TEST_SUITE_P(
    Positions, StartPosition,
    ::testing::Values(PositionCase{"FirstRecord", {0, 0}, RowPosition{0, 0}},
                      PositionCase{"SecondRecord", {0, 1}, RowPosition{0, 1}},
                      PositionCase{"PastLastHeadMovesToNextPage", {0, 2}, RowPosition{1, 0}},
                      PositionCase{"FarPastRecordsMovesToNextPage", {0, 500}, RowPosition{1, 0}},
                      PositionCase{"PastLastRowOfLastPage", {1, 1}, std::nullopt},
                      PositionCase{"PageIndexPastList", {2, 0}, std::nullopt},
                      PositionCase{"PageIndexFarPastList", {99, 7}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Reassembly, EmptyPageListHasNoRows) {
  TestPage page;
  page.set_data_page(1).add_record(0, {1});
  add(page);
  const RowFragmentReassembler r = reassembler();
  // Taken after the reassembler is built, so only the two lookups below are measured; with an
  // empty list neither reads a page.
  const std::uint64_t reads = storage_.reads;
  EXPECT_FALSE(r.first_row_at(storage_, {}, {0, 0}));
  EXPECT_FALSE(r.next_row_after(storage_, {}, {3, 4}));
  EXPECT_EQ(storage_.reads, reads);
}

TEST_F(Reassembly, HeadWithoutLinkIsItsBody) {
  TestPage page;
  // The non-head record 1 is neither appended to the head nor returned as a row.
  page.set_data_page(1).add_record(0, {1, 2, 3}).add_record(1, {9}, /*head=*/false);
  const std::vector<AssembledRow> rows = walk({add(page)});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].bytes, (Bytes{1, 2, 3}));
}

TEST_F(Reassembly, FollowsContinuationsAcrossPagesInChainOrder) {
  // Head in page 1 -> page 3 slot 1 -> page 2 slot 0, which is not a table page.
  TestPage head;
  head.set_data_page(1).add_record(0, {1, 1}, true, link_to(3, 1)).add_record(1, {5});
  TestPage outside;
  outside.set_data_page(2).add_record(0, {3, 3}, /*head=*/false);
  TestPage middle;
  middle.set_data_page(1).add_record(0, {9}, false).add_record(1, {2, 2}, /*head=*/true, link_to(2, 0));
  const std::uint64_t p1 = add(head);
  add(outside);
  const std::uint64_t p3 = add(middle);

  // Link words carry storage page numbers, so the chain reaches page 2 though it is outside the
  // list. Bytes join in chain order, so page 3's fragment comes before page 2's.
  const std::vector<AssembledRow> rows = walk({p1, p3});
  ASSERT_EQ(rows.size(), 3u);  // a fragment with the head flag set is also a row of its own
  EXPECT_EQ(rows[0].bytes, (Bytes{1, 1, 2, 2, 3, 3}));
  EXPECT_EQ(rows[1].bytes, Bytes{5});
  // The head on page 3 is walked again as its own row, and its chain again reaches page 2.
  EXPECT_EQ(rows[2].bytes, (Bytes{2, 2, 3, 3}));
}

TEST_F(Reassembly, SelfLinkEndsAtOnceAndSaysSo) {
  TestPage page;
  // Record 0 links to page 1 slot 0, which is itself.
  page.set_data_page(1).add_record(0, {4, 2}, true, link_to(1, 0)).add_record(1, {8});
  const std::vector<AssembledRow> rows = walk({add(page)});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].bytes, (Bytes{4, 2}));
  // The loop is reported as damage on the row, and the row's own bytes are kept once.
  ASSERT_TRUE(rows[0].damage);
  EXPECT_EQ(rows[0].damage->kind, domain::DamageKind::LinkLoop);
  EXPECT_EQ(rows[1].bytes, Bytes{8});
  // Damage stays with the row that had it; the next row is clean.
  EXPECT_FALSE(rows[1].damage);
}

// A link naming a page the file does not have ends the row where it stands;
// the rows after it are still found.
struct OutsideLinkCase {
  const char* name;
  // A raw link word, carried by both the head in page 1 slot 1 and the fragment on page 2.
  std::uint32_t link;
};
void PrintTo(const OutsideLinkCase& c, std::ostream* os) { *os << c.name; }

class LinkPastTheFile : public Reassembly, public ::testing::WithParamInterface<OutsideLinkCase> {};

TEST_P(LinkPastTheFile, EndsTheRowAndKeepsTheOthers) {
  TestPage table;
  table.set_data_page(1).add_record(0, {1}, true, link_to(2, 0)).add_record(1, {2}, true, GetParam().link);
  TestPage fragment;
  fragment.set_data_page(1).add_record(0, {3}, false, GetParam().link);
  TestPage more;
  more.set_data_page(1).add_record(0, {4});
  const std::uint64_t p1 = add(table);
  add(fragment);
  const std::uint64_t p3 = add(more);
  // Header plus three pages, so page numbers run from 0 to 3 and link_to(4, 0) names the first
  // page past the end.
  ASSERT_EQ(storage_.page_count(), 4u);

  std::vector<AssembledRow> rows;
  ASSERT_NO_THROW(rows = walk({p1, p3}));
  ASSERT_EQ(rows.size(), 3u);
  // Row 0 follows its good link to page 2, takes {3}, then stops at the fragment's outside link;
  // row 1 stops at once.
  EXPECT_EQ(rows[0].bytes, (Bytes{1, 3}));
  EXPECT_EQ(rows[1].bytes, Bytes{2});
  EXPECT_EQ(rows[2].bytes, Bytes{4});
}

// Cases go from just past the last page, to far past it, to a link word with every bit set.
INSTANTIATE_TEST_SUITE_P(Links, LinkPastTheFile,
                         ::testing::Values(OutsideLinkCase{"AtPageCount", link_to(4, 0)},
                                           OutsideLinkCase{"FarBeyond", link_to(5000, 3)},
                                           OutsideLinkCase{"HighestLink", 0xFFFFFFFFu}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sdf::parsing
