// The _sdfreader extension module. Everything runs with the GIL held and
// nothing here releases it: the exception types and value classes are cached
// for the whole process. A row's conversion can run Python code (uuid.UUID),
// during which another thread may take the GIL: one iterator therefore refuses
// a second caller while it converts, so its current row is never replaced
// under a conversion. A database's page reads hold its own page mutex.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "sdf/application/file_opener.h"
#include "sdf/application/row_cursor.h"
#include "sdf/application/sqlce_database.h"
#include "sdf/bindings/arrow_export.h"
#include "sdf/bindings/column_types.h"
#include "sdf/bindings/csv_export.h"
#include "sdf/bindings/exception_translation.h"
#include "sdf/bindings/lazy_lob_type.h"
#include "sdf/bindings/object_floor.h"
#include "sdf/bindings/recovery_export.h"
#include "sdf/bindings/value_conversion.h"
#include "sdf/domain/byte_view.h"
#include "sdf/domain/damage_log.h"
#include "sdf/domain/encryption_mode.h"
#include "sdf/domain/lazy_lob.h"
#include "sdf/domain/exceptions.h"
#include "sdf/infrastructure/file_storage.h"
#include "sdf/infrastructure/memory_storage.h"
#include "sdf/parsing/crypto/aes.h"
#include "sdf/parsing/crypto/cpu_features.h"
#include "sdf/parsing/crypto/sha2.h"
#include "sdf/parsing/header_diagnosis.h"

namespace py = pybind11;

