#include "sdf/bindings/arrow_export.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/stl.h>

#include "sdf/application/arrow_c_abi.h"
#include "sdf/application/arrow_table_stream.h"
#include "sdf/application/row_cursor.h"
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

// A capsule's destructor: releases what the consumer did not take, then frees the struct.
template <typename Struct>
void delete_capsule(PyObject* capsule, const char* name) {
  auto* held = static_cast<Struct*>(PyCapsule_GetPointer(capsule, name));
  if (held == nullptr) return;
  if (held->release != nullptr) held->release(held);
  delete held;
}

// `export_into` fills the struct; the capsule owns it from then on.
template <typename Struct, typename Export>
py::object capsule_of(const char* name, PyCapsule_Destructor destructor, Export export_into) {
  auto held = std::make_unique<Struct>();
  export_into(held.get());
  PyObject* capsule = PyCapsule_New(held.get(), name, destructor);
  if (capsule == nullptr) {
    held->release(held.get());
    throw py::error_already_set();
  }
  held.release();
  return py::reinterpret_steal<py::object>(capsule);
}

py::object stream_capsule(const ArrowTableStream& self, const py::object& requested_schema) {
  if (!requested_schema.is_none()) {
    throw std::invalid_argument("arrow stream: a requested schema is not supported; cast the result instead");
  }
  return capsule_of<ArrowArrayStream>(
      "arrow_array_stream",
      [](PyObject* capsule) { delete_capsule<ArrowArrayStream>(capsule, "arrow_array_stream"); },
      [&](ArrowArrayStream* out) { application::export_table_stream(self.database, self.table, self.options, out); });
}

py::object schema_capsule(const ArrowTableStream& self) {
  return capsule_of<ArrowSchema>(
      "arrow_schema", [](PyObject* capsule) { delete_capsule<ArrowSchema>(capsule, "arrow_schema"); },
      [&](ArrowSchema* out) {
        application::export_table_schema(*self.database, self.table, out, self.options.columns);
      });
}

ArrowTableStream arrow_stream(std::shared_ptr<SqlceDatabase> database, const std::string& table,
                              std::int64_t batch_size, const std::string& on_bad_value,
                              std::optional<std::int64_t> max_value_bytes,
                              const std::optional<std::vector<std::string>>& columns) {
  if (batch_size < 1) throw std::invalid_argument("batch_size must be at least 1: " + std::to_string(batch_size));
  if (max_value_bytes && *max_value_bytes < 0) {
    throw std::invalid_argument("max_value_bytes must not be negative: " + std::to_string(*max_value_bytes));
  }
  application::ArrowStreamOptions options;
  options.batch_size = static_cast<std::size_t>(batch_size);
  options.raise_on_bad_value = bad_value_policy(on_bad_value) == BadValuePolicy::Raise;
  // Without a limit of its own, the stream takes the database's.
  options.max_value_bytes = max_value_bytes ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(*max_value_bytes))
                                            : database->options().max_value_bytes;
  // An unknown table or column fails here, not at the first batch.
  const application::TableRows rows = database->table_rows(table);
  if (columns) options.columns = application::column_indexes(*rows.context.table, *columns);
  return ArrowTableStream{std::move(database), table, std::move(options)};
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
  // The class bound in module.cpp, taken up again to add its method here.
  py::class_<SqlceDatabase, std::shared_ptr<SqlceDatabase>>(py::reinterpret_borrow<py::object>(m.attr("SqlceDatabase")))
      .def("arrow_stream", &arrow_stream, py::arg("table_name"), py::kw_only(), py::arg("batch_size") = 65536,
           py::arg("on_bad_value") = "raise", py::arg("max_value_bytes") = py::none(), py::arg("columns") = py::none(),
           "The table's rows as Arrow record batches of batch_size rows, decoded as they are consumed. "
           "A value its Arrow type cannot hold raises, or with on_bad_value=\"none\" or \"bytes\" is NULL "
           "and recorded in damage(); a long value over max_value_bytes is NULL and recorded. columns, when "
           "given, names the batches' columns in their order; no other column is decoded.");
}

}  // namespace sdf::bindings
