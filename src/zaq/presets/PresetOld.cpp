// SPDX-License-Identifier: Apache-2.0
// The legacy preset store: slots and folders read from and written to the
// fixed layout of each location (docs/FORMATS.md, "Legacy preset store").
#include "zaq/presets/PresetOld.h"

#include <algorithm>
#include <array>

#include "zaq/services/ResultCodes.h"
#include "zaq/services/RunTimeError.h"
#include "zaq/services/Tools.h"
#include "zaq/presets/PresetDates.h"
#include "zaq/vars/DSPVars.h"
#include "zaq/vars/DSPVarsFile.h"

namespace zaq {
namespace {

constexpr const char* kPresetGroup = "Preset";
constexpr const char* kNoPresetDate = "01/12/9999";

// The signature: 0xAA at 0xFFFF, 0x44 at 0; one transfer at 0xFFFF moves
// both, as the link wraps within the location.
constexpr std::int32_t kSignatureAdr = 0xFFFF;
constexpr std::uint8_t kSignatureHigh = 0xAA;
constexpr std::uint8_t kSignatureLow = 0x44;
constexpr std::int32_t kStampAdr = 0x000A;
constexpr std::size_t kStampSize = 6;
constexpr std::int32_t kFolderTableAdr = 0x0010;
constexpr std::size_t kFolderRecordSize = 16;
constexpr std::size_t kFolderNameSize = 12;
constexpr std::int32_t kHeaderStep = 0x100;
constexpr std::int32_t kDataStep = 0x1000;
constexpr std::size_t kHeaderRead = 256;
constexpr std::size_t kHeaderWritten = 232;
constexpr std::size_t kFactoryNameMax = 30;
constexpr std::size_t kPresetNameMax = 180;
// The last address values may use: 0xFFFF is the signature.
constexpr std::int32_t kValuesLimitAdr = 0xFFFE;

// Header offsets.
constexpr std::size_t kHdrReserved = 3;
constexpr std::size_t kHdrDataAdr = 4;
constexpr std::size_t kHdrDateC = 6;
constexpr std::size_t kHdrDateM = 9;
constexpr std::size_t kHdrFactoryLength = 12;
constexpr std::size_t kHdrFactory = 13;
constexpr std::size_t kHdrNameLength = 43;
constexpr std::size_t kHdrName = 44;
constexpr std::size_t kHdrFolder = 224;
constexpr std::size_t kHdrHeureC = 225;
constexpr std::size_t kHdrHeureM = 228;
constexpr std::size_t kHdrMark = 231;
constexpr std::uint8_t kMarkSet = 0xAA;
constexpr std::uint8_t kMarkClear = 0xFF;

bool InUse(const std::uint8_t* bytes) { return bytes[0] == 'K' && bytes[1] == 'Z' && bytes[2] == 'N'; }

// `count` bytes of a transfer's answer, whatever it holds: bytes it did not
// give count as 0, so nothing past them is read.
template <std::size_t N>
std::array<std::uint8_t, N> Fixed(const TB& bytes) {
  std::array<std::uint8_t, N> out{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), N), out.begin());
  return out;
}

