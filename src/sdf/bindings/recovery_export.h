#pragma once

#include <pybind11/pybind11.h>

namespace sdf::bindings {

// RecoveredRecord, RecoveryIterator and PageEntry, and the database's
// recover(), pages() and read_page() methods; `database` is the bound
// SqlceDatabase class.
void register_recovery(pybind11::module_& m, pybind11::handle database);

}  // namespace sdf::bindings
