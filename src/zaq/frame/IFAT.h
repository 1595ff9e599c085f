// SPDX-License-Identifier: Apache-2.0
// The published interface of the PC file table and of every preset store's
// table: the current format (FAT) and the legacy one (FATOld) both implement
// it, so Machine.PCFiles can hold either. Members are in the published order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "zaq/Export.h"
#include "zaq/frame/Variant.h"
#include "zaq/services/HostObject.h"
#include "zaq/services/Types.h"

namespace zaq {

class MachineLink;
class ObsoleteFunctions;

class ZAQ_API IFAT : public virtual ReportingObject {
 public:
  // ---- Published interface ----
  virtual void Destroy() = 0;
  virtual void SetLink(const std::shared_ptr<MachineLink>& aMachine) = 0;
  virtual std::uint8_t Loc() const = 0;
  virtual void Loc(std::uint8_t value) = 0;
  virtual std::uint8_t LastDirLoc() const = 0;
  virtual std::int32_t LastDirAdr() const = 0;
  virtual std::uint8_t LastFileLoc() const = 0;
  virtual std::int32_t LastFileAdr() const = 0;
  virtual std::uint8_t Flag(const std::string& aName) = 0;
  virtual std::uint8_t FileFlags(std::int16_t i) const = 0;
  virtual std::shared_ptr<ObsoleteFunctions> Obsolete() const = 0;
  virtual Variant Values(const std::string& PresetName) = 0;
  virtual void Values(const std::string& PresetName, const Variant& value) = 0;
  virtual Result Invalidate() = 0;
  virtual Result ReadFat() = 0;
  virtual Result ReadFromOne(std::uint8_t& Loc) = 0;
  virtual Result Read(TB& Loc) = 0;
  virtual Result CheckCompatibility(std::uint8_t& FATVersion, TB& Loc, std::int32_t& NbDir,
                                    std::int32_t& NbFile, std::uint8_t& FatDefVersion,
                                    std::uint8_t& FatFlags, const std::string& aCryptKey,
                                    std::int16_t& UserDirSize, std::int16_t& UserFileSize,
                                    std::int32_t& FixedFileSize) = 0;
  virtual Result CreateEmpty(std::uint8_t& FATVersion, TB& Loc, TB& TempLoc, std::int32_t& NbDir,
                             std::int32_t& NbFile, std::uint8_t& FatDefVersion,
                             std::uint8_t& FatFlags, const std::string& aCryptKey,
                             std::int16_t& UserDirSize, std::int16_t& UserFileSize,
                             std::int32_t& FixedFileSize) = 0;
  virtual Result GetNextFreeLoc(std::uint8_t& Loc, std::int32_t& Adr) = 0;
  virtual Result AddFolder(const std::string& Name, std::uint8_t Flags) = 0;
  // OtherInfo: raw bytes as a byte string; absent when the caller gives none.
  virtual Result AddFile(const std::string& Name, std::uint8_t Flags, TB& Specific, TB& Data,
                         const std::optional<std::string>& OtherInfo = std::nullopt,
                         bool OnlyCreateFat = false) = 0;
  virtual Result DeleteFile(const std::string& Name) = 0;
  virtual Result DeleteFolder(const std::string& Name) = 0;
  virtual Result GetFileFlags(const std::string& Name) = 0;
  virtual Result SetFileFlags(const std::string& Name, std::int16_t aIndex, std::uint8_t aValue) = 0;
  virtual Result GetFileOtherInfo(const std::string& Name, TB& OtherInfo) = 0;
  virtual Result SaveFileToPC(const std::string& Name, const std::string& PCPath) = 0;
  virtual Result ReadFileToTB(const std::string& Name, TB& Data, std::int32_t* Length = nullptr) = 0;
  virtual Result GetFatLocAdr(const std::string& Name, std::uint8_t& LocFat, std::int32_t& AdrFat,
                              bool DontCheckFolder = false) = 0;
  virtual Result GetFileLocAdr(const std::string& Name, std::uint8_t& LocFile,
                               std::int32_t& AdrFile, bool CheckPath = true) = 0;
  virtual Result FindFromLocAdr(std::string& Name, std::uint8_t LocFat, std::int32_t AdrFat) = 0;
  virtual Result GotoFirstFile(const std::string& Folder) = 0;
  virtual Result GetNextFile(std::string& FileName) = 0;
  virtual Result GotoFirstSubFolder(const std::string& Folder) = 0;
  virtual Result GetNextSubFolder(std::string& FolderName) = 0;
  virtual Result FirstFileName(const std::string& Folder, std::string& FileName) = 0;
  virtual Result GetFileList(std::string& FileList, std::int32_t& FileCount) = 0;
};

}  // namespace zaq
