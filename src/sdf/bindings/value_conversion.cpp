#include "sdf/bindings/value_conversion.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <pybind11/gil_safe_call_once.h>

#include <datetime.h>

#include "sdf/bindings/lazy_lob_type.h"
#include "sdf/domain/stored_text.h"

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

// Decimal("[-]<digits>E-<scale>"): exactly the sign, digits and exponent of
// the stored value (Decimal keeps them as written), parsed natively.
py::object decimal_to_python(const parsing::DecimalValue& value) {
  char text[48];  // sign, 39 digits (2^128), "E-", 3 digits of the scale
  char* const end = text + sizeof text;
  char* at = parsing::put_decimal_digits(value.scale, end);
  *--at = '-';
  *--at = 'E';
  at = parsing::put_decimal_digits(parsing::magnitude_of(value), at);
  if (!value.positive) *--at = '-';
  PyObject* str = PyUnicode_FromStringAndSize(at, end - at);
  if (str == nullptr) throw py::error_already_set();
  const py::object argument = py::reinterpret_steal<py::object>(str);
  PyObject* made = PyObject_CallOneArg(cached_class(decimal_class, "decimal", "Decimal").ptr(), argument.ptr());
  if (made == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(made);
}

py::object guid_to_python(const parsing::GuidValue& value) {
  const py::bytes stored(reinterpret_cast<const char*>(value.bytes.data()), value.bytes.size());
  return cached_class(uuid_class, "uuid", "UUID")(py::arg("bytes_le") = stored);
}

// UTF-16LE unit i; one unaligned load on a little-endian host, so that the
// loops below vectorize.
std::uint16_t unit_at(const std::uint8_t* in, std::size_t i) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint16_t unit;
    std::memcpy(&unit, in + 2 * i, sizeof unit);
    return unit;
  } else {
    return static_cast<std::uint16_t>(in[2 * i] | in[2 * i + 1] << 8);
  }
}

// A str made straight from stored text, or null (no error set) when the text
// holds a surrogate unit, paired or not, which the UTF-8 route handles.
// Strings are made in the narrowest kind that holds their largest character,
// as every str must be.
PyObject* stored_text_to_str(const parsing::StoredText& text) {
  const std::uint8_t* in = text.bytes.data();
  if (text.single_byte) {  // every byte is a code point 0..255
    const std::size_t size = text.bytes.size();
    std::uint8_t largest = 0;
    for (std::size_t i = 0; i < size; ++i) largest = std::max(largest, in[i]);
    PyObject* made = PyUnicode_New(static_cast<Py_ssize_t>(size), largest);
    if (made != nullptr && size != 0) std::memcpy(PyUnicode_1BYTE_DATA(made), in, size);
    return made;
  }
  const std::size_t units = text.bytes.size() / 2;  // an odd last byte is ignored
  std::uint16_t largest = 0;
  for (std::size_t i = 0; i < units; ++i) largest = std::max(largest, unit_at(in, i));
  if (largest >= 0xD800) {  // only then can a unit be a surrogate
    for (std::size_t i = 0; i < units; ++i) {
      if ((unit_at(in, i) & 0xF800) == 0xD800) return nullptr;
    }
  }
  PyObject* made = PyUnicode_New(static_cast<Py_ssize_t>(units), largest);
  if (made == nullptr) return nullptr;
  if (largest < 0x100) {
    Py_UCS1* out = PyUnicode_1BYTE_DATA(made);
    for (std::size_t i = 0; i < units; ++i) out[i] = in[2 * i];
  } else {
    Py_UCS2* out = PyUnicode_2BYTE_DATA(made);
    for (std::size_t i = 0; i < units; ++i) out[i] = unit_at(in, i);
  }
  return made;
}

// The text as UTF-8, as the decoder makes it when asked for UTF-8.
parsing::ColumnValue as_utf8(const parsing::StoredText& text) {
  return domain::decode_stored_text(domain::ByteView(text.bytes), text.single_byte);
}

