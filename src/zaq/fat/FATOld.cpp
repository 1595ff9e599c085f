// SPDX-License-Identifier: Apache-2.0
// The flat file table: loading, the table image, adding with packing, and
// the members that the flat table answers with fixed results.
//
// Every change is written at once: the file data first, then the whole
// table image, then the end signature.
#include "zaq/fat/FATOld.h"

#include <algorithm>
#include <array>

#include "zaq/fat/ObsoleteFunctions.h"
#include "zaq/frame/AnsiCase.h"
#include "zaq/services/Tools.h"

namespace zaq {
namespace {

using namespace fatold;

constexpr std::uint8_t kSignature[] = {0x50, 0x43};  // "PC"
constexpr std::uint8_t kVersion = 1;
constexpr std::uint8_t kListEnd = 0x00;

bool IsSignature(const TB& tb) { return tb.size() == 2 && tb[0] == kSignature[0] && tb[1] == kSignature[1]; }

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The one blank entry that stands for an empty table.
bool IsEmptyList(const std::vector<tOldFatFile>& entries) {
  return entries.size() == 1 && entries[0].Name.empty() && entries[0].Adr == 0 && entries[0].Size == 0;
}

std::string EntryText(int i, const tOldFatFile& entry) {
  return "entry " + std::to_string(i) + " (" + entry.Name + ")";
}

}  // namespace

namespace fatold {

std::string StoredForm(const std::string& name) { return Trimmed(name.substr(0, kNameField)); }

std::string UpperName(std::string text) { return UpperAnsi(std::move(text)); }

}  // namespace fatold

FATOld::FATOld() : entries_(1), obsolete_(std::make_shared<ObsoleteFunctions>()) { obsolete_->table_ = this; }

FATOld::~FATOld() {
  if (obsolete_) obsolete_->Destroy();
}

void FATOld::Destroy() {
  DetachMachine();
  if (obsolete_) {
    obsolete_->Destroy();
    obsolete_.reset();
  }
}

void FATOld::SetLink(const std::shared_ptr<MachineLink>& aMachine) {
  AttachMachine(aMachine);
  isRead_ = false;
}

void FATOld::Loc(std::uint8_t value) {
  loc_ = value;
  isRead_ = false;
}

std::uint8_t FATOld::FileFlags(std::int16_t i) const {
  Require(i >= 0 && i <= 3, kRtSubscript, "FATOld:FileFlags index outside 0 to 3");
  return 0;
}

Result FATOld::Invalidate() {
  isRead_ = false;
  return 0;
}

// ---- Loading ----

bool FATOld::Empty() const { return IsEmptyList(entries_); }

std::int32_t FATOld::DataUsed() const {
  std::int32_t used = 0;
  for (const auto& entry : entries_) used += entry.Size;
  return used;
}

std::int32_t FATOld::FreeSpace() const { return kDataBytes - DataUsed(); }

Result FATOld::EnsureRead() {
  if (isRead_) return 0;
  ProgressScope progress(Link());
  std::uint8_t loc = loc_;
  return ReadFromOne(loc);
}

Result FATOld::ReadFat() { return EnsureRead(); }

Result FATOld::Read(TB& Loc) {
  Require(!Loc.empty(), kRtSubscript, "FATOld:Read needs a location");
  std::uint8_t loc = Loc[0];
  return ReadFromOne(loc);
}

Result FATOld::ReadTable(std::vector<tOldFatFile>& entries, std::uint8_t Loc, std::int32_t Adr,
                         std::int32_t count) {
  TB b;
  if (Result r = Link()->Extend().CopyZAQDataToTB(b, Loc, Adr, count, false); r != 0) return r;
  std::vector<tOldFatFile> read;
  // An entry counts only when at least one byte of the list follows it.
  for (std::size_t p = 0; p + kEntryBytes < b.size() && b[p] == kEntryMarker; p += kEntryBytes) {
    tOldFatFile entry;
    entry.Name = Trimmed(std::string(b.begin() + static_cast<std::ptrdiff_t>(p + 1),
                                     b.begin() + static_cast<std::ptrdiff_t>(p + 1 + kNameField)));
    entry.Adr = b[p + 12] * 256 + b[p + 11];
    entry.Size = b[p + 14] * 256 + b[p + 13];
    read.push_back(std::move(entry));
  }
  if (read.empty()) read.resize(1);
  entries = std::move(read);
  return 0;
}

Result FATOld::ReadFromOne(std::uint8_t& Loc) {
  loc_ = Loc;
  isRead_ = false;
  auto link = Link();
  TB head, tail;
  if (Result r = link->Read(head, 0, 0, 0, 0, loc_, 0, 1, 2, 1); r != 0) return r;
  if (Result r = link->Read(tail, 0, 0, 0, 0, loc_, kSignatureAdr, 1, 2, 1); r != 0) return r;
  if (!IsSignature(head) || !IsSignature(tail)) return RaiseError(ZAQ_E_FORMAT, "");
  TB version;
  if (Result r = link->Read(version, 0, 0, 0, 0, loc_, 2, 1, 1, 1); r != 0) return r;
  std::vector<tOldFatFile> entries;
  if (Result r = ReadTable(entries, loc_, kListAdr, kListBytes); r != 0) return r;
  // Data outside the data area would be read from the list or the signature,
  // and a change would write over them. The signatures said this is a flat
  // table, so it is a damaged one, not one of the other format: a caller
  // that meets 0x80040015 would take the unit's table for a current one.
  for (std::size_t i = 0; i < entries.size() && !IsEmptyList(entries); ++i) {
    const tOldFatFile& entry = entries[i];
    if (entry.Adr < kDataAdr || entry.Adr + entry.Size > kDataEnd)
      return RaiseError(ZAQ_E_INCONSISTENT,
                        "FATOld:ReadFromOne " + EntryText(static_cast<int>(i), entry) + " lies outside the data area");
  }
  entries_ = std::move(entries);
  isRead_ = true;
  return 0;
}

Result FATOld::CheckCompatibility(std::uint8_t& FATVersion, TB& Loc, std::int32_t&, std::int32_t&,
                                  std::uint8_t&, std::uint8_t&, const std::string&, std::int16_t&,
                                  std::int16_t&, std::int32_t&) {
  if (Result r = EnsureRead(); r != 0) return r;
  return FATVersion == 0 && Loc.size() == 1 && Loc[0] == loc_ ? 0 : ZAQ_E_INCOMPATIBLE;
}

// ---- The table image ----

Result FATOld::WriteTable() {
  TB image{kSignature[0], kSignature[1], kVersion};
  if (!Empty()) {
    for (const auto& entry : entries_) {
      image.push_back(kEntryMarker);
      std::string name = entry.Name.substr(0, kNameField);
      name.resize(kNameField, ' ');
      image.insert(image.end(), name.begin(), name.end());
      image.push_back(static_cast<std::uint8_t>(entry.Adr % 256));
      image.push_back(static_cast<std::uint8_t>(entry.Adr / 256));
      image.push_back(static_cast<std::uint8_t>(entry.Size % 256));
      image.push_back(static_cast<std::uint8_t>(entry.Size / 256));
    }
  }
  image.push_back(kListEnd);
  auto link = Link();
  if (Result r = link->Extend().CopyTBToZAQData(loc_, 0, image, kWriteLimit, false); r != 0) return Unloaded(r);
  TB signature{kSignature[0], kSignature[1]};
  return Unloaded(link->WWrite(0, 0, 0, 1, loc_, kSignatureAdr, 1, signature));
}

Result FATOld::Unloaded(Result r) {
  if (r != 0) isRead_ = false;
  return r;
}

Result FATOld::CreateEmpty(std::uint8_t&, TB& Loc, TB&, std::int32_t&, std::int32_t&, std::uint8_t&,
                           std::uint8_t&, const std::string&, std::int16_t&, std::int16_t&,
                           std::int32_t&) {
  Require(!Loc.empty(), kRtSubscript, "FATOld:CreateEmpty needs a location");
  entries_.assign(1, tOldFatFile{});
  loc_ = Loc[0];
  isRead_ = false;
  const Result r = WriteTable();
  if (r == 0) isRead_ = true;
  return r;
}

// ---- Lookups ----

Result FATOld::FindFile(const std::string& name, int& index) {
  index = -1;
  if (Result r = EnsureRead(); r != 0) return r;
  if (Empty()) return ZAQ_E_NO_FILE;
  const std::string stored = StoredForm(name);
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].Name == stored) {
      index = static_cast<int>(i);
      return 0;
    }
  return ZAQ_E_NO_FILE;
}

