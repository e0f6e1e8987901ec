// A table's rows consumed as an Arrow C stream, as another library would:
// schema, batches, buffers and every release callback (leaks and double frees
// show under the sanitizers). Rows come from stand-in components.

#include "sdf/application/arrow_table_stream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "stand_in_table.h"

namespace sdf::application {
namespace {

using domain::Bytes;
using parsing::ColumnDefinition;
using parsing::ColumnType;
using parsing::ColumnValue;
using parsing::DecodedRow;
using testing::column;
using testing::decimal;
using testing::lob;
using testing::open;
using testing::StandIns;

// Reads element `index` of buffer `buffer` as a T through memcpy, so a buffer at any alignment can
// be read; for example at<std::int32_t>(array, 1, 2) reads bytes 8 to 11 of buffer 1.
template <typename T>
T at(const ArrowArray* array, std::size_t buffer, std::size_t index) {
  T value;
  std::memcpy(&value, static_cast<const std::uint8_t*>(array->buffers[buffer]) + index * sizeof(T), sizeof(T));
  return value;
}

// Buffer 0 is the Arrow validity bitmap, least significant bit first; a null bitmap means every
// value is valid. Index 9 reads bit 1 of byte 1.
bool valid(const ArrowArray* array, std::size_t index) {
  return array->buffers[0] == nullptr || (static_cast<const std::uint8_t*>(array->buffers[0])[index / 8] >> (index % 8) & 1);
}

// Utf8 layout: buffer 1 holds int32 offsets and buffer 2 the bytes, so value `index` spans
// offsets[index] up to offsets[index + 1].
std::string text(const ArrowArray* array, std::size_t index) {
  const auto begin = at<std::int32_t>(array, 1, index), end = at<std::int32_t>(array, 1, index + 1);
  return std::string(static_cast<const char*>(array->buffers[2]) + begin, static_cast<std::size_t>(end - begin));
}

// Owns what a consumer holds and releases it at the end, as a consumer must.
struct Consumer {
  // Zero-initialised so that release stays null until the producer fills a structure; the
  // destructor calls only the callbacks that were set.
  ArrowArrayStream stream{};
  ArrowSchema schema{};
  std::vector<ArrowArray> batches;

