#include "sdf/parsing/consistency_checker.h"

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "sdf/parsing/engine_page_map.h"
#include "sdf/parsing/table_header_page.h"

// What the database engine stores about its own catalog and pages, beside
// them, and holds in every sound file seen:
//   header pages  the catalog (page id 1027) and each table (page id its
//                 SysTablePageId) have a header page of class 3 counting the
//                 object's data pages and its rows (for the catalog, its
//                 records; table_header_page.cpp). The live header pages are
//                 exactly the catalog's and its tables'.
//   ordinals      a table's column ordinals are exactly 1..n
//   version       the page version (page_header.h), raised each time a page
//                 is written: the copy of a page id the map names has the
//                 highest version among the copies the file holds
// A catalog that reads fewer records than it counts has lost tables or
// columns; a header page no table names is a table lost from the catalog; a
// data-page count the map does not give is pages lost to (or gained by) a
// table; an unmapped copy written after the mapped one means the map read is
// older than the pages (a damaged root or header pointer).

namespace sdf::parsing {
namespace {

using domain::DamageFinding;
using domain::DamageKind;

DamageFinding finding(std::string message, std::optional<std::uint64_t> page = std::nullopt,
                      std::optional<std::string> table = std::nullopt) {
  return {DamageKind::Inconsistent, std::move(message), page, std::move(table), std::nullopt};
}

std::string list_of(const std::set<std::uint32_t>& ids) {
  std::string out;
  for (const std::uint32_t id : ids) out += (out.empty() ? "" : ", ") + std::to_string(id);
  return "[" + out + "]";
}

void check_catalog(const PageDirectory& pages, const TableHeaderPage& header, const CatalogFacts& catalog,
                   std::vector<DamageFinding>& out) {
  if (header.stored_row_count != catalog.records) {
    out.push_back(finding("catalog: its header page counts " + std::to_string(header.stored_row_count) + " records, " +
                              std::to_string(catalog.records) + " were read: tables or columns are missing or wrong",
                          header.page));
  }
  std::uint64_t data_pages = 0;
  for (const std::uint64_t page : pages.live_pages()) {
    if (pages.owner_of(page) == kFirstMappedPageId) ++data_pages;
  }
  if (header.data_pages != data_pages) {
    out.push_back(finding("catalog: its header page counts " + std::to_string(header.data_pages) +
                              " data pages, the page map gives " + std::to_string(data_pages),
                          header.page));
  }
}

void check_tables(domain::IPageStorage& storage, const PageDirectory& pages, const CatalogFacts& catalog,
                  std::vector<DamageFinding>& out) {
  std::unordered_set<std::uint32_t> named{kFirstMappedPageId};
  for (const TableFacts& table : catalog.tables) {
    named.insert(table.header_page_id);
    const std::optional<TableHeaderPage> header = read_header_page(storage, pages, table.header_page_id);
    if (!header) {
      out.push_back(finding("its header page (page id " + std::to_string(table.header_page_id) +
                                ") is not in the page map: its stored row count and data pages cannot be compared",
                            std::nullopt, table.name));
    } else if (header->data_pages != table.data_pages) {
      out.push_back(finding("its header page counts " + std::to_string(header->data_pages) +
                                " data pages, the page map gives " + std::to_string(table.data_pages) +
                                ": rows on the pages missing are not read",
                            header->page, table.name));
    }
    for (std::size_t i = 0; i < table.ordinals.size(); ++i) {
      const std::uint64_t expected = i + 1;
      if (table.ordinals[i] == expected) continue;
      const bool repeated = i > 0 && table.ordinals[i] == table.ordinals[i - 1];
      out.push_back(finding(repeated ? "two columns have the ordinal " + std::to_string(table.ordinals[i]) +
                                           ": a column record of the catalog is wrong"
                                     : "the catalog lists no column of ordinal " + std::to_string(expected) +
                                           " of its " + std::to_string(table.ordinals.size()) +
                                           " columns: a column is missing from the catalog",
                            std::nullopt, table.name));
      break;
    }
  }
  for (const std::uint64_t page : pages.live_pages()) {
    const PageEntry& entry = pages.entry(page);
    if (entry.kind != PageKind::TableHeader || named.count(entry.page_id()) != 0) continue;
    const TableHeaderPage header = decode_table_header_page(storage.read_page(page), page);
    out.push_back(finding("catalog: the table header page of page id " + std::to_string(header.page_id) +
                              " (counting " + std::to_string(header.stored_row_count) +
                              " rows) belongs to no table of the catalog: a table is missing from it",
                          page));
  }
}

void check_newer_copies(const PageDirectory& pages, std::vector<DamageFinding>& out) {
  // The mapped copy of each page id, map pages included.
  std::unordered_map<std::uint32_t, std::uint64_t> mapped;
  for (const std::uint64_t page : pages.live_pages()) mapped.emplace(pages.entry(page).page_id(), page);
  for (std::uint64_t page = 1; page < pages.page_count(); ++page) {
    if (pages.entry(page).status == PageStatus::Map) mapped.emplace(pages.entry(page).page_id(), page);
  }
  std::set<std::uint32_t> newer;
  for (std::uint64_t page = 1; page < pages.page_count(); ++page) {
    const PageEntry& copy = pages.entry(page);
    if (copy.status == PageStatus::Live || copy.status == PageStatus::Map) continue;
    const std::uint32_t pid = copy.page_id();
    const auto live_copy = mapped.find(pid);
    if (pid == 0 || live_copy == mapped.end()) continue;
    const PageEntry& live = pages.entry(live_copy->second);
    // A page of another class carrying the id is no copy of it: a long-value
    // page left behind can carry the id of a data page written later.
    if (page_class_of_word(copy.page_word) != page_class_of_word(live.page_word)) continue;
    if (copy.version > live.version) newer.insert(pid);
  }
  if (newer.empty()) return;
  out.push_back(finding("page map: page ids " + list_of(newer) +
                        " have a copy the map does not name written later than the one it names: the map read is "
                        "older than the pages, and what was written since is not read"));
}

}  // namespace

std::vector<DamageFinding> check_consistency(domain::IPageStorage& storage, const PageDirectory& pages,
                                             const CatalogFacts& catalog) {
  std::vector<DamageFinding> out;
  if (pages.layout() != Layout::Engine) return out;  // a plain file keeps none of these facts
  // Without the catalog's header page the file keeps no counts to compare
  // (and the catalog is still found, by its pages' owner).
  if (const std::optional<TableHeaderPage> header = read_header_page(storage, pages, kFirstMappedPageId)) {
    check_catalog(pages, *header, catalog, out);
    check_tables(storage, pages, catalog, out);
  }
  check_newer_copies(pages, out);
  return out;
}

}  // namespace sdf::parsing
