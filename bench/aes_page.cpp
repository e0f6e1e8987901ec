// Time to decrypt one 4080-byte page body (the encrypted part of a page) with
// AES-128 and AES-256 in CBC mode, with the processor's AES instructions and
// with the portable tables, in place as the page cipher does. Not a test:
//   cmake -S . -B build/bench -G Ninja -DSDF_PYTHON=OFF -DSDF_BENCH=ON
//   cmake --build build/bench --target bench_aes_page
//   build/bench/bench_aes_page [pages]
// The key schedule is built for every page, as a page cipher must (each page
// has its own key), so it is part of the figure.

#include <algorithm>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "sdf/domain/byte_view.h"
#include "sdf/parsing/crypto/aes.h"

namespace {

using sdf::domain::Bytes;
using sdf::domain::ByteView;
using sdf::parsing::crypto::AesCbcDecryptor;

constexpr std::size_t kBodySize = 4080;
constexpr int kRuns = 5;

// Median over kRuns of the mean processor time per page, in microseconds.
// Processor time, not wall time, because the machine may be shared.
// `decrypt` false times the key schedule alone.
double microseconds_per_page(std::size_t key_size, AesCbcDecryptor::Engine engine, int pages,
                             bool decrypt = true) {
  std::mt19937 random(7);
  Bytes key(key_size), page(kBodySize);
  for (auto& b : key) b = static_cast<std::uint8_t>(random());
  for (auto& b : page) b = static_cast<std::uint8_t>(random());
  const std::uint8_t iv[AesCbcDecryptor::kBlockSize] = {};
  std::vector<double> runs;
  for (int run = 0; run < kRuns; ++run) {
    const std::clock_t start = std::clock();
    for (int i = 0; i < pages; ++i) {
      key[0] = static_cast<std::uint8_t>(i);  // a new key per page
      const AesCbcDecryptor aes(ByteView(key), iv, engine);
      if (decrypt) aes.decrypt(ByteView(page), page.data());
    }
    const double took = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    runs.push_back(took * 1e6 / pages);
  }
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int pages = argc > 1 ? std::atoi(argv[1]) : 20000;
  if (pages <= 0) {
    std::fprintf(stderr, "usage: %s [pages]\n", argv[0]);
    return 2;
  }
  std::printf("AES-CBC, one %zu-byte page in place, key schedule included; the key schedule\n"
              "alone beside it (processor time, median of %d runs of %d pages)\n",
              kBodySize, kRuns, pages);
  std::printf("%-10s %12s %12s %14s %14s\n", "engine", "AES-128 us", "AES-256 us",
              "schedule-128", "schedule-256");
  using Engine = AesCbcDecryptor::Engine;
  for (const Engine engine : {Engine::kFastest, Engine::kPortable}) {
    const bool hardware = engine == Engine::kFastest;
    if (hardware && !AesCbcDecryptor::hardware_available()) {
      std::printf("%-10s  no AES instructions on this processor\n", "hardware");
      continue;
    }
    std::printf("%-10s %12.2f %12.2f %14.2f %14.2f\n", hardware ? "hardware" : "portable",
                microseconds_per_page(16, engine, pages), microseconds_per_page(32, engine, pages),
                microseconds_per_page(16, engine, pages, false),
                microseconds_per_page(32, engine, pages, false));
  }
  return 0;
}
