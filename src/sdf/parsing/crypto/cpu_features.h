#pragma once

#include <string>

// Processor features the crypto engines choose between, read once at run time
// from the processor itself (CPUID, and XGETBV for the AVX state the operating
// system saves), never from compiler builtins: some toolchains ship those as
// stubs that answer "no", which silently sends every key and page through the
// lookup tables.
//
// The fast engines are compiled for their instructions function by function
// (SDF_TARGET), so the rest of the build needs no architecture flag and runs
// on processors without them. MSVC has no such attribute and needs none: its
// intrinsics compile under any /arch, /arch:AVX2 included.

#if defined(__x86_64__) || defined(_M_X64)
#if defined(__GNUC__) || defined(__clang__) || defined(_MSC_VER)
#define SDF_X86_64 1
#endif
#endif
#ifndef SDF_X86_64
#define SDF_X86_64 0
#endif

#if defined(__GNUC__) || defined(__clang__)
#define SDF_TARGET(features) __attribute__((target(features)))
#else
#define SDF_TARGET(features)
#endif

namespace sdf::parsing::crypto {

struct CpuFeatures {
  bool ssse3 = false;
  bool sse41 = false;
  bool aes = false;     // AESDEC and friends (x86-64), or the ARMv8 AES instructions
  bool sha = false;     // SHA-256 instructions (x86 SHA extensions, or ARMv8 SHA2)
  bool avx2 = false;    // AVX2 with the YMM state enabled by the operating system
};

// The features of the processor this runs on; the same object for the whole
// process.
const CpuFeatures& cpu_features();

// The processor architecture this build targets ("x86_64", "aarch64", ...).
const char* build_architecture();

// The compiler and version this build was made with, e.g. "clang 19.1.0".
std::string build_compiler();

}  // namespace sdf::parsing::crypto
