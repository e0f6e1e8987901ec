#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

#include "sdf/parsing/catalog_row_decoder.h"
#include "sdf/parsing/table_definition.h"

namespace sdf::parsing {

// How the catalog of one layout is read: which type codes it has, where a
// column's ordinal comes from, how names and declared lengths are stored
// (layout: catalog_dialect.cpp). One constant value per layout.
struct CatalogDialect {
  std::uint32_t known_type_codes;    // bit c set: code c keeps its type
  bool ordinal_from_object_ordinal;  // SysObjectOrdinal + 1 first, else the high half of SysObjectCedbInfo
  bool names_one_byte_per_char;      // names are Latin-1, else kept as stored
  bool text_lengths_in_bytes;        // nchar and nvarchar sizes are stored in bytes

  // The type of a SysColumnType code.
  ColumnType column_type(std::uint16_t code) const;
  // A column's ordinal from its catalog row; none when the row has none.
  std::optional<std::uint16_t> column_ordinal(const CatalogRow& row) const;
  // A table or column name from its stored catalog text.
  std::string name(std::string stored) const;
  // A column's declared length as a user writes it (characters for text,
  // bytes for binary), from its stored SysColumnSize.
  std::uint16_t declared_length(const ColumnDefinition& column) const;
};

namespace catalog_codes {
constexpr std::uint32_t bits(std::initializer_list<int> codes) {
  std::uint32_t out = 0;
  for (const int code : codes) out |= std::uint32_t{1} << code;
  return out;
}
}  // namespace catalog_codes

inline constexpr CatalogDialect kPlainCatalog{
    catalog_codes::bits({0, 1, 3, 5, 8, 9, 10, 11, 12, 13, 14, 15, 17, 18, 19}), false, false, false};
inline constexpr CatalogDialect kEngineCatalog{
    catalog_codes::bits({0, 1, 3, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}), true, true, true};

}  // namespace sdf::parsing
