#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "sdf/domain/i_page_storage.h"
#include "sdf/parsing/page_directory.h"

namespace sdf::parsing {

// A status's name in reports: "header", "live" (map pages the live map
// names too), "stale", "orphan", "old_map", "zero".
const char* page_status_name(PageStatus status);

inline constexpr std::uint32_t kNoPageOwner = PageEntry::kNoOwner;

// One physical page as the census saw it.
struct CensusPage {
  std::uint64_t page = 0;
  std::uint32_t page_word = 0;
  std::uint32_t owner = kNoPageOwner;  // the owner a data page carries
  std::uint64_t version = 0;           // engine files: the page version
  PageStatus status = PageStatus::Live;
  bool data_page() const { return owner != kNoPageOwner; }
};

// Every physical page of a file, classified once for recovery (layout:
// page_census.cpp): live, older copies ordered by page version, orphans, old
// map pages, zero pages and the header, with the owner of every data page,
// live or not. Reads each page's start once (the bytes that are never
// encrypted and the first cipher block) and the old second-level map pages
// whole.
class PageCensus {
 public:
  // `table_owners`: the owners of the live tables and the catalog; a plain
  // file's data page of another owner is an orphan.
  static PageCensus take(domain::IPageStorage& storage, const PageDirectory& directory,
                         const std::set<std::uint32_t>& table_owners);

  const std::vector<CensusPage>& pages() const { return pages_; }
  bool engine() const { return engine_; }
  // The page a link's page field names for a fragment of `page`: an older
  // page is read through the newest old map naming it where that map holds the
  // page id, otherwise through the live map, otherwise from the newest
  // unmapped page carrying it (plain files: by page number).
  std::optional<std::uint64_t> resolve(std::uint64_t page, std::uint32_t page_id) const;
  // The old second-level map pages naming `page` for its page id, newest first.
  std::vector<std::uint64_t> old_maps_naming(std::uint64_t page) const;
  // The live page of a page id; none when the map names none.
  std::optional<std::uint64_t> live_page_of(std::uint32_t page_id) const;

 private:
  struct OldMap {
    std::uint64_t page = 0;
    std::uint64_t version = 0;
    std::uint64_t first_page_id = 0;
    std::vector<std::uint32_t> entries;  // page number by page id - first_page_id; 0 = none
  };
  std::optional<std::uint64_t> entry(const OldMap& map, std::uint32_t page_id) const;
  void classify(domain::IPageStorage& storage, CensusPage& entry, const std::set<std::uint32_t>& table_owners);

  bool engine_ = false;
  std::vector<CensusPage> pages_;
  std::vector<OldMap> old_maps_;  // newest first
  std::unordered_map<std::uint32_t, std::uint64_t> newest_unmapped_;  // page id -> its newest stale or orphan page
  const PageDirectory* directory_ = nullptr;
};

}  // namespace sdf::parsing