std::string TrimSpaces(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// A folder name as the table holds it and a read gives it back: its first
// 12 characters without the spaces at either end. Lookups compare this form.
std::string StoredFolderName(const std::string& name) { return TrimSpaces(name.substr(0, kFolderNameSize)); }

std::string FilePart(const std::string& path) {
  const std::size_t last = path.rfind('\\');
  return last == std::string::npos ? path : path.substr(last + 1);
}

// The text before the last backslash, empty when there is none.
std::string DirPart(const std::string& path) {
  const std::size_t last = path.rfind('\\');
  return last == std::string::npos ? std::string() : path.substr(0, last);
}

std::string WithoutLeadingSeparator(std::string text) {
  if (!text.empty() && text[0] == '\\') text.erase(0, 1);
  return text;
}

// The name without its extension: the last dot and what follows, unless the
// dot opens the name. Names are cut at backslashes only (a preset may be
// called "AC/DC"), so the PC file tools' splitting does not serve here.
std::string Stem(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

TB TextBytes(const std::string& text) { return TB(text.begin(), text.end()); }

// A folder a new preset or AddFolder needs: claimed in memory first, so that
// the preset's own checks see it, and given back unless it is kept for
// writing. A header may name a folder that is free (another writer's, or one
// whose record was lost): that preset is shown in the root, and it must not
// join the new folder. The claim moves such presets to the root in memory
// too; whoever keeps the claim writes them there before the folder record.
class FolderClaim {
 public:
  FolderClaim(std::vector<tPresetFolder>& folders, std::vector<tPresetSlot>& slots)
      : folders_(folders), slots_(slots) {}
  ~FolderClaim() {
    if (index_ < 0 || kept_) return;
    folders_[static_cast<std::size_t>(index_)] = before_;
    for (const std::size_t j : rehomed_) slots_[j].Folder = static_cast<std::uint8_t>(index_);
  }
  FolderClaim(const FolderClaim&) = delete;
  FolderClaim& operator=(const FolderClaim&) = delete;
  void Take(int index, std::string name) {
    tPresetFolder& folder = folders_[static_cast<std::size_t>(index)];
    before_ = folder;
    index_ = index;
    folder.Free = false;
    folder.Name = std::move(name);
    for (std::size_t j = 0; j < slots_.size(); ++j) {
      if (slots_[j].Free || slots_[j].Folder != index) continue;
      slots_[j].Folder = PresetOld::kRootFolder;
      rehomed_.push_back(j);
    }
  }
  int Index() const { return index_; }
  // The presets moved to the root by the claim.
  const std::vector<std::size_t>& Rehomed() const { return rehomed_; }
  void Keep() { kept_ = true; }

 private:
  std::vector<tPresetFolder>& folders_;
  std::vector<tPresetSlot>& slots_;
  tPresetFolder before_;
  std::vector<std::size_t> rehomed_;
  int index_ = -1;
  bool kept_ = false;
};

}  // namespace

// ---- Link and locations ----

void PresetOld::SetLink(const std::shared_ptr<MachineLink>& aMachine) {
  AttachMachine(aMachine);
  isRead_ = false;
}

void PresetOld::Destroy() {
  DetachMachine();
  progressObject_.reset();
  progressMethod_.clear();
}

void PresetOld::SetLocs(TB locs) {
  // Slots of other locations would lend their cached values to the wrong
  // presets.
  if (locs != locs_) {
    slots_.clear();
    isRead_ = false;
  }
  locs_ = std::move(locs);
}

void PresetOld::Loc(const Variant& value) { SetLocs(value.AsBytes()); }

Result PresetOld::Invalidate() {
  isRead_ = false;
  return 0;
}

Result PresetOld::WriteFailed(Result r, std::size_t slot) {
  isRead_ = false;
  if (slot < slots_.size()) slots_[slot].Values.clear();
  return r;
}

// ---- Reading ----

Result PresetOld::EnsureRead() {
  if (isRead_) return 0;
  ProgressScope progress(Link());
  return ReadFat();
}

Result PresetOld::ReadFat() {
  ProgressScope progress(Link());
  Result r = ReadSlots();
  if (r == 0) r = ReadFolders();
  isRead_ = r == 0;
  return r;
}

Result PresetOld::Read(TB& Loc) {
  SetLocs(Loc);
  return ReadFat();
}

Result PresetOld::ReadSignature(std::uint8_t loc, bool& formatted) {
  TB signature;
  const Result r = Link()->Read(signature, 0, 0, 0, 0, loc, kSignatureAdr, 1, 2, 1);
  if (r != 0) return r;
  formatted = signature.size() >= 2 && signature[0] == kSignatureHigh && signature[1] == kSignatureLow;
  return 0;
}

Result PresetOld::ReadSlots() {
  slots_.resize(kSlotsPerLocation * locs_.size());
  auto link = Link();
  for (std::size_t k = 0; k < locs_.size(); ++k) {
    const std::uint8_t loc = locs_[k];
    bool formatted = false;
    if (const Result r = ReadSignature(loc, formatted); r != 0) return r;
    for (std::size_t s = 1; s <= kSlotsPerLocation; ++s) {
      tPresetSlot& slot = slots_[kSlotsPerLocation * k + s - 1];
      slot.HeadLoc = slot.DataLoc = loc;
      slot.HeadAdr = kHeaderStep * static_cast<std::int32_t>(s);
      slot.DataAdr = kDataStep * static_cast<std::int32_t>(s);
      slot.Free = true;
      if (!formatted) continue;
      TB mark;
      if (const Result r = link->Extend().CopyZAQDataToTB(mark, loc, slot.HeadAdr, 3, true); r != 0) return r;
      if (!InUse(Fixed<3>(mark).data())) continue;
      TB header;
      if (const Result r = link->Extend().CopyZAQDataToTB(header, loc, slot.HeadAdr, kHeaderRead, true); r != 0)
        return r;
      ParseSlotHeader(header, slot);
    }
  }
  return 0;
}

void PresetOld::ParseSlotHeader(const TB& header, tPresetSlot& slot) const {
  const auto h = Fixed<kHeaderRead>(header);
  auto text = [&](std::size_t at, std::size_t length, std::size_t max) {
    const std::size_t n = std::min(length, max);
    return std::string(h.begin() + static_cast<std::ptrdiff_t>(at), h.begin() + static_cast<std::ptrdiff_t>(at + n));
  };
  slot.Free = false;
  slot.Reserved = h[kHdrReserved];
  slot.DateC = DateText(h[kHdrDateC], h[kHdrDateC + 1], h[kHdrDateC + 2]);
  slot.DateM = DateText(h[kHdrDateM], h[kHdrDateM + 1], h[kHdrDateM + 2]);
  slot.Factory = text(kHdrFactory, h[kHdrFactoryLength], kFactoryNameMax);
  slot.Name = text(kHdrName, h[kHdrNameLength], kPresetNameMax);
  // Folders are 0 to 14: any other byte, 15 included, is the root.
  slot.Folder = h[kHdrFolder] < kFolderCount ? h[kHdrFolder] : kRootFolder;
  slot.HeureC = TimeText(h[kHdrHeureC], h[kHdrHeureC + 1], h[kHdrHeureC + 2]);
  slot.HeureM = TimeText(h[kHdrHeureM], h[kHdrHeureM + 1], h[kHdrHeureM + 2]);
  slot.Mark = h[kHdrMark] == kMarkSet;
}

Result PresetOld::ReadFolders() {
  auto link = Link();
  // The folder table of the location whose stamp is the newest; the stamp's
  // bytes run from year to second, so comparing them in order compares the
  // times, and the first of equal stamps stays chosen.
  int chosen = -1;
  std::array<std::uint8_t, kStampSize> newest{};
  for (std::size_t k = 0; k < locs_.size(); ++k) {
    bool formatted = false;
    if (const Result r = ReadSignature(locs_[k], formatted); r != 0) return r;
    if (!formatted) continue;
    TB stamp;
    if (const Result r = link->Extend().CopyZAQDataToTB(stamp, locs_[k], kStampAdr, kStampSize, true); r != 0) return r;
    const auto fixed = Fixed<kStampSize>(stamp);
    if (chosen < 0 || fixed > newest) {
      chosen = static_cast<int>(k);
      newest = fixed;
    }
  }
  for (std::size_t i = 0; i < kFolderCount; ++i) {
    folders_[i].Adr = static_cast<std::int32_t>(kFolderRecordSize * (i + 1));
    folders_[i].Free = true;
    folders_[i].Name.clear();
  }
  if (chosen < 0) return 0;
  TB table;
  if (const Result r = link->Extend().CopyZAQDataToTB(table, locs_[static_cast<std::size_t>(chosen)], kFolderTableAdr,
                                                      kFolderRecordSize * kFolderCount, true);
      r != 0)
    return r;
  const auto t = Fixed<kFolderRecordSize * kFolderCount>(table);
  for (std::size_t i = 0; i < kFolderCount; ++i) {
    const std::uint8_t* record = t.data() + kFolderRecordSize * i;
    if (!InUse(record)) continue;
    folders_[i].Free = false;
    folders_[i].Name = StoredFolderName(std::string(record + 3, record + 3 + kFolderNameSize));
  }
  return 0;
}

Result PresetOld::CheckCompatibility(std::uint8_t& FATVersion, TB&, std::int32_t&, std::int32_t&, std::uint8_t&,
                                     std::uint8_t&, std::int16_t&, std::int16_t&, std::int32_t&) {
  return FATVersion == 0 ? 0 : ZAQ_E_INCOMPATIBLE;
}

Result PresetOld::CreateEmpty(std::uint8_t&, TB& Loc, TB&, std::int32_t&, std::int32_t&, std::uint8_t&, std::uint8_t&,
                              std::int16_t&, std::int16_t&, std::int32_t&) {
  SetLocs(Loc);
  {
    auto link = Link();
    ProgressScope progress(link);
    for (const std::uint8_t loc : locs_) {
      // One erased byte at 0, spread over the location by a copy that
      // starts one byte above its source.
      TB erased{0xFF};
      if (const Result r = link->WWrite(0, 0, 0, 1, loc, 0, 1, erased); r != 0) return WriteFailed(r);
      if (const Result r = link->Copy(0, 0, 0, 1, loc, 1, 1, 0xFFFF, loc, 0); r != 0) return WriteFailed(r);
    }
  }
  return ReadFat();
}

// ---- Writing ----

TB PresetOld::BuildSlotHeader(const tPresetSlot& slot, const char* operation) const {
  if (slot.Free) return TextBytes("DEL");
  TB h(kHeaderWritten, 0);
  h[0] = 'K';
  h[1] = 'Z';
  h[2] = 'N';
  h[kHdrReserved] = slot.Reserved;
  h[kHdrDataAdr] = static_cast<std::uint8_t>(slot.DataAdr & 0xFF);
  h[kHdrDataAdr + 1] = static_cast<std::uint8_t>((slot.DataAdr >> 8) & 0xFF);
  const std::string misfit = ConvertDateTimes({{&slot.DateC, true, &h[kHdrDateC], "creation date"},
                                               {&slot.DateM, true, &h[kHdrDateM], "modification date"},
                                               {&slot.HeureC, false, &h[kHdrHeureC], "creation time"},
                                               {&slot.HeureM, false, &h[kHdrHeureM], "modification time"}},
                                              SlotPath(slot));
  if (!misfit.empty()) throw RunTimeError(kRtInvalidCall, std::string(TypeName()) + ":" + operation + " " + misfit);
  const std::size_t n = std::min(slot.Factory.size(), kFactoryNameMax);
  h[kHdrFactoryLength] = static_cast<std::uint8_t>(n);
  std::copy_n(slot.Factory.begin(), n, h.begin() + kHdrFactory);
  const std::size_t m = std::min(slot.Name.size(), kPresetNameMax);
  h[kHdrNameLength] = static_cast<std::uint8_t>(m);
  std::copy_n(slot.Name.begin(), m, h.begin() + kHdrName);
  h[kHdrFolder] = slot.Folder;
  h[kHdrMark] = slot.Mark ? kMarkSet : kMarkClear;
  return h;
}

void PresetOld::CheckValuesFit(const tPresetSlot& slot, const TB& values, const char* operation,
                               const std::string& path) const {
  const std::size_t room = static_cast<std::size_t>(std::min(kDataStep, kValuesLimitAdr - slot.DataAdr + 1));
  if (values.size() > room)
    throw RunTimeError(kRtInvalidCall, std::string(TypeName()) + ":" + operation + " the values of " + path + " (" +
                                           std::to_string(values.size()) + " bytes) do not fit the " +
                                           std::to_string(room) + " bytes of its slot");
}

Result PresetOld::WriteSignature(std::uint8_t loc) {
  TB signature{kSignatureHigh, kSignatureLow};
  return Link()->WWrite(0, 0, 0, 1, loc, kSignatureAdr, 1, signature);
}

Result PresetOld::WriteSlot(std::size_t j) {
  TB header = BuildSlotHeader(slots_[j], "WriteSlot");
  auto link = Link();
  const tPresetSlot& slot = slots_[j];
  if (const Result r = WriteSignature(slot.HeadLoc); r != 0) return WriteFailed(r, j);
  if (const Result r = link->Extend().CopyTBToZAQData(slot.HeadLoc, slot.HeadAdr, header, kValuesLimitAdr, false);
      r != 0)
    return WriteFailed(r, j);
  if (const Result r = StoreSlotValues(j); r != 0) return WriteFailed(r, j);
  return 0;
}

Result PresetOld::WriteClaimedFolder(std::size_t i, const std::vector<std::size_t>& rehomed) {
  auto link = Link();
  // Only the folder byte of each header: the rest of it is another writer's
  // and stays as it is.
  for (const std::size_t j : rehomed) {
    TB root{kRootFolder};
    const tPresetSlot& slot = slots_[j];
    if (const Result r = link->Extend().CopyTBToZAQData(
            slot.HeadLoc, slot.HeadAdr + static_cast<std::int32_t>(kHdrFolder), root, kValuesLimitAdr, false);
        r != 0)
      return WriteFailed(r);
  }
  return WriteFolder(i);
}

Result PresetOld::WriteFolder(std::size_t i) {
  const tPresetFolder& folder = folders_[i];
  TB record = TextBytes(folder.Free ? "DEL" : "KZN");
  std::string name = folder.Name.substr(0, kFolderNameSize);
  name.resize(kFolderNameSize, ' ');
  record.insert(record.end(), name.begin(), name.end());

  const ZAQDateTime now = Tools().CZAQTime->Now();
  auto byte = [](int value) {
    Require(value >= 0 && value <= 255, kRtOverflow, "PresetOld: the clock gives a time the folder stamp cannot hold");
    return static_cast<std::uint8_t>(value);
  };
  TB stamp;
  for (const int field : {now.Year - kPresetYearBase, now.Month, now.Day, now.Hour, now.Minute, now.Second})
    stamp.push_back(byte(field));
  auto link = Link();
  for (const std::uint8_t loc : locs_) {
    // A folder table is read only from a signed location: a location left
    // blank by CreateEmpty is signed first, or the folder would be lost on
    // the next read.
    bool formatted = false;
    if (const Result r = ReadSignature(loc, formatted); r != 0) return r;
    if (!formatted)
      if (const Result r = WriteSignature(loc); r != 0) return WriteFailed(r);
    TB written = record;
    if (const Result r = link->WWrite(0, 0, 0, 1, loc, folder.Adr, 1, written); r != 0) return WriteFailed(r);
    written = stamp;
    if (const Result r = link->WWrite(0, 0, 0, 1, loc, kStampAdr, 1, written); r != 0) return WriteFailed(r);
  }
  return 0;
}

Result PresetOld::LoadSlotValues(std::size_t j) {
  tPresetSlot& slot = slots_[j];
  if (slot.Values.size() >= 2) return 0;
  auto vars = MachineRef()->DSPVars();
  if (!vars) throw RunTimeError(kRtObjectNotSet, "PresetOld: no DSPVars");
  // Nothing is cached from a failed read: the slot asks the unit again next
  // time instead of giving what the unit never sent.
  TB values;
  if (const Result r = vars->ReadVarsFromMachine(values, kPresetGroup, slot.DataLoc, slot.DataAdr); r != 0) return r;
  slot.Values = std::move(values);
  return 0;
}

Result PresetOld::StoreSlotValues(std::size_t j) {
  const tPresetSlot& slot = slots_[j];
  if (slot.Values.size() < 2) return 0;
  CheckValuesFit(slot, slot.Values, "StoreSlotValues", SlotPath(slot));
  auto vars = MachineRef()->DSPVars();
  if (!vars) throw RunTimeError(kRtObjectNotSet, "PresetOld: no DSPVars");
  return vars->SendVarsToMachine(slot.Values, kPresetGroup, slot.DataLoc, slot.DataAdr);
}

// ---- Lookups ----

std::string PresetOld::FolderPath(std::uint8_t folder) const {
  if (folder >= kFolderCount) return "\\";
  return "\\" + folders_[folder].Name;
}

std::uint8_t PresetOld::SlotFolder(const tPresetSlot& slot) const {
  // A folder that is free, or in use without a name, cannot be named in a
  // path: its presets would be listed where no lookup finds them.
  if (slot.Folder >= kFolderCount) return kRootFolder;
  const tPresetFolder& folder = folders_[slot.Folder];
  return folder.Free || folder.Name.empty() ? kRootFolder : slot.Folder;
}

std::string PresetOld::SlotPath(const tPresetSlot& slot) const {
  const std::uint8_t folder = SlotFolder(slot);
  if (folder == kRootFolder) return "\\" + slot.Name;
  return FolderPath(folder) + "\\" + slot.Name;
}

int PresetOld::FolderNamed(const std::string& name) const {
  const std::string stored = StoredFolderName(name);
  if (stored.empty()) return kRootFolder;
  for (std::size_t i = 0; i < kFolderCount; ++i)
    if (!folders_[i].Free && folders_[i].Name == stored) return static_cast<int>(i);
  return -1;
}

int PresetOld::FindFolder(const std::string& path) const {
  // The leading backslash of the path may be left out.
  return FolderNamed(WithoutLeadingSeparator(DirPart(path)));
}

Result PresetOld::FindPreset(const std::string& path, bool checkFolder, std::size_t& j) {
  if (const Result r = EnsureRead(); r != 0) return r;
  const int folder = FindFolder(path);
  if (checkFolder && folder < 0) return ZAQ_E_NO_FILE;
  const std::string name = FilePart(path);
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    const tPresetSlot& slot = slots_[i];
    if (!slot.Free && slot.Name == name && (!checkFolder || SlotFolder(slot) == folder)) {
      j = i;
      return 0;
    }
  }
  return ZAQ_E_NO_FILE;
}

