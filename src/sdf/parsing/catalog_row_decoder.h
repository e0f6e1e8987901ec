#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sdf/domain/byte_view.h"

namespace sdf::parsing {

enum class CatalogObjectKind : std::uint32_t { Table = 0, Column = 1, Index = 2, Constraint = 3, Other = 4 };

struct CatalogRow {
  CatalogObjectKind kind = CatalogObjectKind::Other;
  std::optional<std::string> owner;
  std::optional<std::string> name;
  std::optional<std::uint16_t> cedb_info_low;
  std::optional<std::uint16_t> cedb_info_high;
  std::optional<std::uint32_t> table_page_id;
  std::optional<std::uint16_t> column_type;
  std::optional<std::uint16_t> column_size;
  std::optional<std::uint8_t> column_precision;
  std::optional<std::uint8_t> column_scale;
};

class ICatalogRowDecoder {
 public:
  virtual ~ICatalogRowDecoder() = default;
  virtual std::optional<CatalogRow> decode_catalog_row(domain::ByteView record) const = 0;
};

class CatalogRowDecoder : public ICatalogRowDecoder {
 public:
  std::optional<CatalogRow> decode_catalog_row(domain::ByteView record) const override;
};

}  // namespace sdf::parsing
