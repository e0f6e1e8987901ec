#include "sdf/domain/stored_text.h"

#include <cstdint>

namespace sdf::domain {
namespace {

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp <= 0xFFFF) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::string decode_stored_text(ByteView stored, bool single_byte) {
  std::string out;
  if (single_byte) {
    out.reserve(stored.size() * 2);
    for (std::uint8_t b : stored) append_utf8(out, b);
    return out;
  }
  const std::uint64_t units = stored.size() / 2;
  out.reserve(units * 3);
  for (std::uint64_t i = 0; i < units; ++i) {
    std::uint32_t unit = std::uint32_t{stored[2 * i]} | std::uint32_t{stored[2 * i + 1]} << 8;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
      std::uint32_t low = std::uint32_t{stored[2 * i + 2]} | std::uint32_t{stored[2 * i + 3]} << 8;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + (unit - 0xD800) * 0x400 + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    append_utf8(out, unit);
  }
  return out;
}

}  // namespace sdf::domain
