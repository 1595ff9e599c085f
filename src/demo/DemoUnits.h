// Built-in demo units: simulated units of every generation, laid out as a
// real unit of that kind would be, so that every command runs without
// hardware. Their tables are written with the component's own code.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/SimUnit.h"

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

}  // namespace zaq::demo
