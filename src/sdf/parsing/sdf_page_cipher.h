#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "sdf/domain/byte_view.h"
#include "sdf/domain/encryption_mode.h"
#include "sdf/domain/i_page_cipher.h"
#include "sdf/parsing/crypto/secure_zero.h"
#include "sdf/parsing/page_key_deriver.h"

namespace sdf::parsing {

// Password verification and page decryption of a password-protected file
// (layout: sdf_page_cipher.cpp).
class SdfPageCipher : public domain::IPageCipher {
 public:
  // header: the 4096-byte page 0 as stored. The password is taken over and
  // wiped; no copy of it is kept. Throws std::invalid_argument for a password
  // over 40 bytes, then UnsupportedEncryptionModeException for a mode it
  // cannot decrypt. Whether the password verifies is verify_password's.
  SdfPageCipher(domain::ByteView header, std::string password);
  ~SdfPageCipher() override;
  SdfPageCipher(const SdfPageCipher&) = delete;
  SdfPageCipher& operator=(const SdfPageCipher&) = delete;

  // Whether this cipher decrypts files of the mode.
  static bool decrypts(domain::EncryptionMode mode);

  domain::EncryptionMode mode() const { return mode_; }
  bool verify_password() const override;
  domain::Bytes decrypt_page(std::uint64_t page_number, domain::ByteView page) const override;
  // One key derivation and one AES block: CBC decrypts a block from its own
  // ciphertext and the one before it, here the zero initialisation vector.
  domain::PageStart decrypt_page_start(std::uint64_t page_number, domain::ByteView page) const override;
  bool decrypts_starts_alone() const override { return true; }
  // Mode 4 derives the keys of four pages side by side.
  void decrypt_page_starts(std::span<const std::uint64_t> page_numbers,
                           std::span<domain::PageStart> starts) const override;

 private:
  // Writes ciphertext.size() bytes to `out`, which may be ciphertext.data().
  void decrypt_with_salt(domain::ByteView salt, domain::ByteView ciphertext, std::uint8_t* out) const;

  domain::EncryptionMode mode_;
  crypto::SecretBytes encoded_password_;  // each password byte followed by 0x00; wiped when freed
  std::optional<PageKeyDeriver> keys_;     // holds the password padded for the digest; wipes it
  std::array<std::uint8_t, 96> verifier_{};
  std::array<std::uint8_t, 4> header_salt_{};
};

}  // namespace sdf::parsing