  int next() {
    ArrowArray batch{};
    const int status = stream.get_next(&stream, &batch);
    // The end of the stream is a status of 0 with a released batch (release null), so the end call
    // adds nothing to `batches`.
    if (status == 0 && batch.release != nullptr) batches.push_back(batch);
    return status;
  }
  ~Consumer() {
    for (ArrowArray& batch : batches) batch.release(&batch);
    if (schema.release != nullptr) schema.release(&schema);
    if (stream.release != nullptr) stream.release(&stream);
  }
};

// Ten columns of different types over three rows: full values, a row of all NULLs, and edge values
// (largest money, empty text and long values, an all-0xFF row version).
std::shared_ptr<StandIns> every_kind() {
  auto parts = std::make_shared<StandIns>();
  parts->columns = {column("id", ColumnType::Int), column("flag", ColumnType::Bit),
                    column("price", ColumnType::Money), column("amount", ColumnType::Numeric, 10, 2),
                    column("when", ColumnType::DateTime), column("guid", ColumnType::UniqueIdentifier),
                    column("name", ColumnType::NVarChar), column("notes", ColumnType::NText),
                    column("photo", ColumnType::Image), column("version", ColumnType::RowVersion)};
  parsing::GuidValue guid;
  // Guid bytes 0 to 15: the first four are a little-endian field that the export writes
  // big-endian, so its first output byte is 3.
  for (std::uint8_t i = 0; i < 16; ++i) guid.bytes[i] = i;
  parts->values = {
      {std::int64_t{7}, true, parsing::MoneyValue{-12345}, decimal(0, false, 5), parsing::DateTimeValue{25567, 300},
       guid, std::string("Zoë"), lob({'h', 0, 'i', 0}, true), lob({1, 2, 3}, false), Bytes{0, 0, 0, 0, 0, 0, 0, 9}},
      {std::monostate{}, std::monostate{}, std::monostate{}, std::monostate{}, std::monostate{}, std::monostate{},
       std::monostate{}, std::monostate{}, std::monostate{}, std::monostate{}},
      {std::int64_t{-1}, false, parsing::MoneyValue{INT64_MAX}, decimal(3, true, 12340), parsing::DateTimeValue{-1, 0},
       guid, std::string(), lob({}, true), lob({}, false), Bytes(8, 0xFF)},
  };
  return parts;
}

TEST(ArrowTableStreamTest, SchemaNamesEachColumnAndItsType) {
  std::shared_ptr<SqlceDatabase> db = open(every_kind());
  Consumer c;
  export_table_stream(db, "T", {}, &c.stream);
  ASSERT_EQ(c.stream.get_schema(&c.stream, &c.schema), 0);
  EXPECT_STREQ(c.schema.format, "+s");
  ASSERT_EQ(c.schema.n_children, 10);
  // Money is exported as decimal128 with precision 19 and scale 4; datetime as a timestamp in
  // microseconds with no time zone; the guid and the row version as fixed-size binary of 16 and 8
  // bytes; NText and Image use 64-bit offsets.
  const char* formats[] = {"i", "b", "d:19,4", "d:10,2", "tsu:", "w:16", "u", "U", "Z", "w:8"};
  for (int i = 0; i < 10; ++i) {
    EXPECT_STREQ(c.schema.children[i]->format, formats[i]) << i;
    EXPECT_EQ(c.schema.children[i]->flags, ARROW_FLAG_NULLABLE) << i;
  }
  EXPECT_STREQ(c.schema.children[5]->name, "guid");
  const char* metadata = c.schema.children[5]->metadata;
  ASSERT_NE(metadata, nullptr);
  // Arrow metadata layout: an int32 pair count, then for each key and each value an int32 length
  // followed by its bytes.
  std::int32_t pairs, key_length;
  std::memcpy(&pairs, metadata, 4);
  std::memcpy(&key_length, metadata + 4, 4);
  EXPECT_EQ(pairs, 2);
  EXPECT_EQ(std::string(metadata + 8, key_length), "ARROW:extension:name");
  EXPECT_EQ(c.schema.children[0]->metadata, nullptr);
}

TEST(ArrowTableStreamTest, BatchesHoldTheValuesAndOutliveTheCallersDatabase) {
  std::shared_ptr<SqlceDatabase> db = open(every_kind());
  Consumer c;
  ArrowStreamOptions options;
  // Three rows at two per batch give batches of 2 and 1 rows; the third call is the end.
  options.batch_size = 2;
  export_table_stream(db, "T", options, &c.stream);
  // Only the stream's own reference keeps the database alive from here.
  db.reset();  // the stream keeps it
  ASSERT_EQ(c.next(), 0);
  ASSERT_EQ(c.next(), 0);
  ASSERT_EQ(c.next(), 0);  // the end: nothing added
  ASSERT_EQ(c.batches.size(), 2u);
  const ArrowArray& first = c.batches[0];
  const ArrowArray& second = c.batches[1];
  EXPECT_EQ(first.length, 2);
  EXPECT_EQ(second.length, 1);
  ArrowArray* const* cols = first.children;
  for (int i = 0; i < 10; ++i) {
    // Row 1 of the first batch is the all-NULL row, so each column has exactly one null, at index
    // 1.
    EXPECT_EQ(cols[i]->null_count, 1) << i;
    EXPECT_TRUE(valid(cols[i], 0) && !valid(cols[i], 1)) << i;
  }
  EXPECT_EQ(at<std::int32_t>(cols[0], 1, 0), 7);
  EXPECT_EQ(static_cast<const std::uint8_t*>(cols[1]->buffers[1])[0] & 1, 1);
  // -12345 in ten-thousandths is -1.2345; the int128 is two little-endian int64 words, and the
  // sign extension makes the high word -1.
  EXPECT_EQ(at<std::int64_t>(cols[2], 1, 0), -12345);  // low word of the int128, -1.2345
  EXPECT_EQ(at<std::int64_t>(cols[2], 1, 1), -1);       // high word: the sign
  EXPECT_EQ(at<std::int64_t>(cols[3], 1, 0), -500);     // -5 at scale 2
  // Day 25567 after 1900-01-01 is 1970-01-01; 300 ticks of 1/300 s make 1 s, which is 1,000,000
  // µs.
  EXPECT_EQ(at<std::int64_t>(cols[4], 1, 0), 1000000);  // 1970-01-01 00:00:01
  EXPECT_EQ(static_cast<const std::uint8_t*>(cols[5]->buffers[1])[0], 3);  // first field big-endian
  EXPECT_EQ(text(cols[6], 0), "Zoë");
  EXPECT_EQ(at<std::int64_t>(cols[7], 1, 1), 2);  // "hi", large offsets
  // "hi" in UTF-16LE becomes 2 UTF-8 bytes, so offset 1 is 2.
  EXPECT_EQ(at<std::int64_t>(cols[8], 1, 2), 3);  // the NULL adds no bytes
  // The offsets run 0, 3, 3, 3: the NULL in row 1 and the empty value in row 2 both add nothing.
  EXPECT_EQ(static_cast<const std::uint8_t*>(cols[9]->buffers[1])[7], 9);
  ArrowArray* const* last = second.children;
  EXPECT_EQ(at<std::int64_t>(last[2], 1, 0), INT64_MAX);  // money exact at its largest
  EXPECT_EQ(at<std::int64_t>(last[3], 1, 0), 1234);       // 12.340 rescaled to 12.34
  // Day -1 lies 25568 days before the Unix epoch, times 86,400,000,000 µs per day.
  EXPECT_EQ(at<std::int64_t>(last[4], 1, 0), (-1 - 25567) * 86400000000LL);
  EXPECT_EQ(last[0]->buffers[0], nullptr);  // no NULL in the batch: no bitmap
}

TEST(ArrowTableStreamTest, ValuesArrowCannotHoldAreNullAndReportedOrFailTheStream) {
  auto parts = std::make_shared<StandIns>();
  parts->columns = {column("amount", ColumnType::Numeric, 10, 2), column("when", ColumnType::DateTime),
                    column("name", ColumnType::NVarChar), column("photo", ColumnType::Image)};
  // Each value fails a different check: 12.345 cannot be held at scale 2, day 3000000 falls in
  // year 10113, the text does not decode, and the 10-byte image is over the limit set below.
  parts->values = {{decimal(3, true, 12345), parsing::DateTimeValue{3000000, 0}, std::string("a\xED\xA0\x80"),
                    lob(Bytes(10, 1), false)}};
  std::shared_ptr<SqlceDatabase> db = open(parts);
  {
    Consumer c;
    ArrowStreamOptions options;
    // One below the 10-byte image, so it is skipped rather than read.
    options.max_value_bytes = 9;
    export_table_stream(db, "T", options, &c.stream);
    ASSERT_EQ(c.next(), 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c.batches.at(0).children[i]->null_count, 1) << i;
  }
  // Once the consumer has released everything, the findings are in the database's damage log, in
  // column order.
  std::vector<std::string> messages;
  for (const auto& f : db->damage()) messages.push_back(f.message);
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "column amount: numeric value does not fit decimal128 at scale 2",
                          "column when: datetime year 10113 is out of range",
                          "column name: text is not valid UTF-16",
                          "column photo: long value of 10 bytes is over max_value_bytes (9), not read"}));
  Consumer failing;
  ArrowStreamOptions raising;
  raising.raise_on_bad_value = true;
  export_table_stream(db, "T", raising, &failing.stream);
  // With raise_on_bad_value the first bad value fails get_next with EINVAL, and the error names
  // the table and the row index.
  EXPECT_EQ(failing.next(), EINVAL);
  EXPECT_STREQ(failing.stream.get_last_error(&failing.stream),
               "table T: row 0: column amount: numeric value does not fit decimal128 at scale 2");
  EXPECT_EQ(failing.next(), EIO);  // a failed stream stays failed
}

