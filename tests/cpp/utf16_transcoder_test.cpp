#include "sdf/domain/utf16_transcoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace sdf::domain {
namespace {

std::vector<std::uint8_t> from_hex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Converts through the transcoder from an odd address, so that no load is aligned.
std::string utf8_of_units(const std::vector<std::uint8_t>& utf16le) {
  std::vector<std::uint8_t> shifted(utf16le.size() + 1);
  std::copy(utf16le.begin(), utf16le.end(), shifted.begin() + 1);
  const std::size_t units = utf16le.size() / 2;
  std::string out(utf8_room_for_units(units), '\0');
  out.resize(utf16le_to_utf8(shifted.data() + 1, units, out.data()));
  return out;
}

// An independent statement of the conversion: code points first (a high
// surrogate before a low one is a pair, any other surrogate stands for
// itself), then each code point's UTF-8 bytes.
std::string expected_utf8(const std::vector<std::uint16_t>& units) {
  std::vector<std::uint32_t> points;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::uint32_t u = units[i];
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      points.push_back(0x10000 + ((u - 0xD800) << 10) + (units[++i] - 0xDC00u));
    } else {
      points.push_back(u);
    }
  }
  std::string out;
  for (const std::uint32_t p : points) {
    const int extra = p < 0x80 ? 0 : p < 0x800 ? 1 : p < 0x10000 ? 2 : 3;
    static constexpr std::uint8_t kLead[] = {0x00, 0xC0, 0xE0, 0xF0};
    out.push_back(static_cast<char>(kLead[extra] | (p >> (6 * extra))));
    for (int k = extra - 1; k >= 0; --k) out.push_back(static_cast<char>(0x80 | ((p >> (6 * k)) & 0x3F)));
  }
  return out;
}

// Texts that reach each path of the eight-unit loop and its edges; the
// expected bytes are those of Python's "utf-8" codec with "surrogatepass".
TEST(Utf16Transcoder, ConvertsBlocksAndTheirEdges) {
  struct Case {
    const char* name;
    const char* utf16le;
    const char* utf8;
  };
  const Case cases[] = {
      {"ascii block and tail", "6100620063006400650066006700680069006a006b00", "6162636465666768696a6b"},
      {"two-byte block", "e900fc00df00f800c400d60016043604", "c3a9c3bcc39fc3b8c384c396d096d0b6"},
      {"one- and two-byte mix", "6100e9006200ff006300ff0764008000780079007a00", "61c3a962c3bf63dfbf64c28078797a"},
      {"three-byte unit in a block", "610062006300ac2064006500660067006800", "616263e282ac6465666768"},
      {"pair across a block's end", "61006200630064006500660067003dd800de680069006a00", "61626364656667f09f988068696a"},
      {"unpaired high surrogate at a block's end", "610062006300640065006600670000d8680069006a006b006c006d006e006f00",
       "61626364656667eda08068696a6b6c6d6e6f"},
      {"unpaired low surrogate at a block's start", "6100620063006400650066006700680000dc69006a006b006c006d006e006f007000",
       "6162636465666768edb080696a6b6c6d6e6f70"},
      {"high surrogate ending the text", "6100620063006400650066006700680069006a006b006c006d006e006f003dd8",
       "6162636465666768696a6b6c6d6e6feda0bd"},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> want = from_hex(c.utf8);
    EXPECT_EQ(utf8_of_units(from_hex(c.utf16le)), std::string(want.begin(), want.end())) << c.name;
  }
}

// Random texts of every length up to 70 units, drawn mostly from one class of
// units at a time so that whole blocks of each kind occur, with surrogates
// (paired, unpaired, reversed) sprinkled in.
TEST(Utf16Transcoder, AgreesWithTheCodePointConversionOnRandomTexts) {
  std::mt19937 rng(20240611);
  auto draw = [&](int kind) -> std::uint16_t {
    switch (kind) {
      case 0: return static_cast<std::uint16_t>(rng() % 0x80);
      case 1: return static_cast<std::uint16_t>(0x80 + rng() % 0x780);
      case 2: return static_cast<std::uint16_t>(0x800 + rng() % 0xD000);
      case 3: return static_cast<std::uint16_t>(0xD800 + rng() % 0x400);
      case 4: return static_cast<std::uint16_t>(0xDC00 + rng() % 0x400);
      default: return static_cast<std::uint16_t>(0xE000 + rng() % 0x2000);
    }
  };
  for (int trial = 0; trial < 4000; ++trial) {
    const int dominant = static_cast<int>(rng() % 3);
    const std::size_t length = rng() % 71;
    std::vector<std::uint16_t> units;
    for (std::size_t i = 0; i < length; ++i) {
      const unsigned roll = rng() % 100;
      if (roll < 80) {
        units.push_back(draw(dominant));
      } else if (roll < 90) {
        units.push_back(draw(static_cast<int>(rng() % 6)));
      } else {
        units.push_back(draw(3));
        units.push_back(draw(4));
      }
    }
    std::vector<std::uint8_t> bytes;
    for (const std::uint16_t u : units) {
      bytes.push_back(static_cast<std::uint8_t>(u));
      bytes.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    ASSERT_EQ(utf8_of_units(bytes), expected_utf8(units)) << "trial " << trial;
  }
}

TEST(Utf16Transcoder, Latin1AgreesWithTheCodePointConversion) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 2000; ++trial) {
    const std::size_t length = rng() % 70;
    const bool mostly_ascii = trial % 2 == 0;
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint16_t> units;
    for (std::size_t i = 0; i < length; ++i) {
      const auto b = static_cast<std::uint8_t>(mostly_ascii && rng() % 20 != 0 ? rng() % 0x80 : rng() % 0x100);
      bytes.push_back(b);
      units.push_back(b);
    }
    std::string out(utf8_room_for_bytes(length), '\0');
    out.resize(latin1_to_utf8(bytes.data(), length, out.data()));
    ASSERT_EQ(out, expected_utf8(units)) << "trial " << trial;
  }
}

}  // namespace
}  // namespace sdf::domain
