// The CSV writer on values no writer-made file holds (extreme magnitudes,
// scales and tick counts) from stand-in components, run under the sanitizers;
// the expected texts are those the package's Python formatters give.

#include "sdf/application/csv_table_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "stand_in_table.h"

namespace sdf::application {
namespace {

using domain::Bytes;
using parsing::ColumnType;
using parsing::ColumnValue;
using testing::column;
using testing::decimal;
using testing::lob;
using testing::StandIns;

// One column type and stored value, with the exact text the writer must give for it; name also
// names the temp file and the test instance.
struct FieldCase {
  const char* name;
  ColumnType type;
  ColumnValue value;
  std::string text;  // the field as written, quotes included
};

class Field : public ::testing::TestWithParam<FieldCase> {};

// Opens the file in binary so the CRLF line ends come back unchanged for comparison.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Each case gets its own file under the gtest temp directory, so cases never share one.
std::string temp_path(const std::string& name) { return ::testing::TempDir() + "csv_" + name + ".csv"; }

// A one-column, one-row table with default options must give the header "v" and the field, each
// ended by CRLF.
TEST_P(Field, IsWrittenAsThePackageWritesIt) {
  auto parts = std::make_shared<StandIns>();
  parts->columns = {column("v", GetParam().type)};
  parts->values = {{GetParam().value}};
  const std::string path = temp_path(GetParam().name);
  const CsvResult result = CsvTableWriter(*testing::open(parts), "T", {"v"}, CsvOptions{}).write(path);
  EXPECT_EQ(result.rows, 1u);
  EXPECT_EQ(read_file(path), "v\r\n" + GetParam().text + "\r\n");
  std::remove(path.c_str());
}

// Fills every magnitude byte with 0xFF, which the expected text shows is 2^128−1, 39 digits; with
// the third field set to 1, no minus sign is written.
parsing::DecimalValue widest(std::uint8_t scale) {
  parsing::DecimalValue d{38, scale, 1, {}};
  d.magnitude.fill(0xFF);
  return d;
}

// Money is a count of ten-thousandths, so −1 gives −0.0001. At scale 255 the 39 digits follow 216
// zeros after the point. The last-day time is 4294967295 ticks at 1/300 s, or 14316557.65 s; less
// 165 days this leaves 60557.65 s, which is 16:49:17.65. Floats follow Python repr: 1e15 keeps its
// digits and 1e16 switches to an exponent. Real is shortest single-precision text. The GUID's
// first three groups come out byte-reversed.
INSTANTIATE_TEST_SUITE_P(
    Values, Field,
    ::testing::Values(
        FieldCase{"MoneyLowest", ColumnType::Money, parsing::MoneyValue{std::numeric_limits<std::int64_t>::min()},
                  "-922337203685477.5808"},
        // exact, although the nearest double to the highest count rounds up past it
        FieldCase{"MoneyHighest", ColumnType::Money, parsing::MoneyValue{std::numeric_limits<std::int64_t>::max()},
                  "922337203685477.5807"},
        FieldCase{"MoneyMinusOne", ColumnType::Money, parsing::MoneyValue{-1}, "-0.0001"},
        FieldCase{"DecimalAll128Bits", ColumnType::Numeric, widest(0), "340282366920938463463374607431768211455"},
        FieldCase{"DecimalScaleOverDigits", ColumnType::Numeric, decimal(45, true, 5),
                  "0.000000000000000000000000000000000000000000005"},
        FieldCase{"DecimalScale255", ColumnType::Numeric, widest(255),
                  "0." + std::string(255 - 39, '0') + "340282366920938463463374607431768211455"},
        FieldCase{"DecimalNegativeZero", ColumnType::Numeric, decimal(2, false, 0), "-0.00"},
        FieldCase{"FirstDay", ColumnType::DateTime, parsing::DateTimeValue{-693595, 0}, "0001-01-01T00:00:00"},
        // every tick a 32-bit count holds: the hour wraps, the date stays
        FieldCase{"LastDayMostTicks", ColumnType::DateTime, parsing::DateTimeValue{2958463, 0xFFFFFFFF},
                  "9999-12-31T16:49:17.650000"},
        FieldCase{"SmallestSubnormal", ColumnType::Float, 5e-324, "5e-324"},
        FieldCase{"SixteenDigitsBeforeThePoint", ColumnType::Float, 1e15, "1000000000000000.0"},
        FieldCase{"SeventeenDigitsBeforeThePoint", ColumnType::Float, 1e16, "1e+16"},
        FieldCase{"NegativeZero", ColumnType::Float, -0.0, "-0.0"},
        FieldCase{"RealLargest", ColumnType::Real, 3.4028234663852886e38, "3.4028235e+38"},
        FieldCase{"RealSmallestSubnormal", ColumnType::Real, 1.401298464324817e-45, "1e-45"},
        FieldCase{"EmptyBinaryIsQuotedApartFromNull", ColumnType::VarBinary, Bytes{}, "\"\""},
        FieldCase{"BinaryPadding", ColumnType::VarBinary, Bytes{0xFF}, "/w=="},
        FieldCase{"LongText", ColumnType::NText, lob({'"', 0, 'x', 0}, true), "\"\"\"x\""},
        FieldCase{"Guid", ColumnType::UniqueIdentifier,
                  parsing::GuidValue{{0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC,
                                      0xDD, 0xEE, 0xFF}},
                  "00112233-4455-6677-8899-aabbccddeeff"}),
    [](const auto& info) { return std::string(info.param.name); });

// Day 2958464 is one past the last day 2958463 that FirstDay's neighbour case writes.
TEST(CsvTableWriter, ABadValueStopsTheWriteWhenAskedTo) {
  auto parts = std::make_shared<StandIns>();
  parts->columns = {column("when", ColumnType::DateTime)};
  parts->values = {{parsing::DateTimeValue{2958464, 0}}};
  CsvOptions options;
  options.on_bad_value = CsvBadValue::Raise;
  const std::string path = temp_path("raise");
  // Raise throws std::runtime_error out of write; the file's contents after the throw are not
  // checked.
  EXPECT_THROW(CsvTableWriter(*testing::open(parts), "T", {"when"}, options).write(path), std::runtime_error);
  options.on_bad_value = CsvBadValue::StoredBytes;
  // With StoredBytes, the field is the value's stored bytes in base64, and the reason is logged as
  // damage with "column <name>: " before it.
  options.bad_value_reason = [](const ColumnValue&) { return std::string("out of range"); };
  // A fresh database is opened, so the damage checked below comes only from the StoredBytes write.
  const auto database = testing::open(parts);
  CsvTableWriter(*database, "T", {"when"}, options).write(path);
  EXPECT_EQ(read_file(path), "when\r\nAAAAAIAkLQA=\r\n");  // ticks 0, then day 2958464 little-endian
  ASSERT_EQ(database->damage().size(), 1u);
  EXPECT_EQ(database->damage()[0].message, "column when: out of range");
  std::remove(path.c_str());
}

// The text a writer hands a sink, and whether it was closed.
struct TextSink : CsvSink {
  // Appends every piece, so out holds the whole text; closed lets a test check that write(sink)
  // closes the sink.
  void write(std::string_view text) override { out.append(text); }
  void close() override { closed = true; }
  std::string out;
  bool closed = false;
};

// Row 0's text holds a tab and a backslash, row 2's holds CRLF, and row 1 is NULL in t and img.
std::shared_ptr<StandIns> three_rows() {
  auto parts = std::make_shared<StandIns>();
  parts->columns = {column("id", ColumnType::Int), column("t", ColumnType::NVarChar), column("img", ColumnType::Image)};
  parts->values = {{std::int32_t{1}, std::string("a\tb\\"), lob({1, 2}, false)},
                   {std::int32_t{2}, std::monostate{}, std::monostate{}},
                   {std::int32_t{3}, std::string("c\r\nd"), lob({3}, false)}};
  return parts;
}

// TSV ends lines with "\n", uses a tab whatever delimiter says, escapes tab, backslash, CR and LF
// with a backslash, writes null_text for NULL, and gives the image bytes 1,2 as AQI=.
TEST(CsvTableWriter, WritesTsvToASinkUpToTheLimit) {
  CsvOptions options;
  options.tsv = true;
  options.delimiter = ";";  // not used by TSV
  options.null_text = "\\N";
  TextSink sink;
  EXPECT_EQ(CsvTableWriter(*testing::open(three_rows()), "T", {"id", "t", "img"}, options).write(sink).rows, 3u);
  EXPECT_EQ(sink.out, "id\tt\timg\n1\ta\\tb\\\\\tAQI=\n2\t\\N\t\\N\n3\tc\\r\\nd\tAw==\n");
  EXPECT_TRUE(sink.closed);
  // A max_rows of 0 writes only the header, not every row, and the reported row count equals the
  // limit.
  for (const std::uint64_t limit : {0, 2}) {
    options.max_rows = limit;
    TextSink limited;
    EXPECT_EQ(CsvTableWriter(*testing::open(three_rows()), "T", {"id"}, options).write(limited).rows, limit);
    EXPECT_EQ(limited.out, limit == 0 ? "id\n" : "id\n1\n2\n");
  }
}

// Columns come out in the listed order, not the table's. The store callback gets the column name,
// the zero-based row and the bytes, and its return replaces the field. That return is quoted
// because it holds a comma. The NULL image in row 1 is never handed to the store.
TEST(CsvTableWriter, HandsLongBinaryValuesToTheStore) {
  CsvOptions options;
  std::vector<std::string> stored;
  options.store = [&stored](const std::string& column, std::uint64_t row, const Bytes& data) {
    stored.push_back(column + std::to_string(row) + ":" + std::to_string(data.size()));
    return "f," + std::to_string(row);
  };
  TextSink sink;
  CsvTableWriter(*testing::open(three_rows()), "T", {"img", "id"}, options).write(sink);
  EXPECT_EQ(sink.out, "img,id\r\n\"f,0\",1\r\n,2\r\n\"f,2\",3\r\n");
  EXPECT_EQ(stored, (std::vector<std::string>{"img0:2", "img2:1"}));
}

// Only id is written, yet reading row 1 finds its out-of-range "when" value. That stops the write
// with CsvDamageFound after row 0 has reached the sink.
TEST(CsvTableWriter, StrictStopsBeforeTheRowWhoseReadingFoundDamage) {
  auto parts = three_rows();
  parts->columns[1] = column("when", ColumnType::DateTime);
  parts->values[0][1] = parsing::DateTimeValue{0, 0};
  parts->values[1][1] = parsing::DateTimeValue{2958464, 0};  // past 9999-12-31
  parts->values[2][1] = parsing::DateTimeValue{0, 0};
  CsvOptions options;
  options.strict = true;
  const auto database = testing::open(parts);
  TextSink sink;
  EXPECT_THROW(CsvTableWriter(*database, "T", {"id"}, options).write(sink), CsvDamageFound);
  EXPECT_EQ(sink.out, "id\r\n1\r\n");  // the rows before it, handed over
  ASSERT_EQ(database->damage().size(), 1u);
  EXPECT_EQ(database->damage()[0].row, 1u);
  TextSink again;  // damage already found stops a later write before any row
  EXPECT_THROW(CsvTableWriter(*database, "T", {"id"}, options).write(again), CsvDamageFound);
  EXPECT_EQ(again.out, "id\r\n");
}

// The bytes 0x00 0xD8 are a lone high surrogate. The error names the table, the zero-based row and
// the column before the reading's own message.
TEST(CsvTableWriter, ABadLongTextRaisesWhatReadingItRaises) {
  auto parts = std::make_shared<StandIns>();
  parts->columns = {column("note", ColumnType::NText)};
  parts->values = {{lob({'o', 0, 'k', 0}, true)}, {lob({'o', 0, 0x00, 0xD8}, true)}};  // an unpaired surrogate
  CsvOptions options;
  options.on_bad_value = CsvBadValue::Raise;
  TextSink sink;
  try {
    CsvTableWriter(*testing::open(parts), "T", {"note"}, options).write(sink);
    FAIL() << "no error";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "table T: row 1: column note: long text is not valid UTF-16 (an unpaired surrogate)");
  }
}

// NULL becomes null_text unquoted, while a real value equal to null_text is quoted to keep it
// apart, and an inner quote is doubled.
TEST(CsvTableWriter, FormatsOneLineAsItWritesARow) {
  CsvOptions options;
  options.null_text = "-";
  EXPECT_EQ(format_line({"1", std::nullopt, "-", "a\"b"}, options), "1,-,\"-\",\"a\"\"b\"\r\n");
  options.tsv = true;
  EXPECT_EQ(format_line({"1", std::nullopt, "a\tb"}, options), "1\t-\ta\\tb\n");
}

}  // namespace
}  // namespace sdf::application
