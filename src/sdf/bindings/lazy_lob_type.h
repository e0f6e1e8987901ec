#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <pybind11/pybind11.h>

#include "sdf/domain/damage_log.h"
#include "sdf/domain/lazy_lob.h"
#include "sdf/bindings/value_conversion.h"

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

// Where a long value was read from. Long text that cannot become a str (an
// unpaired surrogate) is then handled by `policy` as a row's other values are
// when it is read: raised as ValueError, or read as None or as its stored
// bytes, each with a finding naming the table, the row and the column.
struct LobOrigin {
  std::shared_ptr<domain::DamageLog> damage;
  std::string table;
  std::uint64_t row = 0;
  std::string column;
  BadValuePolicy policy = BadValuePolicy::Raise;
};

// Gives the LazyLob `lob` its origin; any other object is left as it is.
void set_lazy_lob_origin(pybind11::handle lob, std::shared_ptr<const LobOrigin> origin);

}  // namespace sdf::bindings
