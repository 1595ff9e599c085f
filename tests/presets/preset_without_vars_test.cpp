// SPDX-License-Identifier: Apache-2.0
// Every member whose result is made of variable values, on a Machine whose
// variable table is not loaded (ReadInfo without ReadVars): the stores of
// both generations and the preset and settings buffers. Each refuses with
// 0x80040023, reports it once naming itself, and writes nothing, neither on
// the unit nor on the PC. A backup taken so used to write an empty list and
// succeed.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "PresetFixture.h"
#include "services/TempFolder.h"
#include "zaq/presets/PresetOld.h"
#include "zaq/vars/PresetHeaderInfo.h"

namespace zaq::testing {
namespace {

// Every file under `root`, by path, with its size and a hash of its bytes
// (short enough to read in a failure message).
std::map<std::string, std::string> FilesUnder(const std::filesystem::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    files[e.path().string()] =
        std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(bytes));
  }
  return files;
}

class WithoutVarsTest : public MachineTest {
 protected:
  // What a host does to identify the unit; a legacy unit keeps no
  // description file, so the host adds its own.
  void Identify() {
    if (!legacy) {
      ASSERT_EQ(machine->ReadInfo(), 0);
      return;
    }
    ASSERT_EQ(machine->ReadInfo(), ZAQ_E_UNIDENTIFIED);
    ASSERT_TRUE(machine->Info()->AddFromBuffer(demo::LegacyHostDescription(Key("ProjectType").AsText())));
  }

  // With the variables loaded: a preset of the unit, its buffer, a settings
  // buffer, a backup folder and a preset file, as a host keeps them from an
  // earlier run. Then a new link, which brings a variable table not loaded
  // yet, and identification again.
  void Open(const std::string& unitName) {
    if (machine) machine->Destroy();
    legacy = unitName == "demo-legacy";
    UseDemo(unitName);
    ASSERT_NO_FATAL_FAILURE(Identify());
    ASSERT_EQ(machine->ReadVars(), 0);
    const std::vector<std::string> presets = Names(*machine->UserPresets());
    ASSERT_FALSE(presets.empty());
    preset = presets[0];
    ASSERT_EQ(machine->UserPresets()->GetValues(preset, values), 0);
    factoryValues = ValuesOf(*machine->FactoryPresets(), Names(*machine->FactoryPresets()).at(0));
    auto header = std::make_shared<PresetHeaderInfo>();
    header->DateC = header->DateM = "01/02/2020";
    header->HeureC = header->HeureM = "03:04:05";
    ASSERT_EQ(machine->DSPVarsFile()->SaveToBuffer(values, presetBuffer, "Preset", header,
                                                   Variant::Bytes(factoryValues)),
              0);
    ASSERT_EQ(machine->DSPVars()->ReadVarsFromMachine(settings, "Settings"), 0);
    ASSERT_EQ(machine->DSPVarsFile()->SaveToBuffer(settings, settingsBuffer, "Settings", nullptr), 0);
    backup = folder / "backup";
    std::filesystem::create_directories(backup);
    ASSERT_EQ(machine->UserPresets()->SaveAllToPC(backup), 0);
    ASSERT_EQ(machine->UserPresets()->SavePresetToPC(folder / "kept.$$$", preset), 0);
    ASSERT_GT(FilesUnder(backup).size(), 1u) << "the list and the preset files";

    machine->Protocole(unit);
    ASSERT_NO_FATAL_FAILURE(Identify());
    ASSERT_FALSE(machine->DSPVars()->HasTable());
    host->Sink().Clear();
    unit->ResetCounters();
  }

  IPreset& User() const { return *machine->UserPresets(); }
  DSPVarsFile& Buffers() const { return *machine->DSPVarsFile(); }

  bool legacy = false;
  test::TempFolder folder;
  std::string backup, preset;
  TB values, factoryValues, settings, presetBuffer, settingsBuffer;
};

