#pragma once

#include <pybind11/pybind11.h>

#include "sdf/parsing/column_value.h"

namespace sdf::bindings {

// A new Python object for one decoded value: None, int, float, bool, str
// (strict UTF-8), bytes, datetime.datetime, decimal.Decimal, uuid.UUID or
// LazyLob. The classes of datetime, decimal and uuid are imported on first use
// and kept for the rest of the process.
pybind11::object column_value_to_python(const parsing::ColumnValue& value);

// A new dict from column name to value, in the row's column order.
pybind11::dict row_to_dict(const parsing::DecodedRow& row);

}  // namespace sdf::bindings
