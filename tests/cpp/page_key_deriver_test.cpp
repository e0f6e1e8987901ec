// Keys derived from a prepared digest block against Python's hashlib
// (hashlib.sha256 / sha512 of the encoded password and the salt), for password
// lengths that put the salt and the padding in each place a block allows.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "sdf/domain/byte_view.h"
#include "sdf/domain/encryption_mode.h"
#include "sdf/parsing/crypto/sha2.h"
#include "sdf/parsing/page_key_deriver.h"
#include "test_pages.h"

namespace {

using sdf::domain::Bytes;
using sdf::domain::ByteView;
using sdf::domain::EncryptionMode;
using sdf::parsing::PageKeyDeriver;

Bytes encode(const std::string& password) {
  Bytes out;
  for (const char c : password) out.insert(out.end(), {static_cast<std::uint8_t>(c), 0});
  return out;
}

struct KeyCase {
  const char* name;
  std::string password;
  const char* sha256_key;  // mode 3: first 16 bytes
  const char* sha512_key;  // mode 4: first 32 bytes
};

class PreparedKey : public ::testing::TestWithParam<KeyCase> {};

const std::array<std::uint8_t, 4> kSalt = {0xde, 0xad, 0xbe, 0xef};

TEST_P(PreparedKey, EqualsTheDigestOfPasswordAndSalt) {
  const Bytes encoded = encode(GetParam().password);
  for (const auto& [mode, expected] : {std::pair{EncryptionMode::AES128_SHA256, GetParam().sha256_key},
                                       std::pair{EncryptionMode::AES256_SHA512, GetParam().sha512_key}}) {
    const PageKeyDeriver keys(mode, ByteView(encoded));
    Bytes key(keys.key_size());
    keys.derive(kSalt.data(), key.data());
    EXPECT_EQ(key, sdf::testing::from_hex(expected)) << static_cast<int>(mode);
  }
}

// Encoded lengths 0, 18, 52 (salt ends where SHA-256's padding no longer fits
// the block), 60 (salt ends the first block), 64 (salt opens the second) and
// 80 (the longest password).
INSTANTIATE_TEST_SUITE_P(
    Hashlib, PreparedKey,
    ::testing::Values(
        KeyCase{"Empty", "", "5f78c33274e43fa9de5659265c1d917e",
                "1284b2d521535196f22175d5f558104220a6ad7680e78b49fa6f20e57ea7b185"},
        KeyCase{"NineChars", "Secret!pw", "23cce76ffb056c19c6d38c2869de7315",
                "32940755664449e09096219e5fd479178735cfc0b06178eac2b7bafed1e115b9"},
        KeyCase{"TwentySixChars", std::string(26, 'x'), "4788fec66559cbcfaa7853f3ee91be57",
                "2430c24586abc8e538ce6c2adf78bb24742285290dde00915cf03ae322fd5be3"},
        KeyCase{"ThirtyChars", std::string(30, 'y'), "1d43031b156eb13f054c563596925d9f",
                "02a175c9f03f74d9cc1f0aca1f48da66958f11bd72f3886c6c3656e86f84e197"},
        KeyCase{"ThirtyTwoChars", std::string(32, 'z'), "7b3d204855e1e4bd1d5e7f72e3527339",
                "89e8ac438dd7b19a1e3a231752867322765430e8e0089489415da936175a7028"},
        KeyCase{"FortyChars", std::string(40, 'q'), "0dacfa67ee4db87133b7c771db95624e",
                "20a72ac7a862f19b3d79eb747a30b399aec8b895af142260b16a94e13cbd553f"}),
    [](const auto& info) { return std::string(info.param.name); });

// Keys computed side by side, for every batch size, equal keys one at a time,
// each with its own salt (a lane that took another lane's salt would show).
class KeysTogether : public ::testing::TestWithParam<EncryptionMode> {};

TEST_P(KeysTogether, EqualKeysOneAtATime) {
  const Bytes encoded = encode("Secret!pw");
  const PageKeyDeriver keys(GetParam(), ByteView(encoded));
  std::array<std::array<std::uint8_t, 4>, PageKeyDeriver::kLanes> salts;
  for (std::size_t i = 0; i < salts.size(); ++i) salts[i] = {static_cast<std::uint8_t>(i), 0x5a, 0xa5, static_cast<std::uint8_t>(7 * i)};
  for (std::size_t count = 1; count <= PageKeyDeriver::kLanes; ++count) {
    std::array<std::array<std::uint8_t, PageKeyDeriver::kMaxKeySize>, PageKeyDeriver::kLanes> together{};
    const std::uint8_t* salt_of[PageKeyDeriver::kLanes];
    std::uint8_t* key_of[PageKeyDeriver::kLanes];
    for (std::size_t i = 0; i < PageKeyDeriver::kLanes; ++i) salt_of[i] = salts[i].data(), key_of[i] = together[i].data();
    keys.derive_many(salt_of, key_of, count);
    for (std::size_t i = 0; i < PageKeyDeriver::kLanes; ++i) {
      std::array<std::uint8_t, PageKeyDeriver::kMaxKeySize> alone{};
      if (i < count) keys.derive(salts[i].data(), alone.data());
      EXPECT_EQ(together[i], alone) << "count " << count << ", key " << i;  // keys past count stay untouched
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, KeysTogether,
                         ::testing::Values(EncryptionMode::AES128_SHA1, EncryptionMode::AES128_SHA256,
                                           EncryptionMode::AES256_SHA512),
                         [](const auto& info) { return "Mode" + std::to_string(static_cast<int>(info.param)); });

}  // namespace
