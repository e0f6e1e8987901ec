#include "sdf/bindings/value_conversion.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <pybind11/gil_safe_call_once.h>

#include <datetime.h>

#include "sdf/bindings/lazy_lob_type.h"

namespace py = pybind11;

namespace sdf::bindings {
namespace {

PYBIND11_CONSTINIT py::gil_safe_call_once_and_store<py::object> datetime_class;
PYBIND11_CONSTINIT py::gil_safe_call_once_and_store<py::object> decimal_class;
PYBIND11_CONSTINIT py::gil_safe_call_once_and_store<py::object> uuid_class;

// Imports module.name once per process; a failed import is retried next time.
py::handle cached_class(py::gil_safe_call_once_and_store<py::object>& storage, const char* module,
                        const char* name) {
  return storage.call_once_and_store_result([&] { return py::module_::import(module).attr(name); })
      .get_stored();
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Proleptic Gregorian date of a day count from 1970-01-01, in 400-year eras
// starting on March 1 so that the leap day falls at the end of each year.
CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;                                  // [0, 146096]
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);           // [0, 365]
  const std::int64_t mp = (5 * doy + 2) / 153;                                // [0, 11], March first
  const unsigned day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return CivilDate{yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Stored datetimes count days from 1900-01-01 and ticks of 1/300 s from midnight.
// Made through the datetime C API: the same checks (and errors) as calling
// datetime.datetime, without packing arguments.
py::object datetime_to_python(const parsing::DateTimeValue& value) {
  constexpr std::int64_t kDays1900To1970 = 25567;
  const CivilDate date = civil_from_days(std::int64_t{value.days} - kDays1900To1970);
  // Rounds 1/300 s to the nearest millisecond (1 tick 3 ms, 2 ticks 7 ms);
  // 64-bit so that no ticks value wraps. A day or more wraps only the hour.
  const std::uint64_t ms = (std::uint64_t{value.ticks} * 10 + 1) / 3;
  const auto hour = static_cast<int>((ms / 3600000) % 24);
  const auto minute = static_cast<int>((ms / 60000) % 60);
  const auto second = static_cast<int>((ms / 1000) % 60);
  const auto microsecond = static_cast<int>((ms % 1000) * 1000);
  if (PyDateTimeAPI == nullptr) {
    PyDateTime_IMPORT;
    if (PyDateTimeAPI == nullptr) throw py::error_already_set();
  }
  // Days are 32-bit, so every year fits an int; datetime refuses those past 1..9999.
  PyObject* made = PyDateTime_FromDateAndTime(static_cast<int>(date.year), static_cast<int>(date.month),
                                              static_cast<int>(date.day), hour, minute, second, microsecond);
  if (made == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(made);
}

// The unscaled value as decimal digits, most significant first, without
// leading zeros ("0" for zero).
std::string decimal_digits(const std::array<std::uint8_t, 16>& magnitude) {
  unsigned __int128 n = 0;
  for (std::size_t i = magnitude.size(); i-- > 0;) n = n << 8 | magnitude[i];
  char digits[40];  // 2^128 has 39 digits
  std::size_t at = sizeof digits;
  do {
    digits[--at] = static_cast<char>('0' + static_cast<int>(n % 10));
    n /= 10;
  } while (n != 0);
  return std::string(digits + at, sizeof digits - at);
}

// Decimal("[-]<digits>E-<scale>"): exactly the sign, digits and exponent of
// the stored value (Decimal keeps them as written), parsed natively.
py::object decimal_to_python(const parsing::DecimalValue& value) {
  std::string text = value.positive ? std::string() : std::string("-");
  text += decimal_digits(value.magnitude);
  text += "E-";
  text += std::to_string(static_cast<int>(value.scale));
  return cached_class(decimal_class, "decimal", "Decimal")(py::str(text));
}

py::object guid_to_python(const parsing::GuidValue& value) {
  const py::bytes stored(reinterpret_cast<const char*>(value.bytes.data()), value.bytes.size());
  return cached_class(uuid_class, "uuid", "UUID")(py::arg("bytes_le") = stored);
}

struct ToPython {
  py::object operator()(std::monostate) const { return py::none(); }
  py::object operator()(std::int64_t v) const { return py::int_(v); }
  py::object operator()(std::uint64_t v) const { return py::int_(v); }
  py::object operator()(double v) const { return py::float_(v); }
  py::object operator()(bool v) const { return py::bool_(v); }
  py::object operator()(const std::string& v) const { return py::str(v); }
  py::object operator()(const domain::Bytes& v) const {
    return py::bytes(reinterpret_cast<const char*>(v.data()), v.size());
  }
  py::object operator()(const parsing::DateTimeValue& v) const { return datetime_to_python(v); }
  py::object operator()(const parsing::DecimalValue& v) const { return decimal_to_python(v); }
  py::object operator()(const parsing::GuidValue& v) const { return guid_to_python(v); }
  py::object operator()(const parsing::MoneyValue& v) const {  // the float nearest count / 10000
    return py::float_(static_cast<double>(v.count) / 10000.0);
  }
  py::object operator()(const domain::LazyLob& v) const {
    return lazy_lob_to_python(v);  // the copy shares the value's source
  }
};

}  // namespace

py::object column_value_to_python(const parsing::ColumnValue& value) {
  return std::visit(ToPython{}, value);  // a valueless variant throws std::bad_variant_access
}

py::dict RowKeys::empty_row(const parsing::DecodedRow& row) {
  const bool same = names_.size() == row.size() &&
                    std::equal(row.begin(), row.end(), names_.begin(),
                               [](const auto& column, const std::string& name) { return column.first == name; });
  if (!same) {
    names_.clear();
    keys_.clear();
    model_ = py::dict();
    for (const auto& column : row) {
      names_.push_back(column.first);
      keys_.emplace_back(column.first);
      if (PyDict_SetItem(model_.ptr(), keys_.back().ptr(), Py_None) != 0) throw py::error_already_set();
    }
  }
  PyObject* copy = PyDict_Copy(model_.ptr());
  if (copy == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::dict>(copy);
}

namespace {

// A dict for the row: a copy of the table's model when `keys` is given.
py::dict new_row_dict(const parsing::DecodedRow& row, RowKeys* keys) {
  return keys != nullptr ? keys->empty_row(row) : py::dict();
}

// Sets column i of the row. A name held twice keeps its first place and its
// last value, with or without a model.
void set_item(const py::dict& out, std::size_t i, const std::string& name, const py::object& value,
              const RowKeys* keys) {
  const py::object made = keys != nullptr ? py::object() : py::str(name);
  const py::handle key = keys != nullptr ? keys->key(i) : py::handle(made);
  if (PyDict_SetItem(out.ptr(), key.ptr(), value.ptr()) != 0) throw py::error_already_set();
}

}  // namespace

py::dict row_to_dict(const parsing::DecodedRow& row, RowKeys* keys) {
  py::dict out = new_row_dict(row, keys);
  for (std::size_t i = 0; i < row.size(); ++i) set_item(out, i, row[i].first, column_value_to_python(row[i].second), keys);
  return out;
}

BadValuePolicy bad_value_policy(const std::string& name) {
  if (name == "raise") return BadValuePolicy::Raise;
  if (name == "none") return BadValuePolicy::None;
  if (name == "bytes") return BadValuePolicy::Bytes;
  throw std::invalid_argument("on_bad_value must be \"raise\", \"none\" or \"bytes\": " + name);
}

namespace {

// The bytes a value that failed to convert was stored as: a datetime's ticks
// and days, a text's UTF-16LE units (unpaired surrogates included).
py::object stored_bytes(const parsing::ColumnValue& value) {
  if (const auto* date = std::get_if<parsing::DateTimeValue>(&value)) {
    std::array<std::uint8_t, 8> raw{};
    for (int i = 0; i < 4; ++i) {
      raw[i] = static_cast<std::uint8_t>(date->ticks >> (8 * i));
      raw[4 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(date->days) >> (8 * i));
    }
    return py::bytes(reinterpret_cast<const char*>(raw.data()), raw.size());
  }
  const auto& text = std::get<std::string>(value);
  return py::bytes(text).attr("decode")("utf-8", "surrogatepass").attr("encode")("utf-16-le", "surrogatepass");
}

}  // namespace

py::dict row_to_dict(const parsing::DecodedRow& row, BadValuePolicy policy, std::vector<BadValue>& bad_values,
                     RowKeys* keys) {
  if (policy == BadValuePolicy::Raise) return row_to_dict(row, keys);
  py::dict out = new_row_dict(row, keys);
  for (std::size_t i = 0; i < row.size(); ++i) {
    const auto& [name, value] = row[i];
    py::object converted;
    try {
      converted = column_value_to_python(value);
    } catch (py::error_already_set& error) {
      // Only dates and text can fail; anything else (MemoryError ...) is no bad value.
      const bool convertible = std::holds_alternative<parsing::DateTimeValue>(value) ||
                               std::holds_alternative<std::string>(value);
      if (!convertible || !(error.matches(PyExc_ValueError) || error.matches(PyExc_OverflowError))) throw;
      bad_values.push_back({name, std::holds_alternative<std::string>(value)
                                      ? std::string("text is not valid UTF-16")
                                      : "datetime " + py::str(error.value()).cast<std::string>()});
      converted = policy == BadValuePolicy::Bytes ? stored_bytes(value) : py::none();
    }
    set_item(out, i, name, converted, keys);
  }
  return out;
}

}  // namespace sdf::bindings
