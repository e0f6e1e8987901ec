/*
 * Defines the package's four error classes and maps the core's exceptions onto them. Each class is
 * created once per process and stored, and each module initialisation attaches the stored class as
 * a module attribute. The translator reads those stored classes, so `register_exceptions` must run
 * before any translated exception is raised. An exception none of its handlers catch leaves the
 * translator, and other translators then handle it.
 */
#include "sdf/bindings/exception_translation.h"

#include <exception>
#include <string>

#include <pybind11/gil_safe_call_once.h>

#include "sdf/domain/exceptions.h"

namespace py = pybind11;

namespace sdf::bindings {
namespace {

// The types live for the whole process, so a translator registered by any
// initialisation of the module raises the same classes.
PYBIND11_CONSTINIT py::gil_safe_call_once_and_store<py::object> unsupported_mode_error;
// Each holder creates its class on first use and returns that same object afterwards.
PYBIND11_CONSTINIT py::gil_safe_call_once_and_store<py::object> invalid_password_error;
PYBIND11_CONSTINIT py::gil_safe_call_once_and_store<py::object> not_a_database_error;
PYBIND11_CONSTINIT py::gil_safe_call_once_and_store<py::object> damaged_file_error;

// A new exception class named "<module>.<name>" with base `base`.
py::object make_error_type(const py::module_& module, const char* name, PyObject* base) {
  // For example, a module named `m` gives "m.InvalidPasswordError" as the class's qualified name.
  const std::string qualified = module.attr("__name__").cast<std::string>() + "." + name;
  PyObject* type = PyErr_NewException(qualified.c_str(), base, nullptr);
  if (type == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(type);
}

py::object& bind_error_type(py::module_& module, py::gil_safe_call_once_and_store<py::object>& storage,
                            const char* name, PyObject* base = PyExc_ValueError) {
  // On a second initialisation the stored class is reused rather than created again; only the
  // module attribute is set anew.
  py::object& type =
      storage.call_once_and_store_result([&] { return make_error_type(module, name, base); }).get_stored();
  module.attr(name) = type;
  return type;
}

}  // namespace

void register_exceptions(py::module_& module) {
  // The first two classes derive from ValueError by default, while the last two pass RuntimeError.
  bind_error_type(module, unsupported_mode_error, "UnsupportedEncryptionModeError");
  bind_error_type(module, invalid_password_error, "InvalidPasswordError");
  bind_error_type(module, not_a_database_error, "NotADatabaseError", PyExc_RuntimeError);
  bind_error_type(module, damaged_file_error, "DamagedFileError", PyExc_RuntimeError);
  py::register_exception_translator([](std::exception_ptr error) {
    try {
      // A null exception pointer raises nothing here.
      if (error) std::rethrow_exception(error);
    } catch (const domain::UnsupportedEncryptionModeException& e) {
      py::set_error(unsupported_mode_error.get_stored(), e.what());
    } catch (const domain::InvalidPasswordException& e) {
      py::set_error(invalid_password_error.get_stored(), e.what());
    } catch (const domain::NotADatabaseException& e) {
      py::set_error(not_a_database_error.get_stored(), e.what());
    } catch (const domain::DamagedFileException& e) {
      // The error carries the finding that stopped the read as `finding`.
      py::object error = damaged_file_error.get_stored()(py::str(e.what()));
      // The instance is built first so it can carry `finding`, and then that instance is raised,
      // not a new one.
      error.attr("finding") = py::cast(e.finding());
      py::set_error(damaged_file_error.get_stored(), error);
    }
  });
}

}  // namespace sdf::bindings
