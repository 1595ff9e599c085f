// SPDX-License-Identifier: Apache-2.0
// The host's side written in Python: the device link, the host object with
// its error sink, the progress receiver, and the simulated unit as Python
// scripts use it. The component calls these from wherever it runs, with the
// interpreter lock released; each takes the lock for the Python it calls,
// and nothing raised there goes back through the component: an exception
// is a failed call with its text reported.
#pragma once

#include <memory>
#include <string>

#include "Support.h"
#include "zaq/machine/Machine.h"
#include "zaq/services/DeviceLink.h"
#include "zaq/services/HostObject.h"
#include "zaq/sim/SimUnit.h"

namespace zaqpy {

class PyLink;

// The extension object of a Python link: forwards to what the link's
// Extend() handed out last.
class PyExtension : public zaq::LinkExtension {
 public:
  explicit PyExtension(PyLink& link) : link_(link) {}
  zaq::Result CopyTBToZAQData(std::int32_t Loc, std::int32_t Adr, zaq::TB& tb, std::int32_t limit,
                              bool flag) override;
  zaq::Result CopyZAQDataToTB(zaq::TB& tb, std::int32_t Loc, std::int32_t Adr, std::int32_t count,
                              bool flag) override;

 private:
  friend class PyLink;
  PyLink& link_;
  SharedObject target_;
  std::string failure_;  // why Extend() gave no object
};

// A device link implemented by an object of a class deriving from
// zaq.DeviceLink. Each member calls the Python member of the same name:
// in parameters in the published order, the result code back, or a tuple
// of the code and what the member fills (Read, GetInfo, CopyZAQDataToTB).
// A member missing, raising, or answering with the wrong shape fails the
// call with ZAQ_E_LINK_FAULT and its text goes to the Machine's error sink.
class PyLink : public zaq::DeviceLink, public zaq::ReportingObject {
 public:
  PyLink(py::object self, std::weak_ptr<zaq::Machine> machine);
  ~PyLink() override;

  const char* TypeName() const override { return name_.c_str(); }
  const py::object& Object() const { return self_->get(); }

  zaq::Result Read(zaq::TB& tb, std::int32_t a1, std::int32_t a2, std::int32_t virtualFlag, std::int32_t a4,
                   std::int32_t Loc, std::int32_t Adr, std::int32_t a7, std::int32_t count,
                   std::int32_t a9) override;
  zaq::Result WWrite(std::int32_t a1, std::int32_t a2, std::int32_t virtualFlag, std::int32_t a4,
                     std::int32_t Loc, std::int32_t Adr, std::int32_t a7, zaq::TB& tb) override;
  zaq::Result Copy(std::int32_t a1, std::int32_t a2, std::int32_t virtualFlag, std::int32_t a4,
                   std::int32_t dstLoc, std::int32_t dstAdr, std::int32_t a7, std::int32_t count,
                   std::int32_t srcLoc, std::int32_t srcAdr) override;
  zaq::LinkExtension& Extend() override;
  zaq::Result GetInfo(zaq::TB& tb, std::int16_t item) override;
  zaq::Result ReadAutoError() override;
  const zaq::AutoErrorState& Ae() override;
  void ProgressEnter(zaq::ProgressControl* control, const std::string& caption) override;
  void ProgressLeave() override;
  void GetProgressControl(std::shared_ptr<zaq::ProgressControl>& control, std::string& member) override;

 private:
  friend class PyExtension;
  // Calls `member` of `target` through `body` (lock held); the failures of
  // the call become ZAQ_E_LINK_FAULT with a report.
  template <class Body>
  zaq::Result Call(const py::object& target, const char* member, Body&& body);
  // Progress members: a failure is reported, the operation goes on.
  template <class Body>
  void Notify(const char* member, Body&& body);
  zaq::Result Fault(const std::string& text);
  zaq::Result Answer(const py::object& answer, const char* member, zaq::TB* out, std::int32_t expected);

  SharedObject self_;
  std::string name_;
  std::weak_ptr<zaq::Machine> machine_;
  PyExtension extension_;
  zaq::AutoErrorState ae_;
};

// The progress receiver a Python link hands out: the component calls its
// member by name with the percentage.
class PyProgress : public zaq::ProgressControl {
 public:
  explicit PyProgress(py::object target) : target_(Share(std::move(target))) {}
  void CallByName(const std::string& member, double percent) override;
  const py::object& Object() const { return target_->get(); }

 private:
  SharedObject target_;
};

// The host object when a script gives a Python one: a callable
// (source, code, text), an object with SetError, or a host object whose
// Error is (or gives) such a sink. The source is the reporting class's
// name; what the sink returns is the failing call's result (None: the code
// unchanged). A sink that raises is reported as unraisable and the code
// stands.
class PyUpgrade : public zaq::UpgradeHost, public zaq::ErrorSink {
 public:
  explicit PyUpgrade(py::object target) : target_(Share(std::move(target))) {}
  zaq::ErrorSink* Error() override { return this; }
  zaq::Result SetError(const zaq::ReportingObject& source, zaq::Result& code, std::string& text) override;
  const py::object& Object() const { return target_->get(); }
  // Whether a Python object can serve as one.
  static bool Accepts(const py::handle& object);

 private:
  SharedObject target_;
};

// zaq.DefaultUpgrade: the recording host object, as the component's
// DefaultUpgrade, its reports also seen by zaq.check.
class RecordingUpgrade : public zaq::UpgradeHost, public zaq::RecordingErrorSink {
 public:
  zaq::ErrorSink* Error() override { return this; }
  zaq::Result SetError(const zaq::ReportingObject& source, zaq::Result& code, std::string& text) override {
    NoteReport(source.TypeName(), code, text);
    return RecordingErrorSink::SetError(source, code, text);
  }
};

// zaq.SimUnit: the simulated unit, which also lets Ctrl-C stop a long
// operation: before each link call from the component it gives the
// interpreter its signals, and once one has raised, every call fails
// until the component has returned.
class PySimUnit : public zaq::sim::SimUnit {
 public:
  zaq::Result Read(zaq::TB& tb, std::int32_t a1, std::int32_t a2, std::int32_t virtualFlag, std::int32_t a4,
                   std::int32_t Loc, std::int32_t Adr, std::int32_t a7, std::int32_t count,
                   std::int32_t a9) override;
  zaq::Result WWrite(std::int32_t a1, std::int32_t a2, std::int32_t virtualFlag, std::int32_t a4,
                     std::int32_t Loc, std::int32_t Adr, std::int32_t a7, zaq::TB& tb) override;
  zaq::Result Copy(std::int32_t a1, std::int32_t a2, std::int32_t virtualFlag, std::int32_t a4,
                   std::int32_t dstLoc, std::int32_t dstAdr, std::int32_t a7, std::int32_t count,
                   std::int32_t srcLoc, std::int32_t srcAdr) override;
  zaq::Result CopyTBToZAQData(std::int32_t Loc, std::int32_t Adr, zaq::TB& tb, std::int32_t limit,
                              bool flag) override;
  zaq::Result CopyZAQDataToTB(zaq::TB& tb, std::int32_t Loc, std::int32_t Adr, std::int32_t count,
                              bool flag) override;
  zaq::Result GetInfo(zaq::TB& tb, std::int16_t item) override;
  zaq::Result ReadAutoError() override;

 private:
  // True when the call is not to be made: an interruption is pending or a
  // signal handler has just raised one.
  bool Interrupted(const char* member);
};

}  // namespace zaqpy
