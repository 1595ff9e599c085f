// SPDX-License-Identifier: Apache-2.0
// Creating a file table, and the writers every change of the table goes
// through (loading and checking one: FatLoad.cpp).
#include "zaq/fat/FAT.h"
#include "zaq/fat/FatBytes.h"
#include "zaq/fat/FatFormat.h"

#include <algorithm>

#include "zaq/frame/NumberText.h"
#include "zaq/frame/Paths.h"
#include "zaq/services/Tools.h"

namespace zaq {
namespace {

using namespace fatformat;

void PutWord(TB& tb, std::size_t at, std::int32_t value) {
  tb[at] = Std().High(value);
  tb[at + 1] = Std().Low(value);
}

void AppendWord(TB& tb, std::int32_t value) {
  tb.push_back(Std().High(value));
  tb.push_back(Std().Low(value));
}

// A text in a NUL-padded field of `width` bytes: at most width - 1 characters
// and at least one NUL, in the form GetStringFromTB reads back.
void AppendField(TB& tb, const std::string& text, std::size_t width) {
  std::string padded = text.substr(0, width - 1);
  padded.resize(width - 1, '\0');
  Std().AddStringtoTB(tb, padded);
}

// The first 7 bytes every folder and file entry starts with: marker, 3
// reserved bytes, flags, and the parent slot (0xFFFF for none).
TB EntryHead(bool used, std::uint8_t flags, std::int32_t parent) {
  TB tb{used ? kUsedMarker : kFreeMarker, 0, 0, 0, flags, 0xFF, 0xFF};
  if (parent >= 0) {
    tb[5] = static_cast<std::uint8_t>((parent & 0xFF00) / 256);
    tb[6] = static_cast<std::uint8_t>(parent & 0xFF);
  }
  return tb;
}

}  // namespace

Result FAT::Fail(Result code, const std::string& text) { return RaiseError(code, text); }

// ---- Page map ----

std::uint8_t FAT::LocFromPageNo(std::uint8_t pageNo) const {
  for (const auto& entry : m_.PageMap)
    if (entry.PageNo == pageNo) return entry.Loc;
  return 0;
}

std::uint8_t FAT::PageNoFromLoc(std::uint8_t loc) const {
  for (const auto& entry : m_.PageMap)
    if (entry.Loc == loc) return entry.PageNo;
  return 0;
}

int FAT::PageIndexFromNo(std::uint8_t pageNo) const {
  for (std::size_t i = 0; i < m_.Pages.size(); ++i)
    if (m_.Pages[i].PageNo == pageNo) return static_cast<int>(i);
  return -1;
}

// ---- Bitmaps ----

std::vector<bool> FAT::BitsToBools(const TB& tb, std::size_t& position, std::int32_t count) {
  Require(count >= 0 && position + static_cast<std::size_t>(Bytes8(count)) <= tb.size(),
          kRtSubscript, "bitmap runs past its image");
  std::vector<bool> bools(static_cast<std::size_t>(count));
  for (std::int32_t k = 0; k < count; ++k)
    bools[static_cast<std::size_t>(k)] = (tb[position + static_cast<std::size_t>(k / 8)] >> (k % 8)) & 1;
  position += static_cast<std::size_t>(Bytes8(count));
  return bools;
}

void FAT::BoolsToBits(TB& tb, std::size_t& position, std::int32_t count,
                      const std::vector<bool>& bools) {
  const auto bytes = static_cast<std::size_t>(Bytes8(count));
  if (tb.size() < position + bytes) tb.resize(position + bytes, 0);
  for (std::size_t b = 0; b < bytes; ++b) tb[position + b] = 0;
  for (std::int32_t k = 0; k < count; ++k)
    if (static_cast<std::size_t>(k) < bools.size() && bools[static_cast<std::size_t>(k)])
      tb[position + static_cast<std::size_t>(k / 8)] |= static_cast<std::uint8_t>(1u << (k % 8));
  position += bytes;
}

// ---- Fixed-size slots ----

// Moves (page, running) on to where the next slot of FixedFileSize bytes
// goes: a slot never crosses the end of a page's data area. Creation and
// loading share this rule, so both compute the same layout. False when no
// page is left.
bool FAT::NextFixedSlot(std::size_t& page, std::int32_t& running, bool creating) {
  while (running + m_.FixedFileSize > m_.Pages[page].DataLimitAdr) {
    if (creating) m_.Pages[page].NextFreeAdr = running;
    if (page + 1 >= m_.Pages.size()) return false;
    ++page;
    running = m_.Pages[page].FirstDataAdr;
  }
  return true;
}

// ---- Images and writers ----

Result FAT::WriteMarker(std::uint8_t loc, std::uint8_t value) {
  TB byte{value};
  return Link()->WWrite(0, 0, 0, 1, loc, kEndAdr, 1, byte);
}

Result FAT::Store(Piece kind, std::uint8_t loc, std::int32_t adr, TB bytes) {
  if (batch_) {
    batch_->push_back({kind, loc, adr, std::move(bytes)});
    return 0;
  }
  if (kind == Piece::Data) return Link()->Extend().CopyTBToZAQData(loc, adr, bytes, kDataLimit, false);
  return Link()->WWrite(0, 0, 0, 1, loc, adr, 1, bytes);
}

void FAT::BeginBatch() {
  Require(!batch_, kRtInvalidCall, "FAT:BeginBatch while a batch is open");
  batch_.emplace();
}

void FAT::AbandonBatch() {
  batch_.reset();
  isRead_ = false;
}

Result FAT::CommitBatch() {
  Require(batch_.has_value(), kRtInvalidCall, "FAT:CommitBatch without BeginBatch");
  std::vector<Pending> pending = std::move(*batch_);
  batch_.reset();
  auto link = Link();
  // What a later write of the same place replaces is not written at all;
  // pieces that meet end to end in one location are one transfer.
  auto writeAll = [&](Piece kind) -> Result {
    std::map<std::pair<std::uint8_t, std::int32_t>, TB> pieces;
    for (Pending& p : pending)
      if (p.kind == kind) pieces[{p.loc, p.adr}] = p.bytes;
    for (auto it = pieces.begin(); it != pieces.end();) {
      const std::uint8_t loc = it->first.first;
      const std::int32_t adr = it->first.second;
      TB run = it->second;
      for (++it; it != pieces.end() && it->first.first == loc &&
                 it->first.second == adr + static_cast<std::int32_t>(run.size());
           ++it)
        run.insert(run.end(), it->second.begin(), it->second.end());
      const Result r = kind == Piece::Data ? link->Extend().CopyTBToZAQData(loc, adr, run, kDataLimit, false)
                                           : link->WWrite(0, 0, 0, 1, loc, adr, 1, run);
      if (r != 0) return r;
    }
    return 0;
  };
  Result r = 0;
  for (Piece kind : {Piece::Data, Piece::PageHeader, Piece::Entry})
    if (r == 0) r = writeAll(kind);
  // The bitmaps publish the change: one transfer from the folder bitmap to
  // the end of the file bitmap when both changed (the bytes between are the
  // table header's own).
  bool dirs = false, files = false;
  for (const Pending& p : pending) {
    dirs = dirs || p.kind == Piece::DirBitmap;
    files = files || p.kind == Piece::FileBitmap;
  }
  TB image;
  const std::int32_t from = m_.DirDescAdr + 6, to = m_.FileDescAdr + 6 + Bytes8(m_.NbFile);
  if (r == 0 && dirs && files && HeaderPageImage(from, to, image)) {
    r = link->WWrite(0, 0, 0, 1, m_.Pages[0].HeaderLoc, from, 1, image);
  } else {
    if (r == 0 && dirs) r = WriteDirBitmap();
    if (r == 0 && files) r = WriteFileBitmap();
  }
  if (r != 0) isRead_ = false;
  return r;
}

Result FAT::WritePageHeader(int i) {
  TB tb = BuildPageHeader(i);
  return Store(Piece::PageHeader, m_.Pages[static_cast<std::size_t>(i)].Loc, 0, std::move(tb));
}

TB FAT::BuildPageHeader(int i) const {
  const tFatPage& page = m_.Pages[static_cast<std::size_t>(i)];
  TB tb(kPageHeaderLen, 0);
  tb[0] = kPageMarker;
  tb[1] = page.PageNo;
  tb[7] = page.FatVersion;
  tb[8] = page.PageHeaderLen;
  tb[9] = page.HeaderPageNo;
  PutWord(tb, 10, page.HeaderAdr);
  PutWord(tb, 12, page.FirstDataAdr);
  PutWord(tb, 14, page.DataLimitAdr);
  PutWord(tb, 16, page.NextFreeAdr);
  return tb;
}

bool FAT::HeaderPageImage(std::int32_t from, std::int32_t to, TB& image) const {
  if (from < 0 || to < from || to > kEndAdr) return false;
  TB whole(static_cast<std::size_t>(to), 0);
  std::vector<bool> covered(static_cast<std::size_t>(to), false);
  auto put = [&](std::int32_t at, const TB& bytes) {
    for (std::size_t b = 0; b < bytes.size(); ++b) {
      const std::size_t where = static_cast<std::size_t>(at) + b;
      if (where >= whole.size()) break;
      whole[where] = bytes[b];
      covered[where] = true;
    }
  };
  put(0, BuildPageHeader(0));
  if (m_.HeaderBytes.size() == m_.HeaderLen) {
    TB header = m_.HeaderBytes;
    std::size_t at = static_cast<std::size_t>(m_.DirDescAdr + 6 - m_.Pages[0].HeaderAdr);
    BoolsToBits(header, at, m_.NbDir, m_.DirUsed);
    at = static_cast<std::size_t>(m_.FileDescAdr + 6 - m_.Pages[0].HeaderAdr);
    BoolsToBits(header, at, m_.NbFile, m_.FileUsed);
    header.resize(m_.HeaderLen);
    put(m_.Pages[0].HeaderAdr, header);
  }
  put(m_.DirAdr, BuildDirTable());
  put(m_.FileAdr, BuildFileTable());
  for (std::int32_t a = from; a < to; ++a)
    if (!covered[static_cast<std::size_t>(a)]) return false;
  image.assign(whole.begin() + from, whole.end());
  return true;
}

Result FAT::WriteFatHeader() {
  TB tb;
  tb.reserve(m_.HeaderLen);
  for (std::uint8_t byte : {m_.FatDefVersion, m_.FatFlags, m_.HeaderLen, static_cast<std::uint8_t>(m_.NbPages)})
    tb.push_back(byte);
  tb.insert(tb.end(), m_.PageNos.begin(), m_.PageNos.end());
  tb.push_back(m_.DirPageNo);
  AppendWord(tb, m_.DirAdr);
  AppendWord(tb, m_.NbDir);
  tb.push_back(static_cast<std::uint8_t>(m_.DirEntrySize));
  std::size_t at = tb.size();
  BoolsToBits(tb, at, m_.NbDir, m_.DirUsed);
  tb.push_back(m_.FilePageNo);
  AppendWord(tb, m_.FileAdr);
  AppendWord(tb, m_.NbFile);
  tb.push_back(static_cast<std::uint8_t>(m_.FileEntrySize));
  at = tb.size();
  BoolsToBits(tb, at, m_.NbFile, m_.FileUsed);
  if (!m_.CryptKey.empty()) {
    std::string key = m_.CryptKey;
    key.resize(kKeyField, '\0');
    const TB keyBytes = Std().StringtoTB(key);
    // The stored form is exactly the 15 key bytes, without the terminator.
    tb.insert(tb.end(), keyBytes.begin(), keyBytes.begin() + kKeyField);
  }
  m_.HeaderBytes = tb;
  return Link()->WWrite(0, 0, 0, 1, m_.Pages[0].HeaderLoc, m_.Pages[0].HeaderAdr, 1, tb);
}

TB FAT::BuildDirEntry(int k) const {
  const tFatDir& dir = m_.Dirs[static_cast<std::size_t>(k)];
  TB tb = EntryHead(dir.Used, dir.Flags, dir.Parent);
  std::size_t at = tb.size();
  BoolsToBits(tb, at, m_.NbDir, dir.SubFolders);
  BoolsToBits(tb, at, m_.NbFile, dir.FolderFiles);
  AppendField(tb, dir.Name, kDirNameField);
  return tb;
}

TB FAT::BuildFileEntry(int i) const {
  const tFatFile& file = m_.Files[static_cast<std::size_t>(i)];
  TB tb = EntryHead(file.Used, file.Flags, file.Parent);
  tb.push_back(file.PageNo);
  AppendWord(tb, file.Adr);
  AppendWord(tb, file.Size);
  tb.insert(tb.end(), file.Specific.begin(), file.Specific.end());
  AppendField(tb, file.Name, kFileNameField);
  tb.resize(static_cast<std::size_t>(m_.FileEntrySize), 0);
  for (std::size_t b = 0; b < file.OtherInfo.size() && kOtherInfoOffset + b < tb.size(); ++b)
    tb[kOtherInfoOffset + b] = file.OtherInfo[b];
  return tb;
}

// Writes one entry image and, once it is stored, remembers where.
Result FAT::WriteEntry(TB image, std::uint8_t loc, std::int32_t adr, std::uint8_t& lastLoc,
                       std::int32_t& lastAdr) {
  const Result r = Store(Piece::Entry, loc, adr, std::move(image));
  if (r == 0) {
    lastLoc = loc;
    lastAdr = adr;
  }
  return r;
}

Result FAT::WriteDirEntry(int k) {
  return WriteEntry(BuildDirEntry(k), m_.DirLoc, m_.DirAdr + k * m_.DirEntrySize, lastDirLoc_, lastDirAdr_);
}

Result FAT::WriteFileEntry(int i) {
  return WriteEntry(BuildFileEntry(i), m_.FileLoc, m_.FileAdr + i * m_.FileEntrySize, lastFileLoc_, lastFileAdr_);
}

Result FAT::WriteDirBitmap() {
  TB tb;
  std::size_t at = 0;
  BoolsToBits(tb, at, m_.NbDir, m_.DirUsed);
  return Store(Piece::DirBitmap, m_.Pages[0].HeaderLoc, m_.DirDescAdr + 6, std::move(tb));
}

Result FAT::WriteFileBitmap() {
  TB tb;
  std::size_t at = 0;
  BoolsToBits(tb, at, m_.NbFile, m_.FileUsed);
  return Store(Piece::FileBitmap, m_.Pages[0].HeaderLoc, m_.FileDescAdr + 6, std::move(tb));
}

TB FAT::BuildDirTable() const {
  TB block(static_cast<std::size_t>(m_.NbDir * m_.DirEntrySize), 0);
  for (std::int32_t k = 0; k < m_.NbDir; ++k) {
    const TB entry = BuildDirEntry(k);
    std::copy(entry.begin(), entry.end(), block.begin() + k * m_.DirEntrySize);
  }
  return block;
}

TB FAT::BuildFileTable() const {
  TB block;
  block.reserve(static_cast<std::size_t>(m_.NbFile * m_.FileEntrySize));
  for (std::int32_t i = 0; i < m_.NbFile; ++i) {
    const TB entry = BuildFileEntry(i);
    block.insert(block.end(), entry.begin(), entry.end());
  }
  return block;
}

Result FAT::WriteDirTable() {
  TB block = BuildDirTable();
  if (Result r = Link()->Extend().CopyTBToZAQData(m_.DirLoc, m_.DirAdr, block, kDataLimit, false); r != 0)
    return r;
  return WriteDirBitmap();
}

Result FAT::WriteFileTable() {
  TB block = BuildFileTable();
  if (Result r = Link()->Extend().CopyTBToZAQData(m_.FileLoc, m_.FileAdr, block, kDataLimit, false);
      r != 0)
    return r;
  return WriteFileBitmap();
}

// ---- Creation ----

Result FAT::CreateEmpty(std::uint8_t& FATVersion, TB& Loc, TB& TempLoc, std::int32_t& NbDir,
                        std::int32_t& NbFile, std::uint8_t& FatDefVersion, std::uint8_t& FatFlags,
                        const std::string& aCryptKey, std::int16_t& UserDirSize,
                        std::int16_t& UserFileSize, std::int32_t& FixedFileSize) {
  ProgressScope progress(Link());
  const std::string key = aCryptKey.substr(0, kKeyField);
  if (FixedFileSize > 0) FatFlags |= 0x01;

  // The geometry must fit its fields before anything is written.
  const std::int32_t n = static_cast<std::int32_t>(Loc.size());
  Require(n >= 1 && n <= 255, kRtSubscript, "FAT:CreateEmpty needs 1 to 255 pages");
  Require(TempLoc.size() == Loc.size(), kRtSubscript, "FAT:CreateEmpty TempLoc and Loc differ in length");
  Require(RepeatedByte(Loc) < 0 && RepeatedByte(TempLoc) < 0, kRtInvalidCall,
          "FAT:CreateEmpty a location is listed twice");
  Require(NbDir >= 1 && NbFile >= 1, kRtSubscript, "FAT:CreateEmpty needs at least one folder and one file slot");
  Require(NbDir <= 32767 && NbFile <= 32767, kRtOverflow, "FAT:CreateEmpty slot count above 32767");
  Require(UserDirSize >= 0 && UserFileSize >= 0, kRtInvalidCall, "FAT:CreateEmpty negative user size");
  Require(FixedFileSize >= 0 && FixedFileSize <= 0xFFFF, kRtOverflow, "FAT:CreateEmpty slot size above 16 bits");
  const std::int32_t headerLen =
      16 + n + Bytes8(NbDir) + Bytes8(NbFile) + (key.empty() ? 0 : static_cast<std::int32_t>(kKeyField));
  const std::int32_t dirEntrySize = 32 + Bytes8(NbDir) + Bytes8(NbFile) + UserDirSize;
  const std::int32_t fileEntrySize = 55 + UserFileSize;
  Require(headerLen <= 255 && dirEntrySize <= 255 && fileEntrySize <= 255, kRtOverflow,
          "FAT:CreateEmpty header or entry larger than 255 bytes");
  Require((NbDir - 1) * dirEntrySize <= 32767 && (NbFile - 1) * fileEntrySize <= 32767, kRtOverflow,
          "FAT:CreateEmpty entry offsets beyond 16 bits");
  const std::int32_t dirAdr = kPageHeaderLen + headerLen;
  const std::int32_t fileAdr = dirAdr + NbDir * dirEntrySize;
  const std::int32_t firstDataAdr = fileAdr + NbFile * fileEntrySize;
  Require(firstDataAdr <= kDataLimit, kRtOverflow, "FAT:CreateEmpty tables run past the header page");

  FatModel m;
  m.Pages.resize(static_cast<std::size_t>(n));
  m.PageMap.resize(static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < m.Pages.size(); ++i) {
    tFatPage& page = m.Pages[i];
    page.Loc = TempLoc[i];
    page.PageNo = Loc[i];
    page.FatVersion = FATVersion;
    page.PageHeaderLen = kPageHeaderLen;
    page.HeaderPageNo = Loc[0];
    page.HeaderLoc = TempLoc[0];
    page.HeaderAdr = kPageHeaderLen;
    page.FirstDataAdr = i == 0 ? firstDataAdr : kPageHeaderLen;
    page.DataLimitAdr = kDataLimit;
    page.NextFreeAdr = page.FirstDataAdr;
    m.PageMap[i] = {TempLoc[i], Loc[i]};
  }
  m.FatDefVersion = FatDefVersion;
  m.FatFlags = FatFlags;
  m.HeaderLen = static_cast<std::uint8_t>(headerLen);
  m.NbPages = static_cast<std::int16_t>(n);
  m.PageNos = Loc;
  m.PageLocs = TempLoc;
  m.DirDescAdr = kPageHeaderLen + 4 + n;
  m.DirPageNo = m.FilePageNo = Loc[0];
  m.DirLoc = m.FileLoc = TempLoc[0];
  m.DirAdr = dirAdr;
  m.NbDir = NbDir;
  m.DirEntrySize = dirEntrySize;
  m.DirUsed.assign(static_cast<std::size_t>(NbDir), false);
  m.FileDescAdr = m.DirDescAdr + 6 + Bytes8(NbDir);
  m.FileAdr = fileAdr;
  m.NbFile = NbFile;
  m.FileEntrySize = fileEntrySize;
  m.FileUsed.assign(static_cast<std::size_t>(NbFile), false);
  m.CryptKey = key;
  m.FixedFileSize = FixedFileSize;
  m.Dirs.resize(static_cast<std::size_t>(NbDir));
  for (std::int32_t k = 0; k < NbDir; ++k) {
    tFatDir& dir = m.Dirs[static_cast<std::size_t>(k)];
    dir.Adr = dirAdr + k * dirEntrySize;
    dir.PageNo = Loc[0];
    dir.SubFolders.assign(static_cast<std::size_t>(NbDir), false);
    dir.FolderFiles.assign(static_cast<std::size_t>(NbFile), false);
  }
  m.Files.resize(static_cast<std::size_t>(NbFile));
  for (std::int32_t i = 0; i < NbFile; ++i) {
    tFatFile& file = m.Files[static_cast<std::size_t>(i)];
    file.EntryAdr = fileAdr + i * fileEntrySize;
    file.EntryPageNo = Loc[0];
    file.Size = FixedFileSize;
  }
  isRead_ = false;
  m_ = std::move(m);

  if (m_.Fixed()) {
    std::size_t page = 0;
    std::int32_t running = m_.Pages[0].FirstDataAdr;
    for (auto& file : m_.Files) {
      if (!NextFixedSlot(page, running, true))
        return Fail(ZAQ_E_NO_MEMORY, "FAT creation: not enough free mem");
      file.PageNo = m_.Pages[page].PageNo;
      file.Loc = m_.Pages[page].Loc;
      file.Adr = running;
      running += m_.FixedFileSize;
    }
    m_.Pages[page].NextFreeAdr = running;
  }

  auto link = Link();
  for (std::size_t i = 0; i < m_.Pages.size(); ++i) {
    // Erase with one byte and one copy inside the unit, not 64 KiB from the PC.
    TB erased{0xFF};
    const std::uint8_t loc = m_.Pages[i].Loc;
    if (Result r = link->WWrite(0, 0, 0, 1, loc, 0, 1, erased); r != 0) return r;
    if (Result r = link->Copy(0, 0, 0, 1, loc, 1, 1, 0xFFFF, loc, 0); r != 0) return r;
    if (Result r = WritePageHeader(static_cast<int>(i)); r != 0) return r;
  }
  if (Result r = WriteFatHeader(); r != 0) return r;
  if (m_.Fixed()) {
    if (Result r = WriteDirTable(); r != 0) return r;
    if (Result r = WriteFileTable(); r != 0) return r;
  }
  // The end markers go last: until they are there, no load accepts a page.
  for (const auto& page : m_.Pages)
    if (Result r = WriteMarker(page.Loc, kEndMarker); r != 0) return r;
  isRead_ = true;
  cutShort_ = false;
  return AddFolder("\\", 0);
}

Result FAT::GetNextFreeLoc(std::uint8_t& Loc, std::int32_t& Adr) {
  std::size_t slot = 0;
  for (std::size_t i = 0; i < m_.FileUsed.size(); ++i)
    if (!m_.FileUsed[i]) {
      slot = i;
      break;
    }
  if (slot < m_.Files.size()) {
    Loc = m_.Files[slot].EntryPageNo;
    Adr = m_.Files[slot].EntryAdr;
  }
  return 0;
}

// ---- Folders ----

void FAT::DiagnosticCheck() {
  if (isRead_) CheckContiguity();
}

// The slot of the used folder named `name` whose parent is `parent`, or -1.
// Names are compared in the form the unit keeps them, as a load gives them.
int FAT::FolderSlot(const std::string& name, std::int32_t parent) const {
  const std::string stored = StoredFolderName(name);
  for (std::int32_t k = 0; k < m_.NbDir; ++k) {
    const tFatDir& dir = m_.Dirs[static_cast<std::size_t>(k)];
    if (m_.DirUsed[static_cast<std::size_t>(k)] && dir.Used && dir.Name == stored && dir.Parent == parent)
      return k;
  }
  return -1;
}

// Walks the path one backslash at a time (a caller's path may be long; the
// walk needs no stack). "\" is the root, a leading backslash may be left
// out, and the text after the last backslash is always the last name.
Result FAT::FindFolder(const std::string& path, int& slot) {
  slot = -1;
  if (Result r = EnsureRead(); r != 0) return r;
  std::size_t cut = path.find('\\');
  if (cut == std::string::npos) {
    if (path.empty()) {
      // The root, which lies in slot 0 while the table has one.
      const tFatDir& root = m_.Dirs.empty() ? tFatDir{} : m_.Dirs[0];
      if (m_.Dirs.empty() || !m_.DirUsed[0] || !root.Used || root.Parent != kNoParent) return ZAQ_E_NO_FOLDER;
      slot = 0;
      return 0;
    }
    slot = FolderSlot(path, 0);
    return slot < 0 ? ZAQ_E_NO_FOLDER : 0;
  }
  // The first level: what stands before the first backslash.
  const std::string head = path.substr(0, cut);
  std::int32_t parent = 0;
  if (!head.empty()) {
    parent = FolderSlot(head, 0);
    if (parent < 0) return ZAQ_E_NO_FOLDER;
  }
  for (;;) {
    const std::size_t next = path.find('\\', cut + 1);
    const std::string name = path.substr(cut + 1, next == std::string::npos ? std::string::npos : next - cut - 1);
    if (cut == 0 && head.empty() && name.empty()) parent = kNoParent;  // "\" names the root
    const int found = FolderSlot(name, parent);
    if (found < 0) return ZAQ_E_NO_FOLDER;
    if (next == std::string::npos) {
      slot = found;
      return 0;
    }
    parent = found;
    cut = next;
  }
}

Result FAT::AddSubFolder(int parent, int k) {
  m_.Dirs[static_cast<std::size_t>(parent)].SubFolders[static_cast<std::size_t>(k)] = true;
  return WriteDirEntry(parent);
}

Result FAT::AddFolder(const std::string& aName, std::uint8_t Flags) {
  DiagnosticCheck();
  if (Result r = EnsureRead(); r != 0) return r;
  // The empty path names the root, as "\\" does.
  const std::string Name = aName.empty() ? "\\" : aName;
  int existing = -1;
  if (FindFolder(Name, existing) == 0) return Fail(ZAQ_E_FOLDER_EXISTS, "");
  // Missing parents are made first, from the top down, with flags 0.
  std::vector<std::string> missing;
  if (Name != "\\") {
    std::string folder = PathDir(Name);
    for (;;) {
      if (folder.empty()) folder.push_back('\\');  // the root
      int found = -1;
      const Result r = FindFolder(folder, found);
      if (r == 0) break;
      if (r != ZAQ_E_NO_FOLDER) return r;
      missing.push_back(folder);
      if (folder == "\\") break;
      folder = PathDir(folder);
    }
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (Result r = MakeFolder(*it, 0); r != 0) return r;
  const Result r = MakeFolder(Name, Flags);
  DiagnosticCheck();
  return r;
}

// Makes one folder whose parent exists (or the root).
Result FAT::MakeFolder(const std::string& Name, std::uint8_t Flags) {
  std::int32_t parent = kNoParent;
  if (Name != "\\") {
    int parentSlot = -1;
    const std::string folder = PathDir(Name);
    if (Result r = FindFolder(folder.empty() ? "\\" : folder, parentSlot); r != 0) return r;
    parent = parentSlot;
  }
  // A free slot that a used folder or file still names as its folder (a
  // table another writer left) is passed over: the new folder would adopt
  // them, and could become its own ancestor, which no load accepts.
  std::vector<bool> named(static_cast<std::size_t>(m_.NbDir), false);
  for (std::int32_t i = 0; i < m_.NbDir; ++i) {
    const tFatDir& other = m_.Dirs[static_cast<std::size_t>(i)];
    if (m_.DirUsed[static_cast<std::size_t>(i)] && other.Used && other.Parent >= 0 && other.Parent < m_.NbDir)
      named[static_cast<std::size_t>(other.Parent)] = true;
  }
  for (std::int32_t i = 0; i < m_.NbFile; ++i) {
    const tFatFile& file = m_.Files[static_cast<std::size_t>(i)];
    if (m_.FileUsed[static_cast<std::size_t>(i)] && file.Used && file.Parent >= 0 && file.Parent < m_.NbDir)
      named[static_cast<std::size_t>(file.Parent)] = true;
  }
  int k = -1;
  for (std::int32_t i = 0; i < m_.NbDir && k < 0; ++i)
    if (!m_.DirUsed[static_cast<std::size_t>(i)] && !named[static_cast<std::size_t>(i)]) k = i;
  if (k < 0) return Fail(ZAQ_E_NO_FOLDER_SLOT, "");
  tFatDir& dir = m_.Dirs[static_cast<std::size_t>(k)];
  dir.Used = true;
  dir.Flags = Flags;
  dir.Parent = parent;
  dir.Name = StoredFolderName(PathFileName(Name));
  dir.SubFolders.assign(static_cast<std::size_t>(m_.NbDir), false);
  dir.FolderFiles.assign(static_cast<std::size_t>(m_.NbFile), false);
  m_.DirUsed[static_cast<std::size_t>(k)] = true;
  if (Result r = WriteDirBitmap(); r != 0) return r;
  if (Result r = WriteDirEntry(k); r != 0) return r;
  if (parent != kNoParent) return AddSubFolder(parent, k);
  return 0;
}

// ---- Data of variable-size tables ----

Result FAT::pFileAddNotFixed(int s, const TB& data) {
  if (data.empty()) return 0;
  const auto& str = *Tools().CZAQString;
  std::size_t page = 0;
  if (s > 0) {
    const int previous = PageIndexFromNo(m_.Files[static_cast<std::size_t>(s - 1)].PageNo);
    page = previous < 0 ? 0 : static_cast<std::size_t>(previous);
  }
  while (page < m_.Pages.size() && m_.Pages[page].NextFreeAdr >= m_.Pages[page].DataLimitAdr) ++page;
  if (page >= m_.Pages.size()) return Fail(ZAQ_E_NO_ROOM, "");

  // Plan every fragment first: the data must fit in the pages from here on
  // and in free slots from s on, or nothing is written.
  struct Fragment {
    std::size_t page;
    std::int32_t slot, offset, size;
  };
  std::vector<Fragment> plan;
  std::int32_t offset = 0;
  std::int32_t slot = s;
  for (std::size_t p = page; offset < static_cast<std::int32_t>(data.size()); ++p, ++slot) {
    if (p >= m_.Pages.size() || slot >= m_.NbFile || (slot != s && m_.FileUsed[static_cast<std::size_t>(slot)]))
      return Fail(ZAQ_E_NO_ROOM, "");
    const std::int32_t room = m_.Pages[p].DataLimitAdr - m_.Pages[p].NextFreeAdr + 1;
    if (room <= 0) return Fail(ZAQ_E_NO_ROOM, "");
    const std::int32_t size = std::min<std::int32_t>(room, static_cast<std::int32_t>(data.size()) - offset);
    plan.push_back({p, slot, offset, size});
    offset += size;
  }

  const tFatFile first = m_.Files[static_cast<std::size_t>(s)];
  std::uint8_t flags = first.Flags;
  auto link = Link();
  for (const Fragment& fragment : plan) {
    tFatPage& target = m_.Pages[fragment.page];
    tFatFile& file = m_.Files[static_cast<std::size_t>(fragment.slot)];
    // The entry place belongs to the slot, not to the file.
    const std::uint8_t entryPageNo = file.EntryPageNo;
    const std::int32_t entryAdr = file.EntryAdr;
    TB values = fragment.slot == s ? file.Values : TB{};
    file = first;
    file.EntryPageNo = entryPageNo;
    file.EntryAdr = entryAdr;
    file.Values = std::move(values);
    file.Used = true;
    file.Flags = flags;
    file.PageNo = target.PageNo;
    file.Loc = target.Loc;
    file.Adr = target.NextFreeAdr;
    file.Size = fragment.size;
    TB part = str.MidTB(data, fragment.offset, fragment.size);
    if (Result r = Store(Piece::Data, file.Loc, file.Adr, std::move(part)); r != 0)
      return r;
    target.NextFreeAdr = file.Adr + file.Size;
    if (Result r = WritePageHeader(static_cast<int>(fragment.page)); r != 0) return r;
    if (Result r = WriteFileEntry(fragment.slot); r != 0) return r;
    m_.FileUsed[static_cast<std::size_t>(fragment.slot)] = true;
    flags |= kFileFlagPart;
  }
  CheckContiguity();
  return 0;
}

}  // namespace zaq
