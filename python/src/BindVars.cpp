// SPDX-License-Identifier: Apache-2.0
// The variable tables, values, and the preset and settings buffers.
#include <pybind11/stl.h>

#include "Objects.h"
#include "zaq/machine/Machine.h"
#include "zaq/vars/DSPVars.h"
#include "zaq/vars/DSPVarsFile.h"
#include "zaq/vars/PresetHeaderInfo.h"

namespace zaqpy {

using zaq::DSPVars;
using zaq::DSPVarsFile;
using zaq::PresetHeaderInfo;
using zaq::Result;
using zaq::TB;

namespace {

void BindRecords(py::module_& m) {
  py::class_<zaq::tDspVar> var(m, "tDspVar", "One variable of the unit's variable table.");
  var.def(py::init<>(), "Makes a new, empty object.")
      .def_readwrite("Adr", &zaq::tDspVar::Adr, "The address on the unit (int).")
      .def_readwrite("Loc", &zaq::tDspVar::Loc, "The location on the unit (int).")
      .def_readwrite("Size", &zaq::tDspVar::Size, "The size in bytes (int).")
      .def_readwrite("Attr", &zaq::tDspVar::Attr, "The variable's attributes (int).")
      .def_readwrite("Group", &zaq::tDspVar::Group, "The index of the variable's group (int).")
      .def_readwrite("Pos", &zaq::tDspVar::Pos, "The variable's position (int).")
      .def_readwrite("Offset", &zaq::tDspVar::Offset, "The variable's offset in its group (int).")
      .def("__repr__", [](const zaq::tDspVar& v) {
        return "zaq.tDspVar(" + py::repr(DecodeAnsi(v.Name)).cast<std::string>() + ", Size=" + std::to_string(v.Size) +
               ", Group=" + std::to_string(v.Group) + ", Offset=" + std::to_string(v.Offset) + ")";
      });
  ZAQPY_TEXT_FIELD(var, zaq::tDspVar, Name, "The name (str).");
  ZAQPY_TEXT_FIELD(var, zaq::tDspVar, GroupName, "The name of the variable's group (str).");
  py::class_<zaq::tDspGroup> group(m, "tDspGroup", "One group: the block of unit memory its variables lie in.");
  group.def(py::init<>(), "Makes a new, empty object.")
      .def_readwrite("Loc", &zaq::tDspGroup::Loc, "The location on the unit (int).")
      .def_readwrite("Adr", &zaq::tDspGroup::Adr, "The address on the unit (int).")
      .def_readwrite("Size", &zaq::tDspGroup::Size, "The size in bytes (int).")
      .def_readwrite("VarIdx", &zaq::tDspGroup::VarIdx, "The index of the group's first variable (int).")
      .def_readwrite("LastPos", &zaq::tDspGroup::LastPos, "The position past the group's last variable (int).")
      .def_readwrite("VirtualLoc", &zaq::tDspGroup::VirtualLoc, "The group's virtual location (int).");
  ZAQPY_TEXT_FIELD(group, zaq::tDspGroup, Name, "The name (str).");

  py::class_<PresetHeaderInfo, std::shared_ptr<PresetHeaderInfo>> header(
      m, "PresetHeaderInfo", "The header of a preset buffer: factory preset, dates and times, password.");
  header.def(py::init<>(), "Makes a new, empty object.").def_readwrite("HasPassword", &PresetHeaderInfo::HasPassword, "Whether the preset has a password (bool).");
  ZAQPY_TEXT_FIELD(header, PresetHeaderInfo, Factory, "Whether the preset is a factory preset (bool).");
  ZAQPY_TEXT_FIELD(header, PresetHeaderInfo, DateC, "The date of creation (int).");
  ZAQPY_TEXT_FIELD(header, PresetHeaderInfo, DateM, "The date of the last change (int).");
  ZAQPY_TEXT_FIELD(header, PresetHeaderInfo, HeureC, "The time of creation (int).");
  ZAQPY_TEXT_FIELD(header, PresetHeaderInfo, HeureM, "The time of the last change (int).");
  ZAQPY_TEXT_FIELD(header, PresetHeaderInfo, Password, "The preset's password (str).");
  header.def("__repr__", [](const PresetHeaderInfo& h) {
    auto q = [](const std::string& t) { return py::repr(DecodeAnsi(t)).cast<std::string>(); };
    return "zaq.PresetHeaderInfo(Factory=" + q(h.Factory) + ", DateC=" + q(h.DateC) + ", HeureC=" + q(h.HeureC) +
           ", DateM=" + q(h.DateM) + ", HeureM=" + q(h.HeureM) + ")";
  });
}

void BindDSPVars(py::module_& m) {
  py::class_<DSPVars, std::shared_ptr<DSPVars>> vars(m, "DSPVars", "The unit's variable tables and the transfer of values.");
  vars.attr("kBinaryTable") = DSPVars::kBinaryTable;
  vars.attr("kTextTable") = DSPVars::kTextTable;
  vars.attr("kNoPosition") = DSPVars::kNoPosition;
  vars.attr("kNoOffset") = DSPVars::kNoOffset;
  vars.def("TypeName", &DSPVars::TypeName, "The name of the object's class. -> str")
      .def(
          "CreateDspVarsV0",
          [](DSPVars& v, Bytes BufTB, bool ReInit) {
            return CodeOut(Run("DSPVars.CreateDspVarsV0", [&] { return v.CreateDspVarsV0(BufTB.bytes, ReInit); }));
          },
          py::arg("BufTB"), py::arg("ReInit") = true, "Builds the variable table of a unit of the first generation. -> result")
      .def(
          "CreateDspVarsV1",
          [](DSPVars& v, Bytes BufTB) {
            return CodeOut(Run("DSPVars.CreateDspVarsV1", [&] { return v.CreateDspVarsV1(BufTB.bytes); }));
          },
          py::arg("BufTB"), "A text table given as 2-byte characters, low byte first.")
      .def("Destroy", [](DSPVars& v) { Run("DSPVars.Destroy", [&] { v.Destroy(); }); }, "Releases the object and what it holds; later calls raise zaq.RunTimeError. -> None")
      .def(
          "ReadValue",
          [](DSPVars& v, Bytes Vars, Text VarName) {
            TB value;
            const Result r = Run("DSPVars.ReadValue", [&] { return v.ReadValue(Vars.bytes, VarName.bytes, value); });
            return Outcome(r, ToBytes(value));
          },
          py::arg("Vars"), py::arg("VarName"), "Reads a variable's value from its group buffer. -> (result, Value): the variable's bytes out of the group buffer.")
      .def(
          "ReadDirectValue",
          [](DSPVars& v, Text VarName) {
            TB value;
            const Result r = Run("DSPVars.ReadDirectValue", [&] { return v.ReadDirectValue(VarName.bytes, value); });
            return Outcome(r, ToBytes(value));
          },
          py::arg("VarName"), "Reads a variable's value straight from the unit's memory. -> (result, Value)")
      .def(
          "WriteDirectValue",
          [](DSPVars& v, Text VarName, Bytes Value) {
            return CodeOut(Run("DSPVars.WriteDirectValue", [&] { return v.WriteDirectValue(VarName.bytes, Value.bytes); }));
          },
          py::arg("VarName"), py::arg("Value"), "Writes a value straight into the unit's memory. -> result")
      .def(
          "ReadVarsFromMachine",
          [](DSPVars& v, Text GroupName, std::uint8_t Location, std::int32_t Address) {
            TB out;
            const Result r = Run("DSPVars.ReadVarsFromMachine",
                                 [&] { return v.ReadVarsFromMachine(out, GroupName.bytes, Location, Address); });
            return Outcome(r, ToBytes(out));
          },
          py::arg("GroupName"), py::arg("Location") = 0, py::arg("Address") = 0, "Reads the values of the variables from the unit. -> (result, Vars)")
      .def(
          "SendVarsToMachine",
          [](DSPVars& v, Bytes Vars, Text GroupName, std::uint8_t Location, std::int32_t Address) {
            return CodeOut(Run("DSPVars.SendVarsToMachine",
                               [&] { return v.SendVarsToMachine(Vars.bytes, GroupName.bytes, Location, Address); }));
          },
          py::arg("Vars"), py::arg("GroupName"), py::arg("Location") = 0, py::arg("Address") = 0, "Writes the variables' values to the unit. -> result")
      .def(
          "GetGroupSize",
          [](DSPVars& v, Text aGroupName) {
            std::int32_t size = 0, adr = 0;
            std::uint8_t loc = 0;
            const Result r = Run("DSPVars.GetGroupSize", [&] { return v.GetGroupSize(aGroupName.bytes, size, loc, adr); });
            return Outcome(r, size, loc, adr);
          },
          py::arg("aGroupName"), "Gives the size of a group and where it lies in the unit's memory. -> (result, aGroupSize, aLocRam, aAdrRam)")
      .def("CopyAllGroupsVirtual",
           [](DSPVars& v) { return CodeOut(Run("DSPVars.CopyAllGroupsVirtual", [&] { return v.CopyAllGroupsVirtual(); })); }, "Copies every group of variables to its virtual location. -> result")
      .def(
          "FindVarFromLocAdr",
          [](DSPVars& v, std::uint8_t aLoc, std::int32_t aAdr) {
            std::string found;
            const Result r = Run("DSPVars.FindVarFromLocAdr", [&] { return v.FindVarFromLocAdr(aLoc, aAdr, found); });
            return Outcome(r, ToStr(found));
          },
          py::arg("aLoc"), py::arg("aAdr"), "Finds the variable at a location and address. -> (result, aName)")
      .def(
          "GetLocAdr",
          [](DSPVars& v, Text NomVar) {
            std::uint8_t loc = 0;
            std::int32_t adr = 0;
            const Result r = Run("DSPVars.GetLocAdr", [&] { return v.GetLocAdr(NomVar.bytes, loc, adr); });
            return Outcome(r, loc, adr);
          },
          py::arg("NomVar"), "Gives where a variable lies on the unit. -> (result, Loc, Adr)")
      // Beside the published interface: the tables as loaded (copies).
      .def("HasTable", &DSPVars::HasTable, "Whether the variable table is loaded. -> bool")
      .def("Vars", [](const DSPVars& v) { return v.Vars(); }, "The variables. -> list of zaq.tDspVar")
      .def("Groups", [](const DSPVars& v) { return v.Groups(); }, "The groups of variables. -> list of zaq.tDspGroup")
      .def("TableKind", &DSPVars::TableKind, "The kind of the variable table loaded. -> int")
      .def("Sorted", &DSPVars::Sorted, "Whether the variable table is sorted by name. -> bool");
  m.def(
      "compare_names_no_case", [](Text a, Text b) { return zaq::CompareNamesNoCase(a.bytes, b.bytes); }, py::arg("a"),
      py::arg("b"), "The order of sorted variable tables: <0, 0 or >0. Also zaq.CompareNamesNoCase, its published name.");
  m.attr("CompareNamesNoCase") = m.attr("compare_names_no_case");
}

void BindDSPVarsFile(py::module_& m) {
  using HeaderPtr = std::shared_ptr<PresetHeaderInfo>;
  py::class_<DSPVarsFile, std::shared_ptr<DSPVarsFile>>(m, "DSPVarsFile", "Preset and settings buffers.")
      .def("TypeName", &DSPVarsFile::TypeName, "The name of the object's class. -> str")
      .def(
          "SaveToBuffer",
          [](DSPVarsFile& f, Bytes Vars, Text GroupName, HeaderPtr HeaderInfo, py::handle VarFactory) {
            TB buffer;
            zaq::Variant factory = VariantOf(VarFactory);
            const Result r = Run("DSPVarsFile.SaveToBuffer",
                                 [&] { return f.SaveToBuffer(Vars.bytes, buffer, GroupName.bytes, HeaderInfo, factory); });
            return Outcome(r, ToBytes(buffer));
          },
          py::arg("Vars"), py::arg("GroupName"), py::arg("HeaderInfo") = py::none(), py::arg("VarFactory") = py::none(),
          "Builds a preset or settings buffer from values. -> (result, BufTB). The group \"Preset\" needs VarFactory, the factory preset's values; its header "
          "comes from HeaderInfo, whose HasPassword is set.")
      .def(
          "ReloadFromBuffer",
          [](DSPVarsFile& f, Bytes BufTB, Text GroupName, HeaderPtr HeaderInfo, bool UseFactory) {
            TB vars;
            const Result r = Run("DSPVarsFile.ReloadFromBuffer", [&] {
              return f.ReloadFromBuffer(vars, BufTB.bytes, GroupName.bytes, HeaderInfo, UseFactory);
            });
            return Outcome(r, ToBytes(vars), HeaderInfo);
          },
          py::arg("BufTB"), py::arg("GroupName"), py::arg("HeaderInfo") = py::none(), py::arg("UseFactory") = false,
          "Reads the values of a preset buffer. -> (result, Vars, HeaderInfo): a preset buffer gives its own header.")
      .def(
          "ReloadSettingsFromBuffer",
          [](DSPVarsFile& f, Bytes BufTB, Text GroupName, HeaderPtr HeaderInfo, bool UseFactory) {
            TB vars;
            std::vector<bool> state;
            const Result r = Run("DSPVarsFile.ReloadSettingsFromBuffer", [&] {
              return f.ReloadSettingsFromBuffer(vars, state, BufTB.bytes, GroupName.bytes, HeaderInfo, UseFactory);
            });
            return Outcome(r, ToBytes(vars), ToBoolList(state), HeaderInfo);
          },
          py::arg("BufTB"), py::arg("GroupName"), py::arg("HeaderInfo") = py::none(), py::arg("UseFactory") = false,
          "Reads the values of a settings buffer. -> (result, Vars, State, HeaderInfo): State marks every byte of Vars the buffer set.")
      .def(
          "SetLink",
          [](DSPVarsFile& f, std::shared_ptr<zaq::Machine> aMachine) {
            Run("DSPVarsFile.SetLink", [&] { f.SetLink(aMachine); });
          },
          py::arg("aMachine"), "Links the object to its Machine. -> None")
      .def("Destroy", [](DSPVarsFile& f) { Run("DSPVarsFile.Destroy", [&] { f.Destroy(); }); }, "Releases the object and what it holds; later calls raise zaq.RunTimeError. -> None");
}

}  // namespace

// BindRecords has to stay first, for the signatures of the two classes after it. Like BindTables,
// this can run just once, since registering a type again is an error in pybind11.
void BindVars(py::module_& m) {
  BindRecords(m);
  BindDSPVars(m);
  BindDSPVarsFile(m);
}

}  // namespace zaqpy