std::string PresetOld::PresetDate() {
  if (EnsureRead() != 0) return {};
  for (const tPresetSlot& slot : slots_)
    if (!slot.Free) return slot.DateC;
  return kNoPresetDate;
}

Result PresetOld::GetFatLocAdr(const std::string& PresetName, std::uint8_t& LocFat, std::int32_t& AdrFat, bool) {
  std::size_t j = 0;
  if (const Result r = FindPreset(PresetName, true, j); r != 0) return r;
  LocFat = slots_[j].HeadLoc;
  AdrFat = slots_[j].HeadAdr;
  return 0;
}

Result PresetOld::GetPresetLocAdr(const std::string& PresetName, std::uint8_t& LocPreset, std::int32_t& AdrPreset,
                                  bool) {
  std::size_t j = 0;
  if (const Result r = FindPreset(PresetName, true, j); r != 0) return r;
  LocPreset = slots_[j].DataLoc;
  AdrPreset = slots_[j].DataAdr;
  return 0;
}

Result PresetOld::FindWithLocAdr(std::string& PresetName, std::uint8_t LocFat, std::int32_t AdrFat) {
  if (const Result r = EnsureRead(); r != 0) return r;
  // Addresses kept in 16-bit signed numbers arrive sign-extended.
  const std::int32_t adr = AdrFat & 0xFFFF;
  for (const tPresetSlot& slot : slots_) {
    if (slot.Free) continue;
    if ((slot.HeadLoc == LocFat && slot.HeadAdr == adr) || (slot.DataLoc == LocFat && slot.DataAdr == adr)) {
      PresetName = SlotPath(slot);
      return 0;
    }
  }
  return ZAQ_E_NO_FILE;
}

