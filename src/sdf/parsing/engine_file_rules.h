#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sdf/domain/i_page_storage.h"
#include "sdf/parsing/file_rules.h"

namespace sdf::parsing {

// Page id of the first page the map names: the catalog's header page, and the
// owner its data pages carry.
inline constexpr std::uint32_t kFirstMappedPageId = 1027;

// The live pages of a file written by the database engine, read through its
// page map (layout: engine_file_rules.cpp); none when the file has no valid
// map and is therefore plain. Reads the map pages and each page they name
// once; entries naming pages past the end of the file, or a page another
// entry names, are reported to `damage` when given. `root`, when given, is
// the root map page in place of the one the header names.
std::optional<LivePages> read_engine_page_map(domain::IPageStorage& storage, domain::DamageLog* damage = nullptr,
                                              std::optional<std::uint64_t> root = std::nullopt);

// Whether the header's version stamp is one the database engine writes.
// REQUIRES: header.size() >= kPageSize
bool engine_stamped(domain::ByteView header);

// The rules of a file written by the database engine (layout: engine_file_rules.cpp).
class EngineFileRules : public IFileRules {
 public:
  // `pages`: the mapped pages, in page id order, and the page of each page id.
  explicit EngineFileRules(LivePages pages);

  const char* layout_name() const override { return "engine"; }
  const std::vector<std::uint64_t>& live_pages() const override { return pages_.pages; }
  const LivePages& page_facts() const override { return pages_; }
  std::optional<std::uint64_t> page_carrying(std::uint32_t page_id) const override;
  std::optional<std::uint64_t> continuation_page(const PageRecord& record) const override;
  std::optional<std::uint32_t> data_page_owner(const PageView& page) const override;
  std::optional<std::uint32_t> owner_of_page(domain::IPageStorage& storage, std::uint64_t page) const override;
  std::set<std::uint32_t> catalog_owners(domain::IPageStorage& storage) const override;
  std::uint32_t table_owner(const TableDefinition& table) const override;
  bool is_long_value_index_page(domain::ByteView page) const override;
  bool holds_other_than_long_values(std::uint64_t page) const override;
  ColumnType column_type(std::uint16_t code) const override;
  std::optional<std::uint16_t> column_ordinal(const CatalogRow& row) const override;
  std::string catalog_name(std::string stored) const override;
  std::optional<RowPlacement> place_row(const TableDefinition& table, domain::ByteView row) const override;
  std::unique_ptr<IRowPlacer> row_placer(const TableDefinition& table) const override;
  std::optional<std::uint64_t> stored_row_count(domain::IPageStorage& storage,
                                                const TableDefinition& table) const override;
  std::uint16_t declared_length(const ColumnDefinition& column) const override;
  IdentityValues identity_values(domain::IPageStorage& storage, const TableDefinition& table) const override;

 private:
  LivePages pages_;
};

}  // namespace sdf::parsing
