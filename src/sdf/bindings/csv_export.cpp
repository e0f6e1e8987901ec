/*
 * Adds `export_csv` to the already-bound `SqlceDatabase`, plus a `_format_line` helper.
 * `csv_options` checks the Python arguments and turns them into writer options. `export_csv` then
 * adds callbacks for bad-value reasons, long binary storage and progress, each of which takes the
 * GIL back. `write_csv` picks a path or a stream target, runs the writer without the GIL, and
 * turns the writer's errors into Python exceptions. The result is the row count and a list of the
 * long values that were skipped.
 */
#include "sdf/bindings/csv_export.h"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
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
  // The writer may call this during the write, which runs with the GIL released, so the conversion
  // needs the GIL taken back.
  py::gil_scoped_acquire gil;
  try {
    (void)column_value_to_python(value);
  } catch (py::error_already_set& error) {
    // Only ValueError and OverflowError become a reason, and only when not raising. In raise mode,
    // or for any other error, the conversion's own exception propagates.
    if (raise || !(error.matches(PyExc_ValueError) || error.matches(PyExc_OverflowError))) throw;
    // A string that fails conversion is taken to be bad text; every other failing value is
    // reported as a datetime, with the Python error's message.
    if (std::holds_alternative<std::string>(value)) return "text is not valid UTF-16";
    return "datetime " + py::str(error.value()).cast<std::string>();
  }
  // Reached only when the value converted, which contradicts the caller's claim that it was bad.
  throw std::logic_error("csv export: a value taken for bad converts");
}

// A Python stream the text goes to: str to a text stream, bytes to a binary one.
class StreamSink : public application::CsvSink {
 public:
  // `write` is looked up once, here, rather than on each piece of output.
  explicit StreamSink(const py::object& stream) : write_(stream.attr("write")) {
    const py::module_ io = py::module_::import("io");
    // Only io.RawIOBase and io.BufferedIOBase instances count as binary; any other object with
    // `write()` is given str.
    binary_ = py::isinstance(stream, io.attr("RawIOBase")) || py::isinstance(stream, io.attr("BufferedIOBase"));
  }

  void write(std::string_view text) override {
    // Empty pieces are dropped before the GIL is taken, which saves a lock and a Python call.
    if (text.empty()) return;
    py::gil_scoped_acquire gil;
    if (binary_) {
      write_(py::bytes(text.data(), text.size()));
    } else {
      // pybind11 builds this str by decoding the bytes as UTF-8.
      write_(py::str(text.data(), text.size()));
    }
  }

 private:
  py::object write_;
  bool binary_ = false;
};

// Checks the Python arguments before anything is written, so a bad argument raises ValueError
// without touching the target.
application::CsvOptions csv_options(bool header, const std::string& delimiter, const std::string& null,
                                    const std::string& blobs, const std::string& on_bad_value,
                                    std::optional<std::int64_t> max_value_bytes, const std::string& format,
                                    std::optional<std::int64_t> limit) {
  if (blobs != "base64" && blobs != "hex") {
    throw std::invalid_argument("blobs must be \"base64\" or \"hex\": " + blobs);
  }
  if (format != "csv" && format != "tsv") throw std::invalid_argument("format must be \"csv\" or \"tsv\": " + format);
  if (max_value_bytes && *max_value_bytes < 0) {
    throw std::invalid_argument("max_value_bytes must not be negative: " + std::to_string(*max_value_bytes));
  }
  if (limit && *limit < 0) throw std::invalid_argument("limit must not be negative: " + std::to_string(*limit));
  application::CsvOptions options;
  options.header = header;
  options.tsv = format == "tsv";
  options.delimiter = delimiter;
  options.null_text = null;
  options.hex_binary = blobs == "hex";
  const BadValuePolicy policy = bad_value_policy(on_bad_value);
  // Policy "raise" maps to Raise and "none" maps to Null; any other accepted policy keeps the
  // stored bytes.
  options.on_bad_value = policy == BadValuePolicy::Raise  ? CsvBadValue::Raise
                         : policy == BadValuePolicy::None ? CsvBadValue::Null
                                                          : CsvBadValue::StoredBytes;
  // Left unset, these keep the option defaults; `export_csv` later fills `max_value_bytes` from
  // the database.
  if (max_value_bytes) options.max_value_bytes = static_cast<std::uint64_t>(*max_value_bytes);
  if (limit) options.max_rows = static_cast<std::uint64_t>(*limit);
  const bool raise = policy == BadValuePolicy::Raise;
  // `raise` is captured by value, so the callback stays valid after this function returns.
  options.bad_value_reason = [raise](const parsing::ColumnValue& value) { return bad_value_reason(value, raise); };
  return options;
}

// The rows written to a path (a file created or replaced) or a stream, translating the
// writer's own errors: an OSError naming the path, the package's DamagedFileError.
application::CsvResult write_csv(const SqlceDatabase& db, const application::CsvTableWriter& writer,
                                 const py::object& target) {
  // Exactly one of `path` and `stream` is set before the write.
  std::optional<std::string> path;
  std::optional<StreamSink> stream;
  // A str or an os.PathLike is tried first, so a path-like object that also has `write()` is
  // treated as a path.
  if (py::isinstance<py::str>(target) || py::hasattr(target, "__fspath__")) {
    path = py::module_::import("os").attr("fspath")(target).cast<std::string>();
  } else if (py::hasattr(target, "write")) {
    stream.emplace(target);
  } else {
    throw py::type_error("path must be a path or a stream with write()");
  }
  try {
    // The release ends when the try block is left, so both handlers below run with the GIL held
    // again.
    py::gil_scoped_release release;
    return path ? writer.write(*path) : writer.write(*stream);
  } catch (const application::CsvOutputError& error) {
    // Setting errno lets the next call build an OSError carrying the writer's error code and the
    // path.
    errno = error.error;
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path->c_str());
    throw py::error_already_set();
  } catch (const application::CsvDamageFound& found) {
    // `found.finding` indexes the database's damage log, and the finding there is what the Python
    // error is built from.
    const py::object finding = py::cast(db.damage().at(found.finding));
    const py::object error = py::module_::import("sdfreader._file_info").attr("damaged_file_error")(finding);
    // The error is raised as an instance of its own class, so the Python exception is that object
    // itself.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
  }
}

