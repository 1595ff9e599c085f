// SPDX-License-Identifier: Apache-2.0
// Built-in demo units: simulated units of every generation, laid out as a
// real unit of that kind would be, so that every command runs without
// hardware. Their tables are written with the component's own code.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "zaq/sim/SimUnit.h"

namespace zaq::demo {

struct DemoUnitInfo {
  std::string name;
  std::string description;
};

// "demo" first: the current-generation unit that zaqctl uses by default.
const std::vector<DemoUnitInfo>& DemoUnits();

// A fresh unit of that name, or nullptr when there is none.
std::shared_ptr<sim::SimUnit> MakeDemoUnit(const std::string& name);

// Places the demo units use.
constexpr std::uint8_t kDemoInfoLoc = 0x02;
constexpr std::int32_t kDemoInfoAdr = 0xD000;
constexpr std::uint8_t kDemoPCFatPage1 = 0x30;
constexpr std::uint8_t kDemoPresetFatPage1 = 0x50;

// The demo unit's three file tables: the PC files, the user presets and the
// factory presets (whose pages its description names).
struct DemoTable {
  std::vector<std::uint8_t> pages;
  std::int32_t nbDir;
  std::int32_t nbFile;
  std::int16_t userFileSize;
  std::int32_t fixedFileSize;
  std::string key;
};
const DemoTable& DemoPCFiles();
const DemoTable& DemoUserPresets();
const DemoTable& DemoFactoryPresets();

// The description file the current demo units keep in their PC file table.
std::string DemoDescription();

// The text of the demo unit's password table image (before sealing): the
// broadcaster's and the user's passwords in force. Demo data of the
// simulated unit only.
std::string DemoPasswordImage();

// The demo unit's action input entries and weekly schedule, in line form.
std::vector<std::string> DemoActionLines();
std::vector<std::string> DemoScheduleLines();

// The variable table of the current demo unit ("\\PCBin\\Vars.csv"): its
// groups, and its variables sorted by name without regard to case.
struct DemoVariable {
  std::string name;
  int size;
  int group;
  int position;
  int offset;  // in the group's block
};
struct DemoGroup {
  std::string name;
  std::uint8_t loc;
  std::int32_t adr;
  std::int32_t size;
};
const std::vector<DemoGroup>& DemoVarGroups();
const std::vector<DemoVariable>& DemoVariables();
std::string DemoVarsTable();
// The value the demo unit holds for a variable when it is made.
TB DemoValue(const DemoVariable& variable);

// ---- The legacy generation (demo-legacy, demo-type0) ----
// Such a unit keeps its PC files in the flat table at location 8: the
// variable table "VARSTAB", the display table "AFFICHAGE" and the hardware
// register table "HARDREGS", each opened by its identifier head and version
// text. Its variables lie in virtual locations, resolved through the unit's
// virtual table; its presets in the fixed grids of locations 17-20 (user)
// and 13-14 (factory).
constexpr std::uint8_t kLegacyPCFatLoc = 8;
constexpr std::uint8_t kLegacyVirtualTableLoc = 0x21;
constexpr std::int32_t kLegacyVirtualTableAdr = 0x0000;

struct LegacyVariable {
  std::string name;
  std::uint8_t vloc;  // virtual location: its high four bits are the group code
  std::int32_t adr;   // in the virtual location's area
  int size;
  bool hardware;      // declared by "HARDREGS" rather than "VARSTAB"
};
// In "VARSTAB" order (sorted by name without regard to case), then "HARDREGS".
const std::vector<LegacyVariable>& LegacyVariables();
// Where a virtual location's area lies in real memory.
struct LegacyArea {
  std::uint8_t vloc;
  std::uint8_t loc;
  std::int32_t adr;
};
const std::vector<LegacyArea>& LegacyAreas();
// The value the unit holds for a variable when it is made.
TB LegacyValue(const LegacyVariable& variable);

// The three configuration files as the unit keeps them, and the version
// text each carries in its head.
struct LegacyFile {
  std::string name;
  std::string identifier;  // "KZN VTCD FILE" and the like
  std::string version;
  TB bytes;
};
std::vector<LegacyFile> LegacyFiles();

// The presets the legacy demo units ship: factory presets in the root, user
// presets derived from them, some in folders.
std::vector<std::string> LegacyFactoryPresetNames();
std::vector<std::string> LegacyUserPresetNames();

// What a maintenance host knows of a legacy product, which keeps no
// description on the unit: the description text for its project type (the
// place of its virtual table), or empty when the host does not know it.
std::string LegacyHostDescription(const std::string& projectType);

}  // namespace zaq::demo
