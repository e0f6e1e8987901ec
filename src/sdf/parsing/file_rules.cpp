#include "sdf/parsing/file_rules.h"

#include "sdf/parsing/engine_file_rules.h"
#include "sdf/parsing/plain_file_rules.h"
#include "sdf/parsing/page_layout.h"

namespace sdf::parsing {

std::optional<std::uint64_t> LivePages::page_carrying(std::uint32_t page_id) const {
  const auto it = page_by_id.find(page_id);
  if (it == page_by_id.end()) return std::nullopt;
  return it->second;
}

void LivePages::note(std::uint64_t page, std::optional<std::uint32_t> owner, bool marked) {
  if (owner_by_page.size() <= page) owner_by_page.resize(page + 1, kNotSwept);
  owner_by_page[page] = owner.value_or(kNoOwner);
  if (marked) {
    if (marked_by_page.size() <= page) marked_by_page.resize(page + 1, false);
    marked_by_page[page] = true;
  }
}

std::optional<std::uint32_t> LivePages::noted_owner(std::uint64_t page) const {
  if (owner_by_page[page] == kNoOwner) return std::nullopt;
  return owner_by_page[page];
}

namespace {

class RowByRowPlacer : public IRowPlacer {
 public:
  RowByRowPlacer(const IFileRules& rules, const TableDefinition& table) : rules_(rules), table_(table) {}
  const RowPlacement* place(domain::ByteView row) override {
    placed_ = rules_.place_row(table_, row);
    return placed_ ? &*placed_ : nullptr;
  }

 private:
  const IFileRules& rules_;
  const TableDefinition& table_;
  std::optional<RowPlacement> placed_;
};

}  // namespace

std::unique_ptr<IRowPlacer> IFileRules::row_placer(const TableDefinition& table) const {
  return std::make_unique<RowByRowPlacer>(*this, table);
}

std::shared_ptr<const IFileRules> open_file_rules(domain::IPageStorage& storage, domain::DamageLog* damage) {
  if (std::optional<LivePages> mapped = read_engine_page_map(storage, damage)) {
    return std::make_shared<const EngineFileRules>(std::move(*mapped));
  }
  if (damage != nullptr && engine_stamped(storage.read_page(0))) {
    damage->report({domain::DamageKind::Layout,
                    "the header says the database engine wrote the file, but its page map is unusable: "
                    "read as a plain file",
                    std::nullopt, std::nullopt, std::nullopt});
  }
  return std::make_shared<const PlainFileRules>(storage);
}

}  // namespace sdf::parsing
