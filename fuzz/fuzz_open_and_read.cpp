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
#include <variant>
#include <vector>

#include "sdf/application/sqlce_database.h"
#include "sdf/domain/lazy_lob.h"
#include "sdf/infrastructure/memory_storage.h"
#include "sdf/parsing/file_header.h"

namespace {

constexpr std::size_t kMaxPages = 64;

}  // namespace

static volatile std::size_t sink;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sdf;
  std::vector<domain::Bytes> pages;
  for (std::size_t at = 0; (at < size || pages.empty()) && pages.size() < kMaxPages; at += domain::kPageSize) {
    domain::Bytes page(domain::kPageSize, 0);
    if (at < size) std::copy(data + at, data + std::min(size, at + domain::kPageSize), page.begin());
    pages.push_back(std::move(page));
  }

  std::fill_n(pages[0].begin() + parsing::kEncryptionModeOffset, 4, std::uint8_t{0});

  const application::SqlceDatabase db(
      application::create_components(std::make_shared<infrastructure::MemoryStorage>(std::move(pages)), ""));

  std::size_t sum = 0;
  for (const auto& table : db.list_tables()) {
    sum += db.table_schema(table).size();
    (void)db.stored_row_count(table);
    for (const auto& row : db.read_table(table)) {
      for (const auto& [name, value] : row) {
        if (const auto* lob = std::get_if<domain::LazyLob>(&value)) {
          sum += lob->read_bytes().size();
          if (lob->is_text()) sum += lob->read_text().size();
        }
      }
    }
  }
  sink = sum;  // keeps the reads
  return 0;
}
