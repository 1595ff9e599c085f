// SPDX-License-Identifier: Apache-2.0
// What the two preset store targets share: a store on fuzzed pages is
// listed and every preset's values and places are read; then one change
// chosen by the control part is made, and a fresh store on the same pages
// must show what the changed store holds in memory.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "zaq/frame/IPreset.h"
#include "zaq/machine/Machine.h"

namespace zaq::fuzz {

// What a store's format lets the fresh store see differently, and is not a
// fault of the change: `ValuesKept(store, path)` is false for a preset whose
// values a fresh read may give otherwise (they run past what its own entry
// holds), and with `byName` presets are matched by their names alone (the
// folder names may come from another copy of the folder table).
// `Comparable()`, asked before the change, is false for pages whose format
// lets a change bring back what the store did not show.
struct StoreLeeway {
  std::function<bool(IPreset& store, const std::string& path)> ValuesKept;
  bool byName = false;
  std::function<bool()> Comparable = [] { return true; };
};

// `store` is the Machine's user store; `fresh` makes another store object
// on the same locations. `buffer` is a preset buffer the changes can add.
// Control byte 0 picks the change; the rest of the control part is the
// name of the preset or folder it works on.
void FuzzPresetStore(Machine& machine, IPreset& store, const std::function<std::shared_ptr<IPreset>()>& fresh,
                     const std::string& control, const TB& buffer, const StoreLeeway& leeway);

// A preset buffer of the Machine's group "Preset" whose header names the
// factory store's first preset, as the changes add it.
TB PresetBuffer(Machine& machine);

}  // namespace zaq::fuzz
