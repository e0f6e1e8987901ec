/*
 * Checks the portable 128-bit unsigned integer against the compiler's native unsigned __int128,
 * where one exists, for arithmetic, bitwise, comparison and shift operators. It also checks that
 * converting a double to UInt128 drops only the fraction. The comparison test is compiled only
 * when __SIZEOF_INT128__ is defined.
 */
#include "sdf/domain/uint128.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace sdf::domain {
namespace {

// The portable integer against the compiler's own, operation by operation,
// over values that cross the word boundaries.
#if defined(__SIZEOF_INT128__)
__extension__ typedef unsigned __int128 Native;

// Builds the portable value from the native one's upper and lower 64 bits, in that order.
PortableUInt128 portable(Native n) { return {static_cast<std::uint64_t>(n >> 64), static_cast<std::uint64_t>(n)}; }

void expect_same(const PortableUInt128& got, Native want, const char* what) {
  EXPECT_EQ(got.high(), static_cast<std::uint64_t>(want >> 64)) << what;
  EXPECT_EQ(got.low(), static_cast<std::uint64_t>(want)) << what;
}

TEST(PortableUInt128, AgreesWithTheBuiltInType) {
  const Native max = ~Native{0};
  // Values sit at and around 2^32, 2^64, 2^127 and the maximum, so carries, borrows and products
  // cross word boundaries.
  const std::vector<Native> values = {0, 1, 9, 10, 0xFFFFFFFFu, Native{1} << 32, ~std::uint64_t{0},
                                      Native{1} << 64, (Native{1} << 64) + 7, Native{12345678901234567890u} * 1000003,
                                      (Native{1} << 127) - 1, Native{1} << 127, max - 9, max};
  for (const Native a : values) {
    for (const Native b : values) {
      expect_same(portable(a) + portable(b), a + b, "+");
      expect_same(portable(a) - portable(b), a - b, "-");
      expect_same(portable(a) * portable(b), a * b, "*");
      expect_same(portable(a) | portable(b), a | b, "|");
      EXPECT_EQ(portable(a) < portable(b), a < b);
      EXPECT_EQ(portable(a) == portable(b), a == b);
      // A zero divisor is skipped because dividing the native type by zero is undefined.
      if (b != 0) {
        expect_same(portable(a) / portable(b), a / b, "/");
        expect_same(portable(a) % portable(b), a % b, "%");
      }
    }
    expect_same(~portable(a), ~a, "~");
    // Counts stop at 127 because shifting the native type by 128 or more is undefined; 63, 64 and
    // 65 straddle the word boundary.
    for (const int n : {0, 1, 8, 31, 63, 64, 65, 127}) {
      expect_same(portable(a) << n, a << n, "<<");
      expect_same(portable(a) >> n, a >> n, ">>");
    }
  }
}
#endif

TEST(UInt128, FromADoubleKeepsEveryWholeDigit) {
  struct Case {
    double value;
    std::uint64_t high, low;
  };
  // Worked case: 12.75 truncates to 12, and the last value is 3·2^64 + 2^48, so high is 3 and low
  // is 1 << 48.
  for (const Case& c : {Case{0.0, 0, 0}, Case{12.75, 0, 12}, Case{18446744073709551616.0, 1, 0},
                        Case{9.2233720368547758e18, 0, std::uint64_t{1} << 63},
                        Case{1.7014118346046923e38, std::uint64_t{1} << 63, 0},
                        Case{3.0 * 18446744073709551616.0 + 4096.0 * 4096.0 * 4096.0 * 4096.0, 3, std::uint64_t{1} << 48}}) {
    const UInt128 n = uint128_from_double(c.value);
    EXPECT_EQ(static_cast<std::uint64_t>(n >> 64), c.high) << c.value;
    EXPECT_EQ(static_cast<std::uint64_t>(n), c.low) << c.value;
  }
}

}  // namespace
}  // namespace sdf::domain
