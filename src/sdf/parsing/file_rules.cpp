#include "sdf/parsing/file_rules.h"

#include "sdf/parsing/engine_file_rules.h"
#include "sdf/parsing/plain_file_rules.h"

namespace sdf::parsing {

std::optional<std::uint64_t> LivePages::page_carrying(std::uint32_t page_id) const {
  const auto it = page_by_id.find(page_id);
  if (it == page_by_id.end()) return std::nullopt;
  return it->second;
}

std::shared_ptr<const IFileRules> open_file_rules(domain::IPageStorage& storage) {
  if (std::optional<LivePages> mapped = read_engine_page_map(storage)) {
    return std::make_shared<const EngineFileRules>(std::move(*mapped));
  }
  return std::make_shared<const PlainFileRules>(storage);
}

}  // namespace sdf::parsing
