#include "sdf/bindings/arrow_export.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <pybind11/stl.h>

#include "sdf/application/arrow_c_abi.h"
#include "sdf/application/arrow_table_stream.h"
#include "sdf/application/sqlce_database.h"
#include "sdf/bindings/value_conversion.h"

namespace py = pybind11;

namespace sdf::bindings {
namespace {

using application::SqlceDatabase;

// One table of a database offered through the Arrow PyCapsule interface. Each
// __arrow_c_stream__ call starts a new stream over the rows, so a consumer
// that scans the table twice (a self-join) reads it twice.
struct ArrowTableStream {
  std::shared_ptr<const SqlceDatabase> database;
  std::string table;
  application::ArrowStreamOptions options;
};

// Capsule destructors: release what the consumer did not take, then free the struct.
void delete_stream_capsule(PyObject* capsule) {
  auto* stream = static_cast<ArrowArrayStream*>(PyCapsule_GetPointer(capsule, "arrow_array_stream"));
  if (stream == nullptr) return;
  if (stream->release != nullptr) stream->release(stream);
  delete stream;
}

void delete_schema_capsule(PyObject* capsule) {
  auto* schema = static_cast<ArrowSchema*>(PyCapsule_GetPointer(capsule, "arrow_schema"));
  if (schema == nullptr) return;
  if (schema->release != nullptr) schema->release(schema);
  delete schema;
}

py::object stream_capsule(const ArrowTableStream& self, const py::object& requested_schema) {
  if (!requested_schema.is_none()) {
    throw std::invalid_argument("arrow stream: a requested schema is not supported; cast the result instead");
  }
  auto stream = std::make_unique<ArrowArrayStream>();
  application::export_table_stream(self.database, self.table, self.options, stream.get());
  PyObject* capsule = PyCapsule_New(stream.get(), "arrow_array_stream", &delete_stream_capsule);
  if (capsule == nullptr) {
    stream->release(stream.get());
    throw py::error_already_set();
  }
  stream.release();
  return py::reinterpret_steal<py::object>(capsule);
}

py::object schema_capsule(const ArrowTableStream& self) {
  auto schema = std::make_unique<ArrowSchema>();
  application::export_table_schema(*self.database, self.table, schema.get());
  PyObject* capsule = PyCapsule_New(schema.get(), "arrow_schema", &delete_schema_capsule);
  if (capsule == nullptr) {
    schema->release(schema.get());
    throw py::error_already_set();
  }
  schema.release();
  return py::reinterpret_steal<py::object>(capsule);
}

ArrowTableStream arrow_stream(std::shared_ptr<SqlceDatabase> database, const std::string& table,
                              std::int64_t batch_size, const std::string& on_bad_value,
                              std::optional<std::int64_t> max_value_bytes) {
  if (batch_size < 1) throw std::invalid_argument("batch_size must be at least 1: " + std::to_string(batch_size));
  if (max_value_bytes && *max_value_bytes < 0) {
    throw std::invalid_argument("max_value_bytes must not be negative: " + std::to_string(*max_value_bytes));
  }
  application::ArrowStreamOptions options;
  options.batch_size = static_cast<std::size_t>(batch_size);
  options.raise_on_bad_value = bad_value_policy(on_bad_value) == BadValuePolicy::Raise;
  if (max_value_bytes) options.max_value_bytes = static_cast<std::uint64_t>(*max_value_bytes);
  (void)database->table_rows(table);  // an unknown table fails here, not at the first batch
  return ArrowTableStream{std::move(database), table, options};
}

}  // namespace

void register_arrow_export(py::module_& m) {
  py::class_<ArrowTableStream>(m, "ArrowTableStream",
                               "A table's rows as Arrow record batches (the Arrow PyCapsule stream interface), "
                               "produced by SqlceDatabase.arrow_stream().")
      .def("__arrow_c_stream__", &stream_capsule, py::arg("requested_schema") = py::none(),
           "A new stream over the table's rows, as a PyCapsule named \"arrow_array_stream\".")
      .def("__arrow_c_schema__", &schema_capsule, "The stream's schema, as a PyCapsule named \"arrow_schema\".")
      .def_readonly("table", &ArrowTableStream::table);
  py::class_<SqlceDatabase, std::shared_ptr<SqlceDatabase>>(py::reinterpret_borrow<py::object>(m.attr("SqlceDatabase")))
      .def("arrow_stream", &arrow_stream, py::arg("table_name"), py::kw_only(), py::arg("batch_size") = 65536,
           py::arg("on_bad_value") = "raise", py::arg("max_value_bytes") = py::none(),
           "The table's rows as Arrow record batches of batch_size rows, decoded as they are consumed. "
           "A value its Arrow type cannot hold raises, or with on_bad_value=\"none\" or \"bytes\" is NULL "
           "and recorded in damage(); a long value over max_value_bytes is NULL and recorded.");
}

}  // namespace sdf::bindings
