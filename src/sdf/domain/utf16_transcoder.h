#pragma once

#include <cstddef>
#include <cstdint>

namespace sdf::domain {

// The longest UTF-8 form of `units` UTF-16 units: three bytes per unit (a
// surrogate pair's four bytes take two units).
constexpr std::size_t utf8_room_for_units(std::size_t units) { return units * 3; }

// The longest UTF-8 form of `count` single-byte code points (0..255).
constexpr std::size_t utf8_room_for_bytes(std::size_t count) { return count * 2; }

// Writes the UTF-8 form of `units` UTF-16LE units read from `in` (unaligned)
// to `out`, which has room for utf8_room_for_units(units) bytes; returns the
// bytes written. A surrogate pair becomes one four-byte sequence; an unpaired
// surrogate is written as the three-byte sequence of its own value (so the
// result is then not valid UTF-8, and strict decoders reject it). Runs of
// ASCII and of two-byte characters are converted eight units at a time.
std::size_t utf16le_to_utf8(const std::uint8_t* in, std::size_t units, char* out);

// Writes the UTF-8 form of `count` single-byte code points (Latin-1) read from
// `in` to `out`, which has room for utf8_room_for_bytes(count); returns the
// bytes written. Runs of ASCII are copied sixteen bytes at a time.
std::size_t latin1_to_utf8(const std::uint8_t* in, std::size_t count, char* out);

}  // namespace sdf::domain
