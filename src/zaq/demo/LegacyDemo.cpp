// SPDX-License-Identifier: Apache-2.0
// The tables of a unit of the legacy generation: the flat PC file table with
// its three configuration files, the virtual table and the variable values,
// and the two preset stores of fixed grids. Everything is written with the
// component's own code (FATOld, PresetOld, DSPVarsFile), as a maintenance
// program would have left it.
#include <algorithm>
#include <map>

#include "zaq/demo/DemoSupport.h"
#include "zaq/demo/DemoUnits.h"
#include "zaq/fat/FATOld.h"
#include "zaq/frame/IFAT.h"
#include "zaq/frame/PCInfo.h"
#include "zaq/services/ResultCodes.h"
#include "zaq/services/Tools.h"
#include "zaq/presets/PresetOld.h"
#include "zaq/vars/DSPVars.h"
#include "zaq/vars/DSPVarsFile.h"

namespace zaq::demo {
namespace {

using detail::Check;

const TB kUserPages{17, 18, 19, 20};
const TB kFactoryPages{13, 14};

// A coded string of the host services, appended.
void PutCoded(TB& out, const std::string& text) {
  const TB coded = Tools().Standard->Code().CodeText(text);
  out.insert(out.end(), coded.begin(), coded.end());
}

TB Head(const std::string& identifier, const std::string& version) {
  const std::string signature = identifier + " 02";
  TB out(signature.begin(), signature.end());
  PutCoded(out, version);
  return out;
}

// A binary variable table: the head, then one record per variable.
TB BinaryTable(const std::string& identifier, const std::string& version, bool hardware) {
  TB out = Head(identifier, version);
  std::uint16_t index = 0;
  for (const auto& v : LegacyVariables()) {
    if (v.hardware != hardware) continue;
    out.push_back(static_cast<std::uint8_t>(index & 0xFF));  // the record's number, not read
    out.push_back(static_cast<std::uint8_t>(index++ >> 8));
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v.adr >> shift));
    out.push_back(v.vloc);
    out.push_back(static_cast<std::uint8_t>(v.size));
    out.push_back(v.size > 4 ? 1 : 0);  // attribute: a text
    PutCoded(out, v.name);
  }
  return out;
}

// The display table: its head, then the menu texts of the front panel.
TB DisplayTable(const std::string& version) {
  TB out = Head("KZN AFCD FILE", version);
  for (const char* line : {"INPUT", "OUTPUT", "PRESETS", "AGC", "BANDS", "CLIPPER", "SYSTEM"}) PutCoded(out, line);
  return out;
}

const LegacyArea& AreaOf(std::uint8_t vloc) {
  for (const auto& area : LegacyAreas())
    if (area.vloc == vloc) return area;
  throw std::logic_error("demo unit: no area for a virtual location");
}

void PutVirtualTable(sim::SimUnit& unit) {
  unit.SetVirtualTable(std::pair{kLegacyVirtualTableLoc, kLegacyVirtualTableAdr});
  for (const auto& area : LegacyAreas()) {
    // The meters have a table of their own, 1,024 bytes on.
    const std::int32_t table = kLegacyVirtualTableAdr + ((area.vloc & 0xF0) == 0x20 ? 1024 : 0);
    unit.PokeBlock(kLegacyVirtualTableLoc, table + 4 * area.vloc,
                   {0x00, area.loc, static_cast<std::uint8_t>(area.adr & 0xFF),
                    static_cast<std::uint8_t>(area.adr >> 8)});
    // The first table maps the meters too, for transfers by virtual location.
    if (table != kLegacyVirtualTableAdr)
      unit.PokeBlock(kLegacyVirtualTableLoc, kLegacyVirtualTableAdr + 4 * area.vloc,
                     {0x00, area.loc, static_cast<std::uint8_t>(area.adr & 0xFF),
                      static_cast<std::uint8_t>(area.adr >> 8)});
  }
  for (const auto& v : LegacyVariables()) {
    const LegacyArea& area = AreaOf(v.vloc);
    unit.PokeBlock(area.loc, area.adr + v.adr, LegacyValue(v));
  }
}

void PutFlatTable(const std::shared_ptr<sim::SimUnit>& unit) {
  auto machine = detail::MachineOn(unit);
  std::shared_ptr<IFAT> table = std::make_shared<FATOld>();
  table->SetLink(machine);
  std::uint8_t version = 0, defVersion = 0, flags = 0;
  TB loc{kLegacyPCFatLoc}, temp{kLegacyPCFatLoc};
  std::int32_t nbDir = 0, nbFile = 0, fixed = 0;
  std::int16_t userDir = 0, userFile = 0;
  Check(table->CreateEmpty(version, loc, temp, nbDir, nbFile, defVersion, flags, "", userDir, userFile, fixed),
        "writing the flat file table");
  for (const auto& file : LegacyFiles()) {
    TB specific(4, 0), data = file.bytes;
    Check(table->AddFile("\\CFG\\" + file.name + ".bin", 0, specific, data), "adding " + file.name);
  }
  machine->Destroy();
}

