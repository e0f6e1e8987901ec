#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "sdf/parsing/column_value.h"

namespace sdf::bindings {

// A new Python object for one decoded value: None, int, float, bool, str
// (strict UTF-8), bytes, datetime.datetime, decimal.Decimal, uuid.UUID or
// LazyLob. The classes of datetime, decimal and uuid are imported on first use
// and kept for the rest of the process.
pybind11::object column_value_to_python(const parsing::ColumnValue& value);

// The dict keys of one table's rows, made once and reused for every row with
// the same column names: each row's dict starts as a copy of one holding those
// keys (values None), so no row makes a key or grows its dict.
class RowKeys {
 public:
  // A new dict holding as keys the names of the row's columns listed in
  // `columns` (by index, in that order), or of every column in column order.
  pybind11::dict empty_row(const parsing::DecodedRow& row, const std::vector<std::size_t>* columns = nullptr);
  // The i-th key of the dict empty_row last made.
  pybind11::handle key(std::size_t i) const { return keys_[i]; }

 private:
  std::vector<std::string> names_;
  std::vector<pybind11::str> keys_;
  pybind11::dict model_;
};

// A new dict from column name to value, in the row's column order, or of the
// columns listed in `columns` (by index) in that order; keys come from `keys`
// when given.
pybind11::dict row_to_dict(const parsing::DecodedRow& row, RowKeys* keys = nullptr,
                           const std::vector<std::size_t>* columns = nullptr);

// What to do with a value that cannot become a Python value (a date outside
// years 1..9999, text that is not valid UTF-16): raise the Python error, or
// read the value as None or as its bytes as stored.
enum class BadValuePolicy { Raise, None, Bytes };

// A value that could not become a Python value: its column and why.
struct BadValue {
  std::string column;
  std::string reason;
};

// BadValuePolicy from its Python name ("raise", "none", "bytes");
// std::invalid_argument for any other.
BadValuePolicy bad_value_policy(const std::string& name);

// row_to_dict with bad values handled by `policy`; each one read on is added
// to `bad_values`.
pybind11::dict row_to_dict(const parsing::DecodedRow& row, BadValuePolicy policy, std::vector<BadValue>& bad_values,
                           RowKeys* keys = nullptr, const std::vector<std::size_t>* columns = nullptr);

}  // namespace sdf::bindings
