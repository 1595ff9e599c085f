// SPDX-License-Identifier: Apache-2.0
// The action table and the scheduler name a user preset to recall by the
// place of its file-table entry. A change of the user store that moves or
// removes entries (deleting presets, packing, formatting) would leave those
// entries recalling whatever preset comes to lie there. This keeper follows
// every such change: before the store is written it empties every entry that
// recalls a preset about to move or go, and once the store is written it puts
// back the entries of the presets that moved, at their new places. An entry
// of a removed preset stays empty (no action; a scheduled entry not in use).
// A power cut anywhere in between leaves entries empty, never recalling
// another preset.
//
// Tables this component cannot read on the unit (their older format) are
// left alone, as are the entries of the factory store.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zaq/Export.h"
#include "zaq/fat/FAT.h"
#include "zaq/frame/MachineLink.h"
#include "zaq/tables/Actions.h"

namespace zaq {

class IPreset;

// One entry that recalled a preset a change moved or removed.
struct ZAQ_API tRecallChange {
  std::string List;          // "input action", "output action", "scheduled action"
  std::int32_t Number = 0;   // its place in the list, from 1
  std::string When;          // a scheduled action's day and time, "Monday 12:00:00"
  std::string Preset;        // the preset it recalled
  bool Emptied = false;      // else it recalls that preset at its new place
};

class ZAQ_API PresetRecalls : public FileMoveWatcher {
 public:
  PresetRecalls(const IPreset* store, std::weak_ptr<MachineLink> machine)
      : store_(store), machine_(std::move(machine)) {}

  // ---- For the component's own classes ----
  Result BeforeFileMoves(const std::vector<tFileMove>& moves) override;
  Result AfterFileMoves(const std::vector<tFileMove>& moves) override;
  // Formatting: every entry that recalls a preset goes, whatever its place;
  // `moves` names the presets the store held, for the report.
  Result BeforeFormat(const std::vector<tFileMove>& moves);

  // What the last change did to the tables.
  const std::vector<tRecallChange>& Changes() const { return changes_; }
  // What BeforeFileMoves and AfterFileMoves would do for `moves`, found as
  // they find it (each list read in one transfer), with nothing written and
  // nothing kept of it: Changes still tells of the last real change.
  Result Preview(const std::vector<tFileMove>& moves, std::vector<tRecallChange>& changes) const;

 private:
  // One list read from the unit with the entries a change touches.
  struct Touched {
    tEntryList list;
    TB original;
    std::vector<std::pair<std::int32_t, std::size_t>> hits;  // entry, index into moves_ (or npos)
  };
  Result Empty(const std::vector<tFileMove>& moves, bool every);
  Result FindHits(const std::vector<tFileMove>& moves, bool every,
                  const std::function<Result(MachineLink&, Touched&)>& each) const;
  void AddChanges(const Touched& touched, const std::vector<tFileMove>& moves,
                  std::vector<tRecallChange>& changes) const;
  Result WriteList(MachineLink& machine, const Touched& touched, const TB& bytes) const;
  TB EmptiedEntry(const Touched& touched, std::int32_t entry, TB bytes) const;
  void ForgetTables(MachineLink& machine) const;

  const IPreset* store_;
  std::weak_ptr<MachineLink> machine_;
  std::vector<tFileMove> moves_;
  std::vector<Touched> touched_;
  std::vector<tRecallChange> changes_;
};

}  // namespace zaq
