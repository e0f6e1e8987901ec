#include "sdf/parsing/page_census.h"

#include <algorithm>
#include <span>

#include "sdf/parsing/engine_page_map.h"
#include "sdf/parsing/page_layout.h"

// Engine files keep more pages than their map names: a changed page is
// written to a new place, a freed one stays until reused. Each physical page
// is one of:
//   header   page 0
//   live     the page the map names for its page id, or a page of the live map
//   stale    a page of class 3 or more whose page id the map names elsewhere:
//            an older copy; copies of one page id rank by their page version
//            (never compared across page ids: it is not a clock)
//   orphan   a page of class 3 or more whose page id the map names not at all
//   old map  a page of class 1 or 2 that neither the header nor the live root
//            names. An old second-level page names pages as the live one does
//            (engine_page_map.cpp): an earlier state of the file, newer than
//            none of the live map
//   zero     every byte 0
// A fragment of an older page is looked for through the newest old map naming
// that page, then the live map, then, when no map names the page id (a real
// file keeps 19 orphan pages and no old map), its newest unmapped copy.
// Plain files have no map: every page is live but the header, zero pages, and
// data pages whose owner is neither the catalog nor a table (a table no
// catalog record names), which are orphans.
// The page word, the version and the owner lie in a page's start, which is
// never encrypted but for the owner's cipher block, decoded alone; map pages
// are never encrypted. The census therefore needs no more than page starts.

