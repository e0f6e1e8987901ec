/*
 * Checks read_page_header on one page read under both Layout::Plain and Layout::Engine. Each case
 * sets the page word at offset 4, and every page carries the u64 77 at offset 8 and the u16 0x05E7
 * at offset 16. Plain reading matches byte 6 whole and, for data pages, takes byte 16 as the
 * owner. Engine reading takes byte 6's high four bits as the page class and the u16 at 16 as the
 * owner. Both give the page id as the word's low 20 bits; only engine reading gives a version.
 */
#include "sdf/parsing/page_header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "test_pages.h"

namespace sdf::parsing {
namespace {

// One page header read with both layouts. Plain files compare the whole type
// byte (byte 6); engine files take the page class, its high four bits, whatever
// page id bits 16..19 put in its low four.
struct HeaderCase {
  const char* name;
  std::uint32_t page_word;
  PageKind plain_kind;
  std::optional<std::uint32_t> plain_owner;  // byte 16
  PageKind engine_kind;
  std::optional<std::uint32_t> engine_owner;  // u16 at 16
  // PrintTo lets GoogleTest name a failing case by its name rather than by the struct's bytes.
  friend void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }
};

class PageHeaderOfBothLayouts : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(PageHeaderOfBothLayouts, GivesKindAndOwner) {
  const HeaderCase& c = GetParam();
  testing::Bytes page(testing::kPageSize, 0);
  testing::put_u32(page, 4, c.page_word);
  testing::put_u64(page, 8, 77);
  testing::put_u16(page, 16, 0x05E7);
  const PageHeader plain = read_page_header(ByteView(page), Layout::Plain);
  const PageHeader engine = read_page_header(ByteView(page), Layout::Engine);
  EXPECT_EQ(plain.kind, c.plain_kind);
  EXPECT_EQ(plain.owner, c.plain_owner);
  EXPECT_EQ(engine.kind, c.engine_kind);
  EXPECT_EQ(engine.owner, c.engine_owner);
  // The page id is bits 0..19 in both layouts: 0x00300405 gives 0x00405, so neither byte 6 nor
  // byte 7 reaches it.
  EXPECT_EQ(plain.page_id, c.page_word & 0xFFFFF);
  EXPECT_EQ(engine.page_id, c.page_word & 0xFFFFF);
  EXPECT_EQ(engine.version, 77u);
  EXPECT_EQ(plain.version, 0u) << "plain files keep no page version";
}

// kNo marks a header that yields no owner.
constexpr auto kNo = std::nullopt;
using K = PageKind;

INSTANTIATE_TEST_SUITE_P(
    Headers, PageHeaderOfBothLayouts,
    ::testing::Values(HeaderCase{"PlainData0x40", 0x00400000, K::Data, 0xE7, K::Data, 0x05E7},
                      HeaderCase{"PlainLongValueIndex0x90", 0x00900000, K::LongValueIndex, kNo, K::LongValueIndex, kNo},
                      HeaderCase{"Class1RootMap", 0x00100001, K::Other, kNo, K::RootMap, kNo},
                      HeaderCase{"Class2SecondLevelMap", 0x00200002, K::Other, kNo, K::SecondLevelMap, kNo},
                      HeaderCase{"Class3TableHeader", 0x00300405, K::Other, kNo, K::TableHeader, kNo},
                      HeaderCase{"Class4WithLowPageIdBits", 0x0040FFFF, K::Data, 0xE7, K::Data, 0x05E7},
                      HeaderCase{"Class4WithByte7", 0xFF400000, K::Data, 0xE7, K::Data, 0x05E7},
                      HeaderCase{"Class4WithPageIdBit16", 0x00410000, K::Other, kNo, K::Data, 0x05E7},
                      HeaderCase{"Class4WithPageIdBits16To19", 0x004F0000, K::Other, kNo, K::Data, 0x05E7},
                      HeaderCase{"Class9WithPageIdBits16To19", 0x009F0000, K::Other, kNo, K::LongValueIndex, kNo},
                      HeaderCase{"UnknownClass5", 0x00500000, K::Other, kNo, K::Other, kNo},
                      HeaderCase{"Zero", 0, K::Other, kNo, K::Other, kNo}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sdf::parsing
