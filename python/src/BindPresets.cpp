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
  change.def(py::init<>()).def_readwrite("Number", &zaq::tRecallChange::Number).def_readwrite("Emptied", &zaq::tRecallChange::Emptied);
  ZAQPY_TEXT_FIELD(change, zaq::tRecallChange, List);
  ZAQPY_TEXT_FIELD(change, zaq::tRecallChange, When);
  ZAQPY_TEXT_FIELD(change, zaq::tRecallChange, Preset);

  py::class_<zaq::tPresetSlot> slot(m, "tPresetSlot", "One preset slot of a legacy store.");
  slot.def(py::init<>())
      .def_readwrite("Free", &zaq::tPresetSlot::Free)
      .def_readwrite("Reserved", &zaq::tPresetSlot::Reserved)
      .def_readwrite("HeadLoc", &zaq::tPresetSlot::HeadLoc)
      .def_readwrite("HeadAdr", &zaq::tPresetSlot::HeadAdr)
      .def_readwrite("DataLoc", &zaq::tPresetSlot::DataLoc)
      .def_readwrite("DataAdr", &zaq::tPresetSlot::DataAdr)
      .def_readwrite("Folder", &zaq::tPresetSlot::Folder)
      .def_readwrite("Mark", &zaq::tPresetSlot::Mark);
  ZAQPY_TEXT_FIELD(slot, zaq::tPresetSlot, DateC);
  ZAQPY_TEXT_FIELD(slot, zaq::tPresetSlot, HeureC);
  ZAQPY_TEXT_FIELD(slot, zaq::tPresetSlot, DateM);
  ZAQPY_TEXT_FIELD(slot, zaq::tPresetSlot, HeureM);
  ZAQPY_TEXT_FIELD(slot, zaq::tPresetSlot, Factory);
  ZAQPY_TEXT_FIELD(slot, zaq::tPresetSlot, Name);
  ZAQPY_BYTES_FIELD(slot, zaq::tPresetSlot, Values);

  py::class_<zaq::tPresetFolder> folder(m, "tPresetFolder", "One record of a legacy store's folder table.");
  folder.def(py::init<>()).def_readwrite("Free", &zaq::tPresetFolder::Free).def_readwrite("Adr", &zaq::tPresetFolder::Adr);
  ZAQPY_TEXT_FIELD(folder, zaq::tPresetFolder, Name);
}

