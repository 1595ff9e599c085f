// SPDX-License-Identifier: Apache-2.0
// The unit's flash file table in the current format: folders and files kept
// in one or more pages (device locations). The header page holds the table
// header, the folder table and the file table; file data lies in any page of
// the table. docs/FORMATS.md ("File table") gives the on-unit layout.
//
// Every read of a table is outside input: a page, header or entry that does
// not fit the format is refused with a result code or a run-time failure,
// never read out of bounds.
#pragma once

#include <array>
#include <map>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zaq/Export.h"
#include "zaq/frame/IFAT.h"
#include "zaq/frame/MachineLink.h"

namespace zaq {

struct ZAQ_API tFatPage {
  std::uint8_t Loc = 0;  // physical location read from or written to
  std::uint8_t PageNo = 0;
  std::uint8_t FatVersion = 0;
  std::uint8_t PageHeaderLen = 0;
  std::uint8_t HeaderPageNo = 0;
  std::uint8_t HeaderLoc = 0;  // physical location of the header page
  std::int32_t HeaderAdr = 0;
  std::int32_t FirstDataAdr = 0;
  std::int32_t DataLimitAdr = 0;
  std::int32_t NextFreeAdr = 0;
};

struct ZAQ_API tPageLoc {
  std::uint8_t Loc = 0;
  std::uint8_t PageNo = 0;
};

struct ZAQ_API tFatDir {
  bool Used = false;
  std::uint8_t Flags = 0;
  std::int32_t Parent = 0;
  std::string Name;
  std::vector<bool> SubFolders;   // over folder slots
  std::vector<bool> FolderFiles;  // over file slots
  std::uint8_t PageNo = 0;
  std::int32_t Adr = 0;  // address of the entry
};

struct ZAQ_API tFatFile {
  bool Used = false;
  std::uint8_t Flags = 0;
  std::int32_t Parent = 0;
  std::uint8_t PageNo = 0;  // page number of the data
  std::int32_t Adr = 0;     // address of the first data byte
  std::int32_t Size = 0;
  std::array<std::uint8_t, 4> Specific{};
  std::string Name;
  TB OtherInfo;
  std::uint8_t Loc = 0;  // physical location of the data
  std::uint8_t EntryPageNo = 0;
  std::int32_t EntryAdr = 0;
  TB Values;  // kept in memory only
};

// The whole in-memory model of one table, as loaded or created.
struct ZAQ_API FatModel {
  std::vector<tFatPage> Pages;
  std::vector<tPageLoc> PageMap;
  std::uint8_t FatDefVersion = 0;
  std::uint8_t FatFlags = 0;
  std::uint8_t HeaderLen = 0;
  std::int16_t NbPages = 0;
  TB PageNos;
  TB PageLocs;
  std::int32_t DirDescAdr = 0;
  std::uint8_t DirPageNo = 0;
  std::uint8_t DirLoc = 0;
  std::int32_t DirAdr = 0;
  std::int32_t NbDir = 0;
  std::int32_t DirEntrySize = 0;
  std::vector<bool> DirUsed;
  std::int32_t FileDescAdr = 0;
  std::uint8_t FilePageNo = 0;
  std::uint8_t FileLoc = 0;
  std::int32_t FileAdr = 0;
  std::int32_t NbFile = 0;
  std::int32_t FileEntrySize = 0;
  std::vector<bool> FileUsed;
  std::string CryptKey;
  std::int32_t FixedFileSize = 0;
  TB HeaderBytes;  // the table header as it lies on the unit (HeaderLen bytes)
  std::vector<tFatDir> Dirs;
  std::vector<tFatFile> Files;

  bool Fixed() const { return (FatFlags & 0x01) != 0; }
};

// A file whose entry place a change of the table moves or takes away: other
// tables of the unit name files by that place.
struct ZAQ_API tFileMove {
  std::string Path;
  std::uint8_t PageNo = 0;  // the entry's place before the change
  std::int32_t Adr = 0;
  bool Kept = false;  // still in the table afterwards, its entry at:
  std::uint8_t NewPageNo = 0;
  std::int32_t NewAdr = 0;
};

// Told of every change that moves or removes file entries: first before
// anything is written (a non-zero result stops the change with that result)
// and again once the change is stored.
class ZAQ_API FileMoveWatcher {
 public:
  virtual ~FileMoveWatcher() = default;

