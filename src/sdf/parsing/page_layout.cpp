#include "sdf/parsing/page_layout.h"

#include <algorithm>
#include <array>

// Record page: 4096 bytes, integers little-endian.
//   offset  width  field
//   0       24     page header (page_header.cpp): page id, kind, owner, and
//                  at 20 the number of slot entries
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

constexpr std::uint64_t kMaxSlots = domain::kPageSize / 4;  // entries past 1023 lie outside the page
constexpr std::uint32_t kSlotFree = 1u << 24;
constexpr std::uint32_t kSlotHead = 1u << 25;

// One bit per byte of a page, tested and set a 64-bit word at a time, so a
// range costs at most 64 steps however long it is.
// REQUIRES: from + length <= kPageSize for every range.
class ByteClaims {
 public:
  bool any(std::uint64_t from, std::uint64_t length) const {
    for (std::uint64_t at = from, end = from + length; at < end; at += span(at, end)) {
      if ((words_[at / 64] & mask(at, end)) != 0) return true;
    }
    return false;
  }
  void claim(std::uint64_t from, std::uint64_t length) {
    for (std::uint64_t at = from, end = from + length; at < end; at += span(at, end)) words_[at / 64] |= mask(at, end);
  }

 private:
  // Bytes from `at` to the end of its word or to `end`, whichever comes first.
  static std::uint64_t span(std::uint64_t at, std::uint64_t end) { return std::min<std::uint64_t>(64 - at % 64, end - at); }
  static std::uint64_t mask(std::uint64_t at, std::uint64_t end) {
    const std::uint64_t n = span(at, end);
    return (n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1) << (at % 64);
  }
  std::array<std::uint64_t, domain::kPageSize / 64> words_{};
};

}  // namespace

std::vector<PageRecord> PageView::records(std::uint64_t* overlapping) const {
  const std::uint64_t slot_count = slot_count_of(page_);
  std::vector<PageRecord> out;
  out.reserve(slot_count < kMaxSlots ? slot_count : kMaxSlots);
  ByteClaims taken;  // the bytes held by the records listed so far
  std::uint64_t skipped = 0;
  for (std::uint64_t s = 0; s < slot_count; ++s) {
    if (s >= kMaxSlots) break;                                          // entry outside the page
    const std::uint32_t entry = read_u32(page_, domain::kPageSize - 4 - 4 * s);
    if (entry & kSlotFree) continue;                                    // free slot
    const std::uint64_t offset = entry & 0xFFF;
    const std::uint64_t length = (entry >> 12) & 0xFFF;
    if (length <= 4) continue;                                          // nothing but a link word
    if (!domain::fits(kRecordAreaStart + offset, length, domain::kPageSize)) continue;  // runs past the page
    if (taken.any(offset, length)) {  // bytes an earlier record holds
      ++skipped;
      continue;
    }
    taken.claim(offset, length);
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
