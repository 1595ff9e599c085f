// SPDX-License-Identifier: Apache-2.0
#include "zaq/presets/PresetRecalls.h"

#include <functional>
#include <map>
#include <utility>

#include "zaq/frame/IPreset.h"
#include "zaq/services/ResultCodes.h"
#include "zaq/services/RunTimeError.h"
#include "zaq/presets/PresetDates.h"
#include "zaq/tables/Schedul.h"

namespace zaq {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);
constexpr std::uint8_t kInUse = 0x01;
constexpr std::uint8_t kFlag = 0x02;
constexpr std::int32_t kTransferLimit = 0xFFFF;

bool IsSchedule(const tEntryList& list) { return list.ActionAt > 0; }

}  // namespace

Result PresetRecalls::BeforeFileMoves(const std::vector<tFileMove>& moves) { return Empty(moves, false); }

Result PresetRecalls::BeforeFormat(const std::vector<tFileMove>& moves) { return Empty(moves, true); }

Result PresetRecalls::Preview(const std::vector<tFileMove>& moves, std::vector<tRecallChange>& changes) const {
  std::vector<tRecallChange> found;
  const Result r = FindHits(moves, false, [&](MachineLink&, const Touched& touched) {
    AddChanges(touched, moves, found);
    return 0;
  });
  if (r == 0) changes = std::move(found);
  return r;
}

// Reads every list the component can read on this unit and empties, on the
// unit, each entry that recalls a preset of `moves` (with `every`, each entry
// that recalls any preset). Nothing of the store is written yet.
Result PresetRecalls::Empty(const std::vector<tFileMove>& moves, bool every) {
  moves_ = moves;
  touched_.clear();
  changes_.clear();
  const Result r = FindHits(moves_, every, [&](MachineLink& machine, Touched& touched) {
    TB emptied = touched.original;
    for (const auto& [entry, move] : touched.hits) emptied = EmptiedEntry(touched, entry, std::move(emptied));
    if (Result w = WriteList(machine, touched, emptied); w != 0) return w;
    AddChanges(touched, moves_, changes_);
    touched_.push_back(std::move(touched));
    return 0;
  });
  if (r != 0) return r;
  if (auto machine = machine_.lock()) ForgetTables(*machine);
  return 0;
}

// Each list of the user store's tables, read from the unit in one transfer,
// with the entries that recall a preset of `moves` (with `every`, any
// preset): handed to `each` as soon as it is read, when it has such entries.
// Other stores' changes touch no list.
Result PresetRecalls::FindHits(const std::vector<tFileMove>& moves, bool every,
                               const std::function<Result(MachineLink&, Touched&)>& each) const {
  auto machine = machine_.lock();
  if (!machine || machine->UserPresets().get() != store_) return 0;
  std::map<std::pair<std::uint8_t, std::int32_t>, std::size_t> byPlace;
  for (std::size_t m = 0; m < moves.size(); ++m) byPlace[{moves[m].PageNo, moves[m].Adr}] = m;

  std::vector<tEntryList> lists;
  for (int table = 0; table < 2; ++table) {
    std::vector<tEntryList> found;
    Result r = 0;
    if (table == 0 && machine->Actions()) r = machine->Actions()->EntryLists(found);
    if (table == 1 && machine->Schedul()) r = machine->Schedul()->EntryLists(found);
    if (r == ZAQ_E_UNSUPPORTED) continue;
    if (r != 0) return r;
    lists.insert(lists.end(), found.begin(), found.end());
  }
  auto link = machine->Protocole();
  if (!link) throw RunTimeError(kRtObjectNotSet, "PresetRecalls: no device link");
  for (const tEntryList& list : lists) {
    if (list.Count < 1) continue;
    const std::int32_t bytes = list.Count * list.Size;
    Touched touched{list, {}, {}};
    if (Result r = link->Extend().CopyZAQDataToTB(touched.original, list.Loc, list.Adr, bytes, false); r != 0)
      return r;
    if (touched.original.size() < static_cast<std::size_t>(bytes))
      throw RunTimeError(kRtSubscript, "PresetRecalls: the unit's answer is shorter than the " + list.Name + " list");
    const TB& tb = touched.original;
    for (std::int32_t e = 0; e < list.Count; ++e) {
      const std::size_t at = static_cast<std::size_t>(e * list.Size);
      if (IsSchedule(list) && (tb[at] & kInUse) == 0) continue;
      const std::size_t action = at + static_cast<std::size_t>(list.ActionAt);
      if (tb[action] == AT_None || tb[action + 1] != AOp_Commut) continue;
      const std::pair<std::uint8_t, std::int32_t> place{tb[action + 2], tb[action + 3] + 256 * tb[action + 4]};
      const auto it = byPlace.find(place);
      if (it == byPlace.end() && !every) continue;
      touched.hits.push_back({e, it == byPlace.end() ? kNone : it->second});
    }
    if (touched.hits.empty()) continue;
    if (Result r = each(*machine, touched); r != 0) return r;
  }
  return 0;
}