  // ---- For the component's own classes ----
  virtual Result BeforeFileMoves(const std::vector<tFileMove>& moves) = 0;
  virtual Result AfterFileMoves(const std::vector<tFileMove>& moves) = 0;
};

// Flags of file records that the table itself uses.
constexpr std::uint8_t kFileFlagPart = 0x10;       // a later part of a file kept in several slots
constexpr std::uint8_t kFileFlagEncrypted = 0x20;  // stored compressed and encrypted

class ZAQ_API FAT : public IFAT, public LinkedObject {
 public:
  const char* TypeName() const override { return "FAT"; }

  // ---- Published interface ----
  // IFAT's members; IFAT.h has them in the published order.
  void Destroy() override { DetachMachine(); }
  // A new link or location makes the table unloaded.
  void SetLink(const std::shared_ptr<MachineLink>& aMachine) override {
    AttachMachine(aMachine);
    isRead_ = false;
  }
  std::uint8_t Loc() const override { return loc_; }
  void Loc(std::uint8_t value) override {
    loc_ = value;
    isRead_ = false;
  }
  Result Invalidate() override {
    isRead_ = false;
    return 0;
  }
  // The legacy configuration checks belong to the legacy table only.
  std::shared_ptr<ObsoleteFunctions> Obsolete() const override { return nullptr; }
  std::uint8_t LastDirLoc() const override { return lastDirLoc_; }
  std::int32_t LastDirAdr() const override { return lastDirAdr_; }
  std::uint8_t LastFileLoc() const override { return lastFileLoc_; }
  std::int32_t LastFileAdr() const override { return lastFileAdr_; }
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
  Result GetNextFreeLoc(std::uint8_t& Loc, std::int32_t& Adr) override;
  Result AddFolder(const std::string& aName, std::uint8_t Flags) override;
  std::uint8_t Flag(const std::string& aName) override;
  std::uint8_t FileFlags(std::int16_t i) const override;
  Variant Values(const std::string& PresetName) override;
  void Values(const std::string& PresetName, const Variant& value) override;
  Result AddFile(const std::string& Name, std::uint8_t Flags, TB& Specific, TB& Data,
                 const std::optional<std::string>& OtherInfo = std::nullopt,
                 bool OnlyCreateFat = false) override;
  Result DeleteFile(const std::string& Name) override;
  Result DeleteFolder(const std::string& Name) override;
  Result GetFileFlags(const std::string& Name) override;
  Result SetFileFlags(const std::string& Name, std::int16_t aIndex, std::uint8_t aValue) override;
  Result GetFileOtherInfo(const std::string& Name, TB& OtherInfo) override;
  Result SaveFileToPC(const std::string& Name, const std::string& PCPath) override;
  Result ReadFileToTB(const std::string& Name, TB& Data, std::int32_t* Length = nullptr) override;
  Result GetFatLocAdr(const std::string& Name, std::uint8_t& LocFat, std::int32_t& AdrFat,
                      bool DontCheckFolder = false) override;
  Result GetFileLocAdr(const std::string& Name, std::uint8_t& LocFile, std::int32_t& AdrFile,
                       bool CheckPath = true) override;
  Result FindFromLocAdr(std::string& Name, std::uint8_t LocFat, std::int32_t AdrFat) override;
  Result GotoFirstFile(const std::string& Folder) override;
  Result GetNextFile(std::string& FileName) override;
  Result GotoFirstSubFolder(const std::string& Folder) override;
  Result GetNextSubFolder(std::string& FolderName) override;
  Result FirstFileName(const std::string& Folder, std::string& FileName) override;
  Result GetFileList(std::string& FileList, std::int32_t& FileCount) override;

