#include "sdf/parsing/column_class.h"

namespace sdf::parsing {

ColumnClass class_of_type(ColumnType type) {
  switch (type) {
    case ColumnType::Bit:
      return ColumnClass::Bit;
    case ColumnType::NVarChar:
    case ColumnType::NText:
    case ColumnType::VarBinary:
    case ColumnType::Image:
      return ColumnClass::Variable;
    default:
      return ColumnClass::Fixed;
  }
}

std::uint64_t fixed_width(const ColumnDefinition& column) {
  switch (column.type) {
    case ColumnType::TinyInt:
      return 1;
    case ColumnType::SmallInt:
      return 2;
    case ColumnType::Int:
    case ColumnType::Real:
      return 4;
    case ColumnType::BigInt:
    case ColumnType::DateTime:
    case ColumnType::Float:
    case ColumnType::Money:
    case ColumnType::RowVersion:
      return 8;
    case ColumnType::UniqueIdentifier:
      return 16;
    case ColumnType::Numeric:
      return 19;
    case ColumnType::Binary:
      return column.size == 0 ? 1 : column.size;
    case ColumnType::NChar:
      return column.size;
    case ColumnType::Unknown:
      return column.size == 0 ? 4 : column.size;
    default:
      return 0;  // bit and variable columns take no room in the fixed area
  }
}

}  // namespace sdf::parsing
