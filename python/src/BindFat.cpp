// SPDX-License-Identifier: Apache-2.0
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
  // Shares ownership of the store, because the FAT reference that Get returns owns nothing by
  // itself. It must not be null: Get dereferences it without a test.
  std::shared_ptr<zaq::Preset> store;
  // Asks the store again at every call instead of keeping the reference, so a Python object made
  // before the store was linked anew still reaches the table in force. The reference is meant for
  // the one call in hand and must not be stored. Get can be const and still give a table that may
  // be changed, since the constness covers the pointer and not the store behind it.
  zaq::FAT& Get() const { return store->Table(); }
};

namespace {

void BindRecords(py::module_& m) {
  py::class_<zaq::tFatPage> page(m, "tFatPage", "One page of a file table, as loaded.");
  page.def(py::init<>(), "Makes a new, empty object.")
      .def_readwrite("Loc", &zaq::tFatPage::Loc, "The location on the unit (int).")
      .def_readwrite("PageNo", &zaq::tFatPage::PageNo, "The page number (int).")
      .def_readwrite("FatVersion", &zaq::tFatPage::FatVersion, "The format version of the page (int).")
      .def_readwrite("PageHeaderLen", &zaq::tFatPage::PageHeaderLen, "The length of the page's header in bytes (int).")
      .def_readwrite("HeaderPageNo", &zaq::tFatPage::HeaderPageNo, "The page number of the header (int).")
      .def_readwrite("HeaderLoc", &zaq::tFatPage::HeaderLoc, "The location of the page's header (int).")
      .def_readwrite("HeaderAdr", &zaq::tFatPage::HeaderAdr, "The address of the page's header (int).")
      .def_readwrite("FirstDataAdr", &zaq::tFatPage::FirstDataAdr, "The address of the page's first data byte (int).")
      .def_readwrite("DataLimitAdr", &zaq::tFatPage::DataLimitAdr, "The address past the last data byte of the page (int).")
      .def_readwrite("NextFreeAdr", &zaq::tFatPage::NextFreeAdr, "The address of the page's next free byte (int).");
  py::class_<zaq::tPageLoc>(m, "tPageLoc", "Where one page of a file table lies: its location and its page number.")
      .def(py::init<>(), "Makes a new, empty object.")
      .def_readwrite("Loc", &zaq::tPageLoc::Loc, "The location on the unit (int).")
      .def_readwrite("PageNo", &zaq::tPageLoc::PageNo, "The page number (int).");
  // The class object is held in a variable, unlike that of tPageLoc, because the ZAQPY field
  // macros below take it as their first argument and so cannot be part of the chained calls.
  py::class_<zaq::tFatDir> dir(m, "tFatDir", "One folder slot.");
  dir.def(py::init<>(), "Makes a new, empty object.")
      .def_readwrite("Used", &zaq::tFatDir::Used, "Whether the slot is in use (bool).")
      .def_readwrite("Flags", &zaq::tFatDir::Flags, "The entry's flags (int).")
      .def_readwrite("Parent", &zaq::tFatDir::Parent, "The index of the parent folder (int).")
      .def_readwrite("PageNo", &zaq::tFatDir::PageNo, "The page number (int).")
      .def_readwrite("Adr", &zaq::tFatDir::Adr, "The address on the unit (int).");
  ZAQPY_TEXT_FIELD(dir, zaq::tFatDir, Name, "The name (str).");
  ZAQPY_BOOLS_FIELD(dir, zaq::tFatDir, SubFolders, "The sub-folders of the folder (list of int).");
  ZAQPY_BOOLS_FIELD(dir, zaq::tFatDir, FolderFiles, "The files of the folder (list of int).");
  py::class_<zaq::tFatFile> file(m, "tFatFile", "One file slot.");
  file.def(py::init<>(), "Makes a new, empty object.")
      .def_readwrite("Used", &zaq::tFatFile::Used, "Whether the slot is in use (bool).")
      .def_readwrite("Flags", &zaq::tFatFile::Flags, "The entry's flags (int).")
      .def_readwrite("Parent", &zaq::tFatFile::Parent, "The index of the parent folder (int).")
      .def_readwrite("PageNo", &zaq::tFatFile::PageNo, "The page number (int).")
      .def_readwrite("Adr", &zaq::tFatFile::Adr, "The address on the unit (int).")
      .def_readwrite("Size", &zaq::tFatFile::Size, "The size in bytes (int).")
      .def_property(
          "Specific", [](const zaq::tFatFile& f) { return Bytes{TB(f.Specific.begin(), f.Specific.end())}; },
          [](zaq::tFatFile& f, Bytes value) {
            // The copy below writes into storage of fixed size and does not resize it. A longer
            // value would run past its end, and a shorter one would leave old bytes in the tail.
            // With 3 or 5 bytes the caller gets a ValueError and the field keeps what it had.
            if (value.bytes.size() != f.Specific.size()) throw py::value_error("Specific holds 4 bytes");
            std::copy(value.bytes.begin(), value.bytes.end(), f.Specific.begin());
          }, "The file's specific bytes (bytes).")
      .def_readwrite("Loc", &zaq::tFatFile::Loc, "The location on the unit (int).")
      .def_readwrite("EntryPageNo", &zaq::tFatFile::EntryPageNo, "The page number of the file's entry (int).")
      .def_readwrite("EntryAdr", &zaq::tFatFile::EntryAdr, "The address of the file's entry (int).");
  ZAQPY_TEXT_FIELD(file, zaq::tFatFile, Name, "The name (str).");
  ZAQPY_BYTES_FIELD(file, zaq::tFatFile, OtherInfo, "The file's other information (bytes).");
  ZAQPY_BYTES_FIELD(file, zaq::tFatFile, Values, "The file's values, kept in memory only (bytes).");
  // Model() in BindFatExtras builds one of these from the table's own model. Assigning to a field
  // therefore changes neither the table nor the unit, and an object taken earlier does not follow
  // later changes of the table; call Model() again after each change.
  py::class_<zaq::FatModel> model(m, "FatModel", "A copy of a file table's whole model, as loaded or created.");
  model.def(py::init<>(), "Makes a new, empty object.")
      .def_readwrite("Pages", &zaq::FatModel::Pages, "The pages of the table (a list of zaq.tFatPage).")
      .def_readwrite("PageMap", &zaq::FatModel::PageMap, "Which pages are in use (list of bool).")
      .def_readwrite("FatDefVersion", &zaq::FatModel::FatDefVersion, "The version of the table's definition (int).")
      .def_readwrite("FatFlags", &zaq::FatModel::FatFlags, "The table's flags (int).")
      .def_readwrite("HeaderLen", &zaq::FatModel::HeaderLen, "The length of the table header in bytes (int).")
      .def_readwrite("NbPages", &zaq::FatModel::NbPages, "The number of pages of the table (int).")
      .def_readwrite("DirDescAdr", &zaq::FatModel::DirDescAdr, "The address of the folder descriptions (int).")
      .def_readwrite("DirPageNo", &zaq::FatModel::DirPageNo, "The page number of the folder table (int).")
      .def_readwrite("DirLoc", &zaq::FatModel::DirLoc, "The location of the folder table (int).")
      .def_readwrite("DirAdr", &zaq::FatModel::DirAdr, "The address of the folder table (int).")
      .def_readwrite("NbDir", &zaq::FatModel::NbDir, "The number of folder slots (int).")
      .def_readwrite("DirEntrySize", &zaq::FatModel::DirEntrySize, "The size of a folder entry in bytes (int).")
      .def_readwrite("FileDescAdr", &zaq::FatModel::FileDescAdr, "The address of the file descriptions (int).")
      .def_readwrite("FilePageNo", &zaq::FatModel::FilePageNo, "The page number of the file table (int).")
      .def_readwrite("FileLoc", &zaq::FatModel::FileLoc, "The location of the file table (int).")
      .def_readwrite("FileAdr", &zaq::FatModel::FileAdr, "The address of the file table (int).")
      .def_readwrite("NbFile", &zaq::FatModel::NbFile, "The number of file slots (int).")
      .def_readwrite("FileEntrySize", &zaq::FatModel::FileEntrySize, "The size of a file entry in bytes (int).")
      .def_readwrite("FixedFileSize", &zaq::FatModel::FixedFileSize, "The size of every file of a fixed-size table (int).")
      .def_readwrite("Dirs", &zaq::FatModel::Dirs, "The folder slots (a list of zaq.tFatDir).")
      .def_readwrite("Files", &zaq::FatModel::Files, "The file slots (a list of zaq.tFatFile).")
      .def("Fixed", &zaq::FatModel::Fixed, "Whether the table's files have a fixed size (bool).");
  ZAQPY_BYTES_FIELD(model, zaq::FatModel, PageNos, "The page numbers of the table (list of int).");
  ZAQPY_BYTES_FIELD(model, zaq::FatModel, PageLocs, "The locations of the table's pages (list of int).");
  ZAQPY_BYTES_FIELD(model, zaq::FatModel, HeaderBytes, "The table header as stored (bytes).");
  ZAQPY_BOOLS_FIELD(model, zaq::FatModel, DirUsed, "Which folder slots are in use (list of bool).");
  ZAQPY_BOOLS_FIELD(model, zaq::FatModel, FileUsed, "Which file slots are in use (list of bool).");
  ZAQPY_TEXT_FIELD(model, zaq::FatModel, CryptKey, "The key the table's files are coded with (str).");
  // FATOld.Entries hands these out by value, in table order. Names need not be unique, as a table
  // left by another writer may hold two entries alike and a lookup then finds the first; Python
  // code that keys a dict by Name would keep the last one instead.
  py::class_<zaq::tOldFatFile> old(m, "tOldFatFile", "One entry of a legacy flat table.");
  old.def(py::init<>(), "Makes a new, empty object.").def_readwrite("Adr", &zaq::tOldFatFile::Adr, "The address on the unit (int).").def_readwrite("Size", &zaq::tOldFatFile::Size, "The size in bytes (int).");
  ZAQPY_TEXT_FIELD(old, zaq::tOldFatFile, Name, "The name (str).");
  // Plain integers on the module, copied once at import, so that Python can work with the Flags of
  // a file by name. AddFile takes the same kind of value, and its Data comes back sealed when the
  // flags ask for encryption.
  m.attr("kFileFlagPart") = zaq::kFileFlagPart;
  m.attr("kFileFlagEncrypted") = zaq::kFileFlagEncrypted;
}

// The published file table members, for any class whose object `get` turns
// into the table (FAT, FATOld, a preset store's table).
template <class Self, class Get>
void BindFileTable(py::class_<Self, std::shared_ptr<Self>>& c, const std::string& prefix, Get get) {
  // Builds the text that Run is given for a call, for example "FAT" and "ReadFat" to
  // "FAT.ReadFat". The prefix is captured by value because the bound members keep copies of this
  // lambda long after BindFileTable has returned; a captured reference would dangle by the first
  // call from Python.
  auto name = [prefix](const char* member) { return prefix + "." + member; };
  // This is the pattern of the members below. The outer lambda copies name and get, since it
  // outlives this function, while the inner one may capture by reference because Run has finished
  // before the outer one returns. get(self) stands inside the inner lambda, so finding the table
  // is part of the guarded call: for a preset store, that step alone can fail.
  c.def("Destroy", [=](Self& self) { Run(name("Destroy"), [&] { get(self).Destroy(); }); }, "Releases the object and what it holds; later calls raise zaq.RunTimeError. -> None")
      .def(
          "SetLink",
          [=](Self& self, std::shared_ptr<zaq::Machine> aMachine) {
            // On a PresetTable this links the table the store holds at this moment, not the store
            // itself. pybind11 turns None into an empty pointer here, so the argument may arrive
            // null.
            Run(name("SetLink"), [&] { get(self).SetLink(aMachine); });
          },
          py::arg("aMachine"), "Links the object to its Machine. -> None")
      .def_property(
          "Loc", [=](Self& self) { return get(self).Loc(); },
          [=](Self& self, std::uint8_t value) { get(self).Loc(value); }, "The location on the unit (int).")
      .def_property_readonly("LastDirLoc", [=](Self& self) { return get(self).LastDirLoc(); }, "The location of the last folder found (int).")
      .def_property_readonly("LastDirAdr", [=](Self& self) { return get(self).LastDirAdr(); }, "The address of the last folder found (int).")
      .def_property_readonly("LastFileLoc", [=](Self& self) { return get(self).LastFileLoc(); }, "The location of the last file found (int).")
      .def_property_readonly("LastFileAdr", [=](Self& self) { return get(self).LastFileAdr(); }, "The address of the last file found (int).")
      .def(
          "Flag", [=](Self& self, Text aName) { return Run(name("Flag"), [&] { return get(self).Flag(aName.bytes); }); },
          py::arg("aName"), "The flag byte of a folder by name. -> int")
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
            // The Python value is converted before Run is entered, so a value that cannot be
            // converted ends the call before the table is reached. This overload and the reading
            // one share a name and are told apart by the number of arguments: Values(name) reads,
            // Values(name, value) sets.
            zaq::Variant v = VariantOf(value);
            Run(name("Values"), [&] { get(self).Values(PresetName.bytes, v); });
          },
          py::arg("PresetName"), py::arg("value"), "Sets the values the table holds in memory for a file. -> None")
      .def("Invalidate", [=](Self& self) { return CodeOut(Run(name("Invalidate"), [&] { return get(self).Invalidate(); })); }, "Forgets what was read from the unit, so that the next use reads it again. -> result")
      .def("ReadFat", [=](Self& self) { return CodeOut(Run(name("ReadFat"), [&] { return get(self).ReadFat(); })); }, "Reads the file table from the unit. -> result")
      .def(
          "ReadFromOne",
          [=](Self& self, std::uint8_t Loc) {
            // The std::uint8_t parameter sets the range: pybind11 refuses 256 or -1 with a
            // TypeError before this body runs, so a location is never silently cut down to its low
            // byte.
            return CodeOut(Run(name("ReadFromOne"), [&] { return get(self).ReadFromOne(Loc); }));
          },
          py::arg("Loc"), "Reads the file table from one location. -> result")
      .def(
          "Read", [=](Self& self, Bytes Loc) { return CodeOut(Run(name("Read"), [&] { return get(self).Read(Loc.bytes); })); },
          py::arg("Loc"), "Reads the file table from the locations Loc lists. -> result")
      .def(
          "CheckCompatibility",
          [=](Self& self, std::uint8_t FATVersion, Bytes Loc, std::int32_t NbDir, std::int32_t NbFile,
              std::uint8_t FatDefVersion, std::uint8_t FatFlags, Text aCryptKey, std::int16_t UserDirSize,
              std::int16_t UserFileSize, std::int32_t FixedFileSize) {
            // The parameters are this lambda's own copies, and the table may write to them during
            // the call. The result is stored in a statement of its own because C++ does not fix
            // the order in which arguments are evaluated: with the call placed inside
            // Outcome(...), the values could be read before the table had set them.
            const Result r = Run(name("CheckCompatibility"), [&] {
              return get(self).CheckCompatibility(FATVersion, Loc.bytes, NbDir, NbFile, FatDefVersion, FatFlags,
                                                  aCryptKey.bytes, UserDirSize, UserFileSize, FixedFileSize);
            });
            // Gives the values as they stand after the call, whatever r is, so a caller can
            // compare them with what it asked for. The order of the ten items is what Python code
            // unpacks. The key is the one argument that is not given back.
            return Outcome(r, FATVersion, ToBytes(Loc.bytes), NbDir, NbFile, FatDefVersion, FatFlags, UserDirSize,
                           UserFileSize, FixedFileSize);
          },
          py::arg("FATVersion"), py::arg("Loc"), py::arg("NbDir"), py::arg("NbFile"), py::arg("FatDefVersion"),
          py::arg("FatFlags"), py::arg("aCryptKey"), py::arg("UserDirSize") = 0, py::arg("UserFileSize") = 0,
          py::arg("FixedFileSize") = 0,
          "Checks the table on the unit against a wanted format and geometry. -> (result, FATVersion, Loc, NbDir, NbFile, FatDefVersion, FatFlags, UserDirSize, UserFileSize, "
          "FixedFileSize)")
      .def(
          "CreateEmpty",
          [=](Self& self, std::uint8_t FATVersion, Bytes Loc, Bytes TempLoc, std::int32_t NbDir, std::int32_t NbFile,
              std::uint8_t FatDefVersion, std::uint8_t FatFlags, Text aCryptKey, std::int16_t UserDirSize,
              std::int16_t UserFileSize, std::int32_t FixedFileSize) {
            // Takes the same arguments as CheckCompatibility with TempLoc added after Loc, and
            // needs the same separate statement for the call, since its values are read again
            // afterwards.
            const Result r = Run(name("CreateEmpty"), [&] {
              return get(self).CreateEmpty(FATVersion, Loc.bytes, TempLoc.bytes, NbDir, NbFile, FatDefVersion, FatFlags,
                                           aCryptKey.bytes, UserDirSize, UserFileSize, FixedFileSize);
            });
            // Eleven items, one more than CheckCompatibility gives: TempLoc stands at index 3, so
            // NbDir moves from index 3 to 4 and everything after it moves by one as well. Code
            // that handles both tuples cannot use the same indexes.
            return Outcome(r, FATVersion, ToBytes(Loc.bytes), ToBytes(TempLoc.bytes), NbDir, NbFile, FatDefVersion,
                           FatFlags, UserDirSize, UserFileSize, FixedFileSize);
          },
          py::arg("FATVersion"), py::arg("Loc"), py::arg("TempLoc"), py::arg("NbDir"), py::arg("NbFile"),
          py::arg("FatDefVersion"), py::arg("FatFlags"), py::arg("aCryptKey"), py::arg("UserDirSize") = 0,
          py::arg("UserFileSize") = 0, py::arg("FixedFileSize") = 0,
          "Creates an empty table of the given format and geometry on the unit. -> (result, FATVersion, Loc, TempLoc, NbDir, NbFile, FatDefVersion, FatFlags, UserDirSize, "
          "UserFileSize, FixedFileSize)")
      .def(
          "GetNextFreeLoc",
          [=](Self& self) {
            // Both places start at 0 so that a call which fails without setting them still returns
            // defined numbers. A tuple such as (code, 0, 0) with a code other than 0 is therefore
            // no place on the unit; the result has to be tested first.
            std::uint8_t loc = 0;
            std::int32_t adr = 0;
            const Result r = Run(name("GetNextFreeLoc"), [&] { return get(self).GetNextFreeLoc(loc, adr); });
            return Outcome(r, loc, adr);
          },
          "Finds the next free place for data. -> (result, Loc, Adr)")
      .def(
          "AddFolder",
          [=](Self& self, Text Name, std::uint8_t Flags) {
            return CodeOut(Run(name("AddFolder"), [&] { return get(self).AddFolder(Name.bytes, Flags); }));
          },
          py::arg("Name"), py::arg("Flags") = 0, "Creates a folder on the unit. -> result")
      .def(
          "AddFile",
          [=](Self& self, Text Name, std::uint8_t Flags, Bytes Specific, Bytes Data, std::optional<Bytes> OtherInfo,
              bool OnlyCreateFat) {
            // Keeps None apart from empty bytes. None leaves the optional without a value, while
            // b"" gives it an empty string, so the table can tell "no other information given"
            // from "other information that is empty".
            std::optional<std::string> other;
            // AddFile takes this information as text, though Python passes bytes and
            // GetFileOtherInfo returns bytes, so it is converted here.
            if (OtherInfo) other = zaq::TextOf(OtherInfo->bytes);
            const Result r = Run(name("AddFile"), [&] {
              // Data.bytes goes in as a variable the table can replace, for instance with its
              // sealed form. The bytes object of the Python caller stays as it was, so the stored
              // form is found only in the returned tuple.
              return get(self).AddFile(Name.bytes, Flags, Specific.bytes, Data.bytes, other, OnlyCreateFat);
            });
            return Outcome(r, ToBytes(Data.bytes));
          },
          py::arg("Name"), py::arg("Flags"), py::arg("Specific"), py::arg("Data"), py::arg("OtherInfo") = py::none(),
          py::arg("OnlyCreateFat") = false,
          "Adds a file to the unit. -> (result, Data): Data as stored (sealed when the flags ask for encryption).")
      .def(
          "DeleteFile",
          [=](Self& self, Text Name) { return CodeOut(Run(name("DeleteFile"), [&] { return get(self).DeleteFile(Name.bytes); })); },
          py::arg("Name"), "Deletes a file from the unit. -> result")
      .def(
          "DeleteFolder",
          [=](Self& self, Text Name) {
            return CodeOut(Run(name("DeleteFolder"), [&] { return get(self).DeleteFolder(Name.bytes); }));
          },
          py::arg("Name"), "Deletes a folder from the unit. -> result")
      .def(
          "GetFileFlags",
          [=](Self& self, Text Name) {
            // Only the result code comes back here. The four bytes stay with the table until
            // FileFlags(i) reads them, so the two calls belong together: GetFileFlags for file A,
            // then for file B, then FileFlags(0) gives byte 0 of B.
            return CodeOut(Run(name("GetFileFlags"), [&] { return get(self).GetFileFlags(Name.bytes); }));
          },
          py::arg("Name"), "Takes the file's Specific bytes for FileFlags(i).")
      .def(
          "SetFileFlags",
          [=](Self& self, Text Name, std::int16_t aIndex, std::uint8_t aValue) {
            // One index and one value per call. These are the bytes that FileFlags reads by index,
            // not the single Flags number that AddFile takes.
            return CodeOut(Run(name("SetFileFlags"), [&] { return get(self).SetFileFlags(Name.bytes, aIndex, aValue); }));
          },
          py::arg("Name"), py::arg("aIndex"), py::arg("aValue"), "Sets the flags of a file. -> result")
      .def(
          "GetFileOtherInfo",
          [=](Self& self, Text Name) {
            // Starts empty, so a failed call and a file without other information can both return
            // empty bytes; the result code is what separates them.
            TB info;
            const Result r = Run(name("GetFileOtherInfo"), [&] { return get(self).GetFileOtherInfo(Name.bytes, info); });
            return Outcome(r, ToBytes(info));
          },
          py::arg("Name"), "Gives the other information of a file. -> (result, OtherInfo)")
      .def(
          "SaveFileToPC",
          [=](Self& self, Text Name, Path PCPath) {
            return CodeOut(Run(name("SaveFileToPC"), [&] { return get(self).SaveFileToPC(Name.bytes, PCPath.bytes); }));
          },
          py::arg("Name"), py::arg("PCPath"), "Copies a file of the unit to a PC file. -> result")
      .def(
          "ReadFileToTB",
          [=](Self& self, Text Name, std::optional<std::int32_t> Length) -> py::object {
            TB data;
            // Holds the wanted length on the way in and the count read on the way out. The 0 used
            // for None is never seen by the table, because a null pointer is passed in that case.
            std::int32_t length = Length.value_or(0);
            const Result r = Run(name("ReadFileToTB"), [&] {
              // The pointer itself tells the table whether a length was given. With 16 for a file
              // of 10 bytes, length comes back as 10. Pointing at a local variable is sound
              // because Run gives the result back before this lambda goes on.
              return get(self).ReadFileToTB(Name.bytes, data, Length ? &length : nullptr);
            });
            // The shape of the tuple follows from whether Length was given, not from its value.
            // Length=0 reads the whole file just as None does, but returns three items where None
            // returns two, so code that unpacks the tuple must know which form it called.
            if (Length) return Outcome(r, ToBytes(data), length);
            return Outcome(r, ToBytes(data));
          },
          py::arg("Name"), py::arg("Length") = py::none(),
          "Reads a file of the unit. -> (result, Data), or (result, Data, Length) when a Length is given (0: the whole file; else at most "
          "that many bytes, and Length the count read).")
      .def(
          "GetFatLocAdr",
          [=](Self& self, Text Name, bool DontCheckFolder) {
            std::uint8_t loc = 0;
            std::int32_t adr = 0;
            const Result r = Run(name("GetFatLocAdr"), [&] { return get(self).GetFatLocAdr(Name.bytes, loc, adr, DontCheckFolder); });
            return Outcome(r, loc, adr);
          },
          py::arg("Name"), py::arg("DontCheckFolder") = false, "Gives where the table lies on the unit. -> (result, LocFat, AdrFat)")
      .def(
          "GetFileLocAdr",
          [=](Self& self, Text Name, bool CheckPath) {
            std::uint8_t loc = 0;
            std::int32_t adr = 0;
            // The default of the last flag is true here and false in GetFatLocAdr, where the flag
            // is named the other way round. A value cannot be carried over from one call to the
            // other without turning it.
            const Result r = Run(name("GetFileLocAdr"), [&] { return get(self).GetFileLocAdr(Name.bytes, loc, adr, CheckPath); });
            return Outcome(r, loc, adr);
          },
          py::arg("Name"), py::arg("CheckPath") = true, "Gives where a file lies on the unit. -> (result, LocFile, AdrFile)")
      .def(
          "FindFromLocAdr",
          [=](Self& self, std::uint8_t LocFat, std::int32_t AdrFat) {
            std::string found;
            // The C++ method takes the name to fill in as its first argument; Python gets it in
            // the tuple instead and passes only the two inputs. Their keyword names match the last
            // two items GetFatLocAdr returns, not those of GetFileLocAdr.
            const Result r = Run(name("FindFromLocAdr"), [&] { return get(self).FindFromLocAdr(found, LocFat, AdrFat); });
            return Outcome(r, ToStr(found));
          },
          py::arg("LocFat"), py::arg("AdrFat"), "Finds the file at a location and address. -> (result, Name)")
      .def(
          "GotoFirstFile",
          [=](Self& self, Text Folder) {
            // Starts a listing whose position is kept by the table and not by a Python iterator.
            // The first name also comes from GetNextFile, which is called until its result is not
            // 0. Since GetNextFile takes no handle, a second GotoFirstFile before the end moves
            // the position for both loops; collect the names first and work on them afterwards, as
            // Survey in fatold.cpp does.
            return CodeOut(Run(name("GotoFirstFile"), [&] { return get(self).GotoFirstFile(Folder.bytes); }));
          },
          py::arg("Folder"), "Goes to the first file of a folder (LastFileLoc and LastFileAdr then give where it lies). -> result")
      .def(
          "GetNextFile",
          [=](Self& self) {
            std::string file;
            // A result other than 0 ends the listing, and file is then not a name to use. It is a
            // new empty string at each call, so the name before it cannot be taken for another
            // entry.
            const Result r = Run(name("GetNextFile"), [&] { return get(self).GetNextFile(file); });
            return Outcome(r, ToStr(file));
          },
          "Goes to the next file of the listing GotoFirstFile started. -> (result, FileName)")
      .def(
          "GotoFirstSubFolder",
          [=](Self& self, Text Folder) {
            // The folder listing works as the file listing does, with its position in the table:
            // one call here, then GetNextSubFolder until the result is not 0. To walk a tree, read
            // all sub-folders of one folder before going down into the first, since the inner
            // listing would move the position of the outer one.
            return CodeOut(Run(name("GotoFirstSubFolder"), [&] { return get(self).GotoFirstSubFolder(Folder.bytes); }));
          },
          py::arg("Folder"), "Goes to the first sub-folder of a folder (LastDirLoc and LastDirAdr then give where it lies). -> result")
      .def(
          "GetNextSubFolder",
          [=](Self& self) {
            std::string folder;
            const Result r = Run(name("GetNextSubFolder"), [&] { return get(self).GetNextSubFolder(folder); });
            return Outcome(r, ToStr(folder));
          },
          "Goes to the next sub-folder of the listing GotoFirstSubFolder started. -> (result, FolderName)")
      .def(
          "FirstFileName",
          [=](Self& self, Text Folder) {
            std::string file;
            // Gives the name in one call, where GotoFirstFile has to be followed by GetNextFile.
            const Result r = Run(name("FirstFileName"), [&] { return get(self).FirstFileName(Folder.bytes, file); });
            return Outcome(r, ToStr(file));
          },
          py::arg("Folder"), "Gives the name of the first file. -> (result, FileName)")
      .def(
          "GetFileList",
          [=](Self& self, Text FileList) {
            std::int32_t count = 0;
            // The text passed in is added to, not replaced, so handing the returned list to the
            // next call gathers several listings in one text. Only this lambda's copy grows: the
            // Python str given as argument stays as it was. The count starts at 0 in each call.
            const Result r = Run(name("GetFileList"), [&] { return get(self).GetFileList(FileList.bytes, count); });
            return Outcome(r, ToStr(FileList.bytes), count);
          },
          py::arg("FileList") = Text{}, "Lists the files of a folder. -> (result, FileList, FileCount): the list (CR between paths) appended to.");
}

