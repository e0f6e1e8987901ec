/*
 * Checks that decode_stored_text turns stored text bytes into UTF-8, reading one byte per
 * character when single_byte is set and two-byte units otherwise, across a table of named cases
 * that includes broken surrogates and a trailing odd byte.
 */
#include "sdf/domain/stored_text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace sdf::domain {
namespace {

struct TextCase {
  const char* name;
  Bytes stored;
  bool single_byte;
  std::string utf8;
};
// Lets gtest print a failing case by its name instead of its raw bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class StoredText : public ::testing::TestWithParam<TextCase> {};

TEST_P(StoredText, ConvertsToUtf8) {
  EXPECT_EQ(decode_stored_text(ByteView(GetParam().stored), GetParam().single_byte), GetParam().utf8);
}

// The zero-and-top case passes an explicit length of 5 because its expected literal begins with a
// NUL byte that would otherwise end the string; the broken-input cases expect whatever can be
// decoded rather than an exception.
INSTANTIATE_TEST_SUITE_P(
    Texts, StoredText,
    ::testing::Values(
        TextCase{"SingleByteLatin1", {0x41, 0xE9}, true, "A\xC3\xA9"},
        TextCase{"SingleByteZeroAndTop", {0x00, 0x80, 0xFF}, true, std::string("\0\xC2\x80\xC3\xBF", 5)},
        TextCase{"Empty", {}, false, ""},
        TextCase{"Utf16Ascii", {0x41, 0x00, 0x42, 0x00}, false, "AB"},
        TextCase{"Utf16TwoAndThreeBytes", {0xE9, 0x00, 0x00, 0x08, 0xFF, 0xFF}, false,
                 "\xC3\xA9\xE0\xA0\x80\xEF\xBF\xBF"},
        TextCase{"SurrogatePair", {0x3D, 0xD8, 0x00, 0xDE}, false, "\xF0\x9F\x98\x80"},
        TextCase{"OddLastByteIgnored", {0x41, 0x00, 0x42, 0x00, 0x43}, false, "AB"},
        TextCase{"LoneLowSurrogate", {0x00, 0xDC}, false, "\xED\xB0\x80"},
        TextCase{"HighSurrogateAtEnd", {0x41, 0x00, 0x00, 0xD8}, false, "A\xED\xA0\x80"},
        TextCase{"HighSurrogateBeforeNonLow", {0x00, 0xD8, 0x41, 0x00}, false, "\xED\xA0\x80" "A"},
        TextCase{"HighSurrogateWithHalfUnitAfter", {0x00, 0xD8, 0x00}, false, "\xED\xA0\x80"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sdf::domain
