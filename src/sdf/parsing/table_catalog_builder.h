#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "sdf/domain/damage_log.h"
#include "sdf/domain/i_page_storage.h"
#include "sdf/parsing/catalog_page_scanner.h"
#include "sdf/parsing/catalog_row_decoder.h"
#include "sdf/parsing/catalog_dialect.h"
#include "sdf/parsing/table_definition.h"

namespace sdf::parsing {

class ITableCatalogBuilder {
 public:
  virtual ~ITableCatalogBuilder() = default;
  // `catalog_records`, when given, receives the number of catalog records read.
  virtual TableCatalog build(domain::IPageStorage& storage, std::size_t* catalog_records = nullptr) const = 0;
};

// The most columns a table has; column records past it are not attached.
inline constexpr std::size_t kMaxColumnsPerTable = 1024;

// A column from its catalog row (names already read by the dialect);
// none when the row lacks its owner, name, ordinal, type or size.
std::optional<ColumnDefinition> column_from_catalog_row(const CatalogRow& row, const CatalogDialect& dialect);

// Forms the tables and their columns from the catalog records (rules:
// table_catalog_builder.cpp), reading columns by the catalog's dialect.
class TableCatalogBuilder : public ITableCatalogBuilder {
 public:
  TableCatalogBuilder(std::shared_ptr<const ICatalogPageScanner> scanner,
                      std::shared_ptr<const CatalogRowDecoder> row_decoder,
                      const CatalogDialect& dialect,
                      std::shared_ptr<domain::DamageLog> damage = nullptr);
  TableCatalog build(domain::IPageStorage& storage, std::size_t* catalog_records = nullptr) const override;

 private:
  std::shared_ptr<const ICatalogPageScanner> scanner_;
  std::shared_ptr<const CatalogRowDecoder> row_decoder_;
  const CatalogDialect& dialect_;
  std::shared_ptr<domain::DamageLog> damage_;
};

}  // namespace sdf::parsing
