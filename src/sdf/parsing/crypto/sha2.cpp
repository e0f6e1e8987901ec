/*
 * Computes SHA-256 and SHA-512 digests and also exposes their block compressions, so callers can
 * run them on state they keep themselves. digest() pads a copy of the input with pad_message,
 * feeds each block to a compression and writes the state out big-endian. sha256_compress picks the
 * SHA-extension engine when asked for the fastest one and the processor has it.
 * sha512_compress_lanes does the same with the four-lane AVX2 engine. In every other case the
 * portable functions run, and sha512() and sha512_compress always use the portable compression.
 */
#include "sdf/parsing/crypto/sha2.h"

#include <cstring>
#include <vector>

#include "sdf/parsing/crypto/cpu_features.h"
#include "sdf/parsing/crypto/secure_zero.h"

// The x86 engines are built only when SDF_X86_64 is set; elsewhere both availability checks return
// false.
#define SDF_SHA_X86 SDF_X86_64
#if SDF_SHA_X86
#include <immintrin.h>
#endif

// Portable compressions as FIPS 180-4 gives them, and two faster engines,
// each compiled for its instructions function by function and chosen only
// when the processor reports them, so one build runs everywhere: SHA-256 with
// the SHA extensions (SHA256RNDS2 does two rounds on the state held as ABEF and
// CDGH; SHA256MSG1/MSG2 extend the schedule four words at a time), and SHA-512
// on four independent messages at once, one per 64-bit lane of AVX2 registers
// (AVX2 has no 64-bit rotate: a rotate is two shifts and an or).

