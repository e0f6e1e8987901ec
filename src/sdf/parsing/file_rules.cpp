#include "sdf/parsing/file_rules.h"

#include "sdf/parsing/engine_file_rules.h"
#include "sdf/parsing/file_header.h"
#include "sdf/parsing/page_check_value.h"
#include "sdf/parsing/page_layout.h"
#include "sdf/parsing/plain_file_rules.h"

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

namespace {

// A root map page the header does not name (its pointer or stamp damaged): a
// page of class 1 and page id 1 whose check value holds and whose first entry
// names a second-level map page, also checked. Of several (older roots stay
// behind when the map is rewritten) the one written last, by the write
// counter at page offset 8. Pages of plain files keep no check values, so none
// of them passes for a root.
std::optional<std::uint64_t> find_unnamed_root(domain::IPageStorage& storage, const LivePages& swept) {
  constexpr std::uint64_t kWriteCounterOffset = 8;
  std::optional<std::uint64_t> best;
  std::uint64_t best_counter = 0;
  for (std::uint64_t page = 1; page < swept.page_words.size(); ++page) {
    const std::uint32_t word = swept.page_words[page];
    if (page_class_of_word(word) != PageClass::RootMap || page_id_of_word(word) != 1) continue;
    const domain::ByteView root = storage.read_page(page);
    if (!page_check_value_holds(root)) continue;
    const std::uint64_t counter = read_u64(root, kWriteCounterOffset);
    const std::uint64_t second = read_packed_page_id(root, 16, 0);
    if (second == 0 || second >= storage.page_count()) continue;
    const domain::ByteView map = storage.read_page(second);
    const PageView view(map);
    if (view.page_class() != PageClass::SecondLevelMap || view.page_id() != 2 || !page_check_value_holds(map)) continue;
    if (!best || counter >= best_counter) {  // of equal counters, the later page
      best = page;
      best_counter = counter;
    }
  }
  return best;
}

}  // namespace

std::shared_ptr<const IFileRules> open_file_rules(domain::IPageStorage& storage, domain::DamageLog* damage) {
  if (std::optional<LivePages> mapped = read_engine_page_map(storage, damage)) {
    // A stamp of 0 is no stamp (files made without the engine); another
    // stamp than the engine's is a damaged one.
    const domain::ByteView header = storage.read_page(0);
    if (damage != nullptr && read_u32(header, kEngineStampOffset) != 0 && !engine_stamped(header)) {
      damage->report({domain::DamageKind::Layout,
                      "the header's version stamp is not one the database engine writes, but the page map says "
                      "the engine wrote the file: read by the page map",
                      0, std::nullopt, std::nullopt});
    }
    return std::make_shared<const EngineFileRules>(std::move(*mapped));
  }
  auto plain = std::make_shared<const PlainFileRules>(storage);
  if (const std::optional<std::uint64_t> root = find_unnamed_root(storage, plain->page_facts())) {
    if (std::optional<LivePages> mapped = read_engine_page_map(storage, damage, root)) {
      if (damage != nullptr) {
        damage->report({domain::DamageKind::Layout,
                        "the header names no page map, but page " + std::to_string(*root) +
                            " is the root of one: the header looks damaged; read by that page map",
                        0, std::nullopt, std::nullopt});
      }
      return std::make_shared<const EngineFileRules>(std::move(*mapped));
    }
  }
  if (damage != nullptr && engine_stamped(storage.read_page(0))) {
    damage->report({domain::DamageKind::Layout,
                    "the header says the database engine wrote the file, but its page map is unusable: "
                    "read as a plain file",
                    std::nullopt, std::nullopt, std::nullopt});
  }
  return plain;
}

bool written_by_engine(const IFileRules& rules, domain::IPageStorage& storage) {
  return !rules.page_facts().map_pages.empty() || engine_stamped(storage.read_page(0));
}

}  // namespace sdf::parsing
