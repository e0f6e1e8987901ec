#include "sdf/parsing/page_census.h"

#include <algorithm>
#include <span>

#include "sdf/parsing/engine_file_rules.h"
#include "sdf/parsing/file_header.h"

// Engine files keep more pages than their map names: a changed page is
// written to a new place, a freed one stays until reused. Each physical page
// is one of:
//   header   page 0
//   live     the page the map names for its page id
//   stale    a page of class 3 or more whose page id the map names elsewhere:
//            an older copy; copies of one page id rank by the u64 at page
//            offset 8, the page's write counter (never compared across page
//            ids: it is not a clock)
//   orphan   a page of class 3 or more whose page id the map names not at all
//   old map  a page of class 1 or 2 that neither the header nor the live root
//            names. An old second-level page (pid 2 + i) names pages for pids
//            1027 + 1527*i + k as the live one does (engine_file_rules.cpp):
//            an earlier state of the file, newer than none of the live map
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

constexpr std::uint64_t kVersionOffset = 8;
constexpr std::uint64_t kOwnerOffset = 16;
constexpr std::uint64_t kMapEntriesOffset = 16;
constexpr std::uint64_t kEntriesPerMapPage = 1527;
constexpr std::uint32_t kRootPid = 1;
constexpr std::uint32_t kFirstSecondLevelPid = 2;
constexpr std::uint64_t kBatch = 1024;  // page starts read at once

bool all_zero(domain::ByteView bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

const char* page_status_name(PageStatus status) {
  switch (status) {
    case PageStatus::Header: return "header";
    case PageStatus::Live: return "live";
    case PageStatus::Stale: return "stale";
    case PageStatus::Orphan: return "orphan";
    case PageStatus::OldMap: return "old_map";
    case PageStatus::Zero: return "zero";
  }
  return "live";
}

PageCensus PageCensus::take(domain::IPageStorage& storage, const IFileRules& rules,
                            const std::set<std::uint32_t>& table_owners) {
  PageCensus census;
  census.rules_ = &rules;
  census.engine_ = std::string_view(rules.layout_name()) == "engine";
  const std::uint64_t page_count = storage.page_count();
  census.pages_.reserve(page_count);

  // The live map pages: the root the header names and the second-level pages it names.
  std::set<std::uint64_t> live_map_pages;
  if (census.engine_ && page_count > 1) {
    const std::uint64_t root = read_u32(storage.read_page(0), kRootMapPageOffset);
    if (root < page_count) {
      live_map_pages.insert(root);
      const ByteView page = storage.read_page(root);
      for (std::uint64_t i = 0; i < kEntriesPerMapPage; ++i) {
        const std::uint64_t named = read_packed_page_id(page, kMapEntriesOffset, i);
        if (named != 0 && named < page_count) live_map_pages.insert(named);
      }
    }
  }

  std::vector<std::uint64_t> batch;
  std::vector<domain::PageStart> starts;
  for (std::uint64_t first = 0; first < page_count; first += kBatch) {
    const std::uint64_t count = std::min(kBatch, page_count - first);
    batch.resize(count);
    for (std::uint64_t k = 0; k < count; ++k) batch[k] = first + k;
    starts.resize(count);
    storage.read_page_starts(std::span<const std::uint64_t>(batch), std::span<domain::PageStart>(starts));
    for (std::uint64_t k = 0; k < count; ++k) {
      const ByteView start(starts[k].data(), starts[k].size());
      CensusPage entry;
      entry.page = first + k;
      entry.page_word = read_u32(start, 4);
      if (census.engine_) entry.version = read_u64(start, kVersionOffset);
      const PageView view(start);
      if (census.engine_ ? view.page_class() == PageClass::Data : start[6] == 0x40) {
        entry.owner = census.engine_ ? read_u16(start, kOwnerOffset) : start[kOwnerOffset];
      }
      census.pages_.push_back(entry);
    }
  }

  for (CensusPage& entry : census.pages_) {
    if (entry.page == 0) {
      entry.status = PageStatus::Header;
      continue;
    }
    if (entry.page_word == 0 && entry.version == 0 && all_zero(storage.read_page(entry.page))) {
      entry.status = PageStatus::Zero;
      continue;
    }
    if (!census.engine_) {
      entry.status = entry.data_page() && table_owners.count(entry.owner) == 0 ? PageStatus::Orphan : PageStatus::Live;
      continue;
    }
    const PageClass page_class = page_class_of_word(entry.page_word);
    if (page_class == PageClass::RootMap || page_class == PageClass::SecondLevelMap) {
      if (live_map_pages.count(entry.page) != 0) {
        entry.status = PageStatus::Live;
        continue;
      }
      entry.status = PageStatus::OldMap;
      const std::uint32_t pid = page_id_of_word(entry.page_word);
      if (page_class != PageClass::SecondLevelMap || pid < kFirstSecondLevelPid || pid == kRootPid) continue;
      OldMap map;
      map.page = entry.page;
      map.version = entry.version;
      map.first_page_id = kFirstMappedPageId + kEntriesPerMapPage * (pid - kFirstSecondLevelPid);
      const ByteView page = storage.read_page(entry.page);
      map.entries.resize(kEntriesPerMapPage);
      for (std::uint64_t k = 0; k < kEntriesPerMapPage; ++k) {
        map.entries[k] = read_packed_page_id(page, kMapEntriesOffset, k);
      }
      census.old_maps_.push_back(std::move(map));
      continue;
    }
    const std::optional<std::uint64_t> live = rules.page_carrying(page_id_of_word(entry.page_word));
    if (live && *live == entry.page) {
      entry.status = PageStatus::Live;
    } else {
      entry.status = live ? PageStatus::Stale : PageStatus::Orphan;
    }
  }
  for (const CensusPage& entry : census.pages_) {
    if (entry.status != PageStatus::Stale && entry.status != PageStatus::Orphan) continue;
    const auto [it, added] = census.newest_unmapped_.emplace(page_id_of_word(entry.page_word), entry.page);
    if (!added && census.pages_[it->second].version < entry.version) it->second = entry.page;
  }
  std::sort(census.old_maps_.begin(), census.old_maps_.end(),
            [](const OldMap& a, const OldMap& b) { return a.version > b.version; });
  return census;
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
  return rules_->page_carrying(page_id);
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
