#pragma once

#include <pybind11/pybind11.h>

namespace sdf::bindings {

// Binds _object_floor, which measures how long making a table's Python rows
// takes once their values are decoded: the floor under read_table, for the
// benchmark. Call after SqlceDatabase is bound.
void register_object_floor(pybind11::module_& module);

}  // namespace sdf::bindings
