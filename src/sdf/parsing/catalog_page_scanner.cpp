#include "sdf/parsing/catalog_page_scanner.h"

#include <algorithm>
#include <array>
#include <utility>

// System catalog pages: the catalog is stored like a table, as records in data
// pages (layout: page_layout.cpp) that carry the catalog's object id at byte 16.
// That id is stored nowhere we read, so the catalog is found by content: a data
// page holding the bytes "__Sys" anywhere in its 4096 bytes (header and slot
// directory included) belongs to a catalog object. A page whose type byte is not
// 0x40 marks nothing, whatever it holds.
// A catalog record is a head-flagged record on a catalog page that no fragment on
// a catalog page links to, followed by the bodies of the records its link words
// name, in chain order; link words are not part of the record. A link that names
// no readable page, or a slot its page does not list, ends the record.

namespace sdf::parsing {
namespace {

using domain::ByteView;
using domain::Bytes;

constexpr std::array<std::uint8_t, 5> kCatalogMarker{'_', '_', 'S', 'y', 's'};
// Continuations appended to one catalog record at most; ends cycles and runaway chains.
constexpr int kMaxContinuations = 64;

bool holds_marker(ByteView page) {
  return std::search(page.begin(), page.end(), kCatalogMarker.begin(), kCatalogMarker.end()) != page.end();
}

}  // namespace

CatalogPageScanner::CatalogPageScanner(std::shared_ptr<const IPageMap> page_map)
    : page_map_(std::move(page_map)) {}

std::set<std::uint8_t> CatalogPageScanner::find_catalog_object_ids(domain::IPageStorage& storage) const {
  std::set<std::uint8_t> ids;
  for (const std::uint64_t i : page_map_->live_pages()) {
    const PageView page(storage.read_page(i));
    if (!page.is_data_page()) continue;
    if (!holds_marker(page.bytes())) continue;
    ids.insert(page.object_id());
  }
  return ids;
}

std::vector<Bytes> CatalogPageScanner::read_catalog_records(domain::IPageStorage& storage) const {
  const std::set<std::uint8_t> ids = find_catalog_object_ids(storage);
  auto is_catalog_page = [&ids](const PageView& page) {
    return page.is_data_page() && ids.count(page.object_id()) != 0;
  };

  // Records that another catalog fragment links to are fragments, even when head-flagged.
  std::set<std::pair<std::uint64_t, std::uint64_t>> continuation_targets;
  for (const std::uint64_t i : page_map_->live_pages()) {
    const PageView page(storage.read_page(i));
    if (!is_catalog_page(page)) continue;
    for (const PageRecord& record : page.records()) {
      if (const auto next = page_map_->continuation_page(record)) {
        continuation_targets.emplace(*next, record.next_slot);
      }
    }
  }

  std::vector<Bytes> records;
  // Following a chain reads other pages into the storage's one buffer, so page
  // i is copied here and its heads are taken from the copy.
  Bytes kept;
  for (const std::uint64_t i : page_map_->live_pages()) {
    const ByteView read = storage.read_page(i);
    if (!is_catalog_page(PageView(read))) continue;
    kept.assign(read.begin(), read.end());
    for (const PageRecord& head : PageView(ByteView(kept)).records()) {
      if (!head.is_head) continue;                                           // a later fragment
      if (continuation_targets.count({i, head.slot_number}) != 0) continue;  // part of another record
      Bytes record = head.body.to_bytes();
      append_continuations(storage, head, record);
      records.push_back(std::move(record));
    }
  }
  return records;
}

void CatalogPageScanner::append_continuations(domain::IPageStorage& storage, const PageRecord& head,
                                              Bytes& record) const {
  PageRecord current = head;
  for (int appended = 0; appended < kMaxContinuations; ++appended) {
    const auto next_page = page_map_->continuation_page(current);
    if (!next_page) return;  // last fragment, or the link names no page of the file
    const std::vector<PageRecord> candidates = PageView(storage.read_page(*next_page)).records();
    const auto next = std::find_if(candidates.begin(), candidates.end(), [&](const PageRecord& r) {
      return r.slot_number == current.next_slot;
    });
    if (next == candidates.end()) return;  // the page lists no such slot
    record.insert(record.end(), next->body.begin(), next->body.end());
    current = *next;
  }
}

void CatalogPageScanner::assign_table_pages(domain::IPageStorage& storage,
                                            const std::map<std::uint8_t, TableDefinition*>& tables) const {
  const std::set<std::uint8_t> ids = find_catalog_object_ids(storage);
  for (const std::uint64_t i : page_map_->live_pages()) {
    const PageView page(storage.read_page(i));
    if (!page.is_data_page()) continue;
    if (ids.count(page.object_id()) != 0) continue;  // catalog pages belong to no user table
    const auto table = tables.find(page.object_id());
    if (table == tables.end()) continue;             // no table owns this object id
    table->second->pages.push_back(i);
  }
}

}  // namespace sdf::parsing