using detail::DemoPreset;

constexpr DemoPreset kFactory[] = {
    {"\\Rock", nullptr, 1, "02/10/2009", "10:00:00"},      {"\\Pop", nullptr, 3, "02/10/2009", "10:05:00"},
    {"\\Dance", nullptr, 5, "02/10/2009", "10:10:00"},     {"\\Jazz", nullptr, 7, "02/10/2009", "10:15:00"},
    {"\\Classical", nullptr, 8, "02/10/2009", "10:20:00"}, {"\\News-Talk", nullptr, 9, "02/10/2009", "10:25:00"},
    {"\\Sports", nullptr, 10, "02/10/2009", "10:30:00"},   {"\\Oldies", nullptr, 12, "02/10/2009", "10:35:00"},
};

constexpr DemoPreset kUser[] = {
    {"\\Morning\\Drive Time", "\\Rock", 31, "14/01/2011", "06:30:00"},
    {"\\Morning\\News Hour", "\\News-Talk", 32, "14/01/2011", "06:45:00"},
    {"\\Late Jazz", "\\Jazz", 33, "03/03/2012", "23:05:10"},
    {"\\Weekend\\Club Night", "\\Dance", 34, "19/05/2012", "21:40:00"},
};

// A preset's values: the unit's present block with the processing
// variables set apart for each format; a user preset changes a few of its
// factory base's values.
TB PresetValues(const DSPVars& vars, const TB& block, int seed, const TB* base) {
  TB values = base ? *base : block;
  int position = 0;
  for (const auto& v : LegacyVariables()) {
    if ((v.vloc & 0xF0) != 0x60 || v.size > 4) continue;
    ++position;
    const bool tweak = base ? (position % 7 == seed % 7) : (position % 3 != 0);
    if (!tweak) continue;
    std::int32_t offset = -1;
    for (const auto& var : vars.Vars())
      if (var.Name == v.name) offset = var.Offset;
    if (offset < 0) throw std::logic_error("demo unit: no offset for " + v.name);
    for (int b = 0; b < v.size; ++b)
      values.at(static_cast<std::size_t>(offset + b)) = static_cast<std::uint8_t>(seed * 37 + position * 5 + b * 11);
  }
  return values;
}

void PutPresetStores(const std::shared_ptr<sim::SimUnit>& unit, const std::string& projectType) {
  auto machine = detail::MachineOn(unit);
  // A legacy unit keeps no description: the host adds what it knows of the
  // product once identification has set up the tables.
  const Result identified = machine->ReadInfo();
  if (identified != ZAQ_E_UNIDENTIFIED) Check(identified, "identifying the legacy unit");
  if (!machine->Info()->AddFromBuffer(LegacyHostDescription(projectType)))
    throw std::logic_error("demo unit: the host description does not parse");
  Check(machine->ReadVars(), "loading the legacy variable tables");
  TB block;
  Check(machine->DSPVars()->ReadVarsFromMachine(block, "Preset"), "reading the preset group");

  for (const auto& [store, pages] : {std::pair{machine->FactoryPresets(), kFactoryPages},
                                     std::pair{machine->UserPresets(), kUserPages}}) {
    std::uint8_t version = 0, defVersion = 0, flags = 0;
    TB loc = pages, temp = pages;
    std::int32_t nbDir = 0, nbFile = 0, fixed = 0;
    std::int16_t userDir = 0, userFile = 0;
    Check(store->CreateEmpty(version, loc, temp, nbDir, nbFile, defVersion, flags, userDir, userFile, fixed),
          "formatting a legacy preset store");
  }
  for (const auto& preset : kFactory) {
    const TB values = PresetValues(*machine->DSPVars(), block, preset.seed, nullptr);
    detail::AddPreset(*machine, *machine->FactoryPresets(),
                      {preset.name, preset.name, preset.date, preset.time, 0}, values, TB(values.size(), 0xEE),
                      false);
  }
  for (const auto& preset : kUser) {
    TB base;
    Check(machine->FactoryPresets()->GetValues(preset.factory, base, false), "reading a factory preset");
    detail::AddPreset(*machine, *machine->UserPresets(),
                      {preset.name, preset.factory, preset.date, preset.time, 0},
                      PresetValues(*machine->DSPVars(), block, preset.seed, &base), base, true);
  }
  machine->Destroy();
}

}  // namespace

