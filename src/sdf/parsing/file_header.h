#pragma once

#include <cstdint>

#include "sdf/domain/byte_view.h"
#include "sdf/domain/encryption_mode.h"

// The file header: every component that reads page 0 takes its offsets from
// here (the header of the other pages: page_header.h).
//
// File header (page 0), integers little-endian; no signature is checked.
//   offset  width  field
//   16      4      engine version stamp: 0x002DD714, 0x00357B9D, 0x00357DD9 and
//                  0x003D0900 seen in files the engine wrote; 0 in plain files
//   44      4      engine files: page number of the root map page
//                  (map layout: engine_page_map.cpp)
//   76      96     password verifier, the only encrypted bytes of page 0
//                  (layout: sdf_page_cipher.cpp)
//   184     4      encryption mode: 0 none, 1 RC4/SHA-1, 2 AES-128/SHA-1,
//                  3 AES-128/SHA-256, 4 AES-256/SHA-512; kept as stored
//   188     4      header salt, the key salt of the verifier

namespace sdf::parsing {

inline constexpr std::uint64_t kEngineStampOffset = 16;
inline constexpr std::uint64_t kRootMapPageOffset = 44;
inline constexpr std::uint64_t kPasswordVerifierOffset = 76;
inline constexpr std::uint64_t kPasswordVerifierSize = 96;
inline constexpr std::uint64_t kEncryptionModeOffset = 184;
inline constexpr std::uint64_t kHeaderSaltOffset = 188;

// A copy of the header that names `mode` as its encryption mode (a header that
// looks damaged, read as its pages say).
inline domain::Bytes header_naming_mode(domain::ByteView header, domain::EncryptionMode mode) {
  domain::Bytes out = header.to_bytes();
  for (std::uint64_t i = 0; i < 4; ++i) {
    out[kEncryptionModeOffset + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(mode) >> (8 * i));
  }
  return out;
}

}  // namespace sdf::parsing
