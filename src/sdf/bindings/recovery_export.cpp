/*
 * Exposes to Python the rows a database no longer holds as live, and a census of the file's
 * physical pages. register_recovery binds the Python types, then adds recover, pages and read_page
 * to the SqlceDatabase class that was already bound and is passed in as a handle. recover turns
 * the Python arguments into RecoveryOptions and wraps the database's scan in a RecoveryIterator.
 * Each __next__ pulls one record from that scan and converts its values to a dict once. pages
 * copies each census page into a PyPageEntry, with the owner's table name looked up where one is
 * known.
 */
#include "sdf/bindings/recovery_export.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/stl.h>

#include "sdf/application/recovery_scanner.h"
#include "sdf/application/sqlce_database.h"
#include "sdf/bindings/busy_guard.h"
#include "sdf/bindings/value_conversion.h"

namespace py = pybind11;

namespace sdf::bindings {
namespace {

using application::RecoveredRecord;
using application::SqlceDatabase;

// A record as Python sees it: its values converted once, bad values as None.
struct PyRecoveredRecord {
  RecoveredRecord record;
  // Filled once in __next__, so every read of the values property hands back this same dict and
  // converts nothing again.
  py::dict values;
};

// The state of one Python iterator over a recovery; borrows its database,
// which its Python object keeps alive.
struct RecoveryIterator {
  // Advanced only by __next__, one record per call; per the recover docstring, nothing is read
  // before the first record is asked for.
  application::RecoveryScan scan;
  bool busy = false;  // a __next__ is running; read and written with the GIL held
};

// With sources absent, options.sources keeps whatever RecoveryOptions starts with. A given list is
// checked name by name, so the error names the first unknown entry; a repeated name adds nothing
// further to the set.
RecoveryIterator recover(const SqlceDatabase& db, std::optional<std::string> table,
                         std::optional<std::vector<std::string>> sources, bool include_duplicates) {
  application::RecoveryOptions options;
  options.table = std::move(table);
  options.include_duplicates = include_duplicates;
  if (sources) {
    for (const std::string& name : *sources) {
      const std::optional<application::RecordSource> source = application::record_source_from_name(name);
      if (!source) throw std::invalid_argument("unknown record source: " + name);
      options.sources.insert(*source);
    }
    // Runs after the loop, so a list that leaves the set empty, such as [], raises instead of
    // starting a scan over nothing.
    if (options.sources.empty()) throw std::invalid_argument("no record source given");
  }
  return RecoveryIterator{db.recover(std::move(options))};
}

// One (page, slot) tuple per fragment, in the order the record holds them.
py::object fragments_of(const RecoveredRecord& r) {
  py::list out;
  for (const auto& [page, slot] : r.fragments) out.append(py::make_tuple(page, slot));
  return out;
}

// A census entry as a Python object.
struct PyPageEntry {
  std::uint64_t page;
  std::uint32_t page_id;
  std::uint32_t page_class;
  std::optional<std::uint32_t> owner;
  std::optional<std::string> owner_table;
  std::string status;
  std::uint64_t version;
};

// Makes one entry per census page, in census order. The space is reserved up front because the
// count is known.
std::vector<PyPageEntry> page_entries(const SqlceDatabase& db) {
  const parsing::PageCensus census = db.page_census();
  const std::map<std::uint32_t, std::string> names = db.table_owner_names();
  std::vector<PyPageEntry> out;
  out.reserve(census.pages().size());
  for (const parsing::CensusPage& p : census.pages()) {
    // page_class is bits 20 to 23 of the page word; a word of 0x00300000 gives class 3. The owner
    // fields start as None.
    PyPageEntry e{p.page, parsing::page_id_of_word(p.page_word), (p.page_word >> 20) & 0xF, std::nullopt,
                  std::nullopt, parsing::page_status_name(p.status), p.version};
    // Only data pages get an owner. owner_table stays None when that owner id has no entry in
    // table_owner_names.
    if (p.data_page()) {
      e.owner = p.owner;
      const auto name = names.find(p.owner);
      if (name != names.end()) e.owner_table = name->second;
    }
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace

void register_recovery(py::module_& m, py::handle database) {
  py::class_<PyRecoveredRecord>(m, "RecoveredRecord",
                                "A row found outside the live rows of a table, with where it lies and what it is.")
      .def_property_readonly("id", [](const PyRecoveredRecord& r) { return r.record.id; })
      .def_property_readonly("table", [](const PyRecoveredRecord& r) { return r.record.table; })
      .def_readonly("values", &PyRecoveredRecord::values)
      .def_property_readonly("status",
                             [](const PyRecoveredRecord& r) { return application::record_status_name(r.record.status); })
      .def_property_readonly("changed_columns", [](const PyRecoveredRecord& r) { return r.record.changed_columns; })
      .def_property_readonly("confidence",
                             [](const PyRecoveredRecord& r) { return application::confidence_name(r.record.confidence); })
      .def_property_readonly("failed_checks", [](const PyRecoveredRecord& r) { return r.record.failed_checks; })
      .def_property_readonly("source",
                             [](const PyRecoveredRecord& r) { return application::record_source_name(r.record.source); })
      .def_property_readonly("page", [](const PyRecoveredRecord& r) { return r.record.page; })
      .def_property_readonly("page_id", [](const PyRecoveredRecord& r) { return r.record.page_id; })
      .def_property_readonly("page_version", [](const PyRecoveredRecord& r) { return r.record.page_version; })
      .def_property_readonly("slot", [](const PyRecoveredRecord& r) { return r.record.slot; })
      .def_property_readonly("offset", [](const PyRecoveredRecord& r) { return r.record.offset; })
      .def_property_readonly("length", [](const PyRecoveredRecord& r) { return r.record.length; })
      .def_property_readonly("end_exact", [](const PyRecoveredRecord& r) { return r.record.end_exact; })
      .def_property_readonly("fragments", [](const PyRecoveredRecord& r) { return fragments_of(r.record); })
      .def_property_readonly("copy_of", [](const PyRecoveredRecord& r) { return r.record.copy_of; })
      .def_property_readonly("owner", [](const PyRecoveredRecord& r) { return r.record.owner; })
      .def_property_readonly("stored_columns", [](const PyRecoveredRecord& r) { return r.record.stored_columns; })
      .def_property_readonly("live_copy_page", [](const PyRecoveredRecord& r) { return r.record.live_copy_page; })
      .def_property_readonly("live_copy_version",
                             [](const PyRecoveredRecord& r) { return r.record.live_copy_version; })
      .def_property_readonly("old_maps", [](const PyRecoveredRecord& r) { return r.record.old_maps; })
      .def_property_readonly("schema_source", [](const PyRecoveredRecord& r) { return r.record.schema_source; })
      .def_property_readonly("unverified_columns",
                             [](const PyRecoveredRecord& r) { return r.record.unverified_columns; })
      .def("__repr__", [](const PyRecoveredRecord& r) {
        const RecoveredRecord& x = r.record;
        // The slot is shown when the record has one, otherwise the byte offset, so slot 4 prints "
        // slot=4" and offset 96 prints " offset=96".
        std::string where = x.slot ? " slot=" + std::to_string(*x.slot) : " offset=" + std::to_string(x.offset);
        return "<RecoveredRecord " + x.table + " " + application::record_status_name(x.status) + " " +
               application::confidence_name(x.confidence) + " " + application::record_source_name(x.source) +
               " page=" + std::to_string(x.page) + where + ">";
      });

  py::class_<RecoveryIterator>(m, "RecoveryIterator", "Iterator over recovered records, produced by SqlceDatabase.recover().")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", [](RecoveryIterator& it) -> PyRecoveredRecord {
        // Holds it.busy for the length of this call, so that a second __next__ on the same
        // iterator cannot run while this one is unfinished.
        const BusyGuard guard(it.busy, "recovery iterator");
        std::optional<RecoveredRecord> next = it.scan.next();
        // An exhausted scan ends the Python for loop.
        if (!next) throw py::stop_iteration();
        std::vector<BadValue> bad_values;
        // Under the None policy, a date or text that fails to convert becomes None rather than
        // raising, so one bad value does not stop the whole scan.
        py::dict values = row_to_dict(next->values, BadValuePolicy::None, bad_values);
        // The record is moved into the Python object, not copied.
        return PyRecoveredRecord{std::move(*next), std::move(values)};
      });

  py::class_<PyPageEntry>(m, "PageEntry", "One physical page of the file as the page census sees it.")
      .def_readonly("page", &PyPageEntry::page)
      .def_readonly("page_id", &PyPageEntry::page_id)
      .def_readonly("page_class", &PyPageEntry::page_class)
      .def_readonly("owner", &PyPageEntry::owner)
      .def_readonly("owner_table", &PyPageEntry::owner_table)
      .def_readonly("status", &PyPageEntry::status)
      .def_readonly("version", &PyPageEntry::version);

  // Reuses the class object that is already bound, so the methods below are added to SqlceDatabase
  // itself. The holder type named here has to match the one used when that class was bound.
  auto cls = py::reinterpret_borrow<py::class_<SqlceDatabase, std::shared_ptr<SqlceDatabase>>>(database);
  // keep_alive<0, 1> keeps the database (argument 1) alive for as long as the returned iterator
  // lives, since the iterator borrows it.
  cls.def("recover", &recover, py::arg("table") = py::none(), py::kw_only(), py::arg("sources") = py::none(),
          py::arg("include_duplicates") = false, py::keep_alive<0, 1>(),
          "Iterate over rows that are no longer live: deleted rows, older versions of rows and rows of dropped "
          "tables, found in older page copies, orphan pages and the free space of record pages. Nothing is read "
          "before the first record is asked for.");
  cls.def("pages", &page_entries, "Every physical page of the file: page id, class, owner, status and version.");
  cls.def(
      "read_page",
      [](const SqlceDatabase& db, std::uint64_t page) {
        // The decrypted page is copied into a new Python bytes object, so the result does not
        // depend on the database after the call returns.
        const domain::Bytes bytes = db.read_page(page);
        return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      },
      py::arg("page"), "Return the bytes of one physical page as decrypted.");
}

}  // namespace sdf::bindings
