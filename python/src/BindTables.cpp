// SPDX-License-Identifier: Apache-2.0
// The password, action and scheduler tables, their records and enumerations.
#include <pybind11/stl.h>

#include "Objects.h"
#include "zaq/machine/Machine.h"
#include "zaq/tables/Actions.h"
#include "zaq/tables/Password.h"
#include "zaq/tables/Schedul.h"

namespace zaqpy {

using zaq::Result;
using zaq::TB;

namespace {

// Copies the raw bytes out of the Text wrappers, keeping order, duplicates and empty lines, so
// position i in the result is line i of the argument. An empty list gives an empty vector. Both
// ReplaceAll bindings pass their line lists through here.
std::vector<std::string> Lines(const std::vector<Text>& lines) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const Text& line : lines) out.push_back(line.bytes);
  return out;
}

void BindActionRecords(py::module_& m) {
  py::enum_<zaq::tActionType>(m, "tActionType", py::arithmetic())
      .value("AT_None", zaq::AT_None)
      .value("AT_Action", zaq::AT_Action)
      .value("AT_Test", zaq::AT_Test)
      .value("AT_NotTest", zaq::AT_NotTest)
      .export_values();
  py::enum_<zaq::tActionOp>(m, "tActionOp", py::arithmetic(), "Values outside the named ones are kept as they are.")
      .value("AOp_Commut", zaq::AOp_Commut)
      .value("AOp_WriteVar", zaq::AOp_WriteVar)
      .value("AOp_AddVar", zaq::AOp_AddVar)
      .value("AOp_SubVar", zaq::AOp_SubVar)
      .value("AOp_AnlVar", zaq::AOp_AnlVar)
      .value("AOp_OrlVar", zaq::AOp_OrlVar)
      .value("AOp_XrlVar", zaq::AOp_XrlVar)
      .value("AOp_TstBitVar", zaq::AOp_TstBitVar)
      .value("AOp_EqualVar", zaq::AOp_EqualVar)
      .value("AOp_GreaterVar", zaq::AOp_GreaterVar)
      .value("AOp_LessVar", zaq::AOp_LessVar)
      .value("AOp_Equal2Var", zaq::AOp_Equal2Var)
      .value("AOp_Greater2Var", zaq::AOp_Greater2Var)
      .value("AOp_Less2Var", zaq::AOp_Less2Var)
      .value("AOp_TstBitNum", zaq::AOp_TstBitNum)
      .value("AOp_SetBitNum", zaq::AOp_SetBitNum)
      .export_values();

  py::class_<zaq::tAction> action(m, "tAction", "One action-table entry.");
  action.def(py::init<>(), "Makes a new, empty object.")
      .def_readwrite("Type", &zaq::tAction::Type, "The action's type (a zaq.tActionType).")
      .def_readwrite("Oper", &zaq::tAction::Oper, "The action's operation (a zaq.tActionOp).")
      .def_readwrite("Loc", &zaq::tAction::Loc, "The location on the unit (int).")
      .def_readwrite("Adr", &zaq::tAction::Adr, "The address on the unit (int).")
      .def_readwrite("Data", &zaq::tAction::Data, "The action's data byte (int).")
      .def_readwrite("Option", &zaq::tAction::Option, "The action's option (int).")
      .def("__repr__", [](const zaq::tAction& a) {
        return "zaq.tAction(Type=" + std::string(zaq::Actions::TypeText(a.Type)) +
               ", Oper=" + zaq::Actions::OperText(a.Oper) + ", LinkName=" +
               py::repr(DecodeAnsi(a.LinkName)).cast<std::string>() + ", Data=" + std::to_string(a.Data) +
               ", Option=" + std::to_string(a.Option) + ")";
      });
  ZAQPY_TEXT_FIELD(action, zaq::tAction, LinkName, "The name of the action's target (str).");
  m.attr("kActionBytes") = zaq::kActionBytes;

  py::class_<zaq::tEntryList> list(m, "tEntryList", "Where a list of table entries lies on the unit.");
  list.def(py::init<>(), "Makes a new, empty object.")
      .def_readwrite("Loc", &zaq::tEntryList::Loc, "The location on the unit (int).")
      .def_readwrite("Adr", &zaq::tEntryList::Adr, "The address on the unit (int).")
      .def_readwrite("Count", &zaq::tEntryList::Count, "The number of entries of the list (int).")
      .def_readwrite("Size", &zaq::tEntryList::Size, "The size in bytes (int).")
      .def_readwrite("ActionAt", &zaq::tEntryList::ActionAt, "The action at index i of the list. -> a zaq.tAction");
  ZAQPY_TEXT_FIELD(list, zaq::tEntryList, Name, "The name (str).");

  py::class_<zaq::tSchedulAction> entry(m, "tSchedulAction", "One scheduled action: a day, a time and an action.");
  entry.def(py::init<>(), "Makes a new, empty object.")
      .def_readwrite("InUse", &zaq::tSchedulAction::InUse, "Whether the entry is in use (bool).")
      .def_readwrite("Flag", &zaq::tSchedulAction::Flag, "The flag of a file or folder by name. -> int")
      .def_readwrite("Day", &zaq::tSchedulAction::Day, "The day of the week the action runs (int).")
      .def_readwrite("Hour", &zaq::tSchedulAction::Hour, "The hour the action runs (int).")
      .def_readwrite("Minute", &zaq::tSchedulAction::Minute, "The minute the action runs (int).")
      .def_readwrite("Second", &zaq::tSchedulAction::Second, "The second the action runs (int).")
      .def_readwrite("Action", &zaq::tSchedulAction::Action, "The action this entry runs (a zaq.tAction).");

  py::class_<zaq::tDerog> derog(m, "tDerog", "A derogation of a password: a named exemption, granted or not.");
  derog.def(py::init<>(), "Makes a new, empty object.").def_readwrite("Allowed", &zaq::tDerog::Allowed, "Whether the exemption is granted (bool).");
  ZAQPY_TEXT_FIELD(derog, zaq::tDerog, Name, "The name (str).");
  ZAQPY_TEXT_FIELD(derog, zaq::tDerog, Caption, "The exemption's caption (str).");
  py::class_<zaq::tPassword> password(m, "tPassword", "One password of the table.");
  password.def(py::init<>(), "Makes a new, empty object.")
      .def_readwrite("Active", &zaq::tPassword::Active, "Whether the password is in use (bool).")
      .def_readwrite("DerogCount", &zaq::tPassword::DerogCount, "The number of derogations of the password (int).")
      .def_readwrite("Derogs", &zaq::tPassword::Derogs, "The derogations of the password (a list of zaq.tDerog).");
  ZAQPY_TEXT_FIELD(password, zaq::tPassword, Name, "The name (str).");
  ZAQPY_TEXT_FIELD(password, zaq::tPassword, Value, "The value (str).");
}

