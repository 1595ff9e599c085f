// SPDX-License-Identifier: Apache-2.0
#include "zaq/demo/DemoUnits.h"
#include "zaq/demo/DemoSupport.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <stdexcept>

#include "zaq/fat/FAT.h"
#include "zaq/machine/Dummy.h"
#include "zaq/machine/Machine.h"
#include "zaq/services/ResultCodes.h"
#include "zaq/frame/IPreset.h"
#include "zaq/tables/Actions.h"
#include "zaq/tables/Password.h"
#include "zaq/tables/Schedul.h"
#include "zaq/vars/DSPVarsFile.h"
#include "zaq/vars/PresetHeaderInfo.h"
#include "zaq/vars/DSPVars.h"

namespace zaq::demo {

namespace detail {

// Builds simulated audio processors in memory, one for each entry of a fixed list, looked up by
// name. MakeDemoUnit finds the entry and runs its maker, which pokes raw identification bytes into
// a SimUnit and then lets the component's own classes format and fill tables through a Machine
// bound to that unit. Order matters: identification needs those raw bytes, and the preset and
// action steps load a variable table that an earlier step has stored. For the current generation
// one variable list is the shared source of group sizes, memory contents, table text and preset
// offsets. A failing step throws, so no half-built unit is returned.
void PutText(TB& body, std::size_t at, std::size_t width, const std::string& text) {
  // Text longer than the field is cut at width and gets no terminator; shorter text is padded with
  // zeros. The caller must make the body at least at + width bytes long, since the index is not
  // checked.
  for (std::size_t i = 0; i < width; ++i) body[at + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0;
}

void PutLegacyIdentity(sim::SimUnit& unit, const std::string& projectType, const std::string& identity,
                       const TB& hostSerial) {
  // The identity block is 33 bytes and straddles two locations: byte 0 goes to the last address of
  // 0x18 and bytes 1 to 32 go to 0x19 from address 0. Byte n of the block, for n of 1 or more, is
  // therefore found at address n - 1 of 0x19; the project type at byte 2 lies at address 1.
  TB block(33, 0);
  block[0] = 0xAA;
  block[1] = '3';
  PutText(block, 2, 4, projectType);
  PutText(block, 6, 6, " 1.04");  // version text: its dot at byte 8 marks the project type
  unit.Poke(0x18, 0xFFFF, block[0]);
  unit.PokeBlock(0x19, 0, TB(block.begin() + 1, block.end()));
  TB text(128, 0);
  // The width of 127 leaves the last of the 128 bytes at zero, so even an identity that is cut off
  // stays terminated.
  PutText(text, 0, 127, "KZN" + identity);
  unit.PokeBlock(0x18, 0x9000, text);
  unit.PokeBlock(32, 0xA0FC, hostSerial);
}

// Turns the result codes of the component into exceptions: a code other than 0 counts as a
// failure. The builders rely on this to stop at the first step that goes wrong.
void Check(Result r, const std::string& what) {
  if (r != 0) throw std::logic_error("demo unit: " + what + " failed: " + DescribeCode(r));
}

void AddPreset(Machine& machine, IPreset& store, const PresetEntry& preset, const TB& values, const TB& base,
               bool useFactory) {
  // Creation and modification stamps are set alike, as for a preset never edited since it was
  // made. The header travels inside the encoded buffer, while the input number goes separately
  // into the first of the four specific bytes given to the store.
  auto header = std::make_shared<PresetHeaderInfo>();
  header->Factory = preset.factory;
  header->DateC = header->DateM = preset.date;
  header->HeureC = header->HeureM = preset.time;
  TB buffer;
  Check(machine.DSPVarsFile()->SaveToBuffer(values, buffer, "Preset", header, Variant::Bytes(base)),
        "encoding preset " + preset.name);
  TB specific{preset.input, 0, 0, 0};
  bool factory = useFactory;
  Check(store.AddPresetFromBuffer(buffer, preset.name, factory, 0, specific), "adding preset " + preset.name);
}

void WritePasswords(Machine& machine) {
  auto pwd = machine.Pwd();
  // The image text is applied to a table already held by the object, so the table is read first
  // unless that has been done. Nothing reaches the unit until the last call sends the edited
  // table.
  if (!pwd->IsRead()) Check(pwd->ReadPasswords(), "reading the password table");
  Check(pwd->ApplyImageText(DemoPasswordImage()), "editing the password table");
  Check(pwd->SendDataToProcessorV2(), "writing the password table");
}

std::shared_ptr<Machine> MachineOn(const std::shared_ptr<sim::SimUnit>& unit) {
  // Binds a new machine to the simulated unit but does not identify it. A caller that needs the
  // unit's description or variables must call ReadInfo, and ReadVars after it, and ends its work
  // with Destroy.
  auto machine = Dummy().CreateMachine();
  machine->Upgrade(std::make_shared<DefaultUpgrade>());
  machine->Protocole(unit);
  return machine;
}

}  // namespace detail

namespace {

using sim::SimUnit;
using detail::Check;
using detail::MachineOn;
using detail::PutLegacyIdentity;
using detail::PutText;

void PutBlock(SimUnit& unit, std::uint8_t loc, std::int32_t adr, std::uint8_t type, const TB& body) {
  TB block;
  block.reserve(3 + body.size());
  // The block opens with 0x83, the type and the body length. The length has one byte, so a body
  // may hold at most 255 bytes. A type 2 body of 138 bytes gives 83 02 8A, and the body itself
  // starts at adr + 3.
  for (std::uint8_t byte : {std::uint8_t{0x83}, type, static_cast<std::uint8_t>(body.size())}) block.push_back(byte);
  block.insert(block.end(), body.begin(), body.end());
  unit.PokeBlock(loc, adr, block);
}

// Kernel and flash items of a unit that speaks protocol "KZN" major.minor.
void PutProtocolItems(SimUnit& unit, std::uint8_t major, std::uint8_t minor, const TB& serial,
                      std::uint8_t hardType, std::uint8_t infoLoc, std::int32_t infoAdr) {
  unit.SetInfoItem(0, {'K', 'Z', 'N', major, minor});
  unit.SetInfoItem(1, {0x21});  // kernel type
  unit.SetInfoItem(2, {0x14});  // kernel version 2.0
  unit.SetInfoItem(3, {3});     // six kernel items
  unit.SetInfoItem(4, serial);
  unit.SetInfoItem(5, {hardType});
  unit.SetInfoItem(6, {0x03});
  unit.SetInfoItem(128, {0x0C});  // flash type
  unit.SetInfoItem(129, {0x02});
  unit.SetInfoItem(130, {2});     // five flash items
  // Points to the global information block: location, then address with the high byte first.
  // Location 0x02 and address 0xD000 give 02 D0 00. The maker must pass PutBlock the same place,
  // or this item leads to empty memory.
  unit.SetInfoItem(131, {infoLoc, static_cast<std::uint8_t>(infoAdr >> 8),
                         static_cast<std::uint8_t>(infoAdr & 0xFF)});
  unit.SetInfoItem(132, {0x18, 0xB2, 0x00});
}

// Body of a type 1 or 2 block.
TB TypedBody(std::size_t length, std::uint8_t engine, const std::string& projectType,
             std::uint8_t fatType, const TB& version, const std::string& name,
             const std::string& subName, const std::string& identity) {
  // The fixed fields end with the identity at bytes 86 to 133, so length must be at least 134.
  // Bytes past that are left at zero for the caller to fill, and version must hold three bytes.
  TB body(length, 0);
  body[0] = engine;
  PutText(body, 1, 4, projectType);
  body[5] = kDemoPCFatPage1;
  body[6] = kDemoPresetFatPage1;
  body[7] = fatType;
  body[19] = version[0];
  body[20] = version[1];
  body[21] = version[2];
  PutText(body, 22, 48, name);
  PutText(body, 70, 16, subName);
  PutText(body, 86, 48, identity);
  return body;
}

// Formats a table with the component's own code, as a maintenance program
// would have left it on the unit; `fill` then adds its folders and files.
void Format(const std::shared_ptr<SimUnit>& unit, const DemoTable& table,
            const std::function<void(FAT&)>& fill = {}) {
  auto machine = MachineOn(unit);
  auto fat = std::make_shared<FAT>();
  fat->SetLink(machine);
  // The table description is const, so its values are copied into locals that are handed to
  // CreateEmpty.
  std::uint8_t fatVersion = 1, defVersion = 1, flags = 0;
  TB loc = table.pages, temp = table.pages;
  std::int32_t nbDir = table.nbDir, nbFile = table.nbFile, fixed = table.fixedFileSize;
  std::int16_t userDir = 0, userFile = table.userFileSize;
  Check(fat->CreateEmpty(fatVersion, loc, temp, nbDir, nbFile, defVersion, flags, table.key, userDir,
                         userFile, fixed),
        "formatting a table");
  // Files can be added only now: the table exists and the machine it is linked to is still alive.
  // Without a fill function the table stays formatted and empty, as the two preset stores do at
  // first.
  if (fill) fill(*fat);
  machine->Destroy();
}

// Stores text as a file with four zero specific bytes. Flags default to 0, a plain file; the
// licence file passes kFileFlagEncrypted instead.
void AddText(FAT& fat, const std::string& path, const std::string& text, std::uint8_t flags = 0) {
  TB specific(4, 0);
  TB data = BytesOf(text);
  Check(fat.AddFile(path, flags, specific, data), "adding " + path);
}

// The PC files of a current unit: its description, the derogations of its
// broadcaster password, and what a unit in service carries besides.
void FillPCFiles(FAT& fat) {
  AddText(fat, "\\PCInfo\\PCInfo.txt", DemoDescription());
  AddText(fat, "\\PCInfo\\Broadcaster.txt",
          "Presets;Recall and store presets\r\nScheduler;Edit the weekly schedule\r\n"
          "Inputs;Switch the input source\r\nClock;Set the unit's clock\r\n");
  AddText(fat, "\\Firmware\\Release.txt",
          "Tone Shaper @ FM application 3.2.0\r\nKernel 2.0, flash layout 2\r\n"
          "Changes: five-band limiter retuned, clipper oversampling x4\r\n");
  std::string log;
  for (int day = 1; day <= 120; ++day)
    log += "2026-" + std::string(day < 100 ? "0" : "") + std::to_string(day) +
           " 06:00 self-test passed, input levels nominal, AES lock ok\r\n";
  AddText(fat, "\\Logs\\Service.log", log);
  // The studio's licence terms are kept sealed with the table's key text.
  AddText(fat, "\\Secure\\Licence.txt",
          "Licensed to: Radio Nord-Est, 97.4 MHz\r\nSeats: 2 processing chains\r\n", kFileFlagEncrypted);
}

// Every group's block of memory, holding each variable's value.
void PutVariableValues(SimUnit& unit) {
  // Blocks are indexed by group number, which is the position in DemoVarGroups. Each block is
  // sized to the furthest end of a variable in its group, so the copy below stays inside it.
  const auto& groups = DemoVarGroups();
  std::vector<TB> blocks;
  for (const auto& group : groups) blocks.emplace_back(static_cast<std::size_t>(group.size), 0);
  for (const auto& variable : DemoVariables()) {
    const TB value = DemoValue(variable);
    std::copy(value.begin(), value.end(), blocks[static_cast<std::size_t>(variable.group)].begin() + variable.offset);
  }
  for (std::size_t g = 0; g < groups.size(); ++g) unit.PokeBlock(groups[g].loc, groups[g].adr, blocks[g]);
}

// The password table of a unit in service: the broadcaster's and the user's
// passwords in force, some of the broadcaster's derogations granted. Written
// through the table's own image path, as the maintenance program does.
void PutPasswords(const std::shared_ptr<SimUnit>& unit) {
  // Identification comes first because the place and shape of the password table are given by the
  // description file in the PC file table. That table must therefore be filled before this runs.
  auto machine = MachineOn(unit);
  Check(machine->ReadInfo(), "identifying the demo unit");
  detail::WritePasswords(*machine);
  machine->Destroy();
}

// Factory presets for the station formats a processor ships with, and user
// presets a station made from them, each a buffer of the group "Preset"
// added through the store's own code.
using detail::DemoPreset;

// A null second field means the preset has no factory base. The third field is the seed from which
// PresetValues derives the contents, so giving two presets the same seed would make their values
// alike.
constexpr DemoPreset kFactoryPresets[] = {
    {"\\Rock", nullptr, 1, "12/03/2024", "09:00:00"},         {"\\Classic Rock", nullptr, 2, "12/03/2024", "09:05:00"},
    {"\\Pop", nullptr, 3, "12/03/2024", "09:10:00"},          {"\\Hip-Hop", nullptr, 4, "12/03/2024", "09:15:00"},
    {"\\Dance", nullptr, 5, "12/03/2024", "09:20:00"},        {"\\Country", nullptr, 6, "12/03/2024", "09:25:00"},
    {"\\Jazz", nullptr, 7, "12/03/2024", "09:30:00"},         {"\\Classical", nullptr, 8, "12/03/2024", "09:35:00"},
    {"\\News-Talk", nullptr, 9, "12/03/2024", "09:40:00"},    {"\\Sports", nullptr, 10, "12/03/2024", "09:45:00"},
    {"\\Urban AC", nullptr, 11, "12/03/2024", "09:50:00"},    {"\\Oldies", nullptr, 12, "12/03/2024", "09:55:00"},
};

// The second field must be the exact path of a factory preset, because PutPresets reads that
// preset back and throws if it cannot. The weekly schedule recalls all five of these by path, so a
// renamed preset must be changed there too.
constexpr DemoPreset kUserPresets[] = {
    {"\\Morning\\Drive Time", "\\Rock", 21, "03/02/2025", "06:15:00"},
    {"\\Morning\\News Hour", "\\News-Talk", 22, "03/02/2025", "06:40:00"},
    {"\\Evening Jazz", "\\Jazz", 23, "14/05/2025", "19:02:30"},
    {"\\Weekend\\Club Night", "\\Dance", 24, "20/06/2025", "22:10:00"},
    {"\\Classical Sunday", "\\Classical", 25, "07/09/2025", "10:00:00"},
};

// The values of a preset: the unit's current block, with the processing
// variables set apart for each format; a user preset changes a few of its
// factory preset's values and keeps the rest.
TB PresetValues(const TB& block, int seed, const TB* base) {
  TB values = base ? *base : block;
  // Sets the input to 1 to 4 from the seed: seed 21 gives 1 + 21 % 4 = 2. PutPresets uses the same
  // formula for the input byte it stores beside the preset, and the two must agree.
  for (const auto& variable : DemoVariables())
    if (variable.name == "Preset_Input") values[static_cast<std::size_t>(variable.offset)] = static_cast<std::uint8_t>(1 + seed % 4);
  for (const auto& variable : DemoVariables()) {
    // The input stays one the unit has (1 to 4).
    if (variable.group != 2 || variable.size > 4 || variable.name == "Preset_Input") continue;
    // A factory preset changes the variables whose position is not a multiple of 3. A user preset
    // changes about one in nine: seed 21 gives 21 % 9 = 3, so positions 3, 12, 21 and so on differ
    // from its base. Texts have been skipped above.
    const bool tweak = base ? (variable.position % 9 == seed % 9) : (variable.position % 3 != 0);
    if (!tweak) continue;
    // The sum is cut to one byte. For seed 21 and position 3, AGC_Gate, the first byte is 21 * 29
    // + 3 * 7 = 630, stored as 118, and the second is 633, stored as 121. Values are thus
    // repeatable from run to run.
    for (int b = 0; b < variable.size; ++b)
      values[static_cast<std::size_t>(variable.offset + b)] =
          static_cast<std::uint8_t>(seed * 29 + variable.position * 7 + b * 3);
  }
  return values;
}

void PutPresets(const std::shared_ptr<SimUnit>& unit) {
  auto machine = MachineOn(unit);
  // Variables can be loaded once the unit is identified, and the group can be read by name once
  // they are loaded. The block read here is the starting point of the factory presets, so the
  // variable values must already be in memory.
  Check(machine->ReadInfo(), "identifying the demo unit");
  Check(machine->ReadVars(), "loading the demo unit's variables");
  TB block;
  Check(machine->DSPVars()->ReadVarsFromMachine(block, "Preset"), "reading the preset group");
  // Fills in what the shared helper needs from a table row. A factory preset, having no base of
  // its own, is recorded with its own name as the factory name.
  auto add = [&](IPreset& store, const DemoPreset& preset, const TB& values, const TB& base, bool useFactory) {
    detail::AddPreset(*machine, store, {preset.name, preset.factory ? preset.factory : preset.name, preset.date,
                                        preset.time, static_cast<std::uint8_t>(1 + preset.seed % 4)},
                      values, base, useFactory);
  };
  // With no base to compare against, a factory preset is encoded against a block of 0xEE bytes of
  // the same size as its values.
  for (const auto& preset : kFactoryPresets) {
    const TB values = PresetValues(block, preset.seed, nullptr);
    add(*machine->FactoryPresets(), preset, values, TB(values.size(), 0xEE), false);
  }
  // Each base is read back from the store, not recomputed, so this loop depends on the one above
  // having written the factory presets.
  for (const auto& preset : kUserPresets) {
    TB base;
    Check(machine->FactoryPresets()->GetValues(preset.factory, base, false), "reading a factory preset");
    add(*machine->UserPresets(), preset, PresetValues(block, preset.seed, &base), base, true);
  }
  machine->Destroy();
}

// The action table's input entries and a station's week, written through
// the tables' own line forms.
void PutActionsAndSchedule(const std::shared_ptr<SimUnit>& unit) {
  // The lines written here name presets and variables. MakeCurrent calls this last, when both are
  // on the unit, and a new machine loads them afresh.
  auto machine = MachineOn(unit);
  Check(machine->ReadInfo(), "identifying the demo unit");
  Check(machine->ReadVars(), "loading the demo unit's variables");
  std::string failure;
  Check(machine->Actions()->ReplaceAll(DemoActionLines(), {}, failure), "writing the action table: " + failure);
  Check(machine->Schedul()->ReplaceAll(DemoScheduleLines(), failure), "writing the scheduler: " + failure);
  machine->Destroy();
}

// Shared by the current and the type 1 unit. The variable table file and the variable memory come
// from the same list, so a program that loads the file finds the values at the addresses it gives.
// Both preset stores are left empty here.
void PutCurrentTables(const std::shared_ptr<SimUnit>& unit) {
  Format(unit, DemoPCFiles(), [](FAT& fat) {
    FillPCFiles(fat);
    AddText(fat, "\\PCBin\\Vars.csv", DemoVarsTable());
  });
  PutVariableValues(*unit);
  Format(unit, DemoUserPresets());
  Format(unit, DemoFactoryPresets());
}

std::shared_ptr<SimUnit> MakeCurrent() {
  auto unit = std::make_shared<SimUnit>();
  // Six bytes, matching HostSerialNumberSize in the description. The same array supplies the
  // kernel item and the host board's copy, so the two cannot differ.
  const TB serial{0x5A, 0x51, 0x04, 0x00, 0x2E, 0x91};
  PutProtocolItems(*unit, 3, 1, serial, 1, kDemoInfoLoc, kDemoInfoAdr);
  unit->PokeBlock(32, 0xA0FC, serial);  // the host board's copy, which the description names
  // The type 2 body is the common 134 bytes plus four for the two compatibility versions set
  // below.
  TB body = TypedBody(138, 7, "PT04", 1, {3, 2, 0}, "Tone Shaper", "@ FM",
                      "Tone Shaper @ FM, studio B rack 2");
  body[134] = 3;  // upgrader compatibility 3.1
  body[135] = 1;
  body[136] = 3;  // software compatibility 3.12
  body[137] = 12;
  PutBlock(*unit, kDemoInfoLoc, kDemoInfoAdr, 2, body);
  // The tables come first, because the three steps after it identify the unit through a new
  // machine and use the description and variable table stored here. Presets precede the actions
  // and schedule that recall them.
  PutCurrentTables(unit);
  PutPasswords(unit);
  PutPresets(unit);
  PutActionsAndSchedule(unit);
  return unit;
}

// Uses the common body at its exact length of 134, with no compatibility bytes. The preset stores
// stay empty and no passwords, actions or schedule are written, unlike on the current unit.
std::shared_ptr<SimUnit> MakeType1() {
  auto unit = std::make_shared<SimUnit>();
  PutProtocolItems(*unit, 2, 4, {0x00, 0x00, 0x31, 0x7C}, 1, kDemoInfoLoc, kDemoInfoAdr);
  PutBlock(*unit, kDemoInfoLoc, kDemoInfoAdr, 1,
           TypedBody(134, 5, "PT06", 1, {2, 7, 3}, "Tone Shaper Twin", "@ FM", "Twin chain, studio A"));
  PutCurrentTables(unit);
  return unit;
}

std::shared_ptr<SimUnit> MakeType0() {
  auto unit = std::make_shared<SimUnit>();
  PutProtocolItems(*unit, 2, 0, {0x00, 0x00, 0x12, 0x9E}, 0, kDemoInfoLoc, kDemoInfoAdr);
  // Type 0 body: the preset page table lies in the block's location.
  constexpr std::int32_t kPageTable = 0xD200;
  // Length of one record in the page table. The user store's record lies at 0xD200 and the factory
  // store's at 0xD208.
  constexpr std::uint8_t kRecord = 8;
  // This layout differs from TypedBody and ends with the 48-byte text at 77, hence 125 bytes. With
  // its three-byte header the block ends at 0xD07F, well below the page table in the same
  // location.
  TB body(125, 0);
  body[1] = kPageTable >> 8;
  body[2] = kPageTable & 0xFF;
  body[4] = kRecord;
  // Must equal kLegacyPCFatLoc, where the flat file table is formatted.
  body[5] = 0x08;  // first page of the PC file table
  PutText(body, 6, 4, "PT02");
  body[10] = 1;
  body[11] = 9;
  body[12] = 2;
  PutText(body, 13, 48, "Studio Engine");
  PutText(body, 61, 16, "@ NET");
  PutText(body, 77, 48, "Studio Engine @ NET, streaming encoder feed");
  PutBlock(*unit, kDemoInfoLoc, kDemoInfoAdr, 0, body);
  // Each record holds a mark, the number of pages in use, then the pages, padded with zeros to
  // eight bytes. The pages must be those the legacy preset stores are formatted on: 17 to 20 and
  // 13 to 14.
  unit->PokeBlock(kDemoInfoLoc, kPageTable, {'U', 4, 17, 18, 19, 20, 0, 0,   // user store
                                             'U', 2, 13, 14, 0, 0, 0, 0});  // factory store
  PutLegacyIdentity(*unit, "PT02", "Studio Engine NET", {0x00, 0x00, 0x12, 0x9E});
  // The project type must be one that LegacyHostDescription knows. For another it returns an empty
  // text, and the place of the virtual table would not be supplied.
  detail::PutLegacyTables(unit, "PT02");
  return unit;
}

// With its protocol items empty, the unit can be told only by its legacy identity block.
// PutLegacyTables accepts the unidentified result from ReadInfo for this reason and adds the
// host's description itself.
std::shared_ptr<SimUnit> MakeLegacy() {
  auto unit = std::make_shared<SimUnit>();
  // A unit without protocol information answers the first items empty.
  unit->SetInfoItem(0, {});
  unit->SetInfoItem(1, {});
  PutLegacyIdentity(*unit, "PT01", "Studio Engine FM, studio C", {0x00, 0x01, 0x86, 0xA3});
  detail::PutLegacyTables(unit, "PT01");
  return unit;
}

// Holds a maker, not a finished unit, so nothing is built until a name is asked for.
struct Entry {
  DemoUnitInfo info;
  std::function<std::shared_ptr<SimUnit>()> make;
};

// The order here is the order DemoUnits reports, so "demo" must stay at the head of the list.
const std::vector<Entry>& Entries() {
  static const std::vector<Entry> kEntries = {
      {{"demo", "current generation: protocol KZN 3.1, global information type 2, Tone Shaper @ FM"},
       MakeCurrent},
      {{"demo-type1", "protocol KZN 2.4, global information type 1, Tone Shaper Twin @ FM"},
       MakeType1},
      {{"demo-type0", "protocol KZN 2.0, global information type 0 with a preset page table, legacy tables"},
       MakeType0},
      {{"demo-legacy", "legacy generation: no protocol, flat file table, fixed preset grids, Studio Engine @ FM"},
       MakeLegacy},
  };
  return kEntries;
}

}  // namespace

// Each line has five fields parted by semicolons: kind, command, operand and two numbers. Operands
// must match a user preset's path or a name in DemoVariables. The description allows 24 input
// entries, of which these take six.
std::vector<std::string> DemoActionLines() {
  return {
      "Action;Commut;\\Morning\\Drive Time;0;0",  // a contact closure recalls the morning preset
      "Action;WriteVar;Bypass;1;0",                // the bypass switch
      "Test;EqualVar;Input_Source;2;0",            // only while the digital input is selected
      "Action;SetBitNum;Remote_Enable;0;1",
      "NotTest;TstBitVar;GPI1_Function;4;0",
      "Action;AddVar;Output_Level;16;0",           // a level step on a front-panel key
  };
}

std::vector<std::string> DemoScheduleLines() {
  std::vector<std::string> lines;
  const char* weekdays[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday"};
  // Three recalls on each of five weekdays and three weekend lines make 18. A line gives the day,
  // hour, minute and second after two leading fields, then an action in the form of
  // DemoActionLines: 19;30;0 is half past seven in the evening.
  for (const char* day : weekdays) {
    lines.push_back(std::string("1;0;") + day + ";6;0;0;Action;Commut;\\Morning\\Drive Time;0;0");
    lines.push_back(std::string("1;0;") + day + ";12;0;0;Action;Commut;\\Morning\\News Hour;0;0");
    lines.push_back(std::string("1;0;") + day + ";19;30;0;Action;Commut;\\Evening Jazz;0;0");
  }
  lines.push_back("1;0;Saturday;22;0;0;Action;Commut;\\Weekend\\Club Night;0;0");
  lines.push_back("1;0;Sunday;2;0;0;Action;WriteVar;Bypass;0;0");
  lines.push_back("1;0;Sunday;10;0;0;Action;Commut;\\Classical Sunday;0;0");
  return lines;
}

// Fields end with a carriage return. The first is the number of password types, which must match
// PwdCount; each type then gives its name, its password, its number of derogations and that many
// name;state lines. The broadcaster's four names follow the order of Broadcaster.txt, and the last
// type has an empty password and no derogations.
std::string DemoPasswordImage() {
  return "3\r"
         "Broadcaster\r2604\r4\rPresets;1\rScheduler;1\rInputs;0\rClock;1\r"
         "User\r1975\r0\r"
         "Preset\r\r0\r";
}

// The component finds tables through this text, so its numbers must be kept in step with the code
// by hand. Page lists repeat those of the three DemoTable functions, and the serial's place
// repeats the poke in MakeCurrent. When enlarging a table, check its neighbour: 24 input actions
// of 7 bytes take 168 bytes, which fits between 0x4000 and 0x4100.
std::string DemoDescription() {
  return "// Tone Shaper @ FM: where the tables of this unit lie\r\n"
         "PCFatPage1 = 0x30\r\n"
         "PagePC[] = [0x30, 0x31, 0x32]\r\n"
         "PagePreset[] = [0x50, 0x51]      // user presets\r\n"
         "PageFactory[] = [0x58, 0x59]     // factory presets\r\n"
         "\r\n"
         "// Serial number of the host board\r\n"
         "HostSerialNumberSize = 6\r\n"
         "KernelLoc = 32\r\n"
         "HostSerialNumber = 0xA0FC\r\n"
         "\r\n"
         "// The variable of a preset that selects its input\r\n"
         "PresetInputVar = \"Preset_Input\"\r\n"
         "\r\n"
         "// Password table\r\n"
         "PwdVersion = 2\r\n"
         "PwdLoc = 64\r\n"
         "PwdAdr = 0x93C0\r\n"
         "PwdSecuritySize = 1\r\n"
         "PwdCount = 3\r\n"
         "PwdType[] = [\"Broadcaster\", \"User\", \"Preset\"]\r\n"
         "PwdSize = 4\r\n"
         "PwdDerogCount = 1\r\n"
         "PwdDerogType[] = [0]\r\n"
         "PwdDerogSize = 4\r\n"
         "PwdValidSize = 1\r\n"
         "\r\n"
         "// Action table: input entries, no output entries\r\n"
         "ActionsVersion = 1\r\n"
         "ActionsLoc = 64\r\n"
         "ActionsInputAdr = 0x4000\r\n"
         "ActionsOutputAdr = 0x4100\r\n"
         "ActionsSize = 7\r\n"
         "Actions_InputNb = 24\r\n"
         "Actions_OutputNb = 0\r\n"
         "\r\n"
         "// Weekly scheduler\r\n"
         "SchedulVersion = 1\r\n"
         "SchedulLoc = 64\r\n"
         "SchedulAdr = 0x8000\r\n"
         "SchedulActionNb = 350\r\n"
         "SchedulActionSize = 11\r\n"
         "SchedulStateAdr = 65524\r\n";
}

// A group's index is the number its variables carry, so the order must not change. Sizes start at
// 0 and are derived from the variables.
const std::vector<DemoGroup>& DemoVarGroups() {
  static const std::vector<DemoGroup> kGroups = [] {
    std::vector<DemoGroup> groups = {{"VUMeters", 0x70, 0x0000, 0},
                                     {"Settings", 0x71, 0x0000, 0},
                                     {"Preset", 0x72, 0x0000, 0},
                                     {"PlugIns", 0x73, 0x0000, 0},
                                     {"Calibration", 0x74, 0x0000, 0}};
    // The largest offset + size in a group becomes its size. In Calibration the last variable
    // starts at 36 and takes 12 bytes, giving 48. DemoVariables must not call back into this
    // function, since the static would then be initialised within its own initialisation.
    for (const auto& variable : DemoVariables())
      groups[static_cast<std::size_t>(variable.group)].size =
          std::max(groups[static_cast<std::size_t>(variable.group)].size, variable.offset + variable.size);
    return groups;
  }();
  return kGroups;
}

const std::vector<DemoVariable>& DemoVariables() {
  static const std::vector<DemoVariable> kVariables = [] {
    std::vector<DemoVariable> all;
    // Position and offset are set to 0 here and worked out once the list is complete. The order of
    // the add calls within a group therefore decides the memory layout, and a variable inserted in
    // the middle shifts those after it.
    auto add = [&](int group, const std::string& name, int size) { all.push_back({name, size, group, 0, 0}); };
    // Meters: levels in 16 bits, gain reduction per band in 8.
    for (const char* side : {"L", "R"}) {
      add(0, std::string("VU_Input") + side, 2);
      add(0, std::string("VU_Output") + side, 2);
      add(0, std::string("VU_Composite") + side, 2);
    }
    for (int band = 1; band <= 8; ++band) {
      add(0, "VU_GainReduction" + std::to_string(band), 1);
      add(0, "VU_Band" + std::to_string(band) + "Level", 2);
    }
    add(0, "VU_ClipperActivity", 1);
    add(0, "VU_AGCGain", 2);
    add(0, "VU_Loudness", 4);
    // Settings of the unit itself.
    for (const auto& [name, size] : std::vector<std::pair<std::string, int>>{
             {"Input_Source", 1}, {"Input_AnalogGain", 2}, {"Input_DigitalGain", 2}, {"Input_Balance", 1},
             {"Output_Level", 2}, {"Output_Mode", 1}, {"Output_PreEmphasis", 1}, {"Output_PilotLevel", 2},
             {"Clock_Source", 1}, {"Network_Address", 4}, {"Network_Mask", 4}, {"Network_Gateway", 4},
             {"Station_Name", 16}, {"RDS_PS", 8}, {"RDS_PI", 2}, {"Remote_Enable", 1}, {"Remote_Port", 2},
             {"Silence_Threshold", 2}, {"Silence_Delay", 2}, {"Bypass", 1}})
      add(1, name, size);
    for (int gpio = 1; gpio <= 16; ++gpio) {
      add(1, "GPI" + std::to_string(gpio) + "_Function", 1);
      add(1, "GPO" + std::to_string(gpio) + "_Function", 1);
    }
    // What a preset stores: the processing.
    for (const auto& [name, size] : std::vector<std::pair<std::string, int>>{
             {"AGC_Attack", 2}, {"AGC_Release", 2}, {"AGC_Target", 2}, {"AGC_Gate", 2}, {"AGC_Enable", 1},
             {"Stereo_Width", 1}, {"Bass_Enhance", 1}, {"Clipper_Drive", 2}, {"Clipper_Mode", 1},
             {"Limiter_Threshold", 2}, {"Limiter_Release", 2}, {"EQ_LowShelf", 2}, {"EQ_HighShelf", 2},
             {"Preset_Comment", 24}, {"Preset_Input", 1}})
      add(2, name, size);
    // Each band takes 21 bytes, so eight bands fill 168 of the 311 bytes of the Preset group.
    for (int band = 1; band <= 8; ++band)
      for (const auto& [name, size] : std::vector<std::pair<std::string, int>>{
               {"Attack", 2}, {"Release", 2}, {"Threshold", 2}, {"Ratio", 1}, {"Gain", 2}, {"Knee", 1},
               {"Crossover", 4}, {"Lookahead", 2}, {"Hold", 2}, {"Floor", 2}, {"Link", 1}})
        add(2, "Band" + std::to_string(band) + "_" + name, size);
    for (int eq = 1; eq <= 12; ++eq) {
      add(2, "EQ" + std::to_string(eq) + "_Frequency", 4);
      add(2, "EQ" + std::to_string(eq) + "_Gain", 2);
      add(2, "EQ" + std::to_string(eq) + "_Q", 2);
    }
    // Plug-ins and factory calibration.
    for (int slot = 1; slot <= 8; ++slot) {
      add(3, "PlugIn" + std::to_string(slot) + "_Id", 4);
      add(3, "PlugIn" + std::to_string(slot) + "_Enable", 1);
      add(3, "PlugIn" + std::to_string(slot) + "_Param", 8);
    }
    for (const char* channel : {"InL", "InR", "OutL", "OutR"}) {
      add(4, std::string("Cal_") + channel + "Offset", 2);
      add(4, std::string("Cal_") + channel + "Gain", 4);
      add(4, std::string("Cal_") + channel + "Delay", 2);
    }
    add(4, "Cal_Date", 4);
    add(4, "Cal_Technician", 12);
    // Positions and offsets in load order inside each group...
    std::vector<int> next(5, 0), offset(5, 0);
    // Must run before the sort, while the list is still in load order. Variables are packed
    // without gaps: VU_InputL is at position 0 and offset 0, VU_OutputL at 1 and 2, VU_CompositeL
    // at 2 and 4. The sort moves the records but leaves these numbers as they are.
    for (auto& variable : all) {
      variable.position = next[static_cast<std::size_t>(variable.group)]++;
      variable.offset = offset[static_cast<std::size_t>(variable.group)];
      offset[static_cast<std::size_t>(variable.group)] += variable.size;
    }
    // ...and the list sorted by name without regard to case, for the lookups.
    std::sort(all.begin(), all.end(), [](const DemoVariable& a, const DemoVariable& b) {
      return CompareNamesNoCase(a.name, b.name) < 0;
    });
    return all;
  }();
  return kVariables;
}

// Depends on the name and size alone, which lets LegacyValue call it with the other fields at
// zero. Variables over four bytes with no text listed for them, such as the plug-in parameters,
// are filled with zeros.
TB DemoValue(const DemoVariable& variable) {
  TB value(static_cast<std::size_t>(variable.size));
  if (variable.size > 4) {
    // Texts where a name reads as one.
    std::string text = variable.name == "Station_Name" ? "RADIO NORD-EST" : variable.name == "RDS_PS" ? "NORD-EST"
                     : variable.name == "Preset_Comment" ? "factory rock" : variable.name == "Cal_Technician" ? "M. Lefevre"
                                                                                                               : "";
    // Short texts are padded with zeros. A text as long as its field has no terminator: the eight
    // letters of RDS_PS fill all of its eight bytes.
    for (std::size_t i = 0; i < value.size(); ++i) value[i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0;
    return value;
  }
  // A rolling hash of the name, wrapping at 32 bits, gives a repeatable value; its low bytes are
  // stored first. Bypass has one byte, so it keeps just the lowest, which comes to 8. Renaming a
  // variable changes its starting value.
  std::uint32_t seed = 0;
  for (char c : variable.name) seed = seed * 31 + static_cast<std::uint8_t>(c);
  for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<std::uint8_t>(seed >> (8 * i));
  return value;
}

std::string DemoVarsTable() {
  std::string text = "// Tone Shaper @ FM variable table\r\n:FILETYPE;1\r\n:GROUPS\r\n";
  const auto& groups = DemoVarGroups();
  // Writes one line per group with the location in decimal and the address in hexadecimal, as in
  // 2;Preset;114;&H0000;311.
  for (std::size_t g = 0; g < groups.size(); ++g)
    text += std::to_string(g) + ";" + groups[g].name + ";" + std::to_string(groups[g].loc) + ";&H" +
            [&] {
              char hex[8];
              std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(groups[g].adr));
              return std::string(hex);
            }() +
            ";" + std::to_string(groups[g].size) + "\r\n";
  text += ":VARS\r\n// name;size;loc;adr;group;position;attribute\r\n";
  // Here the address is decimal and is the group's address plus the offset, so Cal_Date reads
  // Cal_Date;4;116;32;4;12. Variables over four bytes get a further field of 1; the others leave
  // the attribute out. Lines follow the sorted order while the position field keeps the load
  // order.
  for (const auto& variable : DemoVariables()) {
    const auto& group = groups[static_cast<std::size_t>(variable.group)];
    text += variable.name + ";" + std::to_string(variable.size) + ";" + std::to_string(group.loc) + ";" +
            std::to_string(group.adr + variable.offset) + ";" + std::to_string(variable.group) + ";" +
            std::to_string(variable.position) + (variable.size > 4 ? ";1" : "") + "\r\n";
  }
  return text;
}

// The first page also goes into the information block, and all three are listed in
// DemoDescription. The key text is what the encrypted licence file is sealed with, so it must be
// set when the table is formatted.
const DemoTable& DemoPCFiles() {
  static const DemoTable kTable{{kDemoPCFatPage1, 0x31, 0x32}, 32, 160, 0, 0, "KZN-PCFILES"};
  return kTable;
}

// Its first page is the one TypedBody writes into the information block; both pages are repeated
// in DemoDescription.
const DemoTable& DemoUserPresets() {
  static const DemoTable kTable{{kDemoPresetFatPage1, 0x51}, 16, 128, 15, 0, ""};
  return kTable;
}

// These pages are not in the information block, so the description file is the one place on the
// unit that names them.
const DemoTable& DemoFactoryPresets() {
  static const DemoTable kTable{{0x58, 0x59}, 8, 64, 15, 0, ""};
  return kTable;
}

const std::vector<DemoUnitInfo>& DemoUnits() {
  // Copies names and descriptions without running the makers, so listing the units costs no
  // formatting.
  static const std::vector<DemoUnitInfo> kInfos = [] {
    std::vector<DemoUnitInfo> infos;
    for (const auto& entry : Entries()) infos.push_back(entry.info);
    return infos;
  }();
  return kInfos;
}

// The name must match exactly, case included. Each call builds the unit from the start, so changes
// made to one do not show in the next. An unknown name gives a null pointer, while a failure
// during building arrives as an exception.
std::shared_ptr<sim::SimUnit> MakeDemoUnit(const std::string& name) {
  for (const auto& entry : Entries())
    if (entry.info.name == name) return entry.make();
  return nullptr;
}

}  // namespace zaq::demo
