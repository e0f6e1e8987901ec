#include "sdf/parsing/catalog_page_scanner.h"

#include <optional>
#include <set>
#include <string>
#include <utility>

#include "sdf/parsing/record_chain.h"

// System catalog pages: the catalog is stored like a table, as records in data
// pages (layout: page_layout.cpp) whose owner is a catalog owner (which pages
// are data pages, what they carry as owner and which owners are the catalog's:
// page_header.cpp, page_directory.cpp). A catalog record is a
// head-flagged record on a catalog page that no fragment on a catalog page
// links to, followed by the bodies of the records its link words name, in
// chain order (record_chain.h); link words are not part of the record. Pages
// are visited in the order of the live pages. A table's pages are the data
// pages of its owner that is no catalog owner.

namespace sdf::parsing {

using domain::Bytes;

CatalogPageScanner::CatalogPageScanner(std::shared_ptr<const PageDirectory> pages,
                                       std::shared_ptr<domain::DamageLog> damage)
    : pages_(std::move(pages)), damage_(std::move(damage)) {}

std::vector<Bytes> CatalogPageScanner::read_catalog_records(domain::IPageStorage& storage) const {
  const std::set<std::uint32_t> owners = pages_->catalog_owners();
  // The catalog's pages, in live page order, known from the owners noted at
  // opening: only they are read here.
  std::vector<std::uint64_t> catalog_pages;
  for (const std::uint64_t i : pages_->live_pages()) {
    const std::optional<std::uint32_t> owner = pages_->owner_of(i);
    if (owner && owners.count(*owner) != 0) catalog_pages.push_back(i);
  }

  // Records that another catalog fragment links to are fragments, even when head-flagged.
  std::set<std::pair<std::uint64_t, std::uint64_t>> continuation_targets;
  for (const std::uint64_t i : catalog_pages) {
    for (const PageRecord& record : PageView(storage.read_page(i)).records()) {
      if (const auto next = pages_->continuation_page(record)) continuation_targets.emplace(*next, record.link_slot);
    }
  }

  std::vector<Bytes> records;
  FragmentClaims claims;
  // Following a chain reads other pages, which may end the view of page i, so
  // page i is copied here and its heads are taken from the copy.
  Bytes kept;
  for (const std::uint64_t i : catalog_pages) {
    const ByteView read = storage.read_page(i);
    kept.assign(read.begin(), read.end());
    std::uint64_t overlapping = 0;
    const std::vector<PageRecord> heads = PageView(ByteView(kept)).records(&overlapping);
    if (damage_ && overlapping != 0) {
      damage_->report({domain::DamageKind::OverlappingRecords,
                       std::to_string(overlapping) + " slots name bytes another record of the page holds: not read", i,
                       std::nullopt, std::nullopt});
    }
    for (const PageRecord& head : heads) {
      if (!head.is_head) continue;                                           // a later fragment
      if (continuation_targets.count({i, head.slot_number}) != 0) continue;  // part of another record
      Bytes record = head.body.to_bytes();
      if (std::optional<domain::DamageFinding> broken =
              append_continuations(storage, *pages_, i, head, record, &claims)) {
        broken->message = "catalog record: " + broken->message;
        if (damage_) damage_->report(std::move(*broken));
      }
      records.push_back(std::move(record));
    }
  }
  return records;
}

void CatalogPageScanner::assign_table_pages(domain::IPageStorage&,
                                            const std::map<std::uint32_t, TableDefinition*>& tables) const {
  const std::set<std::uint32_t> owners = pages_->catalog_owners();
  for (const std::uint64_t i : pages_->live_pages()) {
    const std::optional<std::uint32_t> owner = pages_->owner_of(i);
    if (!owner) continue;                        // not a data page
    if (owners.count(*owner) != 0) continue;     // catalog pages belong to no user table
    const auto table = tables.find(*owner);
    if (table == tables.end()) continue;         // no table owns these pages
    table->second->pages.push_back(i);
  }
}

}  // namespace sdf::parsing
