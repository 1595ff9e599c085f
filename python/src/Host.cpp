// SPDX-License-Identifier: Apache-2.0
#include "Host.h"

#include "zaq/services/ResultCodes.h"

namespace zaqpy {

using zaq::Result;
using zaq::TB;
using zaq::ZAQ_E_LINK_FAULT;

PyLink::PyLink(py::object self, std::weak_ptr<zaq::Machine> machine)
    : name_(py::type::handle_of(self).attr("__name__").cast<std::string>()),
      machine_(std::move(machine)),
      extension_(*this) {
  // self_ is declared before name_, so filling it in the initialiser list would move self away
  // before the type's name had been read from it.
  self_ = Share(std::move(self));
}

PyLink::~PyLink() = default;

Result PyLink::Fault(const std::string& text) {
  // The link's own failure goes to the host's sink once, as the component's
  // reports do; the code of the call stays the link's, whatever the sink
  // answers, so a sink that returns 0 cannot make a failed read look read.
  // Reported through the Machine, which then does not report the code again.
  std::shared_ptr<zaq::Machine> machine = machine_.lock();
  if (machine && machine->Protocole().get() != this) machine.reset();
  const std::shared_ptr<zaq::UpgradeHost> upgrade = machine ? machine->Upgrade() : nullptr;
  if (upgrade == nullptr || upgrade->Error() == nullptr) {
    NoteReport(name_, ZAQ_E_LINK_FAULT, text);
    return ZAQ_E_LINK_FAULT;
  }
  (void)machine->ReportLinkFailure(*this, ZAQ_E_LINK_FAULT, text);
  return ZAQ_E_LINK_FAULT;
}

// The pending flag belongs to this thread, so it is tested before the lock is taken. Python
// exceptions from the body and C++ ones such as CodeIn's type_error both end as ZAQ_E_LINK_FAULT,
// so neither unwinds into the component.
template <class Body>
Result PyLink::Call(const py::object& target, const char* member, Body&& body) {
  // After an interruption nothing more reaches the unit: the component
  // unwinds with failed calls, and the interruption is raised afterwards.
  if (State().Pending()) return ZAQ_E_LINK_FAULT;
  py::gil_scoped_acquire locked;
  try {
    // Native code does not run Python's signal handlers by itself, so a long operation would not
    // notice Ctrl-C without this; a handler that raises fails the call before the member is
    // reached.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    py::object function = py::getattr(target, member, py::none());
    if (function.is_none())
      return Fault(std::string(member) + ": " + py::type::handle_of(target).attr("__name__").cast<std::string>() +
                   " has no member " + member);
    return body(function);
  } catch (py::error_already_set& raised) {
    return Fault(DescribeRaised(member, raised));
  } catch (const std::exception& e) {
    return Fault(std::string(member) + ": " + e.what());
  }
}

template <class Body>
void PyLink::Notify(const char* member, Body&& body) {
  // Called even while an interruption is pending: the host's display must
  // see every section that was opened closed again.
  py::gil_scoped_acquire locked;
  try {
    // Progress belongs to the host's display: a link without one shows none.
    py::object function = py::getattr(Object(), member, py::none());
    if (!function.is_none()) body(function);
  } catch (py::error_already_set& raised) {
    Fault(DescribeRaised(member, raised));
  } catch (const std::exception& e) {
    Fault(std::string(member) + ": " + e.what());
  }
}

// With an expected length of 16, (0, 16 bytes) fills out and returns 0, while (0, 15 bytes) is a
// fault and leaves out as it was. A failing code is returned with whatever bytes came beside it,
// their length unchecked. A negative expected, as GetInfo passes, accepts any length.
Result PyLink::Answer(const py::object& answer, const char* member, TB* out, std::int32_t expected) {
  if (out == nullptr) return CodeIn(answer);
  if (!py::isinstance<py::tuple>(answer) || py::len(answer) != 2)
    return Fault(std::string(member) + ": the answer must be a tuple (result, data), not " +
                 py::repr(answer).cast<std::string>().substr(0, 80));
  py::tuple pair = answer;
  const Result code = CodeIn(pair[0]);
  py::handle data = pair[1];
  const bool bytes = PyObject_CheckBuffer(data.ptr()) && !PyUnicode_Check(data.ptr());
  if (code != 0) {
    if (bytes) *out = BytesOfBuffer(data);
    return code;
  }
  if (!bytes)
    return Fault(std::string(member) + ": the data must be bytes, not " +
                 std::string(Py_TYPE(data.ptr())->tp_name));
  TB got = BytesOfBuffer(data);
  // The component reads what it asked for: an answer of another length is
  // the link's fault, not data to read past.
  if (expected >= 0 && got.size() != static_cast<std::size_t>(expected))
    return Fault(std::string(member) + ": " + std::to_string(got.size()) + " bytes where " +
                 std::to_string(expected) + " were asked for");
  *out = std::move(got);
  return 0;
}

Result PyLink::Read(TB& tb, std::int32_t a1, std::int32_t a2, std::int32_t virtualFlag, std::int32_t a4,
                    std::int32_t Loc, std::int32_t Adr, std::int32_t a7, std::int32_t count, std::int32_t a9) {
  return Call(Object(), "Read", [&](py::object& f) {
    return Answer(f(a1, a2, virtualFlag, a4, Loc, Adr, a7, count, a9), "Read", &tb, count);
  });
}

Result PyLink::WWrite(std::int32_t a1, std::int32_t a2, std::int32_t virtualFlag, std::int32_t a4,
                      std::int32_t Loc, std::int32_t Adr, std::int32_t a7, TB& tb) {
  return Call(Object(), "WWrite", [&](py::object& f) {
    return Answer(f(a1, a2, virtualFlag, a4, Loc, Adr, a7, ToBytes(tb)), "WWrite", nullptr, -1);
  });
}

Result PyLink::Copy(std::int32_t a1, std::int32_t a2, std::int32_t virtualFlag, std::int32_t a4,
                    std::int32_t dstLoc, std::int32_t dstAdr, std::int32_t a7, std::int32_t count,
                    std::int32_t srcLoc, std::int32_t srcAdr) {
  return Call(Object(), "Copy", [&](py::object& f) {
    return Answer(f(a1, a2, virtualFlag, a4, dstLoc, dstAdr, a7, count, srcLoc, srcAdr), "Copy", nullptr, -1);
  });
}

// Both returns give the same extension_, and only its target is exchanged, so a reference the
// component kept follows the latest Extend. There is no code to return a failure with, so its text
// is stored for the next copy through the extension to report.
zaq::LinkExtension& PyLink::Extend() {
  if (State().Pending()) return extension_;
  py::gil_scoped_acquire locked;
  try {
    py::object function = py::getattr(Object(), "Extend", py::none());
    // A link class without Extend acts as its own extension: the copy members are then looked up
    // on the link object itself.
    py::object target = function.is_none() ? Object() : function();
    if (target.is_none()) throw py::type_error("Extend() gave None, not the extension object");
    if (!extension_.target_ || !extension_.target_->get().is(target)) extension_.target_ = Share(target);
    extension_.failure_.clear();
  } catch (py::error_already_set& raised) {
    extension_.target_.reset();
    extension_.failure_ = DescribeRaised("Extend", raised);
  } catch (const std::exception& e) {
    extension_.target_.reset();
    extension_.failure_ = std::string("Extend: ") + e.what();
  }
  return extension_;
}

Result PyExtension::CopyTBToZAQData(std::int32_t Loc, std::int32_t Adr, TB& tb, std::int32_t limit, bool flag) {
  // Without a target, the reason Extend stored is reported now, because this call has a code to
  // return. A pending interruption is tested first so that the sink is not called for it.
  if (!target_) {
    if (State().Pending()) return ZAQ_E_LINK_FAULT;
    py::gil_scoped_acquire locked;
    return link_.Fault(failure_);
  }
  return link_.Call(target_->get(), "CopyTBToZAQData", [&](py::object& f) {
    return link_.Answer(f(Loc, Adr, ToBytes(tb), limit, flag), "CopyTBToZAQData", nullptr, -1);
  });
}

Result PyExtension::CopyZAQDataToTB(TB& tb, std::int32_t Loc, std::int32_t Adr, std::int32_t count, bool flag) {
  if (!target_) {
    if (State().Pending()) return ZAQ_E_LINK_FAULT;
    py::gil_scoped_acquire locked;
    return link_.Fault(failure_);
  }
  return link_.Call(target_->get(), "CopyZAQDataToTB", [&](py::object& f) {
    return link_.Answer(f(Loc, Adr, count, flag), "CopyZAQDataToTB", &tb, count);
  });
}

Result PyLink::GetInfo(TB& tb, std::int16_t item) {
  return Call(Object(), "GetInfo", [&](py::object& f) { return Answer(f(item), "GetInfo", &tb, -1); });
}

Result PyLink::ReadAutoError() {
  return Call(Object(), "ReadAutoError", [&](py::object& f) { return Answer(f(), "ReadAutoError", nullptr, -1); });
}

// The reference returned is to ae_, which the next call overwrites. The flags take the truth value
// of the Python attributes, so 0 or None counts as false.
const zaq::AutoErrorState& PyLink::Ae() {
  const Result r = Call(Object(), "Ae", [&](py::object& f) -> Result {
    py::object state = f();
    ae_.AE_TimeOut = py::bool_(state.attr("AE_TimeOut"));
    ae_.AE_IsInKernel = py::bool_(state.attr("AE_IsInKernel"));
    return 0;
  });
  // A failure on the second flag would otherwise leave half an answer; the reset also drops the
  // flags of an earlier call.
  if (r != 0) ae_ = zaq::AutoErrorState{};
  return ae_;
}

void PyLink::ProgressEnter(zaq::ProgressControl* control, const std::string& caption) {
  Notify("ProgressEnter", [&](py::object& f) {
    auto* ours = dynamic_cast<PyProgress*>(control);
    f(ours != nullptr ? ours->Object() : py::none(), DecodeAnsi(caption));
  });
}

void PyLink::ProgressLeave() {
  Notify("ProgressLeave", [&](py::object& f) { f(); });
}

void PyLink::GetProgressControl(std::shared_ptr<zaq::ProgressControl>& control, std::string& member) {
  control.reset();
  member.clear();
  Notify("GetProgressControl", [&](py::object& f) {
    py::object answer = f();
    if (!py::isinstance<py::tuple>(answer) || py::len(answer) != 2)
      throw py::type_error("GetProgressControl must return (control, member), not " +
                           py::repr(answer).cast<std::string>().substr(0, 80));
    py::tuple pair = answer;
    if (!pair[0].is_none()) control = std::make_shared<PyProgress>(py::reinterpret_borrow<py::object>(pair[0]));
    member = EncodeAnsi(pair[1]);
  });
}

void PyProgress::CallByName(const std::string& member, double percent) {
  if (State().Pending()) return;
  py::gil_scoped_acquire locked;
  try {
    Object().attr(DecodeAnsi(member))(percent);
  } catch (py::error_already_set& raised) {
    // An ordinary exception goes to Python's unraisable hook and the operation continues. For
    // KeyboardInterrupt, DescribeRaised is called not for its text but because it makes the error
    // pending, which stops later link calls.
    if (raised.matches(PyExc_Exception))
      raised.discard_as_unraisable("the progress receiver of a zaq operation");
    else
      (void)DescribeRaised(member, raised);
  }
}

bool PyUpgrade::Accepts(const py::handle& object) {
  return py::hasattr(object, "SetError") || py::hasattr(object, "Error") || PyCallable_Check(object.ptr());
}

Result PyUpgrade::SetError(const zaq::ReportingObject& source, Result& code, std::string& text) {
  NoteReport(source.TypeName(), code, text);
  py::gil_scoped_acquire locked;
  try {
    const py::object& target = Object();
    py::str from = DecodeAnsi(source.TypeName());
    py::str said = DecodeAnsi(text);
    py::object answer;
    if (py::hasattr(target, "SetError")) {
      answer = target.attr("SetError")(from, CodeOut(code), said);
    } else if (py::hasattr(target, "Error")) {
      py::object sink = target.attr("Error");
      // Error may be the sink itself or a method that gives it; one that has SetError is not
      // called, even if it is callable.
      if (!py::hasattr(sink, "SetError") && PyCallable_Check(sink.ptr())) sink = sink();
      answer = sink.attr("SetError")(from, CodeOut(code), said);
    } else {
      answer = target(from, CodeOut(code), said);
    }
    // The answer becomes the failing call's result, so a sink that returns 0 turns the failure
    // into success; None keeps the code.
    return answer.is_none() ? code : CodeIn(answer);
  } catch (py::error_already_set& raised) {
    if (raised.matches(PyExc_Exception))
      raised.discard_as_unraisable("the error sink of a zaq Machine");
    else
      (void)DescribeRaised("SetError", raised);
  } catch (const std::exception& e) {
    // CodeIn's complaint is a C++ exception with no Python error set, while PyErr_WriteUnraisable
    // prints the current Python error, so one is set first.
    PyErr_SetString(PyExc_TypeError, (std::string("the error sink's answer: ") + e.what()).c_str());
    PyErr_WriteUnraisable(Object().ptr());
  }
  return code;
}

// Runs waiting signal handlers, which Python does in its main thread only. DescribeRaised moves a
// KeyboardInterrupt into CallState, so the next call returns true at the first test, without
// taking the lock.
bool PySimUnit::Interrupted(const char* member) {
  if (State().Pending()) return true;
  py::gil_scoped_acquire locked;
  if (PyErr_CheckSignals() == 0) return false;
  py::error_already_set raised;
  NoteReport("SimUnit", ZAQ_E_LINK_FAULT, DescribeRaised(member, raised));
  return true;
}

// Here and in the overrides below, an interruption returns before SimUnit is reached, so tb keeps
// its contents. The SimUnit:: prefix is needed: a plain call would come back to the override.
Result PySimUnit::Read(TB& tb, std::int32_t a1, std::int32_t a2, std::int32_t virtualFlag, std::int32_t a4,
                       std::int32_t Loc, std::int32_t Adr, std::int32_t a7, std::int32_t count, std::int32_t a9) {
  if (Interrupted("Read")) return ZAQ_E_LINK_FAULT;
  return SimUnit::Read(tb, a1, a2, virtualFlag, a4, Loc, Adr, a7, count, a9);
}

Result PySimUnit::WWrite(std::int32_t a1, std::int32_t a2, std::int32_t virtualFlag, std::int32_t a4,
                         std::int32_t Loc, std::int32_t Adr, std::int32_t a7, TB& tb) {
  if (Interrupted("WWrite")) return ZAQ_E_LINK_FAULT;
  return SimUnit::WWrite(a1, a2, virtualFlag, a4, Loc, Adr, a7, tb);
}

Result PySimUnit::Copy(std::int32_t a1, std::int32_t a2, std::int32_t virtualFlag, std::int32_t a4,
                       std::int32_t dstLoc, std::int32_t dstAdr, std::int32_t a7, std::int32_t count,
                       std::int32_t srcLoc, std::int32_t srcAdr) {
  if (Interrupted("Copy")) return ZAQ_E_LINK_FAULT;
  return SimUnit::Copy(a1, a2, virtualFlag, a4, dstLoc, dstAdr, a7, count, srcLoc, srcAdr);
}

Result PySimUnit::CopyTBToZAQData(std::int32_t Loc, std::int32_t Adr, TB& tb, std::int32_t limit, bool flag) {
  if (Interrupted("CopyTBToZAQData")) return ZAQ_E_LINK_FAULT;
  return SimUnit::CopyTBToZAQData(Loc, Adr, tb, limit, flag);
}

Result PySimUnit::CopyZAQDataToTB(TB& tb, std::int32_t Loc, std::int32_t Adr, std::int32_t count, bool flag) {
  if (Interrupted("CopyZAQDataToTB")) return ZAQ_E_LINK_FAULT;
  return SimUnit::CopyZAQDataToTB(tb, Loc, Adr, count, flag);
}

Result PySimUnit::GetInfo(TB& tb, std::int16_t item) {
  if (Interrupted("GetInfo")) return ZAQ_E_LINK_FAULT;
  return SimUnit::GetInfo(tb, item);
}

Result PySimUnit::ReadAutoError() {
  if (Interrupted("ReadAutoError")) return ZAQ_E_LINK_FAULT;
  return SimUnit::ReadAutoError();
}

}  // namespace zaqpy
