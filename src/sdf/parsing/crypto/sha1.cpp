/*
 * Computes a SHA-1 digest in one pass over a zero-filled, padded copy of the input. The copy, the
 * message schedule and the chaining state are wiped before returning, so only the 20-byte result
 * leaves the function.
 */
#include "sdf/parsing/crypto/sha1.h"

#include <cstring>
#include <vector>

#include "sdf/parsing/crypto/secure_zero.h"

namespace sdf::parsing::crypto {

namespace {

std::uint32_t rotl(std::uint32_t x, int n) { return x << n | x >> (32 - n); }

}  // namespace

// Padding as for SHA-256: 0x80, zeros up to 56 modulo 64, the length in bits
// as a big-endian 64-bit value; then 80 rounds per 64-byte block.
std::array<std::uint8_t, 20> sha1(domain::ByteView data) {
  // Room for the data, the 0x80 byte and the 8-byte length, rounded up to whole blocks: 55 bytes
  // give (55+72)/64*64 = 64, while 56 bytes need 128.
  const std::size_t total = (data.size() + 1 + 8 + 63) / 64 * 64;
  std::vector<std::uint8_t> padded(total, 0);
  if (!data.empty()) std::memcpy(padded.data(), data.data(), data.size());
  padded[data.size()] = 0x80;
  const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
  // Writes the bit count big-endian into the last eight bytes, with its lowest byte at total-1.
  for (int i = 0; i < 8; ++i) padded[total - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));

  std::array<std::uint32_t, 5> h = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
  std::array<std::uint32_t, 80> w{};
  for (std::size_t at = 0; at < total; at += 64) {
    const std::uint8_t* block = padded.data() + at;
    for (int t = 0; t < 16; ++t) {
      w[t] = std::uint32_t{block[4 * t]} << 24 | std::uint32_t{block[4 * t + 1]} << 16 |
             std::uint32_t{block[4 * t + 2]} << 8 | std::uint32_t{block[4 * t + 3]};
    }
    // Expands the 16 words of the block to the 80 the rounds consume, each one built from four
    // earlier words.
    for (int t = 16; t < 80; ++t) w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int t = 0; t < 80; ++t) {
      std::uint32_t f, k;
      if (t < 20) {
        f = (b & c) | (~b & d), k = 0x5a827999;
      } else if (t < 40) {
        f = b ^ c ^ d, k = 0x6ed9eba1;
      } else if (t < 60) {
        f = (b & c) | (b & d) | (c & d), k = 0x8f1bbcdc;
      } else {
        f = b ^ c ^ d, k = 0xca62c1d6;
      }
      const std::uint32_t temp = rotl(a, 5) + f + e + k + w[t];
      // Moves the five working variables one place; only b is transformed on the way, by a 30-bit
      // left rotation.
      e = d, d = c, c = rotl(b, 30), b = a, a = temp;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
  }

  std::array<std::uint8_t, 20> out{};
  // Emits each state word big-endian, giving the 20-byte digest.
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<std::uint8_t>(h[i] >> (24 - 8 * j));
  }
  // The inputs are passwords and keys: leave no copy in freed memory.
  secure_zero(padded.data(), padded.size());
  secure_zero(w.data(), sizeof w);
  secure_zero(h.data(), sizeof h);
  return out;
}

}  // namespace sdf::parsing::crypto