// The published preset store members, in the Python shape of every call.
template <class Self>
void BindStore(py::class_<Self, std::shared_ptr<Self>>& c, const std::string& prefix) {
  auto name = [prefix](const char* member) { return prefix + "." + member; };
  c.def("TypeName", &Self::TypeName)
      .def(
          "SetLink",
          [=](Self& s, std::shared_ptr<zaq::Machine> aMachine) { Run(name("SetLink"), [&] { s.SetLink(aMachine); }); },
          py::arg("aMachine"))
      .def("Destroy", [=](Self& s) { Run(name("Destroy"), [&] { s.Destroy(); }); })
      .def_property(
          "Loc", [](const Self& s) { return s.Loc(); },
          [=](Self& s, py::handle value) {
            zaq::Variant pages = VariantOf(value);
            Run(name("Loc"), [&] { s.Loc(pages); });
          },
          "The page list of the store: a Variant of its bytes; put bytes or a Variant.")
      .def_property_readonly("PresetDate", [=](Self& s) { return Text{Run(name("PresetDate"), [&] { return s.PresetDate(); })}; })
      .def_property(
          "ForceDate", nullptr, [](Self& s, Text value) { s.ForceDate(value.bytes); },
          "Write-only: the date every preset added from now on is given (\"\" for today).")
      .def("Invalidate", [=](Self& s) { return CodeOut(Run(name("Invalidate"), [&] { return s.Invalidate(); })); })
      .def("ReadFat", [=](Self& s) { return CodeOut(Run(name("ReadFat"), [&] { return s.ReadFat(); })); })
      .def(
          "Read", [=](Self& s, Bytes Loc) { return CodeOut(Run(name("Read"), [&] { return s.Read(Loc.bytes); })); },
          py::arg("Loc"))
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
          "-> (result, FATVersion, Loc, NbDir, NbFile, FatDefVersion, FatFlags, UserDirSize, UserFileSize, "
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
          "-> (result, FATVersion, Loc, TempLoc, NbDir, NbFile, FatDefVersion, FatFlags, UserDirSize, "
          "UserFileSize, FixedFileSize)")
      .def(
          "AddFolder",
          [=](Self& s, Text Name, std::uint8_t FolderFlags) {
            return CodeOut(Run(name("AddFolder"), [&] { return s.AddFolder(Name.bytes, FolderFlags); }));
          },
          py::arg("Name"), py::arg("FolderFlags") = 0)
      .def(
          "DeleteFolder",
          [=](Self& s, Text aName) { return CodeOut(Run(name("DeleteFolder"), [&] { return s.DeleteFolder(aName.bytes); })); },
          py::arg("aName"))
      .def(
          "AddPresetFromPC",
          [=](Self& s, Path PCPath, Text Name, bool UseFactory, std::uint8_t FileFlags, Bytes Specific) {
            const Result r = Run(name("AddPresetFromPC"), [&] {
              return s.AddPresetFromPC(PCPath.bytes, Name.bytes, UseFactory, FileFlags, Specific.bytes);
            });
            return Outcome(r, ToBytes(Specific.bytes));
          },
          py::arg("PCPath"), py::arg("Name"), py::arg("UseFactory") = false, py::arg("FileFlags") = 0,
          py::arg("Specific") = Bytes{TB(4, 0)}, "-> (result, Specific): byte 0 the preset's input.")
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
          "-> (result, Specific): byte 0 the preset's input.")
      .def(
          "SavePresetToPC",
          [=](Self& s, Path PCPath, Text Name) {
            return CodeOut(Run(name("SavePresetToPC"), [&] { return s.SavePresetToPC(PCPath.bytes, Name.bytes); }));
          },
          py::arg("PCPath"), py::arg("Name"))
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
          py::arg("PresetName"), py::arg("CheckPath") = true, "-> (result, Vars)")
      .def(
          "SetValues",
          [=](Self& s, Text PresetName, Bytes Vars) {
            return CodeOut(Run(name("SetValues"), [&] { return s.SetValues(PresetName.bytes, Vars.bytes); }));
          },
          py::arg("PresetName"), py::arg("Vars"))
      .def(
          "GetFatLocAdr",
          [=](Self& s, Text PresetName, bool DontCheckFolder) {
            std::uint8_t loc = 0;
            std::int32_t adr = 0;
            const Result r = Run(name("GetFatLocAdr"), [&] { return s.GetFatLocAdr(PresetName.bytes, loc, adr, DontCheckFolder); });
            return Outcome(r, loc, adr);
          },
          py::arg("PresetName"), py::arg("DontCheckFolder") = false, "-> (result, LocFat, AdrFat)")
      .def(
          "GetPresetLocAdr",
          [=](Self& s, Text PresetName, bool DontCheckFolder) {
            std::uint8_t loc = 0;
            std::int32_t adr = 0;
            const Result r =
                Run(name("GetPresetLocAdr"), [&] { return s.GetPresetLocAdr(PresetName.bytes, loc, adr, DontCheckFolder); });
            return Outcome(r, loc, adr);
          },
          py::arg("PresetName"), py::arg("DontCheckFolder") = false, "-> (result, LocPreset, AdrPreset)")
      .def(
          "FindWithLocAdr",
          [=](Self& s, std::uint8_t LocFat, std::int32_t AdrFat) {
            std::string found;
            const Result r = Run(name("FindWithLocAdr"), [&] { return s.FindWithLocAdr(found, LocFat, AdrFat); });
            return Outcome(r, ToStr(found));
          },
          py::arg("LocFat"), py::arg("AdrFat"), "-> (result, PresetName)")
      .def(
          "FirstFileName",
          [=](Self& s, Text Folder) {
            std::string file;
            const Result r = Run(name("FirstFileName"), [&] { return s.FirstFileName(Folder.bytes, file); });
            return Outcome(r, ToStr(file));
          },
          py::arg("Folder"), "-> (result, FileName)")
      .def(
          "GetFileList",
          [=](Self& s, Text aFileList) {
            std::int32_t count = 0;
            const Result r = Run(name("GetFileList"), [&] { return s.GetFileList(aFileList.bytes, count); });
            return Outcome(r, ToStr(aFileList.bytes), count);
          },
          py::arg("aFileList") = Text{}, "-> (result, aFileList, aFileCount): the list (CR between paths) appended to.")
      .def(
          "GetInput",
          [=](Self& s, Text aPresetName) {
            std::uint8_t value = 0;
            const Result r = Run(name("GetInput"), [&] { return s.GetInput(aPresetName.bytes, value); });
            return Outcome(r, value);
          },
          py::arg("aPresetName"), "-> (result, aValue)")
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
          py::arg("names"), py::arg("CheckPath") = true)
      .def("RecallChanges", [](const zaq::Preset& s) { return s.RecallChanges(); },
           "What the last deletion or format did to the action and scheduler entries that recalled its presets.")
      .def_static("BackupListPath", [](Path PCPath) { return Path{zaq::Preset::BackupListPath(PCPath.bytes)}; },
                  py::arg("PCPath"))
      .def_static(
          "BackupPresetPath", [](Path PCPath, std::int32_t n) { return Path{zaq::Preset::BackupPresetPath(PCPath.bytes, n)}; },
          py::arg("PCPath"), py::arg("n"));

  py::class_<zaq::PresetOld, std::shared_ptr<zaq::PresetOld>> old(
      m, "PresetOld", "A preset store of the legacy generation: fixed grids of slots and a folder table.");
  BindStore(old, "PresetOld");
  old.attr("kSlotsPerLocation") = zaq::PresetOld::kSlotsPerLocation;
  old.attr("kFolderCount") = zaq::PresetOld::kFolderCount;
  old.attr("kRootFolder") = zaq::PresetOld::kRootFolder;
  old.def("Slots", [](const zaq::PresetOld& s) { return s.Slots(); })
      .def("Folders", [](const zaq::PresetOld& s) { return s.Folders(); })
      .def("IsRead", &zaq::PresetOld::IsRead)
      .def("SetProgress", [](zaq::PresetOld& s, double percent) { Run("PresetOld.SetProgress", [&] { s.SetProgress(percent); }); },
           py::arg("percent"));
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