TEST_F(WithoutVarsTest, EveryMemberMadeOfVariableValuesRefusesAndWritesNothing) {
  using Call = std::function<Result()>;
  struct Row {
    const char* unit;
    const char* source;
    const char* member;
    Call call;
  };
  // Out and in/out arguments are handed over holding a mark, which a
  // refusal leaves as it was.
  const TB mark{0x5A};
  const Call getValues = [&, this]() {
    TB vars = mark;
    const Result r = User().GetValues(preset, vars);
    EXPECT_EQ(vars, mark);
    return r;
  };
  const Call savePreset = [this]() { return User().SavePresetToPC(folder / "one.$$$", preset); };
  const Call saveAll = [this]() { return User().SaveAllToPC(backup); };
  const Call saveAllFresh = [this]() {
    std::filesystem::create_directories(folder / "fresh");
    return User().SaveAllToPC(folder / "fresh");
  };
  const Call restoreAll = [this]() {
    bool useFactory = true;
    return User().RestoreAllFromPC(backup, useFactory);
  };
  const Call addFromPC = [&, this]() {
    bool useFactory = true;
    TB specific{0, 0, 0, 0};
    const Result r = User().AddPresetFromPC(folder / "kept.$$$", "\\Added", useFactory, 0, specific);
    EXPECT_EQ(specific, (TB{0, 0, 0, 0}));
    return r;
  };
  const auto addFromBuffer = [&, this](bool onlyCreateFat) -> Call {
    return [&, this, onlyCreateFat]() {
      bool useFactory = true;
      TB specific{0, 0, 0, 0};
      TB buffer = presetBuffer;
      const Result r = User().AddPresetFromBuffer(buffer, "\\Folder\\Added", useFactory, 0, specific, onlyCreateFat);
      EXPECT_EQ(buffer, presetBuffer);
      return r;
    };
  };
  const Call setValues = [this]() { return User().SetValues(preset, TB(values.size(), 0x11)); };
  const auto saveToBuffer = [&, this](const char* group) -> Call {
    return [&, this, group]() {
      const bool preset = std::string(group) == "Preset";
      auto header = std::make_shared<PresetHeaderInfo>();
      TB buffer = mark;
      const Result r = Buffers().SaveToBuffer(preset ? values : settings, buffer, group,
                                                preset ? header : nullptr, Variant::Bytes(factoryValues));
      EXPECT_EQ(buffer, mark);
      EXPECT_FALSE(header->HasPassword);
      return r;
    };
  };
  const auto reload = [&, this](bool useFactory) -> Call {
    return [&, this, useFactory]() {
      TB vars = mark;
      auto header = std::make_shared<PresetHeaderInfo>();
      const auto given = header;
      const Result r = Buffers().ReloadFromBuffer(vars, presetBuffer, "Preset", header, useFactory);
      EXPECT_EQ(vars, mark);
      EXPECT_EQ(header, given);
      return r;
    };
  };
  const Call reloadSettings = [&, this]() {
    TB vars = mark;
    std::vector<bool> state{true};
    std::shared_ptr<PresetHeaderInfo> header;
    const Result r = Buffers().ReloadSettingsFromBuffer(vars, state, settingsBuffer, "Settings", header);
    EXPECT_EQ(vars, mark);
    EXPECT_EQ(state, std::vector<bool>{true});
    return r;
  };
  const Call shortBuffer = [&, this]() {
    TB vars = mark;
    std::shared_ptr<PresetHeaderInfo> header;
    return Buffers().ReloadFromBuffer(vars, TB{1, 2, 3}, "Preset", header);
  };

  const std::vector<Row> rows = {
      {"demo", "Preset", "GetValues", getValues},
      {"demo", "Preset", "SavePresetToPC", savePreset},
      {"demo", "Preset", "SaveAllToPC", saveAll},
      {"demo", "Preset", "SaveAllToPC", saveAllFresh},
      {"demo", "Preset", "RestoreAllFromPC", restoreAll},
      {"demo", "Preset", "AddPresetFromPC", addFromPC},
      {"demo", "Preset", "AddPresetFromBuffer", addFromBuffer(false)},
      {"demo-legacy", "PresetOld", "GetValues", getValues},
      {"demo-legacy", "PresetOld", "SetValues", setValues},
      {"demo-legacy", "PresetOld", "SavePresetToPC", savePreset},
      {"demo-legacy", "PresetOld", "SaveAllToPC", saveAll},
      {"demo-legacy", "PresetOld", "SaveAllToPC", saveAllFresh},
      {"demo-legacy", "PresetOld", "RestoreAllFromPC", restoreAll},
      {"demo-legacy", "PresetOld", "AddPresetFromPC", addFromPC},
      {"demo-legacy", "PresetOld", "AddPresetFromBuffer", addFromBuffer(false)},
      // The legacy store decodes the buffer even for an entry alone.
      {"demo-legacy", "PresetOld", "AddPresetFromBuffer", addFromBuffer(true)},
      {"demo", "DSPVarsFile", "SaveToBuffer", saveToBuffer("Preset")},
      {"demo", "DSPVarsFile", "SaveToBuffer", saveToBuffer("Settings")},
      {"demo", "DSPVarsFile", "ReloadFromBuffer", reload(false)},
      {"demo", "DSPVarsFile", "ReloadFromBuffer", reload(true)},
      // Not a refusal of the buffer: without the table none can be judged.
      {"demo", "DSPVarsFile", "ReloadFromBuffer", shortBuffer},
      {"demo", "DSPVarsFile", "ReloadSettingsFromBuffer", reloadSettings},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.unit) + ": " + row.source + "." + row.member);
    ASSERT_NO_FATAL_FAILURE(Open(row.unit));
    const TB image = unit->SaveImageBytes();
    const auto files = FilesUnder(folder.path());

    EXPECT_EQ(row.call(), ZAQ_E_NO_VARIABLE);

    EXPECT_EQ(Reports().size(), 1u);
    if (!Reports().empty()) {
      EXPECT_EQ(Reports()[0].source, row.source);
      EXPECT_EQ(Reports()[0].code, ZAQ_E_NO_VARIABLE);
      EXPECT_EQ(Reports()[0].text, std::string(row.source) + ":" + row.member + " no variable table loaded");
    }
    for (const char* write : {"WWrite", "Copy", "CopyTBToZAQData"}) EXPECT_EQ(unit->Counters(write).calls, 0u) << write;
    EXPECT_TRUE(unit->SaveImageBytes() == image) << "the unit's memory changed";
    EXPECT_EQ(FilesUnder(folder.path()), files) << "a PC file was written or removed";
    ExpectProgressBalanced();
  }
}

// An entry of the current store made without values takes nothing from
// the variable table, so it is not refused for want of one.
TEST_F(WithoutVarsTest, AnEntryWithoutValuesIsNotRefused) {
  ASSERT_NO_FATAL_FAILURE(Open("demo"));
  bool useFactory = false;
  TB specific{0, 0, 0, 0}, none;
  EXPECT_EQ(User().AddPresetFromBuffer(none, "\\Placeholder", useFactory, 0, specific, true), 0);
  EXPECT_TRUE(Reports().empty());
}

}  // namespace
}  // namespace zaq::testing
