// The file tables: FAT, FATOld with its ObsoleteFunctions, the table a
// preset store keeps, and their records.
#include <pybind11/stl.h>

#include "Objects.h"
#include "zaq/fat/FAT.h"
#include "zaq/fat/FATOld.h"
#include "zaq/fat/ObsoleteFunctions.h"
#include "zaq/machine/Machine.h"
#include "zaq/presets/Preset.h"

namespace zaqpy {

using zaq::Result;
using zaq::TB;

// The file table of a preset store, as Preset.Table() hands it out: always
// the store's present table (a new link gives the store a new one), and
// the store kept alive with it.
struct PresetTable {
  std::shared_ptr<zaq::Preset> store;
  zaq::FAT& Get() const { return store->Table(); }
};

namespace {

void BindRecords(py::module_& m) {
  py::class_<zaq::tFatPage> page(m, "tFatPage", "One page of a file table, as loaded.");
  page.def(py::init<>())
      .def_readwrite("Loc", &zaq::tFatPage::Loc)
      .def_readwrite("PageNo", &zaq::tFatPage::PageNo)
      .def_readwrite("FatVersion", &zaq::tFatPage::FatVersion)
      .def_readwrite("PageHeaderLen", &zaq::tFatPage::PageHeaderLen)
      .def_readwrite("HeaderPageNo", &zaq::tFatPage::HeaderPageNo)
      .def_readwrite("HeaderLoc", &zaq::tFatPage::HeaderLoc)
      .def_readwrite("HeaderAdr", &zaq::tFatPage::HeaderAdr)
      .def_readwrite("FirstDataAdr", &zaq::tFatPage::FirstDataAdr)
      .def_readwrite("DataLimitAdr", &zaq::tFatPage::DataLimitAdr)
      .def_readwrite("NextFreeAdr", &zaq::tFatPage::NextFreeAdr);
  py::class_<zaq::tPageLoc>(m, "tPageLoc")
      .def(py::init<>())
      .def_readwrite("Loc", &zaq::tPageLoc::Loc)
      .def_readwrite("PageNo", &zaq::tPageLoc::PageNo);
  py::class_<zaq::tFatDir> dir(m, "tFatDir", "One folder slot.");
  dir.def(py::init<>())
      .def_readwrite("Used", &zaq::tFatDir::Used)
      .def_readwrite("Flags", &zaq::tFatDir::Flags)
      .def_readwrite("Parent", &zaq::tFatDir::Parent)
      .def_readwrite("PageNo", &zaq::tFatDir::PageNo)
      .def_readwrite("Adr", &zaq::tFatDir::Adr);
  ZAQPY_TEXT_FIELD(dir, zaq::tFatDir, Name);
  ZAQPY_BOOLS_FIELD(dir, zaq::tFatDir, SubFolders);
  ZAQPY_BOOLS_FIELD(dir, zaq::tFatDir, FolderFiles);
  py::class_<zaq::tFatFile> file(m, "tFatFile", "One file slot.");
  file.def(py::init<>())
      .def_readwrite("Used", &zaq::tFatFile::Used)
      .def_readwrite("Flags", &zaq::tFatFile::Flags)
      .def_readwrite("Parent", &zaq::tFatFile::Parent)
      .def_readwrite("PageNo", &zaq::tFatFile::PageNo)
      .def_readwrite("Adr", &zaq::tFatFile::Adr)
      .def_readwrite("Size", &zaq::tFatFile::Size)
      .def_property(
          "Specific", [](const zaq::tFatFile& f) { return Bytes{TB(f.Specific.begin(), f.Specific.end())}; },
          [](zaq::tFatFile& f, Bytes value) {
            if (value.bytes.size() != f.Specific.size()) throw py::value_error("Specific holds 4 bytes");
            std::copy(value.bytes.begin(), value.bytes.end(), f.Specific.begin());
          })
      .def_readwrite("Loc", &zaq::tFatFile::Loc)
      .def_readwrite("EntryPageNo", &zaq::tFatFile::EntryPageNo)
      .def_readwrite("EntryAdr", &zaq::tFatFile::EntryAdr);
  ZAQPY_TEXT_FIELD(file, zaq::tFatFile, Name);
  ZAQPY_BYTES_FIELD(file, zaq::tFatFile, OtherInfo);
  ZAQPY_BYTES_FIELD(file, zaq::tFatFile, Values);
  py::class_<zaq::FatModel> model(m, "FatModel", "A copy of a file table's whole model, as loaded or created.");
  model.def(py::init<>())
      .def_readwrite("Pages", &zaq::FatModel::Pages)
      .def_readwrite("PageMap", &zaq::FatModel::PageMap)
      .def_readwrite("FatDefVersion", &zaq::FatModel::FatDefVersion)
      .def_readwrite("FatFlags", &zaq::FatModel::FatFlags)
      .def_readwrite("HeaderLen", &zaq::FatModel::HeaderLen)
      .def_readwrite("NbPages", &zaq::FatModel::NbPages)
      .def_readwrite("DirDescAdr", &zaq::FatModel::DirDescAdr)
      .def_readwrite("DirPageNo", &zaq::FatModel::DirPageNo)
      .def_readwrite("DirLoc", &zaq::FatModel::DirLoc)
      .def_readwrite("DirAdr", &zaq::FatModel::DirAdr)
      .def_readwrite("NbDir", &zaq::FatModel::NbDir)
      .def_readwrite("DirEntrySize", &zaq::FatModel::DirEntrySize)
      .def_readwrite("FileDescAdr", &zaq::FatModel::FileDescAdr)
      .def_readwrite("FilePageNo", &zaq::FatModel::FilePageNo)
      .def_readwrite("FileLoc", &zaq::FatModel::FileLoc)
      .def_readwrite("FileAdr", &zaq::FatModel::FileAdr)
      .def_readwrite("NbFile", &zaq::FatModel::NbFile)
      .def_readwrite("FileEntrySize", &zaq::FatModel::FileEntrySize)
      .def_readwrite("FixedFileSize", &zaq::FatModel::FixedFileSize)
      .def_readwrite("Dirs", &zaq::FatModel::Dirs)
      .def_readwrite("Files", &zaq::FatModel::Files)
      .def("Fixed", &zaq::FatModel::Fixed);
  ZAQPY_BYTES_FIELD(model, zaq::FatModel, PageNos);
  ZAQPY_BYTES_FIELD(model, zaq::FatModel, PageLocs);
  ZAQPY_BYTES_FIELD(model, zaq::FatModel, HeaderBytes);
  ZAQPY_BOOLS_FIELD(model, zaq::FatModel, DirUsed);
  ZAQPY_BOOLS_FIELD(model, zaq::FatModel, FileUsed);
  ZAQPY_TEXT_FIELD(model, zaq::FatModel, CryptKey);
  py::class_<zaq::tOldFatFile> old(m, "tOldFatFile", "One entry of a legacy flat table.");
  old.def(py::init<>()).def_readwrite("Adr", &zaq::tOldFatFile::Adr).def_readwrite("Size", &zaq::tOldFatFile::Size);
  ZAQPY_TEXT_FIELD(old, zaq::tOldFatFile, Name);
  m.attr("kFileFlagPart") = zaq::kFileFlagPart;
  m.attr("kFileFlagEncrypted") = zaq::kFileFlagEncrypted;
}

// The published file table members, for any class whose object `get` turns
// into the table (FAT, FATOld, a preset store's table).
template <class Self, class Get>
void BindFileTable(py::class_<Self, std::shared_ptr<Self>>& c, const std::string& prefix, Get get) {
  auto name = [prefix](const char* member) { return prefix + "." + member; };
  c.def("Destroy", [=](Self& self) { Run(name("Destroy"), [&] { get(self).Destroy(); }); })
      .def(
          "SetLink",
          [=](Self& self, std::shared_ptr<zaq::Machine> aMachine) {
            Run(name("SetLink"), [&] { get(self).SetLink(aMachine); });
          },
          py::arg("aMachine"))
      .def_property(
          "Loc", [=](Self& self) { return get(self).Loc(); },
          [=](Self& self, std::uint8_t value) { get(self).Loc(value); })
      .def_property_readonly("LastDirLoc", [=](Self& self) { return get(self).LastDirLoc(); })
      .def_property_readonly("LastDirAdr", [=](Self& self) { return get(self).LastDirAdr(); })
      .def_property_readonly("LastFileLoc", [=](Self& self) { return get(self).LastFileLoc(); })
      .def_property_readonly("LastFileAdr", [=](Self& self) { return get(self).LastFileAdr(); })
      .def(
          "Flag", [=](Self& self, Text aName) { return Run(name("Flag"), [&] { return get(self).Flag(aName.bytes); }); },
          py::arg("aName"))
      .def(
          "FileFlags", [=](Self& self, std::int16_t i) { return Run(name("FileFlags"), [&] { return get(self).FileFlags(i); }); },
          py::arg("i"), "Byte i (0 to 3) of the Specific bytes GetFileFlags took.")
      .def(
          "Values",
          [=](Self& self, Text PresetName) { return Run(name("Values"), [&] { return get(self).Values(PresetName.bytes); }); },
          py::arg("PresetName"), "The values the table holds in memory for a file (an empty Variant when none).")
      .def(
          "Values",
          [=](Self& self, Text PresetName, py::handle value) {
            zaq::Variant v = VariantOf(value);
            Run(name("Values"), [&] { get(self).Values(PresetName.bytes, v); });
          },
          py::arg("PresetName"), py::arg("value"))
      .def("Invalidate", [=](Self& self) { return CodeOut(Run(name("Invalidate"), [&] { return get(self).Invalidate(); })); })
      .def("ReadFat", [=](Self& self) { return CodeOut(Run(name("ReadFat"), [&] { return get(self).ReadFat(); })); })
      .def(
          "ReadFromOne",
          [=](Self& self, std::uint8_t Loc) {
            return CodeOut(Run(name("ReadFromOne"), [&] { return get(self).ReadFromOne(Loc); }));
          },
          py::arg("Loc"))
      .def(
          "Read", [=](Self& self, Bytes Loc) { return CodeOut(Run(name("Read"), [&] { return get(self).Read(Loc.bytes); })); },
          py::arg("Loc"))
      .def(
          "CheckCompatibility",
          [=](Self& self, std::uint8_t FATVersion, Bytes Loc, std::int32_t NbDir, std::int32_t NbFile,
              std::uint8_t FatDefVersion, std::uint8_t FatFlags, Text aCryptKey, std::int16_t UserDirSize,
              std::int16_t UserFileSize, std::int32_t FixedFileSize) {
            const Result r = Run(name("CheckCompatibility"), [&] {
              return get(self).CheckCompatibility(FATVersion, Loc.bytes, NbDir, NbFile, FatDefVersion, FatFlags,
                                                  aCryptKey.bytes, UserDirSize, UserFileSize, FixedFileSize);
            });
            return Outcome(r, FATVersion, ToBytes(Loc.bytes), NbDir, NbFile, FatDefVersion, FatFlags, UserDirSize,
                           UserFileSize, FixedFileSize);
          },
          py::arg("FATVersion"), py::arg("Loc"), py::arg("NbDir"), py::arg("NbFile"), py::arg("FatDefVersion"),
          py::arg("FatFlags"), py::arg("aCryptKey"), py::arg("UserDirSize") = 0, py::arg("UserFileSize") = 0,
          py::arg("FixedFileSize") = 0,
          "-> (result, FATVersion, Loc, NbDir, NbFile, FatDefVersion, FatFlags, UserDirSize, UserFileSize, "
          "FixedFileSize)")
      .def(
          "CreateEmpty",
          [=](Self& self, std::uint8_t FATVersion, Bytes Loc, Bytes TempLoc, std::int32_t NbDir, std::int32_t NbFile,
              std::uint8_t FatDefVersion, std::uint8_t FatFlags, Text aCryptKey, std::int16_t UserDirSize,
              std::int16_t UserFileSize, std::int32_t FixedFileSize) {
            const Result r = Run(name("CreateEmpty"), [&] {
              return get(self).CreateEmpty(FATVersion, Loc.bytes, TempLoc.bytes, NbDir, NbFile, FatDefVersion, FatFlags,
                                           aCryptKey.bytes, UserDirSize, UserFileSize, FixedFileSize);
            });
            return Outcome(r, FATVersion, ToBytes(Loc.bytes), ToBytes(TempLoc.bytes), NbDir, NbFile, FatDefVersion,
                           FatFlags, UserDirSize, UserFileSize, FixedFileSize);
          },
          py::arg("FATVersion"), py::arg("Loc"), py::arg("TempLoc"), py::arg("NbDir"), py::arg("NbFile"),
          py::arg("FatDefVersion"), py::arg("FatFlags"), py::arg("aCryptKey"), py::arg("UserDirSize") = 0,
          py::arg("UserFileSize") = 0, py::arg("FixedFileSize") = 0,
          "-> (result, FATVersion, Loc, TempLoc, NbDir, NbFile, FatDefVersion, FatFlags, UserDirSize, "
          "UserFileSize, FixedFileSize)")
      .def(
          "GetNextFreeLoc",
          [=](Self& self) {
            std::uint8_t loc = 0;
            std::int32_t adr = 0;
            const Result r = Run(name("GetNextFreeLoc"), [&] { return get(self).GetNextFreeLoc(loc, adr); });
            return Outcome(r, loc, adr);
          },
          "-> (result, Loc, Adr)")
      .def(
          "AddFolder",
          [=](Self& self, Text Name, std::uint8_t Flags) {
            return CodeOut(Run(name("AddFolder"), [&] { return get(self).AddFolder(Name.bytes, Flags); }));
          },
          py::arg("Name"), py::arg("Flags") = 0)
      .def(
          "AddFile",
          [=](Self& self, Text Name, std::uint8_t Flags, Bytes Specific, Bytes Data, std::optional<Bytes> OtherInfo,
              bool OnlyCreateFat) {
            std::optional<std::string> other;
            if (OtherInfo) other = zaq::TextOf(OtherInfo->bytes);
            const Result r = Run(name("AddFile"), [&] {
              return get(self).AddFile(Name.bytes, Flags, Specific.bytes, Data.bytes, other, OnlyCreateFat);
            });
            return Outcome(r, ToBytes(Data.bytes));
          },
          py::arg("Name"), py::arg("Flags"), py::arg("Specific"), py::arg("Data"), py::arg("OtherInfo") = py::none(),
          py::arg("OnlyCreateFat") = false,
          "-> (result, Data): Data as stored (sealed when the flags ask for encryption).")
      .def(
          "DeleteFile",
          [=](Self& self, Text Name) { return CodeOut(Run(name("DeleteFile"), [&] { return get(self).DeleteFile(Name.bytes); })); },
          py::arg("Name"))
      .def(
          "DeleteFolder",
          [=](Self& self, Text Name) {
            return CodeOut(Run(name("DeleteFolder"), [&] { return get(self).DeleteFolder(Name.bytes); }));
          },
          py::arg("Name"))
      .def(
          "GetFileFlags",
          [=](Self& self, Text Name) {
            return CodeOut(Run(name("GetFileFlags"), [&] { return get(self).GetFileFlags(Name.bytes); }));
          },
          py::arg("Name"), "Takes the file's Specific bytes for FileFlags(i).")
      .def(
          "SetFileFlags",
          [=](Self& self, Text Name, std::int16_t aIndex, std::uint8_t aValue) {
            return CodeOut(Run(name("SetFileFlags"), [&] { return get(self).SetFileFlags(Name.bytes, aIndex, aValue); }));
          },
          py::arg("Name"), py::arg("aIndex"), py::arg("aValue"))
      .def(
          "GetFileOtherInfo",
          [=](Self& self, Text Name) {
            TB info;
            const Result r = Run(name("GetFileOtherInfo"), [&] { return get(self).GetFileOtherInfo(Name.bytes, info); });
            return Outcome(r, ToBytes(info));
          },
          py::arg("Name"), "-> (result, OtherInfo)")
      .def(
          "SaveFileToPC",
          [=](Self& self, Text Name, Path PCPath) {
            return CodeOut(Run(name("SaveFileToPC"), [&] { return get(self).SaveFileToPC(Name.bytes, PCPath.bytes); }));
          },
          py::arg("Name"), py::arg("PCPath"))
      .def(
          "ReadFileToTB",
          [=](Self& self, Text Name, std::optional<std::int32_t> Length) -> py::object {
            TB data;
            std::int32_t length = Length.value_or(0);
            const Result r = Run(name("ReadFileToTB"), [&] {
              return get(self).ReadFileToTB(Name.bytes, data, Length ? &length : nullptr);
            });
            if (Length) return Outcome(r, ToBytes(data), length);
            return Outcome(r, ToBytes(data));
          },
          py::arg("Name"), py::arg("Length") = py::none(),
          "-> (result, Data), or (result, Data, Length) when a Length is given (0: the whole file; else at most "
          "that many bytes, and Length the count read).")
      .def(
          "GetFatLocAdr",
          [=](Self& self, Text Name, bool DontCheckFolder) {
            std::uint8_t loc = 0;
            std::int32_t adr = 0;
            const Result r = Run(name("GetFatLocAdr"), [&] { return get(self).GetFatLocAdr(Name.bytes, loc, adr, DontCheckFolder); });
            return Outcome(r, loc, adr);
          },
          py::arg("Name"), py::arg("DontCheckFolder") = false, "-> (result, LocFat, AdrFat)")
      .def(
          "GetFileLocAdr",
          [=](Self& self, Text Name, bool CheckPath) {
            std::uint8_t loc = 0;
            std::int32_t adr = 0;
            const Result r = Run(name("GetFileLocAdr"), [&] { return get(self).GetFileLocAdr(Name.bytes, loc, adr, CheckPath); });
            return Outcome(r, loc, adr);
          },
          py::arg("Name"), py::arg("CheckPath") = true, "-> (result, LocFile, AdrFile)")
      .def(
          "FindFromLocAdr",
          [=](Self& self, std::uint8_t LocFat, std::int32_t AdrFat) {
            std::string found;
            const Result r = Run(name("FindFromLocAdr"), [&] { return get(self).FindFromLocAdr(found, LocFat, AdrFat); });
            return Outcome(r, ToStr(found));
          },
          py::arg("LocFat"), py::arg("AdrFat"), "-> (result, Name)")
      .def(
          "GotoFirstFile",
          [=](Self& self, Text Folder) {
            return CodeOut(Run(name("GotoFirstFile"), [&] { return get(self).GotoFirstFile(Folder.bytes); }));
          },
          py::arg("Folder"))
      .def(
          "GetNextFile",
          [=](Self& self) {
            std::string file;
            const Result r = Run(name("GetNextFile"), [&] { return get(self).GetNextFile(file); });
            return Outcome(r, ToStr(file));
          },
          "-> (result, FileName)")
      .def(
          "GotoFirstSubFolder",
          [=](Self& self, Text Folder) {
            return CodeOut(Run(name("GotoFirstSubFolder"), [&] { return get(self).GotoFirstSubFolder(Folder.bytes); }));
          },
          py::arg("Folder"))
      .def(
          "GetNextSubFolder",
          [=](Self& self) {
            std::string folder;
            const Result r = Run(name("GetNextSubFolder"), [&] { return get(self).GetNextSubFolder(folder); });
            return Outcome(r, ToStr(folder));
          },
          "-> (result, FolderName)")
      .def(
          "FirstFileName",
          [=](Self& self, Text Folder) {
            std::string file;
            const Result r = Run(name("FirstFileName"), [&] { return get(self).FirstFileName(Folder.bytes, file); });
            return Outcome(r, ToStr(file));
          },
          py::arg("Folder"), "-> (result, FileName)")
      .def(
          "GetFileList",
          [=](Self& self, Text FileList) {
            std::int32_t count = 0;
            const Result r = Run(name("GetFileList"), [&] { return get(self).GetFileList(FileList.bytes, count); });
            return Outcome(r, ToStr(FileList.bytes), count);
          },
          py::arg("FileList") = Text{}, "-> (result, FileList, FileCount): the list (CR between paths) appended to.");
}

// The members of the current format beside the published interface.
template <class Self, class Get>
void BindFatExtras(py::class_<Self, std::shared_ptr<Self>>& c, const std::string& prefix, Get get) {
  auto name = [prefix](const char* member) { return prefix + "." + member; };
  c.def("TypeName", [=](Self& self) { return std::string(get(self).TypeName()); })
      .def("IsRead", [=](Self& self) { return get(self).IsRead(); })
      .def(
          "ReadFilesToTB",
          [=](Self& self, std::vector<Text> Names) {
            std::vector<std::string> names;
            for (auto& n : Names) names.push_back(n.bytes);
            std::vector<TB> data;
            const Result r = Run(name("ReadFilesToTB"), [&] { return get(self).ReadFilesToTB(names, data); });
            py::list out;
            for (const TB& d : data) out.append(ToBytes(d));
            return Outcome(r, out);
          },
          py::arg("Names"), "-> (result, [Data, ...]): many files at once, as ReadFileToTB gives each.")
      .def("BeginBatch", [=](Self& self) { Run(name("BeginBatch"), [&] { get(self).BeginBatch(); }); })
      .def("CommitBatch", [=](Self& self) { return CodeOut(Run(name("CommitBatch"), [&] { return get(self).CommitBatch(); })); })
      .def("AbandonBatch", [=](Self& self) { Run(name("AbandonBatch"), [&] { get(self).AbandonBatch(); }); })
      .def("InBatch", [=](Self& self) { return get(self).InBatch(); })
      .def("Model", [=](Self& self) { return zaq::FatModel(get(self).Model()); }, "A copy of the table's model.")
      .def("EnsureRead", [=](Self& self) { return CodeOut(Run(name("EnsureRead"), [&] { return get(self).EnsureRead(); })); })
      .def("CheckContiguity",
           [=](Self& self) { return CodeOut(Run(name("CheckContiguity"), [&] { return get(self).CheckContiguity(); })); })
      .def("ContiguityFaults",
           [=](Self& self) {
             py::list out;
             for (const auto& fault : get(self).ContiguityFaults()) out.append(ToStr(fault));
             return out;
           })
      .def("CutShort", [=](Self& self) { return get(self).CutShort(); },
           "The loaded table carries the mark of a change cut short.")
      .def("PossiblyDamaged",
           [=](Self& self) {
             py::list out;
             for (const auto& path : get(self).PossiblyDamaged()) out.append(Text{path});
             return out;
           },
           "The files a change cut short may have damaged.")
      .def("ChangeRecordPath", [=](Self& self) { return Text{get(self).ChangeRecordPath()}; })
      .def("ChangeNote", [=](Self& self) { return Text{get(self).ChangeNote()}; })
      .def(
          "CompleteChange",
          [=](Self& self, Text recordPath) {
            return CodeOut(Run(name("CompleteChange"), [&] { return get(self).CompleteChange(recordPath.bytes); }));
          },
          py::arg("recordPath"), "Completes a change cut short from a change record.")
      .def("LocFromPageNo", [=](Self& self, std::uint8_t pageNo) { return get(self).LocFromPageNo(pageNo); }, py::arg("pageNo"))
      .def("PageNoFromLoc", [=](Self& self, std::uint8_t loc) { return get(self).PageNoFromLoc(loc); }, py::arg("loc"))
      .def("PageIndexFromNo", [=](Self& self, std::uint8_t pageNo) { return get(self).PageIndexFromNo(pageNo); }, py::arg("pageNo"))
      .def(
          "FindFolder",
          [=](Self& self, Text path) {
            int slot = -1;
            const Result r = Run(name("FindFolder"), [&] { return get(self).FindFolder(path.bytes, slot); });
            return Outcome(r, slot);
          },
          py::arg("path"), "-> (result, slot)")
      .def(
          "FindFile",
          [=](Self& self, Text path, bool ignoreFolder) {
            int slot = -1;
            const Result r = Run(name("FindFile"), [&] { return get(self).FindFile(path.bytes, ignoreFolder, slot); });
            return Outcome(r, slot);
          },
          py::arg("path"), py::arg("ignoreFolder") = false, "-> (result, slot)")
      .def("FolderPath", [=](Self& self, int k) { return Text{Run(name("FolderPath"), [&] { return get(self).FolderPath(k); })}; }, py::arg("k"))
      .def("PartCount", [=](Self& self, int i) { return Run(name("PartCount"), [&] { return get(self).PartCount(i); }); }, py::arg("i"))
      .def("FilePath", [=](Self& self, int i) { return Text{Run(name("FilePath"), [&] { return get(self).FilePath(i); })}; }, py::arg("i"));
}

}  // namespace

void BindFat(py::module_& m) {
  BindRecords(m);

  py::class_<zaq::ObsoleteFunctions, std::shared_ptr<zaq::ObsoleteFunctions>>(
      m, "ObsoleteFunctions", "The configuration checks of a legacy unit's flat table (FATOld.Obsolete).")
      .def("TypeName", &zaq::ObsoleteFunctions::TypeName)
      .def_property(
          "VARTABBINARY", [](const zaq::ObsoleteFunctions& o) { return Text{o.VARTABBINARY()}; },
          [](zaq::ObsoleteFunctions& o, Text v) { o.VARTABBINARY(v.bytes); })
      .def_property(
          "AFFICHAGEBINARY", [](const zaq::ObsoleteFunctions& o) { return Text{o.AFFICHAGEBINARY()}; },
          [](zaq::ObsoleteFunctions& o, Text v) { o.AFFICHAGEBINARY(v.bytes); })
      .def_property(
          "HOSTTABBINARY", [](const zaq::ObsoleteFunctions& o) { return Text{o.HOSTTABBINARY()}; },
          [](zaq::ObsoleteFunctions& o, Text v) { o.HOSTTABBINARY(v.bytes); })
      .def("Destroy", &zaq::ObsoleteFunctions::Destroy)
      .def("CheckPCFilesInFat",
           [](zaq::ObsoleteFunctions& o) { return Run("ObsoleteFunctions.CheckPCFilesInFat", [&] { return o.CheckPCFilesInFat(); }); })
      .def(
          "GetPCFileVersion",
          [](zaq::ObsoleteFunctions& o, Text ZAQFileName, Text Identif, Text Version) {
            const bool ok = Run("ObsoleteFunctions.GetPCFileVersion",
                                [&] { return o.GetPCFileVersion(ZAQFileName.bytes, Identif.bytes, Version.bytes); });
            return py::make_tuple(ok, ToStr(Version.bytes));
          },
          py::arg("ZAQFileName"), py::arg("Identif"), py::arg("Version") = Text{}, "-> (passed, Version)")
      .def("CFGFilesFolder", [](const zaq::ObsoleteFunctions& o) { return Text{o.CFGFilesFolder()}; });

  auto self = [](auto& object) -> auto& { return object; };

  py::class_<zaq::FAT, std::shared_ptr<zaq::FAT>> fat(
      m, "FAT", "A file table of the current format: folders and files in the unit's flash pages.");
  BindFileTable(fat, "FAT", self);
  BindFatExtras(fat, "FAT", self);
  fat.def_property_readonly("Obsolete", [](zaq::FAT&) { return py::none(); }, "None: the checks belong to the legacy table.")
      .def_static("StoredFolderName", [](Text name) { return Text{zaq::FAT::StoredFolderName(name.bytes)}; }, py::arg("name"))
      .def_static("StoredFileName", [](Text name) { return Text{zaq::FAT::StoredFileName(name.bytes)}; }, py::arg("name"));

  py::class_<PresetTable, std::shared_ptr<PresetTable>> table(
      m, "PresetTable",
      "The file table of a preset store (Preset.Table()): the members of a FAT, on the store's present table.");
  auto tableOf = [](PresetTable& t) -> zaq::FAT& { return t.Get(); };
  BindFileTable(table, "FAT", tableOf);
  BindFatExtras(table, "FAT", tableOf);

  py::class_<zaq::FATOld, std::shared_ptr<zaq::FATOld>> old(
      m, "FATOld", "The legacy flat file table: one location, at most 50 files, no folders.");
  BindFileTable(old, "FATOld", self);
  old.def("TypeName", &zaq::FATOld::TypeName)
      .def_property_readonly(
          "Obsolete", [](const std::shared_ptr<zaq::FATOld>& t) { return Owned(t->Obsolete(), t); },
          "The table's configuration checks (ObsoleteFunctions), which keep the table alive.")
      .def("IsRead", &zaq::FATOld::IsRead)
      .def("Entries", [](const zaq::FATOld& t) { return t.Entries(); }, "The entries in table order (a copy).")
      .def("FreeSpace", &zaq::FATOld::FreeSpace);
  // The class's own interface: the same members under their legacy names.
  old.def("fat_Destroy", [](zaq::FATOld& t) { Run("FATOld.fat_Destroy", [&] { t.fat_Destroy(); }); })
      .def("fat_SetLink", [](zaq::FATOld& t, std::shared_ptr<zaq::Machine> aMachine) { Run("FATOld.fat_SetLink", [&] { t.fat_SetLink(aMachine); }); },
           py::arg("aMachine"))
      .def_property(
          "FAT_Loc", [](const zaq::FATOld& t) { return t.FAT_Loc(); }, [](zaq::FATOld& t, std::uint8_t v) { t.FAT_Loc(v); })
      .def("FAT_Invalidate", [](zaq::FATOld& t) { return CodeOut(Run("FATOld.FAT_Invalidate", [&] { return t.FAT_Invalidate(); })); })
      .def("FAT_ReadFat", [](zaq::FATOld& t) { return CodeOut(Run("FATOld.FAT_ReadFat", [&] { return t.FAT_ReadFat(); })); })
      .def(
          "FAT_CheckCompatibility",
          [](py::object t, py::args args, py::kwargs kwargs) { return t.attr("CheckCompatibility")(*args, **kwargs); },
          "As CheckCompatibility.")
      .def(
          "FAT_CreateEmpty",
          [](py::object t, py::args args, py::kwargs kwargs) { return t.attr("CreateEmpty")(*args, **kwargs); },
          "As CreateEmpty.")
      .def("FAT_GetNextFreeLoc", [](py::object t) { return t.attr("GetNextFreeLoc")(); }, "As GetNextFreeLoc.")
      .def("FAT_DeleteFile", [](py::object t, py::object Name) { return t.attr("DeleteFile")(Name); }, py::arg("Name"))
      .def("FAT_DeleteFolder", [](py::object t, py::object Name) { return t.attr("DeleteFolder")(Name); }, py::arg("Name"))
      .def("FAT_GetFileOtherInfo", [](py::object t, py::object Name) { return t.attr("GetFileOtherInfo")(Name); },
           py::arg("Name"));
}

// Preset.Table(), for the preset bindings.
py::object PresetTableObject(const std::shared_ptr<zaq::Preset>& store) {
  store->Table();  // run-time failure 91 now, not at the first use, when the store has none
  return py::cast(std::make_shared<PresetTable>(PresetTable{store}));
}

}  // namespace zaqpy