// What the three tables share: the image and unit writing of hosts that edit them.
template <class Self>
void BindTableCommon(py::class_<Self, std::shared_ptr<Self>>& c, const std::string& prefix) {
  auto name = [prefix](const char* member) { return prefix + "." + member; };
  c.def("TypeName", &Self::TypeName, "The name of the object's class. -> str")
      .def("Destroy", [=](Self& t) { Run(name("Destroy"), [&] { t.Destroy(); }); }, "Releases the object and what it holds; later calls raise zaq.RunTimeError. -> None")
      .def(
          "SetLink",
          [=](Self& t, std::shared_ptr<zaq::Machine> aMachine) { Run(name("SetLink"), [&] { t.SetLink(aMachine); }); },
          py::arg("aMachine"), "Links the object to its Machine. -> None")
      .def("ResetRead", [=](Self& t) { return CodeOut(Run(name("ResetRead"), [&] { return t.ResetRead(); })); }, "Forgets the table read from the unit. -> result")
      .def(
          "SaveToFile",
          [=](Self& t) {
            TB tb;
            const Result r = Run(name("SaveToFile"), [&] { return t.SaveToFile(tb); });
            return Outcome(r, ToBytes(tb));
          },
          "Builds the table's PC file image. -> (result, tb): the encrypted PC file image of the table.")
      .def("IsRead", &Self::IsRead, "Whether the table has been read from the unit. -> bool")
      .def("Version", &Self::Version, "The format version of the table. -> int")
      .def(
          "BuildFileImage",
          [=](Self& t) {
            TB tb;
            const Result r = Run(name("BuildFileImage"), [&] { return t.BuildFileImage(tb); });
            return Outcome(r, ToBytes(tb));
          },
          "Builds the table's PC file image. -> (result, tb)")
      .def(
          "ImageText",
          [=](Self& t) {
            std::string text;
            const Result r = Run(name("ImageText"), [&] { return t.ImageText(text); });
            return Outcome(r, ToStr(text));
          },
          "Gives the text of the table's PC file image. -> (result, text): the image's text before encryption, lines ended by CR.")
      .def(
          "ApplyImageText",
          [=](Self& t, Text text) { return CodeOut(Run(name("ApplyImageText"), [&] { return t.ApplyImageText(text.bytes); })); },
          py::arg("text"), "Reads the table from the text of a PC file image and writes it to the unit. -> result")
      .def(
          "SaveToPCFile",
          [=](Self& t, Path path) { return CodeOut(Run(name("SaveToPCFile"), [&] { return t.SaveToPCFile(path.bytes); })); },
          py::arg("path"), "Writes the table to a PC file image. -> result")
      .def(
          "LoadFromPCFile",
          [=](Self& t, Path path) { return CodeOut(Run(name("LoadFromPCFile"), [&] { return t.LoadFromPCFile(path.bytes); })); },
          py::arg("path"), "Reads the table from a PC file image and writes it to the unit. -> result");
}

