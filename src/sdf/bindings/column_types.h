#pragma once

#include <pybind11/pybind11.h>

#include "sdf/parsing/table_definition.h"

namespace sdf::bindings {

// Binds ColumnType, the traits of one column type as the core knows them (its
// names, the area of a row it is stored in, its width there, whether its values
// are exact numbers), and COLUMN_TYPES, every type by its stored code, so that
// Python code asks these instead of comparing type codes.
void register_column_types(pybind11::module_& module);

// The bound ColumnType of a type (the unknown type's for a code this reader
// does not know). REQUIRES: register_column_types has run.
pybind11::object column_type_object(parsing::ColumnType type);

}  // namespace sdf::bindings