const std::vector<LegacyVariable>& LegacyVariables() {
  static const std::vector<LegacyVariable> kVariables = [] {
    std::vector<LegacyVariable> all;
    std::map<std::uint8_t, std::int32_t> next;  // each area's variables follow one another from 0
    auto add = [&](std::uint8_t vloc, const std::string& name, int size, bool hardware = false) {
      all.push_back({name, vloc, next[vloc], size, hardware});
      next[vloc] += size;
    };
    // Meters.
    for (const char* name : {"VU_InputL", "VU_InputR", "VU_OutputL", "VU_OutputR", "VU_AGCGain"}) add(0x20, name, 2);
    for (int band = 1; band <= 5; ++band) add(0x20, "VU_GainReduction" + std::to_string(band), 1);
    // Settings of the unit, in two areas.
    for (const auto& [name, size] : std::vector<std::pair<std::string, int>>{
             {"Input_Source", 1}, {"Input_AnalogGain", 2}, {"Output_Level", 2}, {"Output_Mode", 1},
             {"Output_PreEmphasis", 1}, {"Bypass", 1}, {"Station_Name", 16}, {"Remote_Enable", 1}})
      add(0x40, name, size);
    for (int gpi = 1; gpi <= 8; ++gpi) add(0x41, "GPI" + std::to_string(gpi) + "_Function", 1);
    // What a preset stores, in two areas: most names are those of the
    // current generation, so presets carry over between the two.
    for (const auto& [name, size] : std::vector<std::pair<std::string, int>>{
             {"AGC_Attack", 2}, {"AGC_Release", 2}, {"AGC_Target", 2}, {"AGC_Gate", 2}, {"AGC_Enable", 1},
             {"Stereo_Width", 1}, {"Bass_Enhance", 1}, {"Clipper_Drive", 2}, {"Clipper_Mode", 1},
             {"Limiter_Threshold", 2}, {"Limiter_Release", 2}, {"EQ_LowShelf", 2}, {"EQ_HighShelf", 2},
             {"Exciter_Drive", 1}})
      add(0x60, name, size);
    for (int band = 1; band <= 5; ++band)
      for (const auto& [name, size] : std::vector<std::pair<std::string, int>>{
               {"Attack", 2}, {"Release", 2}, {"Threshold", 2}, {"Ratio", 1}, {"Gain", 2}})
        add(0x61, "Band" + std::to_string(band) + "_" + name, size);
    add(0xA0, "PlugIn1_Id", 4);
    add(0xA0, "PlugIn1_Enable", 1);
    // Every fixed group holds a variable of "VARSTAB"; the calibration date
    // opens the area the hardware registers of the host board continue.
    add(0xB0, "Cal_Date", 4);
    // The hardware registers of the host board.
    for (const char* channel : {"InL", "InR", "OutL", "OutR"}) add(0xB0, std::string("Cal_") + channel + "Gain", 4, true);
    add(0xB0, "HW_BoardRevision", 1, true);
    add(0xB0, "HW_DSPClock", 2, true);
    // "VARSTAB" is searched by name: its records in ascending order.
    std::stable_sort(all.begin(), all.end(), [](const LegacyVariable& a, const LegacyVariable& b) {
      if (a.hardware != b.hardware) return !a.hardware;
      return !a.hardware && CompareNamesNoCase(a.name, b.name) < 0;
    });
    return all;
  }();
  return kVariables;
}

const std::vector<LegacyArea>& LegacyAreas() {
  static const std::vector<LegacyArea> kAreas = {
      {0x20, 0x22, 0x0000}, {0x40, 0x23, 0x0000}, {0x41, 0x23, 0x0040}, {0x60, 0x24, 0x0000},
      {0x61, 0x24, 0x0040}, {0xA0, 0x25, 0x0000}, {0xB0, 0x26, 0x0000},
  };
  return kAreas;
}

TB LegacyValue(const LegacyVariable& variable) {
  return DemoValue({variable.name, variable.size, 0, 0, 0});
}

std::vector<LegacyFile> LegacyFiles() {
  const std::string vars = "Studio Engine 1.04.2", display = "Studio Engine display 1.04",
                    hard = "SE host board rev.C";
  return {{"VARSTAB", "KZN VTCD FILE", vars, BinaryTable("KZN VTCD FILE", vars, false)},
          {"AFFICHAGE", "KZN AFCD FILE", display, DisplayTable(display)},
          {"HARDREGS", "KZN HDCD FILE", hard, BinaryTable("KZN HDCD FILE", hard, true)}};
}

std::vector<std::string> LegacyFactoryPresetNames() {
  std::vector<std::string> names;
  for (const auto& preset : kFactory) names.emplace_back(preset.name);
  return names;
}

std::vector<std::string> LegacyUserPresetNames() {
  std::vector<std::string> names;
  for (const auto& preset : kUser) names.emplace_back(preset.name);
  return names;
}

std::string LegacyHostDescription(const std::string& projectType) {
  if (projectType != "PT01" && projectType != "PT02" && projectType != "PT03") return {};
  return "// Studio Engine: what the unit does not describe itself\r\n"
         "VirtualTableLoc = 0x21\r\n"
         "VirtualTableAdr = 0x0000\r\n";
}

namespace detail {

void PutLegacyTables(const std::shared_ptr<sim::SimUnit>& unit, const std::string& projectType) {
  PutVirtualTable(*unit);
  PutFlatTable(unit);
  PutPresetStores(unit, projectType);
}

}  // namespace detail
}  // namespace zaq::demo
