#include "sdf/parsing/page_check_value.h"

#include <bit>
#include <cstring>

// Page check value. The u32 at page offset 0 holds, in its low 16 bits, the
// page's salt (a key salt in encrypted files) and, in its high 16 bits, a check
// value over page bytes 4..4095 (as decrypted, in encrypted files):
//   S     = the 16-bit one's-complement sum of the 2046 little-endian u16
//           words at offsets 4..4094 (carries added back in; 0 only when
//           every word is 0)
//   check = S - c (mod 2^16), c = 1 when salt + S overflows 16 bits, else 0
// It holds on every live page of the engine files seen, the header page and
// the page map included; pages the map no longer names keep theirs too. A
// change of any byte after offset 3 changes S, except a word turned from
// 0x0000 to 0xFFFF or back.

namespace sdf::parsing {
namespace {

constexpr std::uint64_t kCheckedFrom = 4;

}  // namespace

std::uint16_t page_check_value(domain::ByteView page) {
  // The one's-complement sum of u16 words equals that of the u32 words they
  // pair into, folded to 16 bits: a plain 64-bit sum of the 1023 u32 words
  // cannot overflow, and the loop vectorizes.
  std::uint64_t sum = 0;
  const std::uint8_t* at = page.data() + kCheckedFrom;
  for (std::uint64_t i = 0; i < (domain::kPageSize - kCheckedFrom) / 4; ++i) {
    std::uint32_t word;
    std::memcpy(&word, at + 4 * i, 4);
    sum += word;
  }
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  // Read in big-endian order, every word is byte-swapped, and so is their
  // one's-complement sum.
  if constexpr (std::endian::native == std::endian::big) sum = ((sum & 0xFF) << 8) | (sum >> 8);
  const std::uint32_t salt = static_cast<std::uint32_t>(page[0]) | static_cast<std::uint32_t>(page[1]) << 8;
  const std::uint32_t carry = (salt + static_cast<std::uint32_t>(sum)) >> 16;
  return static_cast<std::uint16_t>(sum - carry);
}

std::uint16_t stored_page_check_value(domain::ByteView page) {
  return static_cast<std::uint16_t>(page[2] | page[3] << 8);
}

bool page_check_value_holds(domain::ByteView page) {
  return stored_page_check_value(page) == page_check_value(page);
}

}  // namespace sdf::parsing
