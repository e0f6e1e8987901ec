#pragma once

#include <pybind11/pybind11.h>

namespace sdf::bindings {

// Binds SqlceDatabase.export_csv, which writes a table's rows to a CSV file
// natively. Call after SqlceDatabase is bound.
void register_csv_export(pybind11::module_& module);

}  // namespace sdf::bindings
