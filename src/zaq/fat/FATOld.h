// SPDX-License-Identifier: Apache-2.0
// The unit's PC file table in the legacy (flat) format: one location, a
// list of at most 50 files without folders, the file data packed after the
// list, and no per-file flags or extra bytes. It answers the published file
// table interface so that Machine.PCFiles can hold it in place of a FAT; the
// members the flat table cannot support give fixed answers.
// docs/FORMATS.md ("File table (legacy flat format)") gives the layout.
//
// A load is outside input: an entry whose data lies outside the data area
// makes the table a damaged flat table (0x80041007), not a table of the other
// format, and a table whose files are not packed in entry order loads but
// refuses every change that would move or overwrite file data.
//
// The unit keeps a name as its first 10 characters, so every lookup compares
// names in that form: two names that share it are one file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zaq/Export.h"
#include "zaq/frame/IFAT.h"
#include "zaq/frame/MachineLink.h"

namespace zaq {

class ObsoleteFunctions;

// One entry of the flat table, as loaded or added.
struct ZAQ_API tOldFatFile {
  std::string Name;  // in stored form (fatold::StoredForm), as a load reads it
  std::int32_t Adr = 0;
  std::int32_t Size = 0;
};

namespace fatold {

constexpr std::int32_t kListAdr = 3;           // the first entry
constexpr std::int32_t kListBytes = 0x2FC;     // what a load reads of the list
constexpr std::int32_t kEntryBytes = 15;
constexpr std::size_t kNameField = 10;
constexpr std::uint8_t kEntryMarker = 0xAA;
constexpr std::int32_t kDataAdr = 0x300;       // first byte of the data area
constexpr std::int32_t kDataBytes = 0xCFFF;    // the data area's size
constexpr std::int32_t kDataEnd = kDataAdr + kDataBytes;  // one past its last byte: 0xD2FF
constexpr std::int32_t kSignatureAdr = 0xFFFE;
constexpr std::int32_t kWriteLimit = 0xFFFD;
constexpr std::size_t kMaxEntries = 50;

// A name in the form the table keeps it: its first 10 characters, without
// the spaces that pad the field (a load trims them at both ends).
ZAQ_API std::string StoredForm(const std::string& name);
// The upper-case form AddFile stores, in the Windows-1252 code page: a-z and
// the accented small letters take their capitals; characters without one
// (the sharp s, the micro sign) stay as they are.
ZAQ_API std::string UpperName(std::string text);

}  // namespace fatold

// The flat table's own published interface: twelve members of the file
// table interface again under prefixed names, each doing what the
// unprefixed member does. Members in the published order.
class ZAQ_API IFATOld {
 public:
  virtual ~IFATOld() = default;

  // ---- Published interface ----
  virtual void fat_Destroy() = 0;
  virtual void fat_SetLink(const std::shared_ptr<MachineLink>& aMachine) = 0;
  virtual std::uint8_t FAT_Loc() const = 0;
  virtual void FAT_Loc(std::uint8_t value) = 0;
  virtual Result FAT_Invalidate() = 0;
  virtual Result FAT_ReadFat() = 0;
  virtual Result FAT_CheckCompatibility(std::uint8_t& FATVersion, TB& Loc, std::int32_t& NbDir,
                                        std::int32_t& NbFile, std::uint8_t& FatDefVersion,
                                        std::uint8_t& FatFlags, const std::string& aCryptKey,
                                        std::int16_t& UserDirSize, std::int16_t& UserFileSize,
                                        std::int32_t& FixedFileSize) = 0;
  virtual Result FAT_CreateEmpty(std::uint8_t& FATVersion, TB& Loc, TB& TempLoc, std::int32_t& NbDir,
                                 std::int32_t& NbFile, std::uint8_t& FatDefVersion,
                                 std::uint8_t& FatFlags, const std::string& aCryptKey,
                                 std::int16_t& UserDirSize, std::int16_t& UserFileSize,
                                 std::int32_t& FixedFileSize) = 0;
  virtual Result FAT_GetNextFreeLoc(std::uint8_t& Loc, std::int32_t& Adr) = 0;
  virtual Result FAT_DeleteFile(const std::string& Name) = 0;
  virtual Result FAT_DeleteFolder(const std::string& Name) = 0;
  virtual Result FAT_GetFileOtherInfo(const std::string& Name, TB& OtherInfo) = 0;
};

class ZAQ_API FATOld : public IFAT, public IFATOld, public LinkedObject {
 public:
  // Makes the table's ObsoleteFunctions, linked back to this object.
  FATOld();
  ~FATOld() override;
  // The ObsoleteFunctions object points back here: a copy would share it.
  FATOld(const FATOld&) = delete;
  FATOld& operator=(const FATOld&) = delete;

