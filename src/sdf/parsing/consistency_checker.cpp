#include "sdf/parsing/consistency_checker.h"

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "sdf/parsing/engine_file_rules.h"
#include "sdf/parsing/file_header.h"
#include "sdf/parsing/page_layout.h"

// What the database engine stores about its own catalog and pages, beside
// them, and holds in every sound file seen:
//   header pages  the catalog (page id 1027) and each table (page id its
//                 SysTablePageId) have a header page of class 3:
//                   offset 16, u32: the number of the object's data pages
//                   offset 388, u32: its rows; for the catalog, its records
//                 The live header pages are exactly the catalog's and its tables'.
//   ordinals      a table's column ordinals are exactly 1..n
//   write counter page offset 8, u64, raised each time a page is written: the
//                 copy of a page id the map names has the highest counter
//                 among the copies the file holds
// A catalog that reads fewer records than it counts has lost tables or
// columns; a header page no table names is a table lost from the catalog; a
// data-page count the map does not give is pages lost to (or gained by) a
// table; an unmapped copy written after the mapped one means the map read is
// older than the pages (a damaged root or header pointer).

namespace sdf::parsing {
namespace {

using domain::DamageFinding;
using domain::DamageKind;

constexpr std::uint64_t kDataPageCountOffset = 16;
constexpr std::uint64_t kRowCountOffset = 388;
constexpr std::uint64_t kWriteCounterOffset = 8;

struct HeaderPage {
  std::uint64_t page;
  std::uint32_t data_pages;
  std::uint32_t rows;
};

std::optional<HeaderPage> header_page(domain::IPageStorage& storage, const LivePages& live, std::uint32_t page_id) {
  const std::optional<std::uint64_t> page = live.page_carrying(page_id);
  if (!page || page_class_of_word(live.page_word(*page)) != PageClass::TableHeader) return std::nullopt;
  const domain::ByteView bytes = storage.read_page(*page);
  return HeaderPage{*page, read_u32(bytes, kDataPageCountOffset), read_u32(bytes, kRowCountOffset)};
}

DamageFinding finding(std::string message, std::optional<std::uint64_t> page = std::nullopt,
                      std::optional<std::string> table = std::nullopt) {
  return {DamageKind::Inconsistent, std::move(message), page, std::move(table), std::nullopt};
}

std::string list_of(const std::set<std::uint32_t>& ids) {
  std::string out;
  for (const std::uint32_t id : ids) out += (out.empty() ? "" : ", ") + std::to_string(id);
  return "[" + out + "]";
}

void check_catalog(domain::IPageStorage& storage, const IFileRules& rules, const HeaderPage& header_page,
                   const CatalogFacts& catalog, std::vector<DamageFinding>& out) {
  const LivePages& live = rules.page_facts();
  const HeaderPage* header = &header_page;
  if (header->rows != catalog.records) {
    out.push_back(finding("catalog: its header page counts " + std::to_string(header->rows) + " records, " +
                              std::to_string(catalog.records) + " were read: tables or columns are missing or wrong",
                          header->page));
  }
  std::uint64_t data_pages = 0;
  for (const std::uint64_t page : live.pages) {
    if (rules.owner_of_page(storage, page) == kFirstMappedPageId) ++data_pages;
  }
  if (header->data_pages != data_pages) {
    out.push_back(finding("catalog: its header page counts " + std::to_string(header->data_pages) +
                              " data pages, the page map gives " + std::to_string(data_pages),
                          header->page));
  }
}

void check_tables(domain::IPageStorage& storage, const LivePages& live, const CatalogFacts& catalog,
                  std::vector<DamageFinding>& out) {
  std::unordered_set<std::uint32_t> named{kFirstMappedPageId};
  for (const TableFacts& table : catalog.tables) {
    named.insert(table.header_page_id);
    const std::optional<HeaderPage> header = header_page(storage, live, table.header_page_id);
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
  for (const std::uint64_t page : live.pages) {
    const std::uint32_t word = live.page_word(page);
    if (page_class_of_word(word) != PageClass::TableHeader || named.count(page_id_of_word(word)) != 0) continue;
    const domain::ByteView bytes = storage.read_page(page);
    out.push_back(finding("catalog: the table header page of page id " + std::to_string(page_id_of_word(word)) +
                              " (counting " + std::to_string(read_u32(bytes, kRowCountOffset)) +
                              " rows) belongs to no table of the catalog: a table is missing from it",
                          page));
  }
}

std::uint64_t write_counter(const domain::PageHead& head) {
  return read_u64(domain::ByteView(head.data(), head.size()), kWriteCounterOffset);
}

void check_newer_copies(domain::IPageStorage& storage, const LivePages& live, std::vector<DamageFinding>& out) {
  // The mapped copy of each page id, map pages included.
  std::unordered_map<std::uint32_t, std::uint64_t> mapped(live.page_by_id.begin(), live.page_by_id.end());
  std::vector<bool> is_mapped(storage.page_count(), false);
  is_mapped[0] = true;
  for (const std::uint64_t page : live.pages) is_mapped[page] = true;
  for (const std::uint64_t page : live.map_pages) {
    if (page >= is_mapped.size()) continue;
    is_mapped[page] = true;
    const domain::PageHead head = storage.read_page_head(page);
    mapped.emplace(page_id_of_word(read_u32(domain::ByteView(head.data(), head.size()), 4)), page);
  }
  // The word and write counter of the mapped copy of each page id asked about.
  std::unordered_map<std::uint32_t, std::pair<std::uint32_t, std::uint64_t>> mapped_head;
  std::set<std::uint32_t> newer;
  for (std::uint64_t page = 1; page < is_mapped.size(); ++page) {
    if (is_mapped[page]) continue;
    const domain::PageHead head = storage.read_page_head(page);
    const std::uint32_t word = read_u32(domain::ByteView(head.data(), head.size()), 4);
    const std::uint32_t pid = page_id_of_word(word);
    const auto live_copy = mapped.find(pid);
    if (pid == 0 || live_copy == mapped.end()) continue;
    auto known = mapped_head.find(pid);
    if (known == mapped_head.end()) {
      const domain::PageHead live = storage.read_page_head(live_copy->second);
      known = mapped_head.emplace(pid, std::make_pair(read_u32(domain::ByteView(live.data(), live.size()), 4),
                                                      write_counter(live))).first;
    }
    // A page of another class carrying the id is no copy of it: a long-value
    // page left behind can carry the id of a data page written later.
    if (page_class_of_word(word) != page_class_of_word(known->second.first)) continue;
    if (write_counter(head) > known->second.second) newer.insert(pid);
  }
  if (newer.empty()) return;
  out.push_back(finding("page map: page ids " + list_of(newer) +
                        " have a copy the map does not name written later than the one it names: the map read is "
                        "older than the pages, and what was written since is not read"));
}

}  // namespace

std::vector<DamageFinding> check_consistency(domain::IPageStorage& storage, const IFileRules& rules,
                                             const CatalogFacts& catalog) {
  std::vector<DamageFinding> out;
  const LivePages& live = rules.page_facts();
  if (live.map_pages.empty()) return out;  // a plain file keeps none of these facts
  // Without the catalog's header page the file keeps no counts to compare
  // (and the catalog is still found, by its pages' owner).
  if (const std::optional<HeaderPage> header = header_page(storage, live, kFirstMappedPageId)) {
    check_catalog(storage, rules, *header, catalog, out);
    check_tables(storage, live, catalog, out);
  }
  check_newer_copies(storage, live, out);
  return out;
}

}  // namespace sdf::parsing