  // ---- For the component's own classes ----
  bool IsRead() const { return isRead_; }
  // Many additions as one change. Between BeginBatch and CommitBatch,
  // AddFolder and AddFile change the table in memory only, as each would
  // one by one; CommitBatch then writes the data of each page in one
  // transfer, the page headers, the new and changed entries (adjacent ones
  // together) and last the slot bitmaps, both in one transfer: a cut before
  // that leaves the table as it was, after it the table holds every file.
  // The unit then holds exactly what the additions one by one would have
  // left. AbandonBatch forgets what the batch held; the table is then read
  // again. Deleting is not part of a batch (run-time failure 5).
  void BeginBatch();
  Result CommitBatch();
  void AbandonBatch();
  bool InBatch() const { return batch_.has_value(); }
  const FatModel& Model() const { return m_; }
  // Loads the table unless it is loaded; then checks that its data is packed.
  Result EnsureRead();
  // Folder lookup by path; 0x8004000B (not reported) when there is none.
  Result FindFolder(const std::string& path, int& slot);
  // The first slot of the file of that path (with the folder check unless
  // ignored); 0x8004000B or 0x80040016, not reported, when there is none.
  Result FindFile(const std::string& path, bool ignoreFolder, int& slot);
  // The watcher told of changes that move or remove files; none by default.
  void WatchFileMoves(std::weak_ptr<FileMoveWatcher> watcher) { watcher_ = std::move(watcher); }
  // The number of slots the file starting at slot i occupies (1 + its later parts).
  int PartCount(int i) const;
  // Slot i holds the next part of the file in slot i - 1: it carries the part
  // flag, that file's name and folder, and its data goes on where that file's
  // ends. Any other slot is a file of its own, whatever its flags.
  static bool ContinuesPrevious(const FatModel& m, int i);
  // The full path of the file whose first part is slot i.
  std::string FilePath(int i) const;

  // ---- Beside the published interface, for hosts and tests ----
  // AddFile for data already in its stored form, as a copy of a unit's file
  // taken as stored gives it: an encrypted file (flag 0x20) is kept sealed as
  // it came, never sealed again.
  Result AddStoredFile(const std::string& Name, std::uint8_t Flags, TB& Specific, TB& Data);
  // The contents of many files at once, as ReadFileToTB gives each (all its
  // parts, decrypted): the data each page holds of them comes in one
  // transfer. Data gets one element per name; on a failure (the first name
  // that is not found, a transfer, a seal that does not open) Data is left
  // as it was. AsStored: each file's bytes as the table keeps them, an
  // encrypted file left sealed.
  Result ReadFilesToTB(const std::vector<std::string>& Names, std::vector<TB>& Data, bool AsStored = false);
  // The entries DeleteFile (folder false) or DeleteFolder (folder true) of
  // Name would move or take away, as the change would tell its watcher:
  // planned on a copy of the table with the same lookups, refusals and
  // results as the change, and nothing written nor told.
  Result DeletionMoves(const std::string& Name, bool folder, std::vector<tFileMove>& moves);
  // The integrity check of a variable-size table: used files packed in slot
  // and page order. Reports each fault; returns the last report or 0.
  Result CheckContiguity();
  // The faults the integrity check finds, in the order it reports them.
  std::vector<std::string> ContiguityFaults() const;

  // ---- Changes cut short (docs/FORMATS.md, "Packing cut short") ----
  // The loaded table carries the change mark: a packing change began and
  // did not end. Its files before the first free slot were never moved;
  // PossiblyDamaged names the others (first parts, by path).
  bool CutShort() const { return isRead_ && cutShort_; }
  std::vector<std::string> PossiblyDamaged() const;
  // Where this host keeps the record of a change of this table:
  // <AppPath>/Changes/<serial>-<header location>.zaqchange ("" without an
  // AppPath).
  std::string ChangeRecordPath() const;
  // Completes a change cut short from a record (this host's own, or one
  // another host made): checks that the record belongs to the table as it
  // lies on the unit, replays the change's writes and loads the table
  // again. 0x80040016 when the table carries no change mark; 0x80041007,
  // reported, when the record does not belong to it or does not parse.
  Result CompleteChange(const std::string& recordPath);
  // The same with the record's bytes, read by the host beforehand; `source`
  // names the record in reports and in ChangeNote.
  Result CompleteChange(const TB& recordBytes, const std::string& source);
  // What the last load did about a change cut short, for the host to show:
  // "" when nothing, else one sentence.
  const std::string& ChangeNote() const { return changeNote_; }
  std::uint8_t LocFromPageNo(std::uint8_t pageNo) const;
  std::uint8_t PageNoFromLoc(std::uint8_t loc) const;
  int PageIndexFromNo(std::uint8_t pageNo) const;
  // "\" for the root, "\A\B\" for folder B in A.
  std::string FolderPath(int k) const;
  static std::string FolderPathIn(const FatModel& m, int k);
  // A name as the unit stores it: cut to its field, and at a NUL byte.
  static std::string StoredFolderName(const std::string& name);
  static std::string StoredFileName(const std::string& name);

 protected:
  std::uint8_t loc_ = 0;
  bool isRead_ = false;