  const char* TypeName() const override { return "FATOld"; }

  // ---- Published interface ----
  // The file table interface (IFAT), in its order.
  void Destroy() override;
  void SetLink(const std::shared_ptr<MachineLink>& aMachine) override;
  std::uint8_t Loc() const override { return loc_; }
  void Loc(std::uint8_t value) override;
  std::uint8_t LastDirLoc() const override { return 0; }
  std::int32_t LastDirAdr() const override { return 0; }
  std::uint8_t LastFileLoc() const override { return 0; }
  std::int32_t LastFileAdr() const override { return 0; }
  std::uint8_t Flag(const std::string&) override { return 0; }
  std::uint8_t FileFlags(std::int16_t i) const override;
  std::shared_ptr<ObsoleteFunctions> Obsolete() const override { return obsolete_; }
  Variant Values(const std::string&) override { return Variant(); }
  void Values(const std::string&, const Variant&) override {}
  Result Invalidate() override;
  Result ReadFat() override;
  Result ReadFromOne(std::uint8_t& Loc) override;
  Result Read(TB& Loc) override;
  Result CheckCompatibility(std::uint8_t& FATVersion, TB& Loc, std::int32_t& NbDir,
                            std::int32_t& NbFile, std::uint8_t& FatDefVersion,
                            std::uint8_t& FatFlags, const std::string& aCryptKey,
                            std::int16_t& UserDirSize, std::int16_t& UserFileSize,
                            std::int32_t& FixedFileSize) override;
  Result CreateEmpty(std::uint8_t& FATVersion, TB& Loc, TB& TempLoc, std::int32_t& NbDir,
                     std::int32_t& NbFile, std::uint8_t& FatDefVersion, std::uint8_t& FatFlags,
                     const std::string& aCryptKey, std::int16_t& UserDirSize,
                     std::int16_t& UserFileSize, std::int32_t& FixedFileSize) override;
  Result GetNextFreeLoc(std::uint8_t&, std::int32_t&) override { return 0; }
  Result AddFolder(const std::string& Name, std::uint8_t Flags) override;
  Result AddFile(const std::string& Name, std::uint8_t Flags, TB& Specific, TB& Data,
                 const std::optional<std::string>& OtherInfo = std::nullopt,
                 bool OnlyCreateFat = false) override;
  Result DeleteFile(const std::string& Name) override;
  Result DeleteFolder(const std::string& Name) override;
  Result GetFileFlags(const std::string&) override { return 0; }
  Result SetFileFlags(const std::string&, std::int16_t, std::uint8_t) override { return 0; }
  Result GetFileOtherInfo(const std::string&, TB&) override { return 0; }
  Result SaveFileToPC(const std::string& Name, const std::string& PCPath) override;
  Result ReadFileToTB(const std::string& Name, TB& Data, std::int32_t* Length = nullptr) override;
  Result GetFatLocAdr(const std::string&, std::uint8_t&, std::int32_t&, bool) override { return 0; }
  Result GetFileLocAdr(const std::string&, std::uint8_t&, std::int32_t&, bool) override { return 0; }
  Result FindFromLocAdr(std::string&, std::uint8_t, std::int32_t) override { return 0; }
  Result GotoFirstFile(const std::string& Folder) override;
  Result GetNextFile(std::string& FileName) override;
  Result GotoFirstSubFolder(const std::string& Folder) override;
  Result GetNextSubFolder(std::string& FolderName) override;
  Result FirstFileName(const std::string& Folder, std::string& FileName) override;
  Result GetFileList(std::string&, std::int32_t&) override { return 0; }

