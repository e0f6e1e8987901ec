#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sdf::parsing {

// Column type codes as the catalog stores them in SysColumnType. Codes not
// listed become Unknown when the catalog is built.
enum class ColumnType : std::uint16_t {
  TinyInt = 0,
  SmallInt = 1,
  Int = 3,
  BigInt = 5,
  NVarChar = 8,
  NText = 9,
  Binary = 10,
  VarBinary = 11,
  Image = 12,
  DateTime = 13,
  UniqueIdentifier = 14,
  Bit = 15,
  Float = 17,
  Money = 18,
  Numeric = 19,
  Unknown = 0xFFFF,
};

struct ColumnDefinition {
  std::string name;
  std::uint16_t ordinal = 0;      // column order and null-bitmap bit (ordinal - 1)
  std::uint8_t cedb_info_low = 0;
  ColumnType type = ColumnType::Unknown;
  std::uint16_t size = 0;
  std::uint8_t precision = 0;
  std::uint8_t scale = 0;
};

struct TableDefinition {
  std::string name;
  std::uint8_t object_id = 0;  // low byte of SysTablePageId; byte 16 of each data page
  std::vector<ColumnDefinition> columns;  // ascending ordinal
  std::vector<std::uint64_t> pages;       // data page numbers in scan order
};

// Table name -> table, ordered by plain byte-wise comparison of the names.
using TableCatalog = std::map<std::string, TableDefinition>;

}  // namespace sdf::parsing