// The members of the current format beside the published interface.
template <class Self, class Get>
void BindFatExtras(py::class_<Self, std::shared_ptr<Self>>& c, const std::string& prefix, Get get) {
  // These members stand apart from BindFileTable because FATOld is not bound with them. A member
  // added here has to exist in FAT alone; one added to BindFileTable has to exist in FATOld too,
  // or that instantiation does not compile.
  auto name = [prefix](const char* member) { return prefix + "." + member; };
  c.def("TypeName", [=](Self& self) { return std::string(get(self).TypeName()); }, "The name of the object's class. -> str")
      .def("IsRead", [=](Self& self) { return get(self).IsRead(); }, "Whether the table has been read from the unit. -> bool")
      .def(
          "ReadFilesToTB",
          [=](Self& self, std::vector<Text> Names) {
            // The table takes plain strings, so each Text is unpacked into a list of the same
            // order and length.
            std::vector<std::string> names;
            for (auto& n : Names) names.push_back(n.bytes);
            std::vector<TB> data;
            const Result r = Run(name("ReadFilesToTB"), [&] { return get(self).ReadFilesToTB(names, data); });
            // Has one item for each element of data, whatever the result is. After a failure its
            // length need not match that of Names, so test the result before pairing names and
            // contents by position. An empty Names gives the table an empty list.
            py::list out;
            for (const TB& d : data) out.append(ToBytes(d));
            return Outcome(r, out);
          },
          py::arg("Names"), "Reads several files of the unit. -> (result, [Data, ...]): many files at once, as ReadFileToTB gives each.")
      .def("BeginBatch", [=](Self& self) { Run(name("BeginBatch"), [&] { get(self).BeginBatch(); }); }, "Starts a batch: the changes that follow are written to the unit together at CommitBatch. -> result")
      .def("CommitBatch", [=](Self& self) { return CodeOut(Run(name("CommitBatch"), [&] { return get(self).CommitBatch(); })); }, "Writes the changes of the batch begun by BeginBatch to the unit. -> result")
      .def("AbandonBatch", [=](Self& self) { Run(name("AbandonBatch"), [&] { get(self).AbandonBatch(); }); }, "Ends the batch of changes begun by BeginBatch without writing what remains. -> result")
      .def("InBatch", [=](Self& self) { return get(self).InBatch(); }, "Whether a batch begun by BeginBatch is in progress. -> bool")
      .def("Model", [=](Self& self) { return zaq::FatModel(get(self).Model()); }, "A copy of the table's model.")
      .def("EnsureRead", [=](Self& self) { return CodeOut(Run(name("EnsureRead"), [&] { return get(self).EnsureRead(); })); }, "Reads the file table unless it has been read. -> result")
      .def("CheckContiguity",
           [=](Self& self) { return CodeOut(Run(name("CheckContiguity"), [&] { return get(self).CheckContiguity(); })); }, "Checks that every file's pages follow each other. -> result")
      .def("ContiguityFaults",
           [=](Self& self) {
             // Copies the texts into a new Python list, which does not follow later checks. Call
             // CheckContiguity first, since this member reads what that check found and does not
             // run it.
             py::list out;
             for (const auto& fault : get(self).ContiguityFaults()) out.append(ToStr(fault));
             return out;
           }, "The faults CheckContiguity found, one text each. -> list of str")
      .def("CutShort", [=](Self& self) { return get(self).CutShort(); },
           "The loaded table carries the mark of a change cut short.")
      .def("PossiblyDamaged",
           [=](Self& self) {
             // The paths are collected in a new list, so they can still be worked through after
             // the table has been read again or changed. CutShort answers the question before this
             // one: whether the loaded table carries the mark at all.
             py::list out;
             for (const auto& path : get(self).PossiblyDamaged()) out.append(Text{path});
             return out;
           },
           "The files a change cut short may have damaged.")
      .def("ChangeRecordPath", [=](Self& self) { return Text{get(self).ChangeRecordPath()}; }, "The PC path of this table's record of a change in progress. -> str")
      .def("ChangeNote", [=](Self& self) { return Text{get(self).ChangeNote()}; }, "The note of the last change this table records. -> str")
      .def(
          "CompleteChange",
          [=](Self& self, Text recordPath) {
            // The path is taken as Text, the type ChangeRecordPath returns, so the answer of that
            // member can be passed here as it is. The record is named by the caller and not looked
            // up by this binding.
            return CodeOut(Run(name("CompleteChange"), [&] { return get(self).CompleteChange(recordPath.bytes); }));
          },
          py::arg("recordPath"), "Completes a change cut short from a change record.")
      .def("LocFromPageNo", [=](Self& self, std::uint8_t pageNo) { return get(self).LocFromPageNo(pageNo); }, py::arg("pageNo"), "The location of a page of the table. -> int")
      .def("PageNoFromLoc", [=](Self& self, std::uint8_t loc) { return get(self).PageNoFromLoc(loc); }, py::arg("loc"), "The page number of a location of the table. -> int")
      .def("PageIndexFromNo", [=](Self& self, std::uint8_t pageNo) { return get(self).PageIndexFromNo(pageNo); }, py::arg("pageNo"), "The index of a page of the table by its number. -> int")
      .def(
          "FindFolder",
          [=](Self& self, Text path) {
            // Slot 0 is a valid folder slot, so "not found" needs a value outside the range of
            // indexes. A caller that ignores the result and uses -1 as a Python index would get
            // the last folder of the list without an error.
            int slot = -1;
            const Result r = Run(name("FindFolder"), [&] { return get(self).FindFolder(path.bytes, slot); });
            return Outcome(r, slot);
          },
          py::arg("path"), "Finds the slot of a folder by its path. -> (result, slot)")
      .def(
          "FindFile",
          [=](Self& self, Text path, bool ignoreFolder) {
            // The slot is an index into Model().Files and names the first part of the file. The
            // later parts follow in the next slots, so the whole size is the sum over
            // PartCount(slot) entries: a file at slot 5 with three parts of 100, 100 and 40 bytes
            // holds 240 bytes, while Files[5].Size alone says 100. preset.cpp adds them up in this
            // way, after testing both the result and slot < 0.
            int slot = -1;
            const Result r = Run(name("FindFile"), [&] { return get(self).FindFile(path.bytes, ignoreFolder, slot); });
            return Outcome(r, slot);
          },
          py::arg("path"), py::arg("ignoreFolder") = false, "Finds the slot of a file by its path. -> (result, slot)")
      .def("FolderPath", [=](Self& self, int k) { return Text{Run(name("FolderPath"), [&] { return get(self).FolderPath(k); })}; }, py::arg("k"), "The PC-style path of a folder slot. -> str")
      .def("PartCount", [=](Self& self, int i) { return Run(name("PartCount"), [&] { return get(self).PartCount(i); }); }, py::arg("i"), "The number of slots the file starting at slot i occupies (1 + its later parts). -> int")
      .def("FilePath", [=](Self& self, int i) { return Text{Run(name("FilePath"), [&] { return get(self).FilePath(i); })}; }, py::arg("i"), "The PC-style path of a file slot. -> str");
}

}  // namespace

