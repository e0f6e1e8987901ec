/*
 * Builds a Python table of column type traits for the bound module. `traits_of` derives one type's
 * traits from the parsing layer's row area and fixed width plus two local switches for SQL name
 * and value kind. `register_column_types` binds the traits struct as `ColumnType`, fills one
 * process-wide dict with an entry for each code in `kTypes`, and publishes that dict as
 * `COLUMN_TYPES`. `column_type_object` reads the same dict, so it needs `register_column_types` to
 * have filled it first.
 */
#include "sdf/bindings/column_types.h"

#include <pybind11/stl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sdf/application/sqlce_database.h"
#include "sdf/parsing/column_class.h"

namespace py = pybind11;

namespace sdf::bindings {
namespace {

using parsing::ColumnType;

// Every type a column can have, the unknown one last.
constexpr ColumnType kTypes[] = {
    ColumnType::TinyInt, ColumnType::SmallInt, ColumnType::Int, ColumnType::BigInt, ColumnType::NChar,
    ColumnType::NVarChar, ColumnType::NText, ColumnType::Binary, ColumnType::VarBinary, ColumnType::Image,
    ColumnType::DateTime, ColumnType::UniqueIdentifier, ColumnType::Bit, ColumnType::Real, ColumnType::Float,
    ColumnType::Money, ColumnType::Numeric, ColumnType::RowVersion, ColumnType::Unknown};

// One type's traits as Python sees them. Values are computed once per type by `traits_of` and then
// only read, through the read-only properties bound below.
struct ColumnTypeTraits {
  int code;
  std::string name;      // the reader's name, as ColumnSchema.type_name gives it ("nvarchar/nchar")
  std::string sql_name;  // the type's own SQL name ("nchar")
  std::string column_class;             // "bit", "variable" or "fixed"
  std::optional<std::uint64_t> fixed_width;  // bytes in the fixed area; None where the column's size decides
  std::optional<bool> exact;            // numbers: True exact (integers, money, numeric), False (float, real)
  std::string kind;  // the value's kind: integer, decimal, float, boolean, text, binary, datetime, uuid, unknown
  bool long_value;   // stored apart from its row and read when asked (ntext, image)
};

// Only these five types have a SQL name different from the reader's name; for example, NChar's
// reader name covers both nvarchar and nchar. Every other type reuses `column_type_name`.
std::string sql_name_of(ColumnType type) {
  switch (type) {
    case ColumnType::NChar: return "nchar";
    case ColumnType::NVarChar: return "nvarchar";
    case ColumnType::Real: return "real";
    case ColumnType::Float: return "float";
    case ColumnType::Numeric: return "numeric";
    default: return std::string(application::column_type_name(type));
  }
}

// Groups types by the Python value they decode to. Money and Numeric count as decimal, and
// RowVersion counts as binary.
std::string kind_of(ColumnType type) {
  switch (type) {
    case ColumnType::TinyInt:
    case ColumnType::SmallInt:
    case ColumnType::Int:
    case ColumnType::BigInt: return "integer";
    case ColumnType::Money:
    case ColumnType::Numeric: return "decimal";
    case ColumnType::Real:
    case ColumnType::Float: return "float";
    case ColumnType::Bit: return "boolean";
    case ColumnType::NChar:
    case ColumnType::NVarChar:
    case ColumnType::NText: return "text";
    case ColumnType::Binary:
    case ColumnType::VarBinary:
    case ColumnType::Image:
    case ColumnType::RowVersion: return "binary";
    case ColumnType::DateTime: return "datetime";
    case ColumnType::UniqueIdentifier: return "uuid";
    // Unknown breaks out to the shared return below, which also catches any value outside the
    // listed enumerators.
    case ColumnType::Unknown: break;
  }
  return "unknown";
}

// Starts from a fixed-area type with no width and no exactness, then overrides each trait the
// type's class or kind calls for.
ColumnTypeTraits traits_of(ColumnType type) {
  const parsing::ColumnClass area = parsing::class_of_type(type);
  ColumnTypeTraits traits{static_cast<int>(type), std::string(application::column_type_name(type)),
                          sql_name_of(type), "fixed", std::nullopt, std::nullopt, kind_of(type),
                          type == ColumnType::NText || type == ColumnType::Image};
  if (area == parsing::ColumnClass::Bit) traits.column_class = "bit";
  if (area == parsing::ColumnClass::Variable) traits.column_class = "variable";
  // For these types the declared column size sets the width, so a type alone cannot give one and
  // `fixed_width` stays None.
  const bool sized = type == ColumnType::NChar || type == ColumnType::Binary || type == ColumnType::Unknown;
  if (area == parsing::ColumnClass::Fixed && !sized) {
    // A definition with only the type set is enough here, because the sized types were excluded
    // above.
    parsing::ColumnDefinition column;
    column.type = type;
    traits.fixed_width = parsing::fixed_width(column);
  }
  // Exactness follows the kind: Money gives decimal and so True, Real gives float and so False,
  // Bit gives boolean and stays None.
  if (traits.kind == "integer" || traits.kind == "decimal") traits.exact = true;
  if (traits.kind == "float") traits.exact = false;
  return traits;
}

// Created on the first call. The dict is shared by the registration that fills it and by each
// lookup in `column_type_object`.
py::dict& bound_types() {
  static py::dict* types = nullptr;  // kept for the life of the process, as the module is
  if (types == nullptr) types = new py::dict();
  return *types;
}

}  // namespace

void register_column_types(py::module_& m) {
  py::class_<ColumnTypeTraits>(m, "ColumnType",
                               "A column type and its traits, as the reader knows them; see COLUMN_TYPES.")
      .def_readonly("code", &ColumnTypeTraits::code, "The stored type code; 65535 for the unknown type.")
      .def_readonly("name", &ColumnTypeTraits::name, "The reader's name, as ColumnSchema.type_name.")
      .def_readonly("sql_name", &ColumnTypeTraits::sql_name, "The type's SQL name, such as nchar or real.")
      .def_readonly("column_class", &ColumnTypeTraits::column_class,
                    "Where a row stores it: \"bit\", \"variable\" or \"fixed\".")
      .def_readonly("fixed_width", &ColumnTypeTraits::fixed_width,
                    "Its bytes in a row's fixed area; None for bit and variable types and where the "
                    "column's declared size decides (nchar, binary, unknown).")
      .def_readonly("exact", &ColumnTypeTraits::exact,
                    "For numbers: True for exact ones (integers, money, numeric), False for float and real; "
                    "None for other types.")
      .def_readonly("kind", &ColumnTypeTraits::kind,
                    "integer, decimal, float, boolean, text, binary, datetime, uuid or unknown.")
      .def_readonly("long_value", &ColumnTypeTraits::long_value,
                    "True for ntext and image, whose values are stored apart from the row.")
      .def("__repr__", [](const ColumnTypeTraits& t) { return "<ColumnType " + t.sql_name + ">"; });
  py::dict& types = bound_types();
  // Keys are the stored codes as Python ints, so `COLUMN_TYPES[code]` needs no conversion. Unknown
  // is inserted last.
  for (ColumnType type : kTypes) types[py::int_(static_cast<int>(type))] = py::cast(traits_of(type));
  m.attr("COLUMN_TYPES") = types;
}

// A code this reader does not list falls back to the entry under 0xFFFF, which the `code`
// property's docstring gives as the unknown type's code.
py::object column_type_object(ColumnType type) {
  py::dict& types = bound_types();
  const py::int_ code(static_cast<int>(type));
  return types.contains(code) ? py::object(types[code]) : py::object(types[py::int_(0xFFFF)]);
}

}  // namespace sdf::bindings
