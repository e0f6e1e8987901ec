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
// of the file, one page for several page ids), and a header stamped by the
// engine without a usable map, are reported to `damage` when given.
std::shared_ptr<const FileLayout> open_file_layout(domain::IPageStorage& storage, domain::DamageLog* damage = nullptr);

// The directory of a layout, sharing its lifetime.
inline std::shared_ptr<const PageDirectory> page_directory_of(std::shared_ptr<const FileLayout> layout) {
  const PageDirectory* pages = &layout->pages;
  return std::shared_ptr<const PageDirectory>(std::move(layout), pages);
}

}  // namespace sdf::parsing
