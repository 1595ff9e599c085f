// SPDX-License-Identifier: Apache-2.0
// The preset store: presets as files of the store's own file table, added
// from preset buffers and written back to PC preset files.
#include "zaq/presets/Preset.h"

#include <algorithm>
#include <map>

#include "zaq/frame/PCInfo.h"
#include "zaq/frame/Paths.h"
#include "zaq/services/ResultCodes.h"
#include "zaq/services/RunTimeError.h"
#include "zaq/services/Tools.h"
#include "zaq/presets/PresetDates.h"
#include "zaq/vars/DSPVars.h"
#include "zaq/vars/DSPVarsFile.h"

namespace zaq {
namespace {

// Keeps presets as files of a FAT table and converts them from and to PC buffers. SetLink must
// come first: it builds the table and the recalls object that watches its file moves, and Table
// throws without it. Adding a preset packs its dates and a reference into the entry's info bytes;
// saving reads them back to find the factory preset that the buffer is written with. GetValues and
// PrefetchValues share the values cached in the table.
constexpr const char* kPresetGroup = "Preset";
// The date PresetDate gives a store that has no preset.
constexpr const char* kNoPresetDate = "01/12/9999";

std::string DateText(const TB& info, std::size_t at) {
  // The qualified name reaches the three-argument function, which the one declared here would
  // otherwise hide. The caller makes sure that info holds at + 3 bytes.
  return ::zaq::DateText(info[at], info[at + 1], info[at + 2]);
}

std::string TimeText(const TB& info, std::size_t at) {
  return ::zaq::TimeText(info[at], info[at + 1], info[at + 2]);
}

}  // namespace

// ---- Link and table ----

void Preset::SetLink(const std::shared_ptr<MachineLink>& aMachine) {
  AttachMachine(aMachine);
  // Each link gets a new table, so nothing read through the former link is carried over.
  fat_ = std::make_shared<FAT>();
  fat_->SetLink(aMachine);
  // Made before WatchFileMoves, which registers it with the new table so that it hears of file
  // moves there.
  recalls_ = std::make_shared<PresetRecalls>(this, aMachine);
  fat_->WatchFileMoves(recalls_);
  // The place of the table survives a new link; what was read of it does not.
  if (!pages_.empty()) fat_->Loc(pages_[0]);
}

void Preset::Destroy() {
  // The table is shut down before it is released. pages_ is kept, so a later SetLink puts the new
  // table at the same place; until then Table throws.
  if (fat_) fat_->Destroy();
  fat_.reset();
  recalls_.reset();
  DetachMachine();
}

FAT& Preset::Table() const {
  // Methods reach the table through here, so a call before SetLink or after Destroy throws with a
  // message instead of using a null pointer.
  if (!fat_) throw RunTimeError(kRtObjectNotSet, "Preset: no file table (SetLink first)");
  return *fat_;
}

std::shared_ptr<IPreset> Preset::Factory() const {
  // Asked of the machine on each call and not stored, so the current factory store is used.
  auto store = MachineRef()->FactoryPresets();
  if (!store) throw RunTimeError(kRtObjectNotSet, "Preset: no factory preset store");
  return store;
}

void Preset::Loc(const Variant& value) {
  TB pages = value.AsBytes();
  Require(!pages.empty(), kRtSubscript, "Preset:Loc needs at least one page");
  // Only the first page places the table: pages 5, 6, 7 set it to 5. pages_ is assigned
  // afterwards, so if this call throws, the former pages remain.
  Table().Loc(pages[0]);
  pages_ = std::move(pages);
}

Result Preset::Invalidate() { return Table().Invalidate(); }

Result Preset::ReadFat() { return Table().ReadFat(); }

Result Preset::Read(TB& Loc) {
  Require(!Loc.empty(), kRtSubscript, "Preset:Read needs at least one page");
  FAT& table = Table();
  table.Loc(Loc[0]);
  // Copied before the table reads, so the pages asked for are remembered even when the read fails.
  pages_ = Loc;
  return table.Read(Loc);
}

Result Preset::CheckCompatibility(std::uint8_t& FATVersion, TB& Loc, std::int32_t& NbDir,
                                  std::int32_t& NbFile, std::uint8_t& FatDefVersion,
                                  std::uint8_t& FatFlags, std::int16_t& UserDirSize,
                                  std::int16_t& UserFileSize, std::int32_t& FixedFileSize) {
  constexpr auto kOtherInfo = static_cast<std::int16_t>(kPresetOtherInfoSize);
  // Each entry needs room for its dates and reference. The parameter is a reference, so a caller
  // who passes 0 sees it raised to the minimum.
  if (UserFileSize < kOtherInfo) UserFileSize = kOtherInfo;
  return Table().CheckCompatibility(FATVersion, Loc, NbDir, NbFile, FatDefVersion, FatFlags, "",
                                    UserDirSize, UserFileSize, FixedFileSize);
}

Result Preset::CreateEmpty(std::uint8_t& FATVersion, TB& Loc, TB& TempLoc, std::int32_t& NbDir,
                           std::int32_t& NbFile, std::uint8_t& FatDefVersion,
                           std::uint8_t& FatFlags, std::int16_t& UserDirSize,
                           std::int16_t& UserFileSize, std::int32_t& FixedFileSize) {
  constexpr auto kOtherInfo = static_cast<std::int16_t>(kPresetOtherInfoSize);
  // The same minimum as in CheckCompatibility, so that both work with the same entry size.
  if (UserFileSize < kOtherInfo) UserFileSize = kOtherInfo;
  FAT& table = Table();
  // Formatting removes every preset: the entries that recall one go first.
  // The presets the store held name them in the report, when it loads.
  std::vector<tFileMove> presets;
  // Recall entries are cleared only when this is the machine's user preset store; another store is
  // formatted without this step.
  if (recalls_ && MachineRef()->UserPresets().get() == this) {
    const Result loaded = table.EnsureRead();
    // An inconsistent table that was still read is good enough to name its presets. After any
    // other failure the list stays empty, and the recalls are told of the format all the same.
    if (loaded == 0 || (loaded == ZAQ_E_INCONSISTENT && table.IsRead())) {
      const FatModel& m = table.Model();
      // One entry per preset: a slot that continues the one before it belongs to a preset already
      // listed.
      for (std::int32_t i = 0; i < m.NbFile; ++i)
        if (m.FileUsed[static_cast<std::size_t>(i)] && m.Files[static_cast<std::size_t>(i)].Used &&
            !FAT::ContinuesPrevious(m, i))
          presets.push_back({table.FilePath(i), m.Files[static_cast<std::size_t>(i)].EntryPageNo,
                             m.Files[static_cast<std::size_t>(i)].EntryAdr, false, 0, 0});
    }
    // A failure here returns before the table is formatted, so the presets are still there.
    if (Result r = recalls_->BeforeFormat(presets); r != 0) return r;
  }
  const Result r = table.CreateEmpty(FATVersion, Loc, TempLoc, NbDir, NbFile, FatDefVersion, FatFlags, "",
                                     UserDirSize, UserFileSize, FixedFileSize);
  // Runs only once the format has succeeded. An error from it becomes the result although the
  // table is already empty.
  if (r == 0 && recalls_) return recalls_->AfterFileMoves(presets);
  return r;
}

const std::vector<tRecallChange>& Preset::RecallChanges() const {
  // Gives the returned reference something lasting to point to when no link is set.
  static const std::vector<tRecallChange> none;
  return recalls_ ? recalls_->Changes() : none;
}

Result Preset::PreviewRecalls(const std::string& name, bool folder, std::vector<tRecallChange>& changes,
                              std::size_t* removed) {
  // Works out what a deletion would do without carrying it out. The table lists the moves, and the
  // recalls object turns them into changes. Both outputs are set only after both steps succeed, so
  // a failure leaves the caller's values alone.
  std::vector<tFileMove> moves;
  if (Result r = Table().DeletionMoves(name, folder, moves); r != 0) return r;
  std::vector<tRecallChange> found;
  // As the table tells its watcher: only of a change that moves something.
  if (recalls_ && !moves.empty())
    if (Result r = recalls_->Preview(moves, found); r != 0) return r;
  // The count is optional. Moves marked Kept are files that stay, so three moves with one Kept
  // give 2.
  if (removed != nullptr)
    *removed = static_cast<std::size_t>(
        std::count_if(moves.begin(), moves.end(), [](const tFileMove& move) { return !move.Kept; }));
  changes = std::move(found);
  return 0;
}

Result Preset::AddFolder(const std::string& Name, std::uint8_t FolderFlags) {
  return Table().AddFolder(Name, FolderFlags);
}

Result Preset::DeleteFolder(const std::string& aName) { return Table().DeleteFolder(aName); }

Result Preset::GetFatLocAdr(const std::string& PresetName, std::uint8_t& LocFat,
                            std::int32_t& AdrFat, bool DontCheckFolder) {
  return Table().GetFatLocAdr(PresetName, LocFat, AdrFat, DontCheckFolder);
}

Result Preset::GetPresetLocAdr(const std::string& PresetName, std::uint8_t& LocPreset,
                               std::int32_t& AdrPreset, bool DontCheckFolder) {
  // GetFileLocAdr takes the flag in the opposite sense from GetFatLocAdr: here true means that the
  // folder is checked, hence the negation.
  return Table().GetFileLocAdr(PresetName, LocPreset, AdrPreset, !DontCheckFolder);
}

Result Preset::FindWithLocAdr(std::string& PresetName, std::uint8_t LocFat, std::int32_t AdrFat) {
  return Table().FindFromLocAdr(PresetName, LocFat, AdrFat);
}

Result Preset::FirstFileName(const std::string& Folder, std::string& FileName) {
  return Table().FirstFileName(Folder, FileName);
}

Result Preset::GetFileList(std::string& aFileList, std::int32_t& aFileCount) {
  return Table().GetFileList(aFileList, aFileCount);
}

Result Preset::GetInput(const std::string& aPresetName, std::uint8_t& aValue) {
  FAT& table = Table();
  const Result r = table.GetFileFlags(aPresetName);
  // GetFileFlags leaves its answer in the table, and element 0 is the input. aValue is left
  // unchanged on a failure.
  if (r == 0) aValue = table.FileFlags(0);
  return r;
}

Result Preset::SetValues(const std::string&, const TB&) { return 0; }

// ---- Dates ----

std::string Preset::PresetDate() {
  FAT& table = Table();
  // Any failure gives the "no preset" date, so a caller cannot tell an unreadable table from an
  // empty one.
  if (table.EnsureRead() != 0) return kNoPresetDate;
  // The first file of the root, else that of the first sub-folder of the
  // root that has one, in slot order. Walked on the model so that reaching
  // the end of the folders is not reported as a failure.
  const FatModel& m = table.Model();
  // Later parts of a split preset are passed over, since they are not files of their own. -1 means
  // that the folder holds no preset.
  auto firstFileOf = [&](std::int32_t folder) -> int {
    for (std::int32_t i = 0; i < m.NbFile; ++i) {
      const tFatFile& file = m.Files[static_cast<std::size_t>(i)];
      if (m.FileUsed[static_cast<std::size_t>(i)] && file.Used && (file.Flags & kFileFlagPart) == 0 &&
          file.Parent == folder)
        return i;
    }
    return -1;
  };
  int root = -1;
  // Files and folders name their parent by slot, so the root's slot is looked up first.
  if (table.FindFolder("\\", root) != 0) return kNoPresetDate;
  int found = firstFileOf(root);
  // Stops at the first sub-folder that yields a file. Only direct children of the root are
  // searched, not folders inside them.
  for (std::int32_t k = 0; found < 0 && k < m.NbDir; ++k) {
    const tFatDir& dir = m.Dirs[static_cast<std::size_t>(k)];
    if (k != root && m.DirUsed[static_cast<std::size_t>(k)] && dir.Used && dir.Parent == root)
      found = firstFileOf(k);
  }
  if (found < 0) return kNoPresetDate;
  TB info;
  // The creation date takes the first three bytes, so shorter info has no date to show.
  if (table.GetFileOtherInfo(table.FilePath(found), info) != 0 || info.size() < 3) return kNoPresetDate;
  return DateText(info, 0);
}

Result Preset::MakeOtherInfo(const PresetHeaderInfo& header, const std::string& Name, TB& info) const {
  // Bytes 0 to 2 hold the creation date, 3 to 5 the modification date, 6 to 8 the creation time
  // and 9 to 11 the modification time. Bytes 12 to 14 stay zero here; AddPresetFromBuffer fills in
  // the reference.
  TB out(kPresetOtherInfoSize, 0);
  const std::string misfit = ConvertDateTimes({{&header.DateC, true, &out[0], "creation date"},
                                               {&header.DateM, true, &out[3], "modification date"},
                                               {&header.HeureC, false, &out[6], "creation time"},
                                               {&header.HeureM, false, &out[9], "modification time"}},
                                              Name);
  // An empty misfit means that all four texts were converted. Otherwise info is not touched.
  if (!misfit.empty()) return RaiseError(ZAQ_E_BAD_TEXT, "Preset:AddPresetFromBuffer " + misfit);
  info = std::move(out);
  return 0;
}

// ---- Adding ----

Result Preset::AddPresetFromBuffer(TB& BufTB, const std::string& Name, bool& UseFactory,
                                   std::uint8_t FileFlags, TB& Specific, bool OnlyCreateFat) {
  FAT& table = Table();
  auto machine = MachineRef();
  // An entry made without values does not need the table; one made from a
  // buffer does.
  if (!OnlyCreateFat)
    if (const Result r = RequireVariableTable(*machine, *this, "AddPresetFromBuffer"); r != 0) return r;
  TB values;
  std::shared_ptr<PresetHeaderInfo> header;
  if (OnlyCreateFat) {
    // This branch writes the input byte into element 0, taken from the factory preset of the same
    // name. The result of that lookup is ignored, so a name the factory store lacks does not stop
    // the entry from being made.
    Require(!Specific.empty(), kRtSubscript, "Preset:AddPresetFromBuffer Specific has no element 0");
    (void)Factory()->GetInput(Name, Specific[0]);
  } else {
    auto file = machine->DSPVarsFile();
    if (!file) throw RunTimeError(kRtObjectNotSet, "Preset: no DSPVarsFile");
    if (const Result r = file->ReloadFromBuffer(values, BufTB, kPresetGroup, header, UseFactory); r != 0) return r;
    // The input a preset selects, for hosts that list presets by input.
    const Variant inputVar = machine->Info() ? machine->Info()->Value("PresetInputVar") : Variant();
    // An empty Specific is allowed on this path: the input is then simply not filled in.
    if (inputVar.kind() == Variant::Kind::Text && !inputVar.AsText().empty() && !Specific.empty()) {
      try {
        TB input;
        if (auto vars = machine->DSPVars(); vars && vars->ReadValue(values, inputVar.AsText(), input) == 0 &&
                                            !input.empty())
          Specific[0] = input[0];
      } catch (const RunTimeError&) {
        // The input is a convenience; a preset without one is still added.
      }
    }
  }
  // No header exists when the entry is made without values, as no buffer was read, so one dated
  // now takes its place.
  if (!header) header = HeaderDatedNow(Name);
  // A forced date replaces both dates and sets both times to midnight, whatever the buffer said.
  if (!forceDate_.empty()) {
    header->DateC = header->DateM = forceDate_;
    header->HeureC = header->HeureM = "00:00:00";
  }
  TB info;
  // Comes before the table is asked for room, so a date that does not fit stops the call with
  // nothing added.
  if (const Result r = MakeOtherInfo(*header, Name, info); r != 0) return r;

  std::uint8_t refLoc = 0;
  std::int32_t refAdr = 0;
  if (UseFactory) {
    auto factory = Factory();
    // The entry refers to the factory preset named in the header. When the factory store does not
    // know that name, the first preset of its list is used and its name replaces the one in the
    // header.
    if (factory->GetFatLocAdr(header->Factory, refLoc, refAdr, true) != 0) {
      std::string list;
      std::int32_t count = 0;
      if (const Result r = factory->GetFileList(list, count); r != 0) return r;
      std::string first;
      Tools().Standard->GetFromStringList(list, first);
      // Cut at the table's separator only: a preset name may hold "/".
      header->Factory = PathFileName(first);
      if (const Result r = factory->GetFatLocAdr(header->Factory, refLoc, refAdr, true); r != 0) return r;
    }
  } else if (const Result r = table.GetNextFreeLoc(refLoc, refAdr); r != 0) {
    return r;
  }
  const auto& standard = *Tools().Standard;
  // Location, then the high and low parts of the address. SavePresetToPC reads the bytes back from
  // these same positions.
  info[12] = refLoc;
  info[13] = standard.High(refAdr);
  info[14] = standard.Low(refAdr);
  return table.AddFile(Name, FileFlags, Specific, values, TextOf(info), OnlyCreateFat);
}

Result Preset::AddPresetFromPC(const std::string& PCPath, const std::string& Name, bool& UseFactory,
                               std::uint8_t FileFlags, TB& Specific) {
  // Checked before the file is read, so a missing variable table is reported whether or not the PC
  // file exists.
  if (const Result r = RequireVariableTable(*MachineRef(), *this, "AddPresetFromPC"); r != 0) return r;
  TB buffer;
  if (const Result r = Tools().FileTools->FullFileReadBin(PCPath, buffer); r != 0)
    return RaiseError(r, "Add Preset from PC");
  return AddPresetFromBuffer(buffer, Name, UseFactory, FileFlags, Specific, false);
}

// ---- Values and saving ----

Result Preset::GetValues(const std::string& PresetName, TB& Vars, bool CheckPath) {
  FAT& table = Table();
  if (const Result r = RequireVariableTable(*MachineRef(), *this, "GetValues"); r != 0) return r;
  std::uint8_t loc = 0;
  std::int32_t adr = 0;
  // Comes before the cache, so a name that the table does not hold fails here.
  if (const Result r = table.GetFileLocAdr(PresetName, loc, adr, CheckPath); r != 0) return r;
  // Only the Bytes kind counts as cached; any other kind means the values must still be read from
  // the unit.
  if (const Variant cached = table.Values(PresetName); cached.kind() == Variant::Kind::Bytes) {
    Vars = cached.AsBytes();
    return 0;
  }
  auto vars = MachineRef()->DSPVars();
  if (!vars) throw RunTimeError(kRtObjectNotSet, "Preset: no DSPVars");
  // Read into a buffer of our own: a failed read hands back no bytes as the
  // preset's values and leaves nothing cached, so the next call asks the
  // unit again. The caller's Vars stay as they were.
  TB read;
  // A preset split over two pages is not one block of the unit's memory:
  // its parts are gathered by the table, then cut to the group's size.
  int slot = -1;
  // FindFile takes the path flag the other way round, hence the negation. A preset in one part
  // goes to the direct read below.
  if (table.FindFile(PresetName, !CheckPath, slot) == 0 && table.PartCount(slot) > 1) {
    std::int32_t size = 0, ramAdr = 0;
    std::uint8_t ramLoc = 0;
    if (const Result r = vars->GetGroupSize(kPresetGroup, size, ramLoc, ramAdr); r != 0) return r;
    if (const Result r = table.ReadFileToTB(table.FilePath(slot), read); r != 0) return r;
    // The parts may hold more than the group: 600 bytes read for a group of 512 are cut to 512.
    if (static_cast<std::int32_t>(read.size()) > size) read.resize(static_cast<std::size_t>(size));
  } else if (const Result r = vars->ReadVarsFromMachine(read, kPresetGroup, loc, adr); r != 0) {
    return r;
  }
  Vars = std::move(read);
  // Reached only after a complete read, so a later GetValues or PrefetchValues finds these bytes
  // and leaves the unit alone.
  table.Values(PresetName, Variant::Bytes(Vars));
  return 0;
}

// Fills the cache that GetValues looks in, with one transfer per location instead of one per
// preset. It reports no errors: a preset that it cannot fetch is left uncached, and GetValues
// reads it when asked.
void Preset::PrefetchValues(const std::vector<std::string>& names, bool CheckPath) {
  FAT& table = Table();
  auto vars = MachineRef()->DSPVars();
  std::int32_t size = 0, ramAdr = 0;
  std::uint8_t ramLoc = 0;
  if (!vars || vars->GetGroupSize(kPresetGroup, size, ramLoc, ramAdr) != 0 || size <= 0) return;
  // A piece of a preset's values: `count` bytes at `adr` of location `loc`.
  struct Piece {
    std::uint8_t loc;
    std::int32_t adr;
    std::int32_t count;
  };
  struct Wanted {
    std::string name;
    std::vector<Piece> pieces;
  };
  std::vector<Wanted> wanted;
  // For each location, the lowest address wanted and the address just past the last byte wanted.
  std::map<std::uint8_t, std::pair<std::int32_t, std::int32_t>> spans;
  const FatModel& model = table.Model();
  for (const std::string& name : names) {
    std::uint8_t loc = 0;
    std::int32_t adr = 0;
    int slot = -1;
    // Leaves out names that the table cannot find, presets whose values are cached already, and
    // entries placed at location 0, address 0.
    if (table.GetFileLocAdr(name, loc, adr, CheckPath) != 0 || table.Values(name).kind() == Variant::Kind::Bytes ||
        table.FindFile(name, !CheckPath, slot) != 0 || (loc == 0 && adr == 0))
      continue;
    Wanted w{name, {}};
    const int parts = table.PartCount(slot);
    if (parts == 1) {
      // The block must end within its location: at address 0xFF00 with a size of 0x200 it would
      // end at 0x10100, so it is left out.
      if (adr + size > 0x10000) continue;
      w.pieces.push_back({loc, adr, size});
    } else {
      // A preset split over a page boundary: its values are the first
      // `size` bytes of its parts one after another, as GetValues joins them.
      if ((model.Files[static_cast<std::size_t>(slot)].Flags & kFileFlagEncrypted) != 0) continue;
      // Counts down the bytes still needed. With a size of 512 and parts of 300 and 400, the first
      // gives 300 and the second 212.
      std::int32_t left = size;
      for (int p = 0; p < parts && left > 0; ++p) {
        const tFatFile& part = model.Files[static_cast<std::size_t>(slot + p)];
        const std::int32_t take = std::min(part.Size, left);
        if (take <= 0) continue;
        w.pieces.push_back({part.Loc, part.Adr, take});
        left -= take;
      }
      // Fewer bytes than the group holds: left to GetValues, which says so.
      if (left > 0) continue;
    }
    // Spans grow only once a preset has all its pieces, so one skipped above adds nothing to the
    // transfers.
    for (const Piece& piece : w.pieces) {
      // try_emplace leaves an existing span as it is, and the lines below then widen it. Pieces at
      // 0x100 to 0x300 and 0x800 to 0xA00 become one span from 0x100 to 0xA00, with the gap read
      // along.
      auto [it, fresh] = spans.try_emplace(piece.loc, piece.adr, piece.adr + piece.count);
      if (!fresh) {
        it->second.first = std::min(it->second.first, piece.adr);
        it->second.second = std::max(it->second.second, piece.adr + piece.count);
      }
    }
    wanted.push_back(std::move(w));
  }
  std::map<std::uint8_t, TB> pages;
  auto link = Link();
  for (const auto& [loc, span] : spans) {
    TB bytes;
    // A transfer that fails or returns another length is dropped without an error. The check also
    // guarantees that the offsets used below lie inside the bytes.
    if (link->Extend().CopyZAQDataToTB(bytes, loc, span.first, span.second - span.first, false) != 0 ||
        bytes.size() != static_cast<std::size_t>(span.second - span.first))
      continue;
    pages.emplace(loc, std::move(bytes));
  }
  for (const Wanted& w : wanted) {
    TB values;
    bool whole = true;
    for (const Piece& piece : w.pieces) {
      const auto page = pages.find(piece.loc);
      // One missing location spoils the whole preset, even if its other part arrived, so
      // incomplete values are not cached.
      if (page == pages.end()) {
        whole = false;
        break;
      }
      // The page starts at the span's first address, not at 0: a piece at 0x800 in a span from
      // 0x100 begins at offset 0x700.
      const auto at = page->second.begin() + (piece.adr - spans[piece.loc].first);
      values.insert(values.end(), at, at + piece.count);
    }
    if (whole) table.Values(w.name, Variant::Bytes(std::move(values)));
  }
}

Result Preset::SavePresetToPC(const std::string& PCPath, const std::string& Name) {
  FAT& table = Table();
  // Without the table the factory base reads as missing, which a backup
  // takes for a preset to leave out: the run would save nothing and succeed.
  if (const Result r = RequireVariableTable(*MachineRef(), *this, "SavePresetToPC"); r != 0) return r;
  TB info;
  if (const Result r = table.GetFileOtherInfo(Name, info); r != 0) return r;
  Require(info.size() >= kPresetOtherInfoSize, kRtSubscript,
          "Preset:SavePresetToPC the entry holds fewer than 15 bytes of dates and reference");
  // The three bytes that AddPresetFromBuffer wrote after the dates and times.
  const std::uint8_t refLoc = info[12];
  const std::int32_t refAdr = Tools().Standard->BytesToLong(info[13], info[14]);

  auto factory = Factory();
  std::string factoryName;
  TB factoryValues;
  const Result found = factory->FindWithLocAdr(factoryName, refLoc, refAdr);
  // Three cases follow. A factory preset at the reference must have readable values; if none is
  // there, the first of the factory list stands in, as when a preset is added; any other error is
  // returned as it is.
  if (found == 0) {
    if (factory->GetValues(factoryName, factoryValues, false) != 0) return RaiseError(ZAQ_E_NO_FACTORY, "");
  } else if (found == ZAQ_E_NO_FILE) {
    std::string list;
    std::int32_t count = 0;
    if (factory->GetFileList(list, count) != 0) return ZAQ_E_NO_FACTORY;
    std::string first;
    Tools().Standard->GetFromStringList(list, first);
    factoryName = PathFileName(first);
    if (const Result r = factory->GetValues(factoryName, factoryValues, false); r != 0) return r;
  } else {
    return found;
  }

  TB values;
  if (const Result r = GetValues(Name, values, true); r != 0) return r;
  auto header = std::make_shared<PresetHeaderInfo>();
  header->Factory = factoryName;
  // The offsets 0, 3, 6 and 9 mirror the layout made by MakeOtherInfo.
  header->DateC = DateText(info, 0);
  header->DateM = DateText(info, 3);
  header->HeureC = TimeText(info, 6);
  header->HeureM = TimeText(info, 9);
  auto file = MachineRef()->DSPVarsFile();
  if (!file) throw RunTimeError(kRtObjectNotSet, "Preset: no DSPVarsFile");
  TB buffer;
  if (const Result r = file->SaveToBuffer(values, buffer, kPresetGroup, header, Variant::Bytes(factoryValues));
      r != 0)
    return r;
  // The PC file is written only once the buffer is complete, so an earlier failure leaves a file
  // at that path as it was.
  return Tools().FileTools->FileSaveBin(PCPath, buffer);
}

}  // namespace zaq
