#pragma once

#include <cstdint>

#include "sdf/parsing/table_definition.h"

namespace sdf::parsing {

// The three areas of a row a column can be stored in (row layouts:
// row_placement.cpp).
enum class ColumnClass { Bit, Variable, Fixed };

// The area a column of this type is stored in: Bit for Bit; Variable for
// NVarChar, NText, VarBinary and Image; Fixed for every other type, Unknown
// included. Engine files may place an Unknown column otherwise (its
// SysColumnFixed flag decides there).
ColumnClass class_of_type(ColumnType type);

// Bytes a column takes in the fixed area: TinyInt 1, SmallInt 2, Int/Real 4,
// BigInt/DateTime/Float/Money/RowVersion 8, UniqueIdentifier 16, Numeric 19,
// NChar its size, Binary its size (1 when 0), Unknown its size (4 when 0);
// 0 for bit and variable columns, which take no room there.
std::uint64_t fixed_width(const ColumnDefinition& column);

}  // namespace sdf::parsing
