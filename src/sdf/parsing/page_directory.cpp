#include "sdf/parsing/page_directory.h"

// What the two layouts say about finding pages (the walks that fill the
// directory: engine_page_map.cpp, plain_page_sweep.cpp).
//   links     plain files: a link word's page field p names page p - 1022, and
//             a page past the file ends the record; engine files: p is the page
//             id of the page holding the next fragment, an unmapped id ends the
//             record
//   catalog   plain files: the owners of the data pages holding the catalog
//             marker; engine files: owner 1027 in every real file, never found
//             by the marker, which a user table's text can hold too
//   tables    plain files: a table owns the data pages carrying its object id,
//             the low byte of its SysTablePageId; engine files: the data pages
//             carrying its whole SysTablePageId (the low byte alone collides
//             once page ids pass 1280)

namespace sdf::parsing {
namespace {

constexpr std::uint32_t kEngineCatalogOwner = 1027;  // the first mapped page id: the catalog's header page

}  // namespace

PageDirectory::PageDirectory(Layout layout, std::uint64_t page_count) : layout_(layout), entries_(page_count) {}

std::optional<std::uint64_t> PageDirectory::page_carrying(std::uint32_t page_id) const {
  const auto it = page_by_id_.find(page_id);
  if (it == page_by_id_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::uint64_t> PageDirectory::continuation_page(const PageRecord& record) const {
  if (!record.has_next) return std::nullopt;
  if (layout_ == Layout::Engine) return page_carrying(record.link_page);
  const std::uint64_t page = record.link_page - kLinkPageBias;
  if (page >= page_count()) return std::nullopt;  // names no page of the file
  return page;
}

std::optional<std::uint32_t> PageDirectory::owner_of(std::uint64_t page) const {
  if (page >= page_count()) return std::nullopt;
  return entries_[page].data_owner();
}

std::set<std::uint32_t> PageDirectory::catalog_owners() const {
  if (layout_ == Layout::Engine) return {kEngineCatalogOwner};
  std::set<std::uint32_t> owners;
  for (const std::uint64_t page : live_) {
    const PageEntry& e = entries_[page];
    if (e.catalog_marker && e.data_owner()) owners.insert(*e.data_owner());
  }
  return owners;
}

std::uint32_t PageDirectory::table_owner(const TableDefinition& table) const {
  return layout_ == Layout::Engine ? table.table_page_id : table.object_id;
}

bool PageDirectory::holds_other_than_long_values(std::uint64_t page) const {
  if (page >= page_count()) return false;
  const PageEntry& e = entries_[page];
  if (layout_ == Layout::Plain) return page == 0 || e.kind == PageKind::Data || e.kind == PageKind::LongValueIndex;
  // Engine files: as the map named it; a page the map does not name is not looked at.
  return e.status == PageStatus::Live && e.kind != PageKind::Other;
}

}  // namespace sdf::parsing
