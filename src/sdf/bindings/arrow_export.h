#pragma once

#include <pybind11/pybind11.h>

namespace sdf::bindings {

// Binds ArrowTableStream, the Arrow PyCapsule interface over one table, and
// SqlceDatabase.arrow_stream, which makes one. Call after SqlceDatabase is bound.
void register_arrow_export(pybind11::module_& module);

}  // namespace sdf::bindings
