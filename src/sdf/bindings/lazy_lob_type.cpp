/*
 * Implements the Python type LazyLob by hand with the C API. Each instance embeds a domain LazyLob
 * and an optional shared LobOrigin in memory from tp_alloc. lazy_lob_to_python builds both with
 * placement new, and lob_dealloc destroys them explicitly. register_lazy_lob must run first
 * because it sets the type pointer that every other function here uses. read_value decides between
 * text and bytes, and the origin's policy decides what happens to text that cannot decode. Every
 * slot runs its work inside guarded, so a C++ exception becomes a Python error.
 */
#include "sdf/bindings/lazy_lob_type.h"

#include <stddef.h>  // offsetof

#include <cstdint>
#include <new>
#include <string>
#include <utility>

#include <pybind11/detail/exception_translation.h>
#include <structmember.h>

namespace py = pybind11;

namespace sdf::bindings {
namespace {

using domain::LazyLob;

// The memory comes from tp_alloc as raw zeroed bytes, so lob and origin exist only after placement
// new and must be destroyed by hand; weakrefs is the list that __weaklistoffset__ points at.
struct LazyLobObject {
  PyObject_HEAD
  LazyLob lob;
  PyObject* weakrefs;
  std::shared_ptr<const LobOrigin> origin;  // none when made without a row's context
};

PyTypeObject* lazy_lob_type = nullptr;  // set once by register_lazy_lob, never freed

LazyLobObject* as_lob(PyObject* self) { return reinterpret_cast<LazyLobObject*>(self); }

bool is_lazy_lob(PyObject* object) { return PyObject_TypeCheck(object, lazy_lob_type) != 0; }

// Runs `body`, turning a C++ exception into the Python error the module's
// translators give it, as a pybind11 method would.
template <typename Body>
PyObject* guarded(Body&& body) {
  // The body returns a py::object, and release() hands its new reference to the C caller.
  try {
    return body().release().ptr();
  } catch (py::error_already_set& error) {
    error.restore();
  } catch (...) {
    // Sets the Python error from the exception in flight, using the translators registered with
    // pybind11, and the function then returns null.
    py::detail::try_translate_exceptions();
  }
  return nullptr;
}

py::object read_bytes(const LazyLob& lob);

// Text as str; text that is not valid UTF-16 as its origin's policy says.
py::object read_text(const LazyLob& lob, const LobOrigin* origin) {
  const std::string text = lob.read_text();
  PyObject* made = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
  if (made != nullptr) return py::reinterpret_steal<py::object>(made);
  // A UnicodeDecodeError is the only failure the policy handles; any other error, or a value with
  // no origin, propagates unchanged.
  if (origin == nullptr || !PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) throw py::error_already_set();
  PyErr_Clear();
  const std::string reason = "column " + origin->column + ": long text is not valid UTF-16 (an unpaired surrogate)";
  if (origin->policy == BadValuePolicy::Raise) {
    throw py::value_error("table " + origin->table + ": row " + std::to_string(origin->row) + ": " + reason);
  }
  if (origin->damage) {
    origin->damage->report({domain::DamageKind::BadValue, reason, std::nullopt, origin->table, origin->row});
  }
  // Under the None policy the finding is still reported before None is returned; any other
  // non-raising policy gets the raw bytes.
  if (origin->policy == BadValuePolicy::None) return py::none();
  return read_bytes(lob);  // the text as stored
}

py::object read_value(const LazyLobObject* self) {
  if (self->lob.is_text()) return read_text(self->lob, self->origin.get());
  return read_bytes(self->lob);
}

// Bytes are read straight into the new bytes object.
py::object read_bytes(const LazyLob& lob) {
  const std::uint64_t length = lob.length();
  // A length above PY_SSIZE_T_MAX cannot be allocated, and pybind11 raises std::bad_alloc as
  // MemoryError.
  if (length > static_cast<std::uint64_t>(PY_SSIZE_T_MAX)) throw std::bad_alloc();
  auto bytes = py::reinterpret_steal<py::bytes>(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(length)));
  if (!bytes) throw py::error_already_set();
  char* data = PyBytes_AS_STRING(bytes.ptr());
  const std::uint64_t read = lob.read_into(reinterpret_cast<std::uint8_t*>(data), length);
  // Copies only the bytes actually read. For example, a declared length of 100 with 60 read gives
  // a 60-byte object, and the larger buffer is dropped.
  if (read < length) return py::bytes(data, static_cast<py::ssize_t>(read));  // the value ended early
  return std::move(bytes);
}

PyObject* lob_read(PyObject* self, PyObject*) {
  return guarded([&] { return read_value(as_lob(self)); });
}

PyObject* lob_read_chunks(PyObject* self, PyObject*) {
  return guarded([&] {
    py::list chunks;
    const domain::LobChunkRange range = as_lob(self)->lob.chunks();
    // Each chunk is copied into its own bytes object, and the whole list is built before it is
    // returned.
    for (domain::LobChunkIterator it = range.begin(); it != range.end(); ++it) {
      const domain::Bytes& chunk = *it;
      chunks.append(py::bytes(reinterpret_cast<const char*>(chunk.data()), chunk.size()));
    }
    return chunks;
  });
}

PyObject* lob_length(PyObject* self, void*) {
  return guarded([&] { return py::int_(as_lob(self)->lob.length()); });
}

// Equal to another LazyLob, a str or a bytes holding the same value; any
// other operand or comparison is NotImplemented.
PyObject* lob_richcompare(PyObject* self, PyObject* other, int op) {
  const bool comparable = is_lazy_lob(other) || PyUnicode_Check(other) || PyBytes_Check(other);
  // Ordering operators and other operand types return NotImplemented before any read, so Python
  // can try the reflected operation.
  if ((op != Py_EQ && op != Py_NE) || !comparable) Py_RETURN_NOTIMPLEMENTED;
  return guarded([&] {
    const py::object mine = read_value(as_lob(self));
    // Both values are read in full. A text value read as str compares unequal to a bytes operand.
    const bool equal = is_lazy_lob(other) ? mine.equal(read_value(as_lob(other)))
                                          : mine.equal(py::handle(other));
    return py::bool_(equal == (op == Py_EQ));
  });
}

PyObject* lob_repr(PyObject* self) {
  return guarded([&] {
    const LazyLob& lob = as_lob(self)->lob;
    return py::str(std::string("<LazyLob ") + (lob.is_text() ? "text" : "binary") +
                   " length=" + std::to_string(lob.length()) + ">");
  });
}

// Refuses construction from Python, so instances come only from lazy_lob_to_python.
PyObject* lob_new(PyTypeObject* type, PyObject*, PyObject*) {
  PyErr_Format(PyExc_TypeError, "%s: No constructor defined!", type->tp_name);
  return nullptr;
}

// The type is taken first because self is gone after tp_free, and weak references are cleared
// while the object is still whole.
void lob_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  if (as_lob(self)->weakrefs != nullptr) PyObject_ClearWeakRefs(self);
  as_lob(self)->lob.~LazyLob();
  as_lob(self)->origin.~shared_ptr();
  type->tp_free(self);
  Py_DECREF(type);  // instances of a heap type hold a reference to it
}

