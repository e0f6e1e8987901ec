/*
 * Checks how RowDecoder turns one row's bytes into (column name, value) pairs for a
 * TableDefinition, in two formats. The Plain format skips four bytes, then reads a NULL bitmap
 * (one bit per ordinal, sized by the column count), a bit area, a fixed area, an offset array and
 * a data area. The Engine format starts with a stored-column count and places each column by its
 * position. Byte helpers build rows part by part, and RecordingSources stands in for the
 * long-value factory, keeping each reference handed to it. expect_walk_matches_fresh_decodes
 * replays rows through decode_row_into with reused buffers to show that no state carries from one
 * row into the next.
 */
#include "sdf/parsing/row_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "sdf/domain/stored_text.h"
#include "sdf/parsing/lob_source_factory.h"
#include "sdf/parsing/plain_page_sweep.h"
#include "test_pages.h"

namespace sdf::parsing {
namespace {

using testing::Bytes;
using testing::ByteView;

// A source that only reports the length it was made with.
class LengthOnlySource : public domain::ILazyLobSource {
 public:
  explicit LengthOnlySource(std::uint64_t length) : length_(length) {}
  // The length is the only thing the source reports; LazyLob::length() in the tests reads it back
  // from here.
  std::uint64_t length() const override { return length_; }
  // No chunks and an empty read_chunk: the source has a size but no content, so nothing can be
  // fetched through it.
  std::uint64_t chunk_count() const override { return 0; }
  Bytes read_chunk(std::uint64_t) const override { return {}; }

