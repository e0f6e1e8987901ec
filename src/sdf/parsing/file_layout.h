#pragma once

#include <memory>

#include "sdf/domain/damage_log.h"
#include "sdf/domain/i_page_storage.h"
#include "sdf/parsing/catalog_dialect.h"
#include "sdf/parsing/page_directory.h"
#include "sdf/parsing/row_placement.h"

namespace sdf::parsing {

// What the file's layout decides, read once when it opens: its pages, how its
// catalog reads and how its rows place their columns. Each reader takes the
// slice it uses.
struct FileLayout {
  PageDirectory pages;
  const CatalogDialect& catalog;
  RowFormat rows;
};

// Reads what decides the layout (the engine page map, or every page of a plain
// file) and returns it. What the page map names wrongly (pages past the end
// of the file, one page for several page ids), a header stamped by the engine
// without a usable map or by another stamp with one, and a header naming no
// map where a checked root map page lies (read by that map), are reported to
// `damage` when given.
std::shared_ptr<const FileLayout> open_file_layout(domain::IPageStorage& storage, domain::DamageLog* damage = nullptr);

// Whether the database engine wrote the file as far as its header and its
// pages tell: read by a page map, or stamped by the engine.
bool written_by_engine(const FileLayout& layout, domain::IPageStorage& storage);

// The directory of a layout, sharing its lifetime.
inline std::shared_ptr<const PageDirectory> page_directory_of(std::shared_ptr<const FileLayout> layout) {
  const PageDirectory* pages = &layout->pages;
  return std::shared_ptr<const PageDirectory>(std::move(layout), pages);
}

}  // namespace sdf::parsing
