#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sdf/domain/byte_view.h"

namespace sdf::parsing {

// One property of the catalog record format (layout: catalog_row_decoder.cpp).
struct CatalogProperty {
  std::string_view name;
  std::uint8_t value_type;   // storage class code
  std::uint8_t property_id;  // position in kCatalogProperties and bit in the null bitmap
  std::uint8_t object_type;  // SysObjectType the property belongs to; 0xFF: every object
};

// The properties of a catalog record, in the order the format stores them. The
// decoder derives every offset from this table.
inline constexpr std::array<CatalogProperty, 38> kCatalogProperties{{
    {"SysObjectType", 2, 0, 0xFF},
    {"SysObjectOwner", 8, 1, 0xFF},
    {"SysObjectName", 8, 2, 0xFF},
    {"SysObjectIsSystem", 15, 3, 0xFF},
    {"SysObjectVersion", 10, 4, 0xFF},
    {"SysObjectOrdinal", 2, 5, 0xFF},
    {"SysObjectCedbInfo", 4, 6, 0xFF},
    {"SysTablePageId", 4, 7, 1},
    {"SysTableNick", 3, 8, 1},
    {"SysTableTrackingType", 2, 9, 1},
    {"SysTableDdlGranted", 4, 10, 1},
    {"SysTableReadOnly", 15, 11, 1},
    {"SysTableCompressed", 15, 12, 1},
    {"SysColumnType", 2, 13, 4},
    {"SysColumnSize", 2, 14, 4},
    {"SysColumnPrecision", 0, 15, 4},
    {"SysColumnScale", 0, 16, 4},
    {"SysColumnFixed", 15, 17, 4},
    {"SysColumnNullable", 15, 18, 4},
    {"SysColumnWriteable", 15, 19, 4},
    {"SysColumnAutoType", 2, 20, 4},
    {"SysColumnPosition", 2, 21, 4},
    {"SysColumnDefault", 8, 22, 4},
    {"SysColumnCompressed", 15, 23, 4},
    {"SysIndexRoot", 4, 24, 2},
    {"SysIndexKey", 11, 25, 2},
    {"SysIndexUnique", 15, 26, 2},
    {"SysIndexNullOption", 2, 27, 2},
    {"SysIndexPositional", 15, 28, 2},
    {"SysIndexHistogram", 12, 29, 2},
    {"SysConstraintType", 4, 30, 8},
    {"SysConstraintIndex", 8, 31, 8},
    {"SysConstraintTargetIndex", 8, 32, 8},
    {"SysConstraintTargetTable", 8, 33, 8},
    {"SysConstraintOnDelete", 4, 34, 8},
    {"SysConstraintOnUpdate", 4, 35, 8},
    {"SysConstraintKey", 11, 36, 8},
    {"SysConstraintColumn", 8, 37, 8},
}};

// A variable text property as stored: its bytes up to the first zero (a zero
// UTF-16 unit when not single-byte) and the single-byte-text flag of its entry.
struct CatalogText {
  domain::Bytes bytes;
  bool single_byte = true;
};

enum class CatalogObjectKind : std::uint32_t { Table = 0, Column = 1, Index = 2, Constraint = 3, Other = 4 };

struct CatalogRow {
  CatalogObjectKind kind = CatalogObjectKind::Other;
  std::optional<std::string> owner;
  std::optional<std::string> name;
  std::optional<std::uint16_t> cedb_info_high;
  std::optional<std::uint32_t> table_page_id;
  std::optional<std::uint16_t> column_type;
  std::optional<std::uint16_t> column_size;
  std::optional<std::uint8_t> column_precision;
  std::optional<std::uint8_t> column_scale;
  // Read by the engine catalog dialect only (catalog_dialect.cpp):
  std::optional<std::uint16_t> object_ordinal;   // SysObjectOrdinal, 0-based column order
  std::optional<std::uint16_t> column_position;  // SysColumnPosition
  std::optional<bool> column_fixed;              // SysColumnFixed, from the bit area
  std::optional<std::uint64_t> object_version;   // SysObjectVersion: the catalog's write order
  // What the schema description reads (schema_description.cpp):
  std::optional<bool> column_nullable;           // SysColumnNullable
  std::optional<std::uint16_t> column_auto_type;  // SysColumnAutoType
  std::optional<CatalogText> column_default;     // SysColumnDefault
  std::optional<domain::Bytes> index_key;        // SysIndexKey
  std::optional<bool> index_unique;              // SysIndexUnique
  std::optional<std::uint16_t> index_null_option;  // SysIndexNullOption
  std::optional<bool> index_positional;          // SysIndexPositional
  std::optional<std::uint32_t> constraint_type;  // SysConstraintType
  std::optional<std::string> constraint_index;   // SysConstraintIndex
  std::optional<std::string> constraint_target_index;  // SysConstraintTargetIndex
  std::optional<std::string> constraint_target_table;  // SysConstraintTargetTable
  std::optional<std::uint32_t> constraint_on_delete;   // SysConstraintOnDelete
  std::optional<std::uint32_t> constraint_on_update;   // SysConstraintOnUpdate
  std::optional<domain::Bytes> constraint_key;   // SysConstraintKey
  std::optional<std::string> constraint_column;  // SysConstraintColumn
};

// Decodes one reassembled catalog record; empty when it cannot be a catalog row.
class CatalogRowDecoder {
 public:
  std::optional<CatalogRow> decode_catalog_row(domain::ByteView record) const;
};

}  // namespace sdf::parsing
