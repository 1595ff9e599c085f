// SPDX-License-Identifier: Apache-2.0
// The preset store of the current generation on fuzzed pages: the demo
// unit's user store (its file table at 0x50 and 0x51, the values included)
// changed by the input's unit patches (FuzzSupport.h); the first other part
// is the control part of PresetStoreFuzz.h.
#include "FuzzSupport.h"
#include "PresetStoreFuzz.h"
#include "zaq/presets/Preset.h"
#include "zaq/vars/DSPVars.h"

using namespace zaq;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::UnitSnapshot snapshot("demo");
  static const TB buffer = fuzz::PresetBuffer(*fuzz::ReadyMachine(snapshot.Unit()));
  snapshot.Restore();
  // A Machine of its own for each input: stores keep values they have read.
  const auto machine = fuzz::ReadyMachine(snapshot.Unit());
  const std::vector<std::string> rest = fuzz::ApplyPatches(*snapshot.Unit(), fuzz::Parts(data, size));
  auto store = machine->UserPresets();
  store->Invalidate();
  const Variant pages = store->Loc();
  std::int32_t groupSize = 0;
  std::uint8_t groupLoc = 0;
  std::int32_t groupAdr = 0;
  machine->DSPVars()->GetGroupSize("Preset", groupSize, groupLoc, groupAdr);
  fuzz::FuzzPresetStore(*machine, *store, [&] {
    auto other = std::make_shared<Preset>();
    other->SetLink(machine);
    other->Loc(pages);
    return other;
  }, rest.empty() ? std::string() : rest[0], buffer, {[&](IPreset& st, const std::string& path) {
    // A preset's values are the group's size from its data place: an entry
    // holding fewer bytes reads the bytes after it, which a change may write.
    FAT& table = dynamic_cast<Preset&>(st).Table();
    int slot = -1;
    if (table.FindFile(path, false, slot) != 0 || slot < 0) return false;
    std::int32_t held = 0;
    for (int p = 0; p < table.PartCount(slot); ++p) held += table.Model().Files[static_cast<std::size_t>(slot + p)].Size;
    return held >= groupSize;
  }, false});
  machine->Destroy();
  return 0;
}