// The `store` and `progress` callbacks capture their Python objects by reference. This holds only
// because the writer is built and run inside this call.
py::tuple export_csv(const SqlceDatabase& db, const std::string& table, const py::object& path,
                     const std::vector<std::string>& columns, bool header, const std::string& delimiter,
                     const std::string& null, const std::string& blobs, const std::string& on_bad_value,
                     std::optional<std::int64_t> max_value_bytes, const py::object& progress, bool strict,
                     const py::object& store, const std::string& format, std::optional<std::int64_t> limit) {
  application::CsvOptions options =
      csv_options(header, delimiter, null, blobs, on_bad_value, max_value_bytes, format, limit);
  options.strict = strict;
  // Without a limit of its own, the export takes the database's.
  if (!options.max_value_bytes) options.max_value_bytes = db.options().max_value_bytes;
  if (!store.is_none()) {
    options.store = [&store](const std::string& column, std::uint64_t row, const domain::Bytes& data) {
      py::gil_scoped_acquire gil;
      // The returned object must convert to str; that text becomes the field's content.
      return store(column, row, py::bytes(reinterpret_cast<const char*>(data.data()), data.size())).cast<std::string>();
    };
  }
  // Also where an interrupt (Ctrl-C) stops the write.
  options.progress = [&progress](std::uint64_t rows) {
    py::gil_scoped_acquire gil;
    if (!progress.is_none()) progress(rows);
    // Checking signals on each progress call lets Ctrl-C raise KeyboardInterrupt out of the write,
    // even when no progress callback was given.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  };
  const application::CsvTableWriter writer(db, table, columns, std::move(options));
  const application::CsvResult result = write_csv(db, writer, path);
  py::list skipped;
  // Each skipped long value becomes a (column, row, length) tuple, in the order the writer
  // recorded them.
  for (const auto& value : result.skipped) skipped.append(py::make_tuple(value.column, value.row, value.length));
  return py::make_tuple(result.rows, skipped);
}

}  // namespace

// Adds the method to the class already bound under this name in the module, so `SqlceDatabase`
// must be bound first.
void register_csv_export(py::module_& m) {
  py::class_<SqlceDatabase, std::shared_ptr<SqlceDatabase>>(py::reinterpret_borrow<py::object>(m.attr("SqlceDatabase")))
      .def("export_csv", &export_csv, py::arg("table_name"), py::arg("path"), py::arg("columns"), py::kw_only(),
           py::arg("header") = true, py::arg("delimiter") = ",", py::arg("null") = "", py::arg("blobs") = "base64",
           py::arg("on_bad_value") = "raise", py::arg("max_value_bytes") = py::none(),
           py::arg("progress") = py::none(), py::arg("strict") = false, py::arg("store") = py::none(),
           py::arg("format") = "csv", py::arg("limit") = py::none(),
           "Write the named columns of a table's rows to a CSV file at path (created or replaced), without the "
           "GIL: a header line unless header is False, lines ending in CRLF, NULL as the null text, binary "
           "values in base64 or hex. Bad values are handled as iterate_table(on_bad_value=...) handles them; "
           "a long value over max_value_bytes is written as NULL. progress, when given, is called with the "
           "rows written since its last call. Returns (rows written, [(column, row, length) of each long "
           "value over max_value_bytes]).\n\n"
           "path may also be a stream: a binary one (io.RawIOBase, io.BufferedIOBase) is given bytes, any other "
           "object's write() str, in pieces of whole lines. format=\"tsv\" writes tab-separated lines ending "
           "in LF, with backslash, tab, CR and LF escaped (\\\\ \\t \\r \\n) and delimiter not used. "
           "limit stops after that many rows. strict stops at the first damage found (already found, "
           "or found reading a row before it is written, or at the end) with sdfreader.DamagedFileError. "
           "store, when given, is called as store(column, row, bytes) for each long binary (image) value "
           "written, and the field holds the text it returns.");
  m.def(
      "_format_line",
      [](const std::vector<std::optional<std::string>>& fields, const std::string& delimiter, const std::string& null,
         const std::string& format) {
        // Only `delimiter`, `null` and `format` affect a single line; the other arguments are
        // fixed values that pass validation.
        return application::format_line(fields, csv_options(true, delimiter, null, "base64", "none", std::nullopt,
                                                            format, std::nullopt));
      },
      py::arg("fields"), py::kw_only(), py::arg("delimiter") = ",", py::arg("null") = "", py::arg("format") = "csv",
      "One line of text fields (None: NULL) as export_csv writes a row, its line end included: CSV fields "
      "quoted when they hold the delimiter, a quote or a line break or equal the null text; TSV fields "
      "escaped (format=\"tsv\").");
}

}  // namespace sdf::bindings
