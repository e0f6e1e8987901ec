#pragma once

#include <array>
#include <cstdint>

#include "sdf/domain/byte_view.h"
#include "sdf/domain/encryption_mode.h"
#include "sdf/parsing/crypto/sha2.h"

namespace sdf::parsing {

// The AES key of each page salt of a password-protected file (derivation:
// sdf_page_cipher.cpp). For modes 3 and 4 the digest input, the encoded
// password followed by the salt, is padded once here, and the blocks that
// lie wholly before the salt are compressed once: a key then costs writing
// four salt bytes into a copy of the rest and compressing that. The prepared
// blocks hold the password, so they are wiped on destruction, and every copy
// made for a key is wiped before the call returns. No heap per key (mode 2
// aside, which keeps the general digests).
class PageKeyDeriver {
 public:
  static constexpr std::size_t kSaltSize = 4;
  static constexpr std::size_t kMaxKeySize = 32;
  // The most keys derive_many computes side by side.
  static constexpr std::size_t kLanes = 4;

  // REQUIRES: mode is 2, 3 or 4; encoded_password is at most 80 bytes.
  PageKeyDeriver(domain::EncryptionMode mode, domain::ByteView encoded_password);
  ~PageKeyDeriver();
  PageKeyDeriver(const PageKeyDeriver&) = delete;
  PageKeyDeriver& operator=(const PageKeyDeriver&) = delete;

  // 32 bytes for mode 4, 16 otherwise.
  std::size_t key_size() const { return key_size_; }
  // Writes key_size() bytes to `key` for the kSaltSize bytes at `salt`.
  void derive(const std::uint8_t* salt, std::uint8_t* key) const;
  // The same for count (at most kLanes) salts; mode 4 computes them together.
  void derive_many(const std::uint8_t* const* salts, std::uint8_t* const* keys, std::size_t count) const;

 private:
  static constexpr std::size_t kMaxPrepared = 128;  // two SHA-256 blocks, one SHA-512 block

  domain::EncryptionMode mode_;
  std::size_t key_size_;
  // Modes 3 and 4: the padded message from the first block holding a salt
  // byte on, the salt's place in it, and the state after the blocks before it.
  std::array<std::uint8_t, kMaxPrepared> prepared_{};
  std::size_t prepared_size_ = 0;
  std::size_t salt_at_ = 0;
  crypto::Sha256State midstate256_{};
  crypto::Sha512State midstate512_{};
  // Mode 2: the encoded password itself.
  std::array<std::uint8_t, 80> password_{};
  std::size_t password_size_ = 0;
};

}  // namespace sdf::parsing
