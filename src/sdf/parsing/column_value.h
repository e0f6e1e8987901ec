#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "sdf/domain/byte_view.h"
#include "sdf/domain/lazy_lob.h"
#include "sdf/domain/uint128.h"

namespace sdf::parsing {

// A datetime as stored: days from 1900-01-01 and ticks of 1/300 s since midnight.
struct DateTimeValue {
  std::int32_t days = 0;
  std::uint32_t ticks = 0;
  bool operator==(const DateTimeValue&) const = default;
};

// A numeric as stored: unsigned 128-bit little-endian magnitude of the unscaled value.
struct DecimalValue {
  std::uint8_t precision = 0;
  std::uint8_t scale = 0;
  std::uint8_t positive = 1;  // 1 for zero or positive, 0 for negative
  std::array<std::uint8_t, 16> magnitude{};
  bool operator==(const DecimalValue&) const = default;
};

using domain::UInt128;

// The stored magnitude as one unsigned 128-bit integer.
inline UInt128 magnitude_of(const DecimalValue& value) {
  UInt128 n = 0;
  for (std::size_t i = value.magnitude.size(); i-- > 0;) n = n << 8 | value.magnitude[i];
  return n;
}

// Writes n's decimal digits (most significant first, "0" for zero) so that
// they end just before `end`, which needs room for 39; returns where they start.
inline char* put_decimal_digits(UInt128 n, char* end) {
  while (n > UINT64_MAX) {  // wide values only: 128-bit division is slow
    *--end = static_cast<char>('0' + static_cast<int>(n % 10));
    n /= 10;
  }
  auto low = static_cast<std::uint64_t>(n);
  do {
    *--end = static_cast<char>('0' + static_cast<int>(low % 10));
    low /= 10;
  } while (low != 0);
  return end;
}

// A money value as stored: a signed count of 1/10000.
struct MoneyValue {
  std::int64_t count = 0;
  bool operator==(const MoneyValue&) const = default;
};

// The 16 bytes of a uniqueidentifier in stored order.
struct GuidValue {
  std::array<std::uint8_t, 16> bytes{};
  bool operator==(const GuidValue&) const = default;
};

// A text value as stored, for a reader that converts it itself: UTF-16LE
// units, or one byte per code point when single_byte is set (read as
// domain::decode_stored_text reads them). Made only when a reader asks for
// TextForm::Stored; otherwise text is UTF-8.
struct StoredText {
  domain::Bytes bytes;
  bool single_byte = false;
  bool operator==(const StoredText&) const = default;
};

// How a decoder hands out text values: UTF-8 (std::string) or StoredText.
enum class TextForm { Utf8, Stored };

// One decoded column value; the alternative index is part of the contract with
// the Python conversion: 0 NULL, 1 i64, 2 u64, 3 double, 4 bool, 5 UTF-8 text,
// 6 bytes, 7 datetime, 8 decimal, 9 guid, 10 long value, 11 money, 12 text as
// stored.
using ColumnValue = std::variant<std::monostate, std::int64_t, std::uint64_t, double, bool,
                                 std::string, domain::Bytes, DateTimeValue, DecimalValue,
                                 GuidValue, domain::LazyLob, MoneyValue, StoredText>;

// One entry per table column, in column order: (column name, value).
using DecodedRow = std::vector<std::pair<std::string, ColumnValue>>;

}  // namespace sdf::parsing
