#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "sdf/domain/byte_view.h"
#include "sdf/domain/i_page_storage.h"
#include "sdf/parsing/page_map.h"
#include "sdf/parsing/table_definition.h"

namespace sdf::parsing {

// Finds the system catalog, reassembles its records and hands user tables
// their data pages (layout: catalog_page_scanner.cpp). The table map of
// assign_table_pages is keyed by what a table's data pages carry: the object
// id (plain files) or the whole SysTablePageId (engine files).
class ICatalogPageScanner {
 public:
  virtual ~ICatalogPageScanner() = default;
  virtual std::set<std::uint8_t> find_catalog_object_ids(domain::IPageStorage& storage) const = 0;
  virtual std::vector<domain::Bytes> read_catalog_records(domain::IPageStorage& storage) const = 0;
  virtual void assign_table_pages(domain::IPageStorage& storage,
                                  const std::map<std::uint32_t, TableDefinition*>& tables) const = 0;
};

class CatalogPageScanner : public ICatalogPageScanner {
 public:
  explicit CatalogPageScanner(std::shared_ptr<const IPageMap> page_map);
  std::set<std::uint8_t> find_catalog_object_ids(domain::IPageStorage& storage) const override;
  std::vector<domain::Bytes> read_catalog_records(domain::IPageStorage& storage) const override;
  void assign_table_pages(domain::IPageStorage& storage,
                          const std::map<std::uint32_t, TableDefinition*>& tables) const override;

 private:
  // Whether the page belongs to the catalog; `catalog_ids` are the plain
  // layout's catalog object ids.
  bool is_catalog_page(const PageView& page, const std::set<std::uint8_t>& catalog_ids) const;
  // Appends the bodies of the fragments that follow `head`, in chain order.
  void append_continuations(domain::IPageStorage& storage, const PageRecord& head,
                            domain::Bytes& record) const;

  std::shared_ptr<const IPageMap> page_map_;
};

}  // namespace sdf::parsing
