/*
 * Turns a file's encoded password and a 4-byte page salt into that page's AES key, in one of three
 * modes chosen at construction. For mode 2 the constructor keeps the password, and each key is
 * SHA-1 of password plus salt, XORed into a 64-byte block of 0x36 and hashed again. For modes 3
 * and 4 the constructor builds the padded SHA-256 or SHA-512 message once, without the salt, and
 * compresses the blocks lying wholly before it. derive then only drops the salt into a copy of the
 * rest and finishes the hash. The destructor and WipeOnExit guards zero every buffer and state
 * holding password-derived bytes.
 */
#include "sdf/parsing/page_key_deriver.h"

#include <algorithm>
#include <cstring>

#include "sdf/parsing/crypto/secure_zero.h"
#include "sdf/parsing/crypto/sha1.h"

namespace sdf::parsing {

using domain::ByteView;
using domain::EncryptionMode;

namespace {

constexpr std::size_t kSha1PadSize = 64;

template <typename Word>
void store_be(Word w, std::uint8_t* p) {
  // Most significant byte first, e.g. 0x01020304 as a u32 gives bytes 01 02 03 04.
  for (std::size_t i = 0; i < sizeof(Word); ++i) p[i] = static_cast<std::uint8_t>(w >> (8 * (sizeof(Word) - 1 - i)));
}

// The first `size` bytes of the digest a state gives, big-endian words.
template <typename State>
void write_digest_prefix(const State& state, std::uint8_t* out, std::size_t size) {
  using Word = typename State::value_type;
  // Key sizes are whole words: a 16-byte key takes 4 SHA-256 words, a 32-byte key 4 SHA-512 words.
  for (std::size_t i = 0; i * sizeof(Word) < size; ++i) store_be<Word>(state[i], out + i * sizeof(Word));
}

}  // namespace

PageKeyDeriver::PageKeyDeriver(EncryptionMode mode, ByteView encoded_password)
    : mode_(mode), key_size_(mode == EncryptionMode::AES256_SHA512 ? 32 : 16) {
  if (mode == EncryptionMode::AES128_SHA1) {
    // A password longer than 80 bytes is cut to 80.
    password_size_ = std::min<std::size_t>(encoded_password.size(), password_.size());
    std::copy_n(encoded_password.data(), password_size_, password_.begin());
    return;
  }
  // Padding of FIPS 180-4: 0x80, zeros, the length in bits big-endian in the
  // last 8 bytes of the last block (16 for SHA-512, the upper 8 being zero).
  const bool wide = mode == EncryptionMode::AES256_SHA512;
  const std::size_t block = wide ? crypto::kSha512BlockSize : crypto::kSha256BlockSize;
  const std::size_t length_bytes = wide ? 16 : 8;
  const std::size_t message = encoded_password.size() + kSaltSize;
  // Rounds message, 0x80 byte and length field up to whole blocks. Example: SHA-256 with an
  // 80-byte password gives message 84 and total (84+1+8+63)/64*64 = 128.
  const std::size_t total = (message + 1 + length_bytes + block - 1) / block * block;
  // Zero-initialised, so the salt's bytes are 0 here and the upper 8 bytes of SHA-512's 16-byte
  // length field stay 0.
  std::array<std::uint8_t, 2 * crypto::kSha512BlockSize> padded{};
  const crypto::WipeOnExit wipe_padded(padded.data(), padded.size());
  std::copy_n(encoded_password.data(), encoded_password.size(), padded.begin());
  padded[message] = 0x80;
  store_be<std::uint64_t>(std::uint64_t{message} * 8, padded.data() + total - 8);

  // Counts only password bytes, so a salt straddling two blocks keeps both of them in prepared_.
  // Continuing the example: skipped = 64, so one block is compressed now.
  const std::size_t skipped = encoded_password.size() / block * block;  // whole blocks before the salt
  midstate256_ = crypto::kSha256Initial;
  midstate512_ = crypto::kSha512Initial;
  for (std::size_t at = 0; at < skipped; at += block) {
    if (wide) {
      crypto::sha512_compress(midstate512_, padded.data() + at);
    } else {
      crypto::sha256_compress(midstate256_, padded.data() + at);
    }
  }
  // Example: prepared_size_ = 64 and salt_at_ = 16. A 40-byte password under SHA-256 gives total
  // 64, skipped 0 and salt_at_ 40.
  prepared_size_ = total - skipped;
  salt_at_ = encoded_password.size() - skipped;
  std::copy_n(padded.begin() + static_cast<std::ptrdiff_t>(skipped), prepared_size_, prepared_.begin());
}

PageKeyDeriver::~PageKeyDeriver() {
  crypto::secure_zero(prepared_.data(), prepared_.size());
  crypto::secure_zero(midstate256_.data(), sizeof midstate256_);
  crypto::secure_zero(midstate512_.data(), sizeof midstate512_);
  crypto::secure_zero(password_.data(), password_.size());
}

void PageKeyDeriver::derive(const std::uint8_t* salt, std::uint8_t* key) const {
  if (mode_ == EncryptionMode::AES128_SHA1) {
    // 80 bytes of password at most, plus the salt.
    std::array<std::uint8_t, 80 + kSaltSize> message;
    const crypto::WipeOnExit wipe_message(message.data(), message.size());
    std::copy_n(password_.begin(), password_size_, message.begin());
    std::copy_n(salt, kSaltSize, message.begin() + static_cast<std::ptrdiff_t>(password_size_));
    auto h = crypto::sha1(ByteView(message.data(), password_size_ + kSaltSize));
    const crypto::WipeOnExit wipe_h(h.data(), h.size());
    std::array<std::uint8_t, kSha1PadSize> pad;
    const crypto::WipeOnExit wipe_pad(pad.data(), pad.size());
    pad.fill(0x36);
    // The first 20 bytes of the pad become the SHA-1 digest XOR 0x36; the remaining 44 stay 0x36.
    for (std::size_t i = 0; i < h.size(); ++i) pad[i] ^= h[i];
    auto digest = crypto::sha1(ByteView(pad.data(), pad.size()));
    const crypto::WipeOnExit wipe_digest(digest.data(), digest.size());
    // key_size_ is 16 in this mode, so only the first 16 of the digest's 20 bytes are used.
    std::memcpy(key, digest.data(), key_size_);
    return;
  }
  std::array<std::uint8_t, kMaxPrepared> blocks;
  const crypto::WipeOnExit wipe_blocks(blocks.data(), blocks.size());
  std::copy_n(prepared_.begin(), prepared_size_, blocks.begin());
  std::copy_n(salt, kSaltSize, blocks.begin() + static_cast<std::ptrdiff_t>(salt_at_));
  if (mode_ == EncryptionMode::AES256_SHA512) {
    crypto::Sha512State state = midstate512_;
    const crypto::WipeOnExit wipe_state(state.data(), sizeof state);
    // A single compression: with at most 80 password bytes, 4 salt bytes, the 0x80 byte and 16
    // length bytes, the message fits one 128-byte block.
    crypto::sha512_compress(state, blocks.data());
    write_digest_prefix(state, key, key_size_);
  } else {
    crypto::Sha256State state = midstate256_;
    const crypto::WipeOnExit wipe_state(state.data(), sizeof state);
    for (std::size_t at = 0; at < prepared_size_; at += crypto::kSha256BlockSize) {
      crypto::sha256_compress(state, blocks.data() + at);
    }
    write_digest_prefix(state, key, key_size_);
  }
}

void PageKeyDeriver::derive_many(const std::uint8_t* const* salts, std::uint8_t* const* keys,
                                 std::size_t count) const {
  // Other modes, and a single salt, take one derive per key.
  if (mode_ != EncryptionMode::AES256_SHA512 || count < 2) {
    for (std::size_t i = 0; i < count; ++i) derive(salts[i], keys[i]);
    return;
  }
  // One SHA-512 block per key (the password is at most 80 bytes), so the
  // midstate is the initial state; lanes past `count` compress a copy of the
  // first and are dropped.
  static_assert(kLanes == crypto::kSha512Lanes, "one key per lane");
  std::array<std::array<std::uint8_t, crypto::kSha512BlockSize>, kLanes> blocks;
  const crypto::WipeOnExit wipe_blocks(blocks.data(), sizeof blocks);
  std::array<crypto::Sha512State, kLanes> states;
  const crypto::WipeOnExit wipe_states(states.data(), sizeof states);
  const std::uint8_t* inputs[kLanes];
  for (std::size_t lane = 0; lane < kLanes; ++lane) {
    std::copy_n(prepared_.begin(), crypto::kSha512BlockSize, blocks[lane].begin());
    std::copy_n(salts[std::min(lane, count - 1)], kSaltSize, blocks[lane].begin() + static_cast<std::ptrdiff_t>(salt_at_));
    states[lane] = midstate512_;
    inputs[lane] = blocks[lane].data();
  }
  crypto::sha512_compress_lanes(states.data(), inputs);
  for (std::size_t i = 0; i < count && i < kLanes; ++i) write_digest_prefix(states[i], keys[i], key_size_);
}

}  // namespace sdf::parsing
