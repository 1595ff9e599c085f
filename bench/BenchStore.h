// SPDX-License-Identifier: Apache-2.0
// The user store the link-cost figures measure (docs/FORMATS.md, "Round
// trips"): the demo unit's user store formatted afresh over 8 pages with as
// many slots as its entry size allows, holding N presets of the demo unit's
// "Preset" group.
#pragma once

#include <memory>
#include <string>

#include "zaq/demo/DemoUnits.h"
#include "zaq/machine/Dummy.h"
#include "zaq/machine/Machine.h"
#include "zaq/services/DeviceLink.h"
#include "zaq/services/HostObject.h"
#include "zaq/presets/Preset.h"
#include "zaq/sim/SimUnit.h"
#include "zaq/vars/DSPVars.h"
#include "zaq/vars/DSPVarsFile.h"

namespace zaq::bench {

inline const TB kStorePages{0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57};

// A Machine on a link that has identified the unit, loaded its variables
// and placed its user store on those pages.
struct StoreMachine {
  explicit StoreMachine(std::shared_ptr<DeviceLink> link) : machine(Dummy().CreateMachine()) {
    machine->Upgrade(std::make_shared<DefaultUpgrade>());
    machine->Protocole(std::move(link));
    machine->ReadInfo();
    machine->ReadVars();
    machine->UserPresets()->Loc(Variant::Bytes(kStorePages));
  }
  ~StoreMachine() { machine->Destroy(); }
  Preset& User() const { return dynamic_cast<Preset&>(*machine->UserPresets()); }
  std::shared_ptr<Machine> machine;
};

// A link to a unit that lives on the caller's stack: the machine only borrows it.
inline std::shared_ptr<DeviceLink> Borrowed(sim::SimUnit& unit) {
  return std::shared_ptr<sim::SimUnit>(&unit, [](sim::SimUnit*) {});
}

// The demo unit with `presets` presets in the store; with a folder, they are
// backed up there and the store is emptied again. Gives the number of
// presets the store took.
inline int MakeStore(sim::SimUnit& unit, int presets, const std::string& backupFolder = "") {
  const auto demo = demo::MakeDemoUnit("demo");
  std::string why;
  unit.LoadImageBytes(demo->SaveImageBytes(), why);
  StoreMachine dm(Borrowed(unit));
  std::uint8_t version = 1, defVersion = 1, flags = 0;
  TB loc = kStorePages, temp = loc;
  std::int32_t nbDir = 16, nbFile = 1, fixed = 0;
  std::int16_t userDir = 0, userFile = 15;
  dm.User().CreateEmpty(version, loc, temp, nbDir, nbFile, defVersion, flags, userDir, userFile, fixed);
  // The last entry starts less than 32768 bytes after the table's start.
  nbFile = 32767 / dm.User().Table().Model().FileEntrySize + 1;
  loc = temp = kStorePages;
  dm.User().CreateEmpty(version, loc, temp, nbDir, nbFile, defVersion, flags, userDir, userFile, fixed);
  auto& machine = *dm.machine;
  std::int32_t size = 0, adr = 0;
  std::uint8_t ramLoc = 0;
  machine.DSPVars()->GetGroupSize("Preset", size, ramLoc, adr);
  int added = 0;
  for (int i = 0; i < presets; ++i) {
    TB values(static_cast<std::size_t>(size));
    for (std::size_t b = 0; b < values.size(); ++b) values[b] = static_cast<std::uint8_t>(i * 7 + b);
    auto header = std::make_shared<PresetHeaderInfo>();
    header->Factory = "\\Rock";
    header->DateC = header->DateM = "01/02/2025";
    header->HeureC = header->HeureM = "10:00:00";
    TB buffer;
    machine.DSPVarsFile()->SaveToBuffer(values, buffer, "Preset", header, Variant::Bytes(TB(values.size(), 0xEE)));
    bool useFactory = false;
    TB specific(4, 0);
    if (dm.User().AddPresetFromBuffer(buffer, "\\Folder" + std::to_string(i % 10) + "\\Preset " + std::to_string(i),
                                      useFactory, 0, specific) != 0)
      break;
    ++added;
  }
  if (!backupFolder.empty()) {
    dm.User().SaveAllToPC(backupFolder);
    TB loc2 = kStorePages, temp2 = loc2;
    dm.User().CreateEmpty(version, loc2, temp2, nbDir, nbFile, defVersion, flags, userDir, userFile, fixed);
  }
  return added;
}

}  // namespace zaq::bench
