// SPDX-License-Identifier: Apache-2.0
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

// Builds the unit that Python sees from image bytes. The class registered below wraps PySimUnit,
// so a demo unit made elsewhere is carried over through its saved image instead of being handed
// out directly.
std::shared_ptr<PySimUnit> FromImage(const TB& image) {
  auto unit = std::make_shared<PySimUnit>();
  std::string why;
  // The image comes from a unit built a moment ago and not from the user, so a failure here is a
  // fault of the program. pybind11 turns this exception into a RuntimeError, while an unknown demo
  // name gives a ValueError.
  if (unit->LoadImageBytes(image, why) != 0) throw std::logic_error("a demo unit's image does not load: " + why);
  return unit;
}

std::string DemoNames() {
  std::string names;
  // The separator is added before each name but the first, so two units read as "a, b" with no
  // trailing comma. Used for the message about an unknown name.
  for (const auto& unit : zaq::demo::DemoUnits()) names += (names.empty() ? "" : ", ") + unit.name;
  return names;
}

}  // namespace

void BindSim(py::module_& m) {
  py::class_<zaq::AutoErrorState>(m, "AutoErrorState", "The automatic error state of a unit.")
      .def(py::init<>(), "Makes a new, empty object.")
      .def(py::init([](bool AE_TimeOut, bool AE_IsInKernel) { return zaq::AutoErrorState{AE_TimeOut, AE_IsInKernel}; }),
           py::arg("AE_TimeOut"), py::arg("AE_IsInKernel") = false, "Makes an automatic error state of its two flags.")
      .def_readwrite("AE_TimeOut", &zaq::AutoErrorState::AE_TimeOut, "Whether the unit's automatic error state reports a time-out (bool).")
      .def_readwrite("AE_IsInKernel", &zaq::AutoErrorState::AE_IsInKernel, "Whether the unit's automatic error state says it is in its kernel (bool).")
      .def("__repr__", [](const zaq::AutoErrorState& s) {
        return std::string("zaq.AutoErrorState(AE_TimeOut=") + (s.AE_TimeOut ? "True" : "False") +
               ", AE_IsInKernel=" + (s.AE_IsInKernel ? "True" : "False") + ")";
      });

  py::class_<SimUnit::Call>(m, "SimCall", "One logged call of a simulated unit.")
      .def_readonly("member", &SimUnit::Call::member, "The member called (str).")
      .def_readonly("args", &SimUnit::Call::args, "The call's arguments (tuple).")
      .def_property_readonly("data", [](const SimUnit::Call& c) { return ToBytes(c.data); }, "The bytes the call moved (bytes).")
      .def_property_readonly("result", [](const SimUnit::Call& c) { return CodeOut(c.result); }, "The call's result code (int).");
  py::class_<SimUnit::Counter>(m, "SimCounter", "The calls of one member, the bytes they moved and their time.")
      .def_readonly("calls", &SimUnit::Counter::calls, "The number of calls (int).")
      .def_readonly("bytes", &SimUnit::Counter::bytes, "The bytes the calls moved (int).")
      .def_readonly("seconds", &SimUnit::Counter::seconds, "The time the calls took, in seconds (float).");

  // The link members take the arguments a Python link's members take and
  // answer as they answer, so a link can hand its calls straight on.
  py::class_<PySimUnit, std::shared_ptr<PySimUnit>> sim(
      m, "SimUnit", py::is_final(),
      "A simulated unit behind the device link: memory, identification items, error state, progress, a call "
      "log, counters, a fault plan and unit image files.");
  sim.attr("kLocations") = SimUnit::kLocations;
  sim.attr("kLocationSize") = SimUnit::kLocationSize;
  sim.def(py::init<>(), "Makes a new, empty object.")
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
          "Reads from the unit's memory, as the device link does. -> (result, tb)")
      .def("WWrite",
           [](PySimUnit& u, std::int32_t a1, std::int32_t a2, std::int32_t virtualFlag, std::int32_t a4, std::int32_t Loc,
              std::int32_t Adr, std::int32_t a7, Bytes tb) {
             Result r;
             {
               py::gil_scoped_release unlocked;
               r = u.SimUnit::WWrite(a1, a2, virtualFlag, a4, Loc, Adr, a7, tb.bytes);
             }
             return CodeOut(r);
           }, "Writes a byte array to the unit's memory, as the device link does. -> result")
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
           }, "Copies count bytes within the unit's memory, as the device link does. -> result")
      .def("Extend", [](py::object self) { return self; }, "The extension object: the unit itself.")
      .def("CopyTBToZAQData",
           [](PySimUnit& u, std::int32_t Loc, std::int32_t Adr, Bytes tb, std::int32_t limit, bool flag) {
             Result r;
             {
               py::gil_scoped_release unlocked;
               r = u.SimUnit::CopyTBToZAQData(Loc, Adr, tb.bytes, limit, flag);
             }
             return CodeOut(r);
           }, "Writes a byte array to the unit up to a limit address, as the device link does. -> result")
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
          "Reads count bytes of the unit's memory, as the device link does. -> (result, tb)")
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
          "Answers an identification item, as the device link does. -> (result, tb)")
      .def("ReadAutoError",
           [](PySimUnit& u) {
             Result r;
             {
               py::gil_scoped_release unlocked;
               r = u.SimUnit::ReadAutoError();
             }
             return CodeOut(r);
           }, "Reads the unit's automatic error state, as the device link does. -> result")
      .def("Ae", [](PySimUnit& u) { return zaq::AutoErrorState(u.Ae()); }, "The unit's automatic error state. -> a zaq.AutoErrorState")
      .def("ProgressEnter", [](PySimUnit& u, py::handle, Text caption) { u.ProgressEnter(nullptr, caption.bytes); },
           py::arg("control"), py::arg("caption"), "Enters a progress display, as the device link does. -> None")
      .def("ProgressLeave", &SimUnit::ProgressLeave, "Leaves a progress display, as the device link does. -> None")
      .def(
          "GetProgressControl",
          [](PySimUnit& u) {
            std::shared_ptr<zaq::ProgressControl> control;
            std::string member;
            u.GetProgressControl(control, member);
            auto ours = std::dynamic_pointer_cast<PyProgress>(control);
            return py::make_tuple(ours ? ours->Object() : py::none(), ToStr(member));
          },
          "Gives the host's progress display, as the device link does. -> (control, member)")
      // Direct access, without log or faults.
      .def("Peek", &SimUnit::Peek, py::arg("loc"), py::arg("adr"), "A byte of the unit's memory. -> int")
      .def("Poke", &SimUnit::Poke, py::arg("loc"), py::arg("adr"), py::arg("value"), "Writes a byte into the unit's memory, bypassing the link. -> None")
      .def("PeekBlock", [](const PySimUnit& u, int loc, int adr, int count) { return ToBytes(u.PeekBlock(loc, adr, count)); },
           py::arg("loc"), py::arg("adr"), py::arg("count"), "Bytes of the unit's memory. -> bytes")
      .def("PokeBlock", [](PySimUnit& u, int loc, int adr, Bytes bytes) { u.PokeBlock(loc, adr, bytes.bytes); },
           py::arg("loc"), py::arg("adr"), py::arg("bytes"), "Writes bytes into the unit's memory, bypassing the link. -> None")
      .def("EraseLocation", &SimUnit::EraseLocation, py::arg("loc"), "Erases a location of the unit's memory (every byte 0xFF). -> None")
      .def("IsErased", &SimUnit::IsErased, py::arg("loc"), "Whether a location has not been written since it was last erased. -> bool")
      .def("SetInfoItem", [](PySimUnit& u, std::int16_t item, Bytes value) { u.SetInfoItem(item, value.bytes); },
           py::arg("item"), py::arg("value"), "Sets an identification item the unit answers. -> None")
      .def("RemoveInfoItem", &SimUnit::RemoveInfoItem, py::arg("item"), "Removes an identification item from the unit. -> None")
      .def("InfoItems",
           [](const PySimUnit& u) {
             py::dict items;
             for (const auto& [item, value] : u.InfoItems()) items[py::int_(item)] = ToBytes(value);
             return items;
           }, "The identification items the unit answers. -> dict of item number to bytes")
      .def_property(
          "AutoError", [](PySimUnit& u) { return u.AutoError(); },
          [](PySimUnit& u, const zaq::AutoErrorState& state) { u.AutoError() = state; },
          "The automatic error state ReadAutoError reports (a copy; put it back to change it).")
      .def("SetVirtualTable", &SimUnit::SetVirtualTable, py::arg("place"), "Places the unit's virtual table at (location, address), or removes it (None). -> None")
      .def("VirtualTable", &SimUnit::VirtualTable, "Where the unit's virtual table lies. -> (location, address), or None")
      .def("ProgressDepth", &SimUnit::ProgressDepth, "The current nesting of progress displays. -> int")
      .def("ProgressEnters", &SimUnit::ProgressEnters, "The number of progress displays entered. -> int")
      .def("ProgressLeaves", &SimUnit::ProgressLeaves, "The number of progress displays left. -> int")
      .def("MaxProgressDepth", &SimUnit::MaxProgressDepth, "The deepest nesting of progress displays seen. -> int")
      .def("UnbalancedLeaves", &SimUnit::UnbalancedLeaves, "The number of progress leaves without their enter. -> int")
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
      .def("EnableLog", &SimUnit::EnableLog, py::arg("on"), "Turns the call log on or off. -> None")
      .def("Log", [](const PySimUnit& u) { return u.Log(); }, "The logged calls, oldest first. -> list of zaq.SimCall")
      .def("ClearLog", &SimUnit::ClearLog, "Empties the call log. -> None")
      .def("Counters", &SimUnit::Counters, py::arg("member"), "The calls of a member, the bytes they moved and their time. -> a zaq.SimCounter")
      .def("ResetCounters", &SimUnit::ResetCounters, "Sets every counter back to zero. -> None")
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
           py::arg("member"), py::arg("nth"), py::arg("code"), "Plans a fault: the given call of a member fails with a code. -> None")
      .def("SetTimeOut", &SimUnit::SetTimeOut, py::arg("on"), "Turns time-out mode on or off: every transfer and GetInfo then fails with ZAQ_E_LINK_TIMEOUT. -> None")
      .def("TimeOut", &SimUnit::TimeOut, "Whether time-out mode is on. -> bool")
      .def("PowerCutAfterWrites", &SimUnit::PowerCutAfterWrites, py::arg("n"), "Plans a power cut: the writes after the given count are lost. -> None")
      .def("PowerIsCut", &SimUnit::PowerIsCut, "Whether a planned power cut has happened. -> bool")
      .def("ClearFaults", &SimUnit::ClearFaults, "Removes every planned fault (FailCall, PowerCutAfterWrites, SetTimeOut). -> None")
      .def("SaveImageBytes", [](const PySimUnit& u) { return ToBytes(u.SaveImageBytes()); }, "The unit as the bytes of an image file. -> bytes")
      .def(
          "LoadImageBytes",
          [](PySimUnit& u, Bytes image) {
            std::string why;
            const Result r = u.LoadImageBytes(image.bytes, why);
            return Outcome(r, why);
          },
          py::arg("image"), "Loads the unit from the bytes of an image file. -> (result, error)")
      .def("SaveImage", [](const PySimUnit& u, Path path) { return CodeOut(u.SaveImage(path.bytes)); }, py::arg("path"), "Writes the unit to an image file. -> result")
      .def(
          "LoadImage",
          [](PySimUnit& u, Path path) {
            std::string why;
            const Result r = u.LoadImage(path.bytes, why);
            return Outcome(r, why);
          },
          py::arg("path"), "Loads the unit from an image file. -> (result, error)");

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
