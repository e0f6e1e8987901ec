#include "sdf/domain/stored_text.h"

#include "sdf/domain/utf16_transcoder.h"

namespace sdf::domain {

std::string decode_stored_text(ByteView stored, bool single_byte) {
  std::string out;
  decode_stored_text_into(stored, single_byte, out);
  return out;
}

// The result is written into room for the longest it can be, then cut.
void decode_stored_text_into(ByteView stored, bool single_byte, std::string& out) {
  const std::size_t count = single_byte ? stored.size() : stored.size() / 2;  // an odd last byte is ignored
  out.resize(single_byte ? utf8_room_for_bytes(count) : utf8_room_for_units(count));
  const std::size_t written = single_byte ? latin1_to_utf8(stored.data(), count, out.data())
                                          : utf16le_to_utf8(stored.data(), count, out.data());
  out.resize(written);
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
