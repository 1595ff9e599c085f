// SPDX-License-Identifier: Apache-2.0
// The frame: result codes, variants, the factory, Machine and PCInfo, the
// host objects.
#include <pybind11/stl.h>

#include "Host.h"
#include "Objects.h"
#include "zaq/fat/FAT.h"
#include "zaq/fat/FATOld.h"
#include "zaq/machine/Dummy.h"
#include "zaq/machine/Machine.h"
#include "zaq/frame/PCInfo.h"
#include "zaq/services/ResultCodes.h"
#include "zaq/services/Tools.h"
#include "zaq/net/NetLink.h"
#include "zaq/presets/Preset.h"
#include "zaq/presets/PresetOld.h"
#include "zaq/tables/Actions.h"
#include "zaq/tables/Password.h"
#include "zaq/tables/Schedul.h"
#include "zaq/vars/DSPVars.h"
#include "zaq/vars/DSPVarsFile.h"

namespace zaqpy {

using zaq::Machine;
using zaq::Result;
using zaq::TB;
using zaq::Variant;

// Moves values and objects between Python and the component, and registers the Python classes and
// functions that use these conversions. On the way in, a handle is sorted by its Python type into
// a shared pointer or a Variant, and a type that fits nowhere raises TypeError. On the way out, an
// interface pointer is cast down to a class Python knows, with None for a null pointer. Methods
// that call into a Machine mostly go through Run under a "Class.Method" label, and their results
// return through CodeOut or Outcome. The binding functions near the end hold little logic of their
// own, and BindFrame calls them in turn.
py::object FileTableObject(std::shared_ptr<zaq::IFAT> table, std::shared_ptr<void> owner) {
  // dynamic_pointer_cast gives null both for a null table and for a table of another class, so an
  // absent table falls through both tests and becomes None without a check of its own. The owner
  // travels with the table into Owned.
  if (auto fat = std::dynamic_pointer_cast<zaq::FAT>(table)) return Owned(fat, owner);
  if (auto old = std::dynamic_pointer_cast<zaq::FATOld>(table)) return Owned(old, owner);
  return py::none();
}

// Goes from the interface to the concrete Python class, as FileTableObject does for file tables.
// PresetStoreOf is the way back, so a new kind of store needs a branch in both.
py::object PresetStoreObject(std::shared_ptr<zaq::IPreset> store, std::shared_ptr<void> owner) {
  if (auto current = std::dynamic_pointer_cast<zaq::Preset>(store)) return Owned(current, owner);
  if (auto old = std::dynamic_pointer_cast<zaq::PresetOld>(store)) return Owned(old, owner);
  return py::none();
}

// None becomes a null pointer, which the FactoryPresets setter passes on to the Machine. For the
// two store classes the returned pointer shares ownership with the Python object, so the store
// outlives the Python name it came from.
std::shared_ptr<zaq::IPreset> PresetStoreOf(py::handle object) {
  if (object.is_none()) return nullptr;
  if (py::isinstance<zaq::Preset>(object)) return object.cast<std::shared_ptr<zaq::Preset>>();
  if (py::isinstance<zaq::PresetOld>(object)) return object.cast<std::shared_ptr<zaq::PresetOld>>();
  throw py::type_error("a preset store must be a zaq.Preset or a zaq.PresetOld, not " +
                       std::string(Py_TYPE(object.ptr())->tp_name));
}

// Tests run from the most specific to the general, and an existing Variant passes through with its
// kind intact. A Python bool is a subclass of int, so True becomes the 32-bit number 1. A float
// matches no test and ends in the TypeError.
Variant VariantOf(py::handle value) {
  if (py::isinstance<Variant>(value)) return value.cast<Variant>();
  if (value.is_none()) return Variant();
  if (PyLong_Check(value.ptr())) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    // When the int does not fit a long long, the call returns -1 and sets overflow without
    // raising. That -1 would pass the range test, so the flag has to be tested too: 2**64 is
    // caught by the flag, while 2**31 = 2147483648 fits a long long and is caught by the INT32_MAX
    // limit. Nothing wraps: 4294967295 is refused, not turned into -1.
    if (overflow != 0 || v < INT32_MIN || v > INT32_MAX)
      throw py::value_error("a number of a variant must fit 32 bits (signed): " + py::repr(value).cast<std::string>());
    // A plain int becomes a Long whatever its size; 5 is not narrowed to a byte. The narrower
    // kinds have to be asked for through Variant.Byte or Variant.Int16.
    return Variant::Long(static_cast<std::int32_t>(v));
  }
  if (PyUnicode_Check(value.ptr())) return Variant::Text(EncodeAnsi(value));
  if (PyObject_CheckBuffer(value.ptr())) return Variant::Bytes(BytesOfBuffer(value));
  // Lists and tuples alone are taken as sequences here, so a set or a generator raises TypeError.
  // Variant.ListOf accepts those, since it takes any iterable.
  if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
    Variant::List items;
    // Each element goes through the same rules, so nesting works: [1, ["a", None]] becomes a list
    // holding a Long and an inner list of a Text and an empty value. One unsuitable element raises
    // and discards the whole list.
    for (py::handle item : value) items.push_back(VariantOf(item));
    return Variant::ListOf(std::move(items));
  }
  throw py::type_error("a variant is a zaq.Variant, None, an int, a str, bytes or a list, not " +
                       std::string(Py_TYPE(value.ptr())->tp_name));
}

