// SPDX-License-Identifier: Apache-2.0
#include "Support.h"

#include <array>
#include <climits>

#include "zaq/frame/AnsiCase.h"
#include "zaq/services/ResultCodes.h"

namespace zaqpy {
namespace {

// Code point -> byte, for the code points below the highest the code page
// holds (U+2122); -1 where the code page has no byte.
const std::vector<int>& ByteOfCodePoint() {
  static const std::vector<int> table = [] {
    std::vector<int> t(0x2123, -1);
    // The code point is the index, so the table must reach one past the highest: byte 0x99 is
    // U+2122, the last entry, and byte 0x80 sets entry 0x20AC to 128.
    for (int b = 0; b < 256; ++b) t[zaq::Utf16OfAnsi(static_cast<std::uint8_t>(b))] = b;
    return t;
  }();
  return table;
}

}  // namespace

py::str DecodeAnsi(const std::string& bytes) {
  std::vector<Py_UCS2> units(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) units[i] = zaq::Utf16OfAnsi(static_cast<std::uint8_t>(bytes[i]));
  PyObject* text = PyUnicode_FromKindAndData(PyUnicode_2BYTE_KIND, units.data(), static_cast<Py_ssize_t>(units.size()));
  if (text == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

std::string EncodeAnsi(py::handle text) {
  PyObject* object = text.ptr();
  if (!PyUnicode_Check(object)) throw py::type_error("a text must be a str");
  if (PyUnicode_READY(object) != 0) throw py::error_already_set();
  const Py_ssize_t n = PyUnicode_GetLength(object);
  const int kind = PyUnicode_KIND(object);
  const void* data = PyUnicode_DATA(object);
  const auto& table = ByteOfCodePoint();
  std::string out;
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    const Py_UCS4 c = PyUnicode_READ(kind, data, i);
    // A character beyond the table, such as an emoji, must not index it; it gives -1 just as the
    // gaps inside the table do.
    const int b = c < table.size() ? table[c] : -1;
    if (b < 0) {
      // The positions i and i + 1 let Python name the character. If building this error fails, the
      // error Python set for that failure is thrown instead.
      PyObject* error = PyObject_CallFunction(PyExc_UnicodeEncodeError, "sOnns", "cp1252", object, i, i + 1,
                                              "Windows-1252, the unit's code page, has no such character");
      if (error != nullptr) {
        PyErr_SetObject(PyExc_UnicodeEncodeError, error);
        Py_DECREF(error);
      }
      throw py::error_already_set();
    }
    out.push_back(static_cast<char>(b));
  }
  return out;
}

zaq::TB BytesOfBuffer(py::handle object) {
  Py_buffer view;
  // PyBUF_SIMPLE asks for one contiguous run of bytes, so a stepped memoryview is refused. The
  // bytes are copied because a bytearray cannot be resized until its view is released.
  if (PyObject_GetBuffer(object.ptr(), &view, PyBUF_SIMPLE) != 0) throw py::error_already_set();
  const auto* begin = static_cast<const std::uint8_t*>(view.buf);
  zaq::TB out(begin, begin + view.len);
  PyBuffer_Release(&view);
  return out;
}

py::int_ CodeOut(zaq::Result code) { return py::int_(static_cast<std::uint32_t>(code)); }

// Both forms of a failing code are accepted: 2147745817 (0x80040019) and -2147221479 give the same
// Result. Python counts a bool as an int, so it is refused explicitly, or True would be read as 1.
// A number outside 32 bits raises ValueError.
zaq::Result CodeIn(py::handle value) {
  if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr()))
    throw py::type_error("a result code must be an int, not " +
                         std::string(Py_TYPE(value.ptr())->tp_name));
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (overflow != 0 || v < INT32_MIN || v > static_cast<long long>(UINT32_MAX))
    throw py::value_error("a result code must fit 32 bits: " + py::repr(value).cast<std::string>());
  return static_cast<zaq::Result>(static_cast<std::uint32_t>(v));
}

GilObject::~GilObject() {
  if (!object_) return;
  if (!Py_IsInitialized() || _Py_IsFinalizing()) {
    // The interpreter is going: its objects go with it.
    object_.release();
    return;
  }
  py::gil_scoped_acquire locked;
  // Emptied here because the member's own destructor runs after locked has gone, when this thread
  // may no longer hold the lock.
  object_ = py::object();
}

CallState& State() {
  static thread_local CallState state;
  return state;
}

void NoteReport(const std::string& source, zaq::Result code, const std::string& text) {
  State().reports.push_back({source, code, text});
}

void KeepPending() {
  CallState& state = State();
  if (state.Pending()) {
    // The first interruption is the one raised; later ones add nothing.
    PyErr_Clear();
    return;
  }
  // The references move into the state, and Run hands them back with PyErr_Restore.
  PyErr_Fetch(&state.pendingType, &state.pendingValue, &state.pendingTrace);
}

std::string DescribeRaised(const std::string& member, py::error_already_set& raised) {
  // Never throws: the caller is on its way back into the component.
  std::string type = "exception", message;
  try {
    type = py::handle(raised.type()).attr("__name__").cast<std::string>();
  } catch (...) {
    PyErr_Clear();
  }
  // KeyboardInterrupt and SystemExit do not derive from Exception. restore puts the error back
  // into the interpreter, from where KeepPending fetches it.
  if (!raised.matches(PyExc_Exception)) {
    raised.restore();
    KeepPending();
    return member + ": interrupted (" + type + ")";
  }
  try {
    // The report's text is in the unit's code page; what it cannot hold of
    // the message shows as '?'.
    message = py::str(raised.value()).attr("encode")("cp1252", "replace").cast<std::string>();
  } catch (...) {
    PyErr_Clear();
    message = "(its message cannot be shown)";
  }
  return member + ": " + type + (message.empty() ? "" : ": " + message);
}

void RaiseRunTime(const std::string& member, const zaq::RunTimeError& failure) {
  // "FAT.ReadFat" gives the source "FAT"; a name without a dot, such as "zaq", is used whole.
  const std::string source = member.substr(0, member.find('.'));
  py::object type = py::module_::import("zaq").attr("RunTimeError");
  py::object error = type(failure.Number(), DecodeAnsi(failure.what()), DecodeAnsi(source), DecodeAnsi(member));
  PyErr_SetObject(type.ptr(), error.ptr());
  throw py::error_already_set();
}

py::list ToBoolList(const std::vector<bool>& bits) {
  py::list out;
  for (bool bit : bits) out.append(py::bool_(bit));
  return out;
}

std::vector<bool> BoolListOf(py::handle list) {
  std::vector<bool> out;
  for (py::handle item : list) out.push_back(item.cast<bool>());
  return out;
}

}  // namespace zaqpy
