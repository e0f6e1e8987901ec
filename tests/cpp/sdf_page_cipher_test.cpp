// Tests of SdfPageCipher. Encrypted headers and pages are made here with a
// test-only AES encryptor (checked below against the published vectors), and
// two real files written by the engine are read where they are available.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sdf/application/file_opener.h"
#include "sdf/domain/byte_view.h"
#include "sdf/domain/encryption_mode.h"
#include "sdf/domain/exceptions.h"
#include "sdf/parsing/crypto/aes.h"
#include "sdf/parsing/crypto/sha1.h"
#include "sdf/parsing/crypto/sha2.h"
#include "sdf/parsing/sdf_page_cipher.h"
#include "test_pages.h"

namespace {

using sdf::domain::Bytes;
using sdf::domain::ByteView;
using sdf::domain::EncryptionMode;
using sdf::domain::kPageSize;
using sdf::domain::UnsupportedEncryptionModeException;
using sdf::parsing::SdfPageCipher;

using sdf::testing::from_hex;

// Copies length bytes starting at from. Callers keep from + length within bytes, since no bound is
// checked.
Bytes slice(const Bytes& bytes, std::size_t from, std::size_t length) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + length));
}

// --- Test-only AES encryption (FIPS 197 cipher, CBC per SP 800-38A). The
// S-box is derived from its definition (inverse in GF(2^8), then the affine
// map), not copied from the code under test.

std::uint8_t gf_mul(std::uint8_t a, std::uint8_t b) {
  std::uint8_t product = 0;
  while (b != 0) {
    if (b & 1) product ^= a;
    // Doubles a in GF(2^8). When the top bit shifts out, 0x1b is XORed in, as AES's field
    // polynomial requires, so each set bit of b adds a matching multiple of the original a.
    a = static_cast<std::uint8_t>(a << 1 ^ ((a & 0x80) ? 0x1b : 0));
    b >>= 1;
  }
  return product;
}

const std::array<std::uint8_t, 256>& test_sbox() {
  // Computed once, on first use, through a function-local static.
  static const std::array<std::uint8_t, 256> sbox = [] {
    std::array<std::uint8_t, 256> s{};
    for (int x = 0; x < 256; ++x) {
      std::uint8_t inverse = 0;  // x^254, and 0 for 0
      if (x != 0) {
        inverse = 1;
        // Multiplying by x 254 times gives x^254. That is the inverse, because every nonzero
        // element satisfies x^255 = 1.
        for (int i = 0; i < 254; ++i) inverse = gf_mul(inverse, static_cast<std::uint8_t>(x));
      }
      std::uint8_t v = 0x63;
      for (int shift = 0; shift < 5; ++shift) {
        // The affine map XORs 0x63 with the inverse rotated left by 0 through 4 bits.
        v ^= static_cast<std::uint8_t>(inverse << shift | inverse >> ((8 - shift) % 8));
      }
      s[x] = v;
    }
    return s;
  }();
  return sbox;
}

