#include "sdf/parsing/sdf_page_cipher.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "sdf/domain/exceptions.h"
#include "sdf/parsing/crypto/aes.h"
#include "sdf/parsing/crypto/sha1.h"
#include "sdf/parsing/crypto/sha2.h"
#include "sdf/parsing/file_header.h"
#include "sdf/parsing/page_header.h"

// Password-protected file. Integers little-endian.
// Header page (page 0, offsets: file_header.h), never encrypted except the
// verifier: the password verifier is the AES-CBC ciphertext of the encoded
// password padded with zero bytes to 96 bytes, keyed with the header salt;
// modes 2, 3 and 4 are readable here.
// Any other page (its header: page_header.cpp): a page of class 3 or more is
// encrypted, its page salt the key salt, and bytes 16..4095 the AES-CBC
// ciphertext of the plaintext's; the page head (bytes 0..15) is never encrypted.
// Every ciphertext uses CBC with a zero initialisation vector, no padding.
//
// Encoded password: each byte of the password followed by 0x00 (UTF-16LE for
// ASCII; a byte of 0x80 or above is widened the same way, as a single unit).
// Key for a salt, from m = encoded password || 4 salt bytes:
//   mode 3: first 16 bytes of SHA-256(m), AES-128
//   mode 4: first 32 bytes of SHA-512(m), AES-256
//   mode 2: h = SHA-1(m); the key is the first 16 bytes of
//           SHA-1((64 x 0x36) with h xored into its first 20 bytes) ||
//           SHA-1((64 x 0x5C) with h xored into its first 20 bytes), AES-128.
//           The first digest alone gives 20 bytes, so the 0x5C half never
//           reaches a 16-byte key and is not computed.

