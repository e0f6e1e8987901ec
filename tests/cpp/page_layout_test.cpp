/*
 * Tests PageView on hand-built pages. It covers how slot entries, four bytes each running down
 * from the page end, become records in the area from byte 24, and which entries are dropped: free,
 * too short, past the page, or overlapping a record already listed. It also checks how the slot
 * count and link word decode, the header fields, and the little-endian readers, which must not
 * depend on alignment.
 */
#include "sdf/parsing/page_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <ostream>
#include <string>

#include "test_pages.h"

namespace sdf::parsing {
namespace {

using testing::Bytes;
using testing::TestPage;
using testing::put_u32;

// Slot entry flags: bit 25 marks a head record, bit 24 a free slot.
constexpr std::uint32_t kHead = 1u << 25;
constexpr std::uint32_t kFree = 1u << 24;

// Packs offset into bits 0..11, length into bits 12..23, and the flags above them; slot_entry(0,
// 5) is 0x02005000. Offset counts from page byte 24, and length includes the record's four-byte
// link word.
std::uint32_t slot_entry(std::uint32_t offset, std::uint32_t length, std::uint32_t flags = kHead) {
  return offset | length << 12 | flags;
}

// One slot entry on an otherwise empty page with a slot count of 1.
struct SlotCase {
  const char* name;
  std::uint32_t entry;
  bool listed;
  std::uint64_t body_size;
  friend void PrintTo(const SlotCase& c, std::ostream* os) { *os << c.name; }
};

class SlotEntry : public ::testing::TestWithParam<SlotCase> {};

// The body starts at page byte 24 + offset + 4, past the link word, so a length of 5 leaves a
// one-byte body.
TEST_P(SlotEntry, ListsOnlyRecordsInsideThePage) {
  TestPage page;
  page.set_slot_count(1).set_slot(0, GetParam().entry);
  const auto records = PageView(page.view()).records();
  ASSERT_EQ(records.size(), GetParam().listed ? 1u : 0u);
  if (GetParam().listed) {
    const std::uint64_t offset = GetParam().entry & 0xFFF;
    EXPECT_EQ(records[0].offset, offset);
    EXPECT_EQ(records[0].body.size(), GetParam().body_size);
    EXPECT_EQ(records[0].body.data(), page.view().data() + 24 + offset + 4);
  }
}

// EndsAtPageEnd: 24 + 0xFE0 + 8 is exactly 4096 and is listed; one more offset overruns by a byte.
// Length 4072 spans the whole area from byte 24, so it fits only at offset 0. Free entries drop
// with or without the head bit, lengths 0 and 4 leave no body, and bits 26..31 change nothing.
INSTANTIATE_TEST_SUITE_P(
    Slots, SlotEntry,
    ::testing::Values(SlotCase{"Free", slot_entry(0, 16, kHead | kFree), false, 0},
                      SlotCase{"FreeWithoutHead", slot_entry(0, 16, kFree), false, 0},
                      SlotCase{"LengthZero", slot_entry(0, 0), false, 0},
                      SlotCase{"OnlyLinkWord", slot_entry(0, 4), false, 0},
                      SlotCase{"OneByteBody", slot_entry(0, 5), true, 1},
                      SlotCase{"EndsAtPageEnd", slot_entry(0xFE0, 8), true, 4},
                      SlotCase{"OneBytePast", slot_entry(0xFE1, 8), false, 0},
                      SlotCase{"LargestLengthFromStart", slot_entry(0, 4072), true, 4068},
                      SlotCase{"LargestLengthOneLate", slot_entry(1, 4072), false, 0},
                      SlotCase{"AllFieldsMaximal", 0x00FFFFFF, false, 0},
                      SlotCase{"HighBitsNotRead", slot_entry(0, 8, 0xFC000000u), true, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PageRecords, ReadsEveryFieldOfAListedRecord) {
  TestPage page;
  // Record 0 takes bytes 0..5, its link word plus two body bytes, so record 1 starts at offset 6;
  // link 0x3FF005 gives record 1 a next fragment.
  page.add_record(0, Bytes{0xAA, 0xBB}, false)
      .add_record(1, Bytes{1, 2, 3}, true, 0x3FF005);
  const auto records = PageView(page.view()).records();
  ASSERT_EQ(records.size(), 2u);
  // A last continuation fragment: no head, no link, still listed.
  EXPECT_EQ(records[0].slot_number, 0u);
  EXPECT_EQ(records[0].offset, 0u);
  EXPECT_EQ(records[0].body.to_bytes(), (Bytes{0xAA, 0xBB}));
  EXPECT_FALSE(records[0].is_head);
  EXPECT_FALSE(records[0].has_next);
  EXPECT_EQ(records[1].slot_number, 1u);
  EXPECT_EQ(records[1].offset, 6u);
  EXPECT_EQ(records[1].body.to_bytes(), (Bytes{1, 2, 3}));
  EXPECT_TRUE(records[1].is_head);
  EXPECT_TRUE(records[1].has_next);
}

TEST(PageRecords, SlotCountUsesOnlyBits0To11) {
  TestPage page;
  for (std::uint32_t s = 0; s < 6; ++s) page.add_record(s, Bytes{static_cast<std::uint8_t>(s)});
  // Six records are on the page, but the count's low twelve bits say 5, so slot 5 is never read.
  page.set_slot_count(0xFFFFF000 | 5);  // bits 12..31 set, 5 slots
  const auto records = PageView(page.view()).records();
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records.back().slot_number, 4u);
}

TEST(PageRecords, SlotCountZeroListsNothing) {
  TestPage page;
  // 0x1000 has bits 0..11 clear, so the count is 0 even though a record is present.
  page.add_record(0, Bytes{1, 2}).set_slot_count(0x1000);
  EXPECT_TRUE(PageView(page.view()).records().empty());
}

// Slot 1023's entry is the page's first four bytes; slots past it would lie
// before the page and are never read (ASan reports the read otherwise).
TEST(PageRecords, SlotCountAbove1024ExaminesSlots0To1023Only) {
  // With a count of 2000, only slots 0..1023 are read. All but slot 1023 are zero entries with
  // length 0 and give nothing; slot 1023, written at byte 0, is listed.
  TestPage page;
  page.set_slot_count(2000);
  put_u32(page.bytes(), 0, slot_entry(100, 8));  // slot 1023, in the salt field
  const auto records = PageView(page.view()).records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].slot_number, 1023u);
  EXPECT_EQ(records[0].offset, 100u);
}

TEST(PageRecords, FreeSlotLeavesNoEntry) {
  TestPage page;
  page.add_record(0, Bytes{1}).add_record(1, Bytes{2}).add_record(2, Bytes{3});
  // Freeing slot 1 drops it from the list without renumbering; the next record keeps slot number
  // 2.
  page.set_slot(1, slot_entry(5, 5, kFree));
  const auto records = PageView(page.view()).records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].slot_number, 2u);
  EXPECT_EQ(records[1].body.to_bytes(), Bytes{3});
}

