#pragma once

#include <pybind11/pybind11.h>

#include "sdf/domain/lazy_lob.h"

namespace sdf::bindings {

// The Python type of long values, `LazyLob`, written against the C API rather
// than as a pybind11 class: pybind11 enters every live instance of its classes
// into one process-wide table, and a table read whole holds one long value per
// row and ntext column. Not constructible from Python; unhashable; weakly
// referenceable, as before.

// Adds the type to the module as "LazyLob". Called once, before any value is made.
void register_lazy_lob(pybind11::module_& m);

// A new Python object holding a copy of `lob` (the copy shares its source).
pybind11::object lazy_lob_to_python(const domain::LazyLob& lob);

}  // namespace sdf::bindings
