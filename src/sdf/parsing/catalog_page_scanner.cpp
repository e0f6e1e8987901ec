#include "sdf/parsing/catalog_page_scanner.h"

#include <optional>
#include <set>
#include <string>
#include <utility>

#include "sdf/parsing/record_chain.h"

// System catalog pages: the catalog is stored like a table, as records in data
// pages (layout: page_layout.cpp) whose owner is a catalog owner (which pages
// are data pages, what they carry as owner and which owners are the catalog's:
// plain_file_rules.cpp, engine_file_rules.cpp). A catalog record is a
// head-flagged record on a catalog page that no fragment on a catalog page
// links to, followed by the bodies of the records its link words name, in
// chain order (record_chain.h); link words are not part of the record. Pages
// are visited in the order of the live pages. A table's pages are the data
// pages of its owner that is no catalog owner.

namespace sdf::parsing {

using domain::Bytes;

CatalogPageScanner::CatalogPageScanner(std::shared_ptr<const IFileRules> rules,
                                       std::shared_ptr<domain::DamageLog> damage)
    : rules_(std::move(rules)), damage_(std::move(damage)) {}

std::vector<Bytes> CatalogPageScanner::read_catalog_records(domain::IPageStorage& storage) const {
  const std::set<std::uint32_t> owners = rules_->catalog_owners(storage);
  auto is_catalog_page = [&](const PageView& page) {
    const std::optional<std::uint32_t> owner = rules_->data_page_owner(page);
    return owner && owners.count(*owner) != 0;
  };

  // Records that another catalog fragment links to are fragments, even when
  // head-flagged. The catalog pages are copied as they are read, once, since
  // following a chain reads other pages into the storage's one buffer.
  std::set<std::pair<std::uint64_t, std::uint64_t>> continuation_targets;
  std::vector<std::pair<std::uint64_t, Bytes>> catalog_pages;
  for (const std::uint64_t i : rules_->live_pages()) {
    const ByteView read = storage.read_page(i);
    if (!is_catalog_page(PageView(read))) continue;
    catalog_pages.emplace_back(i, read.to_bytes());
    for (const PageRecord& record : PageView(read).records()) {
      if (const auto next = rules_->continuation_page(record)) continuation_targets.emplace(*next, record.link_slot);
    }
  }

  std::vector<Bytes> records;
  FragmentClaims claims;
  for (const auto& [i, kept] : catalog_pages) {
    std::uint64_t overlapping = 0;
    const std::vector<PageRecord> heads = PageView(ByteView(kept)).records(&overlapping);
    report_overlapping(i, overlapping, std::nullopt);
    for (const PageRecord& head : heads) {
      if (!head.is_head) continue;                                           // a later fragment
      if (continuation_targets.count({i, head.slot_number}) != 0) continue;  // part of another record
      Bytes record = head.body.to_bytes();
      if (std::optional<domain::DamageFinding> broken =
              append_continuations(storage, *rules_, i, head, record, &claims)) {
        broken->message = "catalog record: " + broken->message;
        if (damage_) damage_->report(std::move(*broken));
      }
      records.push_back(std::move(record));
    }
  }
  return records;
}

void CatalogPageScanner::assign_table_pages(domain::IPageStorage& storage,
                                            const std::map<std::uint32_t, TableDefinition*>& tables) const {
  const std::set<std::uint32_t> owners = rules_->catalog_owners(storage);
  for (const std::uint64_t i : rules_->live_pages()) {
    const PageView page(storage.read_page(i));
    const std::optional<std::uint32_t> owner = rules_->data_page_owner(page);
    if (!owner) continue;                        // not a data page
    if (owners.count(*owner) != 0) continue;     // catalog pages belong to no user table
    const auto table = tables.find(*owner);
    if (table == tables.end()) continue;         // no table owns these pages
    table->second->pages.push_back(i);
    if (damage_) {
      std::uint64_t overlapping = 0;
      (void)page.records(&overlapping);
      report_overlapping(i, overlapping, table->second->name);
    }
  }
}

void CatalogPageScanner::report_overlapping(std::uint64_t page, std::uint64_t slots,
                                            const std::optional<std::string>& table) const {
  if (!damage_ || slots == 0) return;
  damage_->report({domain::DamageKind::OverlappingRecords,
                   std::to_string(slots) + " slots name bytes another record of the page holds: not read", page,
                   table, std::nullopt});
}

}  // namespace sdf::parsing