TEST(PageRecords, ASlotNamingBytesOfAnEarlierRecordIsSkipped) {
  TestPage page;
  page.add_record(0, Bytes{1, 2, 3, 4}).add_record(1, Bytes{5, 6});  // bytes 0..7 and 8..13
  // Slots are taken in order. An entry sharing a byte with a record already listed is counted in
  // overlapping and left out. Slots 2 and 3 fall inside record 0's bytes 0..7; slot 4 starts at
  // 14, after record 1's last byte, and is kept.
  page.set_slot_count(5)
      .set_slot(2, slot_entry(2, 6))     // starts inside record 0
      .set_slot(3, slot_entry(0, 8))     // names record 0 again
      .set_slot(4, slot_entry(14, 6));   // right after record 1: no overlap
  std::uint64_t overlapping = 0;
  const auto records = PageView(page.view()).records(&overlapping);
  EXPECT_EQ(overlapping, 2u);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].slot_number, 0u);
  EXPECT_EQ(records[1].slot_number, 1u);
  EXPECT_EQ(records[2].slot_number, 4u);
}

// Records across 64-byte boundaries: a long record from 60 to 199 and short
// ones touching its ends.
TEST(PageRecords, OverlapIsFoundAtEveryByteOfALongRecord) {
  TestPage page;
  // Slot 0 covers 60..199. Slots 1 and 2 end at 59 and start at 200, so both are kept. Slots 3 to
  // 6 each share at least one byte with a kept record, giving four overlaps and three records.
  page.set_slot_count(7)
      .set_slot(0, slot_entry(60, 140))   // bytes 60..199
      .set_slot(1, slot_entry(55, 5))     // 55..59: before it
      .set_slot(2, slot_entry(200, 64))   // 200..263: after it
      .set_slot(3, slot_entry(56, 5))     // 56..60: its first byte
      .set_slot(4, slot_entry(199, 5))    // its last byte
      .set_slot(5, slot_entry(128, 8))    // inside, on a word boundary
      .set_slot(6, slot_entry(0, 1000));  // over everything
  std::uint64_t overlapping = 0;
  const auto records = PageView(page.view()).records(&overlapping);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2].slot_number, 2u);
  EXPECT_EQ(overlapping, 4u);
}