namespace sdf::parsing {
namespace {

constexpr std::uint64_t kBatch = 1024;  // page starts read at once

bool all_zero(domain::ByteView bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

const char* page_status_name(PageStatus status) {
  switch (status) {
    case PageStatus::Header: return "header";
    case PageStatus::Stale: return "stale";
    case PageStatus::Orphan: return "orphan";
    case PageStatus::OldMap: return "old_map";
    case PageStatus::Zero: return "zero";
    case PageStatus::NotRead:
    case PageStatus::Live:
    case PageStatus::Map: break;
  }
  return "live";
}

PageCensus PageCensus::take(domain::IPageStorage& storage, const PageDirectory& directory,
                            const std::set<std::uint32_t>& table_owners) {
  PageCensus census;
  census.directory_ = &directory;
  census.engine_ = directory.layout() == Layout::Engine;
  const Layout layout = directory.layout();
  const std::uint64_t page_count = storage.page_count();
  census.pages_.reserve(page_count);

  std::vector<std::uint64_t> batch;
  std::vector<domain::PageStart> starts;
  for (std::uint64_t first = 0; first < page_count; first += kBatch) {
    const std::uint64_t count = std::min(kBatch, page_count - first);
    batch.resize(count);
    for (std::uint64_t k = 0; k < count; ++k) batch[k] = first + k;
    starts.resize(count);
    storage.read_page_starts(std::span<const std::uint64_t>(batch), std::span<domain::PageStart>(starts));
    for (std::uint64_t k = 0; k < count; ++k) {
      const PageHeader header = read_page_header(domain::ByteView(starts[k].data(), starts[k].size()), layout);
      CensusPage entry;
      entry.page = first + k;
      entry.page_word = header.page_word;
      entry.version = header.version;
      entry.owner = header.owner.value_or(kNoPageOwner);
      census.pages_.push_back(entry);
    }
  }
  for (CensusPage& entry : census.pages_) census.classify(storage, entry, table_owners);
  for (const CensusPage& entry : census.pages_) {
    if (entry.status != PageStatus::Stale && entry.status != PageStatus::Orphan) continue;
    const auto [it, added] = census.newest_unmapped_.emplace(page_id_of_word(entry.page_word), entry.page);
    if (!added && census.pages_[it->second].version < entry.version) it->second = entry.page;
  }
  std::sort(census.old_maps_.begin(), census.old_maps_.end(),
            [](const OldMap& a, const OldMap& b) { return a.version > b.version; });
  return census;
}

void PageCensus::classify(domain::IPageStorage& storage, CensusPage& entry,
                          const std::set<std::uint32_t>& table_owners) {
  if (entry.page == 0) {
    entry.status = PageStatus::Header;
    return;
  }
  if (entry.page_word == 0 && entry.version == 0 && all_zero(storage.read_page(entry.page))) {
    entry.status = PageStatus::Zero;
    return;
  }
  if (!engine_) {
    entry.status = entry.data_page() && table_owners.count(entry.owner) == 0 ? PageStatus::Orphan : PageStatus::Live;
    return;
  }
  const PageKind kind = page_kind(entry.page_word, Layout::Engine);
  if (kind == PageKind::RootMap || kind == PageKind::SecondLevelMap) {
    if (directory_->entry(entry.page).status == PageStatus::Map) {
      entry.status = PageStatus::Map;
      return;
    }
    entry.status = PageStatus::OldMap;
    const std::optional<std::uint64_t> first_page_id =
        kind == PageKind::SecondLevelMap ? first_page_id_named_by(page_id_of_word(entry.page_word)) : std::nullopt;
    if (!first_page_id) return;
    OldMap map;
    map.page = entry.page;
    map.version = entry.version;
    map.first_page_id = *first_page_id;
    const domain::ByteView page = storage.read_page(entry.page);
    map.entries.resize(kEntriesPerMapPage);
    for (std::uint64_t k = 0; k < kEntriesPerMapPage; ++k) {
      map.entries[k] = static_cast<std::uint32_t>(map_page_entry(page, k));
    }
    old_maps_.push_back(std::move(map));
    return;
  }
  const std::optional<std::uint64_t> live = directory_->page_carrying(page_id_of_word(entry.page_word));
  if (live && *live == entry.page) {
    entry.status = PageStatus::Live;
  } else {
    entry.status = live ? PageStatus::Stale : PageStatus::Orphan;
  }
}

std::optional<std::uint64_t> PageCensus::entry(const OldMap& map, std::uint32_t page_id) const {
  if (page_id < map.first_page_id || page_id - map.first_page_id >= map.entries.size()) return std::nullopt;
  const std::uint32_t named = map.entries[page_id - map.first_page_id];
  if (named == 0 || named >= pages_.size()) return std::nullopt;
  return named;
}

std::vector<std::uint64_t> PageCensus::old_maps_naming(std::uint64_t page) const {
  std::vector<std::uint64_t> out;
  if (page >= pages_.size()) return out;
  const std::uint32_t pid = page_id_of_word(pages_[page].page_word);
  for (const OldMap& map : old_maps_) {
    if (entry(map, pid) == page) out.push_back(map.page);
  }
  return out;
}

std::optional<std::uint64_t> PageCensus::live_page_of(std::uint32_t page_id) const {
  return directory_->page_carrying(page_id);
}

std::optional<std::uint64_t> PageCensus::resolve(std::uint64_t page, std::uint32_t page_id) const {
  if (!engine_) {
    if (page_id <= kLinkPageBias || page_id - kLinkPageBias >= pages_.size()) return std::nullopt;
    return page_id - kLinkPageBias;
  }
  if (page < pages_.size() && pages_[page].status != PageStatus::Live) {
    const std::uint32_t pid = page_id_of_word(pages_[page].page_word);
    for (const OldMap& map : old_maps_) {
      if (entry(map, pid) != page) continue;
      // The newest old map naming the page; where it lacks the page id, the live map.
      if (const std::optional<std::uint64_t> named = entry(map, page_id)) {
        if (page_id_of_word(pages_[*named].page_word) == page_id) return named;
      }
      break;
    }
  }
  if (const std::optional<std::uint64_t> live = live_page_of(page_id)) return live;
  // Neither map names it (no old map survives): the newest unmapped copy.
  const auto unmapped = newest_unmapped_.find(page_id);
  if (unmapped != newest_unmapped_.end()) return unmapped->second;
  return std::nullopt;
}

}  // namespace sdf::parsing
