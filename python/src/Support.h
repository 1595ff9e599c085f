// SPDX-License-Identifier: Apache-2.0
// What every part of the Python module shares: the conversions at the
// boundary (texts to and from Windows-1252, byte arrays, result codes), the
// running of a component call without the interpreter lock, and the state a
// call leaves behind (the reports it made, an interruption to raise).
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zaq/services/HostObject.h"
#include "zaq/services/RunTimeError.h"
#include "zaq/services/Types.h"

namespace zaqpy {

namespace py = pybind11;

// A text of the component: Windows-1252 bytes, a str in Python.
struct Text {
  std::string bytes;
};
// A byte array of the component: bytes in Python; bytearray, memoryview and
// any other byte buffer are accepted.
struct Bytes {
  zaq::TB bytes;
};
// A path on the PC: a str, bytes or os.PathLike, in the file system's
// encoding, as the component hands it to the PC's files.
struct Path {
  std::string bytes;
};

// The unit's code page at the boundary. Every byte has a character (the five
// bytes Windows-1252 leaves undefined are the control characters of the same
// number), so every text from the unit comes back whole; a character the
// code page cannot hold raises UnicodeEncodeError naming it.
py::str DecodeAnsi(const std::string& bytes);
std::string EncodeAnsi(py::handle text);
zaq::TB BytesOfBuffer(py::handle object);

// Result codes are unsigned in Python (0x80040019, as printed everywhere),
// signed in the component.
py::int_ CodeOut(zaq::Result code);
// An int of either range; TypeError or OverflowError otherwise.
zaq::Result CodeIn(py::handle value);

// Keeps a Python object from C++ objects that may end anywhere, also where
// the interpreter lock is not held: the last release takes the lock.
class GilObject {
 public:
  explicit GilObject(py::object object) : object_(std::move(object)) {}
  ~GilObject();
  GilObject(const GilObject&) = delete;
  GilObject& operator=(const GilObject&) = delete;
  const py::object& get() const { return object_; }

 private:
  py::object object_;
};
using SharedObject = std::shared_ptr<GilObject>;
inline SharedObject Share(py::object object) { return std::make_shared<GilObject>(std::move(object)); }

// What the calls of this thread left: the reports made since the outermost
// component call began, and an exception of the interpreter's own kind
// (KeyboardInterrupt, SystemExit) raised inside a callback, which stops
// every later link call and is raised again once the component returns.
struct CallState {
  int depth = 0;
  std::vector<zaq::ErrorReport> reports;
  PyObject* pendingType = nullptr;
  PyObject* pendingValue = nullptr;
  PyObject* pendingTrace = nullptr;
  bool Pending() const { return pendingType != nullptr; }
};
CallState& State();
void NoteReport(const std::string& source, zaq::Result code, const std::string& text);
// Takes the error the interpreter holds as the pending one (lock held).
void KeepPending();
// With the lock held, what a callback raised as report text: an Exception
// gives "Member: ValueError: text"; anything else (KeyboardInterrupt)
// becomes the pending error and gives "Member: interrupted (KeyboardInterrupt)".
std::string DescribeRaised(const std::string& member, py::error_already_set& raised);

// Raises zaq.RunTimeError for a run-time failure of `member` ("FAT.ReadFat").
[[noreturn]] void RaiseRunTime(const std::string& member, const zaq::RunTimeError& failure);

// Runs one component call without the interpreter lock. The reports of the
// outermost call start afresh; a run-time failure becomes zaq.RunTimeError,
// a pending interruption is raised once the component has returned.
template <class Body>
auto Run(const std::string& member, Body&& body) -> decltype(body()) {
  using R = decltype(body());
  CallState& state = State();
  if (state.depth == 0) state.reports.clear();
  ++state.depth;
  struct Depth {
    CallState& state;
    ~Depth() { --state.depth; }
  };
  std::unique_ptr<zaq::RunTimeError> failure;
  std::exception_ptr other;
  // An interruption comes first: it is what the user asked for.
  auto finish = [&]() {
    if (state.depth == 1 && state.Pending()) {
      PyErr_Restore(state.pendingType, state.pendingValue, state.pendingTrace);
      state.pendingType = state.pendingValue = state.pendingTrace = nullptr;
      throw py::error_already_set();
    }
    if (failure) RaiseRunTime(member, *failure);
    if (other) std::rethrow_exception(other);
  };
  Depth depth{state};
  if constexpr (std::is_void_v<R>) {
    {
      py::gil_scoped_release unlocked;
      try {
        body();
      } catch (const zaq::RunTimeError& e) {
        failure = std::make_unique<zaq::RunTimeError>(e);
      } catch (...) {
        other = std::current_exception();
      }
    }
    finish();
  } else {
    R out{};
    {
      py::gil_scoped_release unlocked;
      try {
        out = body();
      } catch (const zaq::RunTimeError& e) {
        failure = std::make_unique<zaq::RunTimeError>(e);
      } catch (...) {
        other = std::current_exception();
      }
    }
    finish();
    return out;
  }
}

// A result code, or the code and what the call filled in.
template <class... Out>
py::object Outcome(zaq::Result r, Out&&... out) {
  if constexpr (sizeof...(Out) == 0)
    return CodeOut(r);
  else
    return py::make_tuple(CodeOut(r), std::forward<Out>(out)...);
}

inline py::bytes ToBytes(const zaq::TB& tb) {
  return py::bytes(reinterpret_cast<const char*>(tb.data()), tb.size());
}
inline py::str ToStr(const std::string& text) { return DecodeAnsi(text); }
py::list ToBoolList(const std::vector<bool>& bits);
std::vector<bool> BoolListOf(py::handle list);

// A sub-object handed to Python keeps its owner (the Machine, the table
// that made it) alive as long as Python holds it: the objects link to their
// owner without owning it, and a script must not have to keep both.
template <class T, class Owner>
std::shared_ptr<T> KeepWith(std::shared_ptr<T> object, std::shared_ptr<Owner> owner) {
  if (!object) return object;
  T* raw = object.get();
  auto both = std::make_shared<std::pair<std::shared_ptr<T>, std::shared_ptr<Owner>>>(std::move(object),
                                                                                     std::move(owner));
  return std::shared_ptr<T>(both, raw);
}

// A text, byte array or Boolean list field of a record as a property.
#define ZAQPY_TEXT_FIELD(cls, Type, field, ...)                                 \
  cls.def_property(                                                         \
      #field, [](const Type& r) { return ::zaqpy::Text{r.field}; },         \
      [](Type& r, ::zaqpy::Text value) { r.field = value.bytes; } __VA_OPT__(, ) __VA_ARGS__)
#define ZAQPY_BYTES_FIELD(cls, Type, field, ...)                                \
  cls.def_property(                                                         \
      #field, [](const Type& r) { return ::zaqpy::Bytes{r.field}; },        \
      [](Type& r, ::zaqpy::Bytes value) { r.field = value.bytes; } __VA_OPT__(, ) __VA_ARGS__)
#define ZAQPY_BOOLS_FIELD(cls, Type, field, ...)                                \
  cls.def_property(                                                         \
      #field, [](const Type& r) { return ::zaqpy::ToBoolList(r.field); },   \
      [](Type& r, ::pybind11::handle value) { r.field = ::zaqpy::BoolListOf(value); } __VA_OPT__(, ) __VA_ARGS__)

// Makes a class a context manager: `with` gives the object itself, and the
// end of the block calls `release` (the member named `what`), whether the
// block ended normally or by an exception, which goes on.
template <class Cls, class Release>
void BindWith(Cls& cls, const char* what, Release release) {
  using Self = typename Cls::type;
  const std::string name = py::str(cls.attr("__name__"));
  cls.def(
         "__enter__", [](py::object self) { return self; },
         ("Starts a with block. -> this " + name).c_str())
      .def(
          "__exit__",
          [release](Self& self, py::args) {
            release(self);
            return false;
          },
          ("Ends a with block: calls " + std::string(what) + "(). -> False (an exception of the block goes on)")
              .c_str());
}

// The module's parts.
void BindFrame(py::module_& m);
void BindFat(py::module_& m);
void BindVars(py::module_& m);
void BindPresets(py::module_& m);
void BindTables(py::module_& m);
void BindSim(py::module_& m);
void BindNet(py::module_& m);

}  // namespace zaqpy

