#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sdf/domain/byte_view.h"

namespace sdf::parsing::crypto {

// AES decryption (FIPS 197) in CBC mode (NIST SP 800-38A) for 128-bit and
// 256-bit keys. Immutable after construction; the key schedule is wiped when
// the object is destroyed.
class AesCbcDecryptor {
 public:
  static constexpr std::size_t kBlockSize = 16;

  // iv: 16 bytes, copied. Throws std::invalid_argument unless the key is 16 or
  // 32 bytes long.
  AesCbcDecryptor(domain::ByteView key, const std::uint8_t* iv);
  ~AesCbcDecryptor();
  AesCbcDecryptor(const AesCbcDecryptor&) = delete;
  AesCbcDecryptor& operator=(const AesCbcDecryptor&) = delete;

  // Plaintext of the same length as `ciphertext`; every call starts from the
  // initialisation vector, and no padding is checked or removed. Throws
  // std::invalid_argument when the length is not a multiple of 16.
  domain::Bytes decrypt(domain::ByteView ciphertext) const;

 private:
  void decrypt_block(std::uint8_t* state) const;
  void add_round_key(std::uint8_t* state, int round) const;

  std::vector<std::uint32_t> round_keys_;  // 4 * (rounds_ + 1) words, big-endian bytes
  int rounds_;
  std::array<std::uint8_t, kBlockSize> iv_{};
};

}  // namespace sdf::parsing::crypto