// Actions and Schedul give the decrypted image back from LoadFromFile and
// ParseFileImage, and list where their entries lie.
template <class Self>
void BindEntryTable(py::class_<Self, std::shared_ptr<Self>>& c, const std::string& prefix) {
  auto name = [prefix](const char* member) { return prefix + "." + member; };
  c.def(
       "LoadFromFile",
       [=](Self& t, Bytes tb) {
         const Result r = Run(name("LoadFromFile"), [&] { return t.LoadFromFile(tb.bytes); });
         return Outcome(r, ToBytes(tb.bytes));
       },
       py::arg("tb"), "Writes the table of an encrypted PC file image to the unit. -> (result, tb): loads an encrypted image onto the unit; tb comes back decrypted.")
      .def(
          "ParseFileImage",
          [=](Self& t, Bytes tb) {
            const Result r = Run(name("ParseFileImage"), [&] { return t.ParseFileImage(tb.bytes); });
            return Outcome(r, ToBytes(tb.bytes));
          },
          py::arg("tb"), "Reads the table from an encrypted PC file image, without writing it to the unit. -> (result, tb): tb comes back decrypted.")
      .def(
          "EntryLists",
          [=](Self& t) {
            std::vector<zaq::tEntryList> lists;
            const Result r = Run(name("EntryLists"), [&] { return t.EntryLists(lists); });
            return Outcome(r, lists);
          },
          "Gives where the table's lists of entries lie on the unit. -> (result, [tEntryList, ...])")
      .def("SendDataToProcessorV0",
           [=](Self& t) { return CodeOut(Run(name("SendDataToProcessorV0"), [&] { return t.SendDataToProcessorV0(); })); }, "Writes the table to a unit of the first format. -> result")
      .def("SendDataToProcessorV1",
           [=](Self& t) { return CodeOut(Run(name("SendDataToProcessorV1"), [&] { return t.SendDataToProcessorV1(); })); }, "Writes the table to a unit of the second format. -> result");
}

void BindPassword(py::module_& m) {
  using zaq::PassWord;
  py::class_<PassWord, std::shared_ptr<PassWord>> pwd(m, "Password", "The unit's password table.");
  BindTableCommon(pwd, "Password");
  pwd.def("ReadPasswords", [](PassWord& t) { return CodeOut(Run("Password.ReadPasswords", [&] { return t.ReadPasswords(); })); }, "Reads the password table from the unit. -> result")
      .def(
          "LoadFromFile",
          [](PassWord& t, Bytes tb) { return CodeOut(Run("Password.LoadFromFile", [&] { return t.LoadFromFile(tb.bytes); })); },
          py::arg("tb"), "Merges an encrypted image into the table and writes the table to the unit.")
      .def(
          "GetPassword",
          [](PassWord& t, Text aPwdID) {
            std::string value;
            const Result r = Run("Password.GetPassword", [&] { return t.GetPassword(value, aPwdID.bytes); });
            return Outcome(r, ToStr(value));
          },
          py::arg("aPwdID") = Text{"Preset"}, "Gives a password by its identifier. -> (result, aPwd): the text when in force, \"\" when not.")
      .def("LegacyTable", &PassWord::LegacyTable, "Whether the table is in the legacy format. -> bool")
      .def("PwdCount", &PassWord::PwdCount, "The number of passwords. -> int")
      .def("Passwords", [](const PassWord& t) { return t.Passwords(); }, "The passwords of the table. -> list of zaq.tPassword")
      .def("DerogTexts",
           [](const PassWord& t) {
             py::list out;
             for (const auto& text : t.DerogTexts()) out.append(ToStr(text));
             return out;
           }, "The captions of the derogations. -> list of str")
      .def(
          "SetPassword",
          [](PassWord& t, Text aPwdID, Text aValue) {
            return CodeOut(Run("Password.SetPassword", [&] { return t.SetPassword(aPwdID.bytes, aValue.bytes); }));
          },
          py::arg("aPwdID"), py::arg("aValue"), "In memory only; LoadFromFile or SendDataToProcessorV2 writes it.")
      .def(
          "ParseFileImage",
          [](PassWord& t, Bytes tb) { return CodeOut(Run("Password.ParseFileImage", [&] { return t.ParseFileImage(tb.bytes); })); },
          py::arg("tb"), "Reads the table from a PC file image, without writing it to the unit. -> result")
      .def("SendDataToProcessorV0",
           [](PassWord& t) { return CodeOut(Run("Password.SendDataToProcessorV0", [&] { return t.SendDataToProcessorV0(); })); }, "Writes the table to a unit of the first format. -> result")
      .def("SendDataToProcessorV2",
           [](PassWord& t) { return CodeOut(Run("Password.SendDataToProcessorV2", [&] { return t.SendDataToProcessorV2(); })); }, "Writes the table to a unit of the current format. -> result");
  m.attr("PassWord") = pwd;
}

