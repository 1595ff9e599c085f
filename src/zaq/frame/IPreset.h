// SPDX-License-Identifier: Apache-2.0
// The published interface of a preset store: the current store (Preset) and
// the legacy one (PresetOld) both implement it, so Machine.UserPresets and
// Machine.FactoryPresets can hold either. Members are in the published order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "zaq/Export.h"
#include "zaq/frame/Variant.h"
#include "zaq/services/HostObject.h"
#include "zaq/services/Types.h"

namespace zaq {

class MachineLink;

class ZAQ_API IPreset : public virtual ReportingObject {
 public:
  // ---- Published interface ----
  virtual void SetLink(const std::shared_ptr<MachineLink>& aMachine) = 0;
  virtual void Destroy() = 0;
  // The page list of the store, as a byte array.
  virtual Variant Loc() const = 0;
  virtual void Loc(const Variant& value) = 0;
  virtual std::string PresetDate() = 0;
  virtual void ForceDate(const std::string& value) = 0;
  virtual Result Invalidate() = 0;
  virtual Result ReadFat() = 0;
  virtual Result Read(TB& Loc) = 0;
  virtual Result CheckCompatibility(std::uint8_t& FATVersion, TB& Loc, std::int32_t& NbDir,
                                    std::int32_t& NbFile, std::uint8_t& FatDefVersion,
                                    std::uint8_t& FatFlags, std::int16_t& UserDirSize,
                                    std::int16_t& UserFileSize, std::int32_t& FixedFileSize) = 0;
  virtual Result CreateEmpty(std::uint8_t& FATVersion, TB& Loc, TB& TempLoc, std::int32_t& NbDir,
                             std::int32_t& NbFile, std::uint8_t& FatDefVersion,
                             std::uint8_t& FatFlags, std::int16_t& UserDirSize,
                             std::int16_t& UserFileSize, std::int32_t& FixedFileSize) = 0;
  virtual Result AddFolder(const std::string& Name, std::uint8_t FolderFlags) = 0;
  virtual Result DeleteFolder(const std::string& aName) = 0;
  virtual Result AddPresetFromPC(const std::string& PCPath, const std::string& Name,
                                 bool& UseFactory, std::uint8_t FileFlags, TB& Specific) = 0;
  virtual Result AddPresetFromBuffer(TB& BufTB, const std::string& Name, bool& UseFactory,
                                     std::uint8_t FileFlags, TB& Specific,
                                     bool OnlyCreateFat = false) = 0;
  virtual Result SavePresetToPC(const std::string& PCPath, const std::string& Name) = 0;
  virtual Result SaveAllToPC(const std::string& PCPath) = 0;
  virtual Result RestoreAllFromPC(const std::string& PCPath, bool& UseFactory) = 0;
  virtual Result GetValues(const std::string& PresetName, TB& Vars, bool CheckPath = true) = 0;
  virtual Result SetValues(const std::string& PresetName, const TB& Vars) = 0;
  virtual Result GetFatLocAdr(const std::string& PresetName, std::uint8_t& LocFat,
                              std::int32_t& AdrFat, bool DontCheckFolder = false) = 0;
  virtual Result GetPresetLocAdr(const std::string& PresetName, std::uint8_t& LocPreset,
                                 std::int32_t& AdrPreset, bool DontCheckFolder = false) = 0;
  virtual Result FindWithLocAdr(std::string& PresetName, std::uint8_t LocFat,
                                std::int32_t AdrFat) = 0;
  virtual Result FirstFileName(const std::string& Folder, std::string& FileName) = 0;
  virtual Result GetFileList(std::string& aFileList, std::int32_t& aFileCount) = 0;
  virtual Result GetInput(const std::string& aPresetName, std::uint8_t& aValue) = 0;
};

}  // namespace zaq
