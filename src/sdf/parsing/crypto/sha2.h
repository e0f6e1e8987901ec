#pragma once

#include <array>
#include <cstdint>

#include "sdf/domain/byte_view.h"

namespace sdf::parsing::crypto {

// One-shot SHA-256 and SHA-512 digests (FIPS 180-4) of any input, including
// an empty one.
std::array<std::uint8_t, 32> sha256(domain::ByteView data);
std::array<std::uint8_t, 64> sha512(domain::ByteView data);

// The compression functions alone, for a caller that pads its messages itself
// and keeps them prepared (a key derived per page from one padded block).
// Each folds one block into `state`; the message schedule it builds is wiped
// before it returns.
using Sha256State = std::array<std::uint32_t, 8>;
using Sha512State = std::array<std::uint64_t, 8>;
inline constexpr Sha256State kSha256Initial = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
inline constexpr Sha512State kSha512Initial = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                               0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                               0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
inline constexpr std::size_t kSha256BlockSize = 64;
inline constexpr std::size_t kSha512BlockSize = 128;
inline constexpr std::size_t kSha512Lanes = 4;

enum class ShaEngine {
  kFastest,   // the processor's SHA or AVX2 instructions when present, else portable code
  kPortable,  // plain integer code, on any processor
};

// True when this processor has what the fastest engine uses and this build can use it.
bool sha256_hardware_available();  // SHA instructions
bool sha512_lanes_available();      // AVX2: four SHA-512 compressions side by side

// block: kSha256BlockSize bytes.
void sha256_compress(Sha256State& state, const std::uint8_t* block, ShaEngine engine = ShaEngine::kFastest);
// block: kSha512BlockSize bytes.
void sha512_compress(Sha512State& state, const std::uint8_t* block);
// kSha512Lanes independent compressions, state i with block i (kSha512BlockSize
// bytes each), at the cost of a little more than one when AVX2 is there.
void sha512_compress_lanes(Sha512State* states, const std::uint8_t* const* blocks,
                           ShaEngine engine = ShaEngine::kFastest);

}  // namespace sdf::parsing::crypto