TEST(PageRecords, NineHundredSlotsNamingOneRecordListItOnce) {
  TestPage page;
  page.add_record(0, Bytes(200, 7));  // bytes 24..227; slot 899 lies at 496
  page.set_slot_count(900);
  // Each of the 899 repeats names slot 0's bytes and is counted once as overlapping. The lowest
  // entry written, at byte 496, lies above the record's bytes 24..227, so writing the entries
  // leaves the record intact.
  for (std::uint32_t s = 1; s < 900; ++s) page.set_slot(s, slot_entry(0, 204));
  std::uint64_t overlapping = 0;
  EXPECT_EQ(PageView(page.view()).records(&overlapping).size(), 1u);
  EXPECT_EQ(overlapping, 899u);
}

struct LinkCase {
  const char* name;
  std::uint32_t link;
  bool has_next;
  std::uint32_t link_page;
  std::uint64_t link_slot;
  friend void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }
};

class LinkWord : public ::testing::TestWithParam<LinkCase> {};

// The link word's bits 0..11 are the slot and bits 12..31 the page field; a page field of 1023 or
// more means there is a next fragment.
TEST_P(LinkWord, DecodesTheContinuation) {
  TestPage page;
  page.add_record(0, Bytes{9}, true, GetParam().link);
  const auto records = PageView(page.view()).records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].has_next, GetParam().has_next);
  EXPECT_EQ(records[0].link_page, GetParam().link_page);
  EXPECT_EQ(records[0].link_slot, GetParam().link_slot);
}

// 0x3FEFFF has page field 1022, decodes to no link, and reports page and slot as 0. 0x3FF005 has
// page 1023 and slot 5. 0x007E6FFF gives page 2022 and slot 4095, so the page is the field itself,
// not an offset from 1023.
INSTANTIATE_TEST_SUITE_P(
    Links, LinkWord,
    ::testing::Values(LinkCase{"Zero", 0, false, 0, 0},
                      LinkCase{"SlotOnly", 0x00000005, false, 0, 0},
                      LinkCase{"PageField1022", 0x3FEFFF, false, 0, 0},
                      LinkCase{"FirstLinkedPage", 0x3FF005, true, 1023, 5},
                      LinkCase{"PageField1023Slot0", 0x3FF000, true, 1023, 0},
                      LinkCase{"PageField2022Slot4095", 0x007E6FFF, true, 2022, 4095},
                      LinkCase{"AllBitsSet", 0xFFFFFFFF, true, 0xFFFFF, 0xFFF}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PageView, HeaderFields) {
  TestPage page;
  // For 0xFEDCBA98, the page id is bits 0..19 (0xCBA98) and the page class bits 20..23 (0xD);
  // bytes() views the page in place, spanning the whole page.
  page.set_page_word(0xFEDCBA98);
  const PageView view(page.view());
  EXPECT_EQ(view.page_word(), 0xFEDCBA98u);
  EXPECT_EQ(view.page_id(), 0xCBA98u);
  EXPECT_EQ(static_cast<std::uint32_t>(view.page_class()), 0xDu);
  EXPECT_EQ(view.bytes().data(), page.view().data());
  EXPECT_EQ(view.bytes().size(), testing::kPageSize);
}

// Readers at every offset 0..7 of a buffer, so none of them may depend on alignment.
class Readers : public ::testing::TestWithParam<std::size_t> {};

TEST_P(Readers, AssembleLittleEndianAtAnyOffset) {
  const std::size_t at = GetParam();
  // The same 16 bytes sit at offset 0..7 of a fresh buffer. 01 82 read little-endian is 0x8201.
  // The doubles are the IEEE 754 patterns 0x3FF0000000000000 and 0xC000000000000000, written low
  // byte first.
  Bytes buffer(at + 16, 0);
  const std::array<std::uint8_t, 16> bytes{0x01, 0x82, 0x03, 0xF4, 0x05, 0x06, 0x07, 0xF8,
                                           0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0xFF};
  std::copy(bytes.begin(), bytes.end(), buffer.begin() + static_cast<std::ptrdiff_t>(at));
  const ByteView view(buffer);
  EXPECT_EQ(read_u16(view, at), 0x8201u);
  EXPECT_EQ(read_u32(view, at), 0xF4038201u);
  EXPECT_EQ(read_u64(view, at), 0xF8070605F4038201u);
  EXPECT_EQ(read_16_bytes(view, at), bytes);

  const Bytes one{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F};  // 1.0
  const Bytes minus_two{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0};
  std::copy(one.begin(), one.end(), buffer.begin() + static_cast<std::ptrdiff_t>(at));
  EXPECT_EQ(read_double(view, at), 1.0);
  std::copy(minus_two.begin(), minus_two.end(), buffer.begin() + static_cast<std::ptrdiff_t>(at));
  EXPECT_EQ(read_double(view, at), -2.0);
}

INSTANTIATE_TEST_SUITE_P(Offsets, Readers, ::testing::Range<std::size_t>(0, 8));

}  // namespace
}  // namespace sdf::parsing
