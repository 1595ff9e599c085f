// SPDX-License-Identifier: Apache-2.0
// Loading a file table and checking it: the page headers, the table header
// and the entries, each checked before the table is used, and a table
// checked against the layout a caller asks for.
#include "zaq/fat/FAT.h"
#include "zaq/fat/FatBytes.h"
#include "zaq/fat/FatFormat.h"

#include <algorithm>

#include "zaq/frame/NumberText.h"
#include "zaq/frame/Paths.h"
#include "zaq/services/Tools.h"

namespace zaq {

using namespace fatformat;

// ---- Reading ----

namespace {
// The first transfer at a location: its end marker, the page header and the
// longest table header there can be. The link wraps within a location, so a
// transfer from 0xFFFF goes on at address 0.
constexpr std::int32_t kFirstTransfer = 1 + kPageHeaderLen + 255;
}  // namespace

Result FAT::Fetch(std::uint8_t loc, std::int32_t adr, std::int32_t count, TB& out) {
  auto link = Link();
  auto found = loaded_.find(loc);
  if (found == loaded_.end()) {
    TB first;
    if (Result r = link->Read(first, 0, 0, 0, 0, loc, kEndAdr, 1, kFirstTransfer, 1); r != 0) return r;
    Require(first.size() == static_cast<std::size_t>(kFirstTransfer), kRtSubscript, "short page read");
    LoadedBytes bytes;
    bytes.end = first[0];
    bytes.bytes.assign(first.begin() + 1, first.end());
    found = loaded_.emplace(loc, std::move(bytes)).first;
  }
  LoadedBytes& page = found->second;
  // 0xFFFF and what follows it: the end marker, then address 0 on.
  const bool fromEnd = adr == kEndAdr;
  const std::int32_t from = fromEnd ? 0 : adr;
  const std::int32_t upTo = from + count - (fromEnd ? 1 : 0);
  Require(from >= 0 && count >= 0 && upTo <= kEndAdr, kRtSubscript, "FAT: a read past the end of a page");
  const auto have = static_cast<std::int32_t>(page.bytes.size());
  if (upTo > have) {
    TB more;
    if (Result r = link->Read(more, 0, 0, 0, 0, loc, have, 1, upTo - have, 1); r != 0) return r;
    Require(more.size() == static_cast<std::size_t>(upTo - have), kRtSubscript, "short page read");
    page.bytes.insert(page.bytes.end(), more.begin(), more.end());
  }
  out.clear();
  if (fromEnd && count > 0) out.push_back(page.end);
  out.insert(out.end(), page.bytes.begin() + from, page.bytes.begin() + upTo);
  return 0;
}

Result FAT::FetchTables() {
  std::int32_t end = 0;
  for (std::int32_t k = 0; k < m_.NbDir; ++k)
    if (m_.DirUsed[static_cast<std::size_t>(k)]) end = std::max(end, m_.DirAdr + (k + 1) * m_.DirEntrySize);
  for (std::int32_t i = 0; i < m_.NbFile; ++i)
    if (m_.FileUsed[static_cast<std::size_t>(i)] || (i == 0 && m_.Fixed()))
      end = std::max(end, m_.FileAdr + (i + 1) * m_.FileEntrySize);
  if (end == 0) return 0;
  TB ignored;
  return Fetch(m_.DirLoc, 0, end, ignored);
}

Result FAT::ReadPageHeader(int i) {
  tFatPage& page = m_.Pages[static_cast<std::size_t>(i)];
  TB end;
  if (Result r = Fetch(page.Loc, kEndAdr, 2, end); r != 0) return r;
  // The header page (the first location of a load) may carry the change
  // mark: a packing change cut short, which loads as a damaged table.
  const bool marked = i == 0 && end.size() == 2 && end[0] == kChangeMark;
  if (end.size() != 2 || (end[0] != kEndMarker && !marked) || end[1] != kPageMarker) return ZAQ_E_FORMAT;
  if (i == 0) cutShort_ = marked;
  TB header;
  if (Result r = Fetch(page.Loc, 0, kPageHeaderLen, header); r != 0) return r;
  Require(header.size() == kPageHeaderLen, kRtSubscript, "short page header");
  page.PageNo = header[1];
  page.FatVersion = header[7];
  page.PageHeaderLen = header[8];
  page.HeaderPageNo = header[9];
  page.HeaderAdr = Word(header, 10);
  page.FirstDataAdr = Word(header, 12);
  page.DataLimitAdr = Word(header, 14);
  page.NextFreeAdr = Word(header, 16);
  if (page.FatVersion != 1) return Fail(ZAQ_E_FORMAT, "");
  return 0;
}

Result FAT::ReadFatHeader() {
  const tFatPage& first = m_.Pages[0];
  TB head;
  if (Result r = Fetch(first.HeaderLoc, first.HeaderAdr, 3, head); r != 0) return r;
  Require(head.size() == 3, kRtSubscript, "short table header");
  m_.FatDefVersion = head[0];
  m_.FatFlags = head[1];
  m_.HeaderLen = head[2];
  if (m_.FatDefVersion > 1) return Fail(ZAQ_E_FORMAT, "");
  TB tb;
  if (Result r = Fetch(first.HeaderLoc, first.HeaderAdr, m_.HeaderLen, tb); r != 0) return r;
  auto corrupt = [&](const std::string& why) { return Fail(ZAQ_E_FORMAT, "FAT:ReadFatHeader " + why); };
  if (tb.size() < 4) return corrupt("table header shorter than its fixed fields");
  std::size_t at = 3;
  m_.NbPages = tb[at++];
  // Page numbers, then 6 bytes of folder description, 6 of file description.
  if (tb.size() < at + static_cast<std::size_t>(m_.NbPages) + 12)
    return corrupt("page list runs past the table header");
  m_.PageNos.assign(tb.begin() + static_cast<std::ptrdiff_t>(at),
                    tb.begin() + static_cast<std::ptrdiff_t>(at) + m_.NbPages);
  at += static_cast<std::size_t>(m_.NbPages);
  // Two pages of one number would share a location: the data of one would
  // be written over the other, or over the tables.
  if (const int twice = RepeatedByte(m_.PageNos); twice >= 0)
    return corrupt("page " + ByteHex(static_cast<std::uint8_t>(twice)) + " is listed twice");
  m_.PageLocs.clear();
  for (std::uint8_t pageNo : m_.PageNos) m_.PageLocs.push_back(LocFromPageNo(pageNo));
  m_.DirDescAdr = first.HeaderAdr + static_cast<std::int32_t>(at);
  m_.DirPageNo = tb[at];
  if (PageIndexFromNo(m_.DirPageNo) < 0) return corrupt("folder table page is not a page read");
  m_.DirLoc = LocFromPageNo(m_.DirPageNo);
  m_.DirAdr = Word(tb, at + 1);
  m_.NbDir = Word(tb, at + 3);
  m_.DirEntrySize = tb[at + 5];
  at += 6;
  if (tb.size() < at + static_cast<std::size_t>(Bytes8(m_.NbDir)) + 6)
    return corrupt("folder bitmap runs past the table header");
  m_.DirUsed = BitsToBools(tb, at, m_.NbDir);
  m_.FileDescAdr = first.HeaderAdr + static_cast<std::int32_t>(at);
  m_.FilePageNo = tb[at];
  if (PageIndexFromNo(m_.FilePageNo) < 0) return corrupt("file table page is not a page read");
  m_.FileLoc = LocFromPageNo(m_.FilePageNo);
  m_.FileAdr = Word(tb, at + 1);
  m_.NbFile = Word(tb, at + 3);
  m_.FileEntrySize = tb[at + 5];
  at += 6;
  if (tb.size() < at + static_cast<std::size_t>(Bytes8(m_.NbFile)))
    return corrupt("file bitmap runs past the table header");
  m_.FileUsed = BitsToBools(tb, at, m_.NbFile);
  m_.HeaderBytes = tb;
  // Bytes after the file bitmap hold the key text; fewer than two hold none.
  m_.CryptKey.clear();
  if (tb.size() >= at + 2) {
    std::string key(tb.begin() + static_cast<std::ptrdiff_t>(at), tb.end());
    key = key.substr(0, kKeyField);
    m_.CryptKey = key.substr(0, key.find('\0'));
  }
  // What a load accepts, the writers must be able to write back in place:
  // an entry at least as long as the one they build, and tables that lie in
  // the header page after the table header without overlapping each other
  // or the data. Anything else would be overwritten by the first change.
  const std::int32_t dirEntryWritten = 7 + Bytes8(m_.NbDir) + Bytes8(m_.NbFile) + static_cast<std::int32_t>(kDirNameField);
  if (m_.DirEntrySize < dirEntryWritten)
    return corrupt("DirEntrySize " + std::to_string(m_.DirEntrySize) + " is below the " +
                   std::to_string(dirEntryWritten) + " bytes of a folder entry");
  if (m_.FileEntrySize < static_cast<std::int32_t>(kOtherInfoOffset))
    return corrupt("FileEntrySize " + std::to_string(m_.FileEntrySize) + " is below the " +
                   std::to_string(kOtherInfoOffset) + " bytes of a file entry");
  if (first.HeaderAdr < kPageHeaderLen) return corrupt("the table header lies inside the page header");
  if (m_.DirPageNo != first.PageNo || m_.FilePageNo != first.PageNo)
    return corrupt("the folder or file table is not in the header page");
  const std::int32_t dirEnd = m_.DirAdr + m_.NbDir * m_.DirEntrySize;
  const std::int32_t fileEnd = m_.FileAdr + m_.NbFile * m_.FileEntrySize;
  const std::int32_t headerEnd = first.HeaderAdr + m_.HeaderLen;
  if (dirEnd > kEndAdr || fileEnd > kEndAdr) return corrupt("folder or file table runs past the header page");
  if (m_.DirAdr < headerEnd || m_.FileAdr < headerEnd)
    return corrupt("folder or file table overlaps the table header");
  if (m_.NbDir > 0 && m_.NbFile > 0 && m_.DirAdr < fileEnd && m_.FileAdr < dirEnd)
    return corrupt("the folder and file tables overlap");
  if (first.FirstDataAdr < std::max({headerEnd, dirEnd, fileEnd}))
    return corrupt("the data area of the header page starts inside its tables");
  return 0;
}

Result FAT::ReadDirTable() {
  m_.Dirs.assign(static_cast<std::size_t>(m_.NbDir), tFatDir{});
  std::int32_t adr = m_.DirAdr;
  for (std::int32_t k = 0; k < m_.NbDir; ++k, adr += m_.DirEntrySize) {
    tFatDir& dir = m_.Dirs[static_cast<std::size_t>(k)];
    dir.PageNo = m_.FilePageNo;
    dir.Adr = adr;
    dir.SubFolders.assign(static_cast<std::size_t>(m_.NbDir), false);
    dir.FolderFiles.assign(static_cast<std::size_t>(m_.NbFile), false);
    if (!m_.DirUsed[static_cast<std::size_t>(k)]) continue;
    TB entry;
    if (Result r = Fetch(m_.DirLoc, adr, m_.DirEntrySize, entry); r != 0) return r;
    Require(entry.size() == static_cast<std::size_t>(m_.DirEntrySize), kRtSubscript, "short entry");
    dir.Used = entry[0] == kUsedMarker;
    dir.Flags = entry[4];
    dir.Parent = Word(entry, 5);
    std::size_t at = 7;
    dir.SubFolders = BitsToBools(entry, at, m_.NbDir);
    dir.FolderFiles = BitsToBools(entry, at, m_.NbFile);
    // Names are read in their stored form: a field without its NUL must not
    // run on into the caller data, or the next rewrite of the entry renames it.
    dir.Name = StoredFolderName(Std().GetStringFromTB(entry, static_cast<std::int32_t>(at)));
  }
  return 0;
}

Result FAT::ReadFileTable() {
  m_.Files.assign(static_cast<std::size_t>(m_.NbFile), tFatFile{});
  std::size_t page = 0;
  std::int32_t running = m_.Pages[0].FirstDataAdr;
  std::int32_t adr = m_.FileAdr;
  for (std::int32_t i = 0; i < m_.NbFile; ++i, adr += m_.FileEntrySize) {
    tFatFile& file = m_.Files[static_cast<std::size_t>(i)];
    file.EntryPageNo = m_.FilePageNo;
    file.EntryAdr = adr;
    if (!m_.Fixed()) {
      file.PageNo = m_.Pages[0].PageNo;
      file.Loc = m_.Pages[0].Loc;
      file.Adr = m_.Pages[0].FirstDataAdr;
      file.Size = 0;
    } else {
      if (i == 0) {
        TB entry;
        if (Result r = Fetch(m_.FileLoc, m_.FileAdr, m_.FileEntrySize, entry); r != 0) return r;
        m_.FixedFileSize = Word(entry, 10);
      }
      if (!NextFixedSlot(page, running, false)) return ZAQ_E_NO_ROOM;
      file.Size = m_.FixedFileSize;
      file.PageNo = m_.Pages[page].PageNo;
      file.Loc = m_.Pages[page].Loc;
      file.Adr = running;
      running += m_.FixedFileSize;
    }
    if (!m_.FileUsed[static_cast<std::size_t>(i)]) continue;
    TB entry;
    if (Result r = Fetch(m_.FileLoc, adr, m_.FileEntrySize, entry); r != 0) return r;
    Require(entry.size() == static_cast<std::size_t>(m_.FileEntrySize), kRtSubscript, "short entry");
    file.Used = entry[0] == kUsedMarker;
    // An entry not marked used is no record: its slot keeps the place laid
    // out above, or an add would write its data wherever those bytes point.
    if (!file.Used) continue;
    file.Flags = entry[4];
    file.Parent = Word(entry, 5);
    file.PageNo = entry[7];
    file.Adr = Word(entry, 8);
    file.Size = Word(entry, 10);
    for (std::size_t b = 0; b < 4; ++b) file.Specific[b] = entry[12 + b];
    file.Name = StoredFileName(Std().GetStringFromTB(entry, static_cast<std::int32_t>(kFileNameOffset)));
    if (entry.size() > kOtherInfoOffset)
      file.OtherInfo.assign(entry.begin() + kOtherInfoOffset, entry.end());
    file.Loc = LocFromPageNo(file.PageNo);
  }
  return 0;
}

// References between records must point inside the table, or lookups and
// data reads would follow them out of it.
Result FAT::CheckLinks() {
  auto corrupt = [&](const std::string& why) { return Fail(ZAQ_E_FORMAT, "FAT:Read " + why); };
  for (std::int32_t k = 0; k < m_.NbDir; ++k) {
    const tFatDir& dir = m_.Dirs[static_cast<std::size_t>(k)];
    if (!m_.DirUsed[static_cast<std::size_t>(k)] || !dir.Used) continue;
    if (dir.Parent != kNoParent && dir.Parent >= m_.NbDir)
      return corrupt("folder slot " + std::to_string(k) + " names a parent outside the table");
  }
  // Every used folder must reach a root: a chain of parents that loops would
  // make path building run forever.
  std::vector<int> state(static_cast<std::size_t>(m_.NbDir), 0);  // 0 new, 1 on path, 2 done
  for (std::int32_t k = 0; k < m_.NbDir; ++k) {
    std::vector<std::int32_t> path;
    std::int32_t at = k;
    while (at != kNoParent && state[static_cast<std::size_t>(at)] == 0) {
      state[static_cast<std::size_t>(at)] = 1;
      path.push_back(at);
      at = m_.Dirs[static_cast<std::size_t>(at)].Used ? m_.Dirs[static_cast<std::size_t>(at)].Parent
                                                      : kNoParent;
    }
    if (at != kNoParent && state[static_cast<std::size_t>(at)] == 1)
      return corrupt("folder slot " + std::to_string(at) + " is its own ancestor");
    for (std::int32_t p : path) state[static_cast<std::size_t>(p)] = 2;
  }
  for (std::int32_t i = 0; i < m_.NbFile; ++i) {
    const tFatFile& file = m_.Files[static_cast<std::size_t>(i)];
    if (!m_.FileUsed[static_cast<std::size_t>(i)] || !file.Used) continue;
    const std::string slot = "file slot " + std::to_string(i);
    if (file.Parent != kNoParent && file.Parent >= m_.NbDir)
      return corrupt(slot + " names a folder outside the table");
    bool listed = false;
    for (std::uint8_t pageNo : m_.PageNos) listed = listed || pageNo == file.PageNo;
    if (!listed)
      return corrupt(slot + " names page " + ByteHex(file.PageNo) + ", not a page of the table");
    if (file.Adr + file.Size > kEndAdr) return corrupt(slot + " runs past the end of its page");
  }
  return CheckDataPlaces();
}

// The data of every used entry must lie in its page's data area, inside its
// own slot in a fixed-size table, and apart from every other file's data: a
// change rewrites the tables and moves data on the strength of these places.
Result FAT::CheckDataPlaces() {
  struct Extent {
    int page;
    std::int32_t begin, end, slot;
  };
  std::vector<Extent> extents;
  auto entry = [&](std::int32_t i) {
    return "file slot " + std::to_string(i) + " (\"" + m_.Files[static_cast<std::size_t>(i)].Name + "\")";
  };
  std::size_t page = 0;
  std::int32_t running = m_.Pages[0].FirstDataAdr;
  for (std::int32_t i = 0; i < m_.NbFile; ++i) {
    std::size_t slotPage = page;
    std::int32_t slotAdr = running;
    if (m_.Fixed()) {
      if (!NextFixedSlot(page, running, false)) return ZAQ_E_NO_ROOM;
      slotPage = page;
      slotAdr = running;
      running += m_.FixedFileSize;
    }
    const tFatFile& file = m_.Files[static_cast<std::size_t>(i)];
    if (!m_.FileUsed[static_cast<std::size_t>(i)] || !file.Used) continue;
    const int index = PageIndexFromNo(file.PageNo);
    if (index < 0) return Fail(ZAQ_E_FORMAT, "FAT:Read " + entry(i) + " names a page that was not read");
    const tFatPage& holder = m_.Pages[static_cast<std::size_t>(index)];
    if (file.Adr < holder.FirstDataAdr || file.Adr + file.Size > holder.DataLimitAdr + 1)
      return Fail(ZAQ_E_FORMAT, "FAT:Read " + entry(i) + " has data outside the data area of page " +
                                    ByteHex(file.PageNo));
    if (m_.Fixed() && (static_cast<std::size_t>(index) != slotPage || file.Adr < slotAdr ||
                       file.Adr + file.Size > slotAdr + m_.FixedFileSize))
      return Fail(ZAQ_E_FORMAT, "FAT:Read " + entry(i) + " has data outside its slot");
    if (file.Size > 0) extents.push_back({index, file.Adr, file.Adr + file.Size, i});
  }
  std::sort(extents.begin(), extents.end(), [](const Extent& a, const Extent& b) {
    return a.page != b.page ? a.page < b.page : a.begin < b.begin;
  });
  for (std::size_t e = 1; e < extents.size(); ++e)
    if (extents[e].page == extents[e - 1].page && extents[e].begin < extents[e - 1].end)
      return Fail(ZAQ_E_FORMAT, "FAT:Read " + entry(std::max(extents[e].slot, extents[e - 1].slot)) +
                                    " runs into the data of " + entry(std::min(extents[e].slot, extents[e - 1].slot)));
  return 0;
}

// The entries are what a change publishes last that matters: a change cut
// short by a power loss can leave a slot bit set for an entry never written,
// membership bits that lag behind the records' parents, or a page's free
// pointer ahead of (or behind) the data its entries hold. The model is made
// to follow the entries, so the next change starts from what is really
// stored; the unit itself is corrected by that change's own writes.
void FAT::Normalise() {
  for (std::int32_t k = 0; k < m_.NbDir; ++k)
    if (m_.DirUsed[static_cast<std::size_t>(k)] && !m_.Dirs[static_cast<std::size_t>(k)].Used)
      m_.DirUsed[static_cast<std::size_t>(k)] = false;
  for (std::int32_t i = 0; i < m_.NbFile; ++i)
    if (m_.FileUsed[static_cast<std::size_t>(i)] && !m_.Files[static_cast<std::size_t>(i)].Used)
      m_.FileUsed[static_cast<std::size_t>(i)] = false;
  for (auto& dir : m_.Dirs) {
    std::fill(dir.SubFolders.begin(), dir.SubFolders.end(), false);
    std::fill(dir.FolderFiles.begin(), dir.FolderFiles.end(), false);
  }
  for (std::int32_t k = 0; k < m_.NbDir; ++k) {
    const tFatDir& dir = m_.Dirs[static_cast<std::size_t>(k)];
    if (m_.DirUsed[static_cast<std::size_t>(k)] && dir.Parent != kNoParent && dir.Parent != k)
      m_.Dirs[static_cast<std::size_t>(dir.Parent)].SubFolders[static_cast<std::size_t>(k)] = true;
  }
  for (std::int32_t i = 0; i < m_.NbFile; ++i) {
    const tFatFile& file = m_.Files[static_cast<std::size_t>(i)];
    if (m_.FileUsed[static_cast<std::size_t>(i)] && file.Parent != kNoParent)
      m_.Dirs[static_cast<std::size_t>(file.Parent)].FolderFiles[static_cast<std::size_t>(i)] = true;
  }
  if (m_.Fixed()) return;
  for (auto& page : m_.Pages) {
    std::int32_t end = page.FirstDataAdr;
    for (std::int32_t i = 0; i < m_.NbFile; ++i) {
      const tFatFile& file = m_.Files[static_cast<std::size_t>(i)];
      if (m_.FileUsed[static_cast<std::size_t>(i)] && file.PageNo == page.PageNo)
        end = std::max(end, file.Adr + file.Size);
    }
    page.NextFreeAdr = end;
  }
}

Result FAT::Read(TB& Loc) {
  const double start = Std().GetTime();
  Result r = 0;
  bool reload = false;
  if (!completing_) changeNote_.clear();
  {
    LoadScope scope(*this);
    ProgressScope progress(Link());
    r = [&]() -> Result {
      Require(!Loc.empty(), kRtSubscript, "FAT:Read needs at least one location");
      const std::size_t n = Loc.size();
      isRead_ = false;
      m_.Pages.assign(n, tFatPage{});
      m_.PageMap.assign(n, tPageLoc{});
      for (std::size_t i = 0; i < n; ++i) {
        m_.PageMap[i].Loc = m_.Pages[i].Loc = Loc[i];
        if (Result e = ReadPageHeader(static_cast<int>(i)); e != 0) return e;
        m_.PageMap[i].PageNo = m_.Pages[i].PageNo;
      }
      TB numbers;
      for (const auto& page : m_.Pages) numbers.push_back(page.PageNo);
      if (const int twice = RepeatedByte(numbers); twice >= 0)
        return Fail(ZAQ_E_FORMAT, "FAT:Read two locations read hold page " + ByteHex(static_cast<std::uint8_t>(twice)));
      for (const auto& page : m_.Pages)
        if (page.FirstDataAdr < kPageHeaderLen || page.DataLimitAdr > kDataLimit ||
            page.FirstDataAdr > page.DataLimitAdr + 1)
          return Fail(ZAQ_E_FORMAT, "FAT:Read page " + ByteHex(page.PageNo) + " has a data area outside the page");
      for (auto& page : m_.Pages) page.HeaderLoc = LocFromPageNo(page.HeaderPageNo);
      if (PageIndexFromNo(m_.Pages[0].HeaderPageNo) < 0)
        return Fail(ZAQ_E_FORMAT, "FAT:Read the header page is not among the locations read");
      if (Result e = ReadFatHeader(); e != 0) return e;
      if (Result e = FetchTables(); e != 0) return e;
      if (Result e = ReadDirTable(); e != 0) return e;
      if (Result e = ReadFileTable(); e != 0) return e;
      if (Result e = CheckLinks(); e != 0) return e;
      Normalise();
      if (m_.NbPages != static_cast<std::int16_t>(n)) {
        const Result reported = Fail(ZAQ_E_PAGE_LIST, "");
        isRead_ = true;
        return reported;
      }
      for (std::size_t k = 0; k < n; ++k)
        if (m_.PageNos[k] != Loc[k] && m_.PageLocs[k] != Loc[k]) return Fail(ZAQ_E_PAGE_LIST, "");
      isRead_ = true;
      if (!completing_ && m_.PageNos[0] == m_.Pages[0].PageNo) AfterLoad(reload);
      return 0;
    }();
  }
  if (reload) {
    completing_ = true;
    r = Read(Loc);
    completing_ = false;
  }
  if (TraceEnabled())
    Trace("PROF: FAT.Read page 0x" + HexText(TB(Loc.begin(), Loc.begin() + (Loc.empty() ? 0 : 1))) +
          " Time : " + std::to_string(Std().GetTimeDiff(start)));
  return r;
}

Result FAT::ReadFromOne(std::uint8_t& Loc) {
  LoadScope scope(*this);
  ProgressScope progress(Link());
  isRead_ = false;
  m_.Pages.assign(1, tFatPage{});
  m_.PageMap.assign(1, tPageLoc{});
  m_.Pages[0].Loc = m_.PageMap[0].Loc = Loc;
  if (Result r = ReadPageHeader(0); r != 0) return r;
  m_.PageMap[0].PageNo = m_.Pages[0].PageNo;
  // Only the header page tells where the table's pages are.
  if (m_.Pages[0].HeaderPageNo != m_.Pages[0].PageNo)
    return Fail(ZAQ_E_FORMAT, "FAT:ReadFromOne location " + ByteHex(Loc) + " is not the header page of its table");
  m_.Pages[0].HeaderLoc = LocFromPageNo(m_.Pages[0].HeaderPageNo);
  if (Result r = ReadFatHeader(); r != 0) return r;
  TB pages = m_.PageNos;
  if (pages.empty()) return Fail(ZAQ_E_FORMAT, "FAT:ReadFromOne the table header lists no page");
  return Read(pages);
}

Result FAT::EnsureRead() {
  if (isRead_) return 0;
  ProgressScope progress(Link());
  std::uint8_t loc = loc_;
  Result r = ReadFromOne(loc);
  if (r == 0) r = CheckContiguity();
  return r;
}

Result FAT::ReadFat() { return EnsureRead(); }

Result FAT::CheckContiguity() {
  Result result = 0;
  for (const std::string& fault : ContiguityFaults()) result = Fail(ZAQ_E_INCONSISTENT, fault);
  return result;
}

Result FAT::RefuseIfNotPacked(const char* operation) {
  const std::vector<std::string> faults = ContiguityFaults();
  if (faults.empty()) return 0;
  return Fail(ZAQ_E_INCONSISTENT, std::string("FAT:") + operation + " refused: the table is damaged (" +
                                      faults.front() + "); empty it or format it" +
                                      (CutShort() ? ", or complete the change from its record" : ""));
}

std::vector<std::string> FAT::ContiguityFaults() const {
  std::vector<std::string> faults;
  if (CutShort()) faults.push_back(CutShortFault(PossiblyDamaged()));
  if (m_.Fixed() || m_.Pages.empty()) return faults;
  std::int32_t expected = m_.Pages[0].FirstDataAdr;
  int current = 0;
  bool freeSeen = false;
  for (std::size_t i = 0; i < m_.Files.size() && i < m_.FileUsed.size(); ++i) {
    const tFatFile& file = m_.Files[i];
    if (!m_.FileUsed[i] || !file.Used) {
      freeSeen = true;
      continue;
    }
    if (freeSeen) faults.push_back("File alone found in fat !");
    const int index = PageIndexFromNo(file.PageNo);
    if (index != current) {
      ++current;
      if (index != current) faults.push_back("File not in contigous pages !");
      if (current >= 0 && static_cast<std::size_t>(current) < m_.Pages.size())
        expected = m_.Pages[static_cast<std::size_t>(current)].FirstDataAdr;
    }
    if (file.Adr != expected) faults.push_back("File not contigous !");
    expected += file.Size;
  }
  return faults;
}

Result FAT::CheckCompatibility(std::uint8_t& FATVersion, TB& Loc, std::int32_t& NbDir,
                               std::int32_t& NbFile, std::uint8_t& FatDefVersion,
                               std::uint8_t& FatFlags, const std::string& aCryptKey,
                               std::int16_t& UserDirSize, std::int16_t& UserFileSize,
                               std::int32_t& FixedFileSize) {
  const std::string key = aCryptKey.substr(0, kKeyField);
  const std::uint8_t dirEntrySize =
      static_cast<std::uint8_t>(32 + Bytes8(NbDir) + Bytes8(NbFile) + UserDirSize);
  const std::uint8_t fileEntrySize = static_cast<std::uint8_t>(55 + UserFileSize);
  if (Result r = ReadFat(); r != 0) return r;
  if (FixedFileSize > 0) FatFlags |= 0x01;
  bool same = FATVersion == m_.Pages[0].FatVersion && FatDefVersion == m_.FatDefVersion &&
              FatFlags == m_.FatFlags && static_cast<std::int32_t>(Loc.size()) == m_.NbPages;
  for (std::size_t k = 0; same && k < Loc.size(); ++k) same = Loc[k] == m_.PageNos[k];
  same = same && NbDir == m_.NbDir && dirEntrySize == m_.DirEntrySize && NbFile == m_.NbFile &&
         fileEntrySize == m_.FileEntrySize;
  if (same && m_.Fixed()) same = !m_.Files.empty() && m_.Files[0].Size == FixedFileSize;
  same = same && key == m_.CryptKey;
  return same ? 0 : ZAQ_E_INCOMPATIBLE;
}

}  // namespace zaq