Result FATOld::CheckPacked(const char* procedure) {
  if (Empty()) return 0;
  std::int32_t expected = kDataAdr;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].Adr != expected)
      return RaiseError(ZAQ_E_INCONSISTENT, std::string("FATOld:") + procedure + " " +
                                          EntryText(static_cast<int>(i), entries_[i]) +
                                          " does not start where the data before it ends");
    expected += entries_[i].Size;
  }
  return 0;
}

// ---- Changes ----

void FATOld::RemoveEntry(int i) {
  const auto at = static_cast<std::size_t>(i);
  const std::int32_t size = entries_[at].Size;
  for (std::size_t k = at + 1; k < entries_.size(); ++k) entries_[k].Adr -= size;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
  if (entries_.empty()) entries_.resize(1);
}

Result FATOld::DeleteEntry(const std::string& name) {
  // One entry at a time, each removal written whole: a cut between two
  // leaves a table that loads, with the copies not yet taken out.
  for (int i = -1; FindFile(name, i) == 0;) {
    if (Result r = CheckPacked("DeleteEntry"); r != 0) return r;
    const tOldFatFile& entry = entries_[static_cast<std::size_t>(i)];
    // The data of the later files moves down over the file; the last file has
    // nothing after it to move.
    const std::int32_t from = entry.Adr + entry.Size;
    const std::int32_t count = kDataAdr + DataUsed() - from;
    if (count > 0)
      if (Result r = Link()->Copy(0, 0, 0, 1, loc_, entry.Adr, 1, count, loc_, from); r != 0) return Unloaded(r);
    RemoveEntry(i);
    if (Result r = WriteTable(); r != 0) return r;
  }
  return 0;
}