TEST(ArrowTableStreamTest, ABatchEndsWhenAColumnHoldsEnoughBytes) {
  auto parts = std::make_shared<StandIns>();
  parts->columns = {column("name", ColumnType::NVarChar)};
  for (int i = 0; i < 5; ++i) parts->values.push_back({std::string(10, 'x')});
  Consumer c;
  ArrowStreamOptions options;
  // Each row is 10 bytes: the first row holds 10, the second makes 20, which crosses 15 and ends
  // the batch, giving batches of 2, 2 and 1 rows.
  options.max_batch_bytes = 15;  // the second row crosses it
  export_table_stream(open(parts), "T", options, &c.stream);
  for (int call = 0; call < 4; ++call) ASSERT_EQ(c.next(), 0);  // three batches, then the end
  ASSERT_EQ(c.batches.size(), 3u);
  EXPECT_EQ(c.batches[0].length, 2);
  EXPECT_EQ(c.batches[2].length, 1);
}

TEST(ArrowTableStreamTest, UnknownTableThrowsBeforeTheStreamIsFilled) {
  std::shared_ptr<SqlceDatabase> db = open(every_kind());
  ArrowArrayStream stream{};
  // Throwing before the stream is filled leaves release null, so the caller has nothing to
  // release.
  EXPECT_THROW(export_table_stream(db, "nope", {}, &stream), std::out_of_range);
  EXPECT_EQ(stream.release, nullptr);
}

}  // namespace
}  // namespace sdf::application
