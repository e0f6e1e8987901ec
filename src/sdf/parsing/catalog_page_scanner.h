#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdf/domain/byte_view.h"
#include "sdf/domain/damage_log.h"
#include "sdf/domain/i_page_storage.h"
#include "sdf/parsing/page_directory.h"
#include "sdf/parsing/table_definition.h"

namespace sdf::parsing {

// Reassembles the system catalog's records and hands user tables their data
// pages (layout: catalog_page_scanner.cpp). The table map of
// assign_table_pages is keyed by the owner a table's data pages carry
// (PageDirectory::table_owner).
class ICatalogPageScanner {
 public:
  virtual ~ICatalogPageScanner() = default;
  virtual std::vector<domain::Bytes> read_catalog_records(domain::IPageStorage& storage) const = 0;
  virtual void assign_table_pages(domain::IPageStorage& storage,
                                  const std::map<std::uint32_t, TableDefinition*>& tables) const = 0;
};

class CatalogPageScanner : public ICatalogPageScanner {
 public:
  // Chains that end early and catalog slots naming bytes another record holds
  // are reported to `damage` when given.
  explicit CatalogPageScanner(std::shared_ptr<const PageDirectory> pages,
                              std::shared_ptr<domain::DamageLog> damage = nullptr);
  std::vector<domain::Bytes> read_catalog_records(domain::IPageStorage& storage) const override;
  void assign_table_pages(domain::IPageStorage& storage,
                          const std::map<std::uint32_t, TableDefinition*>& tables) const override;

 private:
  std::shared_ptr<const PageDirectory> pages_;
  std::shared_ptr<domain::DamageLog> damage_;
};

}  // namespace sdf::parsing
