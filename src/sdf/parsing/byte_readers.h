#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "sdf/domain/byte_view.h"

namespace sdf::parsing {

using domain::ByteView;

// Little-endian field readers, assembled byte by byte so host byte order and
// alignment never matter. They do not check bounds.
// REQUIRES: offset + width <= view.size()
inline std::uint16_t read_u16(ByteView view, std::uint64_t offset) {
  const std::uint8_t* p = view.data() + offset;
  return static_cast<std::uint16_t>(std::uint16_t{p[0]} | std::uint16_t{p[1]} << 8);
}

inline std::uint32_t read_u32(ByteView view, std::uint64_t offset) {
  const std::uint8_t* p = view.data() + offset;
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

inline std::uint64_t read_u64(ByteView view, std::uint64_t offset) {
  return std::uint64_t{read_u32(view, offset)} | std::uint64_t{read_u32(view, offset + 4)} << 32;
}

inline double read_double(ByteView view, std::uint64_t offset) {
  const std::uint64_t bits = read_u64(view, offset);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

inline std::array<std::uint8_t, 16> read_16_bytes(ByteView view, std::uint64_t offset) {
  std::array<std::uint8_t, 16> out;
  std::memcpy(out.data(), view.data() + offset, out.size());
  return out;
}

// Entry k of a packed page-id list starting at `list_offset`: three 20-bit ids
// per little-endian u64, id k at bits 20*(k%3) of word k/3; bits 60..63 unused.
// Long values' page-id lists and the page map share this packing.
// REQUIRES: list_offset + 8 * (k / 3) + 8 <= view.size()
inline std::uint32_t read_packed_page_id(ByteView view, std::uint64_t list_offset, std::uint64_t k) {
  return static_cast<std::uint32_t>((read_u64(view, list_offset + 8 * (k / 3)) >> (20 * (k % 3))) & 0xFFFFF);
}

}  // namespace sdf::parsing
