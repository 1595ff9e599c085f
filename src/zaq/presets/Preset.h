// SPDX-License-Identifier: Apache-2.0
// A preset store of the current generation: presets kept as files of a file
// table of their own (user presets or factory presets). docs/FORMATS.md,
// "Preset store and backup folder", gives what a preset entry holds and the
// layout of a backup folder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "zaq/Export.h"
#include "zaq/fat/FAT.h"
#include "zaq/frame/IPreset.h"
#include "zaq/frame/MachineLink.h"
#include "zaq/services/DeviceLink.h"
#include "zaq/presets/PresetRecalls.h"
#include "zaq/vars/PresetHeaderInfo.h"

namespace zaq {

// Bytes of the OtherInfo of a preset entry.
constexpr std::size_t kPresetOtherInfoSize = 15;

class ZAQ_API Preset : public IPreset, public LinkedObject {
 public:
  const char* TypeName() const override { return "Preset"; }

  // ---- Published interface ----
  void SetLink(const std::shared_ptr<MachineLink>& aMachine) override;
  void Destroy() override;
  // The page list as last given (Loc put or Read); the table is found from
  // its element 0.
  Variant Loc() const override { return Variant::Bytes(pages_); }
  void Loc(const Variant& value) override;
  std::string PresetDate() override;
  void ForceDate(const std::string& value) override { forceDate_ = value; }
  Result Invalidate() override;
  Result ReadFat() override;
  Result Read(TB& Loc) override;
  Result CheckCompatibility(std::uint8_t& FATVersion, TB& Loc, std::int32_t& NbDir,
                            std::int32_t& NbFile, std::uint8_t& FatDefVersion,
                            std::uint8_t& FatFlags, std::int16_t& UserDirSize,
                            std::int16_t& UserFileSize, std::int32_t& FixedFileSize) override;
  Result CreateEmpty(std::uint8_t& FATVersion, TB& Loc, TB& TempLoc, std::int32_t& NbDir,
                     std::int32_t& NbFile, std::uint8_t& FatDefVersion, std::uint8_t& FatFlags,
                     std::int16_t& UserDirSize, std::int16_t& UserFileSize,
                     std::int32_t& FixedFileSize) override;
  Result AddFolder(const std::string& Name, std::uint8_t FolderFlags) override;
  Result DeleteFolder(const std::string& aName) override;
  Result AddPresetFromPC(const std::string& PCPath, const std::string& Name, bool& UseFactory,
                         std::uint8_t FileFlags, TB& Specific) override;
  Result AddPresetFromBuffer(TB& BufTB, const std::string& Name, bool& UseFactory,
                             std::uint8_t FileFlags, TB& Specific,
                             bool OnlyCreateFat = false) override;
  Result SavePresetToPC(const std::string& PCPath, const std::string& Name) override;
  Result SaveAllToPC(const std::string& PCPath) override;
  Result RestoreAllFromPC(const std::string& PCPath, bool& UseFactory) override;
  // A failed read of the unit returns its code and caches nothing; Vars
  // then stay as given.
  Result GetValues(const std::string& PresetName, TB& Vars, bool CheckPath = true) override;
  Result SetValues(const std::string& PresetName, const TB& Vars) override;
  Result GetFatLocAdr(const std::string& PresetName, std::uint8_t& LocFat, std::int32_t& AdrFat,
                      bool DontCheckFolder = false) override;
  Result GetPresetLocAdr(const std::string& PresetName, std::uint8_t& LocPreset,
                         std::int32_t& AdrPreset, bool DontCheckFolder = false) override;
  Result FindWithLocAdr(std::string& PresetName, std::uint8_t LocFat,
                        std::int32_t AdrFat) override;
  Result FirstFileName(const std::string& Folder, std::string& FileName) override;
  Result GetFileList(std::string& aFileList, std::int32_t& aFileCount) override;
  Result GetInput(const std::string& aPresetName, std::uint8_t& aValue) override;

  // ---- For the component's own classes ----
  // Reads the values of the named presets that the table does not hold yet
  // into the table's memory, as GetValues would read each, but the span each
  // page holds of them in one transfer. What it cannot read so is left to
  // GetValues, which reads (or fails) preset by preset as before.
  void PrefetchValues(const std::vector<std::string>& names, bool CheckPath);

  // ---- Beside the published interface, for hosts and tests ----
  // The store's own file table; run-time failure 91 after Destroy.
  FAT& Table() const;
  // The host's progress receiver of the last backup or restore.
  const std::shared_ptr<ProgressControl>& ProgressObject() const { return progressObject_; }
  // What the last deletion or format of the user store did to the action
  // and scheduler entries that recalled the presets it moved or removed.
  const std::vector<tRecallChange>& RecallChanges() const;
  // What the deletion of preset `name` (of folder `name` with everything in
  // it, when `folder`) would report in RecallChanges, found with the
  // deletion's own plan and refusals and with nothing written; `removed`,
  // when given, is the number of presets it would remove. Only the
  // Machine's user store has entries that recall its presets.
  Result PreviewRecalls(const std::string& name, bool folder, std::vector<tRecallChange>& changes,
                        std::size_t* removed = nullptr);
  const std::string& ProgressMethod() const { return progressMethod_; }

  // The two files a backup folder holds, for a folder given without a
  // trailing separator: the list file and the file of list entry n (from 1).
  static std::string BackupListPath(const std::string& PCPath);
  static std::string BackupPresetPath(const std::string& PCPath, std::int32_t n);

 private:
  // The OtherInfo of a preset from the dates and times of its header, or an
  // error naming the text that does not fit.
  Result MakeOtherInfo(const PresetHeaderInfo& header, const std::string& Name, TB& info) const;
  void SetProgress(double percent) const;
  // Before a backup: the values of the presets of `presetList` (a string
  // list) and of their factory bases, page by page.
  void Prefetch(const std::string& presetList);
  std::shared_ptr<IPreset> Factory() const;

  std::shared_ptr<FAT> fat_;
  std::shared_ptr<PresetRecalls> recalls_;
  TB pages_;
  std::string forceDate_;
  std::shared_ptr<ProgressControl> progressObject_;
  std::string progressMethod_;
};

}  // namespace zaq
