// SPDX-License-Identifier: Apache-2.0
// The legacy preset store on fuzzed locations: the legacy demo unit's user
// store (locations 17 to 20) changed by the input's unit patches
// (FuzzSupport.h); the first other part is the control part of
// PresetStoreFuzz.h.
#include "FuzzSupport.h"
#include "PresetStoreFuzz.h"
#include "zaq/presets/PresetOld.h"

using namespace zaq;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::UnitSnapshot snapshot("demo-legacy");
  static const TB buffer = fuzz::PresetBuffer(*fuzz::ReadyMachine(snapshot.Unit()));
  snapshot.Restore();
  // A Machine of its own for each input: stores keep values they have read.
  const auto machine = fuzz::ReadyMachine(snapshot.Unit());
  const std::vector<std::string> rest = fuzz::ApplyPatches(*snapshot.Unit(), fuzz::Parts(data, size));
  auto store = machine->UserPresets();
  store->Invalidate();
  const Variant locs = store->Loc();
  fuzz::FuzzPresetStore(*machine, *store, [&] {
    auto other = std::make_shared<PresetOld>();
    other->SetLink(machine);
    other->Loc(locs);
    return other;
  // Each location keeps a copy of the folder table and a change rewrites one
  // record in every copy: copies that differed may then give other names.
  // A folder change also signs a location that is not signed, and the slot
  // headers it held then count again. Only stores without either are compared.
  }, rest.empty() ? std::string() : rest[0], buffer, {[](IPreset&, const std::string&) { return true; }, false, [&] {
    const TB bytes = locs.AsBytes();
    const sim::SimUnit& unit = *snapshot.Unit();
    for (std::uint8_t loc : bytes)
      if (unit.Peek(loc, 0) != 0x44 || unit.Peek(loc, 0xFFFF) != 0xAA ||
          unit.PeekBlock(loc, 0x10, 0xF0) != unit.PeekBlock(bytes[0], 0x10, 0xF0))
        return false;
    return true;
  }});
  machine->Destroy();
  return 0;
}
