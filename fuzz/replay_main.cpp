// Replays inputs through a fuzz target without libFuzzer, so the targets run under
// the sanitizers with any compiler.
//   replay_<target> PATH...
// Each PATH is a file, or a directory whose regular files are all taken (in name
// order). Every input is fed as it is and then as N mutations of it, made by a
// generator with a fixed seed so every run feeds the same bytes: bit flips, random
// bytes, truncations, and u16/u32 fields set to boundary values, the page-count
// and link-word values a page field may hold among them, with offsets drawn often
// from the page header and the slot directory at the end of a page. N comes from
// the environment variable SDF_FUZZ_MUTATIONS, else SDF_FUZZ_DEFAULT_MUTATIONS.
// When a sanitizer reports or an exception escapes, the input is written to
// ./replay-crash-<input name>-<mutation>; SDF_FUZZ_MUTATIONS=0 replays just that file.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Under AddressSanitizer the failing input is saved from its death callback.
#if defined(__SANITIZE_ADDRESS__)
#define SDF_HAVE_DEATH_CALLBACK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SDF_HAVE_DEATH_CALLBACK 1
#endif
#endif
#ifdef SDF_HAVE_DEATH_CALLBACK
#include <sanitizer/common_interface_defs.h>
#endif

#ifndef SDF_FUZZ_DEFAULT_MUTATIONS
#define SDF_FUZZ_DEFAULT_MUTATIONS 1000
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Input = std::vector<std::uint8_t>;
constexpr std::size_t kPageSize = 4096;

// splitmix64: small, fast and the same on every platform.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }

 private:
  std::uint64_t state_;
};

std::uint64_t hash_name(const std::string& s) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

void put(Input& in, std::size_t at, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width && at + i < in.size(); ++i) in[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// An offset in the input, often inside the first 32 bytes of a page or its last 64.
std::size_t pick_offset(Rng& rng, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t pages = (size + kPageSize - 1) / kPageSize;
  const std::size_t page_start = rng.below(pages) * kPageSize;
  std::size_t at;
  switch (rng.below(3)) {
    case 0: at = page_start + rng.below(32); break;
    case 1: at = page_start + kPageSize - 1 - rng.below(64); break;
    default: at = rng.below(size); break;
  }
  return std::min(at, size - 1);
}

std::uint64_t boundary_value(Rng& rng, std::size_t size) {
  const std::uint64_t pages = size / kPageSize;
  const std::uint64_t values[] = {0,          1,          0x7F,        0x80,       0xFF,
                                  0xFFF,      0x1000,     0x7FFF,      0x8000,     0xFFFF,
                                  0xFFFFF,    0x7FFFFFFF, 0x80000000,  0xFFFFFFFF, kPageSize - 1,
                                  kPageSize,  pages,      pages - 1,   pages + 1,  (pages + 1022) << 12,
                                  (pages + 1021) << 12 | rng.below(8), 1027,       1028};
  return values[rng.below(std::size(values))];
}

Input mutate(const Input& seed, Rng& rng) {
  Input in = seed;
  const std::size_t steps = 1 + rng.below(4);
  for (std::size_t s = 0; s < steps; ++s) {
    switch (rng.below(6)) {
      case 0:
        if (!in.empty()) in[pick_offset(rng, in.size())] ^= static_cast<std::uint8_t>(1u << rng.below(8));
        break;
      case 1:
        if (!in.empty()) in[pick_offset(rng, in.size())] = static_cast<std::uint8_t>(rng.next());
        break;
      case 2:
        in.resize(rng.below(in.size() + 1));
        break;
      case 3:
        put(in, pick_offset(rng, in.size()), boundary_value(rng, in.size()), 2);
        break;
      case 4:
        put(in, pick_offset(rng, in.size()), boundary_value(rng, in.size()), 4);
        break;
      default:  // a run of random bytes
        if (!in.empty()) {
          const std::size_t at = pick_offset(rng, in.size());
          const std::size_t n = 1 + rng.below(16);
          for (std::size_t i = 0; i < n && at + i < in.size(); ++i) in[at + i] = static_cast<std::uint8_t>(rng.next());
        }
        break;
    }
  }
  return in;
}

// The input being run, saved on failure.
const Input* g_current = nullptr;
std::string g_current_name;

void save_current_input() {
  if (g_current == nullptr) return;
  const std::string path = "replay-crash-" + g_current_name;
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(g_current->data(), 1, g_current->size(), f);
    std::fclose(f);
    std::fprintf(stderr, "failing input written to %s\n", path.c_str());
  }
}

void run(const Input& in) {
  g_current = &in;
  // An exact-size heap copy, so a read past the input's end is caught.
  Input copy(in);
  LLVMFuzzerTestOneInput(copy.empty() ? nullptr : copy.data(), copy.size());
  g_current = nullptr;
}

bool read_file(const std::filesystem::path& path, Input& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef SDF_HAVE_DEATH_CALLBACK
  __sanitizer_set_death_callback(save_current_input);
#endif
  std::set_terminate([] {
    save_current_input();
    if (const std::exception_ptr e = std::current_exception()) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        std::fprintf(stderr, "uncaught exception: %s\n", ex.what());
      }
    }
    std::abort();
  });
  std::size_t mutations = SDF_FUZZ_DEFAULT_MUTATIONS;
  if (const char* env = std::getenv("SDF_FUZZ_MUTATIONS")) mutations = std::strtoull(env, nullptr, 10);

  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path arg(argv[i]);
    if (std::filesystem::is_directory(arg)) {
      std::vector<std::filesystem::path> in_dir;
      for (const auto& entry : std::filesystem::directory_iterator(arg)) {
        if (entry.is_regular_file()) in_dir.push_back(entry.path());
      }
      std::sort(in_dir.begin(), in_dir.end());
      files.insert(files.end(), in_dir.begin(), in_dir.end());
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "no inputs given\n");
    return 2;
  }
  for (const auto& path : files) {
    Input seed;
    if (!read_file(path, seed)) {
      std::fprintf(stderr, "cannot open file: %s\n", path.string().c_str());
      return 2;
    }
    const std::string name = path.filename().string();
    g_current_name = name + "-seed";
    run(seed);
    Rng rng(hash_name(name));
    for (std::size_t m = 0; m < mutations; ++m) {
      const Input mutated = mutate(seed, rng);
      g_current_name = name + "-" + std::to_string(m);
      run(mutated);
    }
  }
  std::printf("replayed %zu inputs with %zu mutations each\n", files.size(), mutations);
  return 0;
}