Result PresetOld::FirstFileName(const std::string&, std::string& FileName) {
  for (const tPresetSlot& slot : slots_) {
    if (!slot.Free) {
      FileName = SlotPath(slot);
      return 0;
    }
  }
  return ZAQ_E_NO_FILE;
}

Result PresetOld::GetFileList(std::string& aFileList, std::int32_t& aFileCount) {
  if (const Result r = EnsureRead(); r != 0) return r;
  aFileCount = 0;
  const auto& standard = *Tools().Standard;
  for (const tPresetSlot& slot : slots_) {
    if (slot.Free) continue;
    standard.AddToStringList(aFileList, SlotPath(slot));
    ++aFileCount;
  }
  return 0;
}

Result PresetOld::GetInput(const std::string&, std::uint8_t&) {
  return RaiseError(ZAQ_E_UNSUPPORTED, std::string(TypeName()) + ":GetInput");
}

// ---- Folders ----

Result PresetOld::AddFolder(const std::string& Name, std::uint8_t) {
  if (const Result r = EnsureRead(); r != 0) return r;
  for (std::size_t i = 0; i < kFolderCount; ++i) {
    if (!folders_[i].Free) continue;
    FolderClaim claim(folders_, slots_);
    claim.Take(static_cast<int>(i), StoredFolderName(WithoutLeadingSeparator(Name)));
    claim.Keep();
    return WriteClaimedFolder(i, claim.Rehomed());
  }
  return ZAQ_E_NO_FOLDER_SLOT;
}

