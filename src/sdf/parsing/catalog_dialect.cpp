#include "sdf/parsing/catalog_dialect.h"

#include "sdf/domain/stored_text.h"

// What the catalog's rows mean in each layout (the rows: catalog_row_decoder.cpp).
//   type codes  plain files: 0, 1, 3, 5, 8..15 and 17..19 keep their type; any
//               other code (7, 16 and 20 included) is Unknown, a fixed column.
//               Engine files: those, and 7 (nchar), 16 (real) and 20
//               (rowversion); any other code is Unknown, placed by
//               SysColumnFixed (row_placement.cpp)
//   ordinal     plain files: the high half of SysObjectCedbInfo. Engine files:
//               SysObjectOrdinal + 1. The high half of SysObjectCedbInfo is 0,
//               repeated or out of order in many real engine files (one has 0
//               for every column), so there it stands in only when
//               SysObjectOrdinal is absent, or 0xFFFF as in table rows
//   names       plain files: kept as stored. Engine files: one character per
//               byte (Latin-1): a real file stores the column name
//               "Contrase\xf1a" so, which is not UTF-8
//   lengths     plain files: sizes as declared. Engine files: nchar and
//               nvarchar store SysColumnSize in bytes, two per declared
//               character; binary and varbinary in bytes as declared

namespace sdf::parsing {
namespace {

constexpr std::uint16_t kNoOrdinal = 0xFFFF;  // SysObjectOrdinal of objects without one

}  // namespace

ColumnType CatalogDialect::column_type(std::uint16_t code) const {
  if (code >= 32 || (known_type_codes >> code & 1) == 0) return ColumnType::Unknown;
  return static_cast<ColumnType>(code);
}

std::optional<std::uint16_t> CatalogDialect::column_ordinal(const CatalogRow& row) const {
  if (ordinal_from_object_ordinal && row.object_ordinal && *row.object_ordinal != kNoOrdinal) {
    return static_cast<std::uint16_t>(*row.object_ordinal + 1);
  }
  return row.cedb_info_high;
}

std::string CatalogDialect::name(std::string stored) const {
  if (!names_one_byte_per_char) return stored;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(stored.data());
  return domain::decode_stored_text(domain::ByteView(bytes, stored.size()), true);
}

std::uint16_t CatalogDialect::declared_length(const ColumnDefinition& column) const {
  if (text_lengths_in_bytes && (column.type == ColumnType::NChar || column.type == ColumnType::NVarChar)) {
    return static_cast<std::uint16_t>(column.size / 2);
  }
  return column.size;
}

}  // namespace sdf::parsing
