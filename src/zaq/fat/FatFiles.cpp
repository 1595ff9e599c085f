// SPDX-License-Identifier: Apache-2.0
// Files of a table: lookups by path, adding, deleting with packing, the
// per-file attributes, enumeration and transfer.
//
// A file whose data does not fit the room left in a page occupies several
// consecutive slots; every part after the first carries flag 0x10, the
// file's name and folder, and continues the data of the part before it.
// Lookups, enumeration, reading, saving and deleting treat the parts as one
// file. A slot that carries the flag without the rest (the unit's own packing
// marks a piece it cut) is a file of its own.
#include <algorithm>
#include <deque>
#include <map>

#include "zaq/fat/FAT.h"
#include "zaq/fat/FatFormat.h"
#include "zaq/frame/Paths.h"
#include "zaq/services/Tools.h"

namespace zaq {
namespace {

using namespace fatformat;

std::size_t U(std::int32_t value) { return static_cast<std::size_t>(value); }

bool IsPart(const tFatFile& file) { return (file.Flags & kFileFlagPart) != 0; }

int PageIndexIn(const FatModel& m, std::uint8_t pageNo) {
  for (std::size_t p = 0; p < m.Pages.size(); ++p)
    if (m.Pages[p].PageNo == pageNo) return static_cast<int>(p);
  return -1;
}

std::string Stored(const std::string& name, std::size_t field) {
  const std::string cut = name.substr(0, field - 1);
  return cut.substr(0, cut.find('\0'));
}

}  // namespace

bool FAT::ContinuesPrevious(const FatModel& m, int i) {
  if (i <= 0 || i >= m.NbFile) return false;
  const tFatFile& part = m.Files[U(i)];
  const tFatFile& before = m.Files[U(i - 1)];
  if (!m.FileUsed[U(i)] || !part.Used || !IsPart(part) || !m.FileUsed[U(i - 1)] || !before.Used) return false;
  if (part.Name != before.Name || part.Parent != before.Parent) return false;
  if (part.PageNo == before.PageNo) return before.Adr + before.Size == part.Adr;
  const int page = PageIndexIn(m, part.PageNo);
  return page > 0 && page == PageIndexIn(m, before.PageNo) + 1 && part.Adr == m.Pages[U(page)].FirstDataAdr;
}

std::string FAT::StoredFolderName(const std::string& name) { return Stored(name, kDirNameField); }
std::string FAT::StoredFileName(const std::string& name) { return Stored(name, kFileNameField); }

// ---- Lookups ----

std::string FAT::FolderPath(int k) const { return FolderPathIn(m_, k); }

std::string FAT::FolderPathIn(const FatModel& m, int k) {
  // Built from the slot up; a load has checked that every chain of parents
  // ends at a root, and the walk is bounded by the slot count all the same.
  std::string path;
  int at = k;
  for (std::int32_t steps = 0; steps <= m.NbDir; ++steps) {
    if (at < 0 || at >= m.NbDir || !m.Dirs[U(at)].Used) return "\\" + path;
    const tFatDir& dir = m.Dirs[U(at)];
    path = dir.Name + "\\" + path;
    if (dir.Parent == kNoParent) return path;
    at = dir.Parent;
  }
  return "\\" + path;
}

int FAT::PartCount(int i) const {
  int count = 1;
  while (ContinuesPrevious(m_, i + count)) ++count;
  return count;
}

std::string FAT::FilePath(int i) const {
  const tFatFile& file = m_.Files[U(i)];
  return FolderPath(file.Parent) + file.Name;
}

Result FAT::FindFile(const std::string& path, bool ignoreFolder, int& slot) {
  slot = -1;
  if (Result r = EnsureRead(); r != 0) return r;
  int folder = -1;
  if (!ignoreFolder)
    if (Result r = FindFolder(PathDir(path), folder); r != 0) return r;
  const std::string name = StoredFileName(PathFileName(path));
  for (std::int32_t i = 0; i < m_.NbFile; ++i) {
    const tFatFile& file = m_.Files[U(i)];
    if (m_.FileUsed[U(i)] && file.Used && !ContinuesPrevious(m_, i) && file.Name == name &&
        (ignoreFolder || file.Parent == folder)) {
      slot = i;
      return 0;
    }
  }
  return ZAQ_E_NO_FILE;
}

// ---- Entry places other tables rely on ----

std::vector<tFileMove> FAT::FileMoves(const FatModel& before, const FatModel& after) {
  // Files are matched by path; a table left by another writer may hold one
  // path twice, so the n-th of a path before is the n-th of it after.
  std::map<std::string, std::deque<int>> later;
  for (std::int32_t i = 0; i < after.NbFile; ++i)
    if (after.FileUsed[U(i)] && after.Files[U(i)].Used && !ContinuesPrevious(after, i))
      later[FolderPathIn(after, after.Files[U(i)].Parent) + after.Files[U(i)].Name].push_back(i);
  std::vector<tFileMove> moves;
  for (std::int32_t i = 0; i < before.NbFile; ++i) {
    const tFatFile& file = before.Files[U(i)];
    if (!before.FileUsed[U(i)] || !file.Used || ContinuesPrevious(before, i)) continue;
    tFileMove move;
    move.Path = FolderPathIn(before, file.Parent) + file.Name;
    move.PageNo = file.EntryPageNo;
    move.Adr = file.EntryAdr;
    auto found = later.find(move.Path);
    if (found != later.end() && !found->second.empty()) {
      const tFatFile& now = after.Files[U(found->second.front())];
      found->second.pop_front();
      move.Kept = true;
      move.NewPageNo = now.EntryPageNo;
      move.NewAdr = now.EntryAdr;
      if (move.NewPageNo == move.PageNo && move.NewAdr == move.Adr) continue;
    }
    moves.push_back(std::move(move));
  }
  return moves;
}

Result FAT::TellBefore(const std::vector<tFileMove>& moves) {
  auto watcher = watcher_.lock();
  return watcher && !moves.empty() ? watcher->BeforeFileMoves(moves) : 0;
}

Result FAT::TellAfter(const std::vector<tFileMove>& moves) {
  auto watcher = watcher_.lock();
  return watcher && !moves.empty() ? watcher->AfterFileMoves(moves) : 0;
}

// ---- Slot moves in memory ----

void FAT::RemoveFileSlot(FatModel& m, int i) {
  if (m.Fixed()) {
    tFatFile& file = m.Files[U(i)];
    if (file.Parent >= 0 && file.Parent < m.NbDir) m.Dirs[U(file.Parent)].FolderFiles[U(i)] = false;
    file.Used = false;
    m.FileUsed[U(i)] = false;
    return;
  }
  for (std::int32_t k = i; k + 1 < m.NbFile; ++k) {
    tFatFile& to = m.Files[U(k)];
    const std::uint8_t entryPageNo = to.EntryPageNo;
    const std::int32_t entryAdr = to.EntryAdr;
    to = m.Files[U(k + 1)];
    to.EntryPageNo = entryPageNo;
    to.EntryAdr = entryAdr;
    m.FileUsed[U(k)] = m.FileUsed[U(k + 1)];
    for (auto& dir : m.Dirs) dir.FolderFiles[U(k)] = dir.FolderFiles[U(k + 1)];
  }
  const std::size_t last = U(m.NbFile - 1);
  m.Files[last].Used = false;
  m.Files[last].Values.clear();
  m.FileUsed[last] = false;
  for (auto& dir : m.Dirs) dir.FolderFiles[last] = false;
}

void FAT::InsertFileSlot(FatModel& m, int i) {
  for (std::int32_t k = m.NbFile - 2; k >= i; --k) {
    tFatFile& to = m.Files[U(k + 1)];
    const std::uint8_t entryPageNo = to.EntryPageNo;
    const std::int32_t entryAdr = to.EntryAdr;
    to = m.Files[U(k)];
    to.EntryPageNo = entryPageNo;
    to.EntryAdr = entryAdr;
    m.FileUsed[U(k + 1)] = m.FileUsed[U(k)];
    for (auto& dir : m.Dirs) dir.FolderFiles[U(k + 1)] = dir.FolderFiles[U(k)];
  }
  m.Files[U(i)].Used = false;
  m.Files[U(i)].Values.clear();
  m.FileUsed[U(i)] = false;
  for (auto& dir : m.Dirs) dir.FolderFiles[U(i)] = false;
}

void FAT::RemoveFolderSlot(FatModel& m, int k) {
  m.Dirs[U(k)].Used = false;
  m.DirUsed[U(k)] = false;
  for (auto& dir : m.Dirs) dir.SubFolders[U(k)] = false;
}

void FAT::RemoveFolderTree(FatModel& m, int k) {
  // Depth first without recursion: a folder is removed after its sub-folders.
  std::vector<std::pair<int, bool>> stack{{k, false}};
  while (!stack.empty()) {
    auto [slot, expanded] = stack.back();
    stack.pop_back();
    if (expanded) {
      RemoveFolderSlot(m, slot);
      continue;
    }
    stack.push_back({slot, true});
    const auto& subs = m.Dirs[U(slot)].SubFolders;
    for (std::int32_t s = m.NbDir - 1; s >= 0; --s)
      if (subs[U(s)] && s != slot) stack.push_back({s, false});
  }
}

void FAT::CollectFiles(const FatModel& m, int k, std::vector<int>& slots) {
  std::vector<int> pending{k};
  std::vector<bool> seen(U(m.NbDir), false);
  while (!pending.empty()) {
    const int folder = pending.front();
    pending.erase(pending.begin());
    if (seen[U(folder)]) continue;
    seen[U(folder)] = true;
    const tFatDir& dir = m.Dirs[U(folder)];
    for (std::int32_t i = 0; i < m.NbFile; ++i)
      if (dir.FolderFiles[U(i)]) slots.push_back(i);
    for (std::int32_t s = 0; s < m.NbDir; ++s)
      if (dir.SubFolders[U(s)]) pending.push_back(s);
  }
}

// ---- Folder membership ----

Result FAT::AddFileToFolder(int folder, int slot) {
  m_.Dirs[U(folder)].FolderFiles[U(slot)] = true;
  return WriteDirEntry(folder);
}

// ---- Adding ----

Result FAT::AddFile(const std::string& Name, std::uint8_t Flags, TB& Specific, TB& Data,
                    const std::optional<std::string>& OtherInfo, bool OnlyCreateFat) {
  DiagnosticCheck();
  if (Result r = EnsureRead(); r != 0) return r;
  if (Result r = RefuseIfNotPacked("AddFile"); r != 0) return r;
  int existing = -1;
  if (FindFile(Name, false, existing) == 0) return Fail(ZAQ_E_FILE_EXISTS, "");
  int s = -1;
  for (std::int32_t i = 0; i < m_.NbFile && s < 0; ++i)
    if (!m_.FileUsed[U(i)]) s = i;
  if (s < 0) return Fail(ZAQ_E_NO_FILE_SLOT, "");
  int folder = -1;
  Result r = FindFolder(PathDir(Name), folder);
  if (r == ZAQ_E_NO_FOLDER) {
    if (Result made = AddFolder(PathDir(Name), 0); made != 0) return made;
    r = FindFolder(PathDir(Name), folder);
  }
  if (r != 0) return r;
  Require(Specific.size() >= 4, kRtSubscript, "FAT:AddFile Specific needs 4 bytes");
  // The part flag belongs to the table, never to the caller.
  const std::uint8_t flags = static_cast<std::uint8_t>(Flags & ~kFileFlagPart);
  // No data is no file, sealed or not: a sealed empty text could never be
  // told from a seal that does not open.
  if (!OnlyCreateFat && Data.empty()) return 0;
  if ((flags & kFileFlagEncrypted) && !m_.CryptKey.empty() && !storeAsGiven_) {
    TB sealed = Tools().FileTools->ZipAndCrypt(Data, m_.CryptKey);
    if (!sealed.empty()) Data = std::move(sealed);
  }
  const std::int32_t n = OnlyCreateFat ? 0 : static_cast<std::int32_t>(Data.size());
  if (!OnlyCreateFat && n == 0) return 0;
  // With no data, a variable-size table has nothing to make an entry for.
  if (OnlyCreateFat && !m_.Fixed() && Data.empty()) return 0;

  // The records the add may take are kept aside and put back when it fails:
  // slot s and, in a variable-size table, one further slot per page at most.
  const std::size_t keepEnd = std::min(U(m_.NbFile), U(s) + (m_.Fixed() ? 1 : m_.Pages.size()));
  const std::vector<tFatFile> before(m_.Files.begin() + s, m_.Files.begin() + static_cast<std::ptrdiff_t>(keepEnd));
  tFatFile& file = m_.Files[U(s)];
  file.Used = true;
  file.Flags = flags;
  file.Parent = folder;
  file.Name = StoredFileName(PathFileName(Name));
  std::copy(Specific.begin(), Specific.begin() + 4, file.Specific.begin());
  file.OtherInfo.clear();
  file.Values.clear();
  if (OtherInfo && !OtherInfo->empty()) file.OtherInfo = BytesOf(*OtherInfo);
  auto restore = [&](Result failure) {
    std::copy(before.begin(), before.end(), m_.Files.begin() + s);
    return failure;
  };
  int parts = 1;
  if (m_.Fixed()) {
    if (n > file.Size) return restore(Fail(ZAQ_E_NO_ROOM, ""));
    if (!OnlyCreateFat)
      if (Result w = Store(Piece::Data, file.Loc, file.Adr, Data); w != 0)
        return restore(w);
    if (Result w = WriteFileEntry(s); w != 0) return restore(w);
    m_.FileUsed[U(s)] = true;
  } else {
    file.Size = n;
    const std::vector<bool> usedBefore = m_.FileUsed;
    const std::vector<tFatPage> pagesBefore = m_.Pages;
    if (Result w = pFileAddNotFixed(s, Data); w != 0) {
      m_.FileUsed = usedBefore;
      m_.Pages = pagesBefore;
      return restore(w);
    }
    parts = PartCount(s);
  }
  if (Result w = WriteFileBitmap(); w != 0) return w;
  for (int p = 0; p < parts; ++p) m_.Dirs[U(folder)].FolderFiles[U(s + p)] = true;
  if (Result w = AddFileToFolder(folder, s); w != 0) return w;
  DiagnosticCheck();
  return 0;
}

// ---- Deleting ----

// The packing of one deletion, carried out on a model: the later records
// move down, their data is copied down page by page, and a file that no
// longer fits the end of a page is split there (its rest takes the next
// slot, marked as a later part). Parts of one file that come to lie end to
// end in one page are joined again.
Result FAT::PlanDelete(FatModel& m, int i, std::vector<Move>& moves, bool& lastFile) const {
  int parts = 1;
  while (ContinuesPrevious(m, i + parts)) ++parts;
  int highest = -1;
  for (std::int32_t k = 0; k < m.NbFile; ++k)
    if (m.FileUsed[U(k)] && m.Files[U(k)].Used) highest = k;
  auto pageOf = [&](std::uint8_t pageNo) { return PageIndexIn(m, pageNo); };
  const tFatFile first = m.Files[U(i)];
  lastFile = i + parts - 1 >= highest;
  if (lastFile) {
    // The last file of a packed table: its room is simply free again.
    for (int p = parts - 1; p >= 0; --p) {
      tFatFile& part = m.Files[U(i + p)];
      const int page = pageOf(part.PageNo);
      if (page >= 0) m.Pages[U(page)].NextFreeAdr = part.Adr;
      if (part.Parent >= 0 && part.Parent < m.NbDir) m.Dirs[U(part.Parent)].FolderFiles[U(i + p)] = false;
      part.Used = false;
      m.FileUsed[U(i + p)] = false;
    }
    return 0;
  }
  int cur = pageOf(first.PageNo);
  if (cur < 0) cur = 0;
  std::int32_t dst = first.Adr;
  for (int p = 0; p < parts; ++p) RemoveFileSlot(m, i);
  if (m.Fixed()) {
    m.Pages[U(cur)].NextFreeAdr = dst;
    return 0;
  }
  for (std::int32_t j = i; j < m.NbFile && m.Files[U(j)].Used && m.FileUsed[U(j)]; ++j) {
    tFatFile& record = m.Files[U(j)];
    const tFatPage& page = m.Pages[U(cur)];
    const std::int32_t room = page.DataLimitAdr - dst + 1;
    const std::uint8_t srcLoc = record.Loc;
    const std::int32_t srcAdr = record.Adr;
    if (record.Size <= room) {
      if (record.Size > 0 && (srcLoc != page.Loc || srcAdr != dst))
        moves.push_back({record.Size, page.Loc, dst, srcLoc, srcAdr});
      record.Adr = dst;
      record.PageNo = page.PageNo;
      record.Loc = page.Loc;
      dst += record.Size;
      // A later part now right after the part before it, in one page: join.
      if (IsPart(record) && j > 0) {
        tFatFile& previous = m.Files[U(j - 1)];
        if (previous.Used && previous.PageNo == record.PageNo && previous.Adr + previous.Size == record.Adr &&
            previous.Name == record.Name && previous.Parent == record.Parent) {
          previous.Size += record.Size;
          RemoveFileSlot(m, j);
          --j;
        }
      }
      continue;
    }
    if (room <= 0) {
      // Page cur is full: the record starts the next page.
      if (cur + 1 >= static_cast<int>(m.Pages.size())) return ZAQ_E_NO_ROOM;
      m.Pages[U(cur)].NextFreeAdr = page.DataLimitAdr + 1;
      ++cur;
      dst = m.Pages[U(cur)].FirstDataAdr;
      --j;
      continue;
    }
    if (cur + 1 >= static_cast<int>(m.Pages.size())) return ZAQ_E_NO_ROOM;
    // A later part right after the part before it: what fits joins that part,
    // and the record keeps the rest, to start the next page.
    if (IsPart(record) && j > 0) {
      tFatFile& previous = m.Files[U(j - 1)];
      if (previous.Used && previous.PageNo == page.PageNo && previous.Adr + previous.Size == dst &&
          previous.Name == record.Name && previous.Parent == record.Parent) {
        moves.push_back({room, page.Loc, dst, srcLoc, srcAdr});
        previous.Size += room;
        record.Adr += room;
        record.Size -= room;
        m.Pages[U(cur)].NextFreeAdr = page.DataLimitAdr + 1;
        ++cur;
        dst = m.Pages[U(cur)].FirstDataAdr;
        --j;
        continue;
      }
    }
    // Split at the end of page cur; the rest needs a free slot.
    if (m.FileUsed[U(m.NbFile - 1)]) return ZAQ_E_NO_FILE_SLOT;
    const tFatFile whole = record;
    moves.push_back({room, page.Loc, dst, srcLoc, srcAdr});
    record.Adr = dst;
    record.PageNo = page.PageNo;
    record.Loc = page.Loc;
    record.Size = room;
    m.Pages[U(cur)].NextFreeAdr = page.DataLimitAdr + 1;
    ++cur;
    dst = m.Pages[U(cur)].FirstDataAdr;
    InsertFileSlot(m, j + 1);
    tFatFile& rest = m.Files[U(j + 1)];
    const std::uint8_t entryPageNo = rest.EntryPageNo;
    const std::int32_t entryAdr = rest.EntryAdr;
    rest = whole;
    rest.EntryPageNo = entryPageNo;
    rest.EntryAdr = entryAdr;
    rest.Adr = whole.Adr + room;
    rest.Size = whole.Size - room;
    rest.Flags = static_cast<std::uint8_t>(whole.Flags | kFileFlagPart);
    rest.Values.clear();
    m.FileUsed[U(j + 1)] = true;
    if (rest.Parent >= 0 && rest.Parent < m.NbDir) m.Dirs[U(rest.Parent)].FolderFiles[U(j + 1)] = true;
  }
  m.Pages[U(cur)].NextFreeAdr = dst;
  // Pages after the packed data are empty now, so later additions stay packed.
  for (std::size_t p = U(cur) + 1; p < m.Pages.size(); ++p) m.Pages[p].NextFreeAdr = m.Pages[p].FirstDataAdr;
  return 0;
}

// Moves that go on where the one before ended, between the same two
// locations, are one copy: every move goes down (or to an earlier page) and
// the link copies upwards, so a run that overlaps itself arrives whole.
std::vector<FAT::Move> FAT::CopyRuns(const std::vector<Move>& moves) {
  std::vector<Move> runs;
  for (std::size_t m = 0; m < moves.size();) {
    Move run = moves[m];
    for (++m; m < moves.size(); ++m) {
      const Move& next = moves[m];
      if (next.dstLoc != run.dstLoc || next.srcLoc != run.srcLoc || next.dstAdr != run.dstAdr + run.count ||
          next.srcAdr != run.srcAdr + run.count)
        break;
      run.count += next.count;
    }
    runs.push_back(run);
  }
  return runs;
}

Result FAT::CommitPacking(DeletionPlan& plan, std::size_t firstPage) {
  std::vector<ChangeStep> steps;
  if (!PlanSteps(plan, firstPage, steps))
    return Fail(ZAQ_E_INCONSISTENT, "FAT:pDelete the table's header page cannot be rewritten");
  auto link = Link();
  // The host keeps a record of the change, the moved bytes included, before
  // the unit is touched: with it, a change cut short at any write is
  // completed by writes that land the same whatever had been stored.
  const std::string path = ChangeRecordPath();
  if (!path.empty()) {
    // The moves of a folder deletion follow one another (a later one may
    // move what an earlier one moved), so they are played on an image of
    // the bytes they touch, read once per location before anything moves.
    std::map<std::uint8_t, std::pair<std::int32_t, std::int32_t>> spans;  // location: [from, to)
    auto cover = [&](std::uint8_t loc, std::int32_t adr, std::int32_t count) {
      auto [it, fresh] = spans.try_emplace(loc, adr, adr + count);
      if (!fresh) {
        it->second.first = std::min(it->second.first, adr);
        it->second.second = std::max(it->second.second, adr + count);
      }
    };
    for (const ChangeStep& step : steps)
      if (step.via == ChangeStep::Via::Copy) {
        cover(step.copy.srcLoc, step.copy.srcAdr, step.copy.count);
        cover(step.copy.dstLoc, step.copy.dstAdr, step.copy.count);
      }
    std::map<std::uint8_t, TB> image;
    for (const auto& [loc, span] : spans) {
      TB bytes;
      if (Result r = link->Extend().CopyZAQDataToTB(bytes, loc, span.first, span.second - span.first, false); r != 0)
        return r;
      Require(bytes.size() == static_cast<std::size_t>(span.second - span.first), kRtSubscript, "short data read");
      image[loc] = std::move(bytes);
    }
    for (ChangeStep& step : steps)
      if (step.via == ChangeStep::Via::Copy) {
        const Move& c = step.copy;
        const TB& from = image[c.srcLoc];
        const auto at = static_cast<std::ptrdiff_t>(c.srcAdr - spans[c.srcLoc].first);
        step.bytes.assign(from.begin() + at, from.begin() + at + c.count);
        TB& to = image[c.dstLoc];
        std::copy(step.bytes.begin(), step.bytes.end(),
                  to.begin() + static_cast<std::ptrdiff_t>(c.dstAdr - spans[c.dstLoc].first));
      }
    ChangeRecord record;
    record.unit = UnitName();
    record.headerLoc = m_.Pages[0].Loc;
    for (const tFatPage& page : m_.Pages) record.pageLocs.push_back(page.Loc);
    record.oldHeader = HeaderRegion(m_);
    record.intentHeader.assign(steps[0].bytes.begin() + 1, steps[0].bytes.end());
    record.finalHeader = HeaderRegion(plan.planned);
    record.steps.assign(steps.begin() + 1, steps.end());
    const auto& files = *Tools().FileTools;
    Result saved = files.MakeDir(files.ExtractDir(path));
    if (saved == 0) saved = files.FileSaveBin(path, EncodeRecord(record));
    if (saved != 0) return Fail(saved, "FAT:pDelete the record of the change cannot be kept in " + path);
  }
  // From the change mark on, a load sees the table as damaged: the old
  // entries stand (the deleted slots cleared) until the data has moved, and
  // the new tables go in last, before the end marker.
  // Until the end marker is stored, the model in memory is neither table:
  // a failure, returned or thrown, leaves the table to be loaded again.
  isRead_ = false;
  for (const ChangeStep& step : steps)
    if (Result r = RunStep(step); r != 0) return r;
  m_ = std::move(plan.planned);
  isRead_ = true;
  cutShort_ = false;
  return 0;
}

Result FAT::PlanFileDeletion(int i, DeletionPlan& plan) {
  Require(!batch_, kRtInvalidCall, "FAT: a deletion is not part of a batch");
  DiagnosticCheck();
  plan.planned = m_;
  for (int p = 0; p < PartCount(i); ++p) plan.deleted.push_back(i + p);
  if (Result r = PlanDelete(plan.planned, i, plan.moves, plan.lastFile); r != 0)
    return Fail(r, r == ZAQ_E_NO_FILE_SLOT ? "FAT:pDelete no more fat room for files !" : "");
  plan.fileMoves = FileMoves(m_, plan.planned);
  return 0;
}

Result FAT::pDeleteFile(int i) {
  DeletionPlan plan;
  if (Result r = PlanFileDeletion(i, plan); r != 0) return r;
  FatModel& planned = plan.planned;
  const std::vector<tFileMove>& fileMoves = plan.fileMoves;
  const std::int32_t folder = m_.Files[U(i)].Parent;
  const int parts = PartCount(i);
  if (Result r = TellBefore(fileMoves); r != 0) return r;
  if (m_.Fixed()) {
    // Slots of a fixed-size table never move: the file's folder entry, the
    // slot bitmap and the slot's entry are all that change.
    planned.Pages = m_.Pages;
    m_ = std::move(planned);
    if (folder >= 0 && folder < m_.NbDir)
      if (Result r = WriteDirEntry(folder); r != 0) return r;
    if (Result r = WriteFileBitmap(); r != 0) return r;
    if (Result r = WriteFileEntry(i); r != 0) return r;
    DiagnosticCheck();
    return TellAfter(fileMoves);
  }
  if (plan.lastFile) {
    std::vector<int> pages;
    for (int p = 0; p < parts; ++p) pages.push_back(PageIndexFromNo(m_.Files[U(i + p)].PageNo));
    m_ = std::move(planned);
    if (folder >= 0 && folder < m_.NbDir)
      if (Result r = WriteDirEntry(folder); r != 0) return r;
    if (Result r = WriteFileBitmap(); r != 0) return r;
    for (int p = 0; p < parts; ++p)
      if (Result r = WriteFileEntry(i + p); r != 0) return r;
    for (int page : pages)
      if (page >= 0)
        if (Result r = WritePageHeader(page); r != 0) return r;
    DiagnosticCheck();
    return TellAfter(fileMoves);
  }
  const int firstPage = std::max(0, PageIndexFromNo(m_.Files[U(i)].PageNo));
  const Result r = CommitPacking(plan, U(firstPage));
  if (r != 0) return r;
  DiagnosticCheck();
  return TellAfter(fileMoves);
}

Result FAT::FileToDelete(const std::string& Name, int& slot) {
  DiagnosticCheck();
  if (Result r = EnsureRead(); r != 0) return r;
  if (Result r = RefuseIfNotPacked("DeleteFile"); r != 0) return r;
  return FindFile(Name, false, slot);
}

Result FAT::AddStoredFile(const std::string& Name, std::uint8_t Flags, TB& Specific, TB& Data) {
  storeAsGiven_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{storeAsGiven_};
  return AddFile(Name, Flags, Specific, Data);
}

Result FAT::DeleteFile(const std::string& Name) {
  int slot = -1;
  if (Result r = FileToDelete(Name, slot); r != 0) return r;
  const Result r = pDeleteFile(slot);
  if (r == 0) DiagnosticCheck();
  return r;
}

Result FAT::PlanFolderDeletion(int k, DeletionPlan& plan) {
  Require(!batch_, kRtInvalidCall, "FAT: a deletion is not part of a batch");
  DiagnosticCheck();
  std::vector<int> slots;
  int root = -1;
  if (FindFolder("\\", root) == 0 && root == k) {
    // Emptying from the root takes every file, those whose folder is not in
    // the tree too (a damaged table may hold them): it is how such a table
    // is recovered, and files left behind would be packed over the others.
    for (std::int32_t i = 0; i < m_.NbFile; ++i)
      if (m_.FileUsed[U(i)] && m_.Files[U(i)].Used) slots.push_back(i);
  } else {
    CollectFiles(m_, k, slots);
  }
  std::sort(slots.begin(), slots.end());
  slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
  // Plan every deletion first, from the highest slot down, so each moves only
  // slots above the ones still to go; refuse before anything moves.
  plan.planned = m_;
  FatModel& planned = plan.planned;
  for (auto it = slots.rbegin(); it != slots.rend(); ++it) {
    const tFatFile& file = planned.Files[U(*it)];
    if (!planned.FileUsed[U(*it)] || !file.Used || ContinuesPrevious(planned, *it)) continue;
    for (int p = 0; p < PartCount(*it); ++p) plan.deleted.push_back(*it + p);
    bool lastFile = false;
    if (Result r = PlanDelete(planned, *it, plan.moves, lastFile); r != 0)
      return Fail(r, r == ZAQ_E_NO_FILE_SLOT ? "FAT:pDelete no more fat room for files !" : "");
  }
  RemoveFolderTree(planned, k);
  plan.fileMoves = FileMoves(m_, planned);
  return 0;
}

Result FAT::pDeleteFolder(int k) {
  DeletionPlan plan;
  if (Result r = PlanFolderDeletion(k, plan); r != 0) return r;
  if (Result r = TellBefore(plan.fileMoves); r != 0) return r;
  const Result r = CommitPacking(plan, 0);
  if (r != 0) return r;
  DiagnosticCheck();
  return TellAfter(plan.fileMoves);
}

Result FAT::FolderToDelete(const std::string& Name, int& k) {
  Result r = EnsureRead();
  // A table that loads but fails the integrity check may still be emptied:
  // that is how it is recovered. Any other folder of it stays as it is.
  if (r == ZAQ_E_INCONSISTENT && isRead_) r = 0;
  if (r == 0) r = FindFolder(Name, k);
  const bool root = r == 0 && m_.Dirs[U(k)].Parent == kNoParent;
  if (r == 0 && !root) r = RefuseIfNotPacked("DeleteFolder");
  return r;
}

Result FAT::DeleteFolder(const std::string& Name) {
  DiagnosticCheck();
  Result r = 0;
  {
    ProgressScope progress(Link());
    int k = -1;
    r = FolderToDelete(Name, k);
    if (r == 0) r = pDeleteFolder(k);
  }
  DiagnosticCheck();
  return r;
}

Result FAT::DeletionMoves(const std::string& Name, bool folder, std::vector<tFileMove>& moves) {
  DeletionPlan plan;
  int at = -1;
  Result r = 0;
  if (folder) {
    DiagnosticCheck();
    {
      ProgressScope progress(Link());
      r = FolderToDelete(Name, at);
      if (r == 0) r = PlanFolderDeletion(at, plan);
    }
    DiagnosticCheck();
  } else {
    r = FileToDelete(Name, at);
    if (r == 0) r = PlanFileDeletion(at, plan);
  }
  if (r == 0) moves = std::move(plan.fileMoves);
  return r;
}

// ---- Attributes ----

Result FAT::GetFileFlags(const std::string& Name) {
  int slot = -1;
  if (Result r = FindFile(Name, false, slot); r != 0) return r;
  fileFlags_ = m_.Files[U(slot)].Specific;
  return 0;
}

Result FAT::SetFileFlags(const std::string& Name, std::int16_t aIndex, std::uint8_t aValue) {
  Require(aIndex >= 0 && aIndex <= 3, kRtSubscript, "FAT:SetFileFlags index outside 0 to 3");
  int slot = -1;
  if (Result r = FindFile(Name, false, slot); r != 0) return r;
  m_.Files[U(slot)].Specific[U(aIndex)] = aValue;
  return WriteFileEntry(slot);
}

Result FAT::GetFileOtherInfo(const std::string& Name, TB& OtherInfo) {
  int slot = -1;
  if (Result r = FindFile(Name, false, slot); r != 0) return r;
  OtherInfo = m_.Files[U(slot)].OtherInfo;
  return 0;
}

std::uint8_t FAT::Flag(const std::string& aName) {
  int slot = -1;
  if (FindFile(aName, false, slot) != 0) return 0;
  return m_.Files[U(slot)].Flags;
}

std::uint8_t FAT::FileFlags(std::int16_t i) const {
  Require(i >= 0 && i <= 3, kRtSubscript, "FAT:FileFlags index outside 0 to 3");
  return fileFlags_[U(i)];
}

Variant FAT::Values(const std::string& PresetName) {
  int slot = -1;
  if (FindFile(PresetName, false, slot) != 0) return Variant();
  const TB& values = m_.Files[U(slot)].Values;
  return values.empty() ? Variant() : Variant::Bytes(values);
}

void FAT::Values(const std::string& PresetName, const Variant& value) {
  int slot = -1;
  if (FindFile(PresetName, false, slot) != 0) return;
  Require(value.kind() == Variant::Kind::Bytes, kRtTypeMismatch, "FAT:Values needs a byte array");
  m_.Files[U(slot)].Values = value.AsBytes();
}

// ---- Places ----

Result FAT::GetFatLocAdr(const std::string& Name, std::uint8_t& LocFat, std::int32_t& AdrFat,
                         bool DontCheckFolder) {
  int slot = -1;
  if (Result r = FindFile(Name, DontCheckFolder, slot); r != 0) return r;
  LocFat = m_.Files[U(slot)].EntryPageNo;
  AdrFat = m_.Files[U(slot)].EntryAdr;
  return 0;
}

Result FAT::GetFileLocAdr(const std::string& Name, std::uint8_t& LocFile, std::int32_t& AdrFile,
                          bool CheckPath) {
  int slot = -1;
  if (Result r = FindFile(Name, !CheckPath, slot); r != 0) return r;
  LocFile = m_.Files[U(slot)].PageNo;
  AdrFile = m_.Files[U(slot)].Adr;
  return 0;
}

Result FAT::FindFromLocAdr(std::string& Name, std::uint8_t LocFat, std::int32_t AdrFat) {
  if (Result r = EnsureRead(); r != 0) return r;
  for (std::int32_t i = 0; i < m_.NbFile; ++i) {
    const tFatFile& file = m_.Files[U(i)];
    if (m_.FileUsed[U(i)] && file.Used && !ContinuesPrevious(m_, i) && file.EntryPageNo == LocFat &&
        file.EntryAdr == AdrFat) {
      Name = FilePath(i);
      return 0;
    }
  }
  return ZAQ_E_NO_FILE;
}

// ---- Enumeration ----

Result FAT::GotoFirstFile(const std::string& Folder) {
  if (Result r = EnsureRead(); r != 0) return r;
  int folder = -1;
  const Result r = FindFolder(Folder, folder);
  enumFolder_ = folder;
  if (r == 0) enumFileSlot_ = 0;
  return r;
}

Result FAT::GetNextFile(std::string& FileName) {
  for (std::int32_t i = enumFileSlot_; enumFolder_ >= 0 && i < m_.NbFile; ++i) {
    const tFatFile& file = m_.Files[U(i)];
    if (m_.FileUsed[U(i)] && file.Used && !ContinuesPrevious(m_, i) && file.Parent == enumFolder_) {
      FileName = FolderPath(enumFolder_) + file.Name;
      enumFileSlot_ = i + 1;
      return 0;
    }
  }
  return ZAQ_E_NO_FILE;
}

Result FAT::GotoFirstSubFolder(const std::string& Folder) {
  if (Result r = EnsureRead(); r != 0) return r;
  int parent = -1;
  const Result r = FindFolder(PathDir(Folder), parent);
  enumDirParent_ = parent;
  if (r == 0) enumDirSlot_ = 0;
  return r;
}

Result FAT::GetNextSubFolder(std::string& FolderName) {
  for (std::int32_t k = enumDirSlot_; enumDirParent_ >= 0 && k < m_.NbDir; ++k) {
    const tFatDir& dir = m_.Dirs[U(k)];
    if (m_.DirUsed[U(k)] && dir.Used && dir.Parent == enumDirParent_) {
      std::string path = FolderPath(k);
      if (!path.empty()) path.pop_back();
      FolderName = path;
      enumDirSlot_ = k + 1;
      return 0;
    }
  }
  return Fail(ZAQ_E_NO_FILE, "");
}

Result FAT::FirstFileName(const std::string& Folder, std::string& FileName) {
  if (Result r = EnsureRead(); r != 0) return r;
  int folder = -1;
  if (Result r = FindFolder(Folder, folder); r != 0) return r;
  for (std::int32_t i = 0; i < m_.NbFile; ++i) {
    const tFatFile& file = m_.Files[U(i)];
    if (m_.FileUsed[U(i)] && file.Used && !ContinuesPrevious(m_, i) && file.Parent == folder) {
      FileName = FolderPath(folder) + file.Name;
      return 0;
    }
  }
  return Fail(ZAQ_E_NO_FILE, "");
}

Result FAT::GetFileList(std::string& FileList, std::int32_t& FileCount) {
  if (Result r = EnsureRead(); r != 0) return r;
  FileCount = 0;
  const auto& standard = *Tools().Standard;
  for (std::int32_t i = 0; i < m_.NbFile; ++i) {
    const tFatFile& file = m_.Files[U(i)];
    if (m_.FileUsed[U(i)] && file.Used && !ContinuesPrevious(m_, i)) {
      ++FileCount;
      standard.AddToStringList(FileList, FilePath(i));
    }
  }
  return 0;
}

// ---- Transfer ----

Result FAT::ReadFileToTB(const std::string& Name, TB& Data, std::int32_t* Length) {
  int slot = -1;
  if (Result r = FindFile(Name, false, slot); r != 0) return r;
  const int parts = PartCount(slot);
  std::int32_t size = 0;
  for (int p = 0; p < parts; ++p) size += m_.Files[U(slot + p)].Size;
  std::int32_t count = size;
  if (Length != nullptr && *Length != 0) {
    *Length = std::min(*Length, size);
    count = *Length;
  }
  TB stored;
  auto link = Link();
  for (int p = 0; p < parts && static_cast<std::int32_t>(stored.size()) < count; ++p) {
    const tFatFile& part = m_.Files[U(slot + p)];
    const std::int32_t take = std::min(part.Size, count - static_cast<std::int32_t>(stored.size()));
    TB piece;
    if (Result r = link->Extend().CopyZAQDataToTB(piece, part.Loc, part.Adr, take, false); r != 0) return r;
    stored.insert(stored.end(), piece.begin(), piece.end());
  }
  Data = std::move(stored);
  return Unseal(slot, Data);
}

Result FAT::Unseal(int slot, TB& data) const {
  if ((m_.Files[U(slot)].Flags & kFileFlagEncrypted) == 0) return 0;
  if (!m_.CryptKey.empty()) {
    const auto& files = *Tools().FileTools;
    TB plain = files.DeCryptAndDeZip(data, m_.CryptKey);
    if (plain.empty()) plain = files.DeCryptAndDeZip(data, m_.CryptKey);
    if (!plain.empty()) {
      data = std::move(plain);
      return 0;
    }
  }
  return ZAQ_E_UNIDENTIFIED;
}

Result FAT::ReadFilesToTB(const std::vector<std::string>& Names, std::vector<TB>& Data, bool AsStored) {
  if (Result r = EnsureRead(); r != 0) return r;
  // One scan of the table: the first slot of each (folder, name), as
  // FindFile finds it; each folder path is looked up once.
  std::map<std::pair<std::int32_t, std::string>, int> firstSlots;
  for (std::int32_t i = 0; i < m_.NbFile; ++i) {
    const tFatFile& file = m_.Files[U(i)];
    if (m_.FileUsed[U(i)] && file.Used && !ContinuesPrevious(m_, i))
      firstSlots.try_emplace({file.Parent, file.Name}, i);
  }
  std::map<std::string, int> folders;
  std::vector<int> slots;
  for (const std::string& name : Names) {
    const std::string dir = PathDir(name);
    auto folder = folders.find(dir);
    if (folder == folders.end()) {
      int slot = -1;
      if (Result r = FindFolder(dir, slot); r != 0) return r;
      folder = folders.emplace(dir, slot).first;
    }
    const auto found = firstSlots.find({folder->second, StoredFileName(PathFileName(name))});
    if (found == firstSlots.end()) return ZAQ_E_NO_FILE;
    slots.push_back(found->second);
  }
  // The span each location must give: from the first byte of these files
  // it holds to the end of the last.
  std::map<std::uint8_t, std::pair<std::int32_t, std::int32_t>> spans;
  for (int slot : slots)
    for (int p = 0, parts = PartCount(slot); p < parts; ++p) {
      const tFatFile& part = m_.Files[U(slot + p)];
      if (part.Size <= 0) continue;
      auto [it, fresh] = spans.try_emplace(part.Loc, part.Adr, part.Adr + part.Size);
      if (!fresh) {
        it->second.first = std::min(it->second.first, part.Adr);
        it->second.second = std::max(it->second.second, part.Adr + part.Size);
      }
    }
  std::map<std::uint8_t, TB> pages;
  auto link = Link();
  for (const auto& [loc, span] : spans) {
    TB bytes;
    if (Result r = link->Extend().CopyZAQDataToTB(bytes, loc, span.first, span.second - span.first, false); r != 0)
      return r;
    Require(bytes.size() == static_cast<std::size_t>(span.second - span.first), kRtSubscript,
            "FAT:ReadFilesToTB short answer");
    pages.emplace(loc, std::move(bytes));
  }
  std::vector<TB> out;
  for (int slot : slots) {
    TB data;
    for (int p = 0, parts = PartCount(slot); p < parts; ++p) {
      const tFatFile& part = m_.Files[U(slot + p)];
      if (part.Size <= 0) continue;
      const TB& page = pages.at(part.Loc);
      const auto at = static_cast<std::ptrdiff_t>(part.Adr - spans.at(part.Loc).first);
      data.insert(data.end(), page.begin() + at, page.begin() + at + part.Size);
    }
    if (!AsStored)
      if (Result r = Unseal(slot, data); r != 0) return r;
    out.push_back(std::move(data));
  }
  Data = std::move(out);
  return 0;
}

Result FAT::SaveFileToPC(const std::string& Name, const std::string& PCPath) {
  int slot = -1;
  if (Result r = FindFile(Name, false, slot); r != 0) return r;
  TB stored;
  auto link = Link();
  for (int p = 0, parts = PartCount(slot); p < parts; ++p) {
    const tFatFile& part = m_.Files[U(slot + p)];
    TB piece;
    if (Result r = link->Extend().CopyZAQDataToTB(piece, part.Loc, part.Adr, part.Size, false); r != 0) return r;
    stored.insert(stored.end(), piece.begin(), piece.end());
  }
  return Tools().FileTools->FileSaveBin(PCPath, stored);
}

}  // namespace zaq
