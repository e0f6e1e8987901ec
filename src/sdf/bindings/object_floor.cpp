#include "sdf/bindings/object_floor.h"

#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sdf/application/row_cursor.h"
#include "sdf/application/sqlce_database.h"
#include "sdf/bindings/value_conversion.h"

namespace py = pybind11;

namespace sdf::bindings {
namespace {

double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Decodes every row of the table first (text as stored, as read_table takes
// it), then makes the list of dicts read_table would return from them, and
// gives (rows, CPU seconds of making the list). The list is dropped uncounted.
py::tuple object_floor(const std::shared_ptr<application::SqlceDatabase>& db, const std::string& table) {
  application::TableRows rows = db->table_rows(table);
  rows.context.text_form = parsing::TextForm::Stored;
  std::vector<parsing::DecodedRow> decoded;
  const application::RowCursor end = rows.end();
  for (application::RowCursor cursor = rows.begin(); cursor != end; cursor.advance()) decoded.push_back(*cursor.row);
  const double start = cpu_seconds();
  RowKeys keys;
  py::list out;
  for (const parsing::DecodedRow& row : decoded) {
    const py::dict made = row_to_dict(row, &keys);
    if (PyList_Append(out.ptr(), made.ptr()) != 0) throw py::error_already_set();
  }
  const double seconds = cpu_seconds() - start;
  return py::make_tuple(decoded.size(), seconds);
}

}  // namespace

void register_object_floor(py::module_& m) {
  m.def("_object_floor", &object_floor, py::arg("database"), py::arg("table_name"),
        "For benchmarks: (rows, CPU seconds) of making read_table's dicts from rows decoded beforehand.");
}

}  // namespace sdf::bindings
