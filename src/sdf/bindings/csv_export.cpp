#include "sdf/bindings/csv_export.h"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <pybind11/stl.h>

#include "sdf/application/csv_table_writer.h"
#include "sdf/application/sqlce_database.h"
#include "sdf/bindings/value_conversion.h"
#include "sdf/domain/damage_log.h"

namespace py = pybind11;

namespace sdf::bindings {
namespace {

using application::CsvBadValue;
using application::SqlceDatabase;

// The reason a full row read records for a value it cannot convert, found by
// converting it as that read does; the conversion's own error when raising.
std::string bad_value_reason(const parsing::ColumnValue& value, bool raise) {
  py::gil_scoped_acquire gil;
  try {
    (void)column_value_to_python(value);
  } catch (py::error_already_set& error) {
    if (raise || !(error.matches(PyExc_ValueError) || error.matches(PyExc_OverflowError))) throw;
    if (std::holds_alternative<std::string>(value)) return "text is not valid UTF-16";
    return "datetime " + py::str(error.value()).cast<std::string>();
  }
  throw std::logic_error("csv export: a value taken for bad converts");
}

py::tuple export_csv(const SqlceDatabase& db, const std::string& table, const std::string& path,
                     const std::vector<std::string>& columns, bool header, const std::string& delimiter,
                     const std::string& null, const std::string& blobs, const std::string& on_bad_value,
                     std::optional<std::int64_t> max_value_bytes, const py::object& progress) {
  if (blobs != "base64" && blobs != "hex") {
    throw std::invalid_argument("blobs must be \"base64\" or \"hex\": " + blobs);
  }
  if (max_value_bytes && *max_value_bytes < 0) {
    throw std::invalid_argument("max_value_bytes must not be negative: " + std::to_string(*max_value_bytes));
  }
  application::CsvOptions options;
  options.header = header;
  options.delimiter = delimiter;
  options.null_text = null;
  options.hex_binary = blobs == "hex";
  const BadValuePolicy policy = bad_value_policy(on_bad_value);
  options.on_bad_value = policy == BadValuePolicy::Raise  ? CsvBadValue::Raise
                         : policy == BadValuePolicy::None ? CsvBadValue::Null
                                                          : CsvBadValue::StoredBytes;
  // Without a limit of its own, the export takes the database's.
  options.max_value_bytes = max_value_bytes ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(*max_value_bytes))
                                            : db.options().max_value_bytes;
  const bool raise = policy == BadValuePolicy::Raise;
  options.bad_value_reason = [raise](const parsing::ColumnValue& value) { return bad_value_reason(value, raise); };
  options.raise_bad_long_text = [](const std::string& text) {
    py::gil_scoped_acquire gil;
    (void)py::str(text);  // raises the error LazyLob.read() raises for this text
  };
  // Also where an interrupt (Ctrl-C) stops the write.
  options.progress = [&progress](std::uint64_t rows) {
    py::gil_scoped_acquire gil;
    if (!progress.is_none()) progress(rows);
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  };
  const std::uint64_t limit = options.max_value_bytes.value_or(0);  // what `skipped` values are over
  const application::CsvTableWriter writer(db, table, columns, std::move(options));
  application::CsvResult result;
  try {
    py::gil_scoped_release release;
    result = writer.write(path);
  } catch (const application::CsvOutputError& error) {
    errno = error.error;
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    throw py::error_already_set();
  }
  py::list skipped;
  for (const auto& value : result.skipped) {
    skipped.append(py::make_tuple(value.column, value.row, value.length));
    db.report(domain::over_limit_finding(table, value.row, value.column, value.length, limit));
  }
  return py::make_tuple(result.rows, skipped);
}

}  // namespace

void register_csv_export(py::module_& m) {
  py::class_<SqlceDatabase, std::shared_ptr<SqlceDatabase>>(py::reinterpret_borrow<py::object>(m.attr("SqlceDatabase")))
      .def("export_csv", &export_csv, py::arg("table_name"), py::arg("path"), py::arg("columns"), py::kw_only(),
           py::arg("header") = true, py::arg("delimiter") = ",", py::arg("null") = "", py::arg("blobs") = "base64",
           py::arg("on_bad_value") = "raise", py::arg("max_value_bytes") = py::none(),
           py::arg("progress") = py::none(),
           "Write the named columns of a table's rows to a CSV file at path (created or replaced), without the "
           "GIL: a header line unless header is False, lines ending in CRLF, NULL as the null text, binary "
           "values in base64 or hex. Bad values are handled as iterate_table(on_bad_value=...) handles them; "
           "a long value over max_value_bytes is written as NULL. progress, when given, is called with the "
           "rows written since its last call. Returns (rows written, [(column, row, length) of each long "
           "value over max_value_bytes]).");
}

}  // namespace sdf::bindings
