#pragma once

#include <cstdint>

namespace sdf::domain {

// The file header's encryption-mode field, taken as is:
// values outside the listed members are kept, never translated.
enum class EncryptionMode : std::uint32_t {
  NONE = 0,
  RC4_SHA1 = 1,
  AES128_SHA1 = 2,
  AES128_SHA256 = 3,
  AES256_SHA512 = 4,
};

}  // namespace sdf::domain