namespace sdf::parsing::crypto {

namespace {

// SHA-256 round constants of FIPS 180-4, one per round.
constexpr std::array<std::uint32_t, 64> kK256 = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// The 80 SHA-512 round constants, one per round.
constexpr std::array<std::uint64_t, 80> kK512 = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc,
    0x3956c25bf348b538, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118,
    0xd807aa98a3030242, 0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2,
    0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235, 0xc19bf174cf692694,
    0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
    0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4,
    0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0x06ca6351e003826f, 0x142929670a0e6e70,
    0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df,
    0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30,
    0xd192e819d6ef5218, 0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
    0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8,
    0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3,
    0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b,
    0xca273eceea26619c, 0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178,
    0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
    0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c,
    0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
};

template <typename Word>
Word rotr(Word x, int n) {
  // n must lie between 1 and the word width minus one, since a shift by the full width is
  // undefined in C++; every call in this file passes a constant in that range.
  return static_cast<Word>(x >> n | x << (8 * sizeof(Word) - n));
}

template <typename Word>
Word load_be(const std::uint8_t* p) {
  Word w = 0;
  // Reads sizeof(Word) bytes most significant first; for example, bytes 01 02 03 04 give
  // 0x01020304 for a 32-bit word.
  for (std::size_t i = 0; i < sizeof(Word); ++i) w = static_cast<Word>(w << 8 | p[i]);
  return w;
}

template <typename Word>
void store_be(Word w, std::uint8_t* p) {
  for (std::size_t i = 0; i < sizeof(Word); ++i) {
    p[i] = static_cast<std::uint8_t>(w >> (8 * (sizeof(Word) - 1 - i)));
  }
}

// Copies the message into a buffer padded to whole blocks: 0x80, zeros, then
// the length in bits big-endian in the last `length_bytes` bytes (of which all
// but the low eight stay zero).
std::vector<std::uint8_t> pad_message(domain::ByteView data, std::size_t block_size,
                                      std::size_t length_bytes) {
  // The padded length is a multiple of the block size with room for the data, the 0x80 byte and
  // the length field: for SHA-512 (128-byte blocks, 16-byte field), 111 bytes fit in one block and
  // 112 need two.
  const std::size_t total =
      (data.size() + 1 + length_bytes + block_size - 1) / block_size * block_size;
  std::vector<std::uint8_t> padded(total, 0);
  if (!data.empty()) std::memcpy(padded.data(), data.data(), data.size());
  padded[data.size()] = 0x80;
  store_be<std::uint64_t>(static_cast<std::uint64_t>(data.size()) * 8, padded.data() + total - 8);
  return padded;
}

void compress256_portable(Sha256State& h, const std::uint8_t* block) {
  std::array<std::uint32_t, 64> w;
  // The first 16 schedule words are the block read big-endian; each later word mixes four earlier
  // ones.
  for (int t = 0; t < 16; ++t) w[t] = load_be<std::uint32_t>(block + 4 * t);
  for (int t = 16; t < 64; ++t) {
    const std::uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
    const std::uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
  std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (int t = 0; t < 64; ++t) {
    const std::uint32_t t1 = k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                             kK256[t] + w[t];
    const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    // Moves the eight working variables one place; k holds the variable that FIPS 180-4 calls h,
    // renamed so that it does not hide the state array h.
    k = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
  }
  // Feed-forward: the working variables are added to the state the block started from.
  h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += k;
  // The schedule is derived from the block, which may hold password bytes, so it is wiped before
  // the stack frame is reused.
  secure_zero(w.data(), sizeof w);
}

void compress512_portable(Sha512State& h, const std::uint8_t* block) {
  std::array<std::uint64_t, 80> w;
  for (int t = 0; t < 16; ++t) w[t] = load_be<std::uint64_t>(block + 8 * t);
  for (int t = 16; t < 80; ++t) {
    const std::uint64_t s0 = rotr(w[t - 15], 1) ^ rotr(w[t - 15], 8) ^ (w[t - 15] >> 7);
    const std::uint64_t s1 = rotr(w[t - 2], 19) ^ rotr(w[t - 2], 61) ^ (w[t - 2] >> 6);
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
  std::uint64_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  // The same round structure as SHA-256, but with 64-bit words, 80 rounds and the 64-bit rotation
  // amounts.
  for (int t = 0; t < 80; ++t) {
    const std::uint64_t t1 = k + (rotr(e, 14) ^ rotr(e, 18) ^ rotr(e, 41)) + ((e & f) ^ (~e & g)) +
                             kK512[t] + w[t];
    const std::uint64_t t2 = (rotr(a, 28) ^ rotr(a, 34) ^ rotr(a, 39)) + ((a & b) ^ (a & c) ^ (b & c));
    k = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
  }
  h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += k;
  secure_zero(w.data(), sizeof w);
}

#if SDF_SHA_X86
SDF_TARGET("sha,ssse3,sse4.1") void compress256_hardware(Sha256State& h, const std::uint8_t* block) {
  // Shuffle mask that reverses the bytes within each 32-bit word, turning the block's big-endian
  // words into native ones.
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // The state as the instructions want it: ABEF and CDGH, A in the high lane.
  const __m128i dcba = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h.data())), 0xB1);
  const __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h.data() + 4)), 0x1B);
  // Reading lanes from high to low, alignr joins A,B from dcba with E,F from efgh, and the blend
  // below joins C,D with G,H.
  __m128i abef = _mm_alignr_epi8(dcba, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, dcba, 0xF0);
  // Kept for the feed-forward after the 64 rounds.
  const __m128i abef_before = abef;
  const __m128i cdgh_before = cdgh;
  alignas(16) __m128i w[4];  // words 4g..4g+3 of the schedule in w[g % 4]
  // Each of the 16 groups does four rounds: it makes four schedule words, adds their round
  // constants and runs SHA256RNDS2 twice.
  for (int g = 0; g < 16; ++g) {
    __m128i words;
    if (g < 4) {
      words = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block) + g), byte_swap);
    } else {  // W[t-16] + s0(W[t-15]) + W[t-7] + s1(W[t-2]), four at a time
      // msg1 of W[t-16..t-13] and W[t-12..t-9] gives W[t-16]+s0(W[t-15]) for four words. The
      // alignr takes W[t-7..t-4] from the two previous groups, and msg2 adds s1 using W[t-4..t-1].
      words = _mm_sha256msg1_epu32(w[g % 4], w[(g - 3) % 4]);
      words = _mm_add_epi32(words, _mm_alignr_epi8(w[(g - 1) % 4], w[(g - 2) % 4], 4));
      words = _mm_sha256msg2_epu32(words, w[(g - 1) % 4]);
    }
    w[g % 4] = words;
    __m128i rounds = _mm_add_epi32(words, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kK256.data() + 4 * g)));
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, rounds);  // after two rounds: the new ABEF
    // RNDS2 uses only the two low words of its message operand, so the upper two, for the group's
    // third and fourth rounds, are moved down for the second call.
    rounds = _mm_shuffle_epi32(rounds, 0x0E);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, rounds);
  }
  // The last call left ABEF in `abef` and CDGH in `cdgh` again (16 pairs of swaps).
  abef = _mm_add_epi32(abef, abef_before);
  cdgh = _mm_add_epi32(cdgh, cdgh_before);
  // These shuffles undo the opening ones, so that h[0..7] holds A..H in order again.
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h.data()), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h.data() + 4), _mm_alignr_epi8(dchg, feba, 8));
  secure_zero(w, sizeof w);
}

