#include "sdf/bindings/value_conversion.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <pybind11/gil_safe_call_once.h>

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
py::object datetime_to_python(const parsing::DateTimeValue& value) {
  constexpr std::int64_t kDays1900To1970 = 25567;
  const CivilDate date = civil_from_days(std::int64_t{value.days} - kDays1900To1970);
  // Rounds 1/300 s to the nearest millisecond (1 tick 3 ms, 2 ticks 7 ms);
  // 64-bit so that no ticks value wraps. A day or more wraps only the hour.
  const std::uint64_t ms = (std::uint64_t{value.ticks} * 10 + 1) / 3;
  const std::uint64_t hour = (ms / 3600000) % 24;
  const std::uint64_t minute = (ms / 60000) % 60;
  const std::uint64_t second = (ms / 1000) % 60;
  const std::uint64_t microsecond = (ms % 1000) * 1000;
  return cached_class(datetime_class, "datetime", "datetime")(date.year, date.month, date.day, hour,
                                                              minute, second, microsecond);
}

// Decimal digits of an unsigned 128-bit little-endian number, most significant
// first, without leading zeros ("0" for zero).
std::vector<int> decimal_digits(std::array<std::uint8_t, 16> magnitude) {
  std::vector<int> digits;
  bool nonzero = std::any_of(magnitude.begin(), magnitude.end(), [](std::uint8_t b) { return b != 0; });
  while (nonzero) {
    unsigned remainder = 0;
    nonzero = false;
    for (std::size_t i = magnitude.size(); i-- > 0;) {
      const unsigned current = remainder << 8 | magnitude[i];
      magnitude[i] = static_cast<std::uint8_t>(current / 10);
      remainder = current % 10;
      nonzero = nonzero || magnitude[i] != 0;
    }
    digits.push_back(static_cast<int>(remainder));
  }
  if (digits.empty()) digits.push_back(0);
  std::reverse(digits.begin(), digits.end());
  return digits;
}

py::object decimal_to_python(const parsing::DecimalValue& value) {
  const std::vector<int> digits = decimal_digits(value.magnitude);
  py::tuple digit_tuple(digits.size());
  for (std::size_t i = 0; i < digits.size(); ++i) digit_tuple[i] = py::int_(digits[i]);
  const int sign = 1 - static_cast<int>(value.positive);
  const int exponent = -static_cast<int>(value.scale);
  return cached_class(decimal_class, "decimal", "Decimal")(py::make_tuple(sign, digit_tuple, exponent));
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
    return py::cast(v, py::return_value_policy::copy);  // the copy shares the value's source
  }
};

}  // namespace

py::object column_value_to_python(const parsing::ColumnValue& value) {
  return std::visit(ToPython{}, value);  // a valueless variant throws std::bad_variant_access
}

py::dict row_to_dict(const parsing::DecodedRow& row) {
  py::dict out;
  for (const auto& [name, value] : row) {
    py::object converted = column_value_to_python(value);
    py::str key(name);
    out[key] = converted;
  }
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

py::dict row_to_dict(const parsing::DecodedRow& row, BadValuePolicy policy, std::vector<BadValue>& bad_values) {
  if (policy == BadValuePolicy::Raise) return row_to_dict(row);
  py::dict out;
  for (const auto& [name, value] : row) {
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
    py::str key(name);
    out[key] = converted;
  }
  return out;
}

}  // namespace sdf::bindings