  // Readers. During one load every byte comes from the unit once: each
  // location is read from its end marker on, in one transfer for a page
  // header and the table header, and the tables in one more.
  struct LoadedBytes {
    std::uint8_t end = 0;  // the byte at 0xFFFF
    TB bytes;              // the bytes from address 0 on
  };
  class LoadScope;
  Result Fetch(std::uint8_t loc, std::int32_t adr, std::int32_t count, TB& out);
  // Reads, in one transfer, what the folder and file tables need of their
  // used slots (fixed-size tables: slot 0 too).
  Result FetchTables();
  Result ReadPageHeader(int i);
  Result ReadFatHeader();
  Result ReadDirTable();
  Result ReadFileTable();
  Result CheckLinks();
  Result CheckDataPlaces();
  // A variable-size table that fails the integrity check is not changed in
  // place: 0x80041007, reported, naming what the check found.
  Result RefuseIfNotPacked(const char* operation);
  void Normalise();
  bool NextFixedSlot(std::size_t& page, std::int32_t& running, bool creating);
  static std::vector<bool> BitsToBools(const TB& tb, std::size_t& position, std::int32_t count);
  static void BoolsToBits(TB& tb, std::size_t& position, std::int32_t count,
                          const std::vector<bool>& bools);
  // Writers: each returns the device link's result.
  TB BuildPageHeader(int i) const;
  TB BuildDirTable() const;
  TB BuildFileTable() const;
  // The header page's bytes [from, to) as the writers make them: page header,
  // table header with the current bitmaps, folder and file tables. False when
  // a byte of the range belongs to none of them.
  bool HeaderPageImage(std::int32_t from, std::int32_t to, TB& image) const;
  Result WritePageHeader(int i);
  Result WriteFatHeader();
  Result WriteDirEntry(int k);
  Result WriteDirBitmap();
  Result WriteDirTable();
  Result WriteFileEntry(int i);
  Result WriteFileBitmap();
  Result WriteFileTable();
  Result WriteMarker(std::uint8_t loc, std::uint8_t value);
  // Every write of an addition goes through here: to the unit at once, or
  // into the batch.
  enum class Piece { Data, PageHeader, Entry, DirBitmap, FileBitmap };
  Result Store(Piece kind, std::uint8_t loc, std::int32_t adr, TB bytes);
  Result WriteEntry(TB image, std::uint8_t loc, std::int32_t adr, std::uint8_t& lastLoc, std::int32_t& lastAdr);
  TB BuildDirEntry(int k) const;
  TB BuildFileEntry(int i) const;
  // Places the data of a new file of a variable-size table from slot s on,
  // splitting it over following pages and slots. All of it fits, or nothing
  // is written.
  Result pFileAddNotFixed(int s, const TB& data);
  Result AddSubFolder(int parent, int k);
  Result AddFileToFolder(int folder, int slot);
  // In-memory slot moves, on a model so a change can be planned on a copy.
  static void RemoveFileSlot(FatModel& m, int i);
  static void InsertFileSlot(FatModel& m, int i);
  static void RemoveFolderSlot(FatModel& m, int k);
  static void RemoveFolderTree(FatModel& m, int k);
  static void CollectFiles(const FatModel& m, int k, std::vector<int>& slots);
  // A device-side move of file data planned by the packing.
  struct Move {
    std::int32_t count;
    std::uint8_t dstLoc;
    std::int32_t dstAdr;
    std::uint8_t srcLoc;
    std::int32_t srcAdr;
  };
  // Deletes the file starting at slot i (with its parts) from model m and
  // packs the later data, adding the moves needed to `moves`. ZAQ_E_NO_FILE_SLOT
  // when a split would need a slot that is not there; m is then unusable.
  Result PlanDelete(FatModel& m, int i, std::vector<Move>& moves, bool& lastFile) const;
  // The files of `before` whose entry place differs in `after`, or that are
  // not in it.
  static std::vector<tFileMove> FileMoves(const FatModel& before, const FatModel& after);
  Result TellBefore(const std::vector<tFileMove>& moves);
  Result TellAfter(const std::vector<tFileMove>& moves);
  // A deletion planned on a copy of the model: the table it leaves, the data
  // moves that pack it, and the entries it moves or takes away. The real
  // deletions and DeletionMoves plan with these, so that what a plan reports
  // is what the change then does.
  struct DeletionPlan {
    FatModel planned;
    std::vector<Move> moves;
    bool lastFile = false;
    std::vector<tFileMove> fileMoves;
    std::vector<int> deleted;  // every slot the deletion takes away, parts included
  };
  Result PlanFileDeletion(int i, DeletionPlan& plan);
  Result PlanFolderDeletion(int k, DeletionPlan& plan);
  // The lookups of DeleteFile and DeleteFolder, with their refusals.
  Result FileToDelete(const std::string& Name, int& slot);
  Result FolderToDelete(const std::string& Name, int& k);
  Result pDeleteFile(int i);
  Result pDeleteFolder(int k);
  // Moves that go on where the one before ended are one copy.
  static std::vector<Move> CopyRuns(const std::vector<Move>& moves);
  // One write of a change, as the change makes it and as a record replays it.
  struct ChangeStep {
    enum class Via { WWrite, Extended, Copy } via = Via::WWrite;
    std::uint8_t loc = 0;
    std::int32_t adr = 0;
    TB bytes;      // what lands at (loc, adr); for a copy, its source's bytes (when recorded)
    Move copy{};   // Via::Copy only
  };
  // The record of one packing change (docs/FORMATS.md, "Change record").
  struct ChangeRecord {
    std::string unit;
    std::uint8_t headerLoc = 0;
    TB pageLocs;
    TB oldHeader, intentHeader, finalHeader;  // header page bytes [0, header end)
    std::vector<ChangeStep> steps;            // the writes after the change mark's
  };
  static TB EncodeRecord(const ChangeRecord& record);
  static bool DecodeRecord(const TB& bytes, ChangeRecord& record, std::string& why);
  std::string UnitName() const;
  // The header page's bytes [0, page header + table header) on the model `m`.
  TB HeaderRegion(FatModel& m);
  // The steps of a packing change from the loaded model to the plan's,
  // change mark first, end marker last.
  bool PlanSteps(DeletionPlan& plan, std::size_t firstPage, std::vector<ChangeStep>& steps);
  Result RunStep(const ChangeStep& step);
  // The record's fit to the table just loaded, and what to do about it.
  void AfterLoad(bool& reload);
  // The header page's bytes that the record's headers cover, as the unit holds them.
  Result HeaderOnUnit(const ChangeRecord& record, TB& unit);
  bool Fits(const ChangeRecord& record, const TB& unit) const;
  static std::string CutShortFault(const std::vector<std::string>& names);
  Result ApplyRecord(const ChangeRecord& record);
  // The writes of a packing change planned in `plan`: the change mark with
  // the deleted slots cleared, data moves, page headers from `firstPage`
  // on, tables, end marker.
  Result CommitPacking(DeletionPlan& plan, std::size_t firstPage);
  Result MakeFolder(const std::string& Name, std::uint8_t Flags);
  // The stored bytes of a file opened as ReadFileToTB does: decrypted when
  // the file says so.
  Result Unseal(int slot, TB& data) const;
  int FolderSlot(const std::string& name, std::int32_t parent) const;
  void DiagnosticCheck();
  Result Fail(Result code, const std::string& text = "");

