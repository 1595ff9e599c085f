// SPDX-License-Identifier: Apache-2.0
#include "PresetStoreFuzz.h"

#include <map>

#include "FuzzSupport.h"
#include "zaq/services/Tools.h"
#include "zaq/vars/DSPVars.h"
#include "zaq/vars/DSPVarsFile.h"
#include "zaq/vars/PresetHeaderInfo.h"

namespace zaq::fuzz {

namespace {

// Reads back everything a store lists, as path -> (result, values), which FuzzPresetStore compares
// before and after a reread. It also runs the lookups on each path, whose answers are not
// compared: there only a crash or an unexpected exception counts. A GetFileList that is refused
// gives an empty listing.
Listing Survey(IPreset& store) {
  Listing listing;
  std::string list;
  std::int32_t count = 0;
  if (!Call("GetFileList", [&] { store.GetFileList(list, count); })) return listing;
  std::string item;
  while (!list.empty()) {
    Tools().Standard->GetFromStringList(list, item);
    // Naming the key is enough to make the entry; a path listed twice is kept once.
    listing[item];
  }
  for (auto& entry : listing) {
    const std::string& path = entry.first;
    auto& read = entry.second;
    // A recognisable value, so that a failed GetValues which touched its output shows.
    const TB given{7, 7};
    TB values = given;
    Call("GetValues", [&] { read.first = store.GetValues(path, values); });
    if (read.first == 0) {
      read.second = values;
    } else {
      Expect(values == given, "a failed GetValues changed the values it was given: " + path);
    }
    std::uint8_t loc = 0, input = 0;
    std::int32_t adr = 0;
    std::string back;
    Call("GetPresetLocAdr", [&] { store.GetPresetLocAdr(path, loc, adr); });
    Result placed = -1;
    Call("GetFatLocAdr", [&] { placed = store.GetFatLocAdr(path, loc, adr); });
    // The reverse lookup is tried only with a place the store itself gave.
    if (placed == 0) Call("FindWithLocAdr", [&] { store.FindWithLocAdr(back, loc, adr); });
    Call("GetInput", [&] { store.GetInput(path, input); });
  }
  std::string first;
  Call("FirstFileName", [&] { store.FirstFileName("\\", first); });
  Call("PresetDate", [&] { store.PresetDate(); });
  return listing;
}

// "\Fuzz\Added" gives "\Fuzz"; "\Added" and a name without a backslash both give the root.
std::string FolderOf(const std::string& path) {
  const std::size_t at = path.rfind('\\');
  return at == std::string::npos || at == 0 ? "\\" : path.substr(0, at);
}

}  // namespace

TB PresetBuffer(Machine& machine) {
  TB values, buffer, base;
  std::string factory;
  machine.DSPVars()->ReadVarsFromMachine(values, "Preset");
  // The factory preset's name comes first, since both the base values and the header refer to it.
  machine.FactoryPresets()->FirstFileName("\\", factory);
  machine.FactoryPresets()->GetValues(factory, base, false);
  auto header = std::make_shared<PresetHeaderInfo>();
  header->Factory = factory;
  header->DateC = header->DateM = "14/07/2025";
  header->HeureC = header->HeureM = "12:30:00";
  if (machine.DSPVarsFile()->SaveToBuffer(values, buffer, "Preset", header, Variant::Bytes(base)) != 0)
    Broken("the template unit's preset does not save to a buffer");
  return buffer;
}

// One change, picked by `control`, is made on a store that reads; if it reports success, a second
// store from `fresh` must read the unit and agree with the one in memory. Input that does not
// read, or a change that is refused, ends the run early.
void FuzzPresetStore(Machine& machine, IPreset& store, const std::function<std::shared_ptr<IPreset>()>& fresh,
                     const std::string& control, const TB& buffer, const StoreLeeway& leeway) {
  Result r = -1;
  if (!Call("ReadFat", [&] { r = store.ReadFat(); }) || r != 0) return;
  const Listing before = Survey(store);
  // The listing is sorted, so this is the lowest path, not the first the store lists.
  const std::string first = before.empty() ? "\\none" : before.begin()->first;
  const std::string name = control.size() > 1 ? control.substr(1) : "\\Fuzz\\Added";
  const bool comparable = leeway.Comparable();

  Result changed = -1;
  Call("preset change", [&] {
    TB copy = buffer, specific{1, 0, 0, 0};
    bool useFactory = (ControlByte(control, 0) & 0x80) != 0;
    // The remainder picks the change while bit 7 sets `useFactory`, and both come from the same
    // byte: 0x84 is 132, a multiple of 6, so it adds a preset with the factory flag.
    switch (ControlByte(control, 0) % 6) {
      case 0: changed = store.AddPresetFromBuffer(copy, name, useFactory, 0, specific); break;
      case 1: changed = store.DeleteFolder(FolderOf(first)); break;
      case 2: changed = store.DeleteFolder(name); break;
      case 3: changed = store.AddFolder(name, 0); break;
      case 4: {
        TB values;
        if (machine.DSPVars()->ReadVarsFromMachine(values, "Preset") == 0) {
          // XOR with a value other than zero alters each byte it meets, here bytes 0, 7, 14 and so
          // on.
          for (std::size_t i = 0; i < values.size(); i += 7) values[i] ^= 0x5A;
          changed = store.SetValues(first, values);
        }
        break;
      }
      default: changed = store.DeleteFolder("\\");
    }
  });
  if (changed != 0) return;
  Listing now = Survey(store);
  auto other = fresh();
  Result reread = -1;
  Call("ReadFat", [&] { reread = other->ReadFat(); });
  Expect(reread == 0, "a store changed without a failure does not read again: " + DescribeCode(reread));
  Listing then = Survey(*other);
  // Even without a comparison the changed store has had to read again.
  if (!comparable) return;
  // Both listings are reduced alike: values that need not be kept are cleared, though the result
  // of reading them still counts. By name, "\Show\Live" becomes "Live", and presets of one name in
  // several folders fall together.
  for (auto* listing : {&now, &then}) {
    Listing keyed;
    for (auto& [path, read] : *listing) {
      if (!leeway.ValuesKept(store, path)) read.second.clear();
      keyed[leeway.byName ? path.substr(path.rfind('\\') + 1) : path] = read;
    }
    *listing = std::move(keyed);
  }
  Expect(then == now, "a fresh store differs from the changed store in memory: " + Difference(now, then));
}

}  // namespace zaq::fuzz