Result PresetOld::FolderToDelete(const std::string& aName, int& folder) {
  if (const Result r = EnsureRead(); r != 0) return r;
  // A folder is named with or without its backslashes: "\Show", "Show",
  // "\Show\"; "\" and "" name the root.
  std::string name = WithoutLeadingSeparator(aName);
  if (!name.empty() && name.back() == '\\') name.pop_back();
  folder = FolderNamed(name);
  return folder < 0 ? ZAQ_E_NO_FOLDER : 0;
}

bool PresetOld::GoesWith(const tPresetSlot& slot, int folder) const {
  return !slot.Free && (folder == kRootFolder || SlotFolder(slot) == folder);
}

Result PresetOld::DeletionPreview(const std::string& aName, std::vector<std::string>& presets) {
  ProgressScope progress(Link());
  int folder = -1;
  if (const Result r = FolderToDelete(aName, folder); r != 0) return r;
  std::vector<std::string> going;
  for (const tPresetSlot& slot : slots_)
    if (GoesWith(slot, folder)) going.push_back(SlotPath(slot));
  presets = std::move(going);
  return 0;
}

Result PresetOld::DeleteFolder(const std::string& aName) {
  ProgressScope progress(Link());
  int folder = -1;
  if (const Result r = FolderToDelete(aName, folder); r != 0) return r;
  for (std::size_t j = 0; j < slots_.size(); ++j) {
    if (!GoesWith(slots_[j], folder)) continue;
    slots_[j].Free = true;
    if (const Result r = WriteSlot(j); r != 0) return r;
  }
  if (folder != kRootFolder) {
    folders_[static_cast<std::size_t>(folder)].Free = true;
    return WriteFolder(static_cast<std::size_t>(folder));
  }
  for (std::size_t i = 0; i < kFolderCount; ++i) {
    folders_[i].Free = true;
    if (const Result r = WriteFolder(i); r != 0) return r;
  }
  return 0;
}