Result FATOld::AddFile(const std::string& Name, std::uint8_t, TB&, TB& Data, const std::optional<std::string>&,
                       bool OnlyCreateFat) {
  if (Result r = EnsureRead(); r != 0) return r;
  // The name is kept in memory as the unit keeps it, so that what this
  // object finds is what a later load finds.
  const std::string name = StoredForm(UpperName(Tools().FileTools->ExtractFileNameWithoutExt(Name)));
  if (name.empty()) return RaiseError(ZAQ_E_BAD_TEXT, "FATOld:AddFile \"" + Name + "\" names no file");
  const auto n = static_cast<std::int64_t>(Data.size());
  if (Result r = CheckPacked("AddFile"); r != 0) return r;
  // Every file of that name is replaced, and each makes room.
  std::int32_t replaced = 0;
  bool exists = false;
  if (!Empty())
    for (const auto& entry : entries_)
      if (entry.Name == name) {
        exists = true;
        replaced += entry.Size;
      }
  const std::size_t files = Empty() ? 0 : entries_.size();
  if (!exists && files >= kMaxEntries)
    return RaiseError(ZAQ_E_NO_FILE_SLOT, "FATOld:AddFile the table holds 50 files, no entry is free");
  if (n > FreeSpace() + replaced) return RaiseError(ZAQ_E_NO_ROOM, "");
  if (exists)
    if (Result r = DeleteEntry(name); r != 0) return r;
  if (!Empty()) entries_.emplace_back();
  tOldFatFile& entry = entries_.back();
  entry.Name = name;
  entry.Adr = kDataAdr + DataUsed();
  entry.Size = static_cast<std::int32_t>(n);
  if (!OnlyCreateFat && n > 0)
    if (Result r = Link()->Extend().CopyTBToZAQData(loc_, entry.Adr, Data, kWriteLimit, false); r != 0)
      return Unloaded(r);
  return WriteTable();
}

