// SPDX-License-Identifier: Apache-2.0
// The preset stores: Preset (current) and PresetOld (legacy), with the
// records hosts read of them.
#include <pybind11/stl.h>

#include "Objects.h"
#include "zaq/machine/Machine.h"
#include "zaq/presets/Preset.h"
#include "zaq/presets/PresetOld.h"
#include "zaq/presets/PresetRecalls.h"

namespace zaqpy {

using zaq::Result;
using zaq::TB;

namespace {

void BindRecords(py::module_& m) {
  py::class_<zaq::tRecallChange> change(
      m, "tRecallChange", "An action or scheduled entry that recalled a preset a change moved or removed.");
  change.def(py::init<>(), "Makes a new, empty object.").def_readwrite("Number", &zaq::tRecallChange::Number, "The number of the preset (int).").def_readwrite("Emptied", &zaq::tRecallChange::Emptied, "Whether the recall emptied the preset (bool).");
  ZAQPY_TEXT_FIELD(change, zaq::tRecallChange, List, "The list the change belongs to (int).");
  ZAQPY_TEXT_FIELD(change, zaq::tRecallChange, When, "When the change was made (int).");
  ZAQPY_TEXT_FIELD(change, zaq::tRecallChange, Preset, "The preset changed (int).");

  py::class_<zaq::tPresetSlot> slot(m, "tPresetSlot", "One preset slot of a legacy store.");
  slot.def(py::init<>(), "Makes a new, empty object.")
      .def_readwrite("Free", &zaq::tPresetSlot::Free, "Whether the slot or record is free (bool).")
      .def_readwrite("Reserved", &zaq::tPresetSlot::Reserved, "The slot's reserved bytes (bytes).")
      .def_readwrite("HeadLoc", &zaq::tPresetSlot::HeadLoc, "The location of the preset's header (int).")
      .def_readwrite("HeadAdr", &zaq::tPresetSlot::HeadAdr, "The address of the preset's header (int).")
      .def_readwrite("DataLoc", &zaq::tPresetSlot::DataLoc, "The location of the preset's data (int).")
      .def_readwrite("DataAdr", &zaq::tPresetSlot::DataAdr, "The address of the preset's data (int).")
      .def_readwrite("Folder", &zaq::tPresetSlot::Folder, "The folder of the preset (int).")
      .def_readwrite("Mark", &zaq::tPresetSlot::Mark, "The slot's mark byte (int).");
  ZAQPY_TEXT_FIELD(slot, zaq::tPresetSlot, DateC, "The date of creation (int).");
  ZAQPY_TEXT_FIELD(slot, zaq::tPresetSlot, HeureC, "The time of creation (int).");
  ZAQPY_TEXT_FIELD(slot, zaq::tPresetSlot, DateM, "The date of the last change (int).");
  ZAQPY_TEXT_FIELD(slot, zaq::tPresetSlot, HeureM, "The time of the last change (int).");
  ZAQPY_TEXT_FIELD(slot, zaq::tPresetSlot, Factory, "Whether the preset is a factory preset (bool).");
  ZAQPY_TEXT_FIELD(slot, zaq::tPresetSlot, Name, "The name (str).");
  ZAQPY_BYTES_FIELD(slot, zaq::tPresetSlot, Values, "The preset's values (bytes).");

  py::class_<zaq::tPresetFolder> folder(m, "tPresetFolder", "One record of a legacy store's folder table.");
  folder.def(py::init<>(), "Makes a new, empty object.").def_readwrite("Free", &zaq::tPresetFolder::Free, "Whether the slot or record is free (bool).").def_readwrite("Adr", &zaq::tPresetFolder::Adr, "The address on the unit (int).");
  ZAQPY_TEXT_FIELD(folder, zaq::tPresetFolder, Name, "The name (str).");
}

// The published preset store members, in the Python shape of every call.
template <class Self>
void BindStore(py::class_<Self, std::shared_ptr<Self>>& c, const std::string& prefix) {
  auto name = [prefix](const char* member) { return prefix + "." + member; };
  c.def("TypeName", &Self::TypeName, "The name of the object's class. -> str")
      .def(
          "SetLink",
          [=](Self& s, std::shared_ptr<zaq::Machine> aMachine) { Run(name("SetLink"), [&] { s.SetLink(aMachine); }); },
          py::arg("aMachine"), "Links the object to its Machine. -> None")
      .def("Destroy", [=](Self& s) { Run(name("Destroy"), [&] { s.Destroy(); }); }, "Releases the object and what it holds; later calls raise zaq.RunTimeError. -> None")
      .def_property(
          "Loc", [](const Self& s) { return s.Loc(); },
          [=](Self& s, py::handle value) {
            zaq::Variant pages = VariantOf(value);
            Run(name("Loc"), [&] { s.Loc(pages); });
          },
          "The page list of the store: a Variant of its bytes; put bytes or a Variant.")
      .def_property_readonly("PresetDate", [=](Self& s) { return Text{Run(name("PresetDate"), [&] { return s.PresetDate(); })}; }, "The date of the store's presets, as a text. -> str")
      .def_property(
          "ForceDate", nullptr, [](Self& s, Text value) { s.ForceDate(value.bytes); },
          "Write-only: the date every preset added from now on is given (\"\" for today).")
      .def("Invalidate", [=](Self& s) { return CodeOut(Run(name("Invalidate"), [&] { return s.Invalidate(); })); }, "Forgets what was read from the unit, so that the next use reads it again. -> result")
      .def("ReadFat", [=](Self& s) { return CodeOut(Run(name("ReadFat"), [&] { return s.ReadFat(); })); }, "Reads the file table from the unit. -> result")
      .def(
          "Read", [=](Self& s, Bytes Loc) { return CodeOut(Run(name("Read"), [&] { return s.Read(Loc.bytes); })); },
          py::arg("Loc"), "Reads the store from the pages Loc lists. -> result")
      .def(
          "CheckCompatibility",
          [=](Self& s, std::uint8_t FATVersion, Bytes Loc, std::int32_t NbDir, std::int32_t NbFile,
              std::uint8_t FatDefVersion, std::uint8_t FatFlags, std::int16_t UserDirSize, std::int16_t UserFileSize,
              std::int32_t FixedFileSize) {
            const Result r = Run(name("CheckCompatibility"), [&] {
              return s.CheckCompatibility(FATVersion, Loc.bytes, NbDir, NbFile, FatDefVersion, FatFlags, UserDirSize,
                                          UserFileSize, FixedFileSize);
            });
            return Outcome(r, FATVersion, ToBytes(Loc.bytes), NbDir, NbFile, FatDefVersion, FatFlags, UserDirSize,
                           UserFileSize, FixedFileSize);
          },
          py::arg("FATVersion"), py::arg("Loc"), py::arg("NbDir"), py::arg("NbFile"), py::arg("FatDefVersion"),
          py::arg("FatFlags"), py::arg("UserDirSize") = 0, py::arg("UserFileSize") = 0, py::arg("FixedFileSize") = 0,
          "Checks the table on the unit against a wanted format and geometry. -> (result, FATVersion, Loc, NbDir, NbFile, FatDefVersion, FatFlags, UserDirSize, UserFileSize, "
          "FixedFileSize)")
      .def(
          "CreateEmpty",
          [=](Self& s, std::uint8_t FATVersion, Bytes Loc, Bytes TempLoc, std::int32_t NbDir, std::int32_t NbFile,
              std::uint8_t FatDefVersion, std::uint8_t FatFlags, std::int16_t UserDirSize, std::int16_t UserFileSize,
              std::int32_t FixedFileSize) {
            const Result r = Run(name("CreateEmpty"), [&] {
              return s.CreateEmpty(FATVersion, Loc.bytes, TempLoc.bytes, NbDir, NbFile, FatDefVersion, FatFlags,
                                   UserDirSize, UserFileSize, FixedFileSize);
            });
            return Outcome(r, FATVersion, ToBytes(Loc.bytes), ToBytes(TempLoc.bytes), NbDir, NbFile, FatDefVersion,
                           FatFlags, UserDirSize, UserFileSize, FixedFileSize);
          },
          py::arg("FATVersion"), py::arg("Loc"), py::arg("TempLoc"), py::arg("NbDir"), py::arg("NbFile"),
          py::arg("FatDefVersion"), py::arg("FatFlags"), py::arg("UserDirSize") = 0, py::arg("UserFileSize") = 0,
          py::arg("FixedFileSize") = 0,
          "Creates an empty table of the given format and geometry on the unit. -> (result, FATVersion, Loc, TempLoc, NbDir, NbFile, FatDefVersion, FatFlags, UserDirSize, "
          "UserFileSize, FixedFileSize)")
      .def(
          "AddFolder",
          [=](Self& s, Text Name, std::uint8_t FolderFlags) {
            return CodeOut(Run(name("AddFolder"), [&] { return s.AddFolder(Name.bytes, FolderFlags); }));
          },
          py::arg("Name"), py::arg("FolderFlags") = 0, "Creates a folder on the unit. -> result")
      .def(
          "DeleteFolder",
          [=](Self& s, Text aName) { return CodeOut(Run(name("DeleteFolder"), [&] { return s.DeleteFolder(aName.bytes); })); },
          py::arg("aName"), "Deletes a folder from the unit. -> result")
      .def(
          "AddPresetFromPC",
          [=](Self& s, Path PCPath, Text Name, bool UseFactory, std::uint8_t FileFlags, Bytes Specific) {
            const Result r = Run(name("AddPresetFromPC"), [&] {
              return s.AddPresetFromPC(PCPath.bytes, Name.bytes, UseFactory, FileFlags, Specific.bytes);
            });
            return Outcome(r, ToBytes(Specific.bytes));
          },
          py::arg("PCPath"), py::arg("Name"), py::arg("UseFactory") = false, py::arg("FileFlags") = 0,
          py::arg("Specific") = Bytes{TB(4, 0)}, "Adds a preset to the unit from a PC file. -> (result, Specific): byte 0 the preset's input.")
      .def(
          "AddPresetFromBuffer",
          [=](Self& s, Bytes BufTB, Text Name, bool UseFactory, std::uint8_t FileFlags, Bytes Specific,
              bool OnlyCreateFat) {
            const Result r = Run(name("AddPresetFromBuffer"), [&] {
              return s.AddPresetFromBuffer(BufTB.bytes, Name.bytes, UseFactory, FileFlags, Specific.bytes, OnlyCreateFat);
            });
            return Outcome(r, ToBytes(Specific.bytes));
          },
          py::arg("BufTB"), py::arg("Name"), py::arg("UseFactory") = false, py::arg("FileFlags") = 0,
          py::arg("Specific") = Bytes{TB(4, 0)}, py::arg("OnlyCreateFat") = false,
          "Adds a preset to the unit from a buffer. -> (result, Specific): byte 0 the preset's input.")
      .def(
          "SavePresetToPC",
          [=](Self& s, Path PCPath, Text Name) {
            return CodeOut(Run(name("SavePresetToPC"), [&] { return s.SavePresetToPC(PCPath.bytes, Name.bytes); }));
          },
          py::arg("PCPath"), py::arg("Name"), "Copies a preset of the unit to a PC file. -> result")
      .def(
          "SaveAllToPC",
          [=](Self& s, Path PCPath) { return CodeOut(Run(name("SaveAllToPC"), [&] { return s.SaveAllToPC(PCPath.bytes); })); },
          py::arg("PCPath"), "Backs up every preset to the folder PCPath.")
      .def(
          "RestoreAllFromPC",
          [=](Self& s, Path PCPath, bool UseFactory) {
            return CodeOut(Run(name("RestoreAllFromPC"), [&] { return s.RestoreAllFromPC(PCPath.bytes, UseFactory); }));
          },
          py::arg("PCPath"), py::arg("UseFactory") = false, "Adds every preset of the backup folder PCPath.")
      .def(
          "GetValues",
          [=](Self& s, Text PresetName, bool CheckPath) {
            TB vars;
            const Result r = Run(name("GetValues"), [&] { return s.GetValues(PresetName.bytes, vars, CheckPath); });
            return Outcome(r, ToBytes(vars));
          },
          py::arg("PresetName"), py::arg("CheckPath") = true, "Reads the values of a preset. -> (result, Vars)")
      .def(
          "SetValues",
          [=](Self& s, Text PresetName, Bytes Vars) {
            return CodeOut(Run(name("SetValues"), [&] { return s.SetValues(PresetName.bytes, Vars.bytes); }));
          },
          py::arg("PresetName"), py::arg("Vars"), "Writes Vars as the values of a preset. -> result")
      .def(
          "GetFatLocAdr",
          [=](Self& s, Text PresetName, bool DontCheckFolder) {
            std::uint8_t loc = 0;
            std::int32_t adr = 0;
            const Result r = Run(name("GetFatLocAdr"), [&] { return s.GetFatLocAdr(PresetName.bytes, loc, adr, DontCheckFolder); });
            return Outcome(r, loc, adr);
          },
          py::arg("PresetName"), py::arg("DontCheckFolder") = false, "Gives where the table lies on the unit. -> (result, LocFat, AdrFat)")
      .def(
          "GetPresetLocAdr",
          [=](Self& s, Text PresetName, bool DontCheckFolder) {
            std::uint8_t loc = 0;
            std::int32_t adr = 0;
            const Result r =
                Run(name("GetPresetLocAdr"), [&] { return s.GetPresetLocAdr(PresetName.bytes, loc, adr, DontCheckFolder); });
            return Outcome(r, loc, adr);
          },
          py::arg("PresetName"), py::arg("DontCheckFolder") = false, "Gives where a preset lies on the unit. -> (result, LocPreset, AdrPreset)")
      .def(
          "FindWithLocAdr",
          [=](Self& s, std::uint8_t LocFat, std::int32_t AdrFat) {
            std::string found;
            const Result r = Run(name("FindWithLocAdr"), [&] { return s.FindWithLocAdr(found, LocFat, AdrFat); });
            return Outcome(r, ToStr(found));
          },
          py::arg("LocFat"), py::arg("AdrFat"), "Finds the preset at a location and address. -> (result, PresetName)")
      .def(
          "FirstFileName",
          [=](Self& s, Text Folder) {
            std::string file;
            const Result r = Run(name("FirstFileName"), [&] { return s.FirstFileName(Folder.bytes, file); });
            return Outcome(r, ToStr(file));
          },
          py::arg("Folder"), "Gives the name of the first file. -> (result, FileName)")
      .def(
          "GetFileList",
          [=](Self& s, Text aFileList) {
            std::int32_t count = 0;
            const Result r = Run(name("GetFileList"), [&] { return s.GetFileList(aFileList.bytes, count); });
            return Outcome(r, ToStr(aFileList.bytes), count);
          },
          py::arg("aFileList") = Text{}, "Lists the files of a folder. -> (result, aFileList, aFileCount): the list (CR between paths) appended to.")
      .def(
          "GetInput",
          [=](Self& s, Text aPresetName) {
            std::uint8_t value = 0;
            const Result r = Run(name("GetInput"), [&] { return s.GetInput(aPresetName.bytes, value); });
            return Outcome(r, value);
          },
          py::arg("aPresetName"), "Gives the input of a preset. -> (result, aValue)")
      .def("ProgressMethod", [](const Self& s) { return Text{s.ProgressMethod()}; },
           "The member name of the progress receiver of the last backup or restore.");
}

}  // namespace

void BindPresets(py::module_& m) {
  BindRecords(m);

  py::class_<zaq::Preset, std::shared_ptr<zaq::Preset>> preset(
      m, "Preset", "A preset store of the current generation: presets as files of a table of their own.");
  BindStore(preset, "Preset");
  preset
      .def("Table", &PresetTableObject, "The store's own file table (a PresetTable).")
      .def(
          "PrefetchValues",
          [](zaq::Preset& s, std::vector<Text> names, bool CheckPath) {
            std::vector<std::string> list;
            for (auto& n : names) list.push_back(n.bytes);
            Run("Preset.PrefetchValues", [&] { s.PrefetchValues(list, CheckPath); });
          },
          py::arg("names"), py::arg("CheckPath") = true, "Reads the values of the named presets ahead, as many as a page holds in one transfer; GetValues gives them. -> None")
      .def("RecallChanges", [](const zaq::Preset& s) { return s.RecallChanges(); },
           "What the last deletion or format did to the action and scheduler entries that recalled its presets.")
      .def_static("BackupListPath", [](Path PCPath) { return Path{zaq::Preset::BackupListPath(PCPath.bytes)}; },
                  py::arg("PCPath"), "The PC path of the list of a backup in the given folder. -> str")
      .def_static(
          "BackupPresetPath", [](Path PCPath, std::int32_t n) { return Path{zaq::Preset::BackupPresetPath(PCPath.bytes, n)}; },
          py::arg("PCPath"), py::arg("n"), "The PC path a preset is backed up to in the given folder. -> str");

  py::class_<zaq::PresetOld, std::shared_ptr<zaq::PresetOld>> old(
      m, "PresetOld", "A preset store of the legacy generation: fixed grids of slots and a folder table.");
  BindStore(old, "PresetOld");
  old.attr("kSlotsPerLocation") = zaq::PresetOld::kSlotsPerLocation;
  old.attr("kFolderCount") = zaq::PresetOld::kFolderCount;
  old.attr("kRootFolder") = zaq::PresetOld::kRootFolder;
  old.def("Slots", [](const zaq::PresetOld& s) { return s.Slots(); }, "The preset slots of the store (a list of zaq.tPresetSlot).")
      .def("Folders", [](const zaq::PresetOld& s) { return s.Folders(); }, "The folder records of the store (a list of zaq.tPresetFolder).")
      .def("IsRead", &zaq::PresetOld::IsRead, "Whether the table has been read from the unit. -> bool")
      .def("SetProgress", [](zaq::PresetOld& s, double percent) { Run("PresetOld.SetProgress", [&] { s.SetProgress(percent); }); },
           py::arg("percent"), "Sets the progress display's position. -> None");
  // The legacy store's own interface: the same members under their legacy names.
  for (const char* pair : {"preset_Destroy=Destroy", "preset_SetLink=SetLink", "Preset_Invalidate=Invalidate",
                           "Preset_ReadFat=ReadFat", "Preset_Read=Read", "Preset_CheckCompatibility=CheckCompatibility",
                           "Preset_CreateEmpty=CreateEmpty", "Preset_AddFolder=AddFolder",
                           "Preset_DeleteFolder=DeleteFolder", "Preset_SaveAllToPC=SaveAllToPC",
                           "Preset_RestoreAllFromPC=RestoreAllFromPC", "Preset_FindwithLocAdr=FindWithLocAdr",
                           "Preset_FirstFileName=FirstFileName", "Preset_GetFileList=GetFileList",
                           "Preset_GetInput=GetInput"}) {
    const std::string text = pair;
    const std::string legacy = text.substr(0, text.find('=')), member = text.substr(text.find('=') + 1);
    old.attr(legacy.c_str()) = old.attr(member.c_str());
  }
}

}  // namespace zaqpy