Bytes cbc_encrypt(const Bytes& key, const Bytes& iv, const Bytes& plaintext) {
  const auto& sbox = test_sbox();
  // nk is the key length in 32-bit words and rounds is nk + 6. A 16-byte key gives 4 words and 10
  // rounds; a 32-byte key gives 8 and 14.
  const std::size_t nk = key.size() / 4, rounds = nk + 6;
  Bytes w(16 * (rounds + 1));  // key schedule, byte by byte
  std::copy(key.begin(), key.end(), w.begin());
  std::uint8_t rcon = 1;
  // Each new word is the word nk back XOR a transformed copy of the previous word.
  for (std::size_t i = nk; i < 4 * (rounds + 1); ++i) {
    std::uint8_t t[4] = {w[4 * i - 4], w[4 * i - 3], w[4 * i - 2], w[4 * i - 1]};
    if (i % nk == 0) {
      const std::uint8_t first = t[0];
      // Rotation and substitution are done together, with t[0] saved first so the rotated-in value
      // is not lost. The round constant enters only the first byte.
      t[0] = static_cast<std::uint8_t>(sbox[t[1]] ^ rcon);
      t[1] = sbox[t[2]], t[2] = sbox[t[3]], t[3] = sbox[first];
      // rcon doubles in the field for each word that is a multiple of nk: 1, 2, 4, ... 0x80, then
      // 0x1b.
      rcon = gf_mul(rcon, 2);
    } else if (nk > 6 && i % nk == 4) {
      for (auto& b : t) b = sbox[b];
    }
    for (int j = 0; j < 4; ++j) w[4 * i + j] = w[4 * (i - nk) + j] ^ t[j];
  }
  Bytes out;
  Bytes chain = iv;
  // CBC chaining: each block is XORed with the previous ciphertext, or with the IV for the first
  // block. No padding is added, so the plaintext is taken as whole 16-byte blocks.
  for (std::size_t at = 0; at < plaintext.size(); at += 16) {
    std::uint8_t s[16];
    // The first AddRoundKey is folded into the CBC XOR.
    for (int i = 0; i < 16; ++i) s[i] = plaintext[at + i] ^ chain[i] ^ w[i];
    for (std::size_t round = 1; round <= rounds; ++round) {
      std::uint8_t t[16];
      for (int r = 0; r < 4; ++r) {  // SubBytes and ShiftRows (row r left by r)
        // The state is column-major, with byte r + 4c at row r and column c. Reading row r from
        // column c + r shifts that row left by r.
        for (int c = 0; c < 4; ++c) t[r + 4 * c] = sbox[s[r + 4 * ((c + r) % 4)]];
      }
      // The last round skips MixColumns, and t is copied straight back into s instead.
      for (int c = 0; c < 4 && round != rounds; ++c) {  // MixColumns
        const std::uint8_t* a = t + 4 * c;
        s[4 * c + 0] = gf_mul(a[0], 2) ^ gf_mul(a[1], 3) ^ a[2] ^ a[3];
        s[4 * c + 1] = a[0] ^ gf_mul(a[1], 2) ^ gf_mul(a[2], 3) ^ a[3];
        s[4 * c + 2] = a[0] ^ a[1] ^ gf_mul(a[2], 2) ^ gf_mul(a[3], 3);
        s[4 * c + 3] = gf_mul(a[0], 3) ^ a[1] ^ a[2] ^ gf_mul(a[3], 2);
      }
      if (round == rounds) std::copy(t, t + 16, s);
      for (int i = 0; i < 16; ++i) s[i] ^= w[16 * round + i];
    }
    out.insert(out.end(), s, s + 16);
    // The ciphertext just produced becomes the chain value for the next block.
    chain.assign(s, s + 16);
  }
  return out;
}

struct EncryptCase {
  const char* name;
  const char* key;
  const char* iv;
  const char* plaintext;
  const char* ciphertext;
};

class TestEncryptor : public ::testing::TestWithParam<EncryptCase> {};

// The encryptor that builds the fixtures below must itself be right.
TEST_P(TestEncryptor, ReproducesPublishedCiphertext) {
  EXPECT_EQ(cbc_encrypt(from_hex(GetParam().key), from_hex(GetParam().iv), from_hex(GetParam().plaintext)),
            from_hex(GetParam().ciphertext));
}