namespace sdf::bindings {
namespace {

using application::ColumnSchema;
using application::SqlceDatabase;
using domain::EncryptionMode;

// How rows become dicts: bad values by the policy, money as a float or an
// exact Decimal, long values over max_value_bytes as None (reported as damage).
struct RowOptions {
  BadValuePolicy on_bad_value = BadValuePolicy::Raise;
  bool money_as_decimal = false;
  std::optional<std::uint64_t> max_value_bytes;
};

// The state of one Python iterator: the current row is decoded one step
// ahead. It borrows the database, which its Python object keeps alive.
struct TableRowIterator {
  const SqlceDatabase* database;
  application::TableRows rows;
  application::RowCursor cursor;
  application::RowCursor end;
  RowOptions options;
  std::shared_ptr<const std::vector<std::size_t>> columns;  // the dicts' columns, or null for all
  RowKeys keys;
  bool busy = false;  // a __next__ is running; read and written with the GIL held
};

// Records each bad value read on as damage of the table's row.
void report_bad_values(const SqlceDatabase& db, const std::string& table, std::uint64_t row,
                       const std::vector<BadValue>& bad_values) {
  for (const BadValue& bad : bad_values) {
    db.report({domain::DamageKind::BadValue, "column " + bad.column + ": " + bad.reason, std::nullopt, table, row});
  }
}

// Whether money becomes a float (the nearest to its exact value) or an exact
// decimal.Decimal with four places, from the Python name ("float", "decimal").
bool money_as_decimal(const std::string& name) {
  if (name == "float") return false;
  if (name == "decimal") return true;
  throw std::invalid_argument("money must be \"float\" or \"decimal\": " + name);
}

// Money's stored count of 1/10000 as decimal.Decimal("<count>E-4"): exact, four places.
py::object money_decimal(const parsing::MoneyValue& money) {
  static PyObject* decimal_class = nullptr;  // kept for the life of the process
  if (decimal_class == nullptr) {
    decimal_class = py::object(py::module_::import("decimal").attr("Decimal")).release().ptr();
  }
  const py::str text(std::to_string(money.count) + "E-4");
  PyObject* made = PyObject_CallOneArg(decimal_class, text.ptr());
  if (made == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(made);
}

RowOptions row_options(const std::string& on_bad_value, const std::string& money,
                       std::optional<std::int64_t> max_value_bytes) {
  if (max_value_bytes && *max_value_bytes < 0) {
    throw std::invalid_argument("max_value_bytes must not be negative: " + std::to_string(*max_value_bytes));
  }
  RowOptions options{bad_value_policy(on_bad_value), money_as_decimal(money), std::nullopt};
  if (max_value_bytes) options.max_value_bytes = static_cast<std::uint64_t>(*max_value_bytes);
  return options;
}

// A row as a dict, converted as the options say. Long text values learn where
// they come from, so that reading them later handles text that is not valid
// UTF-16 by the policy (lazy_lob_type.h).
py::dict convert_row(const SqlceDatabase& db, const std::string& table, std::uint64_t index,
                     const parsing::DecodedRow& row, const RowOptions& options, RowKeys& keys,
                     const std::vector<std::size_t>* columns) {
  std::vector<BadValue> bad_values;
  py::dict converted = row_to_dict(row, options.on_bad_value, bad_values, &keys, columns);
  report_bad_values(db, table, index, bad_values);
  // The dict's i-th entry is the row's column at(i): every column, or those asked for.
  const std::size_t width = columns != nullptr ? columns->size() : row.size();
  auto at = [&](std::size_t i) -> const auto& { return row[columns != nullptr ? (*columns)[i] : i]; };
  for (std::size_t i = 0; i < width; ++i) {
    const auto& [name, value] = at(i);
    const auto* lob = std::get_if<domain::LazyLob>(&value);
    if (lob == nullptr || !lob->is_text()) continue;
    auto origin = std::make_shared<LobOrigin>();
    origin->damage = db.damage_log();
    origin->table = table;
    origin->row = index;
    origin->column = name;
    origin->policy = options.on_bad_value;
    set_lazy_lob_origin(converted[py::str(name)], std::move(origin));
  }
  // Without a limit of its own, the read takes the database's.
  const std::optional<std::uint64_t> limit =
      options.max_value_bytes ? options.max_value_bytes : db.options().max_value_bytes;
  if (!options.money_as_decimal && !limit) return converted;
  for (std::size_t i = 0; i < width; ++i) {
    const auto& [name, value] = at(i);
    py::object replaced;
    if (const auto* money = std::get_if<parsing::MoneyValue>(&value)) {
      if (options.money_as_decimal) replaced = money_decimal(*money);
    } else if (const auto* lob = std::get_if<domain::LazyLob>(&value)) {
      if (limit && lob->length() > *limit) {
        db.report(domain::over_limit_finding(table, index, name, lob->length(), *limit));
        replaced = py::none();
      }
    }
    if (replaced && PyDict_SetItem(converted.ptr(), keys.key(i).ptr(), replaced.ptr()) != 0) {
      throw py::error_already_set();
    }
  }
  return converted;
}

void register_encryption_mode(py::module_& m) {
  py::enum_<EncryptionMode>(m, "EncryptionMode", "Encryption mode of a .sdf database file.")
      .value("NONE", EncryptionMode::NONE)
      .value("RC4_SHA1", EncryptionMode::RC4_SHA1)
      .value("AES128_SHA1", EncryptionMode::AES128_SHA1)
      .value("AES128_SHA256", EncryptionMode::AES128_SHA256)
      .value("AES256_SHA512", EncryptionMode::AES256_SHA512);
}

void register_table_row_iterator(py::module_& m) {
  py::class_<TableRowIterator>(m, "TableRowIterator",
                               "Lazy row-by-row iterator over a table, produced by SqlceDatabase.iterate_table().")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", [](TableRowIterator& it) -> py::dict {
        if (it.busy) throw std::runtime_error("row iterator is already in use by another thread");
        it.busy = true;
        struct Release {
          bool& busy;
          ~Release() { busy = false; }
        } release{it.busy};
        // Damage of the row this step returns was found decoding it, one step ahead.
        it.database->check_strict();
        if (it.cursor == it.end) throw py::stop_iteration();
        // Converted before the advance: a conversion error leaves the cursor on this row.
        py::dict row = convert_row(*it.database, it.rows.context.table->name, it.cursor.rows_read - 1,
                                   *it.cursor.row, it.options, it.keys, it.columns.get());
        it.cursor.advance();
        return row;
      });
}

void register_column_schema(py::module_& m) {
  py::class_<ColumnSchema>(m, "ColumnSchema", "Describes a single column of a table.")
      .def_readonly("ordinal", &ColumnSchema::ordinal)
      .def_readonly("name", &ColumnSchema::name)
      .def_readonly("type_name", &ColumnSchema::type_name)
      .def_property_readonly(
          "type_code", [](const ColumnSchema& c) { return static_cast<int>(c.type); },
          "The column's stored type code; 65535 for a type this reader does not know.")
      .def_readonly("declared_size", &ColumnSchema::declared_size)
      .def_readonly("precision", &ColumnSchema::precision)
      .def_readonly("scale", &ColumnSchema::scale)
      .def_readonly("sql_type", &ColumnSchema::sql_type,
                    "The declared type as a user writes it, such as nvarchar(50) or numeric(18,2).")
      .def_readonly("nullable", &ColumnSchema::nullable, "False for a NOT NULL column.")
      .def_readonly("default", &ColumnSchema::default_value,
                    "The DEFAULT expression as stored, or None when the column has none.")
      .def_readonly("identity", &ColumnSchema::identity,
                    "The column's identity (seed, increment, next_value), or None when it is not one.")
      .def_property_readonly(
          "column_type", [](const ColumnSchema& c) { return column_type_object(c.type); },
          "The column's type and its traits (a ColumnType of COLUMN_TYPES).")
      .def("__repr__", [](const ColumnSchema& c) {
        std::string out = "<ColumnSchema " + std::to_string(c.ordinal) + " " +
                          py::repr(py::str(c.name)).cast<std::string>() + " " + c.sql_type;
        if (!c.nullable) out += " NOT NULL";
        if (c.identity) out += " IDENTITY";
        if (c.default_value) out += " DEFAULT " + *c.default_value;
        return out + ">";
      });
}

void register_table_constraints(py::module_& m) {
  using parsing::ForeignKeyDescription;
  using parsing::IdentityValues;
  using parsing::IndexDescription;
  using parsing::KeyDescription;
  using parsing::TableConstraints;
  py::class_<IdentityValues>(m, "ColumnIdentity",
                             "An identity column's seed, increment and next value; None where the file does not tell.")
      .def_readonly("seed", &IdentityValues::seed)
      .def_readonly("increment", &IdentityValues::increment)
      .def_readonly("next_value", &IdentityValues::next_value)
      .def("__repr__", [](const IdentityValues& v) {
        const auto part = [](const auto& value) { return value ? std::to_string(*value) : std::string("None"); };
        return "<ColumnIdentity seed=" + part(v.seed) + " increment=" + part(v.increment) +
               " next_value=" + part(v.next_value) + ">";
      });
  py::class_<KeyDescription>(m, "KeyConstraint", "A primary key or unique constraint: its name and columns.")
      .def_readonly("name", &KeyDescription::name)
      .def_readonly("columns", &KeyDescription::columns);
  py::class_<ForeignKeyDescription>(m, "ForeignKey", "A foreign key of a table.")
      .def_readonly("name", &ForeignKeyDescription::name)
      .def_readonly("columns", &ForeignKeyDescription::columns)
      .def_readonly("referenced_table", &ForeignKeyDescription::referenced_table)
      .def_readonly("referenced_columns", &ForeignKeyDescription::referenced_columns)
      .def_readonly("on_delete", &ForeignKeyDescription::on_delete,
                    "\"NO ACTION\", \"CASCADE\", or None when the stored action is not known.")
      .def_readonly("on_update", &ForeignKeyDescription::on_update,
                    "\"NO ACTION\", \"CASCADE\", or None when the stored action is not known.");
  py::class_<IndexDescription>(m, "TableIndex", "An index of a table that backs no key constraint.")
      .def_readonly("name", &IndexDescription::name)
      .def_readonly("columns", &IndexDescription::columns)
      .def_readonly("unique", &IndexDescription::unique);
  py::class_<TableConstraints>(m, "TableConstraints", "The keys and indexes of a table.")
      .def_readonly("primary_key", &TableConstraints::primary_key)
      .def_readonly("unique", &TableConstraints::unique)
      .def_readonly("foreign_keys", &TableConstraints::foreign_keys)
      .def_readonly("indexes", &TableConstraints::indexes);
}

// What the package needs to decide how to open a file, read once from its
// header page and its size.
struct FileProbe {
  EncryptionMode encryption_mode;
  std::uint64_t size;
  std::uint64_t page_count;
};

// The header first, so that a file that cannot be read fails as it does when
// opened; a file that is not a regular one has size 0, as stat reports it.
FileProbe probe_file(const std::string& path) {
  const EncryptionMode mode = application::read_encryption_mode(path);
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(infrastructure::path_from_utf8(path), error);
  const std::uint64_t bytes = error ? 0 : static_cast<std::uint64_t>(size);
  return FileProbe{mode, bytes, bytes / domain::kPageSize};
}

domain::ByteView view_of(const py::bytes& data) {
  const std::string_view bytes = data;
  return domain::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// The same facts of a file image held in memory; `path` names it in messages.
FileProbe probe_bytes(const py::bytes& data, const std::string& path) {
  const domain::ByteView image = view_of(data);
  if (image.size() < domain::kPageSize) {
    throw std::runtime_error("file is smaller than one page, not a valid .sdf: " + path);
  }
  const EncryptionMode mode = application::header_encryption_mode(image.subview(0, domain::kPageSize));
  return FileProbe{mode, image.size(), image.size() / domain::kPageSize};
}

// A database over the storage; bytes past its last whole page (a file cut
// short, read only when asked to) are reported as damage found at opening.
std::shared_ptr<SqlceDatabase> database_over(std::shared_ptr<domain::IPageStorage> storage,
                                             const std::string& password, std::uint64_t bytes_cut) {
  application::DatabaseComponents components = application::create_components(std::move(storage), password);
  if (bytes_cut != 0) components.damage->report(application::cut_file_finding(bytes_cut));
  return std::make_shared<SqlceDatabase>(std::move(components));
}

// A database over a file image held in memory (standard input, a pipe). The
// pages are copied, so the bytes object may go away afterwards.
std::shared_ptr<SqlceDatabase> database_from_bytes(const py::bytes& data, const std::string& password,
                                                   bool allow_truncated) {
  const domain::ByteView image = view_of(data);
  auto storage = std::make_shared<infrastructure::MemoryStorage>(
      infrastructure::MemoryStorage::from_image(image, !allow_truncated));
  return database_over(std::move(storage), password, image.size() % domain::kPageSize);
}

// A database over a file; with allow_truncated, a file that ends inside a page
// is read up to its last whole page instead of being refused.
std::shared_ptr<SqlceDatabase> database_from_file(const std::string& path, const std::string& password,
                                                  bool allow_truncated) {
  auto storage = std::make_shared<infrastructure::FileStorage>(path, !allow_truncated);
  const std::uint64_t cut = storage->bytes_past_last_page();
  return database_over(std::move(storage), password, allow_truncated ? cut : 0);
}

// A file at a path (str) or a file image (bytes), as stored.
std::shared_ptr<domain::IPageStorage> source_of(const py::object& source) {
  if (py::isinstance<py::bytes>(source)) {
    return std::make_shared<infrastructure::MemoryStorage>(
        infrastructure::MemoryStorage::from_image(view_of(source.cast<py::bytes>())));
  }
  return std::make_shared<infrastructure::FileStorage>(source.cast<std::string>());
}

// A header that refuses the file may be damaged: the mode its pages read as.
std::optional<EncryptionMode> pages_read_as(const py::object& source, const std::string& password) {
  const std::shared_ptr<domain::IPageStorage> storage = source_of(source);
  return parsing::pages_read_as(*storage, password);
}

std::shared_ptr<SqlceDatabase> database_as(const py::object& source, const std::string& password, EncryptionMode mode) {
  return std::make_shared<SqlceDatabase>(application::create_components_as(source_of(source), password, mode));
}

// Opening as the package opens: the header read once, and what it decides
// (the mode, a wrong password in every mode, no database at all) decided by
// the core. `name` stands for the file in messages.
application::OpenOptions open_options(bool strict, std::optional<std::int64_t> max_value_bytes) {
  if (max_value_bytes && *max_value_bytes < 0) {
    throw std::invalid_argument("max_value_bytes must not be negative: " + std::to_string(*max_value_bytes));
  }
  application::OpenOptions options;
  options.strict = strict;
  if (max_value_bytes) options.max_value_bytes = static_cast<std::uint64_t>(*max_value_bytes);
  return options;
}

// With allow_truncated, a source that ends inside a page is read up to its
// last whole page, the cut reported as damage found at opening.
std::shared_ptr<SqlceDatabase> open_file(const std::string& path, const std::optional<std::string>& password,
                                         bool strict, std::optional<std::int64_t> max_value_bytes,
                                         bool allow_truncated) {
  const application::OpenOptions options = open_options(strict, max_value_bytes);
  auto storage = std::make_shared<infrastructure::FileStorage>(path, !allow_truncated);
  const std::uint64_t cut = allow_truncated ? storage->bytes_past_last_page() : 0;
  return application::open_database(std::move(storage), path, password.value_or(std::string()), options, cut);
}

std::shared_ptr<SqlceDatabase> open_image(const py::bytes& data, const std::optional<std::string>& password,
                                          const std::string& name, bool strict,
                                          std::optional<std::int64_t> max_value_bytes, bool allow_truncated) {
  const application::OpenOptions options = open_options(strict, max_value_bytes);
  const domain::ByteView image = view_of(data);
  // The messages a file of this size gets.
  if (image.size() < domain::kPageSize) {
    throw std::runtime_error("file is smaller than one page, not a valid .sdf: " + name);
  }
  if (!allow_truncated && image.size() % domain::kPageSize != 0) {
    throw std::runtime_error("file size is not a multiple of page size, not a valid .sdf: " + name);
  }
  auto storage = std::make_shared<infrastructure::MemoryStorage>(
      infrastructure::MemoryStorage::from_image(image, !allow_truncated));
  return application::open_database(std::move(storage), name, password.value_or(std::string()), options,
                                    image.size() % domain::kPageSize);
}

// A finding the caller made, added to the database's one log.
void report_finding(const SqlceDatabase& db, const std::string& kind, const std::string& message,
                    std::optional<std::uint64_t> page, std::optional<std::string> table,
                    std::optional<std::uint64_t> row) {
  const std::optional<domain::DamageKind> parsed = domain::damage_kind_of(kind);
  if (!parsed) throw std::invalid_argument("unknown damage kind: " + kind);
  db.report({*parsed, message, page, std::move(table), row});
}

// The open policy, owned here so that the package does not restate it: the
// page size, the modes this build reads, and the header probe.
void register_open_policy(py::module_& m) {
  m.attr("PAGE_SIZE") = py::int_(domain::kPageSize);
  m.attr("PASSWORD_REQUIRED_MESSAGE") = py::str(std::string(application::kPasswordRequiredMessage));
  py::list readable;
  for (const auto& member : m.attr("EncryptionMode").attr("__members__").attr("values")()) {
    if (application::is_readable_mode(member.cast<EncryptionMode>())) readable.append(member);
  }
  m.attr("READABLE_ENCRYPTION_MODES") = py::tuple(readable);
  py::class_<FileProbe>(m, "FileProbe",
                        "Encryption mode, size and page count of a .sdf file, read without opening it.")
      .def(py::init(&probe_file), py::arg("path"), "Read the header page and the size of the file at path.")
      .def_static("from_bytes", &probe_bytes, py::arg("data"), py::arg("path"),
                  "Read the header page and the size of a file image; path names it in messages.")
      .def_readonly("encryption_mode", &FileProbe::encryption_mode)
      .def_readonly("size", &FileProbe::size)
      .def_readonly("page_count", &FileProbe::page_count);
}

// The rows of a table, text as stored, decoding only `columns` (by name) when given;
// their indexes are set in `indexes`.
application::TableRows rows_to_convert(const SqlceDatabase& db, const std::string& table_name,
                                       const std::optional<std::vector<std::string>>& columns,
                                       std::shared_ptr<const std::vector<std::size_t>>& indexes) {
  application::TableRows rows = db.table_rows(table_name);
  rows.context.text_form = parsing::TextForm::Stored;
  if (columns) {
    auto chosen = std::make_shared<std::vector<std::size_t>>(application::column_indexes(*rows.context.table, *columns));
    rows.select_columns(*chosen);
    indexes = std::move(chosen);
  }
  return rows;
}

py::list read_table(const SqlceDatabase& db, const std::string& table_name, const std::string& on_bad_value,
                    const std::string& money, std::optional<std::int64_t> max_value_bytes,
                    const std::optional<std::vector<std::string>>& columns) {
  const RowOptions options = row_options(on_bad_value, money, max_value_bytes);
  // Each row becomes a dict as soon as it is decoded: the table is never held twice.
  std::shared_ptr<const std::vector<std::size_t>> indexes;
  const application::TableRows rows = rows_to_convert(db, table_name, columns, indexes);
  const application::RowCursor end = rows.end();
  RowKeys keys;
  py::list out;
  db.check_strict();
  for (application::RowCursor cursor = rows.begin(); cursor != end; cursor.advance()) {
    const py::dict row =
        convert_row(db, table_name, cursor.rows_read - 1, *cursor.row, options, keys, indexes.get());
    if (PyList_Append(out.ptr(), row.ptr()) != 0) throw py::error_already_set();
  }
  db.check_strict();
  return out;
}

TableRowIterator iterate_table(const SqlceDatabase& db, const std::string& table_name,
                               const std::string& on_bad_value, const std::string& money,
                               std::optional<std::int64_t> max_value_bytes,
                               const std::optional<std::vector<std::string>>& columns) {
  const RowOptions options = row_options(on_bad_value, money, max_value_bytes);
  std::shared_ptr<const std::vector<std::size_t>> indexes;
  const application::TableRows rows = rows_to_convert(db, table_name, columns, indexes);
  application::RowCursor cursor = rows.begin();
  application::RowCursor end = rows.end();
  return TableRowIterator{&db, rows, std::move(cursor), std::move(end), options, std::move(indexes), RowKeys()};
}

void register_damage_finding(py::module_& m) {
  py::class_<domain::DamageFinding>(m, "DamageFinding",
                                    "Something found wrong with the file: what (kind, message) and where.")
      .def_property_readonly("kind", [](const domain::DamageFinding& f) {
        return std::string(domain::damage_kind_name(f.kind));
      })
      .def_readonly("message", &domain::DamageFinding::message)
      .def_readonly("page", &domain::DamageFinding::page)
      .def_readonly("table", &domain::DamageFinding::table)
      .def_readonly("row", &domain::DamageFinding::row)
      .def("__repr__", [](const domain::DamageFinding& f) {
        std::string out = "<DamageFinding " + std::string(domain::damage_kind_name(f.kind));
        if (f.table) out += " table=" + py::repr(py::str(*f.table)).cast<std::string>();
        if (f.row) out += " row=" + std::to_string(*f.row);
        if (f.page) out += " page=" + std::to_string(*f.page);
        return out + ": " + f.message + ">";
      });
}

void register_sqlce_database(py::module_& m) {
  // Held by shared pointer: an Arrow stream keeps its database alive without Python.
  py::class_<SqlceDatabase, std::shared_ptr<SqlceDatabase>>(m, "SqlceDatabase", "Reads tables, schemas and rows from a .sdf database file.")
      .def(py::init<const std::string&>(), py::arg("path"), "Open a .sdf file at the given path.")
      .def(py::init<const std::string&, const std::string&>(), py::arg("path"), py::arg("password"),
           "Open a password-protected .sdf file, auto-detecting its encryption mode.")
      .def(py::init(&database_from_file), py::arg("path"), py::arg("password") = "", py::kw_only(),
           py::arg("allow_truncated"),
           "Open a .sdf file; with allow_truncated=True a file that ends inside a page is read up to its "
           "last whole page, the cut reported in damage(), instead of being refused.")
      .def_static("from_bytes", &database_from_bytes, py::arg("data"), py::arg("password") = "", py::kw_only(),
                  py::arg("allow_truncated") = false,
                  "Open a .sdf file image held in memory; an empty password means none; allow_truncated "
                  "as for the constructor.")
      .def_static("pages_read_as", &pages_read_as, py::arg("source"), py::arg("password") = "",
                  "For a file (path or image) whose header refuses it: the encryption mode its pages read as "
                  "by their check values (NONE: not encrypted), or None when they do not tell.")
      .def_static("open_as", &database_as, py::arg("source"), py::arg("password"), py::arg("mode"),
                  "Open a file (path or image) whose header looks damaged as encryption mode `mode`, as its "
                  "pages say; the password is not verified, and the header's mode is reported in damage().")
      .def("list_tables", &SqlceDatabase::list_tables, "Return the names of all tables in the database.")
      .def("table_schema", &SqlceDatabase::table_schema, py::arg("table_name"),
           "Return the column schema of a table.")
      .def("table_constraints", &SqlceDatabase::table_constraints, py::arg("table_name"),
           "Return the primary key, unique constraints, foreign keys and indexes of a table.")
      .def("read_table", &read_table, py::arg("table_name"), py::kw_only(), py::arg("on_bad_value") = "raise",
           py::arg("money") = "float", py::arg("max_value_bytes") = py::none(), py::arg("columns") = py::none(),
           "Return every row of a table as a list of column-name -> value mappings. A value that cannot "
           "become a Python value raises, or with on_bad_value=\"none\" or \"bytes\" is read as None or "
           "its stored bytes and recorded in damage(). money=\"decimal\" gives money as an exact "
           "decimal.Decimal with four places instead of a float. A long value of more than max_value_bytes "
           "bytes is read as None and recorded in damage(). columns, when given, names the columns of each "
           "mapping in their order; no other column is decoded.")
      .def("iterate_table", &iterate_table, py::arg("table_name"), py::kw_only(), py::arg("on_bad_value") = "raise",
           py::arg("money") = "float", py::arg("max_value_bytes") = py::none(), py::arg("columns") = py::none(),
           py::keep_alive<0, 1>(),
           "Lazily iterate over the rows of a table, decoding one row at a time without "
           "materializing the whole table (on_bad_value, money and max_value_bytes as for read_table).")
      .def("damage", &SqlceDatabase::damage,
           "What was found wrong with the file so far: at opening, then as tables are read.")
      .def_property_readonly("layout", &SqlceDatabase::layout,
                             "\"engine\" when the file is read through its page map, \"plain\" otherwise.")
      .def_property_readonly("catalog_record_count", &SqlceDatabase::catalog_record_count,
                             "The number of catalog records found in the file.")
      .def("get_encryption_mode", &SqlceDatabase::get_encryption_mode,
           "Return the encryption mode the database file was opened with.")
      .def("count_rows", &SqlceDatabase::count_rows, py::arg("table_name"),
           "Return the number of rows read from a table, without making a Python object of any of them.")
      .def("stored_row_count", &SqlceDatabase::stored_row_count, py::arg("table_name"),
           "Return the row count the file stores for a table, or None when it stores none.")
      .def_static("get_encryption_mode_from_file", &application::read_encryption_mode, py::arg("path"),
                  "Return the encryption mode of a .sdf file without opening it.")
      .def_static("open", &open_file, py::arg("path"), py::arg("password") = py::none(), py::kw_only(),
                  py::arg("strict") = false, py::arg("max_value_bytes") = py::none(),
                  py::arg("allow_truncated") = false,
                  "Open a .sdf file reading its header once: the password is used only when the file is "
                  "encrypted, a password that does not verify raises InvalidPasswordError in every mode, a "
                  "file that holds no database raises NotADatabaseError. strict=True raises DamagedFileError "
                  "at the first finding (at opening, or in read_table and iterate_table); a long value over "
                  "max_value_bytes is read as None and recorded in damage(). With allow_truncated=True a file "
                  "that ends inside a page is read up to its last whole page, the cut recorded in damage().")
      .def_static("open_bytes", &open_image, py::arg("data"), py::arg("password") = py::none(), py::kw_only(),
                  py::arg("name") = "<memory>", py::arg("strict") = false, py::arg("max_value_bytes") = py::none(),
                  py::arg("allow_truncated") = false,
                  "open() for a file image held in memory; name stands for its path in messages.")
      .def_property_readonly("strict", [](const SqlceDatabase& db) { return db.options().strict; },
                             "Whether the first finding raises DamagedFileError.")
      .def_property_readonly("max_value_bytes", [](const SqlceDatabase& db) { return db.options().max_value_bytes; },
                             "The longest long value read; longer ones are None, with a finding.")
      .def_property_readonly("page_count", &SqlceDatabase::page_count, "The number of pages of the file.")
      .def("check_strict", &SqlceDatabase::check_strict,
           "In strict mode, raise DamagedFileError with the first finding when there is one.")
      .def("report", &report_finding, py::arg("kind"), py::arg("message"), py::kw_only(),
           py::arg("page") = py::none(), py::arg("table") = py::none(), py::arg("row") = py::none(),
           "Add a finding the caller made (kind as DamageFinding.kind names it) to damage().");
}

// How this build was made and which crypto engines it chose on this processor:
// a wheel built by another compiler can quietly lose the hardware paths, and
// this is where that shows.
py::dict build_info() {
  namespace crypto = parsing::crypto;
  const crypto::CpuFeatures& cpu = crypto::cpu_features();
  py::dict processor;
  processor["aes"] = cpu.aes;
  processor["sha"] = cpu.sha;
  processor["avx2"] = cpu.avx2;
  processor["ssse3"] = cpu.ssse3;
  processor["sse4.1"] = cpu.sse41;
  py::dict info;
  info["compiler"] = crypto::build_compiler();
  info["architecture"] = crypto::build_architecture();
  info["processor"] = processor;
  info["aes"] = crypto::AesCbcDecryptor::hardware_available() ? "hardware" : "portable";
  info["sha256"] = crypto::sha256_hardware_available() ? "hardware" : "portable";
  info["sha512"] = crypto::sha512_lanes_available() ? "avx2" : "portable";
  return info;
}

}  // namespace

PYBIND11_MODULE(_sdfreader, m) {
  m.doc() = "Native reader for SQL Server Compact (.sdf) database files.";
  register_exceptions(m);
  register_encryption_mode(m);
  register_lazy_lob(m);
  register_table_row_iterator(m);
  register_table_constraints(m);
  register_column_types(m);
  register_column_schema(m);
  register_damage_finding(m);
  register_sqlce_database(m);
  register_recovery(m, m.attr("SqlceDatabase"));
  register_open_policy(m);
  register_arrow_export(m);
  register_csv_export(m);
  register_object_floor(m);
  m.def("build_info", &build_info,
        "The compiler and processor architecture of this build, the features the processor reports, "
        "and the engine each cipher and digest uses here: 'hardware' (or 'avx2') or 'portable'.");
}

}  // namespace sdf::bindings