void PresetRecalls::AddChanges(const Touched& touched, const std::vector<tFileMove>& moves,
                               std::vector<tRecallChange>& changes) const {
  const tEntryList& list = touched.list;
  const TB& tb = touched.original;
  for (const auto& [entry, move] : touched.hits) {
    tRecallChange change;
    change.List = list.Name;
    change.Number = entry + 1;
    if (move != kNone) change.Preset = moves[move].Path;
    change.Emptied = move == kNone || !moves[move].Kept;
    if (IsSchedule(list)) {
      const std::size_t at = static_cast<std::size_t>(entry * list.Size);
      const char* day = Schedul::DayName(tb[at + 1] >> 5);
      change.When = std::string(*day != '\0' ? day : "day " + std::to_string(tb[at + 1] >> 5)) + " " +
                    TimeText(static_cast<std::uint8_t>(tb[at + 1] & 0x1F), tb[at + 2], tb[at + 3]);
    }
    changes.push_back(std::move(change));
  }
}

// The store is written: the entries of presets that moved recall them again,
// at their new places.
Result PresetRecalls::AfterFileMoves(const std::vector<tFileMove>&) {
  auto machine = machine_.lock();
  if (!machine) return 0;
  for (const Touched& touched : touched_) {
    TB bytes = touched.original;
    bool restored = false;
    for (const auto& [entry, move] : touched.hits) {
      if (move == kNone || !moves_[move].Kept) {
        bytes = EmptiedEntry(touched, entry, std::move(bytes));
        continue;
      }
      const std::size_t action =
          static_cast<std::size_t>(entry * touched.list.Size + touched.list.ActionAt);
      bytes[action + 2] = moves_[move].NewPageNo;
      bytes[action + 3] = static_cast<std::uint8_t>(moves_[move].NewAdr & 0xFF);
      bytes[action + 4] = static_cast<std::uint8_t>((moves_[move].NewAdr >> 8) & 0xFF);
      restored = true;
    }
    if (restored)
      if (Result r = WriteList(*machine, touched, bytes); r != 0) return r;
  }
  ForgetTables(*machine);
  touched_.clear();
  return 0;
}

// An entry as the tables write an empty one: an action of no type, all
// zero; a scheduled entry not in use, keeping only its second flag bit.
TB PresetRecalls::EmptiedEntry(const Touched& touched, std::int32_t entry, TB bytes) const {
  const std::size_t at = static_cast<std::size_t>(entry * touched.list.Size);
  const std::uint8_t flags = bytes[at];
  for (std::int32_t b = 0; b < touched.list.Size; ++b) bytes[at + static_cast<std::size_t>(b)] = 0;
  if (IsSchedule(touched.list)) bytes[at] = static_cast<std::uint8_t>(flags & kFlag);
  return bytes;
}

Result PresetRecalls::WriteList(MachineLink& machine, const Touched& touched, const TB& bytes) const {
  TB copy = bytes;
  return machine.Protocole()->Extend().CopyTBToZAQData(touched.list.Loc, touched.list.Adr, copy, kTransferLimit,
                                                        false);
}

// What the tables hold in memory no longer matches the unit: the next use
// reads them again.
void PresetRecalls::ForgetTables(MachineLink& machine) const {
  if (touched_.empty()) return;
  if (auto actions = machine.Actions()) actions->ResetRead();
  if (auto schedul = machine.Schedul()) schedul->ResetRead();
}

}  // namespace zaq
