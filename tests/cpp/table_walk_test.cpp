#include "sdf/parsing/table_walk.h"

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

constexpr std::uint32_t kFreeSlot = 1u << 24;

// Storage made of the given pages after an empty header page, so the first
// given page is page 1, as link words can name it.
// One row a walk stood on.
struct WalkedRow {
  RowPosition position;
  Bytes bytes;
  std::optional<domain::DamageFinding> damage;
};

class Walk : public ::testing::Test {
 protected:
  std::uint64_t add(TestPage& page) { return storage_.add(page); }

  // Every row of the table, as a row cursor walks it.
  std::vector<WalkedRow> walk(const std::vector<std::uint64_t>& pages) {
    const std::shared_ptr<const FileLayout> layout = open_file_layout(storage_);
    TableWalk w(storage_, layout->pages, pages);
    std::vector<WalkedRow> rows;
    while (w.next()) {
      rows.push_back({w.position(), w.row().to_bytes(), w.row_damage()});
      if (rows.size() > 100) break;  // a walk that never ends is a failure, not a hang
    }
    return rows;
  }

  MemoryPageStorage storage_{std::vector<Bytes>{Bytes(testing::kPageSize, 0)}};
};

TEST_F(Walk, FindsHeadsInListOrderAndSlotOrder) {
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

  const std::vector<WalkedRow> rows = walk({p1, p3, p4});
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

// A walk holds its own position: a copy walks on from the same row without
// moving the walk it was copied from, and a walk at its end stays there.
TEST_F(Walk, CopyWalksOnOnItsOwnAndTheEndIsFinal) {
  TestPage a;
  a.set_data_page(1).add_record(0, {1}).add_record(1, {2});
  TestPage b;
  b.set_data_page(1).add_record(0, {3});
  const std::vector<std::uint64_t> pages{add(a), add(b)};
  const std::shared_ptr<const FileLayout> layout = open_file_layout(storage_);
  TableWalk first(storage_, layout->pages, pages);
  ASSERT_TRUE(first.next());
  TableWalk copy = first;
  ASSERT_TRUE(copy.next());
  ASSERT_TRUE(copy.next());
  EXPECT_EQ(copy.position(), (RowPosition{1, 0}));
  EXPECT_EQ(copy.row().to_bytes(), Bytes{3});
  EXPECT_EQ(first.position(), (RowPosition{0, 0}));
  EXPECT_EQ(first.row().to_bytes(), Bytes{1});
  EXPECT_FALSE(copy.next());
  EXPECT_FALSE(copy.at_row());
  EXPECT_FALSE(copy.next()) << "a walk does not start again after its end";
  ASSERT_TRUE(first.next());
  EXPECT_EQ(first.row().to_bytes(), Bytes{2});
}

TEST_F(Walk, EmptyPageListHasNoRows) {
  TestPage page;
  page.set_data_page(1).add_record(0, {1});
  add(page);
  const std::shared_ptr<const FileLayout> layout = open_file_layout(storage_);
  const std::vector<std::uint64_t> none;
  TableWalk w(storage_, layout->pages, none);
  const std::uint64_t reads = storage_.reads;
  EXPECT_FALSE(w.next());
  EXPECT_EQ(storage_.reads, reads);
}

TEST_F(Walk, HeadWithoutLinkIsItsBody) {
  TestPage page;
  page.set_data_page(1).add_record(0, {1, 2, 3}).add_record(1, {9}, /*head=*/false);
  const std::vector<WalkedRow> rows = walk({add(page)});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].bytes, (Bytes{1, 2, 3}));
}

TEST_F(Walk, FollowsContinuationsAcrossPagesInChainOrder) {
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

  const std::vector<WalkedRow> rows = walk({p1, p3});
  ASSERT_EQ(rows.size(), 3u);  // a fragment with the head flag set is also a row of its own
  EXPECT_EQ(rows[0].bytes, (Bytes{1, 1, 2, 2, 3, 3}));
  EXPECT_EQ(rows[1].bytes, Bytes{5});
  // The fragment it continues with was taken by the first row: its chain ends there.
  EXPECT_EQ(rows[2].bytes, (Bytes{2, 2}));
  ASSERT_TRUE(rows[2].damage);
  EXPECT_EQ(rows[2].damage->kind, domain::DamageKind::LinkLoop);
}

TEST_F(Walk, SelfLinkEndsAtOnceAndSaysSo) {
  TestPage page;
  page.set_data_page(1).add_record(0, {4, 2}, true, link_to(1, 0)).add_record(1, {8});
  const std::vector<WalkedRow> rows = walk({add(page)});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].bytes, (Bytes{4, 2}));
  ASSERT_TRUE(rows[0].damage);
  EXPECT_EQ(rows[0].damage->kind, domain::DamageKind::LinkLoop);
  EXPECT_EQ(rows[1].bytes, Bytes{8});
  EXPECT_FALSE(rows[1].damage);
}

// A link naming a page the file does not have ends the row where it stands;
// the rows after it are still found.
struct OutsideLinkCase {
  const char* name;
  std::uint32_t link;
};
void PrintTo(const OutsideLinkCase& c, std::ostream* os) { *os << c.name; }

class LinkPastTheFile : public Walk, public ::testing::WithParamInterface<OutsideLinkCase> {};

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
  ASSERT_EQ(storage_.page_count(), 4u);

  std::vector<WalkedRow> rows;
  ASSERT_NO_THROW(rows = walk({p1, p3}));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].bytes, (Bytes{1, 3}));
  EXPECT_EQ(rows[1].bytes, Bytes{2});
  EXPECT_EQ(rows[2].bytes, Bytes{4});
}

INSTANTIATE_TEST_SUITE_P(Links, LinkPastTheFile,
                         ::testing::Values(OutsideLinkCase{"AtPageCount", link_to(4, 0)},
                                           OutsideLinkCase{"FarBeyond", link_to(5000, 3)},
                                           OutsideLinkCase{"HighestLink", 0xFFFFFFFFu}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sdf::parsing