INSTANTIATE_TEST_SUITE_P(
    Published, TestEncryptor,
    ::testing::Values(
        // FIPS 197 appendix C.1 and C.3.
        EncryptCase{"Fips197C1", "000102030405060708090a0b0c0d0e0f", "00000000000000000000000000000000",
                    "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        EncryptCase{"Fips197C3", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
                    "00000000000000000000000000000000", "00112233445566778899aabbccddeeff",
                    "8ea2b7ca516745bfeafc49904b496089"},
        // NIST SP 800-38A F.2.1 (CBC-AES128.Encrypt), first two blocks.
        EncryptCase{"Sp80038aF21", "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
                    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
                    "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Fixtures.

const Bytes kZeroIv(16, 0);

// The password as the file hashes it: each byte followed by 0x00.
Bytes encode(std::string_view password) {
  Bytes out;
  for (char c : password) {
    out.push_back(static_cast<std::uint8_t>(c));
    // Characters in the ASCII range thus come out as UTF-16LE. Higher bytes are widened one by
    // one, as the non-ASCII test expects.
    out.push_back(0);
  }
  return out;
}

// Key derivation written out here from the file format, for building fixtures.
Bytes fixture_key(EncryptionMode mode, const Bytes& encoded, const Bytes& salt) {
  // The hash input is the encoded password followed directly by the salt.
  Bytes message = encoded;
  message.insert(message.end(), salt.begin(), salt.end());
  switch (mode) {
    case EncryptionMode::AES128_SHA256: {
      const auto d = sdf::parsing::crypto::sha256(message);
      // The SHA-256 mode keeps the first 16 digest bytes, and the SHA-512 mode below keeps the
      // first 32.
      return Bytes(d.begin(), d.begin() + 16);
    }
    case EncryptionMode::AES256_SHA512: {
      const auto d = sdf::parsing::crypto::sha512(message);
      return Bytes(d.begin(), d.begin() + 32);
    }
    default: {  // AES128_SHA1
      const auto h = sdf::parsing::crypto::sha1(message);
      Bytes inner(64, 0x36), outer(64, 0x5c);
      // The 20-byte SHA-1 digest is XORed into 64-byte blocks of 0x36 and 0x5c, and each block is
      // hashed. The two 20-byte results are joined, so the 16-byte key is simply the first 16
      // bytes of a.
      for (std::size_t i = 0; i < h.size(); ++i) inner[i] ^= h[i], outer[i] ^= h[i];
      const auto a = sdf::parsing::crypto::sha1(inner);
      const auto b = sdf::parsing::crypto::sha1(outer);
      Bytes both(a.begin(), a.end());
      both.insert(both.end(), b.begin(), b.end());
      return slice(both, 0, 16);
    }
  }
}

void put_u32(Bytes& b, std::size_t at, std::uint32_t v) {
  // Little-endian byte order, so v = 3 writes 03 00 00 00.
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

Bytes padded_verifier(const Bytes& encoded) {
  Bytes plain = encoded;
  // Pads with zeros to 96 bytes, six AES blocks. An encoded password longer than 96 bytes would be
  // cut here.
  plain.resize(96, 0);
  return plain;
}

const Bytes kHeaderSalt = {0x5a, 0x17, 0xc3, 0x09};

// A header page of the given mode whose every byte is set, so that a byte
// changed by mistake shows; the verifier is encrypted for `encoded`.
Bytes make_header(std::uint32_t mode, const Bytes& encoded) {
  Bytes header(kPageSize);
  // The pattern wraps modulo 256, so neighbouring bytes always differ.
  for (std::size_t i = 0; i < header.size(); ++i) header[i] = static_cast<std::uint8_t>(i * 7 + 1);
  // The mode is a little-endian u32 at offset 184, and the four-byte header salt follows at 188.
  put_u32(header, 184, mode);
  std::copy(kHeaderSalt.begin(), kHeaderSalt.end(), header.begin() + 188);
  // Only modes 2 to 4 get a verifier. Other modes keep the pattern bytes, so the unreadable-mode
  // tests still get a full-size header.
  if (mode >= 2 && mode <= 4) {
    const Bytes verifier = cbc_encrypt(fixture_key(static_cast<EncryptionMode>(mode), encoded, kHeaderSalt),
                                       kZeroIv, padded_verifier(encoded));
    // The 96 encrypted bytes fill offsets 76 through 171, the only bytes the header tests expect
    // decryption to change.
    std::copy(verifier.begin(), verifier.end(), header.begin() + 76);
  }
  return header;
}

// The plaintext of a data page: salt, page word with `byte6`, then content.
Bytes plain_page(const Bytes& salt, std::uint8_t byte6) {
  Bytes page(kPageSize);
  for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<std::uint8_t>(i * 13 + 5);
  // The salt fills bytes 0 to 3. Byte 6 then sets the page class the PageClass cases vary.
  std::copy(salt.begin(), salt.end(), page.begin());
  page[6] = byte6;
  return page;
}

// The page as stored: bytes 0..15 as they are, 16..4095 encrypted with the page salt.
Bytes stored_page(EncryptionMode mode, const Bytes& encoded, const Bytes& plain) {
  // The key comes from the page's own first four bytes, not from the header salt, and every page
  // uses a zero IV.
  const Bytes body = cbc_encrypt(fixture_key(mode, encoded, slice(plain, 0, 4)), kZeroIv,
                                 slice(plain, 16, kPageSize - 16));
  Bytes stored = slice(plain, 0, 16);
  stored.insert(stored.end(), body.begin(), body.end());
  return stored;
}

const std::string kPassword = "Secret!pw";

std::string mode_name(EncryptionMode mode) {
  switch (mode) {
    case EncryptionMode::AES128_SHA1: return "Mode2Sha1";
    case EncryptionMode::AES128_SHA256: return "Mode3Sha256";
    // Any mode other than the two named ones is reported as Mode4Sha512.
    default: return "Mode4Sha512";
  }
}

// --- Synthetic files of each readable mode.

class ReadableMode : public ::testing::TestWithParam<EncryptionMode> {
 protected:
  std::uint32_t mode_value() const { return static_cast<std::uint32_t>(GetParam()); }
  // GetParam is usable in a member initializer, because gtest sets the parameter before it
  // constructs the fixture.
  Bytes header_ = make_header(mode_value(), encode(kPassword));
};

TEST_P(ReadableMode, VerifiesTheRightPassword) {
  const SdfPageCipher cipher(ByteView(header_), kPassword);
  EXPECT_EQ(cipher.mode(), GetParam());
  EXPECT_TRUE(cipher.verify_password());
}

TEST_P(ReadableMode, WrongPasswordIsRefused) {
  // These differ from the right password by letter case, by a missing last character and by one
  // extra character.
  for (const std::string wrong : {"Secret!pW", "Secret!p", "Secret!pw1"}) {
    EXPECT_FALSE(SdfPageCipher(ByteView(header_), wrong).verify_password()) << wrong;
  }
}

TEST_P(ReadableMode, HeaderPageShowsOnlyTheDecryptedVerifier) {
  const SdfPageCipher cipher(ByteView(header_), kPassword);
  Bytes expected = header_;
  const Bytes verifier = padded_verifier(encode(kPassword));
  // Only offsets 76 to 171 differ from the stored header. Every other header byte must come back
  // unchanged.
  std::copy(verifier.begin(), verifier.end(), expected.begin() + 76);
  EXPECT_EQ(cipher.decrypt_page(0, ByteView(header_)), expected);
}

TEST_P(ReadableMode, EncryptedPageDecryptsWithItsOwnSalt) {
  const SdfPageCipher cipher(ByteView(header_), kPassword);
  const Bytes plain = plain_page({0xde, 0xad, 0xbe, 0xef}, 0x40);
  const Bytes stored = stored_page(GetParam(), encode(kPassword), plain);
  // Makes sure the fixture really encrypted the page; otherwise the decryption check below would
  // pass without doing anything.
  ASSERT_NE(stored, plain);
  EXPECT_EQ(cipher.decrypt_page(7, ByteView(stored)), plain);
  // The start alone (head and first block) decrypts to the same bytes.
  const sdf::domain::PageStart start = cipher.decrypt_page_start(7, ByteView(stored));
  EXPECT_EQ(Bytes(start.begin(), start.end()), slice(plain, 0, start.size()));
}

TEST_P(ReadableMode, PagesDifferingOnlyInSaltUseDifferentKeys) {
  const SdfPageCipher cipher(ByteView(header_), kPassword);
  const Bytes plain = plain_page({0x01, 0x02, 0x03, 0x04}, 0x40);
  Bytes other_salt = stored_page(GetParam(), encode(kPassword), plain);
  // Flipping the top bit of the first salt byte changes the derived key. The first 16 bytes still
  // come back as stored, but the body no longer decrypts to the plaintext.
  other_salt[0] ^= 0x80;
  const Bytes decrypted = cipher.decrypt_page(3, ByteView(other_salt));
  EXPECT_EQ(slice(decrypted, 0, 16), slice(other_salt, 0, 16));
  EXPECT_NE(slice(decrypted, 16, kPageSize - 16), slice(plain, 16, kPageSize - 16));
}

// Starts decrypted together (mode 4 four keys at a time) give the plaintext
// starts, for batches that fill the lanes, leave some empty, and mix in
// the header and pages stored in clear.
TEST_P(ReadableMode, StartsDecryptTogetherAsAlone) {
  const SdfPageCipher cipher(ByteView(header_), kPassword);
  // Everything below relies on the cipher reporting that it decrypts starts on their own.
  ASSERT_TRUE(cipher.decrypts_starts_alone());
  std::vector<std::uint64_t> numbers;
  std::vector<Bytes> stored;
  std::vector<Bytes> expected;
  for (std::uint8_t i = 0; i < 11; ++i) {
    // i = 3 and i = 8 are stored in clear with byte 6 set to 0x20. i = 6 is the header. The rest
    // are encrypted under salts built from i.
    const bool clear = i % 5 == 3;
    const Bytes plain = plain_page({i, static_cast<std::uint8_t>(0x11 * i), 0x42, static_cast<std::uint8_t>(~i)},
                                   clear ? 0x20 : 0x40);
    // Page numbers are 10 + i, except page 0 for the header at i = 6.
    numbers.push_back(i == 6 ? 0 : 10u + i);
    stored.push_back(i == 6 ? header_ : clear ? plain : stored_page(GetParam(), encode(kPassword), plain));
    // Each expected start is the plaintext's first kPageStartSize bytes. For the header, it is the
    // stored header itself.
    expected.push_back(slice(i == 6 ? header_ : plain, 0, sdf::domain::kPageStartSize));
  }
  // Batches of 1 to 11 pages move the header and the clear pages through different lane positions
  // and leave the last lane group part full.
  for (std::size_t count = 1; count <= numbers.size(); ++count) {
    std::vector<sdf::domain::PageStart> starts(count);
    // Each start is loaded with stored bytes. After the batch call, the same arrays are expected
    // to hold the plaintext.
    for (std::size_t i = 0; i < count; ++i) std::copy_n(stored[i].begin(), starts[i].size(), starts[i].begin());
    cipher.decrypt_page_starts(std::span(numbers).first(count), starts);
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(Bytes(starts[i].begin(), starts[i].end()), expected[i]) << count << " pages, page " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, ReadableMode,
                         ::testing::Values(EncryptionMode::AES128_SHA1, EncryptionMode::AES128_SHA256,
                                           EncryptionMode::AES256_SHA512),
                         [](const auto& info) { return mode_name(info.param); });

// --- Which pages are encrypted: the high nibble of byte 6 (page word bits 20..23).

struct PageClassCase {
  const char* name;
  std::uint8_t byte6;
  bool encrypted;
};

class PageClass : public ::testing::TestWithParam<PageClassCase> {};

TEST_P(PageClass, DecidesWhetherThePageIsDecrypted) {
  const Bytes header = make_header(3, encode(kPassword));
  const SdfPageCipher cipher(ByteView(header), kPassword);
  const Bytes plain = plain_page({0x10, 0x20, 0x30, 0x40}, GetParam().byte6);
  // Only pages whose byte 6 has a high nibble of 3 or more are encrypted. Full decryption and
  // start decryption must both give plain in every case.
  const Bytes stored =
      GetParam().encrypted ? stored_page(EncryptionMode::AES128_SHA256, encode(kPassword), plain) : plain;
  // Checks the fixture itself: an encrypted page must differ from its plaintext, and a clear page
  // must equal it.
  EXPECT_EQ(GetParam().encrypted, stored != plain);
  EXPECT_EQ(cipher.decrypt_page(5, ByteView(stored)), plain);
  const sdf::domain::PageStart start = cipher.decrypt_page_start(5, ByteView(stored));
  EXPECT_EQ(Bytes(start.begin(), start.end()), slice(plain, 0, start.size()));
}

// 0x2f is the highest value with high nibble 2, the last class left in clear, and 0x30 is the
// first class that is encrypted.
INSTANTIATE_TEST_SUITE_P(Byte6, PageClass,
                         ::testing::Values(PageClassCase{"Zero", 0x00, false},
                                           PageClassCase{"Class2Highest", 0x2f, false},
                                           PageClassCase{"Class3", 0x30, true},
                                           PageClassCase{"DataPage", 0x40, true},
                                           PageClassCase{"Class15", 0xf0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Password and mode checks, in their order.

TEST(SdfPageCipher, FortyBytePasswordIsAccepted) {
  // 40 characters encode to 80 bytes, which still fits within the 96-byte verifier.
  const std::string password(40, 'p');
  const Bytes header = make_header(4, encode(password));
  EXPECT_TRUE(SdfPageCipher(ByteView(header), password).verify_password());
}

TEST(SdfPageCipher, PasswordOverFortyBytesIsRefusedBeforeTheMode) {
  // Mode 0 is unreadable and mode 3 is readable, yet both give the length error, so the length is
  // checked before the mode.
  for (std::uint32_t mode : {0u, 3u}) {
    const Bytes header = make_header(mode, encode(kPassword));
    try {
      SdfPageCipher cipher(ByteView(header), std::string(41, 'p'));
      ADD_FAILURE() << "41-byte password accepted, mode " << mode;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "password exceeds maximum supported length");
    }
  }
}

class UnreadableMode : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(UnreadableMode, IsRefusedWithTheModeInTheMessage) {
  const Bytes header = make_header(GetParam(), encode(kPassword));
  try {
    SdfPageCipher cipher(ByteView(header), kPassword);
    FAIL() << "mode " << GetParam() << " accepted";
  } catch (const UnsupportedEncryptionModeException& e) {
    // The exception carries the raw u32 as read, and the message spells it out in full, even for
    // 4294967295.
    EXPECT_EQ(e.mode(), GetParam());
    EXPECT_EQ(std::string(e.what()), "unsupported .sdf encryption mode: " + std::to_string(GetParam()));
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, UnreadableMode, ::testing::Values(0u, 1u, 5u, 7u, 4294967295u));

// A byte of 0x80 or above is widened on its own, not decoded as UTF-8.
TEST(SdfPageCipher, NonAsciiPasswordIsEncodedBytewise) {
  const std::string password = "\xC3\xA9t\xE9";
  // The expected encoding is every byte of the string followed by 0x00, four bytes in and eight
  // out.
  const Bytes header = make_header(3, {0xC3, 0x00, 0xA9, 0x00, 't', 0x00, 0xE9, 0x00});
  EXPECT_TRUE(SdfPageCipher(ByteView(header), password).verify_password());
}

TEST(SdfPageCipher, PagesOfTheWrongSizeAreRefused) {
  const Bytes header = make_header(3, encode(kPassword));
  try {
    // The header size is checked in the constructor, so 192 bytes fails before any method can be
    // called.
    SdfPageCipher cipher(ByteView(header.data(), 192), kPassword);
    ADD_FAILURE() << "short header accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "header page must be 4096 bytes");
  }
  const SdfPageCipher cipher(ByteView(header), kPassword);
  try {
    // 4080 bytes is exactly one 16-byte block short of a page.
    cipher.decrypt_page(1, ByteView(header.data(), 4080));
    ADD_FAILURE() << "short page accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "page must be 4096 bytes");
  }
}

// --- Files written by the engine.

std::filesystem::path realfiles_dir() {
  // SDF_REALFILES overrides the default only when it is set and not empty.
  if (const char* dir = std::getenv("SDF_REALFILES"); dir != nullptr && *dir != '\0') return dir;
  // Three parent_path calls climb from this source file past tests/cpp to the repository root. The
  // default is shared/realfiles beside that root.
  const auto repository = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
  return repository / ".." / "shared" / "realfiles";
}

// A real file's bytes, or empty when the file is not there.
Bytes read_real_file(const char* name) {
  std::ifstream in(realfiles_dir() / name, std::ios::binary);
  // A file that cannot be opened gives an empty vector, which the callers turn into a skipped
  // test.
  if (!in) return {};
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Published check for mode 2: password "12341234", header salt 5d e0 a2 7f.
const Bytes kMode2Key = from_hex("e0220961f8a7b2f125322cfd6385333d");

TEST(SdfPageCipherMode2, KeyDerivationGivesThePublishedKey) {
  // Checks that fixture_key's SHA-1 path matches the published key, so the fixtures for this mode
  // are correct.
  EXPECT_EQ(fixture_key(EncryptionMode::AES128_SHA1, encode("12341234"), {0x5d, 0xe0, 0xa2, 0x7f}),
            kMode2Key);
}

TEST(SdfPageCipherMode2, RealFileVerifiesWithThePublishedKey) {
  const Bytes file = read_real_file("cssksr_ksrexplorerdb.sdf");
  // Skips rather than fails when the file is missing or shorter than one page.
  if (file.size() < kPageSize) GTEST_SKIP() << "cssksr_ksrexplorerdb.sdf not found in " << realfiles_dir();
  const Bytes header = slice(file, 0, kPageSize);
  ASSERT_EQ(slice(header, 184, 8), from_hex("020000005de0a27f"));  // mode 2, header salt

  // The published key opens the file's verifier...
  const sdf::parsing::crypto::AesCbcDecryptor aes(ByteView(kMode2Key), kZeroIv.data());
  const Bytes expected_verifier = padded_verifier(encode("12341234"));
  ASSERT_EQ(aes.decrypt(ByteView(header.data() + 76, 96)), expected_verifier);

  // ...and the cipher reaches the same plaintext from the password alone.
  const SdfPageCipher cipher(ByteView(header), "12341234");
  EXPECT_EQ(cipher.mode(), EncryptionMode::AES128_SHA1);
  EXPECT_TRUE(cipher.verify_password());
  const Bytes page0 = cipher.decrypt_page(0, ByteView(header));
  // Decrypting page 0 changes only bytes 76 to 171. The bytes before them and those from 172 on
  // come back as stored.
  EXPECT_EQ(slice(page0, 76, 96), expected_verifier);
  EXPECT_EQ(slice(page0, 0, 76), slice(header, 0, 76));
  EXPECT_EQ(slice(page0, 172, kPageSize - 172), slice(header, 172, kPageSize - 172));
}

struct RealFileCase {
  const char* name;
  const char* file;
  EncryptionMode mode;
  const char* password;
  const char* wrong_password;
};

class RealEncryptedFile : public ::testing::TestWithParam<RealFileCase> {
 protected:
  void SetUp() override {
    file_ = read_real_file(GetParam().file);
    // GTEST_SKIP in SetUp also skips the test body, so the tests never see an empty header_.
    if (file_.size() < kPageSize) GTEST_SKIP() << GetParam().file << " not found in " << realfiles_dir();
    header_ = slice(file_, 0, kPageSize);
  }
  Bytes file_;
  Bytes header_;
};

TEST_P(RealEncryptedFile, VerifiesOnlyItsPassword) {
  const SdfPageCipher right(ByteView(header_), GetParam().password);
  EXPECT_EQ(right.mode(), GetParam().mode);
  EXPECT_TRUE(right.verify_password());
  EXPECT_FALSE(SdfPageCipher(ByteView(header_), GetParam().wrong_password).verify_password());
}

// The catalog marker "__Sys" lies in an encrypted data page: it appears only
// once the pages are decrypted with each page's own salt.
TEST_P(RealEncryptedFile, DecryptedPagesRevealTheCatalog) {
  const SdfPageCipher cipher(ByteView(header_), GetParam().password);
  const std::string_view marker = "__Sys";
  auto holds_marker = [&](const std::uint8_t* page) {
    return std::string_view(reinterpret_cast<const char*>(page), kPageSize).find(marker) !=
           std::string_view::npos;
  };
  int stored_with_marker = 0, decrypted_with_marker = 0;
  // Walks every whole page and ignores any trailing partial page.
  for (std::size_t at = 0; at + kPageSize <= file_.size(); at += kPageSize) {
    const ByteView stored(file_.data() + at, kPageSize);
    const Bytes plain = cipher.decrypt_page(at / kPageSize, stored);
    ASSERT_EQ(slice(plain, 0, 16), slice(file_, at, 16));  // never encrypted
    stored_with_marker += holds_marker(stored.data());
    // Only pages whose decrypted byte 6 is 0x40, the data-page class, are counted.
    if (holds_marker(plain.data()) && plain[6] == 0x40) ++decrypted_with_marker;
  }
  // The marker must not occur in any stored page, so finding it counts only after decryption.
  EXPECT_EQ(stored_with_marker, 0);
  EXPECT_GE(decrypted_with_marker, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Engine, RealEncryptedFile,
    ::testing::Values(RealFileCase{"Mode2", "cssksr_ksrexplorerdb.sdf", EncryptionMode::AES128_SHA1,
                                   "12341234", "12341235"},
                      RealFileCase{"Mode3", "akrostichon_karamel.sdf", EncryptionMode::AES128_SHA256,
                                   "Some!KaraokePw", "some!KaraokePw"}),
    [](const auto& info) { return std::string(info.param.name); });

// Opening with a password that does not verify: as given, a mode-2 file is
// refused as its mode (the native constructor's documented behaviour); when
// the password is used only for encrypted files, it is a wrong password in
// every mode, and a file that is not encrypted opens whatever password is given.
template <typename Call>
std::string message_of(Call&& call) {
  try {
    // Returns the exception text, or "<opened>" when the call returns normally, so an unexpected
    // success shows up as a mismatch.
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<opened>";
}

TEST(OpeningWithAPassword, WrongPasswordIsToldInEveryModeWhenAsked) {
  using sdf::application::PasswordUse;
  for (const EncryptionMode mode : {EncryptionMode::AES128_SHA1, EncryptionMode::AES128_SHA256,
                                    EncryptionMode::AES256_SHA512}) {
    const Bytes header = make_header(static_cast<std::uint32_t>(mode), encode(kPassword));
    // Each call gets a fresh one-page storage that holds only the header.
    auto source = [&] { return std::make_shared<sdf::testing::MemoryPageStorage>(std::vector<Bytes>{header}); };
    const std::string as_given = message_of([&] { sdf::application::open_page_storage(source(), "wrong", PasswordUse::AsGiven); });
    EXPECT_EQ(as_given, mode == EncryptionMode::AES128_SHA1 ? "unsupported .sdf encryption mode: 2"
                                                            : "password verification failed") << mode_name(mode);
    EXPECT_EQ(message_of([&] { sdf::application::open_page_storage(source(), "wrong", PasswordUse::WhenEncrypted); }),
              "password verification failed") << mode_name(mode);
    // With the right password, WhenEncrypted opens the file and reports the mode found in the
    // header.
    EXPECT_EQ(sdf::application::open_page_storage(source(), kPassword, PasswordUse::WhenEncrypted).encryption_mode, mode);
  }
  // An all-zero header reads as mode 0. AsGiven refuses it as unsupported, while WhenEncrypted
  // opens it as unencrypted.
  const Bytes plain(sdf::domain::kPageSize, 0);
  auto unencrypted = std::make_shared<sdf::testing::MemoryPageStorage>(std::vector<Bytes>{plain});
  EXPECT_EQ(message_of([&] { sdf::application::open_page_storage(unencrypted, "pw", PasswordUse::AsGiven); }),
            "unsupported .sdf encryption mode: 0");
  const sdf::application::OpenedStorage opened = sdf::application::open_page_storage(unencrypted, "pw", PasswordUse::WhenEncrypted);
  EXPECT_EQ(opened.encryption_mode, EncryptionMode::NONE);
  // Compares the pointers: with no encryption, the very storage passed in is returned, not a
  // wrapper.
  EXPECT_EQ(opened.storage, unencrypted);
}

}  // namespace