py::object stored_text_to_python(const parsing::StoredText& text) {
  if (PyObject* made = stored_text_to_str(text)) return py::reinterpret_steal<py::object>(made);
  if (PyErr_Occurred() != nullptr) throw py::error_already_set();
  return py::str(std::get<std::string>(as_utf8(text)));  // strict: unpaired surrogates raise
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
  py::object operator()(const parsing::StoredText& v) const { return stored_text_to_python(v); }
};

}  // namespace

py::object column_value_to_python(const parsing::ColumnValue& value) {
  return std::visit(ToPython{}, value);  // a valueless variant throws std::bad_variant_access
}

namespace {

// The number of columns a row's dict holds, and the index of its i-th.
std::size_t width_of(const parsing::DecodedRow& row, const std::vector<std::size_t>* columns) {
  return columns != nullptr ? columns->size() : row.size();
}
std::size_t column_at(std::size_t i, const std::vector<std::size_t>* columns) {
  return columns != nullptr ? (*columns)[i] : i;
}

}  // namespace

py::dict RowKeys::empty_row(const parsing::DecodedRow& row, const std::vector<std::size_t>* columns) {
  const std::size_t width = width_of(row, columns);
  bool same = names_.size() == width;
  for (std::size_t i = 0; same && i < width; ++i) same = row[column_at(i, columns)].first == names_[i];
  if (!same) {
    names_.clear();
    keys_.clear();
    model_ = py::dict();
    for (std::size_t i = 0; i < width; ++i) {
      const auto& column = row[column_at(i, columns)];
      names_.push_back(column.first);
      // Interned, as names written in Python code are: a lookup by such a
      // name then finds the key by identity.
      PyObject* key = PyUnicode_FromStringAndSize(column.first.data(), static_cast<Py_ssize_t>(column.first.size()));
      if (key == nullptr) throw py::error_already_set();
      PyUnicode_InternInPlace(&key);
      keys_.push_back(py::reinterpret_steal<py::str>(key));
      if (PyDict_SetItem(model_.ptr(), keys_.back().ptr(), Py_None) != 0) throw py::error_already_set();
    }
  }
  PyObject* copy = PyDict_Copy(model_.ptr());
  if (copy == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::dict>(copy);
}

namespace {

// A dict for the row: a copy of the table's model when `keys` is given.
py::dict new_row_dict(const parsing::DecodedRow& row, RowKeys* keys, const std::vector<std::size_t>* columns) {
  return keys != nullptr ? keys->empty_row(row, columns) : py::dict();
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

py::dict row_to_dict(const parsing::DecodedRow& row, RowKeys* keys, const std::vector<std::size_t>* columns) {
  py::dict out = new_row_dict(row, keys, columns);
  for (std::size_t i = 0; i < width_of(row, columns); ++i) {
    const auto& [name, value] = row[column_at(i, columns)];
    set_item(out, i, name, column_value_to_python(value), keys);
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

py::dict row_to_dict(const parsing::DecodedRow& row, BadValuePolicy policy, std::vector<BadValue>& bad_values,
                     RowKeys* keys, const std::vector<std::size_t>* columns) {
  if (policy == BadValuePolicy::Raise) return row_to_dict(row, keys, columns);
  py::dict out = new_row_dict(row, keys, columns);
  for (std::size_t i = 0; i < width_of(row, columns); ++i) {
    const std::string& name = row[column_at(i, columns)].first;
    const parsing::ColumnValue* stored = &row[column_at(i, columns)].second;
    parsing::ColumnValue utf8;
    if (const auto* text = std::get_if<parsing::StoredText>(stored)) {
      if (PyObject* made = stored_text_to_str(*text)) {
        set_item(out, i, name, py::reinterpret_steal<py::object>(made), keys);
        continue;
      }
      if (PyErr_Occurred() != nullptr) throw py::error_already_set();
      utf8 = as_utf8(*text);  // surrogates: converted and reported as UTF-8 text is
      stored = &utf8;
    }
    const parsing::ColumnValue& value = *stored;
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