void BindActions(py::module_& m) {
  using zaq::Actions;
  py::class_<Actions, std::shared_ptr<Actions>> actions(m, "Actions", "The unit's action table: input and output entries.");
  BindTableCommon(actions, "Actions");
  BindEntryTable(actions, "Actions");
  actions.def("ReadActions", [](Actions& t) { return CodeOut(Run("Actions.ReadActions", [&] { return t.ReadActions(); })); }, "Reads the action table from the unit. -> result")
      .def(
          "GetOneActionString",
          [](Actions& t, zaq::tAction& aAction) {
            std::string line;
            const Result r = Run("Actions.GetOneActionString", [&] { return t.GetOneActionString(aAction, line); });
            return Outcome(r, ToStr(line));
          },
          py::arg("aAction"), "Gives the line form of an action. -> (result, aStr): \"Type;Oper;LinkName;Data;Option\".")
      .def(
          "ReadOneActionString",
          [](Actions& t, zaq::tAction& aAction, Text aStr) {
            const Result r = Run("Actions.ReadOneActionString", [&] { return t.ReadOneActionString(aAction, aStr.bytes); });
            return Outcome(r, aAction);
          },
          py::arg("aAction"), py::arg("aStr"), "Reads an action from its line form. -> (result, aAction): aAction is changed in place too.")
      .def(
          "CreateBufForAction",
          [](Actions& t, zaq::tAction& aAction, std::int16_t Size) {
            TB buffer;
            const Result r = Run("Actions.CreateBufForAction", [&] { return t.CreateBufForAction(aAction, buffer, Size); });
            return Outcome(r, aAction, ToBytes(buffer));
          },
          py::arg("aAction"), py::arg("Size"), "Builds the bytes of an action as the unit stores it. -> (result, aAction, aBuf): LinkName resolved into Loc and Adr.")
      .def(
          "MapOneAction",
          [](Actions& t, Bytes tb, std::int32_t Offset) {
            zaq::tAction action;
            const Result r = Run("Actions.MapOneAction", [&] { return t.MapOneAction(tb.bytes, Offset, action); });
            return Outcome(r, action);
          },
          py::arg("TB"), py::arg("Offset"), "Resolves the target of an action into its location and address. -> (result, aAction)")
      .def("InputNb", &Actions::InputNb, "The number of input entries. -> int")
      .def("OutputNb", &Actions::OutputNb, "The number of output entries. -> int")
      .def("Inputs", [](const Actions& t) { return t.Inputs(); }, "The input entries. -> list of zaq.tAction")
      .def("Outputs", [](const Actions& t) { return t.Outputs(); }, "The output entries. -> list of zaq.tAction")
      .def(
          "ReplaceAll",
          [](Actions& t, std::vector<Text> inputLines, std::vector<Text> outputLines) {
            std::string failure;
            const auto in = Lines(inputLines), out = Lines(outputLines);
            const Result r = Run("Actions.ReplaceAll", [&] { return t.ReplaceAll(in, out, failure); });
            return Outcome(r, ToStr(failure));
          },
          py::arg("inputLines"), py::arg("outputLines"),
          "Replaces the whole table with entries given in line form. -> (result, failure): both lists from line forms, written to the unit; nothing changes on a bad line.")
      .def_static("TypeText", [](zaq::tActionType type) { return std::string(Actions::TypeText(type)); }, py::arg("type"), "The name of an action type. -> str")
      .def_static("OperText", &Actions::OperText, py::arg("oper"), "The name of an operation. -> str");
  m.def(
      "parse_action_line",
      [](Text line, zaq::tAction& aAction) {
        const Result r = Run("ParseActionLine", [&] { return zaq::ParseActionLine(line.bytes, aAction); });
        return Outcome(r, aAction);
      },
      py::arg("line"), py::arg("aAction"), "Parses an action's line form into aAction. -> (result, aAction). Also zaq.ParseActionLine, its published name.");
  m.attr("ParseActionLine") = m.attr("parse_action_line");
  m.def(
      "link_name_fault", [](const zaq::tAction& aAction) { return Text{zaq::LinkNameFault(aAction)}; }, py::arg("aAction"),
      "What is wrong with the link name of aAction. -> the fault's text, \"\" when there is none. Also zaq.LinkNameFault, its published name.");
  m.attr("LinkNameFault") = m.attr("link_name_fault");
}

