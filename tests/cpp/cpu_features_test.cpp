#include "sdf/parsing/crypto/cpu_features.h"

#include <gtest/gtest.h>

namespace sdf::parsing::crypto {
namespace {

#if SDF_X86_64 && defined(__GNUC__) && !defined(__clang__)
// GCC's own feature test (its runtime checks CPUID and XGETBV as well) is a
// second opinion here; other compilers' builtins may be stubs.
TEST(CpuFeatures, AgreeWithTheCompilersRuntimeCheck) {
  const CpuFeatures& f = cpu_features();
  EXPECT_EQ(f.ssse3, __builtin_cpu_supports("ssse3") != 0);
  EXPECT_EQ(f.sse41, __builtin_cpu_supports("sse4.1") != 0);
  EXPECT_EQ(f.aes, __builtin_cpu_supports("aes") != 0 && f.ssse3);
  EXPECT_EQ(f.avx2, __builtin_cpu_supports("avx2") != 0);
}
#endif

}  // namespace
}  // namespace sdf::parsing::crypto
