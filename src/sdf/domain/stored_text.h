#pragma once

#include <string>
#include <string_view>

#include "sdf/domain/byte_view.h"

namespace sdf::domain {

// Stored text to UTF-8. With single_byte set every byte is one code point
// (0..255); otherwise the bytes are UTF-16LE units, an odd last byte ignored.
// Unpaired surrogates are written as three-byte sequences, so the result is
// then not valid UTF-8 and Python's strict decoding rejects it.
std::string decode_stored_text(ByteView stored, bool single_byte);

// Whether `text` is UTF-8 as a strict decoder takes it: no surrogate code
// points, no overlong forms, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view text);

// decode_stored_text into `out`, replacing what it held and reusing its storage.
void decode_stored_text_into(ByteView stored, bool single_byte, std::string& out);

}  // namespace sdf::domain
