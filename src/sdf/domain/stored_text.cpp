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

}  // namespace sdf::domain