SDF_TARGET("avx2") inline __m256i rotr_lanes(__m256i x, int n) {
  return _mm256_or_si256(_mm256_srli_epi64(x, n), _mm256_slli_epi64(x, 64 - n));
}

// h and blocks each point to kSha512Lanes entries; lane i of every register carries message i, so
// blocks[i] updates h[i].
SDF_TARGET("avx2") void compress512_lanes_avx2(Sha512State* h, const std::uint8_t* const* blocks) {
  static_assert(kSha512Lanes == 4, "one 64-bit lane of a 256-bit register per message");
  // Rotating by a whole byte is a byte shuffle, which leaves the shift unit free.
  const __m256i rotr8 = _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8, 1, 2, 3, 4, 5, 6, 7, 0,
                                         9, 10, 11, 12, 13, 14, 15, 8);
  alignas(32) __m256i w[16];  // the schedule, W[t] in w[t % 16]
  for (int t = 0; t < 16; ++t) {
    // _mm256_set_epi64x lists the highest lane first, so blocks[0] lands in lane 0; the loads are
    // scalar because each lane's bytes come from a different message.
    w[t] = _mm256_set_epi64x(static_cast<long long>(load_be<std::uint64_t>(blocks[3] + 8 * t)),
                             static_cast<long long>(load_be<std::uint64_t>(blocks[2] + 8 * t)),
                             static_cast<long long>(load_be<std::uint64_t>(blocks[1] + 8 * t)),
                             static_cast<long long>(load_be<std::uint64_t>(blocks[0] + 8 * t)));
  }
  __m256i start[8];
  for (int i = 0; i < 8; ++i) {
    start[i] = _mm256_set_epi64x(static_cast<long long>(h[3][i]), static_cast<long long>(h[2][i]),
                                 static_cast<long long>(h[1][i]), static_cast<long long>(h[0][i]));
  }
  __m256i a = start[0], b = start[1], c = start[2], d = start[3], e = start[4], f = start[5], g = start[6],
          k = start[7];
  // Maj(a,b,c) equals b ^ ((a^b) & (b^c)), and this round's b^c is the previous round's a^b, so
  // each round needs one xor for it instead of two.
  __m256i b_xor_c = _mm256_xor_si256(b, c);
  for (int t = 0; t < 80; ++t) {
    if (t >= 16) {
      // W lives in a 16-slot ring: slot t%16 still holds W[t-16] until this round overwrites it.
      const __m256i w15 = w[(t - 15) % 16];
      const __m256i w2 = w[(t - 2) % 16];
      const __m256i s0 = _mm256_xor_si256(_mm256_xor_si256(rotr_lanes(w15, 1), _mm256_shuffle_epi8(w15, rotr8)),
                                          _mm256_srli_epi64(w15, 7));
      const __m256i s1 = _mm256_xor_si256(_mm256_xor_si256(rotr_lanes(w2, 19), rotr_lanes(w2, 61)),
                                          _mm256_srli_epi64(w2, 6));
      w[t % 16] = _mm256_add_epi64(_mm256_add_epi64(w[t % 16], s0), _mm256_add_epi64(w[(t - 7) % 16], s1));
    }
    const __m256i sum1 = _mm256_xor_si256(_mm256_xor_si256(rotr_lanes(e, 14), rotr_lanes(e, 18)), rotr_lanes(e, 41));
    const __m256i ch = _mm256_xor_si256(_mm256_and_si256(e, f), _mm256_andnot_si256(e, g));
    // The round constant is the same for all four messages, so it is broadcast to every lane.
    const __m256i t1 = _mm256_add_epi64(
        _mm256_add_epi64(_mm256_add_epi64(k, sum1), _mm256_add_epi64(ch, w[t % 16])),
        _mm256_set1_epi64x(static_cast<long long>(kK512[t])));
    const __m256i sum0 = _mm256_xor_si256(_mm256_xor_si256(rotr_lanes(a, 28), rotr_lanes(a, 34)), rotr_lanes(a, 39));
    const __m256i a_xor_b = _mm256_xor_si256(a, b);  // next round's b xor c
    const __m256i maj = _mm256_xor_si256(b, _mm256_and_si256(a_xor_b, b_xor_c));
    b_xor_c = a_xor_b;
    const __m256i t2 = _mm256_add_epi64(sum0, maj);
    k = g, g = f, f = e, e = _mm256_add_epi64(d, t1), d = c, c = b, b = a, a = _mm256_add_epi64(t1, t2);
  }
  const __m256i end[8] = {a, b, c, d, e, f, g, k};
  // Each lane of start+end goes back to its own message's state through an aligned buffer, which
  // is wiped afterwards because it holds state words.
  alignas(32) std::uint64_t lanes[4];
  for (int i = 0; i < 8; ++i) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), _mm256_add_epi64(start[i], end[i]));
    for (std::size_t lane = 0; lane < 4; ++lane) h[lane][i] = lanes[lane];
  }
  secure_zero(lanes, sizeof lanes);
  secure_zero(w, sizeof w);
}
#endif