  FatModel m_;
  std::uint8_t lastDirLoc_ = 0;
  std::int32_t lastDirAdr_ = 0;
  std::uint8_t lastFileLoc_ = 0;
  std::int32_t lastFileAdr_ = 0;
  std::array<std::uint8_t, 4> fileFlags_{};
  std::weak_ptr<FileMoveWatcher> watcher_;
  std::map<std::uint8_t, LoadedBytes> loaded_;
  struct Pending {
    Piece kind;
    std::uint8_t loc;
    std::int32_t adr;
    TB bytes;
  };
  std::optional<std::vector<Pending>> batch_;
  int loadDepth_ = 0;
  bool cutShort_ = false;
  // Set while AddStoredFile runs: the data given is stored as it is.
  bool storeAsGiven_ = false;
  bool completing_ = false;
  std::string changeNote_;
  std::int32_t enumFolder_ = 0, enumFileSlot_ = 0, enumDirParent_ = 0, enumDirSlot_ = 0;
};

// The bytes read stay for the whole of one load (ReadFromOne and the Read it
// ends in) and go with it.
class FAT::LoadScope {
 public:
  explicit LoadScope(FAT& fat) : fat_(fat) {
    if (fat_.loadDepth_++ == 0) fat_.loaded_.clear();
  }
  ~LoadScope() {
    if (--fat_.loadDepth_ == 0) fat_.loaded_.clear();
  }
  LoadScope(const LoadScope&) = delete;
  LoadScope& operator=(const LoadScope&) = delete;

 private:
  FAT& fat_;
};

}  // namespace zaq