// ---- Presets ----

Result PresetOld::AddPresetFromBuffer(TB& BufTB, const std::string& Name, bool& UseFactory, std::uint8_t, TB&,
                                      bool OnlyCreateFat) {
  // The buffer is decoded whatever OnlyCreateFat says, and a folder the
  // preset needs would be written before it.
  if (const Result r = RequireVariableTable(*MachineRef(), *this, "AddPresetFromBuffer"); r != 0) return r;
  if (const Result r = EnsureRead(); r != 0) return r;
  const auto freeSlot = std::find_if(slots_.begin(), slots_.end(), [](const tPresetSlot& s) { return s.Free; });
  if (freeSlot == slots_.end()) return RaiseError(ZAQ_E_NO_FILE_SLOT, "");
  const auto j = static_cast<std::size_t>(freeSlot - slots_.begin());

  // A folder the preset needs is made now in memory, but written only once
  // the preset is known to fit: refused input leaves the unit as it was.
  FolderClaim claim(folders_, slots_);
  int folder = FindFolder(Name);
  if (folder < 0) {
    const auto freeFolder =
        std::find_if(folders_.begin(), folders_.end(), [](const tPresetFolder& f) { return f.Free; });
    if (freeFolder == folders_.end()) return ZAQ_E_NO_FOLDER_SLOT;
    claim.Take(static_cast<int>(freeFolder - folders_.begin()),
               StoredFolderName(WithoutLeadingSeparator(DirPart(Name))));
    folder = FindFolder(Name);
  }
  auto writeClaimedFolder = [&]() -> Result {
    if (claim.Index() < 0) return 0;
    claim.Keep();
    return WriteClaimedFolder(static_cast<std::size_t>(claim.Index()), claim.Rehomed());
  };

  // Names are looked up as the slot will hold them, cut to its 180
  // characters, so that two long names alike in their first 180 clash. A
  // number added on a clash is kept whole and the name before it cut to
  // make room: each try is a name of its own, and the store has few slots.
  const std::string dir = DirPart(Name);
  const std::string stem = Stem(FilePart(Name));
  std::string path = dir + "\\" + stem.substr(0, kPresetNameMax);
  std::size_t clash = 0;
  if (FindPreset(path, true, clash) == 0) {
    for (int n = 1;; ++n) {
      const std::string number = " (" + std::to_string(n) + ")";
      const std::string candidate = dir + "\\" + stem.substr(0, kPresetNameMax - number.size()) + number;
      const Result r = FindPreset(candidate, true, clash);
      if (r == ZAQ_E_NO_FILE) {
        path = candidate;
        break;
      }
      if (r != 0) return r;
    }
  }

  auto file = MachineRef()->DSPVarsFile();
  if (!file) throw RunTimeError(kRtObjectNotSet, "PresetOld: no DSPVarsFile");
  TB values;
  std::shared_ptr<PresetHeaderInfo> header;
  if (const Result r = file->ReloadFromBuffer(values, BufTB, kPresetGroup, header, UseFactory); r != 0) {
    // The folder comes before the buffer: it stays even when the buffer
    // is refused.
    if (const Result w = writeClaimedFolder(); w != 0) return w;
    return r;
  }
  if (!header) header = HeaderDatedNow(FilePart(path));
  if (!forceDate_.empty()) {
    header->DateC = header->DateM = forceDate_;
    header->HeureC = header->HeureM = "00:00:00";
  }

  tPresetSlot slot = slots_[j];
  slot.Name = FilePart(path);
  slot.Factory = (UseFactory ? header->Factory : slot.Name).substr(0, kFactoryNameMax);
  slot.DateC = header->DateC;
  slot.HeureC = header->HeureC;
  slot.DateM = header->DateM;
  slot.HeureM = header->HeureM;
  slot.Values = std::move(values);
  slot.Mark = false;
  slot.Reserved = 0;
  slot.Folder = folder < 0 ? kRootFolder : static_cast<std::uint8_t>(folder);
  slot.Free = false;
  (void)BuildSlotHeader(slot, "AddPresetFromBuffer");
  CheckValuesFit(slot, slot.Values, "AddPresetFromBuffer", SlotPath(slot));

  if (const Result r = writeClaimedFolder(); r != 0) return r;
  slots_[j] = std::move(slot);
  if (!OnlyCreateFat) {
    TB data = slots_[j].Values;
    if (const Result r =
            Link()->Extend().CopyTBToZAQData(slots_[j].DataLoc, slots_[j].DataAdr, data, kValuesLimitAdr, false);
        r != 0)
      return WriteFailed(r, j);
  }
  return WriteSlot(j);
}

