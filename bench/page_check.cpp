// What checking every page read costs: the check value of one 4096-byte page,
// beside what reading that page costs at the least (a copy of it out of
// memory, as from the system's file cache) and decrypting it (AES-128 with the
// processor's instructions, key schedule included). Not a test:
//   cmake -S . -B build/bench -G Ninja -DSDF_PYTHON=OFF -DSDF_BENCH=ON
//   cmake --build build/bench --target bench_page_check
//   build/bench/bench_page_check [pages]

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "sdf/domain/byte_view.h"
#include "sdf/parsing/crypto/aes.h"
#include "sdf/parsing/page_check_value.h"

namespace {

using sdf::domain::Bytes;
using sdf::domain::ByteView;
using sdf::domain::kPageSize;
using sdf::parsing::crypto::AesCbcDecryptor;

constexpr int kRuns = 5;

// Median over kRuns of the processor time per page, in nanoseconds, of `step`
// over `pages` distinct pages (more than the processor's caches hold).
template <typename Step>
double nanoseconds_per_page(std::size_t pages, Step&& step) {
  std::vector<double> runs;
  for (int run = 0; run < kRuns; ++run) {
    const std::clock_t start = std::clock();
    for (std::size_t i = 0; i < pages; ++i) step(i);
    runs.push_back(static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC * 1e9 / static_cast<double>(pages));
  }
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int pages = argc > 1 ? std::atoi(argv[1]) : 16384;
  if (pages <= 0) {
    std::fprintf(stderr, "usage: %s [pages]\n", argv[0]);
    return 2;
  }
  const std::size_t n = static_cast<std::size_t>(pages);
  std::mt19937 random(7);
  Bytes image(n * kPageSize);
  for (auto& b : image) b = static_cast<std::uint8_t>(random());
  Bytes out(kPageSize);
  auto page = [&](std::size_t i) { return ByteView(image.data() + i * kPageSize, kPageSize); };

  volatile std::uint32_t sink = 0;
  const double check = nanoseconds_per_page(n, [&](std::size_t i) { sink = sink + sdf::parsing::page_check_value(page(i)); });
  const double copy = nanoseconds_per_page(n, [&](std::size_t i) {
    std::memcpy(out.data(), page(i).data(), kPageSize);
    sink = sink + out[i % kPageSize];
  });
  Bytes key(16);
  const std::uint8_t iv[AesCbcDecryptor::kBlockSize] = {};
  const double decrypt = nanoseconds_per_page(n, [&](std::size_t i) {
    key[0] = static_cast<std::uint8_t>(i);
    const AesCbcDecryptor aes(ByteView(key), iv, AesCbcDecryptor::Engine::kFastest);
    aes.decrypt(ByteView(page(i).data() + 16, kPageSize - 16), out.data());
    sink = sink + out[0];
  });
  std::printf("per 4096-byte page, processor time, median of %d runs over %d pages:\n", kRuns, pages);
  std::printf("  check value       %8.1f ns\n", check);
  std::printf("  copy of the page  %8.1f ns   (check / copy %.2f)\n", copy, check / copy);
  std::printf("  AES-128 decrypt   %8.1f ns   (check / decrypt %.3f)\n", decrypt, check / decrypt);
  return 0;
}
