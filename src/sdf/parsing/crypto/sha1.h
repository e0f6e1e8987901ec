#pragma once

#include <array>
#include <cstdint>

#include "sdf/domain/byte_view.h"

namespace sdf::parsing::crypto {

// One-shot SHA-1 digest (FIPS 180-4) of any input, including an empty one.
// Used only for the key derivation of encryption mode 2.
std::array<std::uint8_t, 20> sha1(domain::ByteView data);

}  // namespace sdf::parsing::crypto