// Runs the compression over every block and writes the state big-endian. The
// padded copy may hold key material (the inputs are passwords), so it is wiped
// before returning, as is the state.
template <typename Word, std::size_t kBlock, std::size_t kLengthBytes, typename Compress>
std::array<std::uint8_t, 8 * sizeof(Word)> digest(domain::ByteView data, std::array<Word, 8> h,
                                                  Compress compress) {
  std::vector<std::uint8_t> padded = pad_message(data, kBlock, kLengthBytes);
  // The padded length is a whole number of blocks, so every compress call gets a full block.
  for (std::size_t at = 0; at < padded.size(); at += kBlock) compress(h, padded.data() + at);
  std::array<std::uint8_t, 8 * sizeof(Word)> out{};
  for (std::size_t i = 0; i < 8; ++i) store_be<Word>(h[i], out.data() + sizeof(Word) * i);
  secure_zero(padded.data(), padded.size());
  // h is this function's own copy of the initial values, updated in place and then wiped.
  secure_zero(h.data(), sizeof h);
  return out;
}

}  // namespace

// Answers from the cached CPUID result, where the SHA flag also requires SSE4.1.
bool sha256_hardware_available() {
#if SDF_SHA_X86
  return cpu_features().sha;
#else
  return false;
#endif
}

// True only when AVX2 is present and the operating system saves the YMM state, as checked in
// cpu_features.
bool sha512_lanes_available() {
#if SDF_SHA_X86
  return cpu_features().avx2;
#else
  return false;
#endif
}

// Any engine other than kFastest, a processor without the SHA extensions, or a build without the
// x86 engines falls through to the portable compression.
void sha256_compress(Sha256State& state, const std::uint8_t* block, [[maybe_unused]] ShaEngine engine) {
#if SDF_SHA_X86
  if (engine == ShaEngine::kFastest && sha256_hardware_available()) {
    compress256_hardware(state, block);
    return;
  }
#endif
  compress256_portable(state, block);
}

// A single message always gets the portable SHA-512 compression; the AVX2 engine needs four
// messages at once.
void sha512_compress(Sha512State& state, const std::uint8_t* block) { compress512_portable(state, block); }

// states and blocks must each hold kSha512Lanes entries; the fallback compresses them one after
// another with the portable code.
void sha512_compress_lanes(Sha512State* states, const std::uint8_t* const* blocks, [[maybe_unused]] ShaEngine engine) {
#if SDF_SHA_X86
  if (engine == ShaEngine::kFastest && sha512_lanes_available()) {
    compress512_lanes_avx2(states, blocks);
    return;
  }
#endif
  for (std::size_t lane = 0; lane < kSha512Lanes; ++lane) compress512_portable(states[lane], blocks[lane]);
}

std::array<std::uint8_t, 32> sha256(domain::ByteView data) {
  // The lambda passes no engine argument, so each block runs sha256_compress with that parameter's
  // default.
  return digest<std::uint32_t, kSha256BlockSize, 8>(
      data, kSha256Initial, [](Sha256State& h, const std::uint8_t* block) { sha256_compress(h, block); });
}

std::array<std::uint8_t, 64> sha512(domain::ByteView data) {
  // Uses 128-byte blocks and a 16-byte length field; this one-shot digest always uses the portable
  // compression.
  return digest<std::uint64_t, kSha512BlockSize, 16>(data, kSha512Initial, compress512_portable);
}

}  // namespace sdf::parsing::crypto
