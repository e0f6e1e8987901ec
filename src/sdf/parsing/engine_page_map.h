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

// The pages of a file written by the database engine, read through its page
// map (layout: engine_page_map.cpp); none when the file has no valid map and
// is therefore plain. Reads the map pages and each page they name once, then
// the head alone of every other page, to tell stale copies, orphans, old map
// pages and zero pages apart. Entries naming pages past the end of the file,
// or a page that carries another page id, are reported to `damage` when given.
std::optional<PageDirectory> read_engine_page_map(domain::IPageStorage& storage, domain::DamageLog* damage = nullptr);

// Whether the header's version stamp is one the database engine writes.
// REQUIRES: header.size() >= kPageSize
bool engine_stamped(domain::ByteView header);

}  // namespace sdf::parsing
