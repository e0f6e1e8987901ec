/*
 * Reads the processor's instruction-set features once per process and caches them. On x86-64 it
 * uses CPUID and XGETBV, and on Linux aarch64 it uses the kernel's hardware-capability word; other
 * targets report every feature as absent. detect() fills a CpuFeatures value, and cpu_features()
 * keeps it in a function-local static, so all callers share one object. The two build_ helpers
 * answer from predefined macros, fixed at compile time.
 */
#include "sdf/parsing/crypto/cpu_features.h"

#include <cstdint>

#if SDF_X86_64
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#else
#include <cpuid.h>
#endif
#elif defined(__aarch64__) && defined(__linux__)
#include <sys/auxv.h>
#endif

namespace sdf::parsing::crypto {

namespace {

#if SDF_X86_64
struct CpuidRegisters {
  std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// Wraps the two compilers' CPUID intrinsics into one call that returns all four output registers
// for a leaf and subleaf.
CpuidRegisters cpuid(std::uint32_t leaf, std::uint32_t subleaf) {
  CpuidRegisters r;
#if defined(_MSC_VER) && !defined(__clang__)
  int out[4];
  __cpuidex(out, static_cast<int>(leaf), static_cast<int>(subleaf));
  r.eax = static_cast<std::uint32_t>(out[0]);
  r.ebx = static_cast<std::uint32_t>(out[1]);
  r.ecx = static_cast<std::uint32_t>(out[2]);
  r.edx = static_cast<std::uint32_t>(out[3]);
#else
  __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
#endif
  return r;
}

// XCR0: which register states the operating system saves on a context switch.
std::uint64_t enabled_register_states() {
#if defined(_MSC_VER) && !defined(__clang__)
  return _xgetbv(0);
#else
  std::uint32_t low = 0, high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return static_cast<std::uint64_t>(high) << 32 | low;
#endif
}

CpuFeatures detect() {
  CpuFeatures f;
  // Leaf 0 gives the highest standard leaf; leaves 1 and 7 are read only when it reaches them,
  // otherwise the matching features stay false.
  const std::uint32_t max_leaf = cpuid(0, 0).eax;
  if (max_leaf < 1) return f;
  const CpuidRegisters leaf1 = cpuid(1, 0);
  f.ssse3 = (leaf1.ecx >> 9 & 1) != 0;
  f.sse41 = (leaf1.ecx >> 19 & 1) != 0;
  f.aes = (leaf1.ecx >> 25 & 1) != 0 && f.ssse3;
  const bool osxsave = (leaf1.ecx >> 27 & 1) != 0;
  // The && below runs XGETBV only when OSXSAVE is set, because the instruction is not available to
  // programs without it.
  const bool avx = (leaf1.ecx >> 28 & 1) != 0;
  // AVX registers are usable only when the system saves both the XMM (bit 1)
  // and the upper YMM halves (bit 2).
  const bool ymm_enabled = osxsave && avx && (enabled_register_states() & 0x6) == 0x6;
  if (max_leaf >= 7) {
    const CpuidRegisters leaf7 = cpuid(7, 0);
    f.avx2 = ymm_enabled && (leaf7.ebx >> 5 & 1) != 0;
    f.sha = (leaf7.ebx >> 29 & 1) != 0 && f.sse41;
  }
  return f;
}
#elif defined(__aarch64__) && defined(__linux__)
CpuFeatures detect() {
  CpuFeatures f;
  // Linux reports the ARMv8 crypto extensions as single bits of the auxiliary vector's AT_HWCAP
  // word.
  const unsigned long caps = getauxval(AT_HWCAP);
  f.aes = (caps >> 3 & 1) != 0;   // HWCAP_AES
  f.sha = (caps >> 6 & 1) != 0;   // HWCAP_SHA2
  return f;
}
#else
// Other targets report every feature as absent.
CpuFeatures detect() { return {}; }
#endif

}  // namespace

const CpuFeatures& cpu_features() {
  // A function-local static is initialised once, even when the first calls come from several
  // threads at the same time, so detection runs a single time.
  static const CpuFeatures features = detect();
  return features;
}

const char* build_architecture() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  return "x86";
#elif defined(__arm__) || defined(_M_ARM)
  return "arm";
#else
  return "unknown";
#endif
}

std::string build_compiler() {
// Two levels are needed so that the argument macro is expanded before # turns it into text:
// SDF_STRINGIFY(_MSC_FULL_VER) yields the version digits, not the macro's name.
#define SDF_STRINGIFY_(x) #x
#define SDF_STRINGIFY(x) SDF_STRINGIFY_(x)
#if defined(__clang__)
  return "clang " __clang_version__;
#elif defined(__GNUC__)
  return "gcc " __VERSION__;
#elif defined(_MSC_VER)
  return "msvc " SDF_STRINGIFY(_MSC_FULL_VER);
#else
  return "unknown";
#endif
#undef SDF_STRINGIFY
#undef SDF_STRINGIFY_
}

}  // namespace sdf::parsing::crypto
