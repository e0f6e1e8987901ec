#include "sdf/parsing/page_layout.h"

#include <bitset>

// Record page: 4096 bytes, integers little-endian.
//   offset  width  field
//   0       4      page salt; bytes 0..15 are never encrypted
//   4       4      page word: bits 0..19 page id, bits 20..23 page class
//   8       12     the owner of the page and its kind, read by the file's rules
//                  (plain_file_rules.cpp, engine_file_rules.cpp)
//   20      4      bits 0..11: number of slot entries; bits 12..31 not read
//   24      ...    record area; record offsets count from here
// Slot s is the 4-byte entry at 4092 - 4*s (slot 0 = the last four bytes):
//   bits 0..11 offset, 12..23 length incl. the 4-byte link word, 24 free, 25 head,
//   26..31 not read.
// A record is a u32 link word followed by its body. Link word bits 12..31 (p)
// and 0..11 (s): when the word is not 0 and p > 1022 the record continues in
// slot s of the page that p names (plain files: page p - 1022; engine files:
// the page of page id p); any other word ends the record.
// No two records share a byte: a slot naming bytes an earlier slot's record
// holds is skipped (and counted, as damage), so a page's records never add up
// to more than the page.

namespace sdf::parsing {
namespace {

constexpr std::uint64_t kRecordAreaStart = 24;
constexpr std::uint64_t kSlotCountOffset = 20;
constexpr std::uint64_t kMaxSlots = domain::kPageSize / 4;  // entries past 1023 lie outside the page
constexpr std::uint32_t kSlotFree = 1u << 24;
constexpr std::uint32_t kSlotHead = 1u << 25;

}  // namespace

std::vector<PageRecord> PageView::records(std::uint64_t* overlapping) const {
  const std::uint64_t slot_count = read_u32(page_, kSlotCountOffset) & 0xFFF;
  std::vector<PageRecord> out;
  out.reserve(slot_count < kMaxSlots ? slot_count : kMaxSlots);
  // The bytes held by the records listed so far. The records of a page hold
  // its bytes once at most, so marking and testing cost one page per call.
  std::bitset<domain::kPageSize> taken;
  std::uint64_t skipped = 0;
  for (std::uint64_t s = 0; s < slot_count; ++s) {
    if (s >= kMaxSlots) break;                                          // entry outside the page
    const std::uint32_t entry = read_u32(page_, domain::kPageSize - 4 - 4 * s);
    if (entry & kSlotFree) continue;                                    // free slot
    const std::uint64_t offset = entry & 0xFFF;
    const std::uint64_t length = (entry >> 12) & 0xFFF;
    if (length <= 4) continue;                                          // nothing but a link word
    if (!domain::fits(kRecordAreaStart + offset, length, domain::kPageSize)) continue;  // runs past the page
    std::uint64_t free_bytes = 0;
    while (free_bytes < length && !taken.test(offset + free_bytes)) ++free_bytes;
    if (free_bytes < length) {  // bytes an earlier record holds
      ++skipped;
      continue;
    }
    for (std::uint64_t i = 0; i < length; ++i) taken.set(offset + i);
    const std::uint32_t link = read_u32(page_, kRecordAreaStart + offset);
    const std::uint32_t p = link >> 12;
    PageRecord record;
    record.slot_number = s;
    record.offset = offset;
    record.body = page_.subview(kRecordAreaStart + offset + 4, length - 4);
    record.is_head = (entry & kSlotHead) != 0;
    record.has_next = link != 0 && p > kLinkPageBias;
    if (record.has_next) {
      record.link_page = p;
      record.link_slot = link & 0xFFF;
    }
    out.push_back(record);
  }
  if (overlapping != nullptr) *overlapping = skipped;
  return out;
}

}  // namespace sdf::parsing