void BindSchedul(py::module_& m) {
  using zaq::Schedul;
  py::class_<Schedul, std::shared_ptr<Schedul>> schedul(m, "Schedul", "The unit's weekly scheduler.");
  BindTableCommon(schedul, "Schedul");
  BindEntryTable(schedul, "Schedul");
  schedul.def("ReadSchedul", [](Schedul& t) { return CodeOut(Run("Schedul.ReadSchedul", [&] { return t.ReadSchedul(); })); }, "Reads the scheduler from the unit. -> result")
      .def("ActionNb", &Schedul::ActionNb, "The number of scheduled actions the table holds. -> int")
      .def("SchedulActions", [](const Schedul& t) { return t.SchedulActions(); }, "The scheduled actions. -> list of zaq.tSchedulAction")
      .def(
          "GetOneSchedulString",
          [](Schedul& t, zaq::tSchedulAction& entry) {
            std::string line;
            const Result r = Run("Schedul.GetOneSchedulString", [&] { return t.GetOneSchedulString(entry, line); });
            return Outcome(r, ToStr(line));
          },
          py::arg("entry"), "Gives the line form of a scheduled action. -> (result, line): \"InUse;Flag;Day;Hour;Minute;Second;<action line>\".")
      .def(
          "ReadOneSchedulString",
          [](Schedul& t, zaq::tSchedulAction& entry, Text line) {
            const Result r = Run("Schedul.ReadOneSchedulString", [&] { return t.ReadOneSchedulString(entry, line.bytes); });
            return Outcome(r, entry);
          },
          py::arg("entry"), py::arg("line"), "Reads a scheduled action from its line form. -> (result, entry): entry is changed in place too.")
      .def(
          "CreateBufForSchedul",
          [](Schedul& t, zaq::tSchedulAction& entry, std::int32_t actionSize, std::int32_t entrySize) {
            TB buffer;
            const Result r = Run("Schedul.CreateBufForSchedul",
                                 [&] { return t.CreateBufForSchedul(entry, buffer, actionSize, entrySize); });
            return Outcome(r, entry, ToBytes(buffer));
          },
          py::arg("entry"), py::arg("actionSize"), py::arg("entrySize"), "Builds the bytes of a scheduled action as the unit stores it. -> (result, entry, buffer)")
      .def(
          "ReplaceAll",
          [](Schedul& t, std::vector<Text> lines) {
            std::string failure;
            const auto all = Lines(lines);
            const Result r = Run("Schedul.ReplaceAll", [&] { return t.ReplaceAll(all, failure); });
            return Outcome(r, ToStr(failure));
          },
          py::arg("lines"), "Replaces the whole table with entries given in line form. -> (result, failure): the whole table from line forms, written to the unit.")
      .def_static("DayName", [](std::int32_t day) { return std::string(Schedul::DayName(day)); }, py::arg("day"), "The name of a day of the week. -> str");
  m.def(
      "parse_schedul_line",
      [](Text line, zaq::tSchedulAction& entry) {
        const Result r = Run("ParseSchedulLine", [&] { return zaq::ParseSchedulLine(line.bytes, entry); });
        return Outcome(r, entry);
      },
      py::arg("line"), py::arg("entry"), "Parses a scheduled action's line form into entry. -> (result, entry). Also zaq.ParseSchedulLine, its published name.");
  m.attr("ParseSchedulLine") = m.attr("parse_schedul_line");
}

}  // namespace

// The records go first because the signatures of the table classes mention them. Call this once
// per process: pybind11 raises an error when a C++ type is registered a second time.
void BindTables(py::module_& m) {
  BindActionRecords(m);
  BindPassword(m);
  BindActions(m);
  BindSchedul(m);
}

}  // namespace zaqpy
