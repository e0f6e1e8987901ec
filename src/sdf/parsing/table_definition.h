#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sdf/domain/byte_view.h"

namespace sdf::parsing {

// Column type codes as the catalog stores them in SysColumnType. Codes not
// listed become Unknown when the catalog is built. NChar, Real and RowVersion
// are produced for engine files only; a plain file's codes 7, 16 and 20 are
// Unknown.
enum class ColumnType : std::uint16_t {
  TinyInt = 0,
  SmallInt = 1,
  Int = 3,
  BigInt = 5,
  NChar = 7,  // fixed, SysColumnSize bytes of UTF-16LE padded with spaces
  NVarChar = 8,
  NText = 9,
  Binary = 10,
  VarBinary = 11,
  Image = 12,
  DateTime = 13,
  UniqueIdentifier = 14,
  Bit = 15,
  Real = 16,  // fixed, 4-byte IEEE single
  Float = 17,
  Money = 18,
  Numeric = 19,
  RowVersion = 20,  // fixed, the engine's 8-byte row-version counter, kept as stored
  Unknown = 0xFFFF,
};

struct ColumnDefinition {
  std::string name;
  std::uint16_t ordinal = 0;      // column order and null-bitmap bit (ordinal - 1)
  ColumnType type = ColumnType::Unknown;
  std::uint16_t size = 0;
  std::uint8_t precision = 0;
  std::uint8_t scale = 0;
  // SysColumnPosition, read for engine files: a fixed column's byte offset in
  // the fixed area, a variable column's entry in the offset array, a bit
  // column's bit in the bit area. 0 when the catalog has none.
  std::uint16_t position = 0;
  // SysColumnFixed: the column lies in the fixed area. Engine files place a
  // column of an unlisted type code by it; taken from the type when the
  // catalog has none.
  bool fixed = true;
  // The schema facts the catalog keeps beside the layout (meaning:
  // schema_description.cpp). None where the column's record has none.
  std::optional<std::uint16_t> object_ordinal{};  // SysObjectOrdinal: how keys name the column
  std::optional<bool> nullable{};
  std::optional<std::uint16_t> auto_type{};
  std::optional<std::string> default_text{};  // decoded, as stored
};

// An index record of the table (SysObjectType 2).
struct IndexDefinition {
  std::string name;
  domain::Bytes key;  // SysIndexKey as stored
  bool unique = false;
  std::uint16_t null_option = 0;
  bool positional = false;
};

// A constraint record of the table (SysObjectType 8).
struct ConstraintDefinition {
  std::string name;
  std::uint32_t type = 0;
  std::optional<std::string> index;
  std::optional<std::string> target_index;
  std::optional<std::string> target_table;
  std::optional<std::uint32_t> on_delete;
  std::optional<std::uint32_t> on_update;
  domain::Bytes key;  // SysConstraintKey as stored
  std::optional<std::string> column;
};

struct TableDefinition {
  std::string name;
  std::uint8_t object_id = 0;  // low byte of SysTablePageId; byte 16 of each data page
  std::vector<ColumnDefinition> columns;  // ascending ordinal
  std::vector<std::uint64_t> pages;       // data page numbers in scan order
  // The whole SysTablePageId: in engine files the u16 owner of each data page
  // and the page id of the table's header page.
  std::uint32_t table_page_id = 0;
  std::vector<IndexDefinition> indexes{};          // catalog order
  std::vector<ConstraintDefinition> constraints{};  // catalog order
};

// Table name -> table, ordered by plain byte-wise comparison of the names.
using TableCatalog = std::map<std::string, TableDefinition>;

}  // namespace sdf::parsing