namespace sdf::parsing {

using domain::Bytes;
using domain::ByteView;
using domain::EncryptionMode;

namespace {

constexpr std::size_t kMaxPasswordLength = 40;
constexpr std::size_t kSaltSize = 4;
constexpr std::size_t kEncryptedFrom = domain::kPageHeadSize;
constexpr std::array<std::uint8_t, crypto::AesCbcDecryptor::kBlockSize> kZeroIv{};

bool is_readable_mode(std::uint32_t mode) {
  return mode == static_cast<std::uint32_t>(EncryptionMode::AES128_SHA1) ||
         mode == static_cast<std::uint32_t>(EncryptionMode::AES128_SHA256) ||
         mode == static_cast<std::uint32_t>(EncryptionMode::AES256_SHA512);
}

}  // namespace

bool SdfPageCipher::decrypts(EncryptionMode mode) { return is_readable_mode(static_cast<std::uint32_t>(mode)); }

SdfPageCipher::SdfPageCipher(ByteView header, std::string password) : mode_(EncryptionMode::NONE) {
  {
    const crypto::WipeOnExit wipe_password(password.data(), password.size());
    if (password.size() > kMaxPasswordLength) {
      throw std::invalid_argument("password exceeds maximum supported length");
    }
    if (header.size() != domain::kPageSize) {
      throw std::invalid_argument("header page must be 4096 bytes");
    }
    const std::uint32_t mode = read_u32(header, kEncryptionModeOffset);
    if (!is_readable_mode(mode)) throw domain::UnsupportedEncryptionModeException(mode);
    mode_ = static_cast<EncryptionMode>(mode);

    crypto::SecretBytes encoded(2 * password.size());
    for (std::size_t i = 0; i < password.size(); ++i) {
      encoded[2 * i] = static_cast<std::uint8_t>(password[i]);
    }
    encoded_password_ = std::move(encoded);
  }
  keys_.emplace(mode_, encoded_password_.view());
  std::memcpy(verifier_.data(), header.data() + kPasswordVerifierOffset, kPasswordVerifierSize);
  std::memcpy(header_salt_.data(), header.data() + kHeaderSaltOffset, kSaltSize);
}

SdfPageCipher::~SdfPageCipher() = default;  // encoded_password_ wipes itself

void SdfPageCipher::decrypt_with_salt(ByteView salt, ByteView ciphertext, std::uint8_t* out) const {
  std::array<std::uint8_t, PageKeyDeriver::kMaxKeySize> key;
  const crypto::WipeOnExit wipe_key(key.data(), key.size());
  keys_->derive(salt.data(), key.data());
  crypto::AesCbcDecryptor(ByteView(key.data(), keys_->key_size()), kZeroIv.data()).decrypt(ciphertext, out);
}

bool SdfPageCipher::verify_password() const {
  std::array<std::uint8_t, kPasswordVerifierSize> plain;
  const crypto::WipeOnExit wipe_plain(plain.data(), plain.size());
  decrypt_with_salt(ByteView(header_salt_.data(), header_salt_.size()),
                    ByteView(verifier_.data(), verifier_.size()), plain.data());
  // Expected: the encoded password, then zero bytes up to 96. Every byte is
  // compared, so the time taken does not depend on where a mismatch lies.
  std::uint8_t difference = 0;
  for (std::size_t i = 0; i < kPasswordVerifierSize; ++i) {
    const std::uint8_t expected = i < encoded_password_.size() ? encoded_password_[i] : 0;
    difference |= static_cast<std::uint8_t>(plain[i] ^ expected);
  }
  return difference == 0;
}

Bytes SdfPageCipher::decrypt_page(std::uint64_t page_number, ByteView page) const {
  if (page.size() != domain::kPageSize) throw std::invalid_argument("page must be 4096 bytes");
  Bytes out = page.to_bytes();
  if (page_number == 0) {
    decrypt_with_salt(ByteView(header_salt_.data(), header_salt_.size()),
                      ByteView(verifier_.data(), verifier_.size()), out.data() + kPasswordVerifierOffset);
    return out;
  }
  if (page_class_of_word(page_word_of(page)) < kFirstEncryptedClass) return out;
  // In place: the body of `out` is still the ciphertext here.
  decrypt_with_salt(page.subview(0, kSaltSize),
                    ByteView(out.data() + kEncryptedFrom, out.size() - kEncryptedFrom),
                    out.data() + kEncryptedFrom);
  return out;
}

domain::PageStart SdfPageCipher::decrypt_page_start(std::uint64_t page_number, ByteView page) const {
  static_assert(domain::kPageStartSize == kEncryptedFrom + crypto::AesCbcDecryptor::kBlockSize,
                "the start is the clear head and the first cipher block");
  if (page_number == 0) return IPageCipher::decrypt_page_start(page_number, page);  // the header's own layout
  if (page.size() != domain::kPageSize) throw std::invalid_argument("page must be 4096 bytes");
  domain::PageStart start{};
  std::copy_n(page.data(), start.size(), start.begin());
  if (page_class_of_word(page_word_of(page)) < kFirstEncryptedClass) return start;
  decrypt_with_salt(page.subview(0, kSaltSize), ByteView(start.data() + kEncryptedFrom, start.size() - kEncryptedFrom),
                    start.data() + kEncryptedFrom);
  return start;
}

void SdfPageCipher::decrypt_page_starts(std::span<const std::uint64_t> page_numbers,
                                        std::span<domain::PageStart> starts) const {
  // Page 0's start lies before the verifier, so it is stored as it reads.
  static_assert(kPasswordVerifierOffset >= domain::kPageStartSize, "the header's start is never encrypted");
  constexpr std::size_t kLanes = PageKeyDeriver::kLanes;
  static_assert(kLanes == crypto::AesCbcDecryptor::kLanes, "the keys of one batch decrypt together");
  std::array<std::array<std::uint8_t, PageKeyDeriver::kMaxKeySize>, kLanes> keys;
  const crypto::WipeOnExit wipe_keys(keys.data(), sizeof keys);
  std::uint8_t* key_out[kLanes];
  for (std::size_t lane = 0; lane < kLanes; ++lane) key_out[lane] = keys[lane].data();
  const std::uint8_t* salts[kLanes];
  domain::PageStart* waiting[kLanes];
  std::size_t count = 0;
  std::uint8_t* blocks[kLanes];
  const auto decrypt_waiting = [&] {
    keys_->derive_many(salts, key_out, count);
    for (std::size_t lane = 0; lane < count; ++lane) blocks[lane] = waiting[lane]->data() + kEncryptedFrom;
    crypto::AesCbcDecryptor::decrypt_first_blocks(key_out, keys_->key_size(), blocks, count);
    count = 0;
  };
  for (std::size_t i = 0; i < page_numbers.size() && i < starts.size(); ++i) {
    domain::PageStart& start = starts[i];
    if (page_numbers[i] == 0) continue;
    if (page_class_of_word(page_word_of(ByteView(start.data(), start.size()))) < kFirstEncryptedClass) continue;
    salts[count] = start.data();  // the page salt is the start's first four bytes
    waiting[count] = &start;
    if (++count == kLanes) decrypt_waiting();
  }
  if (count != 0) decrypt_waiting();
}

}  // namespace sdf::parsing
