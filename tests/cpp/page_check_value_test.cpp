// The page check value, on pages whose sum is known: carries folded back into
// the sum, and the salt's overflow taken off it.

#include <gtest/gtest.h>

#include <cstdint>

#include "sdf/parsing/checked_page_storage.h"
#include "sdf/parsing/page_check_value.h"
#include "test_pages.h"

namespace sdf::parsing {
namespace {

using testing::Bytes;
using testing::put_u16;

// Each case builds one page and names the check value it must give; check is replaced only for the
// filled case, whose words are written after page_of runs.
struct Case {
  const char* name;
  std::uint16_t salt;
  std::vector<std::pair<std::size_t, std::uint16_t>> words;  // (offset, value) after offset 3
  std::uint16_t check;
};

// Builds a zeroed page with the salt as the u16 at offset 0 and each listed word at its offset;
// the check field at offset 2 stays zero until the test writes it.
Bytes page_of(const Case& c) {
  Bytes page(testing::kPageSize, 0);
  put_u16(page, 0, c.salt);
  for (const auto& [at, value] : c.words) put_u16(page, at, value);
  return page;
}

TEST(PageCheckValue, SumsWordsFromOffsetFourWithCarriesFoldedAndTheSaltsOverflowTakenOff) {
  // Worked sums: 0x0100 + 0x0023 is 0x0123, and salt 0x1234 plus it stays below 0x10000, so
  // nothing is taken off. 0xFFFF + 0x0002 is 0x10001, whose carry folds back to give 0x0002. Salt
  // 0xFFFF plus the sum 1 reaches 0x10000, so the sum loses one and gives 0, while 0xFFFE plus 1
  // fits and keeps 1.
  const Case cases[] = {
      {"empty page", 0, {}, 0},
      {"words summed", 0x1234, {{4, 0x0100}, {4094, 0x0023}}, 0x0123},
      {"a carry folds back", 0, {{8, 0xFFFF}, {10, 0x0002}}, 0x0002},
      {"salt plus sum overflows: one less", 0xFFFF, {{100, 0x0001}}, 0x0000},
      {"salt plus sum just fits", 0xFFFE, {{100, 0x0001}}, 0x0001},
      {"every word 0xFFFF", 0, {}, 0},  // filled below
  };
  for (const Case& c : cases) {
    Bytes page = page_of(c);
    std::uint16_t check = c.check;
    if (std::string(c.name) == "every word 0xFFFF") {
      std::fill(page.begin() + 4, page.end(), 0xFF);
      check = 0xFFFF;  // a sum that is not 0 folds to 0xFFFF, never to 0
    }
    EXPECT_EQ(page_check_value(domain::ByteView(page)), check) << c.name;
    // The check is stored at offset 2, outside the summed words, so writing it leaves the sum
    // unchanged and the page must then hold.
    put_u16(page, 2, check);
    EXPECT_TRUE(page_check_value_holds(domain::ByteView(page))) << c.name;
    // Flipping bit 4 of one summed byte moves the sum by 0x10 or 0x1000, so the stored value no
    // longer matches.
    page[2000] ^= 0x10;
    EXPECT_FALSE(page_check_value_holds(domain::ByteView(page))) << c.name << ": a changed byte";
  }
}

TEST(CheckedPageStorage, ReportsEachFailingPageOnceWithItsTableAfterOpening) {
  auto source = std::make_shared<testing::MemoryPageStorage>();
  // The four pages differ in the word at offset 40, so each has its own check value; page 3 is
  // then changed without updating its value.
  for (int i = 0; i < 4; ++i) {
    Bytes page(testing::kPageSize, 0);
    put_u16(page, 40, static_cast<std::uint16_t>(i + 1));
    put_u16(page, 2, page_check_value(domain::ByteView(page)));
    source->add(page);
  }
  source->page(3)[50] = 7;  // changed after it was written
  auto damage = std::make_shared<domain::DamageLog>();
  CheckedPageStorage checked(source, damage);
  checked.read_page(1);
  checked.read_page(3);
  EXPECT_EQ(damage->size(), 0u) << "opening keeps what it finds";
  // finish_opening turns what opening kept into findings and asks the callback for each failing
  // page's table; page 3 names T, any other page none.
  checked.finish_opening(true, [](std::uint64_t page) -> std::optional<std::string> {
    return page == 3 ? std::optional<std::string>("T") : std::nullopt;
  });
  ASSERT_EQ(damage->size(), 1u);
  const domain::DamageFinding finding = damage->findings()[0];
  EXPECT_EQ(finding.kind, domain::DamageKind::CheckValueMismatch);
  EXPECT_EQ(finding.page, 3u);
  EXPECT_EQ(finding.table, "T");
  std::uint8_t run[2 * testing::kPageSize];
  // This reads pages 2 and 3 but checks only page 2, which opening never read. Page 3 is neither
  // checked nor reported again, so three pages are checked in all.
  checked.read_pages(2, 2, run);  // page 3 again: checked once
  EXPECT_EQ(checked.pages_checked(), 3u);
  EXPECT_EQ(damage->size(), 1u);
}

TEST(CheckedPageStorage, MostPagesFailingAreReportedOnceWhereExpectedAndNotAtAllElsewhere) {
  for (const bool expected : {true, false}) {
    auto source = std::make_shared<testing::MemoryPageStorage>();
    // Every page's sum is i + 1 while its stored value is 0x5555, so all six fail; three are read
    // during opening and three after it.
    for (int i = 0; i < 6; ++i) {
      Bytes page(testing::kPageSize, 0);
      put_u16(page, 2, 0x5555);  // no check value kept
      put_u16(page, 40, static_cast<std::uint16_t>(i + 1));
      source->add(page);
    }
    auto damage = std::make_shared<domain::DamageLog>();
    CheckedPageStorage checked(source, damage);
    for (std::uint64_t p = 0; p < 3; ++p) checked.read_page(p);
    // With true, the six failures give one finding in all; with false, none, both for pages read
    // before finish_opening and for those read after. No table callback is passed here.
    checked.finish_opening(expected, nullptr);
    for (std::uint64_t p = 3; p < 6; ++p) checked.read_page(p);
    EXPECT_EQ(damage->size(), expected ? 1u : 0u) << expected;
  }
}

}  // namespace
}  // namespace sdf::parsing