Result PresetOld::AddPresetFromPC(const std::string& PCPath, const std::string& Name, bool& UseFactory,
                                  std::uint8_t FileFlags, TB& Specific) {
  if (const Result r = RequireVariableTable(*MachineRef(), *this, "AddPresetFromPC"); r != 0) return r;
  if (const Result r = EnsureRead(); r != 0) return r;
  TB buffer;
  if (const Result r = Tools().FileTools->FullFileReadBin(PCPath, buffer); r != 0)
    return RaiseError(r, "Add preset from PC");
  return AddPresetFromBuffer(buffer, Name, UseFactory, FileFlags, Specific, false);
}

Result PresetOld::GetValues(const std::string& PresetName, TB& Vars, bool CheckPath) {
  if (const Result r = RequireVariableTable(*MachineRef(), *this, "GetValues"); r != 0) return r;
  std::size_t j = 0;
  if (const Result r = FindPreset(PresetName, CheckPath, j); r != 0) return r;
  if (const Result r = LoadSlotValues(j); r != 0) return r;
  Vars = slots_[j].Values;
  return 0;
}

Result PresetOld::SetValues(const std::string& PresetName, const TB& Vars) {
  // Before the values are cached: a write that cannot be made leaves none.
  if (const Result r = RequireVariableTable(*MachineRef(), *this, "SetValues"); r != 0) return r;
  std::size_t j = 0;
  if (const Result r = FindPreset(PresetName, true, j); r != 0) return r;
  CheckValuesFit(slots_[j], Vars, "SetValues", SlotPath(slots_[j]));
  slots_[j].Values = Vars;
  if (const Result r = StoreSlotValues(j); r != 0) return WriteFailed(r, j);
  return 0;
}

