#include "sdf/parsing/file_layout.h"

#include <optional>
#include <utility>

#include "sdf/parsing/engine_page_map.h"
#include "sdf/parsing/plain_page_sweep.h"

namespace sdf::parsing {

std::shared_ptr<const FileLayout> open_file_layout(domain::IPageStorage& storage, domain::DamageLog* damage) {
  if (std::optional<PageDirectory> mapped = read_engine_page_map(storage, damage)) {
    return std::make_shared<const FileLayout>(FileLayout{std::move(*mapped), kEngineCatalog, RowFormat::Engine});
  }
  if (damage != nullptr && engine_stamped(storage.read_page(0))) {
    damage->report({domain::DamageKind::Layout,
                    "the header says the database engine wrote the file, but its page map is unusable: "
                    "read as a plain file",
                    std::nullopt, std::nullopt, std::nullopt});
  }
  return std::make_shared<const FileLayout>(FileLayout{sweep_plain_pages(storage), kPlainCatalog, RowFormat::Plain});
}

}  // namespace sdf::parsing