PyMethodDef lob_methods[] = {
    {"read", lob_read, METH_NOARGS, "read(self) -> str | bytes\n\nThe whole value: str for ntext, bytes for image."},
    {"read_chunks", lob_read_chunks, METH_NOARGS, "read_chunks(self) -> list[bytes]\n\nThe value's bytes as stored, one bytes per chunk."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef lob_getset[] = {
    {"length", lob_length, nullptr,
     "The value's length in bytes as the row declares it, known before reading.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// This entry lets PyType_FromSpec locate the weakref list, which makes instances weakly
// referenceable.
PyMemberDef lob_members[] = {
    {"__weaklistoffset__", T_PYSSIZET, static_cast<Py_ssize_t>(offsetof(LazyLobObject, weakrefs)), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

}  // namespace

void register_lazy_lob(py::module_& m) {
  static const char kDoc[] = "Ленивое LOB-значение (NText/Image), читаемое по требованию.";
  static PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>(kDoc)},
      {Py_tp_new, reinterpret_cast<void*>(lob_new)},
      {Py_tp_dealloc, reinterpret_cast<void*>(lob_dealloc)},
      {Py_tp_repr, reinterpret_cast<void*>(lob_repr)},
      {Py_tp_richcompare, reinterpret_cast<void*>(lob_richcompare)},
      {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
      {Py_tp_methods, lob_methods},
      {Py_tp_getset, lob_getset},
      {Py_tp_members, lob_members},
      {0, nullptr},
  };
  // The module's name as pybind11 gives its classes' __module__.
  static const std::string name = m.attr("__name__").cast<std::string>() + ".LazyLob";
  // The basic size covers the embedded C++ members, so tp_alloc reserves room for them.
  static PyType_Spec spec = {name.c_str(), static_cast<int>(sizeof(LazyLobObject)), 0,
                                Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, slots};
  PyObject* type = PyType_FromSpec(&spec);
  if (type == nullptr) throw py::error_already_set();
  lazy_lob_type = reinterpret_cast<PyTypeObject*>(type);  // the reference is kept for the process
  m.add_object("LazyLob", py::handle(type));
}

py::object lazy_lob_to_python(const LazyLob& lob) {
  // Because tp_alloc zeroes the memory, weakrefs starts null and only the C++ members need
  // construction.
  PyObject* made = lazy_lob_type->tp_alloc(lazy_lob_type, 0);  // zeroed; holds a reference to the type
  if (made == nullptr) throw py::error_already_set();
  new (&as_lob(made)->lob) LazyLob(lob);
  // The origin stays empty until set_lazy_lob_origin is called, so bad text then raises.
  new (&as_lob(made)->origin) std::shared_ptr<const LobOrigin>();
  return py::reinterpret_steal<py::object>(made);
}

void set_lazy_lob_origin(py::handle lob, std::shared_ptr<const LobOrigin> origin) {
  // A handle that is not a LazyLob, such as None where a value was replaced, is ignored.
  if (!is_lazy_lob(lob.ptr())) return;
  as_lob(lob.ptr())->origin = std::move(origin);
}

}  // namespace sdf::bindings