// The way back from VariantOf, but the kind is lost: empty and null both give None, which
// VariantOf reads as empty, and Byte 7 gives the int 7, which comes back as a Long. Code that must
// keep the kind should hold on to the Variant.
py::object PlainValue(const Variant& value) {
  switch (value.kind()) {
    case Variant::Kind::Empty:
    case Variant::Kind::Null:
      return py::none();
    case Variant::Kind::Byte:
      return py::int_(value.AsByte());
    case Variant::Kind::Int16:
      return py::int_(value.AsInt16());
    case Variant::Kind::Int32:
      return py::int_(value.AsLong());
    case Variant::Kind::Text:
      return DecodeAnsi(value.AsText());
    case Variant::Kind::Bytes:
      return ToBytes(value.AsBytes());
    case Variant::Kind::List: {
      py::list items;
      // Elements are unwrapped recursively, so the result holds plain Python values at every
      // depth. Variant.AsList, by contrast, leaves the elements as Variants with their kinds.
      for (const Variant& item : value.AsList()) items.append(PlainValue(item));
      return items;
    }
  }
  // Reached only for a kind that none of the cases above handles. A kind added to the enumeration
  // needs its own case, or it reads as None in Python.
  return py::none();
}

namespace {

constexpr const char* kOkName = "ZAQ_OK";
constexpr const char* kOkMeaning = "success";

// Native links are shared with the Python object directly, and a link written in Python is wrapped
// in a PyLink. The machine is a parameter because PyLink is built with it, which is why the
// Protocole setter takes a shared pointer and not a plain reference.
std::shared_ptr<zaq::DeviceLink> LinkOf(const std::shared_ptr<Machine>& machine, py::handle link) {
  if (link.is_none()) return nullptr;
  if (py::isinstance<PySimUnit>(link)) return link.cast<std::shared_ptr<PySimUnit>>();
  if (py::isinstance<zaq::net::NetLink>(link)) return link.cast<std::shared_ptr<zaq::net::NetLink>>();
  // The base class is fetched as an attribute of the zaq module when a link is assigned, not while
  // the bindings are being registered. None and the two native classes have returned by now, so
  // they never need this lookup.
  py::object base = py::module_::import("zaq").attr("DeviceLink");
  // Follows Python's own isinstance, so indirect subclasses of DeviceLink pass. An object that
  // merely has the same methods does not.
  if (!py::isinstance(link, base))
    throw py::type_error("Machine.Protocole takes a zaq.SimUnit, a zaq.NetLink or an object of a class deriving from "
                         "zaq.DeviceLink, not " + std::string(Py_TYPE(link.ptr())->tp_name));
  // The handle owns no reference, so reinterpret_borrow takes a new one for the wrapper to keep.
  // Assigning the same Python object twice builds two separate wrappers.
  return std::make_shared<PyLink>(py::reinterpret_borrow<py::object>(link), machine);
}

// Undoes LinkOf: a PyLink hands back the Python object it wraps, so reading Protocole yields the
// object that was assigned and not the wrapper. None means no link, or a link of a class other
// than these three.
py::object LinkObject(const std::shared_ptr<zaq::DeviceLink>& link) {
  if (!link) return py::none();
  if (auto ours = std::dynamic_pointer_cast<PyLink>(link)) return ours->Object();
  if (auto unit = std::dynamic_pointer_cast<PySimUnit>(link)) return py::cast(unit);
  if (auto net = std::dynamic_pointer_cast<zaq::net::NetLink>(link)) return py::cast(net);
  return py::none();
}

// Host objects follow the same scheme as links, with one difference: a Python host needs no base
// class. PyUpgrade::Accepts judges whether the object can take reports.
std::shared_ptr<zaq::UpgradeHost> HostOf(py::handle host) {
  if (host.is_none()) return nullptr;
  if (py::isinstance<RecordingUpgrade>(host)) return host.cast<std::shared_ptr<RecordingUpgrade>>();
  // Testing here makes an unsuitable host raise TypeError at the assignment, and not later when
  // the first report is due.
  if (!PyUpgrade::Accepts(host))
    throw py::type_error("Machine.Upgrade takes a zaq.DefaultUpgrade, an object with SetError(source, code, "
                         "text), a host object with Error, or a callable(source, code, text), not " +
                         std::string(Py_TYPE(host.ptr())->tp_name));
  return std::make_shared<PyUpgrade>(py::reinterpret_borrow<py::object>(host));
}

// Undoes HostOf in the same manner as LinkObject, giving back the user's own object where a
// PyUpgrade wraps one.
py::object HostObject(const std::shared_ptr<zaq::UpgradeHost>& host) {
  if (!host) return py::none();
  if (auto ours = std::dynamic_pointer_cast<PyUpgrade>(host)) return ours->Object();
  if (auto recording = std::dynamic_pointer_cast<RecordingUpgrade>(host)) return py::cast(recording);
  return py::none();
}

py::list Reports(const std::vector<zaq::ErrorReport>& reports) {
  py::list out;
  // Casting a const reference makes pybind11 copy the report. The Python list therefore stays
  // unchanged when the source vector is later cleared or refilled.
  for (const auto& report : reports) out.append(py::cast(report));
  return out;
}

void BindCodes(py::module_& m) {
  // Every code the component names, under its name.
  auto add = [&](std::uint32_t first, std::uint32_t last) {
    for (std::uint32_t code = first; code <= last; ++code)
      if (const zaq::CodeInfo* info = zaq::FindCodeInfo(static_cast<Result>(code)))
        m.attr(info->name) = CodeOut(info->code);
  };
  // Success has no entry in the component's table: it is not a failure
  // to report. A script still reads it by name.
  m.attr("ZAQ_OK") = CodeOut(0);
  add(0, 255);
  add(0x80040000u, 0x800400FFu);
  add(0x80041000u, 0x800410FFu);
  add(0x80042000u, 0x800420FFu);
  add(0x80043000u, 0x800430FFu);
  add(0x80044000u, 0x800440FFu);
  m.def(
      "describe",
      [](py::handle code) {
        const Result value = CodeIn(code);
        if (value == 0) return std::string(kOkName) + " (0): " + kOkMeaning;
        return zaq::DescribeCode(value);
      },
      py::arg("code"),
      "Names a result code. -> \"ZAQ_E_UNIDENTIFIED (0x80040019): meaning\" for a code of the component "
      "(\"ZAQ_OK (0): success\" for 0), its hexadecimal form and \"(unknown code)\" for any other.");
  m.def(
      "code_info",
      [](py::handle code) -> py::object {
        const Result value = CodeIn(code);
        if (value == 0) return py::make_tuple(kOkName, kOkMeaning);
        const zaq::CodeInfo* info = zaq::FindCodeInfo(value);
        if (info == nullptr) return py::none();
        return py::make_tuple(info->name, info->meaning);
      },
      py::arg("code"), "Looks a result code up. -> (name, meaning) of a code of the component, or None.");
  m.def(
      "call_reports", [] { return Reports(State().reports); },
      "The reports of the last component call of this thread, oldest first (what zaq.check looks at).");
  m.def("table_file_key", [] { return Text{zaq::TableFileKey()}; },
        "The key of the password, action and scheduler file images. Also zaq.TableFileKey, its published name.");
  m.attr("TableFileKey") = m.attr("table_file_key");
  m.def(
      "set_table_file_key", [](Text key) { zaq::SetTableFileKey(key.bytes); }, py::arg("key"),
      "Sets the key of the table file images for this process. Also zaq.SetTableFileKey, its published name.");
  m.attr("SetTableFileKey") = m.attr("set_table_file_key");
  m.def("reset_table_file_key", &zaq::ResetTableFileKey, "Back to the setting ZAQ_TABLE_KEY or the built-in key. Also zaq.ResetTableFileKey, its published name.");
  m.attr("ResetTableFileKey") = m.attr("reset_table_file_key");
}

void BindVariant(py::module_& m) {
  py::class_<Variant> variant(m, "Variant",
                              "A value of the description store and of the variant arguments: empty, null, byte, "
                              "16-bit, 32-bit, text, byte array or list.");
  py::enum_<Variant::Kind>(variant, "Kind")
      .value("Empty", Variant::Kind::Empty)
      .value("Null", Variant::Kind::Null)
      .value("Byte", Variant::Kind::Byte)
      .value("Int16", Variant::Kind::Int16)
      .value("Int32", Variant::Kind::Int32)
      .value("Text", Variant::Kind::Text)
      .value("Bytes", Variant::Kind::Bytes)
      .value("List", Variant::Kind::List);
  variant.def(py::init<>(), "Makes a new, empty object.")
      .def(py::init([](py::handle value) { return VariantOf(value); }), py::arg("value"),
           "From a plain value: None, an int (32-bit), a str, bytes or a list.")
      .def_static("MakeNull", &Variant::MakeNull, "Makes a null Variant. -> zaq.Variant")
      .def_static("Byte", &Variant::Byte, py::arg("value"), "Makes a Variant holding a byte. -> zaq.Variant")
      .def_static("Int16", &Variant::Int16, py::arg("value"), "Makes a Variant holding a 16-bit integer. -> zaq.Variant")
      .def_static("Long", &Variant::Long, py::arg("value"), "Makes a Variant holding a 32-bit integer. -> zaq.Variant")
      .def_static("Text", [](Text value) { return Variant::Text(value.bytes); }, py::arg("value"), "Makes a Variant holding a text. -> zaq.Variant")
      .def_static("Bytes", [](Bytes value) { return Variant::Bytes(value.bytes); }, py::arg("value"), "Makes a Variant holding a byte array. -> zaq.Variant")
      .def_static(
          "ListOf",
          [](py::iterable items) {
            Variant::List list;
            for (py::handle item : items) list.push_back(VariantOf(item));
            return Variant::ListOf(std::move(list));
          },
          py::arg("value"), "Makes a Variant holding a list of values. -> zaq.Variant")
      .def("kind", &Variant::kind, "The kind of value the Variant holds (zaq.Variant.Kind).")
      .def("IsEmpty", &Variant::IsEmpty, "Whether the Variant holds nothing. -> bool")
      .def("IsNull", &Variant::IsNull, "Whether the Variant is null. -> bool")
      .def("IsNumber", &Variant::IsNumber, "Whether the Variant holds a number. -> bool")
      .def("AsByte", &Variant::AsByte, "The value as a byte. -> int")
      .def("AsInt16", &Variant::AsInt16, "The value as a 16-bit integer. -> int")
      .def("AsLong", &Variant::AsLong, "The value as a 32-bit integer. -> int")
      .def("AsText", [](const Variant& v) { return Text{v.AsText()}; }, "The value as a text. -> str")
      .def("AsBytes", [](const Variant& v) { return Bytes{v.AsBytes()}; }, "The value as a byte array. -> bytes")
      .def("AsList", [](const Variant& v) { return v.AsList(); }, "The value as a list of values. -> list")
      .def("Describe", [](const Variant& v) { return Text{v.Describe()}; }, "The value as a text for a reader, with its kind. -> str")
      .def_property_readonly("value", &PlainValue, "The plain Python value (None for empty and null).")
      .def("__eq__",
           [](const Variant& a, py::handle b) -> py::object {
             try {
               return py::bool_(a == VariantOf(b));
             } catch (const py::type_error&) {
               return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             }
           })
      .def("__repr__", [](const Variant& v) { return "zaq.Variant(" + py::repr(DecodeAnsi(v.Describe())).cast<std::string>() + ")"; });
}

void BindHosts(py::module_& m) {
  py::class_<zaq::ErrorReport>(m, "ErrorReport", "One report of the component: its source class, code and text.")
      .def_property_readonly("source", [](const zaq::ErrorReport& r) { return Text{r.source}; }, "The class that made the report (str).")
      .def_property_readonly("code", [](const zaq::ErrorReport& r) { return CodeOut(r.code); }, "The report's result code (int).")
      .def_property_readonly("text", [](const zaq::ErrorReport& r) { return Text{r.text}; }, "The report's text (str).")
      .def("__repr__", [](const zaq::ErrorReport& r) {
        return "zaq.ErrorReport(" + py::repr(DecodeAnsi(r.source)).cast<std::string>() + ", " + zaq::CodeHex(r.code) +
               ", " + py::repr(DecodeAnsi(r.text)).cast<std::string>() + ")";
      });
  py::class_<RecordingUpgrade, std::shared_ptr<RecordingUpgrade>>(
      m, "DefaultUpgrade", "The default host object: its error sink records every report and returns its code.")
      .def(py::init<>(), "Makes a new, empty object.")
      .def("Sink", [](py::object self) { return self; }, "The error sink: this object.")
      .def("Reports", [](const RecordingUpgrade& host) { return Reports(host.Reports()); }, "The reports received, oldest first. -> list of zaq.ErrorReport")
      .def("Clear", &RecordingUpgrade::Clear, "Forgets everything held (the reports, the entries). -> None");
}

// A pointer to a const getter without arguments. Casting to it picks that overload where Machine
// uses one name for both reading and writing.
template <class T>
using Getter = std::shared_ptr<T> (Machine::*)() const;

void BindMachine(py::module_& m) {
  py::class_<zaq::Dummy, std::shared_ptr<zaq::Dummy>>(m, "Dummy", "The factory control, the one class a host creates.")
      .def(py::init<>(), "Makes a new, empty object.")
      .def("TypeName", &zaq::Dummy::TypeName, "The name of the object's class. -> str")
      .def(
          "CreateInterface",
          [](zaq::Dummy& factory, Text aObjectType) -> py::object {
            auto object = factory.CreateInterface(aObjectType.bytes);
            if (auto machine = std::dynamic_pointer_cast<Machine>(object)) return py::cast(machine);
            if (auto info = std::dynamic_pointer_cast<zaq::PCInfo>(object)) return py::cast(info);
            return py::none();
          },
          py::arg("aObjectType"), "A new Machine or PCInfo (exact names); None for any other name.")
      .def("CreateMachine", &zaq::Dummy::CreateMachine, "Creates a Machine. -> zaq.Machine")
      .def("CreatePCInfo", &zaq::Dummy::CreatePCInfo, "Creates an empty description store. -> zaq.PCInfo");

  using MachinePtr = std::shared_ptr<Machine>;
  py::class_<Machine, MachinePtr> machine(
      m, "Machine",
      "One connected unit. Set Upgrade (the host object) and Protocole (the device link), then ReadInfo, "
      "ReadVars and work with the sub-objects; Destroy at the end. A sub-object keeps its Machine alive.");
  machine.def_static("Create", &Machine::Create, "Creates a Machine. -> zaq.Machine")
      .def("TypeName", &Machine::TypeName, "The name of the object's class. -> str")
      .def_property(
          "AppPath", [](const Machine& self) { return Text{self.AppPath()}; },
          [](Machine& self, Text value) { self.AppPath(value.bytes); }, "The host's folder, where the file tables keep the records of changes (str).")
      .def_property(
          "CompletesCutChanges", [](const Machine& self) { return self.CompletesCutChanges(); },
          [](Machine& self, bool value) { self.CompletesCutChanges(value); },
          "A file table completes a change of this host cut short when it loads (False: a host that only reads).")
      .def("Destroy", [](Machine& self) { Run("Machine.Destroy", [&] { self.Destroy(); }); }, "Releases the object and what it holds; later calls raise zaq.RunTimeError. -> None")
      .def_property(
          "Protocole", [](const Machine& self) { return LinkObject(self.Protocole()); },
          [](const MachinePtr& self, py::handle link) {
            auto device = LinkOf(self, link);
            Run("Machine.Protocole", [&] { self->Protocole(std::move(device)); });
          },
          "The device link: a zaq.SimUnit, a zaq.NetLink or an object of a class deriving from zaq.DeviceLink.");
  auto sub = [&](const char* name, auto getter, const char* doc) {
    machine.def_property_readonly(name, [getter](const MachinePtr& self) -> py::object {
      auto object = ((*self).*getter)();
      using T = typename decltype(object)::element_type;
      if constexpr (std::is_same_v<T, zaq::IFAT>)
        return FileTableObject(object, self);
      else if constexpr (std::is_same_v<T, zaq::IPreset>)
        return PresetStoreObject(object, self);
      else
        return Owned(object, self);
    }, doc);
  };
  BindWith(machine, "Destroy", [](Machine& self) { Run("Machine.Destroy", [&] { self.Destroy(); }); });
  sub("DSPVars", static_cast<Getter<zaq::DSPVars>>(&Machine::DSPVars), "The unit's variable tables (a zaq.DSPVars), or None before ReadInfo has created them.");
  sub("DSPVarsFile", static_cast<Getter<zaq::DSPVarsFile>>(&Machine::DSPVarsFile), "The preset and settings buffers (a zaq.DSPVarsFile), or None before ReadInfo has created them.");
  sub("UserPresets", static_cast<Getter<zaq::IPreset>>(&Machine::UserPresets), "The unit's user preset store (a zaq.Preset or zaq.PresetOld), or None before ReadInfo has created it.");
  sub("PCFiles", static_cast<Getter<zaq::IFAT>>(&Machine::PCFiles), "The unit's PC file table (a zaq.FAT or zaq.FATOld), or None before ReadInfo has created it.");
  sub("Info", static_cast<Getter<zaq::PCInfo>>(&Machine::Info), "The unit's description store (a zaq.PCInfo), or None before ReadInfo.");
  sub("Pwd", static_cast<Getter<zaq::PassWord>>(&Machine::Pwd), "The unit's password table (a zaq.Password), or None before ReadInfo has created it.");
  sub("Actions", static_cast<Getter<zaq::Actions>>(&Machine::Actions), "The unit's action table (a zaq.Actions), or None before ReadInfo has created it.");
  sub("Schedul", static_cast<Getter<zaq::Schedul>>(&Machine::Schedul), "The unit's scheduler (a zaq.Schedul), or None before ReadInfo has created it.");
  machine.def_property(
      "FactoryPresets",
      [](const MachinePtr& self) { return PresetStoreObject(self->FactoryPresets(), self); },
      [](const MachinePtr& self, py::handle store) {
        auto replacement = PresetStoreOf(store);
        Run("Machine.FactoryPresets", [&] { self->FactoryPresets(std::move(replacement)); });
      },
      "The factory preset store; putting one (beside the published interface) links it to this Machine.");
  machine
      .def_property(
          "Upgrade", [](const Machine& self) { return HostObject(self.Upgrade()); },
          [](Machine& self, py::handle host) { self.Upgrade(HostOf(host)); },
          "The host object: a zaq.DefaultUpgrade, an object with SetError(source, code, text), a host object "
          "with Error, or a callable(source, code, text). Its sink receives every report.")
      .def_property_readonly("SerialNumber", [](const Machine& self) { return Text{self.SerialNumber()}; }, "The unit's serial number, from ReadInfo (str).")
      .def_property_readonly("GlobalInformationType", &Machine::GlobalInformationType, "The type of the unit's global information block, from ReadInfo (int).")
      .def_property_readonly("ProtocoleVersion", &Machine::ProtocoleVersion, "The unit's protocol version, from ReadInfo (int).")
      .def("Invalidate", [](Machine& self) { return CodeOut(Run("Machine.Invalidate", [&] { return self.Invalidate(); })); }, "Forgets what was read from the unit, so that the next use reads it again. -> result")
      .def(
          "ReadInfo",
          [](Machine& self, std::optional<std::uint8_t> aLoc, std::optional<std::int32_t> aAdr) {
            return CodeOut(Run("Machine.ReadInfo", [&] { return self.ReadInfo(aLoc, aAdr); }));
          },
          py::arg("aLoc") = py::none(), py::arg("aAdr") = py::none(), "Identifies the unit and creates the sub-objects it calls for. -> result")
      .def(
          "ReadPCInfo",
          [](Machine& self, bool ForceErase) {
            return CodeOut(Run("Machine.ReadPCInfo", [&] { return self.ReadPCInfo(ForceErase); }));
          },
          py::arg("ForceErase") = true, "Reads the unit's description file into Info. -> result")
      .def(
          "QuickInfo",
          [](Machine& self) {
            std::string type, name, subName, identity, version;
            std::uint8_t hardType = 0, hardVersion = 0;
            const Result r = Run("Machine.QuickInfo", [&] {
              return self.QuickInfo(type, name, subName, identity, version, hardType, hardVersion);
            });
            return Outcome(r, ToStr(type), ToStr(name), ToStr(subName), ToStr(identity), ToStr(version), hardType,
                           hardVersion);
          },
          "Identifies the unit in brief, without reading its tables. -> (result, ProjectType, ProjectName, ProjectSubName, Identity, Version, HardType, HardVersion)")
      .def("ReadGlobalInformation",
           [](Machine& self) {
             return CodeOut(Run("Machine.ReadGlobalInformation", [&] { return self.ReadGlobalInformation(); }));
           }, "Reads the unit's global information block. -> result")
      .def(
          "CreateObjectsFromInfo",
          [](Machine& self, std::uint8_t aFatType) {
            return CodeOut(Run("Machine.CreateObjectsFromInfo", [&] { return self.CreateObjectsFromInfo(aFatType); }));
          },
          py::arg("aFatType"), "Creates the sub-objects (file tables, presets, tables) the identification calls for. -> result")
      .def(
          "ChooseFat",
          [](Machine& self, std::uint8_t aFatVersion) {
            return CodeOut(Run("Machine.ChooseFat", [&] { return self.ChooseFat(aFatVersion); }));
          },
          py::arg("aFatVersion"), "Chooses the file table format of the unit's PC files. -> result")
      .def(
          "ChoosePresetFat",
          [](Machine& self, std::uint8_t aFatVersion) {
            return CodeOut(Run("Machine.ChoosePresetFat", [&] { return self.ChoosePresetFat(aFatVersion); }));
          },
          py::arg("aFatVersion"), "Chooses the file table format of the unit's presets. -> result")
      .def(
          "ReadVars",
          [](Machine& self, bool ForceRead) {
            return CodeOut(Run("Machine.ReadVars", [&] { return self.ReadVars(ForceRead); }));
          },
          py::arg("ForceRead") = false, "Reads the unit's variable table (needed before presets, settings and backups). -> result")
      .def(
          "ReadVar",
          [](Machine& self, Text VarName) {
            TB value;
            const Result r = Run("Machine.ReadVar", [&] { return self.ReadVar(value, VarName.bytes); });
            return Outcome(r, ToBytes(value));
          },
          py::arg("VarName"), "Reads a variable's value from the unit. -> (result, Value)")
      .def(
          "WriteVar",
          [](Machine& self, Bytes Value, Text VarName) {
            return CodeOut(Run("Machine.WriteVar", [&] { return self.WriteVar(Value.bytes, VarName.bytes); }));
          },
          py::arg("Value"), py::arg("VarName"), "Writes a variable's value to the unit. -> result")
      // Beside the published interface.
      .def_property_readonly("StoredProtocoleVersion", &Machine::StoredProtocoleVersion, "The protocol version the unit stores (int).")
      .def_property_readonly("KernelInfoCount", &Machine::KernelInfoCount, "The number of identification items read from the unit's kernel (int).")
      .def_property_readonly("FlashInfoCount", &Machine::FlashInfoCount, "The number of identification items read from the unit's flash (int).")
      .def_property_readonly("InfoRead", &Machine::InfoRead, "Whether ReadInfo has identified the unit. -> bool")
      .def_property_readonly("VarsRead", &Machine::VarsRead, "Whether ReadVars has loaded the variable table. -> bool")
      .def(
          "LookupProjectName",
          [](const Machine& self, Text projectType) {
            std::string name, subName;
            const Result r = self.LookupProjectName(projectType.bytes, name, subName);
            return Outcome(r, ToStr(name), ToStr(subName));
          },
          py::arg("projectType"), "Gives the product name of a project type. -> (result, name, subName): the product of a project type (\"PT04\").");
}

void BindPCInfo(py::module_& m) {
  py::class_<zaq::TPCFileVar>(m, "TPCFileVar", "One entry of the description store: a name and its value.")
      .def(py::init([](Text Name, py::handle Value) { return zaq::TPCFileVar{Name.bytes, VariantOf(Value)}; }),
           py::arg("Name") = Text{}, py::arg("Value") = py::none(), "Makes an entry of a name and a value.")
      .def_property(
          "Name", [](const zaq::TPCFileVar& v) { return Text{v.Name}; },
          [](zaq::TPCFileVar& v, Text name) { v.Name = name.bytes; }, "The name (str).")
      .def_property(
          "Value", [](const zaq::TPCFileVar& v) { return v.Value; },
          [](zaq::TPCFileVar& v, py::handle value) { v.Value = VariantOf(value); }, "The value (str).")
      .def("__repr__", [](const zaq::TPCFileVar& v) {
        return "zaq.TPCFileVar(" + py::repr(DecodeAnsi(v.Name)).cast<std::string>() + ", " +
               py::repr(DecodeAnsi(v.Value.Describe())).cast<std::string>() + ")";
      });

  py::class_<zaq::PCInfo, std::shared_ptr<zaq::PCInfo>>(m, "PCInfo", "The description store of a unit.")
      .def("TypeName", &zaq::PCInfo::TypeName, "The name of the object's class. -> str")
      .def("Destroy", [](zaq::PCInfo& self) { Run("PCInfo.Destroy", [&] { self.Destroy(); }); }, "Releases the object and what it holds; later calls raise zaq.RunTimeError. -> None")
      .def("Clear", [](zaq::PCInfo& self) { return CodeOut(Run("PCInfo.Clear", [&] { return self.Clear(); })); }, "Removes every entry of the store. -> result")
      .def(
          "AddFromBuffer",
          [](zaq::PCInfo& self, Text InputBuffer) {
            return Run("PCInfo.AddFromBuffer", [&] { return self.AddFromBuffer(InputBuffer.bytes); });
          },
          py::arg("InputBuffer"), "Adds the keys of a description text; False when it does not parse.")
      .def(
          "Value", [](const zaq::PCInfo& self, Text VarName) { return self.Value(VarName.bytes); }, py::arg("VarName"),
          "The value of a key (an empty Variant when there is none).")
      .def(
          "Value",
          [](zaq::PCInfo& self, Text VarName, py::handle value) {
            Variant v = VariantOf(value);
            self.Value(VarName.bytes, v);
          },
          py::arg("VarName"), py::arg("value"), "Puts the value of a key.")
      .def(
          "CopyFrom", [](zaq::PCInfo& self, const zaq::PCInfo& aSource) { self.CopyFrom(aSource); },
          py::arg("aSource"), "Copies every entry of another description store into this one. -> None")
      .def("GetAll", &zaq::PCInfo::GetAll, "Every entry in order, entry 0 the unnamed placeholder.")
      .def(
          "FindIndex", [](const zaq::PCInfo& self, Text name) { return self.FindIndex(name.bytes); }, py::arg("name"), "The index of an entry by name. -> int, -1 when there is none");
}

}  // namespace

void BindFrame(py::module_& m) {
  // pybind11 writes a method's signature text when the method is registered, using the Python
  // names of the classes known by then. Variant therefore comes before the description store that
  // returns it, and PCInfo before the factory that creates it.
  BindCodes(m);
  BindVariant(m);
  BindHosts(m);
  BindPCInfo(m);
  BindMachine(m);
}

}  // namespace zaqpy