 private:
  std::uint64_t length_;
};

// Records every long-value reference handed to it.
class RecordingSources : public ILobSourceFactory {
 public:
  // Ignores the findings pointer and returns a LengthOnlySource, so the LazyLob built from it
  // reports exactly the declared length it was given.
  std::shared_ptr<const domain::ILazyLobSource> create_source(
      ByteView in_row, std::uint64_t declared_length, std::vector<domain::DamageFinding>* = nullptr) const override {
    // Copies the in-row bytes, because the ByteView points into the test's row buffer.
    calls.emplace_back(in_row.to_bytes(), declared_length);
    return std::make_shared<LengthOnlySource>(declared_length);
  }
  // Mutable because create_source is const. It is kept across every decode in one test, so its
  // calls accumulate in decode order.
  mutable std::vector<std::pair<Bytes, std::uint64_t>> calls;
};

// Size stays 0 unless given; the FixedColumn cases show what a size of 0 means for Binary and
// Unknown.
ColumnDefinition column(const char* name, std::uint16_t ordinal, ColumnType type, std::uint16_t size = 0) {
  ColumnDefinition c;
  c.name = name;
  c.ordinal = ordinal;
  c.type = type;
  c.size = size;
  return c;
}

// The four bytes the decoder does not read, then the given parts back to back.
Bytes row_of(std::initializer_list<Bytes> parts) {
  // The rows built here carry their parts from byte 4 on, so a decoder that read these filler
  // bytes as data would misplace every later part.
  Bytes out{0xEE, 0xEE, 0xEE, 0xEE};
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Little-endian, low byte first: u16(0x8002) gives {0x02, 0x80}.
Bytes u16(std::uint16_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }
// The IntPositive case shows the same low-byte-first order for four bytes: 0x01020304 decodes back
// unchanged.
Bytes u32(std::uint32_t v) { Bytes b(4); testing::put_u32(b, 0, v); return b; }
Bytes u64(std::uint64_t v) { Bytes b(8); testing::put_u64(b, 0, v); return b; }

// A long value's column data: declared length, four bytes not read, in-row part.
Bytes lob_reference(std::uint32_t declared, const Bytes& in_row) {
  // Bytes 0..3 hold the declared length, little-endian; with the four unread bytes, the in-row
  // part starts at byte 8.
  Bytes out = u32(declared);
  // The decoder gives the factory only what follows these eight bytes. Column data shorter than
  // eight bytes is handed over as an empty part with length 0.
  out.insert(out.end(), {0xEE, 0xEE, 0xEE, 0xEE});
  out.insert(out.end(), in_row.begin(), in_row.end());
  return out;
}

// A NULL column is the monostate alternative of ColumnValue.
bool is_null(const ColumnValue& v) { return std::holds_alternative<std::monostate>(v); }

// Equality of two values that are not long values (LazyLob has no equality).
::testing::AssertionResult same_value(const ColumnValue& actual, const ColumnValue& expected) {
  // The alternative is part of the expectation: int64 5 and uint64 5 differ, which is how the
  // tests pin TinyInt as unsigned and SmallInt as signed.
  if (actual.index() != expected.index()) {
    return ::testing::AssertionFailure() << "alternative " << actual.index() << ", expected " << expected.index();
  }
  const bool equal = std::visit(
      [&](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        // A LazyLob never compares equal here, so long values are checked through RecordingSources
        // and the LazyLob accessors instead.
        if constexpr (std::is_same_v<T, domain::LazyLob>) {
          return false;
        } else {
          // std::get cannot throw here, since the alternatives were found equal above.
          return a == std::get<T>(expected);
        }
      },
      actual);
  if (equal) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "same alternative " << actual.index() << ", different value";
}

// Decodes `rows` one after the other as a table walk does (one scratch, each
// row written over the one before the previous, as the cursor alternates two
// rows), once with text as UTF-8 and once as stored, and expects every row to
// equal what a fresh decode of it alone gives, faults included.
void expect_walk_matches_fresh_decodes(const RowDecoder& decoder, const TableDefinition& table,
                                       const std::vector<Bytes>& rows) {
  // Each form uses a fresh scratch and fresh buffers, so the two passes do not feed each other.
  for (const TextForm form : {TextForm::Utf8, TextForm::Stored}) {
    RowScratch scratch;
    // Two buffers alternate, so each decode writes into a row that still holds the values of the
    // row two steps back; any value the decoder forgets to reset shows up as a mismatch.
    DecodedRow buffers[2];
    for (std::size_t r = 0; r < rows.size(); ++r) {
      std::vector<domain::DamageFinding> walk_faults;
      std::vector<domain::DamageFinding> fresh_faults;
      DecodedRow& walked = buffers[r % 2];
      // The walk gets the text form, while the fresh decode below uses decode_row's default; in
      // Stored form the walk's text is turned back into UTF-8 before comparing.
      decoder.decode_row_into(table, ByteView(rows[r]), walked, scratch, &walk_faults, form);
      const DecodedRow fresh = decoder.decode_row(table, ByteView(rows[r]), &fresh_faults);
      ASSERT_EQ(walked.size(), fresh.size()) << "row " << r;
      for (std::size_t i = 0; i < fresh.size(); ++i) {
        EXPECT_EQ(walked[i].first, fresh[i].first);
        ColumnValue value = walked[i].second;
        // In Stored form, text comes back as raw bytes and a single-byte flag; decode_stored_text
        // converts them into what the fresh decode gives.
        if (const auto* text = std::get_if<StoredText>(&value)) {
          // StoredText must never appear when UTF-8 was asked for.
          EXPECT_EQ(form, TextForm::Stored);
          value = domain::decode_stored_text(ByteView(text->bytes), text->single_byte);
        }
        EXPECT_TRUE(same_value(value, fresh[i].second)) << "row " << r << ", column " << fresh[i].first;
      }
      // Faults are matched by count and then by message in order, so a walk that reports a fault
      // twice, or skips one, fails.
      ASSERT_EQ(walk_faults.size(), fresh_faults.size()) << "row " << r;
      for (std::size_t f = 0; f < fresh_faults.size(); ++f) EXPECT_EQ(walk_faults[f].message, fresh_faults[f].message);
    }
  }
}

class RowDecoding : public ::testing::Test {
 protected:
  // Each call builds a table named "t" and a new Plain decoder over the shared recorder; faults
  // are not collected.
  DecodedRow decode(std::vector<ColumnDefinition> columns, const Bytes& row) {
    TableDefinition table;
    table.name = "t";
    table.columns = std::move(columns);
    return RowDecoder(lob_sources_, RowFormat::Plain).decode_row(table, ByteView(row));
  }

  // One recorder per test, shared by every decode in it.
  std::shared_ptr<RecordingSources> lob_sources_ = std::make_shared<RecordingSources>();
};

// One fixed column, then a TinyInt that must be found right after the first
// column's width.
struct FixedCase {
  // Used as the parameter name in test output.
  const char* name;
  ColumnType type;
  // Only read for Binary and Unknown in these cases; 0 selects each type's default width.
  std::uint16_t size;
  // The column's bytes as stored, placed right after a one-byte NULL bitmap.
  Bytes stored;
  ColumnValue expected;
};
void PrintTo(const FixedCase& c, std::ostream* os) { *os << c.name; }

class FixedColumn : public RowDecoding, public ::testing::WithParamInterface<FixedCase> {};

// The trailing 0x5A lands exactly where the second column must start, so a wrong width for the
// first column shows up as a wrong second value.
TEST_P(FixedColumn, DecodesItsWidthByType) {
  const FixedCase& c = GetParam();
  const DecodedRow row = decode({column("v", 1, c.type, c.size), column("next", 2, ColumnType::TinyInt)},
                                row_of({{0x00}, c.stored, {0x5A}}));
  ASSERT_EQ(row.size(), 2u);
  // One bitmap byte covers both columns; 0x00 leaves both non-NULL.
  EXPECT_TRUE(same_value(row[0].second, c.expected));
  EXPECT_TRUE(same_value(row[1].second, std::uint64_t{0x5A}));
}

// Mirrors numeric(): magnitude is the 16 stored bytes after precision, scale and sign, so low goes
// to byte 0 and 0x80 to byte 15.
DecimalValue decimal(std::uint8_t precision, std::uint8_t scale, std::uint8_t positive, std::uint8_t low) {
  DecimalValue d;
  d.precision = precision;
  d.scale = scale;
  d.positive = positive;
  d.magnitude[0] = low;
  // Matches byte 18 of numeric(), the last magnitude byte.
  d.magnitude[15] = 0x80;
  return d;
}

// 19 bytes: precision 18, scale 4, the sign byte, then a 16-byte magnitude whose first byte is low
// and last is 0x80.
Bytes numeric(std::uint8_t sign, std::uint8_t low) {
  Bytes b{18, 4, sign, low};
  b.resize(19, 0);
  b[18] = 0x80;
  return b;
}

// Bytes 1..n, each different, so a reordering or an off-by-one in the copy changes the value.
Bytes counting(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i + 1);
  return b;
}

// Expects the 16 bytes in stored order, with no group of them swapped.
GuidValue guid_1_to_16() {
  GuidValue g;
  for (std::size_t i = 0; i < 16; ++i) g.bytes[i] = static_cast<std::uint8_t>(i + 1);
  return g;
}

// Worked cases: DateTime {0x2C,1,0,0, 1,0,0,0} is read as 0x012C = 300 from the first four bytes
// and 1 from the next four, giving DateTimeValue{1, 300}, which the case names one second into day
// one. A day field of 0xFFFFFFFF is -1. Money is a signed 64-bit count kept as is. The sign byte
// gives positive only when it is 1, so 2 gives 0. Binary of size 0 takes one byte, and Unknown of
// size 0 takes four.
INSTANTIATE_TEST_SUITE_P(
    Types, FixedColumn,
    ::testing::Values(
        FixedCase{"TinyIntIsUnsigned", ColumnType::TinyInt, 0, {0xFF}, std::uint64_t{255}},
        FixedCase{"SmallIntSignExtends", ColumnType::SmallInt, 0, {0xFF, 0xFF}, std::int64_t{-1}},
        FixedCase{"IntSignExtends", ColumnType::Int, 0, u32(0xFFFFFFFE), std::int64_t{-2}},
        FixedCase{"IntPositive", ColumnType::Int, 0, u32(0x01020304), std::int64_t{0x01020304}},
        FixedCase{"BigIntMinimum", ColumnType::BigInt, 0, u64(0x8000000000000000), INT64_MIN},
        FixedCase{"Float", ColumnType::Float, 0, u64(0x3FF8000000000000), 1.5},
        FixedCase{"MoneyTenThousandths", ColumnType::Money, 0, u64(123456), MoneyValue{123456}},
        FixedCase{"MoneyNegative", ColumnType::Money, 0, u64(~std::uint64_t{0}), MoneyValue{-1}},
        FixedCase{"DateTimeOneSecondIntoDayOne", ColumnType::DateTime, 0, Bytes{0x2C, 1, 0, 0, 1, 0, 0, 0},
                  DateTimeValue{1, 300}},
        FixedCase{"DateTimeBefore1900", ColumnType::DateTime, 0, Bytes{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
                  DateTimeValue{-1, 0}},
        FixedCase{"GuidInStoredOrder", ColumnType::UniqueIdentifier, 0, counting(16), guid_1_to_16()},
        FixedCase{"NumericSignOne", ColumnType::Numeric, 0, numeric(1, 7), decimal(18, 4, 1, 7)},
        FixedCase{"NumericSignZero", ColumnType::Numeric, 0, numeric(0, 7), decimal(18, 4, 0, 7)},
        FixedCase{"NumericSignTwo", ColumnType::Numeric, 0, numeric(2, 7), decimal(18, 4, 0, 7)},
        FixedCase{"BinaryOfSize", ColumnType::Binary, 3, counting(3), counting(3)},
        FixedCase{"BinarySizeZeroTakesOne", ColumnType::Binary, 0, counting(1), counting(1)},
        FixedCase{"UnknownOfSize", ColumnType::Unknown, 6, counting(6), counting(6)},
        FixedCase{"UnknownSizeZeroTakesFour", ColumnType::Unknown, 0, counting(4), counting(4)}),
    [](const auto& info) { return std::string(info.param.name); });

// Four bytes hold nothing past the skipped header, not even the bitmap: every column is NULL,
// names are still reported, and the Image column never reaches the factory.
TEST_F(RowDecoding, RowOfOnlyFourBytesIsAllNullWithNames) {
  const DecodedRow row = decode({column("id", 1, ColumnType::Int), column("flag", 2, ColumnType::Bit),
                                 column("text", 3, ColumnType::NVarChar), column("blob", 4, ColumnType::Image)},
                                row_of({}));
  // One pair per column even when no column could be read.
  ASSERT_EQ(row.size(), 4u);
  const char* names[] = {"id", "flag", "text", "blob"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(row[i].first, names[i]);
    EXPECT_TRUE(is_null(row[i].second)) << names[i];
  }
  EXPECT_TRUE(lob_sources_->calls.empty());
}

TEST_F(RowDecoding, NullFixedColumnStillTakesItsWidth) {
  const std::vector<ColumnDefinition> columns{column("a", 1, ColumnType::Int), column("b", 2, ColumnType::SmallInt)};
  // Bitmap 0x01 sets bit 0, which is ordinal 1. The Int is NULL but still takes its four bytes, so
  // the SmallInt reads 7 in both passes.
  for (std::uint8_t bitmap : {0x00, 0x01}) {
    const DecodedRow row = decode(columns, row_of({{bitmap}, u32(9), u16(7)}));
    EXPECT_TRUE(bitmap ? is_null(row[0].second) : same_value(row[0].second, std::int64_t{9}));
    EXPECT_TRUE(same_value(row[1].second, std::int64_t{7}));
  }
}

TEST_F(RowDecoding, NullBitIsChosenByOrdinal) {
  // Ordinals 2, 5, 0 and 9 among four columns: one bitmap byte, bits 1 and 4;
  // ordinal 0 has no bit and bit 8 lies past the bitmap.
  const std::vector<ColumnDefinition> columns{
      column("two", 2, ColumnType::TinyInt), column("five", 5, ColumnType::TinyInt),
      column("zero", 0, ColumnType::TinyInt), column("nine", 9, ColumnType::TinyInt)};
  // 0b1111'0001 sets bits 0 and 4..7. Ordinal 2 checks bit 1 (clear) and reads 1; ordinal 5 checks
  // bit 4 (set) and is NULL; ordinal 0 has no bit and reads 3; ordinal 9 would need bit 8, past
  // the single byte, and reads 4.
  const DecodedRow row = decode(columns, row_of({{0b1111'0001}, {1, 2, 3, 4}}));
  EXPECT_TRUE(same_value(row[0].second, std::uint64_t{1}));
  EXPECT_TRUE(is_null(row[1].second));
  EXPECT_TRUE(same_value(row[2].second, std::uint64_t{3}));
  EXPECT_TRUE(same_value(row[3].second, std::uint64_t{4}));
}

TEST_F(RowDecoding, BitColumnsReadTheirOwnBits) {
  // Nine bit columns (two bytes of bit area) around an Int; ordinal 3 is NULL.
  std::vector<ColumnDefinition> columns;
  for (std::uint16_t i = 1; i <= 10; ++i) {
    columns.push_back(i == 5 ? column("int", i, ColumnType::Int) : column("bit", i, ColumnType::Bit));
  }
  const Bytes bits{0b1010'0101, 0b0000'0001};  // bit columns 0..8: 1 0 1 0 0 1 0 1 1
  // Bitmap 0x0004 sets bit 2, so ordinal 3 is NULL even though its bit in the bit area is 1. The
  // bit area comes before the fixed area, so the Int sits after the two bit bytes. Bit columns
  // take bit area bits in column order, skipping the Int: ordinal 6 takes bit 4, and ordinal 10
  // takes bit 8, the first bit of the second byte.
  const DecodedRow row = decode(columns, row_of({u16(0x0004), bits, u32(42)}));
  const std::optional<bool> expected[] = {true, false, std::nullopt, false, {}, false, true, false, true, true};
  for (std::size_t i = 0; i < 10; ++i) {
    if (i == 4) {
      EXPECT_TRUE(same_value(row[i].second, std::int64_t{42}));
    } else if (!expected[i]) {
      EXPECT_TRUE(is_null(row[i].second)) << i;
    } else {
      EXPECT_TRUE(same_value(row[i].second, *expected[i])) << i;
    }
  }

  // Nine bit columns need two bit-area bytes and only one follows the bitmap, so every column is
  // NULL, the Int included.
  const DecodedRow short_row = decode(columns, row_of({u16(0), {0xFF}}));  // bit area cut short
  for (const auto& [name, value] : short_row) EXPECT_TRUE(is_null(value)) << name;
}

TEST_F(RowDecoding, FixedColumnPastTheRowEndsTheFixedArea) {
  const std::vector<ColumnDefinition> columns{
      column("a", 1, ColumnType::TinyInt), column("b", 2, ColumnType::Int), column("c", 3, ColumnType::TinyInt),
      column("d", 4, ColumnType::NVarChar)};
  // After a takes 0x11, three bytes remain and b needs four, so b is NULL. From there the fixed
  // area counts as ended: c is NULL although a byte is left, and the NVarChar after it is NULL
  // too.
  const DecodedRow row = decode(columns, row_of({{0x00}, {0x11}, {0x22, 0x33, 0x44}}));
  EXPECT_TRUE(same_value(row[0].second, std::uint64_t{0x11}));
  EXPECT_TRUE(is_null(row[1].second));
  EXPECT_TRUE(is_null(row[2].second));
  EXPECT_TRUE(is_null(row[3].second));
}

TEST_F(RowDecoding, AllVariableNullSkipsTheOffsetArray) {
  const std::vector<ColumnDefinition> columns{
      column("n", 1, ColumnType::Int), column("s", 2, ColumnType::NVarChar), column("b", 3, ColumnType::Bit),
      column("v", 4, ColumnType::VarBinary)};
  // 0b1010 sets bits 1 and 3, ordinals 2 and 4, which are both variable columns, so no offset
  // array is read. The bit byte comes next and the Int after it.
  const DecodedRow row = decode(columns, row_of({{0b1010}, {0x01}, u32(5)}));
  EXPECT_TRUE(same_value(row[0].second, std::int64_t{5}));
  EXPECT_TRUE(is_null(row[1].second));
  EXPECT_TRUE(same_value(row[2].second, true));
  EXPECT_TRUE(is_null(row[3].second));

  // With one variable column not NULL the missing offset array leaves both NULL.
  const DecodedRow cut = decode(columns, row_of({{0b1000}, {0x01}, u32(5), {0x00}}));
  EXPECT_TRUE(same_value(cut[0].second, std::int64_t{5}));
  EXPECT_TRUE(is_null(cut[1].second));
  EXPECT_TRUE(same_value(cut[2].second, true));
}

TEST_F(RowDecoding, EachTextColumnUsesItsOwnSingleByteFlag) {
  const std::vector<ColumnDefinition> columns{column("wide", 1, ColumnType::NVarChar),
                                              column("narrow", 2, ColumnType::NVarChar)};
  // Entries are starts in the data area; the high bit 0x8000 marks single-byte text and is not
  // part of the start. wide takes bytes 0..2, E9 00, as UTF-16, giving one character; narrow takes
  // bytes 2..4 one byte per character, giving C3 A9 for 0xE9 and a NUL for 0x00.
  const DecodedRow row = decode(columns, row_of({{0x00}, u16(0x0000), u16(0x8002), {0xE9, 0x00, 0xE9, 0x00}}));
  EXPECT_TRUE(same_value(row[0].second, std::string("\xC3\xA9")));
  EXPECT_TRUE(same_value(row[1].second, std::string("\xC3\xA9\0", 3)));
}

// Three VarBinary columns over the data area "ABCDEF".
struct OffsetCase {
  const char* name;
  // Offset array entries for x, y and z, in column order.
  std::uint16_t entries[3];
  // Expected bytes per column; nullopt means the column must be NULL.
  std::optional<std::string> values[3];
};
void PrintTo(const OffsetCase& c, std::ostream* os) { *os << c.name; }

class VariableOffsets : public RowDecoding, public ::testing::WithParamInterface<OffsetCase> {};

// Each value runs from its entry to the next entry's start; the last one runs to the end of the
// data area.
TEST_P(VariableOffsets, CutTheDataArea) {
  const OffsetCase& c = GetParam();
  const DecodedRow row =
      decode({column("x", 1, ColumnType::VarBinary), column("y", 2, ColumnType::VarBinary),
              column("z", 3, ColumnType::VarBinary)},
             row_of({{0x00}, u16(c.entries[0]), u16(c.entries[1]), u16(c.entries[2]), {'A', 'B', 'C', 'D', 'E', 'F'}}));
  for (std::size_t i = 0; i < 3; ++i) {
    if (!c.values[i]) {
      EXPECT_TRUE(is_null(row[i].second)) << i;
    } else {
      EXPECT_TRUE(same_value(row[i].second, Bytes(c.values[i]->begin(), c.values[i]->end()))) << i;
    }
  }
}

// StartAfterNextStart: x is [0,5) and ends at y's entry even though y itself is NULL, since y
// starts at 5 after z's 3; z is [3,6). StartPastData: y's span [2,7) passes the six data bytes,
// and z starts at 7, so both are NULL. FlagIsNotPartOfTheOffset: with 0x8000 masked off the starts
// are 1, 3 and 6, so x is BC and z is empty; the flag does not change VarBinary values.
INSTANTIATE_TEST_SUITE_P(
    Entries, VariableOffsets,
    ::testing::Values(OffsetCase{"InOrder", {0, 2, 4}, {"AB", "CD", "EF"}},
                      OffsetCase{"StartAfterNextStart", {0, 5, 3}, {"ABCDE", std::nullopt, "DEF"}},
                      OffsetCase{"StartPastData", {0, 2, 7}, {"AB", std::nullopt, std::nullopt}},
                      OffsetCase{"EmptyValues", {2, 2, 2}, {"", "", "CDEF"}},
                      OffsetCase{"FlagIsNotPartOfTheOffset", {0x8001, 0x8003, 0x8006}, {"BC", "DEF", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RowDecoding, LongValuesAreReferencesGivenToTheFactory) {
  const std::vector<ColumnDefinition> columns{column("text", 1, ColumnType::NText),
                                              column("image", 2, ColumnType::Image),
                                              column("short", 3, ColumnType::NText)};
  // 11 bytes: four for the length 300, four unread, then three in-row bytes.
  const Bytes text = lob_reference(300, {'x', 'y', 'z'});
  const Bytes image = lob_reference(70000, {});
  const Bytes short_ref{1, 2, 3, 4, 5, 6, 7};
  // The data area begins right after the offset array, so each start is the running total of the
  // earlier values' sizes: 0, 11 and 19.
  const auto image_start = static_cast<std::uint16_t>(text.size());
  const auto short_start = static_cast<std::uint16_t>(image_start + image.size());
  // Entry 0x8000 is start 0 with the single-byte flag, which the text LazyLob reports below.
  const DecodedRow row = decode(columns, row_of({{0x00}, u16(0x8000), u16(image_start), u16(short_start), text,
                                                 image, short_ref}));

  // All three references reach the factory in column order, the seven-byte one included.
  ASSERT_EQ(lob_sources_->calls.size(), 3u);
  EXPECT_EQ(lob_sources_->calls[0], (std::pair<Bytes, std::uint64_t>{{'x', 'y', 'z'}, 300}));
  EXPECT_EQ(lob_sources_->calls[1], (std::pair<Bytes, std::uint64_t>{{}, 70000}));
  EXPECT_EQ(lob_sources_->calls[2], (std::pair<Bytes, std::uint64_t>{{}, 0}));  // under 8 bytes: empty value

  const auto& text_lob = std::get<domain::LazyLob>(row[0].second);
  const auto& image_lob = std::get<domain::LazyLob>(row[1].second);
  const auto& short_lob = std::get<domain::LazyLob>(row[2].second);
  // The text flag comes from the NText type, and the single-byte flag comes from the entry's high
  // bit.
  EXPECT_TRUE(text_lob.is_text());
  EXPECT_TRUE(text_lob.single_byte_text());
  EXPECT_EQ(text_lob.length(), 300u);
  EXPECT_FALSE(image_lob.is_text());
  EXPECT_FALSE(image_lob.single_byte_text());
  EXPECT_EQ(image_lob.length(), 70000u);
  EXPECT_TRUE(short_lob.is_text());
  EXPECT_EQ(short_lob.length(), 0u);
}

TEST_F(RowDecoding, ShortLongValueReferenceThroughTheRealFactoryIsEmpty) {
  // One zero page is enough: a reference with no declared length never reads a page.
  auto storage = std::make_shared<testing::MemoryPageStorage>(std::vector<Bytes>{Bytes(testing::kPageSize, 0)});
  auto pages = std::make_shared<PageDirectory>(sweep_plain_pages(*storage));
  const RowDecoder decoder(std::make_shared<LobSourceFactory>(storage, pages), RowFormat::Plain);
  TableDefinition table;
  table.columns = {column("t", 1, ColumnType::NText)};
  // Three data bytes are under eight, so the real factory must also give an empty source rather
  // than read a length from them.
  const Bytes bytes = row_of({{0x00}, u16(0), {0x41, 0x00, 0x42}});
  const DecodedRow row = decoder.decode_row(table, ByteView(bytes));
  const auto& lob = std::get<domain::LazyLob>(row[0].second);
  EXPECT_EQ(lob.length(), 0u);
  EXPECT_EQ(lob.source()->chunk_count(), 0u);
  EXPECT_TRUE(lob.read_bytes().empty());
}

TEST_F(RowDecoding, ColumnsSharingAnOrdinalFillTheFirst) {
  // Both Ints take four bytes and both VarBinary columns take an entry. The value decoded later
  // lands in the first column with that ordinal, so a becomes 2 and c becomes q, while b and d
  // stay NULL under their own names.
  const DecodedRow row = decode({column("a", 1, ColumnType::Int), column("b", 1, ColumnType::Int),
                                 column("c", 2, ColumnType::VarBinary), column("d", 2, ColumnType::VarBinary)},
                                row_of({{0x00}, u32(1), u32(2), u16(0), u16(1), {'p', 'q'}}));
  ASSERT_EQ(row.size(), 4u);
  EXPECT_EQ(row[1].first, "b");
  EXPECT_TRUE(same_value(row[0].second, std::int64_t{2}));
  EXPECT_TRUE(is_null(row[1].second));
  EXPECT_TRUE(same_value(row[2].second, Bytes{'q'}));
  EXPECT_TRUE(is_null(row[3].second));
}

// Engine rows: byte 0..3 the number of stored columns, areas sized over the
// stored columns only, every column at its SysColumnPosition.
ColumnDefinition placed(const char* name, std::uint16_t ordinal, ColumnType type, std::uint16_t position,
                        std::uint16_t size = 0, bool fixed = true) {
  // position is read only in Engine rows: a byte offset in the fixed area for fixed columns, an
  // index into the offset array for variable ones, and a bit index for Bit columns.
  ColumnDefinition c = column(name, ordinal, type, size);
  c.position = position;
  // Chooses the area for Unknown columns in Engine rows; Plain rows ignore it.
  c.fixed = fixed;
  return c;
}

Bytes engine_row(std::uint32_t stored_columns, std::initializer_list<Bytes> parts) {
  // The count is four little-endian bytes in place of the four unread bytes of a Plain row.
  Bytes out = u32(stored_columns);
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes utf16(std::string_view ascii) {
  Bytes out;
  // UTF-16LE for ASCII: each character followed by a zero byte, so "hi" is four bytes.
  for (char ch : ascii) out.insert(out.end(), {static_cast<std::uint8_t>(ch), 0});
  return out;
}

TEST_F(RowDecoding, AWalkDecodesEachRowAsAFreshDecoderDoes) {
  TableDefinition table;
  table.columns = {column("a", 1, ColumnType::Int), column("b", 1, ColumnType::Int),
                   column("name", 2, ColumnType::NVarChar), column("data", 3, ColumnType::VarBinary),
                   column("flag", 4, ColumnType::Bit), column("code", 5, ColumnType::Binary, 2)};
  // Long enough to need heap storage, so reusing a string from an earlier row is exercised.
  const Bytes long_text = utf16("a text longer than any short-string buffer");
  // Each row, in order: bitmap, one bit byte, the two Ints sharing ordinal 1, the two-byte Binary,
  // then two entries and the data. The third row flags name as single-byte and leaves data empty;
  // the last row's entry 9 lies past its four data bytes.
  const std::vector<Bytes> rows{
      row_of({{0x00}, {0x01}, u32(1), u32(2), {'c', 'd'}, u16(0), u16(static_cast<std::uint16_t>(long_text.size())), long_text, {'p', 'q'}}),
      row_of({{0b0110}, {0x00}, u32(3), u32(4), {'e', 'f'}, u16(0), u16(0)}),  // name and data NULL
      row_of({{0x00}, {0x01}, u32(5), u32(6), {'g', 'h'}, u16(0x8000), u16(2), {'h', 0xE9}, {}}),
      row_of({{0x00}}),                                                        // cut short
      row_of({{0x00}, {0x00}, u32(7), u32(8), {'i', 'j'}, u16(0), u16(6), utf16("abc"), {'r'}}),
      row_of({{0x00}, {0x01}, u32(9), u32(10), {'k', 'l'}, u16(0), u16(9), utf16("xy")})};  // offsets past the row
  expect_walk_matches_fresh_decodes(RowDecoder(lob_sources_, RowFormat::Plain), table, rows);
}

class EngineRowDecoding : public RowDecoding {
 protected:
  // Same as decode() but in Engine format, so positions and the stored count apply.
  DecodedRow decode_engine(std::vector<ColumnDefinition> columns, const Bytes& row) {
    TableDefinition table;
    table.name = "t";
    table.columns = std::move(columns);
    return RowDecoder(lob_sources_, RowFormat::Engine).decode_row(table, ByteView(row));
  }
};

TEST_F(EngineRowDecoding, PositionsPlaceColumnsOutOfClassOrder) {
  const std::vector<ColumnDefinition> columns{
      placed("a", 1, ColumnType::Int, 4),      placed("b", 2, ColumnType::SmallInt, 0),
      placed("c", 3, ColumnType::NVarChar, 1), placed("d", 4, ColumnType::NVarChar, 0),
      placed("e", 5, ColumnType::Bit, 1),      placed("f", 6, ColumnType::Bit, 0)};
  // Bit area: f = bit 0 (set), e = bit 1. Fixed area: b at 0, two bytes not
  // read, a at 4. Offset array: d's entry, then c's, which runs to the row's end.
  const Bytes bytes = engine_row(6, {{0x00}, {0b01}, u16(0x1234), {0xEE, 0xEE}, u32(77), u16(0), u16(4),
                                     utf16("dd"), utf16("c")});
  // Fixed columns are placed by byte offset, so the two 0xEE bytes between b and a are never read.
  const DecodedRow row = decode_engine(columns, bytes);
  EXPECT_TRUE(same_value(row[0].second, std::int64_t{77}));
  EXPECT_TRUE(same_value(row[1].second, std::int64_t{0x1234}));
  EXPECT_TRUE(same_value(row[2].second, std::string("c")));
  EXPECT_TRUE(same_value(row[3].second, std::string("dd")));
  EXPECT_TRUE(same_value(row[4].second, false));
  EXPECT_TRUE(same_value(row[5].second, true));
}

// Nine columns, of which a row written before the ninth was added stores
// eight: a one-byte bitmap (not two), and the absent Int at position 7 takes
// no room, so the offset array follows the seven stored fixed bytes.
TEST_F(EngineRowDecoding, ShortRowStoresOnlyItsFirstColumns) {
  // Seven TinyInts at fixed positions 0..6 fill seven bytes.
  std::vector<ColumnDefinition> columns;
  for (std::uint16_t i = 1; i <= 7; ++i) {
    columns.push_back(placed("tiny", i, ColumnType::TinyInt, static_cast<std::uint16_t>(i - 1)));
  }
  columns.push_back(placed("text", 8, ColumnType::NVarChar, 0));
  columns.push_back(placed("added", 9, ColumnType::Int, 7));

  // Count 8 stores ordinals 1..8: one bitmap byte, and the added Int at position 7 is skipped, so
  // the offset array starts right after the seven TinyInts.
  const DecodedRow short_row =
      decode_engine(columns, engine_row(8, {{0x00}, {1, 2, 3, 4, 5, 6, 7}, u16(0), utf16("hi")}));
  for (std::size_t i = 0; i < 7; ++i) EXPECT_TRUE(same_value(short_row[i].second, std::uint64_t{i + 1})) << i;
  EXPECT_TRUE(same_value(short_row[7].second, std::string("hi")));
  EXPECT_TRUE(is_null(short_row[8].second));

  // The same table's full row: a two-byte bitmap and the Int after the tiny ints.
  const DecodedRow full_row =
      decode_engine(columns, engine_row(9, {{0x00, 0x00}, {1, 2, 3, 4, 5, 6, 7}, u32(99), u16(0), utf16("hi")}));
  EXPECT_TRUE(same_value(full_row[7].second, std::string("hi")));
  EXPECT_TRUE(same_value(full_row[8].second, std::int64_t{99}));
}

TEST_F(EngineRowDecoding, NcharRealAndUnlistedTypes) {
  float single = 1234.123f;
  std::uint32_t single_bits;
  std::memcpy(&single_bits, &single, sizeof single);
  // Fixed area: nchar takes its size of 8 bytes (four UTF-16 units) at 0, real takes 4 bytes at 8,
  // and the fixed Unknown takes its size of 2 at 12. The Unknown with fixed false is a variable
  // column at entry 0, so its size of 50 does not matter.
  const std::vector<ColumnDefinition> columns{
      placed("nchar", 1, ColumnType::NChar, 0, 8),
      placed("real", 2, ColumnType::Real, 8),
      placed("unlisted-variable", 3, ColumnType::Unknown, 0, 50, false),
      placed("unlisted-fixed", 4, ColumnType::Unknown, 12, 2, true),
      placed("varbinary", 5, ColumnType::VarBinary, 1)};
  const DecodedRow row = decode_engine(
      columns, engine_row(5, {{0x00}, utf16("ab  "), u32(single_bits), {9, 8}, u16(0), u16(3), {1, 2, 3, 7}}));
  EXPECT_TRUE(same_value(row[0].second, std::string("ab  ")));  // padding is part of the value
  // Real is read as a 4-byte float and widened; 1234.123f is exactly 1234.123046875 as a double.
  EXPECT_TRUE(same_value(row[1].second, 1234.123046875));
  EXPECT_TRUE(same_value(row[2].second, Bytes{1, 2, 3}));
  EXPECT_TRUE(same_value(row[3].second, Bytes{9, 8}));
  EXPECT_TRUE(same_value(row[4].second, Bytes{7}));
}

TEST_F(EngineRowDecoding, PlainRowsPlaceUnlistedCodesInTheFixedAreaAndIgnorePositions) {
  const std::vector<ColumnDefinition> columns{placed("u", 1, ColumnType::Unknown, 5, 2, false),
                                              placed("i", 2, ColumnType::TinyInt, 0)};
  // In Plain rows the Unknown takes its size of 2 in the fixed area first, despite position 5 and
  // fixed false, so the TinyInt reads the third byte.
  const DecodedRow row = decode(columns, row_of({{0x00}, {4, 5}, {6}}));
  EXPECT_TRUE(same_value(row[0].second, Bytes{4, 5}));
  EXPECT_TRUE(same_value(row[1].second, std::uint64_t{6}));
}

struct EngineMalformedCase {
  const char* name;
  Bytes row;
  // nullopt means the column must be NULL in that case.
  std::optional<std::int64_t> a;    // Int at fixed position 0
  std::optional<std::int64_t> b;    // Int at fixed position 4
  std::optional<std::string> text;  // NVarChar at entry 0
  std::optional<std::string> more;  // NVarChar at entry 1
};
void PrintTo(const EngineMalformedCase& c, std::ostream* os) { *os << c.name; }

class EngineMalformedRow : public EngineRowDecoding, public ::testing::WithParamInterface<EngineMalformedCase> {};

// a and b are placed at fixed bytes 0 and 4; text and more use offset entries 0 and 1.
TEST_P(EngineMalformedRow, LeavesOnlyTheAffectedColumnsNull) {
  const EngineMalformedCase& c = GetParam();
  const DecodedRow row =
      decode_engine({placed("a", 1, ColumnType::Int, 0), placed("b", 2, ColumnType::Int, 4),
                     placed("text", 3, ColumnType::NVarChar, 0), placed("more", 4, ColumnType::NVarChar, 1)},
                    c.row);
  // Checks a value when one is expected, otherwise checks NULL; the types follow each field of the
  // case.
  auto expect = [&](std::size_t i, const auto& expected) {
    if (expected) {
      EXPECT_TRUE(same_value(row[i].second, *expected)) << row[i].first;
    } else {
      EXPECT_TRUE(is_null(row[i].second)) << row[i].first;
    }
  };
  expect(0, c.a);
  expect(1, c.b);
  expect(2, c.text);
  expect(3, c.more);
}

// Cases: Whole uses starts 0 and 2 over four bytes. NoColumnCount has only three bytes, too few
// for the count. A count of 9 needs two bitmap bytes, and a count of 0xFFFFFFFF a bitmap far past
// the row, so both give all NULL. A count of 0 stores no column. Bitmap 0b1100 marks both text
// columns NULL, so no offset array is needed. In EntriesOutOfOrder text starts at 3, after more's
// 2, and is NULL. 0b0101 nulls ordinals 1 and 3.
const std::vector<EngineMalformedCase> kEngineMalformedCases{
        EngineMalformedCase{"Whole", engine_row(4, {{0x00}, u32(1), u32(2), u16(0), u16(2), utf16("xy")}),
                            1, 2, "x", "y"},
        EngineMalformedCase{"NoColumnCount", Bytes{4, 0, 0}, {}, {}, {}, {}},
        EngineMalformedCase{"BitmapCutShort", engine_row(9, {{0x00}}), {}, {}, {}, {}},
        EngineMalformedCase{"HugeColumnCount", engine_row(0xFFFFFFFF, {{0x00}, u32(1), u32(2)}), {}, {}, {}, {}},
        EngineMalformedCase{"ZeroColumnsStored", engine_row(0, {u32(1), u32(2)}), {}, {}, {}, {}},
        EngineMalformedCase{"SecondFixedCutShort", engine_row(4, {{0x00}, u32(1), {2, 0}}), 1, {}, {}, {}},
        EngineMalformedCase{"AllVariableNullWithoutOffsetArray", engine_row(4, {{0b1100}, u32(1), u32(2)}),
                            1, 2, {}, {}},
        EngineMalformedCase{"OffsetArrayCutShort", engine_row(4, {{0x00}, u32(1), u32(2), u16(0)}),
                            1, 2, {}, {}},
        EngineMalformedCase{"EntriesOutOfOrder", engine_row(4, {{0x00}, u32(1), u32(2), u16(3), u16(2), utf16("xy")}),
                            1, 2, {}, "y"},
        EngineMalformedCase{"StartPastData", engine_row(4, {{0x00}, u32(1), u32(2), u16(0), u16(5), utf16("xy")}),
                            1, 2, {}, {}},
        EngineMalformedCase{"NullBitsChosenByOrdinal",
                            engine_row(4, {{0b0101}, u32(1), u32(2), u16(0), u16(2), utf16("xy")}),
                            {}, 2, {}, "y"}};

INSTANTIATE_TEST_SUITE_P(Rows, EngineMalformedRow, ::testing::ValuesIn(kEngineMalformedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Rows storing different column counts, some malformed, one after the other
// in both orders: placement and values carried from one row to the next must
// never show in the next.
TEST_F(EngineRowDecoding, AWalkDecodesEachRowAsAFreshDecoderDoes) {
  TableDefinition table;
  table.columns = {placed("a", 1, ColumnType::Int, 0), placed("b", 2, ColumnType::Int, 4),
                   placed("text", 3, ColumnType::NVarChar, 0), placed("more", 4, ColumnType::NVarChar, 1)};
  std::vector<Bytes> rows;
  // The same rows as the parameterized cases, so every malformed shape is walked.
  for (const EngineMalformedCase& c : kEngineMalformedCases) rows.push_back(c.row);
  rows.push_back(engine_row(3, {{0x00}, u32(1), u32(2), u16(0), utf16("a text longer than a short string")}));
  const std::vector<Bytes> reversed(rows.rbegin(), rows.rend());
  rows.insert(rows.end(), reversed.begin(), reversed.end());
  expect_walk_matches_fresh_decodes(RowDecoder(lob_sources_, RowFormat::Engine), table, rows);
}

TEST_F(EngineRowDecoding, ColumnWithoutOrdinalIsNotStored) {
  // Ordinal 0 has no bitmap bit and no stored place, so it stays NULL even though it shares fixed
  // position 0 with one, which reads 5.
  const DecodedRow row = decode_engine({placed("zero", 0, ColumnType::TinyInt, 0),
                                        placed("one", 1, ColumnType::TinyInt, 0)},
                                       engine_row(1, {{0x00}, {5}}));
  EXPECT_TRUE(is_null(row[0].second));
  EXPECT_TRUE(same_value(row[1].second, std::uint64_t{5}));
}

}  // namespace
}  // namespace sdf::parsing