namespace pybind11::detail {

template <>
struct type_caster<zaqpy::Text> {
  PYBIND11_TYPE_CASTER(zaqpy::Text, const_name("str"));
  bool load(handle src, bool) {
    if (!src || !PyUnicode_Check(src.ptr())) return false;
    value.bytes = zaqpy::EncodeAnsi(src);
    return true;
  }
  static handle cast(const zaqpy::Text& text, return_value_policy, handle) {
    return zaqpy::DecodeAnsi(text.bytes).release();
  }
};

template <>
struct type_caster<zaqpy::Path> {
  PYBIND11_TYPE_CASTER(zaqpy::Path, const_name("os.PathLike"));
  bool load(handle src, bool) {
    if (!src || !(PyUnicode_Check(src.ptr()) || PyBytes_Check(src.ptr()) || PyObject_HasAttrString(src.ptr(), "__fspath__")))
      return false;
    PyObject* encoded = nullptr;
    if (PyUnicode_FSConverter(src.ptr(), &encoded) == 0) throw error_already_set();
    value.bytes.assign(PyBytes_AS_STRING(encoded), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded)));
    Py_DECREF(encoded);
    return true;
  }
  static handle cast(const zaqpy::Path& path, return_value_policy, handle) {
    return PyUnicode_DecodeFSDefaultAndSize(path.bytes.data(), static_cast<Py_ssize_t>(path.bytes.size()));
  }
};

template <>
struct type_caster<zaqpy::Bytes> {
  PYBIND11_TYPE_CASTER(zaqpy::Bytes, const_name("bytes"));
  bool load(handle src, bool) {
    if (!src || PyUnicode_Check(src.ptr()) || !PyObject_CheckBuffer(src.ptr())) return false;
    value.bytes = zaqpy::BytesOfBuffer(src);
    return true;
  }
  static handle cast(const zaqpy::Bytes& bytes, return_value_policy, handle) {
    return zaqpy::ToBytes(bytes.bytes).release();
  }
};

}  // namespace pybind11::detail
