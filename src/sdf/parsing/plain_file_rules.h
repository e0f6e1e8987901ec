/*
 * Declares the rules for reading a file that has no page map. The constructor reads every page
 * once, in runs of consecutive pages, and records in `pages_` each page's page id, page word,
 * owner and catalog marker. Later queries answer from that record and read storage again only for
 * a page the sweep did not note.
 */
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

// The rules of a file without a page map (layout: plain_file_rules.cpp).
class PlainFileRules : public IFileRules {
 public:
  // Reads every page once, for its page id and whether it marks a catalog owner.
  explicit PlainFileRules(domain::IPageStorage& storage);

  const char* layout_name() const override { return "plain"; }
  const std::vector<std::uint64_t>& live_pages() const override { return pages_.pages; }
  const LivePages& page_facts() const override { return pages_; }
  std::optional<std::uint64_t> page_carrying(std::uint32_t page_id) const override;
  // Subtracts kLinkPageBias from the link's page field, so a field of 1030 names page 8; a page at
  // or past the file's page count gives none.
  std::optional<std::uint64_t> continuation_page(const PageRecord& record) const override;
  std::optional<std::uint32_t> data_page_owner(const PageView& page) const override;
  std::optional<std::uint32_t> owner_of_page(domain::IPageStorage& storage, std::uint64_t page) const override;
  std::set<std::uint32_t> catalog_owners(domain::IPageStorage& storage) const override;
  std::uint32_t table_owner(const TableDefinition& table) const override;
  bool is_long_value_index_page(domain::ByteView page) const override;
  // Decided from byte 6 of the page word noted by the sweep: true for page 0, for data pages and
  // for long-value index pages.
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
  // Filled once by the constructor and never changed afterwards.
  LivePages pages_;  // every page; a page id names the highest page carrying it
};

}  // namespace sdf::parsing