void BindFat(py::module_& m) {
  // The records go first because pybind11 writes the type names of a signature when the member is
  // defined. Were FatModel registered later, the help text of Model() would show its C++ name.
  BindRecords(m);

  // No constructor is bound, so Python gets this object from FATOld.Obsolete. Its
  // CheckPCFilesInFat works on the linked table and loads it again, which can leave that table
  // unread; fatold.cpp asks IsRead after it before going on to change the table, and a script
  // should do the same.
  py::class_<zaq::ObsoleteFunctions, std::shared_ptr<zaq::ObsoleteFunctions>>(
      m, "ObsoleteFunctions", "The configuration checks of a legacy unit's flat table (FATOld.Obsolete).")
      .def("TypeName", &zaq::ObsoleteFunctions::TypeName, "The name of the object's class. -> str")
      .def_property(
          "VARTABBINARY", [](const zaq::ObsoleteFunctions& o) { return Text{o.VARTABBINARY()}; },
          [](zaq::ObsoleteFunctions& o, Text v) { o.VARTABBINARY(v.bytes); }, "A text the component keeps for hosts of the published interface (str).")
      .def_property(
          "AFFICHAGEBINARY", [](const zaq::ObsoleteFunctions& o) { return Text{o.AFFICHAGEBINARY()}; },
          [](zaq::ObsoleteFunctions& o, Text v) { o.AFFICHAGEBINARY(v.bytes); }, "A text the component keeps for hosts of the published interface (str).")
      .def_property(
          "HOSTTABBINARY", [](const zaq::ObsoleteFunctions& o) { return Text{o.HOSTTABBINARY()}; },
          [](zaq::ObsoleteFunctions& o, Text v) { o.HOSTTABBINARY(v.bytes); }, "A text the component keeps for hosts of the published interface (str).")
      .def("Destroy", &zaq::ObsoleteFunctions::Destroy, "Releases the object and what it holds; later calls raise zaq.RunTimeError. -> None")
      .def("CheckPCFilesInFat",
           [](zaq::ObsoleteFunctions& o) { return Run("ObsoleteFunctions.CheckPCFilesInFat", [&] { return o.CheckPCFilesInFat(); }); }, "Loads the linked table again, makes the folder CFGFiles when it is missing and checks its three files. -> True when each passes")
      .def(
          "GetPCFileVersion",
          [](zaq::ObsoleteFunctions& o, Text ZAQFileName, Text Identif, Text Version) {
            // Version goes in and comes out, so the call again needs its own statement before the
            // tuple is built. The first item is a bool and not a result code: here True means
            // passed, where elsewhere 0 does.
            const bool ok = Run("ObsoleteFunctions.GetPCFileVersion",
                                [&] { return o.GetPCFileVersion(ZAQFileName.bytes, Identif.bytes, Version.bytes); });
            return py::make_tuple(ok, ToStr(Version.bytes));
          },
          py::arg("ZAQFileName"), py::arg("Identif"), py::arg("Version") = Text{}, "Checks the head of a PC file against an identification and gives its version. -> (passed, Version)")
      .def("CFGFilesFolder", [](const zaq::ObsoleteFunctions& o) { return Text{o.CFGFilesFolder()}; }, "The folder of the configuration files (CFGFiles). -> str");

  // Hands an object back as its own table, for the classes that are tables themselves. The return
  // type auto& matters: with plain auto the lambda would return a copy, and each member would work
  // on a table thrown away after the call. Being generic, it serves both FAT and FATOld.
  auto self = [](auto& object) -> auto& { return object; };

  py::class_<zaq::FAT, std::shared_ptr<zaq::FAT>> fat(
      m, "FAT", "A file table of the current format: folders and files in the unit's flash pages.");
  BindFileTable(fat, "FAT", self);
  BindFatExtras(fat, "FAT", self);
  // FAT answers None so that code written for both table classes can test table.Obsolete instead
  // of the type. PresetTable is given neither this property nor the two static name functions;
  // take those from the FAT class.
  fat.def_property_readonly("Obsolete", [](zaq::FAT&) { return py::none(); }, "None: the checks belong to the legacy table.")
      .def_static("StoredFolderName", [](Text name) { return Text{zaq::FAT::StoredFolderName(name.bytes)}; }, py::arg("name"), "The name of a folder as the table stores it. -> str")
      .def_static("StoredFileName", [](Text name) { return Text{zaq::FAT::StoredFileName(name.bytes)}; }, py::arg("name"), "The name of a file as the table stores it. -> str");

  // A class of its own and not a subclass of FAT, so isinstance(store.Table(), zaq.FAT) is False
  // although the members are the same. TypeName gives the name of the table behind it.
  py::class_<PresetTable, std::shared_ptr<PresetTable>> table(
      m, "PresetTable",
      "The file table of a preset store (Preset.Table()): the members of a FAT, on the store's present table.");
  // Looks the table up anew for each member called, and returns a reference so that the store's
  // table itself is used. Sequences that keep state in the table, such as BeginBatch to
  // CommitBatch or GotoFirstFile to GetNextFile, therefore hold together only while the store is
  // not linked anew between the calls. The prefix "FAT" below makes calls on either class go by
  // the same names.
  auto tableOf = [](PresetTable& t) -> zaq::FAT& { return t.Get(); };
  BindFileTable(table, "FAT", tableOf);
  BindFatExtras(table, "FAT", tableOf);

  // The members for folders are bound here as well, because BindFileTable gives every table class
  // the same set; that a member exists on FATOld does not mean that its table has folders.
  py::class_<zaq::FATOld, std::shared_ptr<zaq::FATOld>> old(
      m, "FATOld", "The legacy flat file table: one location, at most 50 files, no folders.");
  // BindFatExtras is not called for this class, so batches, Model, FindFile and the members for a
  // change cut short do not exist on FATOld in Python.
  BindFileTable(old, "FATOld", self);
  // TypeName and IsRead are repeated here because the other classes get them from BindFatExtras.
  // Obsolete takes the table as a shared pointer, not as a reference, since Owned needs the owner
  // to tie to the object it returns; otherwise a script could keep the checks and lose the table
  // under them.
  old.def("TypeName", &zaq::FATOld::TypeName, "The name of the object's class. -> str")
      .def_property_readonly(
          "Obsolete", [](const std::shared_ptr<zaq::FATOld>& t) { return Owned(t->Obsolete(), t); },
          "The table's configuration checks (ObsoleteFunctions), which keep the table alive.")
      .def("IsRead", &zaq::FATOld::IsRead, "Whether the table has been read from the unit. -> bool")
      .def("Entries", [](const zaq::FATOld& t) { return t.Entries(); }, "The entries in table order (a copy).")
      .def("FreeSpace", &zaq::FATOld::FreeSpace, "The bytes of the data area not taken by the entries. -> int");
  // The class's own interface: the same members under their legacy names.
  old.def("fat_Destroy", [](zaq::FATOld& t) { Run("FATOld.fat_Destroy", [&] { t.fat_Destroy(); }); }, "Releases the legacy table (the legacy name of Destroy). -> None")
      .def("fat_SetLink", [](zaq::FATOld& t, std::shared_ptr<zaq::Machine> aMachine) { Run("FATOld.fat_SetLink", [&] { t.fat_SetLink(aMachine); }); },
           py::arg("aMachine"), "Links the legacy table to its Machine (the legacy name of SetLink). -> None")
      .def_property(
          "FAT_Loc", [](const zaq::FATOld& t) { return t.FAT_Loc(); }, [](zaq::FATOld& t, std::uint8_t v) { t.FAT_Loc(v); }, "The location of the file table (the legacy name of Loc; int).")
      .def("FAT_Invalidate", [](zaq::FATOld& t) { return CodeOut(Run("FATOld.FAT_Invalidate", [&] { return t.FAT_Invalidate(); })); }, "Forgets the table read from the unit (the legacy name of Invalidate). -> result")
      .def("FAT_ReadFat", [](zaq::FATOld& t) { return CodeOut(Run("FATOld.FAT_ReadFat", [&] { return t.FAT_ReadFat(); })); }, "Reads the file table from the unit (the legacy name of ReadFat). -> result")
      .def(
          "FAT_CheckCompatibility",
          [](py::object t, py::args args, py::kwargs kwargs) { return t.attr("CheckCompatibility")(*args, **kwargs); },
          "As CheckCompatibility.")
      .def(
          "FAT_CreateEmpty",
          [](py::object t, py::args args, py::kwargs kwargs) { return t.attr("CreateEmpty")(*args, **kwargs); },
          "As CreateEmpty.")
      .def("FAT_GetNextFreeLoc", [](py::object t) { return t.attr("GetNextFreeLoc")(); }, "As GetNextFreeLoc.")
      .def("FAT_DeleteFile", [](py::object t, py::object Name) { return t.attr("DeleteFile")(Name); }, py::arg("Name"), "Deletes a file (the legacy name of DeleteFile). -> result")
      .def("FAT_DeleteFolder", [](py::object t, py::object Name) { return t.attr("DeleteFolder")(Name); }, py::arg("Name"), "Deletes a folder (the legacy name of DeleteFolder). -> result")
      .def("FAT_GetFileOtherInfo", [](py::object t, py::object Name) { return t.attr("GetFileOtherInfo")(Name); },
           py::arg("Name"), "The legacy name of GetFileOtherInfo. -> what GetFileOtherInfo gives");
}

// Preset.Table(), for the preset bindings.
py::object PresetTableObject(const std::shared_ptr<zaq::Preset>& store) {
  // The reference is dropped on purpose: Get asks the store again at each use.
  store->Table();  // run-time failure 91 now, not at the first use, when the store has none
  // Each call makes a new Python object with its own share in the store, so store.Table() is
  // store.Table() is False. Both objects still reach one table and share its listing position. The
  // cast needs PresetTable to be registered, so BindFat must have run before this is called.
  return py::cast(std::make_shared<PresetTable>(PresetTable{store}));
}

}  // namespace zaqpy
