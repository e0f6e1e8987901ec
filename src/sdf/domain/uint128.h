#pragma once

#include <compare>
#include <cstdint>

namespace sdf::domain {

// An unsigned 128-bit integer as two 64-bit words, low word first (so its
// bytes are the little-endian integer on a little-endian machine), with the
// operations the numeric and money formatters use. It stands in for the
// built-in type where the compiler has none (MSVC); SDF_PORTABLE_INT128 makes
// any build use it, so that its path can be tested with GCC too.
class PortableUInt128 {
 public:
  constexpr PortableUInt128() = default;
  constexpr PortableUInt128(std::uint64_t low) : low_(low) {}  // NOLINT: converts as the built-in type does
  constexpr PortableUInt128(std::uint64_t high, std::uint64_t low) : low_(low), high_(high) {}

  constexpr std::uint64_t high() const { return high_; }
  constexpr std::uint64_t low() const { return low_; }
  explicit constexpr operator std::uint64_t() const { return low_; }
  explicit constexpr operator int() const { return static_cast<int>(low_); }

  friend constexpr bool operator==(const PortableUInt128&, const PortableUInt128&) = default;
  friend constexpr std::strong_ordering operator<=>(const PortableUInt128& a, const PortableUInt128& b) {
    return a.high_ != b.high_ ? a.high_ <=> b.high_ : a.low_ <=> b.low_;
  }

  friend constexpr PortableUInt128 operator~(const PortableUInt128& a) { return {~a.high_, ~a.low_}; }
  friend constexpr PortableUInt128 operator|(const PortableUInt128& a, const PortableUInt128& b) {
    return {a.high_ | b.high_, a.low_ | b.low_};
  }
  friend constexpr PortableUInt128 operator+(const PortableUInt128& a, const PortableUInt128& b) {
    const std::uint64_t low = a.low_ + b.low_;
    return {a.high_ + b.high_ + (low < a.low_ ? 1 : 0), low};
  }
  friend constexpr PortableUInt128 operator-(const PortableUInt128& a, const PortableUInt128& b) {
    return a + (~b + 1);
  }
  friend constexpr PortableUInt128 operator<<(const PortableUInt128& a, int n) {
    if (n == 0) return a;
    if (n >= 64) return {a.low_ << (n - 64), 0};
    return {a.high_ << n | a.low_ >> (64 - n), a.low_ << n};
  }
  friend constexpr PortableUInt128 operator>>(const PortableUInt128& a, int n) {
    if (n == 0) return a;
    if (n >= 64) return {0, a.high_ >> (n - 64)};
    return {a.high_ >> n, a.low_ >> n | a.high_ << (64 - n)};
  }
  // Modulo 2^128, as the built-in type: by 32-bit halves of the multiplier.
  friend constexpr PortableUInt128 operator*(const PortableUInt128& a, const PortableUInt128& b) {
    PortableUInt128 sum;
    for (int i = 0; i < 4; ++i) {
      const std::uint64_t digit = (i < 2 ? b.low_ : b.high_) >> (32 * (i % 2)) & 0xFFFFFFFFu;
      if (digit != 0) sum = sum + (times_word(a, digit) << (32 * i));
    }
    return sum;
  }
  friend constexpr PortableUInt128 operator/(const PortableUInt128& a, const PortableUInt128& b) {
    PortableUInt128 quotient, remainder;
    divide(a, b, quotient, remainder);
    return quotient;
  }
  friend constexpr PortableUInt128 operator%(const PortableUInt128& a, const PortableUInt128& b) {
    PortableUInt128 quotient, remainder;
    divide(a, b, quotient, remainder);
    return remainder;
  }
  constexpr PortableUInt128& operator*=(const PortableUInt128& b) { return *this = *this * b; }
  constexpr PortableUInt128& operator/=(const PortableUInt128& b) { return *this = *this / b; }

 private:
  // a times a 32-bit digit, modulo 2^128.
  static constexpr PortableUInt128 times_word(const PortableUInt128& a, std::uint64_t digit) {
    std::uint64_t carry = 0;
    std::uint64_t words[4] = {a.low_ & 0xFFFFFFFFu, a.low_ >> 32, a.high_ & 0xFFFFFFFFu, a.high_ >> 32};
    for (std::uint64_t& w : words) {
      const std::uint64_t product = w * digit + carry;
      w = product & 0xFFFFFFFFu;
      carry = product >> 32;
    }
    return {words[3] << 32 | words[2], words[1] << 32 | words[0]};
  }

  static constexpr void divide(const PortableUInt128& a, const PortableUInt128& b, PortableUInt128& quotient,
                               PortableUInt128& remainder);

  std::uint64_t low_ = 0;
  std::uint64_t high_ = 0;
};

// Long division a bit at a time; by a divisor of 32 bits (the formatters
// divide by 10), 32 bits at a time. A zero divisor gives zero.
constexpr void PortableUInt128::divide(const PortableUInt128& a, const PortableUInt128& b, PortableUInt128& quotient,
                                       PortableUInt128& remainder) {
  quotient = remainder = PortableUInt128{};
  if (b == PortableUInt128{}) return;
  if (b.high_ == 0 && b.low_ <= 0xFFFFFFFFu) {
    std::uint64_t words[4] = {a.high_ >> 32, a.high_ & 0xFFFFFFFFu, a.low_ >> 32, a.low_ & 0xFFFFFFFFu};
    std::uint64_t rest = 0;
    for (std::uint64_t& w : words) {
      const std::uint64_t part = rest << 32 | w;
      w = part / b.low_;
      rest = part % b.low_;
    }
    quotient = {words[0] << 32 | words[1], words[2] << 32 | words[3]};
    remainder = rest;
    return;
  }
  for (int bit = 127; bit >= 0; --bit) {
    remainder = remainder << 1 | ((a >> bit).low_ & 1);
    if (remainder >= b) {
      remainder = remainder - b;
      quotient = quotient | (PortableUInt128{1} << bit);
    }
  }
}

#if defined(__SIZEOF_INT128__) && !defined(SDF_PORTABLE_INT128)
__extension__ typedef unsigned __int128 UInt128;
#else
using UInt128 = PortableUInt128;
#endif

// The whole part of a double from 0 up to (not including) 2^128.
inline UInt128 uint128_from_double(double value) {
  constexpr double kWord = 18446744073709551616.0;  // 2^64
  const double high = static_cast<double>(static_cast<std::uint64_t>(value / kWord));
  const double low = value - high * kWord;
  return UInt128(static_cast<std::uint64_t>(high)) << 64 | UInt128(static_cast<std::uint64_t>(low));
}

}  // namespace sdf::domain
