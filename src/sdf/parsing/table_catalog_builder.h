#pragma once

#include <memory>

#include "sdf/domain/i_page_storage.h"
#include "sdf/parsing/catalog_page_scanner.h"
#include "sdf/parsing/catalog_row_decoder.h"
#include "sdf/parsing/file_rules.h"
#include "sdf/parsing/table_definition.h"

namespace sdf::parsing {

class ITableCatalogBuilder {
 public:
  virtual ~ITableCatalogBuilder() = default;
  virtual TableCatalog build(domain::IPageStorage& storage) const = 0;
};

// Forms the tables and their columns from the catalog records (rules:
// table_catalog_builder.cpp), reading columns by the file's rules.
class TableCatalogBuilder : public ITableCatalogBuilder {
 public:
  TableCatalogBuilder(std::shared_ptr<const ICatalogPageScanner> scanner,
                      std::shared_ptr<const ICatalogRowDecoder> row_decoder,
                      std::shared_ptr<const IFileRules> rules);
  TableCatalog build(domain::IPageStorage& storage) const override;

 private:
  std::shared_ptr<const ICatalogPageScanner> scanner_;
  std::shared_ptr<const ICatalogRowDecoder> row_decoder_;
  std::shared_ptr<const IFileRules> rules_;
};

}  // namespace sdf::parsing
