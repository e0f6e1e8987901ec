/*
 * Decides how a file is read when it opens. It first tries the page map the header names, then a
 * root map page found by a plain sweep, and otherwise reads the file as plain. Each path wraps its
 * page directory in a shared FileLayout with the matching catalog dialect and row format.
 * Inconsistencies met on the way go to the optional damage log.
 */
#include "sdf/parsing/file_layout.h"

#include <optional>
#include <string>
#include <utility>

#include "sdf/parsing/engine_page_map.h"
#include "sdf/parsing/file_header.h"
#include "sdf/parsing/plain_page_sweep.h"

namespace sdf::parsing {
namespace {

std::shared_ptr<const FileLayout> engine_layout(PageDirectory pages) {
  return std::make_shared<const FileLayout>(FileLayout{std::move(pages), kEngineCatalog, RowFormat::Engine});
}

}  // namespace

std::shared_ptr<const FileLayout> open_file_layout(domain::IPageStorage& storage, domain::DamageLog* damage) {
  if (std::optional<PageDirectory> mapped = read_engine_page_map(storage, damage)) {
    // A stamp of 0 is no stamp (files made without the engine); another
    // stamp than the engine's is a damaged one.
    const domain::ByteView header = storage.read_page(0);
    if (damage != nullptr && read_u32(header, kEngineStampOffset) != 0 && !engine_stamped(header)) {
      damage->report({domain::DamageKind::Layout,
                      "the header's version stamp is not one the database engine writes, but the page map says "
                      "the engine wrote the file: read by the page map",
                      0, std::nullopt, std::nullopt});
    }
    return engine_layout(std::move(*mapped));
  }
  // The sweep's page words let find_unnamed_root_map look for a checked root without reading every
  // page in full; the sweep itself becomes the directory when no map is used.
  PageDirectory swept = sweep_plain_pages(storage);
  if (const std::optional<std::uint64_t> root = find_unnamed_root_map(storage, swept)) {
    // The found root replaces the header's pointer; if that map still fails to read, reading falls
    // through to the plain file.
    if (std::optional<PageDirectory> mapped = read_engine_page_map(storage, damage, root)) {
      if (damage != nullptr) {
        damage->report({domain::DamageKind::Layout,
                        "the header names no page map, but page " + std::to_string(*root) +
                            " is the root of one: the header looks damaged; read by that page map",
                        0, std::nullopt, std::nullopt});
      }
      return engine_layout(std::move(*mapped));
    }
  }
  // Reached only when neither the named root nor a found one gave a map.
  if (damage != nullptr && engine_stamped(storage.read_page(0))) {
    damage->report({domain::DamageKind::Layout,
                    "the header says the database engine wrote the file, but its page map is unusable: "
                    "read as a plain file",
                    std::nullopt, std::nullopt, std::nullopt});
  }
  return std::make_shared<const FileLayout>(FileLayout{std::move(swept), kPlainCatalog, RowFormat::Plain});
}

bool written_by_engine(const FileLayout& layout, domain::IPageStorage& storage) {
  // A file read as plain still counts as engine-written when its header carries an engine stamp.
  return layout.pages.layout() == Layout::Engine || engine_stamped(storage.read_page(0));
}

}  // namespace sdf::parsing
