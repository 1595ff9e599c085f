// SPDX-License-Identifier: Apache-2.0
// A preset store of the legacy generation: no file table, but a fixed grid
// of 15 preset slots in each location of the store and a small folder table
// at the start of every location. It implements the published preset store
// interface, so Machine.UserPresets and Machine.FactoryPresets may hold it,
// and publishes its own interface (IPresetOld) with the same implementations
// under the legacy member names. docs/FORMATS.md, "Legacy preset store",
// gives the layout and the choices made for input that does not fit it.
//
// Input that the layout cannot hold (a date or time that is not the texts a
// header carries, a year outside 1980..2235, values larger than their slot)
// is refused before anything is written, with the run-time failure 5 naming
// the call, the field and the preset; nothing goes to the error sink.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zaq/Export.h"
#include "zaq/frame/IPreset.h"
#include "zaq/frame/MachineLink.h"
#include "zaq/services/DeviceLink.h"

namespace zaq {

// One preset slot: where it lies and, when in use, its header.
struct ZAQ_API tPresetSlot {
  bool Free = true;
  std::uint8_t Reserved = 0;
  std::uint8_t HeadLoc = 0;
  std::int32_t HeadAdr = 0;
  std::uint8_t DataLoc = 0;  // always HeadLoc
  std::int32_t DataAdr = 0;
  std::string DateC;
  std::string HeureC;
  std::string DateM;
  std::string HeureM;
  std::string Factory;
  std::string Name;           // without its folder
  // Folder index as the header holds it, 255 for the root. A folder that is
  // free, or in use without a name, is no place a path can name: such a
  // preset is listed, found and backed up in the root.
  std::uint8_t Folder = 255;
  bool Mark = false;          // header byte 231 is 0xAA; kept, not interpreted
  // The values cached in memory; fewer than two bytes: not read yet.
  TB Values;
};

// One record of the folder table.
struct ZAQ_API tPresetFolder {
  bool Free = true;
  std::int32_t Adr = 0;
  std::string Name;
};

// The legacy store's own published interface: the same implementations as
// IPreset under the names legacy hosts call. Members in the published order.
class ZAQ_API IPresetOld : public virtual ReportingObject {
 public:
  // ---- Published interface ----
  virtual void preset_Destroy() = 0;
  virtual void preset_SetLink(const std::shared_ptr<MachineLink>& aMachine) = 0;
  virtual Result Preset_Invalidate() = 0;
  virtual Result Preset_ReadFat() = 0;
  virtual Result Preset_Read(TB& Loc) = 0;
  virtual Result Preset_CheckCompatibility(std::uint8_t& FATVersion, TB& Loc, std::int32_t& NbDir,
                                           std::int32_t& NbFile, std::uint8_t& FatDefVersion,
                                           std::uint8_t& FatFlags, std::int16_t& UserDirSize,
                                           std::int16_t& UserFileSize,
                                           std::int32_t& FixedFileSize) = 0;
  virtual Result Preset_CreateEmpty(std::uint8_t& FATVersion, TB& Loc, TB& TempLoc,
                                    std::int32_t& NbDir, std::int32_t& NbFile,
                                    std::uint8_t& FatDefVersion, std::uint8_t& FatFlags,
                                    std::int16_t& UserDirSize, std::int16_t& UserFileSize,
                                    std::int32_t& FixedFileSize) = 0;
  virtual Result Preset_AddFolder(const std::string& Name, std::uint8_t FolderFlags) = 0;
  virtual Result Preset_DeleteFolder(const std::string& aName) = 0;
  // Calls the progress receiver of the last backup or restore, if any, with
  // the percentage; a receiver that fails is ignored.
  virtual void SetProgress(double percent) = 0;
  virtual Result Preset_SaveAllToPC(const std::string& PCPath) = 0;
  virtual Result Preset_RestoreAllFromPC(const std::string& PCPath, bool& UseFactory) = 0;
  virtual Result Preset_FindwithLocAdr(std::string& PresetName, std::uint8_t LocFat,
                                       std::int32_t AdrFat) = 0;
  virtual Result Preset_FirstFileName(const std::string& Folder, std::string& FileName) = 0;
  virtual Result Preset_GetFileList(std::string& aFileList, std::int32_t& aFileCount) = 0;
  virtual Result Preset_GetInput(const std::string& aPresetName, std::uint8_t& aValue) = 0;
};

class ZAQ_API PresetOld : public IPreset, public IPresetOld, public LinkedObject {
 public:
  static constexpr std::size_t kSlotsPerLocation = 15;
  static constexpr std::size_t kFolderCount = 15;
  static constexpr std::uint8_t kRootFolder = 255;

  const char* TypeName() const override { return "PresetOld"; }