Result FATOld::AddFolder(const std::string& Name, std::uint8_t) {
  return Name.empty() || Name == "\\" ? 0 : ZAQ_E_INCONSISTENT;
}

Result FATOld::DeleteFolder(const std::string& Name) {
  if (!Name.empty() && Name != "\\") return ZAQ_E_INCONSISTENT;
  // The list goes; the file data stays where it was.
  entries_.assign(1, tOldFatFile{});
  return WriteTable();
}

Result FATOld::DeleteFile(const std::string& Name) {
  if (Result r = EnsureRead(); r != 0) return r;
  int i = -1;
  if (Result r = FindFile(Name, i); r != 0) return r;
  // Single files cannot be taken out of the flat table.
  return RaiseError(ZAQ_E_UNSUPPORTED, "FATOld:FAT_DeleteFile");
}

// ---- Transfer ----

Result FATOld::ReadFileToTB(const std::string& Name, TB& Data, std::int32_t* Length) {
  if (Result r = EnsureRead(); r != 0) return r;
  int i = -1;
  if (Result r = FindFile(Name, i); r != 0) return r;
  const tOldFatFile& entry = entries_[static_cast<std::size_t>(i)];
  std::int32_t count = entry.Size;
  if (Length != nullptr && *Length != 0) {
    *Length = std::min(*Length, entry.Size);
    count = *Length;
  }
  if (count == 0) {
    Data.clear();
    return 0;
  }
  return Link()->Extend().CopyZAQDataToTB(Data, loc_, entry.Adr, count, false);
}

Result FATOld::SaveFileToPC(const std::string& Name, const std::string& PCPath) {
  if (Result r = EnsureRead(); r != 0) return r;
  int i = -1;
  if (Result r = FindFile(Name, i); r != 0) return r;
  const tOldFatFile& entry = entries_[static_cast<std::size_t>(i)];
  TB data;
  if (entry.Size > 0)
    if (Result r = Link()->Extend().CopyZAQDataToTB(data, loc_, entry.Adr, entry.Size, false); r != 0) return r;
  // A PC file that cannot be written is a failure of the save, as for the
  // current table: the file tools' code, which they do not report.
  return Tools().FileTools->FileSaveBin(PCPath, data);
}

// ---- Enumeration ----

Result FATOld::GotoFirstFile(const std::string&) {
  if (Result r = EnsureRead(); r != 0) return r;
  enumFileSlot_ = 0;
  return 0;
}

Result FATOld::GetNextFile(std::string& FileName) {
  if (Empty() || enumFileSlot_ < 0 || static_cast<std::size_t>(enumFileSlot_) >= entries_.size())
    return RaiseError(ZAQ_E_NO_FILE, "");
  FileName = entries_[static_cast<std::size_t>(enumFileSlot_)].Name;
  ++enumFileSlot_;
  return 0;
}

Result FATOld::FirstFileName(const std::string&, std::string& FileName) {
  if (Result r = EnsureRead(); r != 0) return r;
  if (Empty()) return RaiseError(ZAQ_E_NO_FILE, "");
  FileName = entries_[0].Name;
  enumFileSlot_ = 1;
  return 0;
}

Result FATOld::GotoFirstSubFolder(const std::string&) { return RaiseError(ZAQ_E_NO_FILE, ""); }

Result FATOld::GetNextSubFolder(std::string&) { return RaiseError(ZAQ_E_NO_FILE, ""); }

}  // namespace zaq
