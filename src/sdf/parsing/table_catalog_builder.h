#pragma once

#include <memory>

#include "sdf/domain/i_page_storage.h"
#include "sdf/parsing/catalog_page_scanner.h"
#include "sdf/parsing/catalog_row_decoder.h"
#include "sdf/parsing/page_map.h"
#include "sdf/parsing/table_definition.h"

namespace sdf::parsing {

class ITableCatalogBuilder {
 public:
  virtual ~ITableCatalogBuilder() = default;
  virtual TableCatalog build(domain::IPageStorage& storage) const = 0;
};

// Forms the tables and their columns from the catalog records (rules:
// table_catalog_builder.cpp). `layout` is the file's, as the page map decided it.
class TableCatalogBuilder : public ITableCatalogBuilder {
 public:
  TableCatalogBuilder(std::shared_ptr<const ICatalogPageScanner> scanner,
                      std::shared_ptr<const ICatalogRowDecoder> row_decoder,
                      FileLayout layout = FileLayout::Plain);
  TableCatalog build(domain::IPageStorage& storage) const override;

 private:
  std::shared_ptr<const ICatalogPageScanner> scanner_;
  std::shared_ptr<const ICatalogRowDecoder> row_decoder_;
  FileLayout layout_;
};

}  // namespace sdf::parsing
