#include "sdf/parsing/plain_page_sweep.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "sdf/domain/page_run_buffer.h"

// Plain files: every file whose header names no page map (engine_page_map.cpp).
//   pages       every page is live and scanned in page-number order; page 0
//               is the header
//   page ids    a long value's page id names the highest-numbered page
//               carrying it
//   catalog     its object id is stored nowhere read here, so it is found by
//               content: a data page holding the bytes "__Sys" anywhere in its
//               4096 bytes (header and slot directory included) marks its
//               owner as a catalog object
// Which pages are data pages and index pages, and a data page's owner:
// page_header.cpp.

namespace sdf::parsing {
namespace {

using domain::ByteView;

constexpr std::array<std::uint8_t, 5> kCatalogMarker{'_', '_', 'S', 'y', 's'};

// Pages read at once by the sweep: 256 KiB, few reads and a buffer that stays in cache.
constexpr std::uint64_t kSweepRun = 64;

// The marker's first byte is rare in pages, so each candidate is found with
// memchr and compared whole.
bool holds_marker(ByteView page) {
  constexpr std::size_t n = kCatalogMarker.size();
  const std::uint8_t* at = page.data();
  const std::uint8_t* const end = page.end();
  while (static_cast<std::size_t>(end - at) >= n) {
    const void* found = std::memchr(at, kCatalogMarker[0], static_cast<std::size_t>(end - at) - (n - 1));
    if (found == nullptr) return false;
    at = static_cast<const std::uint8_t*>(found);
    if (std::memcmp(at, kCatalogMarker.data(), n) == 0) return true;
    ++at;
  }
  return false;
}

}  // namespace

PageDirectory sweep_plain_pages(domain::IPageStorage& storage) {
  const std::uint64_t page_count = storage.page_count();
  PageDirectory pages(Layout::Plain, page_count);
  pages.reserve_live(page_count);
  domain::PageRunBuffer run(std::min(page_count, kSweepRun));
  for (std::uint64_t first = 0; first < page_count; first += kSweepRun) {
    const std::uint64_t count = std::min(kSweepRun, page_count - first);
    storage.read_pages(first, count, run.data());
    for (std::uint64_t k = 0; k < count; ++k) {
      const std::uint64_t p = first + k;
      const ByteView page = run.page(k);
      const PageHeader header = read_page_header(page, Layout::Plain);
      PageEntry entry;
      entry.page_word = header.page_word;
      entry.owner = header.owner.value_or(PageEntry::kNoOwner);
      entry.status = p == 0 ? PageStatus::Header : PageStatus::Live;
      entry.kind = header.kind;
      entry.catalog_marker = header.owner && holds_marker(page);
      pages.note(p, entry);
      pages.add_live(p, header.page_id);  // a later page wins the id
    }
  }
  return pages;
}

}  // namespace sdf::parsing