Result PresetOld::SavePresetToPC(const std::string& PCPath, const std::string& Name) {
  if (const Result r = RequireVariableTable(*MachineRef(), *this, "SavePresetToPC"); r != 0) return r;
  std::size_t j = 0;
  if (const Result r = FindPreset(Name, true, j); r != 0) return r;
  return SaveSlotToPC(PCPath, j);
}

Result PresetOld::SaveSlotToPC(const std::string& PCPath, std::size_t j) {
  if (j >= slots_.size() || slots_[j].Free) return ZAQ_E_NO_FILE;
  auto machine = MachineRef();
  auto factory = machine->FactoryPresets();
  if (!factory) throw RunTimeError(kRtObjectNotSet, "PresetOld: no factory preset store");
  // A copy: the factory store may be this one.
  std::string factoryName = slots_[j].Factory;
  TB factoryValues;
  Result found = factory->GetValues(factoryName, factoryValues, false);
  if (found == ZAQ_E_NO_FILE) {
    // A preset added without its factory base names itself: its base is the
    // first factory preset, as for a preset of the current store whose
    // reference names none.
    std::string list, first;
    std::int32_t count = 0;
    if (factory->GetFileList(list, count) == 0 && count > 0) {
      Tools().Standard->GetFromStringList(list, first);
      factoryName = first;
      found = factory->GetValues(factoryName, factoryValues, false);
    }
  }
  if (found != 0) return found;
  if (const Result r = LoadSlotValues(j); r != 0) return r;
  const tPresetSlot& slot = slots_[j];
  const TB values = slot.Values;
  auto header = std::make_shared<PresetHeaderInfo>();
  header->Factory = factoryName;
  header->DateC = slot.DateC;
  header->HeureC = slot.HeureC;
  header->DateM = slot.DateM;
  header->HeureM = slot.HeureM;
  auto file = machine->DSPVarsFile();
  if (!file) throw RunTimeError(kRtObjectNotSet, "PresetOld: no DSPVarsFile");
  TB buffer;
  if (const Result r = file->SaveToBuffer(values, buffer, kPresetGroup, header, Variant::Bytes(factoryValues)); r != 0)
    return r;
  return Tools().FileTools->FileSaveBin(PCPath, buffer);
}

}  // namespace zaq
