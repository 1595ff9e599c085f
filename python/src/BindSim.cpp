// The simulated unit and the demo units, so scripts and their tests run
// without hardware.
#include <pybind11/chrono.h>
#include <pybind11/functional.h>
#include <pybind11/stl.h>

#include "Host.h"
#include "zaq/demo/DemoUnits.h"
#include "zaq/services/ResultCodes.h"

namespace zaqpy {

using zaq::Result;
using zaq::TB;
using zaq::sim::SimUnit;

namespace {

std::shared_ptr<PySimUnit> FromImage(const TB& image) {
  auto unit = std::make_shared<PySimUnit>();
  std::string why;
  if (unit->LoadImageBytes(image, why) != 0) throw std::logic_error("a demo unit's image does not load: " + why);
  return unit;
}

std::string DemoNames() {
  std::string names;
  for (const auto& unit : zaq::demo::DemoUnits()) names += (names.empty() ? "" : ", ") + unit.name;
  return names;
}

}  // namespace

void BindSim(py::module_& m) {
  py::class_<zaq::AutoErrorState>(m, "AutoErrorState", "The automatic error state of a unit.")
      .def(py::init<>())
      .def(py::init([](bool AE_TimeOut, bool AE_IsInKernel) { return zaq::AutoErrorState{AE_TimeOut, AE_IsInKernel}; }),
           py::arg("AE_TimeOut"), py::arg("AE_IsInKernel") = false)
      .def_readwrite("AE_TimeOut", &zaq::AutoErrorState::AE_TimeOut)
      .def_readwrite("AE_IsInKernel", &zaq::AutoErrorState::AE_IsInKernel)
      .def("__repr__", [](const zaq::AutoErrorState& s) {
        return std::string("zaq.AutoErrorState(AE_TimeOut=") + (s.AE_TimeOut ? "True" : "False") +
               ", AE_IsInKernel=" + (s.AE_IsInKernel ? "True" : "False") + ")";
      });

  py::class_<SimUnit::Call>(m, "SimCall", "One logged call of a simulated unit.")
      .def_readonly("member", &SimUnit::Call::member)
      .def_readonly("args", &SimUnit::Call::args)
      .def_property_readonly("data", [](const SimUnit::Call& c) { return ToBytes(c.data); })
      .def_property_readonly("result", [](const SimUnit::Call& c) { return CodeOut(c.result); });
  py::class_<SimUnit::Counter>(m, "SimCounter", "The calls of one member, the bytes they moved and their time.")
      .def_readonly("calls", &SimUnit::Counter::calls)
      .def_readonly("bytes", &SimUnit::Counter::bytes)
      .def_readonly("seconds", &SimUnit::Counter::seconds);

  // The link members take the arguments a Python link's members take and
  // answer as they answer, so a link can hand its calls straight on.
  py::class_<PySimUnit, std::shared_ptr<PySimUnit>> sim(
      m, "SimUnit", py::is_final(),
      "A simulated unit behind the device link: memory, identification items, error state, progress, a call "
      "log, counters, a fault plan and unit image files.");
  sim.attr("kLocations") = SimUnit::kLocations;
  sim.attr("kLocationSize") = SimUnit::kLocationSize;
  sim.def(py::init<>())
      .def_static(
          "load",
          [](Path path) {
            auto loaded = std::make_shared<PySimUnit>();
            std::string why;
            if (const Result r = loaded->LoadImage(path.bytes, why); r != 0)
              throw py::value_error("cannot load the unit image '" + path.bytes + "': " +
                                    (why.empty() ? zaq::DescribeCode(r) : why));
            return loaded;
          },
          py::arg("path"), "A unit from a unit image file; ValueError saying why when it does not load.")
      .def(
          "Read",
          [](PySimUnit& u, std::int32_t a1, std::int32_t a2, std::int32_t virtualFlag, std::int32_t a4, std::int32_t Loc,
             std::int32_t Adr, std::int32_t a7, std::int32_t count, std::int32_t a9) {
            TB tb;
            Result r;
            {
              py::gil_scoped_release unlocked;
              r = u.SimUnit::Read(tb, a1, a2, virtualFlag, a4, Loc, Adr, a7, count, a9);
            }
            return Outcome(r, ToBytes(tb));
          },
          "-> (result, tb)")
      .def("WWrite",
           [](PySimUnit& u, std::int32_t a1, std::int32_t a2, std::int32_t virtualFlag, std::int32_t a4, std::int32_t Loc,
              std::int32_t Adr, std::int32_t a7, Bytes tb) {
             Result r;
             {
               py::gil_scoped_release unlocked;
               r = u.SimUnit::WWrite(a1, a2, virtualFlag, a4, Loc, Adr, a7, tb.bytes);
             }
             return CodeOut(r);
           })
      .def("Copy",
           [](PySimUnit& u, std::int32_t a1, std::int32_t a2, std::int32_t virtualFlag, std::int32_t a4,
              std::int32_t dstLoc, std::int32_t dstAdr, std::int32_t a7, std::int32_t count, std::int32_t srcLoc,
              std::int32_t srcAdr) {
             Result r;
             {
               py::gil_scoped_release unlocked;
               r = u.SimUnit::Copy(a1, a2, virtualFlag, a4, dstLoc, dstAdr, a7, count, srcLoc, srcAdr);
             }
             return CodeOut(r);
           })
      .def("Extend", [](py::object self) { return self; }, "The extension object: the unit itself.")
      .def("CopyTBToZAQData",
           [](PySimUnit& u, std::int32_t Loc, std::int32_t Adr, Bytes tb, std::int32_t limit, bool flag) {
             Result r;
             {
               py::gil_scoped_release unlocked;
               r = u.SimUnit::CopyTBToZAQData(Loc, Adr, tb.bytes, limit, flag);
             }
             return CodeOut(r);
           })
      .def(
          "CopyZAQDataToTB",
          [](PySimUnit& u, std::int32_t Loc, std::int32_t Adr, std::int32_t count, bool flag) {
            TB tb;
            Result r;
            {
              py::gil_scoped_release unlocked;
              r = u.SimUnit::CopyZAQDataToTB(tb, Loc, Adr, count, flag);
            }
            return Outcome(r, ToBytes(tb));
          },
          "-> (result, tb)")
      .def(
          "GetInfo",
          [](PySimUnit& u, std::int16_t item) {
            TB tb;
            Result r;
            {
              py::gil_scoped_release unlocked;
              r = u.SimUnit::GetInfo(tb, item);
            }
            return Outcome(r, ToBytes(tb));
          },
          "-> (result, tb)")
      .def("ReadAutoError",
           [](PySimUnit& u) {
             Result r;
             {
               py::gil_scoped_release unlocked;
               r = u.SimUnit::ReadAutoError();
             }
             return CodeOut(r);
           })
      .def("Ae", [](PySimUnit& u) { return zaq::AutoErrorState(u.Ae()); })
      .def("ProgressEnter", [](PySimUnit& u, py::handle, Text caption) { u.ProgressEnter(nullptr, caption.bytes); },
           py::arg("control"), py::arg("caption"))
      .def("ProgressLeave", &SimUnit::ProgressLeave)
      .def(
          "GetProgressControl",
          [](PySimUnit& u) {
            std::shared_ptr<zaq::ProgressControl> control;
            std::string member;
            u.GetProgressControl(control, member);
            auto ours = std::dynamic_pointer_cast<PyProgress>(control);
            return py::make_tuple(ours ? ours->Object() : py::none(), ToStr(member));
          },
          "-> (control, member)")
      // Direct access, without log or faults.
      .def("Peek", &SimUnit::Peek, py::arg("loc"), py::arg("adr"))
      .def("Poke", &SimUnit::Poke, py::arg("loc"), py::arg("adr"), py::arg("value"))
      .def("PeekBlock", [](const PySimUnit& u, int loc, int adr, int count) { return ToBytes(u.PeekBlock(loc, adr, count)); },
           py::arg("loc"), py::arg("adr"), py::arg("count"))
      .def("PokeBlock", [](PySimUnit& u, int loc, int adr, Bytes bytes) { u.PokeBlock(loc, adr, bytes.bytes); },
           py::arg("loc"), py::arg("adr"), py::arg("bytes"))
      .def("EraseLocation", &SimUnit::EraseLocation, py::arg("loc"))
      .def("IsErased", &SimUnit::IsErased, py::arg("loc"))
      .def("SetInfoItem", [](PySimUnit& u, std::int16_t item, Bytes value) { u.SetInfoItem(item, value.bytes); },
           py::arg("item"), py::arg("value"))
      .def("RemoveInfoItem", &SimUnit::RemoveInfoItem, py::arg("item"))
      .def("InfoItems",
           [](const PySimUnit& u) {
             py::dict items;
             for (const auto& [item, value] : u.InfoItems()) items[py::int_(item)] = ToBytes(value);
             return items;
           })
      .def_property(
          "AutoError", [](PySimUnit& u) { return u.AutoError(); },
          [](PySimUnit& u, const zaq::AutoErrorState& state) { u.AutoError() = state; },
          "The automatic error state ReadAutoError reports (a copy; put it back to change it).")
      .def("SetVirtualTable", &SimUnit::SetVirtualTable, py::arg("place"))
      .def("VirtualTable", &SimUnit::VirtualTable)
      .def("ProgressDepth", &SimUnit::ProgressDepth)
      .def("ProgressEnters", &SimUnit::ProgressEnters)
      .def("ProgressLeaves", &SimUnit::ProgressLeaves)
      .def("MaxProgressDepth", &SimUnit::MaxProgressDepth)
      .def("UnbalancedLeaves", &SimUnit::UnbalancedLeaves)
      .def(
          "SetProgressControl",
          [](PySimUnit& u, py::object control, Text member) {
            u.SetProgressControl(control.is_none() ? nullptr : std::make_shared<PyProgress>(control), member.bytes);
          },
          py::arg("control"), py::arg("member"),
          "The object and member GetProgressControl hands out: the component calls control.<member>(percent).")
      .def(
          "SetProgressListener",
          [](PySimUnit& u, py::object listener) {
            if (listener.is_none()) {
              u.SetProgressListener(nullptr);
              return;
            }
            SharedObject held = Share(listener);
            u.SetProgressListener([held](bool enter, int depth) {
              if (State().Pending()) return;
              py::gil_scoped_acquire locked;
              try {
                held->get()(enter, depth);
              } catch (py::error_already_set& raised) {
                if (raised.matches(PyExc_Exception))
                  raised.discard_as_unraisable("the progress listener of a zaq.SimUnit");
                else
                  (void)DescribeRaised("ProgressListener", raised);
              }
            });
          },
          py::arg("listener"), "Called as listener(enter, depth) on every progress enter and leave.")
      .def("EnableLog", &SimUnit::EnableLog, py::arg("on"))
      .def("Log", [](const PySimUnit& u) { return u.Log(); })
      .def("ClearLog", &SimUnit::ClearLog)
      .def("Counters", &SimUnit::Counters, py::arg("member"))
      .def("ResetCounters", &SimUnit::ResetCounters)
      .def(
          "SetCallDelay",
          [](PySimUnit& u, std::chrono::microseconds delay) { u.SetCallDelay(delay); }, py::arg("delay"),
          "Every link call waits this long (seconds, or a datetime.timedelta).")
      .def(
          "SetCallDelay",
          [](PySimUnit& u, double seconds) {
            if (!(seconds >= 0 && seconds < 3600)) throw py::value_error("a call delay is 0 to 3600 seconds");
            u.SetCallDelay(std::chrono::microseconds(static_cast<std::int64_t>(seconds * 1e6)));
          },
          py::arg("delay"))
      .def("FailCall", [](PySimUnit& u, const std::string& member, int nth, py::handle code) { u.FailCall(member, nth, CodeIn(code)); },
           py::arg("member"), py::arg("nth"), py::arg("code"))
      .def("SetTimeOut", &SimUnit::SetTimeOut, py::arg("on"))
      .def("TimeOut", &SimUnit::TimeOut)
      .def("PowerCutAfterWrites", &SimUnit::PowerCutAfterWrites, py::arg("n"))
      .def("PowerIsCut", &SimUnit::PowerIsCut)
      .def("ClearFaults", &SimUnit::ClearFaults)
      .def("SaveImageBytes", [](const PySimUnit& u) { return ToBytes(u.SaveImageBytes()); })
      .def(
          "LoadImageBytes",
          [](PySimUnit& u, Bytes image) {
            std::string why;
            const Result r = u.LoadImageBytes(image.bytes, why);
            return Outcome(r, why);
          },
          py::arg("image"), "-> (result, error)")
      .def("SaveImage", [](const PySimUnit& u, Path path) { return CodeOut(u.SaveImage(path.bytes)); }, py::arg("path"))
      .def(
          "LoadImage",
          [](PySimUnit& u, Path path) {
            std::string why;
            const Result r = u.LoadImage(path.bytes, why);
            return Outcome(r, why);
          },
          py::arg("path"), "-> (result, error)");

  m.def(
      "demo_unit",
      [](const std::string& name) {
        auto made = zaq::demo::MakeDemoUnit(name);
        if (!made) throw py::value_error("no demo unit named '" + name + "' (the demo units: " + DemoNames() + ")");
        return FromImage(made->SaveImageBytes());
      },
      py::arg("name") = "demo", "A fresh built-in demo unit (a zaq.SimUnit).");
  m.def(
      "demo_units",
      [] {
        py::list out;
        for (const auto& unit : zaq::demo::DemoUnits()) out.append(py::make_tuple(unit.name, unit.description));
        return out;
      },
      "The built-in demo units: (name, description), \"demo\" first.");
  m.def(
      "legacy_host_description",
      [](Text projectType) { return Text{zaq::demo::LegacyHostDescription(projectType.bytes)}; }, py::arg("projectType"),
      "The description a host knows of a legacy product that keeps none on the unit (\"\" when unknown). Also zaq.LegacyHostDescription, its published name.");
  m.attr("LegacyHostDescription") = m.attr("legacy_host_description");
}

}  // namespace zaqpy