  // The class's own members (IFATOld), in their order.
  void fat_Destroy() override { Destroy(); }
  void fat_SetLink(const std::shared_ptr<MachineLink>& aMachine) override { SetLink(aMachine); }
  std::uint8_t FAT_Loc() const override { return Loc(); }
  void FAT_Loc(std::uint8_t value) override { Loc(value); }
  Result FAT_Invalidate() override { return Invalidate(); }
  Result FAT_ReadFat() override { return ReadFat(); }
  Result FAT_CheckCompatibility(std::uint8_t& FATVersion, TB& Loc, std::int32_t& NbDir,
                                std::int32_t& NbFile, std::uint8_t& FatDefVersion,
                                std::uint8_t& FatFlags, const std::string& aCryptKey,
                                std::int16_t& UserDirSize, std::int16_t& UserFileSize,
                                std::int32_t& FixedFileSize) override {
    return CheckCompatibility(FATVersion, Loc, NbDir, NbFile, FatDefVersion, FatFlags, aCryptKey,
                              UserDirSize, UserFileSize, FixedFileSize);
  }
  Result FAT_CreateEmpty(std::uint8_t& FATVersion, TB& Loc, TB& TempLoc, std::int32_t& NbDir,
                         std::int32_t& NbFile, std::uint8_t& FatDefVersion, std::uint8_t& FatFlags,
                         const std::string& aCryptKey, std::int16_t& UserDirSize,
                         std::int16_t& UserFileSize, std::int32_t& FixedFileSize) override {
    return CreateEmpty(FATVersion, Loc, TempLoc, NbDir, NbFile, FatDefVersion, FatFlags, aCryptKey,
                       UserDirSize, UserFileSize, FixedFileSize);
  }
  Result FAT_GetNextFreeLoc(std::uint8_t& Loc, std::int32_t& Adr) override {
    return GetNextFreeLoc(Loc, Adr);
  }
  Result FAT_DeleteFile(const std::string& Name) override { return DeleteFile(Name); }
  Result FAT_DeleteFolder(const std::string& Name) override { return DeleteFolder(Name); }
  Result FAT_GetFileOtherInfo(const std::string& Name, TB& OtherInfo) override {
    return GetFileOtherInfo(Name, OtherInfo);
  }

  // ---- Beside the published interface, for hosts and tests ----
  bool IsRead() const { return isRead_; }
  // The entries in table order; an empty table is the one blank entry.
  const std::vector<tOldFatFile>& Entries() const { return entries_; }
  // Bytes of the data area not taken by the entries.
  std::int32_t FreeSpace() const;

 protected:
  Result EnsureRead();
  // Reads `count` bytes of entries at (Loc, Adr); `entries` stays as it was
  // when the read fails.
  Result ReadTable(std::vector<tOldFatFile>& entries, std::uint8_t Loc, std::int32_t Adr,
                   std::int32_t count);
  Result WriteTable();
  // The index of the first entry whose stored name is that of `name` (case
  // matters); 0x80040016, not reported, when there is none.
  Result FindFile(const std::string& name, int& index);
  // Takes out every entry of that stored name: a table another writer left
  // may hold more than one, and a replacement must leave none behind.
  Result DeleteEntry(const std::string& name);
  void RemoveEntry(int i);
  // Whether the table holds no file (its one entry is the blank one).
  bool Empty() const;
  // The first entry whose data does not start where the data of the entries
  // before it ends is reported (0x80041007), with `procedure` in the text.
  Result CheckPacked(const char* procedure);
  std::int32_t DataUsed() const;
  // After a write that failed, what the unit holds is known only by loading
  // it again: the next operation does. Returns r.
  Result Unloaded(Result r);

 private:
  friend class ObsoleteFunctions;

  std::uint8_t loc_ = 0;
  bool isRead_ = false;
  std::vector<tOldFatFile> entries_;
  std::int32_t enumFileSlot_ = 0;
  std::shared_ptr<ObsoleteFunctions> obsolete_;
};

}  // namespace zaq
