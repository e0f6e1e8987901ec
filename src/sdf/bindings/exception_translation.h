#pragma once

#include <pybind11/pybind11.h>

namespace sdf::bindings {

// Binds UnsupportedEncryptionModeError and InvalidPasswordError (both
// subclasses of ValueError, created once per process) as attributes of the
// module, and registers the translator that raises them for the two domain
// exceptions. Every other exception is left to pybind11's own translation.
void register_exceptions(pybind11::module_& module);

}  // namespace sdf::bindings
