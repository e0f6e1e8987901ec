// Fuzz target: the whole open-and-read path over an in-memory file.
// Input: the file's bytes as 4096-byte pages (the last one padded with zeros), at
// most kMaxPages; the pages are taken as already decrypted, so the header's
// encryption mode is cleared. The database is composed by create_components over
// an in-memory storage; then every table is listed, described and read, and
// every long value read to its end.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz_support.h"
#include "sdf/application/sqlce_database.h"
#include "sdf/infrastructure/memory_storage.h"
#include "sdf/parsing/file_header.h"

namespace {

constexpr std::size_t kMaxPages = 64;

}  // namespace

static volatile std::size_t sink;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sdf;
  std::vector<domain::Bytes> pages = fuzz::pages_of(data, size, kMaxPages);
  std::fill_n(pages[0].begin() + parsing::kEncryptionModeOffset, 4, std::uint8_t{0});

  const application::SqlceDatabase db(
      application::create_components(std::make_shared<infrastructure::MemoryStorage>(std::move(pages)), ""));
  sink = fuzz::read_everything(db);  // keeps the reads
  return 0;
}
