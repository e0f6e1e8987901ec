#pragma once

#include <array>
#include <cstdint>

#include "sdf/domain/byte_view.h"

namespace sdf::parsing::crypto {

// One-shot SHA-256 and SHA-512 digests (FIPS 180-4) of any input, including
// an empty one.
std::array<std::uint8_t, 32> sha256(domain::ByteView data);
std::array<std::uint8_t, 64> sha512(domain::ByteView data);

}  // namespace sdf::parsing::crypto
