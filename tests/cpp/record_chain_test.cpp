#include "sdf/parsing/record_chain.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "sdf/parsing/file_layout.h"
#include "test_pages.h"

namespace sdf::parsing {
namespace {

using domain::DamageKind;
using testing::Bytes;
using testing::kPageSize;
using testing::link_to;
using testing::MemoryPageStorage;
using testing::TestPage;

// Page 1 holds the head "H" with the link under test. Page 2 is not a data
// page (a fragment there is read, and reported): slot 0 "F" ends its chain,
// slot 1 is free, slot 2 "G" links to itself. The file has 3 pages.
struct ChainCase {
  const char* name;
  std::uint32_t link;
  std::string record;
  std::optional<DamageKind> finding;  // why the chain ended early or is suspect
  friend void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }
};

class ChainEnd : public ::testing::TestWithParam<ChainCase> {};

TEST_P(ChainEnd, FollowsLinksUntilTheChainEnds) {
  MemoryPageStorage storage;
  storage.add(Bytes(kPageSize, 0));
  TestPage head;
  head.set_data_page(3).add_record(0, Bytes{'H'}, true, GetParam().link);
  storage.add(head);
  TestPage fragments;
  fragments.add_record(0, Bytes{'F'}, false).add_record(1, Bytes{'-'}, false).add_record(2, Bytes{'G'}, false, link_to(2, 2));
  fragments.set_slot(1, 0x01000000 | 5 << 12 | 5);  // free
  storage.add(fragments);

  const std::shared_ptr<const FileLayout> layout = open_file_layout(storage);
  const PageRecord first = PageView(head.view()).records().at(0);
  Bytes record{'H'};
  const auto finding = append_continuations(storage, layout->pages, 1, first, record);
  EXPECT_EQ(std::string(record.begin(), record.end()), GetParam().record);
  EXPECT_EQ(finding ? std::optional<DamageKind>(finding->kind) : std::nullopt, GetParam().finding);
}

INSTANTIATE_TEST_SUITE_P(
    Chains, ChainEnd,
    ::testing::Values(ChainCase{"Unlinked", 0, "H", std::nullopt},
                      ChainCase{"ContinuesOnNonDataPage", link_to(2, 0), "HF", DamageKind::WrongPageKind},
                      ChainCase{"PageAtPageCount", link_to(3, 0), "H", DamageKind::MissingPage},
                      ChainCase{"LinkAllOnes", 0xFFFFFFFF, "H", DamageKind::MissingPage},
                      ChainCase{"SlotNotListed", link_to(2, 5), "H", DamageKind::MissingPage},
                      ChainCase{"FreeSlot", link_to(2, 1), "H", DamageKind::MissingPage},
                      // A fragment is read once: the chain ends where it comes back.
                      ChainCase{"FragmentLinkingToItself", link_to(2, 2), "HG", DamageKind::LinkLoop}),
    [](const auto& info) { return std::string(info.param.name); });

// A record has at most 65 fragments: a chain of 70 is cut after the 64th continuation.
TEST(RecordChain, ChainOf70FragmentsKeepsTheFirst65) {
  MemoryPageStorage storage;
  storage.add(Bytes(kPageSize, 0));
  TestPage page;
  for (std::uint32_t k = 0; k < 70; ++k) {
    page.add_record(k, Bytes{static_cast<std::uint8_t>(k)}, k == 0, k + 1 < 70 ? link_to(1, k + 1) : 0);
  }
  storage.add(page);
  Bytes record{0};
  const auto finding =
      append_continuations(storage, open_file_layout(storage)->pages, 1, PageView(page.view()).records().at(0), record);
  Bytes first_65(65);
  for (std::uint8_t k = 0; k < 65; ++k) first_65[k] = k;
  EXPECT_EQ(record, first_65);
  ASSERT_TRUE(finding);
  EXPECT_EQ(finding->kind, DamageKind::OverLimit);
}

}  // namespace
}  // namespace sdf::parsing