  // ---- Published interface ----
  // The preset store interface (IPreset), in its order.
  void SetLink(const std::shared_ptr<MachineLink>& aMachine) override;
  void Destroy() override;
  // The locations of the store, in order.
  Variant Loc() const override { return Variant::Bytes(locs_); }
  void Loc(const Variant& value) override;
  // DateC of the first slot in use; "01/12/9999" when there is none, the
  // empty text when the store cannot be read.
  std::string PresetDate() override;
  void ForceDate(const std::string& value) override { forceDate_ = value; }
  Result Invalidate() override;
  Result ReadFat() override;
  Result Read(TB& Loc) override;
  // 0 for format version 0, else 0x80042002; nothing else is looked at.
  Result CheckCompatibility(std::uint8_t& FATVersion, TB& Loc, std::int32_t& NbDir,
                            std::int32_t& NbFile, std::uint8_t& FatDefVersion,
                            std::uint8_t& FatFlags, std::int16_t& UserDirSize,
                            std::int16_t& UserFileSize, std::int32_t& FixedFileSize) override;
  // Formats every location of Loc (the store's locations from now on) and
  // reads the store; the other arguments are not used.
  Result CreateEmpty(std::uint8_t& FATVersion, TB& Loc, TB& TempLoc, std::int32_t& NbDir,
                     std::int32_t& NbFile, std::uint8_t& FatDefVersion, std::uint8_t& FatFlags,
                     std::int16_t& UserDirSize, std::int16_t& UserFileSize,
                     std::int32_t& FixedFileSize) override;
  Result AddFolder(const std::string& Name, std::uint8_t FolderFlags) override;
  // The folder and every preset in it; "\" (or "") is the root: every
  // preset and every folder.
  Result DeleteFolder(const std::string& aName) override;
  Result AddPresetFromPC(const std::string& PCPath, const std::string& Name, bool& UseFactory,
                         std::uint8_t FileFlags, TB& Specific) override;
  Result AddPresetFromBuffer(TB& BufTB, const std::string& Name, bool& UseFactory,
                             std::uint8_t FileFlags, TB& Specific,
                             bool OnlyCreateFat = false) override;
  Result SavePresetToPC(const std::string& PCPath, const std::string& Name) override;
  Result SaveAllToPC(const std::string& PCPath) override;
  Result RestoreAllFromPC(const std::string& PCPath, bool& UseFactory) override;
  Result GetValues(const std::string& PresetName, TB& Vars, bool CheckPath = true) override;
  // Caches Vars as the preset's values and writes them to its slot.
  Result SetValues(const std::string& PresetName, const TB& Vars) override;
  Result GetFatLocAdr(const std::string& PresetName, std::uint8_t& LocFat, std::int32_t& AdrFat,
                      bool DontCheckFolder = false) override;
  Result GetPresetLocAdr(const std::string& PresetName, std::uint8_t& LocPreset,
                         std::int32_t& AdrPreset, bool DontCheckFolder = false) override;
  Result FindWithLocAdr(std::string& PresetName, std::uint8_t LocFat, std::int32_t AdrFat) override;
  // The first slot in use of the store as last read, whatever Folder says;
  // the store is not read first.
  Result FirstFileName(const std::string& Folder, std::string& FileName) override;
  // Appends the path of every slot in use; the list is not emptied first.
  Result GetFileList(std::string& aFileList, std::int32_t& aFileCount) override;
  // Legacy units keep no input per preset: always 0x80041001, reported.
  Result GetInput(const std::string& aPresetName, std::uint8_t& aValue) override;

  // The legacy store's own members (IPresetOld), in their order.
  void preset_Destroy() override { Destroy(); }
  void preset_SetLink(const std::shared_ptr<MachineLink>& aMachine) override { SetLink(aMachine); }
  Result Preset_Invalidate() override { return Invalidate(); }
  Result Preset_ReadFat() override { return ReadFat(); }
  Result Preset_Read(TB& Loc) override { return Read(Loc); }
  Result Preset_CheckCompatibility(std::uint8_t& FATVersion, TB& Loc, std::int32_t& NbDir,
                                   std::int32_t& NbFile, std::uint8_t& FatDefVersion,
                                   std::uint8_t& FatFlags, std::int16_t& UserDirSize,
                                   std::int16_t& UserFileSize,
                                   std::int32_t& FixedFileSize) override {
    return CheckCompatibility(FATVersion, Loc, NbDir, NbFile, FatDefVersion, FatFlags, UserDirSize,
                              UserFileSize, FixedFileSize);
  }
  Result Preset_CreateEmpty(std::uint8_t& FATVersion, TB& Loc, TB& TempLoc, std::int32_t& NbDir,
                            std::int32_t& NbFile, std::uint8_t& FatDefVersion,
                            std::uint8_t& FatFlags, std::int16_t& UserDirSize,
                            std::int16_t& UserFileSize, std::int32_t& FixedFileSize) override {
    return CreateEmpty(FATVersion, Loc, TempLoc, NbDir, NbFile, FatDefVersion, FatFlags,
                       UserDirSize, UserFileSize, FixedFileSize);
  }
  Result Preset_AddFolder(const std::string& Name, std::uint8_t FolderFlags) override {
    return AddFolder(Name, FolderFlags);
  }
  Result Preset_DeleteFolder(const std::string& aName) override { return DeleteFolder(aName); }
  void SetProgress(double percent) override;
  Result Preset_SaveAllToPC(const std::string& PCPath) override { return SaveAllToPC(PCPath); }
  Result Preset_RestoreAllFromPC(const std::string& PCPath, bool& UseFactory) override {
    return RestoreAllFromPC(PCPath, UseFactory);
  }
  Result Preset_FindwithLocAdr(std::string& PresetName, std::uint8_t LocFat,
                               std::int32_t AdrFat) override {
    return FindWithLocAdr(PresetName, LocFat, AdrFat);
  }
  Result Preset_FirstFileName(const std::string& Folder, std::string& FileName) override {
    return FirstFileName(Folder, FileName);
  }
  Result Preset_GetFileList(std::string& aFileList, std::int32_t& aFileCount) override {
    return GetFileList(aFileList, aFileCount);
  }
  Result Preset_GetInput(const std::string& aPresetName, std::uint8_t& aValue) override {
    return GetInput(aPresetName, aValue);
  }

