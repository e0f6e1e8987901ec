#include "sdf/parsing/catalog_page_scanner.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

// System catalog pages: the catalog is stored like a table, as records in data
// pages (layout: page_layout.cpp) that carry the catalog's owner at byte 16.
// A catalog record is a head-flagged record on a catalog page that no fragment on
// a catalog page links to, followed by the bodies of the records its link words
// name, in chain order; link words are not part of the record. A link that names
// no readable page, or a slot its page does not list, ends the record. Pages
// are visited in the page map's order of live pages.
// Plain files: a data page has the type byte 0x40 at offset 6 and its owner is
// the object id at byte 16. The catalog's object id is stored nowhere we read,
// so the catalog is found by content: a data page holding the bytes "__Sys"
// anywhere in its 4096 bytes (header and slot directory included) belongs to a
// catalog object. A page whose type byte is not 0x40 marks nothing. A table's
// pages are the data pages of its object id that is no catalog object id.
// Engine files: a data page is a page of class 4 (bits 20..23 of the page
// word; byte 6 also holds page id bits 16..19), and bytes 16..17 are a u16
// owner, the SysTablePageId of the owning object. The catalog is object 1027
// in every real file; its pages are found by that owner rather than by the
// marker, which a user table's text can hold too. A table's pages are the data
// pages whose owner is its whole SysTablePageId (the low byte alone collides
// once page ids pass 1280: 1283 & 0xFF == 1027 & 0xFF).

namespace sdf::parsing {
namespace {

using domain::ByteView;
using domain::Bytes;

constexpr std::array<std::uint8_t, 5> kCatalogMarker{'_', '_', 'S', 'y', 's'};
// Continuations appended to one catalog record at most; ends cycles and runaway chains.
constexpr int kMaxContinuations = 64;
constexpr std::uint32_t kEngineDataPageClass = 4;
constexpr std::uint64_t kEngineOwnerOffset = 16;
constexpr std::uint32_t kEngineCatalogOwner = kFirstMappedPageId;  // 1027

// Engine files: the u16 owner of a data page; none for any other page.
std::optional<std::uint32_t> engine_owner(const PageView& page) {
  if (page.page_class() != kEngineDataPageClass) return std::nullopt;
  return read_u16(page.bytes(), kEngineOwnerOffset);
}

bool holds_marker(ByteView page) {
  return std::search(page.begin(), page.end(), kCatalogMarker.begin(), kCatalogMarker.end()) != page.end();
}

}  // namespace

CatalogPageScanner::CatalogPageScanner(std::shared_ptr<const IPageMap> page_map)
    : page_map_(std::move(page_map)) {}

std::set<std::uint8_t> CatalogPageScanner::find_catalog_object_ids(domain::IPageStorage& storage) const {
  const bool engine = page_map_->layout() == FileLayout::Engine;
  std::set<std::uint8_t> ids;
  for (const std::uint64_t i : page_map_->live_pages()) {
    const PageView page(storage.read_page(i));
    if (engine) {
      // The catalog object, reported by the low byte of its owner like a plain object id.
      if (engine_owner(page) == kEngineCatalogOwner) ids.insert(static_cast<std::uint8_t>(kEngineCatalogOwner));
      continue;
    }
    if (!page.is_data_page()) continue;
    if (!holds_marker(page.bytes())) continue;
    ids.insert(page.object_id());
  }
  return ids;
}

bool CatalogPageScanner::is_catalog_page(const PageView& page,
                                         const std::set<std::uint8_t>& catalog_ids) const {
  if (page_map_->layout() == FileLayout::Engine) return engine_owner(page) == kEngineCatalogOwner;
  return page.is_data_page() && catalog_ids.count(page.object_id()) != 0;
}

std::vector<Bytes> CatalogPageScanner::read_catalog_records(domain::IPageStorage& storage) const {
  const std::set<std::uint8_t> ids = page_map_->layout() == FileLayout::Engine
                                         ? std::set<std::uint8_t>{}  // found by owner, not by id
                                         : find_catalog_object_ids(storage);

  // Records that another catalog fragment links to are fragments, even when head-flagged.
  std::set<std::pair<std::uint64_t, std::uint64_t>> continuation_targets;
  for (const std::uint64_t i : page_map_->live_pages()) {
    const PageView page(storage.read_page(i));
    if (!is_catalog_page(page, ids)) continue;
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
    if (!is_catalog_page(PageView(read), ids)) continue;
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
                                            const std::map<std::uint32_t, TableDefinition*>& tables) const {
  if (page_map_->layout() == FileLayout::Engine) {
    for (const std::uint64_t i : page_map_->live_pages()) {
      const std::optional<std::uint32_t> owner = engine_owner(PageView(storage.read_page(i)));
      if (!owner) continue;                             // not a data page
      if (*owner == kEngineCatalogOwner) continue;      // catalog pages belong to no user table
      const auto table = tables.find(*owner);
      if (table == tables.end()) continue;              // no table owns these pages
      table->second->pages.push_back(i);
    }
    return;
  }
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
