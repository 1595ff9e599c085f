// The preset store of the current generation on fuzzed pages: the demo
// unit's user store (its file table at 0x50 and 0x51, the values included)
// changed by the input's unit patches (FuzzSupport.h); the first other part
// is the control part of PresetStoreFuzz.h.
#include "FuzzSupport.h"
#include "PresetStoreFuzz.h"
#include "presets/Preset.h"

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
  fuzz::FuzzPresetStore(*machine, *store, [&] {
    auto other = std::make_shared<Preset>();
    other->SetLink(machine);
    other->Loc(pages);
    return other;
  }, rest.empty() ? std::string() : rest[0], buffer);
  machine->Destroy();
  return 0;
}