  // ---- Beside the published interface, for hosts and tests ----
  // The slots (15 per location, in Loc order) and the folder table as last
  // read or written.
  const std::vector<tPresetSlot>& Slots() const { return slots_; }
  const std::vector<tPresetFolder>& Folders() const { return folders_; }
  bool IsRead() const { return isRead_; }
  // The host's progress receiver of the last backup or restore.
  const std::shared_ptr<ProgressControl>& ProgressObject() const { return progressObject_; }
  const std::string& ProgressMethod() const { return progressMethod_; }
  // The presets DeleteFolder(aName) would remove, by path, found with its
  // lookup and refusals; nothing is written. Slots never move and this
  // store empties no action or scheduled entry: that is all it would do.
  Result DeletionPreview(const std::string& aName, std::vector<std::string>& presets);

 private:
  // Reads the store unless it has been read since the last Invalidate.
  Result EnsureRead();
  Result ReadSlots();
  // Fills `slot` from the header bytes of a slot in use (256 read; anything
  // missing counts as 0).
  void ParseSlotHeader(const TB& header, tPresetSlot& slot) const;
  Result ReadFolders();
  // "DEL" for a free slot, else the 232 header bytes. Throws the run-time
  // failure 5, naming `operation`, for a date or time that does not fit.
  TB BuildSlotHeader(const tPresetSlot& slot, const char* operation) const;
  Result WriteSlot(std::size_t j);
  Result WriteFolder(std::size_t i);
  // Writes folder i, just taken from the free ones, after writing the root
  // into the header of every preset in `rehomed`: presets whose header named
  // that folder while it was free, and which the store shows in the root.
  Result WriteClaimedFolder(std::size_t i, const std::vector<std::size_t>& rehomed);
  // The folder index of the folder part of `path`: 255 for the root, -1
  // when no folder in use has that name.
  int FindFolder(const std::string& path) const;
  // The same for a folder name as given (cut and trimmed as stored).
  int FolderNamed(const std::string& name) const;
  // The lookup of DeleteFolder: the folder index, 255 for the root.
  Result FolderToDelete(const std::string& aName, int& folder);
  // A slot in use that the deletion of `folder` takes with it.
  bool GoesWith(const tPresetSlot& slot, int folder) const;
  // The lowest slot in use named by `path` (in its folder with the check).
  Result FindPreset(const std::string& path, bool checkFolder, std::size_t& j);
  // Reads the slot's values into its cache unless they are there already;
  // the read's failure is returned and leaves the cache empty.
  Result LoadSlotValues(std::size_t j);
  Result StoreSlotValues(std::size_t j);
  std::string FolderPath(std::uint8_t folder) const;
  // The folder a slot is listed and found in: its header's folder when that
  // folder is in use and has a name, else the root.
  std::uint8_t SlotFolder(const tPresetSlot& slot) const;
  std::string SlotPath(const tPresetSlot& slot) const;
  // SavePresetToPC of slot j, which a backup names by its place: two slots
  // that another writer gave the same path are each saved with their own
  // values.
  Result SaveSlotToPC(const std::string& PCPath, std::size_t j);

  // The two signature bytes of a location: 0xFFFF, then 0 by the link's wrap.
  Result WriteSignature(std::uint8_t loc);
  Result ReadSignature(std::uint8_t loc, bool& formatted);
  // Throws the run-time failure 5 when `values` do not fit the slot.
  void CheckValuesFit(const tPresetSlot& slot, const TB& values, const char* operation,
                      const std::string& path) const;
  void SetLocs(TB locs);
  // After a failed write the unit may hold part of it: the next operation
  // reads the store again, and the slot's cached values are dropped.
  Result WriteFailed(Result r, std::size_t slot = SIZE_MAX);

  TB locs_;
  std::vector<tPresetSlot> slots_;
  std::vector<tPresetFolder> folders_ = std::vector<tPresetFolder>(kFolderCount);
  bool isRead_ = false;
  std::string forceDate_;
  std::shared_ptr<ProgressControl> progressObject_;
  std::string progressMethod_;
};

}  // namespace zaq
