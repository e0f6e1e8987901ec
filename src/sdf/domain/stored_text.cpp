#include "sdf/domain/stored_text.h"

#include <cstdint>

namespace sdf::domain {
namespace {

// Writes cp as UTF-8 at `at`; returns the end. Room for four bytes is the caller's.
char* put_utf8(char* at, std::uint32_t cp) {
  if (cp < 0x80) {
    *at++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *at++ = static_cast<char>(0xC0 | (cp >> 6));
    *at++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp <= 0xFFFF) {
    *at++ = static_cast<char>(0xE0 | (cp >> 12));
    *at++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *at++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *at++ = static_cast<char>(0xF0 | (cp >> 18));
    *at++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *at++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *at++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return at;
}

}  // namespace

std::string decode_stored_text(ByteView stored, bool single_byte) {
  std::string out;
  decode_stored_text_into(stored, single_byte, out);
  return out;
}

// The result is written into room for the longest it can be (two bytes per
// single byte, three per unit: a pair's four bytes take two units), then cut.
void decode_stored_text_into(ByteView stored, bool single_byte, std::string& out) {
  const std::uint8_t* in = stored.data();
  if (single_byte) {
    out.resize(stored.size() * 2);
    char* at = out.data();
    for (std::uint64_t i = 0; i < stored.size(); ++i) at = put_utf8(at, in[i]);
    out.resize(static_cast<std::size_t>(at - out.data()));
    return;
  }
  const std::uint64_t units = stored.size() / 2;
  out.resize(units * 3);
  char* at = out.data();
  for (std::uint64_t i = 0; i < units; ++i) {
    const std::uint32_t unit = std::uint32_t{in[2 * i]} | std::uint32_t{in[2 * i + 1]} << 8;
    if (unit < 0x80) {
      *at++ = static_cast<char>(unit);
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
      const std::uint32_t low = std::uint32_t{in[2 * i + 2]} | std::uint32_t{in[2 * i + 3]} << 8;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        at = put_utf8(at, 0x10000 + (unit - 0xD800) * 0x400 + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    at = put_utf8(at, unit);
  }
  out.resize(static_cast<std::size_t>(at - out.data()));
}

bool is_valid_utf8(std::string_view text) {
  const auto* in = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t lead = in[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint8_t low = 0x80;  // the range of the second byte, narrower after some leads
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;   // overlong below U+10000
      if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
    } else {
      return false;
    }
    if (n - i < length || in[i + 1] < low || in[i + 1] > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if ((in[i + k] & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace sdf::domain
