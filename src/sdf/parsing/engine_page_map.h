#pragma once

#include <cstdint>
#include <optional>

#include "sdf/domain/byte_view.h"
#include "sdf/domain/damage_log.h"
#include "sdf/domain/i_page_storage.h"
#include "sdf/parsing/page_directory.h"

namespace sdf::parsing {

// Page id of the first page the map names: the catalog's header page, and the
// owner its data pages carry.
inline constexpr std::uint32_t kFirstMappedPageId = 1027;

// Entries of one map page: entry k names a page number, 0 for none.
inline constexpr std::uint64_t kEntriesPerMapPage = 1527;
// REQUIRES: map_page.size() == kPageSize, k < kEntriesPerMapPage
std::uint64_t map_page_entry(domain::ByteView map_page, std::uint64_t k);
// The page id a second-level map page of page id `second_level_pid` names in
// its entry 0; none for a page id no second-level page carries.
std::optional<std::uint64_t> first_page_id_named_by(std::uint32_t second_level_pid);

// The pages of a file written by the database engine, read through its page
// map (layout: engine_page_map.cpp); none when the file has no valid map and
// is therefore plain. Reads the map pages and each page they name once, then
// the head alone of every other page, to tell stale copies, orphans, old map
// pages and zero pages apart. Entries naming pages past the end of the file,
// or a page that carries another page id, are reported to `damage` when given.
// `root`, when given, is the root map page in place of the one the header names.
std::optional<PageDirectory> read_engine_page_map(domain::IPageStorage& storage, domain::DamageLog* damage = nullptr,
                                                  std::optional<std::uint64_t> root = std::nullopt);

// A root map page the header does not name (its pointer or stamp damaged): a
// page of class 1 and page id 1 whose check value holds and whose first entry
// names a second-level map page, also checked. Of several (older roots stay
// behind when the map is rewritten) the one written last, by the page version.
// Pages of plain files keep no check values, so none of them passes for a
// root. `swept`: the file's pages as a plain sweep noted them.
std::optional<std::uint64_t> find_unnamed_root_map(domain::IPageStorage& storage, const PageDirectory& swept);

// Whether the header's version stamp is one the database engine writes.
// REQUIRES: header.size() >= kPageSize
bool engine_stamped(domain::ByteView header);

}  // namespace sdf::parsing
