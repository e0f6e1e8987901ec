#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "sdf/domain/byte_view.h"
#include "sdf/parsing/page_header.h"
#include "sdf/parsing/page_layout.h"
#include "sdf/parsing/table_definition.h"

namespace sdf::parsing {

// Where a physical page stands in the file's current state.
enum class PageStatus : std::uint8_t {
  NotRead,  // not looked at
  Header,   // page 0, the file header
  Live,     // holds current data: named by the page map, or any page of a plain file but the header
  Map,      // a page of the live page map
  Stale,    // engine files: an older copy of a page id the map names on another page
  Orphan,   // engine files: a page whose page id the map names nowhere
  OldMap,   // engine files: a map page that neither the header nor the live root names
  Zero,     // engine files: a page whose head is all zero bytes
};

// What the directory knows of one physical page.
struct PageEntry {
  static constexpr std::uint32_t kNoOwner = 0xFFFFFFFF;

  std::uint32_t page_word = 0;  // page offset 4 (page_header.h); 0 when not read
  std::uint32_t owner = kNoOwner;  // data pages whose start was read: their owner
  std::uint64_t version = 0;       // engine files (page_header.cpp)
  PageStatus status = PageStatus::NotRead;
  PageKind kind = PageKind::Other;
  bool catalog_marker = false;  // plain files: the page holds the catalog marker (plain_page_sweep.cpp)

  std::uint32_t page_id() const { return page_id_of_word(page_word); }
  std::optional<std::uint32_t> data_owner() const {
    if (owner == kNoOwner) return std::nullopt;
    return owner;
  }
};

// Every physical page of a file, with its kind, owner and status, and the page
// each live page id names: filled once at opening by the engine page-map walk
// (engine_page_map.cpp) or the plain sweep (plain_page_sweep.cpp), and fixed
// afterwards. What finds pages asks it: the catalog's and each table's data
// pages, record links, long values' page lists, table header pages. Any page
// it lists can be read from the storage, decrypted like the live ones.
class PageDirectory {
 public:
  PageDirectory(Layout layout, std::uint64_t page_count);

  Layout layout() const { return layout_; }
  // "plain" or "engine", for reports.
  const char* layout_name() const { return layout_ == Layout::Engine ? "engine" : "plain"; }
  std::uint64_t page_count() const { return entries_.size(); }
  // REQUIRES: page < page_count()
  const PageEntry& entry(std::uint64_t page) const { return entries_[page]; }

  // Pages that hold current data, in scan order: ascending page id in engine
  // files, page number in plain files (page 0 included there).
  const std::vector<std::uint64_t>& live_pages() const { return live_; }
  // The live page carrying a page id, as a long value's page-id list or a
  // table's page id names it; none when no live page does. In plain files,
  // the highest-numbered page carrying it.
  std::optional<std::uint64_t> page_carrying(std::uint32_t page_id) const;
  // Page number of the record's continuation; none when the record does not
  // continue or its link names no page (page_layout.cpp).
  std::optional<std::uint64_t> continuation_page(const PageRecord& record) const;
  // The owner of a data page as read at opening; none for other pages and
  // pages whose start was not read.
  std::optional<std::uint32_t> owner_of(std::uint64_t page) const;
  // The owners whose data pages are the system catalog's.
  std::set<std::uint32_t> catalog_owners() const;
  // The owner the table's data pages carry.
  std::uint32_t table_owner(const TableDefinition& table) const;
  // Whether a page, as seen at opening, holds something other than a long
  // value's bytes (records, an index, the header), so a long value's page
  // list must not name it.
  bool holds_other_than_long_values(std::uint64_t page) const;

  // Filling, by the walk or sweep that reads the pages (and by tests).
  // REQUIRES: page < page_count()
  void note(std::uint64_t page, const PageEntry& entry) { entries_[page] = entry; }
  // Appends a live page to the scan order; it carries `page_id` (a later page
  // of the same id takes the id over).
  void add_live(std::uint64_t page, std::uint32_t page_id) {
    live_.push_back(page);
    page_by_id_[page_id] = page;
  }
  void reserve_live(std::uint64_t count) { live_.reserve(count); }

 private:
  Layout layout_;
  std::vector<PageEntry> entries_;
  std::vector<std::uint64_t> live_;
  std::unordered_map<std::uint32_t, std::uint64_t> page_by_id_;
};

}  // namespace sdf::parsing
