// Fuzz target: the whole open-and-read path over an in-memory file.
// Input: the file's bytes as 4096-byte pages (the last one padded with zeros), at
// most kMaxPages; the pages are taken as already decrypted. The components are
// composed as create_components does for a file on disk; then every table is
// listed, described and read, and every long value read to its end.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "sdf/application/sqlce_database.h"
#include "sdf/domain/lazy_lob.h"
#include "sdf/parsing/catalog_page_scanner.h"
#include "sdf/parsing/catalog_row_decoder.h"
#include "sdf/parsing/lob_chain_registry.h"
#include "sdf/parsing/page_map.h"
#include "sdf/parsing/row_decoder.h"
#include "sdf/parsing/row_fragment_reassembler.h"
#include "sdf/parsing/table_catalog_builder.h"
#include "test_pages.h"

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

  application::DatabaseComponents c;
  c.storage = std::make_shared<testing::MemoryPageStorage>(std::move(pages));
  c.page_map = std::make_shared<const parsing::PageMap>(*c.storage);
  auto scanner = std::make_shared<const parsing::CatalogPageScanner>(c.page_map);
  c.catalog_scanner = scanner;
  c.catalog_builder = std::make_shared<const parsing::TableCatalogBuilder>(
      scanner, std::make_shared<const parsing::CatalogRowDecoder>(), c.page_map->layout());
  c.lob_registry = std::make_shared<const parsing::LobChainRegistry>(c.storage, c.page_map);
  c.row_decoder = std::make_shared<const parsing::RowDecoder>(c.lob_registry, c.page_map->layout());
  c.row_reassembler = std::make_shared<const parsing::RowFragmentReassembler>(c.page_map);
  const application::SqlceDatabase db(std::move(c));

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
