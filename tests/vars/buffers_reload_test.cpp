// SPDX-License-Identifier: Apache-2.0
// Reloading buffers: the factory base and the flags, how records are matched
// to variables, State, and a save and reload of every group of the demo unit.
#include <gmock/gmock.h>

#include "MachineFixture.h"
#include "RunTimeFailure.h"
#include "BuffersFixture.h"
#include "zaq/demo/DemoUnits.h"

namespace zaq::testing {
namespace {

using State = std::vector<bool>;

// A record flagged 0x55 gives way to the factory value, and one flagged 0xAA always brings its
// own. If the factory values were not asked for or cannot be had, the base is zeros and every
// record's value is used, whatever its flag.
TEST_F(BuffersTest, FlagsKeepTheFactoryValueOnlyWhenTheFactoryValuesAreAtHand) {
  factory->presets["Rock"] = {0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6};
  const TB v3 = Cat({KindLine("UPGVAR VERSION 03"), Header("Rock"), Record("Gain", {1, 2, 3, 4}, 0x55),
                     Record("Mix", {5}, 0xAA)});
  const TB v3OtherFactory = Cat({KindLine("UPGVAR VERSION 03"), Header("Pop"), Record("Gain", {1, 2, 3, 4}, 0x55),
                                 Record("Mix", {5}, 0xAA)});
  const TB v2 = Cat({KindLine("UPGVAR VERSION 02"), Header("Rock"), Record("Gain", {1, 2, 3, 4}), Record("Mix", {5})});
  struct Case {
    const char* what;
    TB buffer;
    bool useFactory;
    TB vars;
    State state;
    std::vector<std::pair<std::string, bool>> asked;
  };
  // Mix is 2 bytes but its record holds one, so byte 5 shows the base: 0xF6 over the factory
  // values, 0 otherwise. The state marks only bytes taken from the buffer, which in the first case
  // is byte 4 alone.
  const Case cases[] = {
      {"factory values at hand", v3, true, {0xF1, 0xF2, 0xF3, 0xF4, 5, 0xF6}, {0, 0, 0, 0, 1, 0}, {{"Rock", false}}},
      {"without UseFactory", v3, false, {1, 2, 3, 4, 5, 0}, {1, 1, 1, 1, 1, 0}, {}},
      {"factory preset missing, unprotected", v3OtherFactory, true, {1, 2, 3, 4, 5, 0}, {1, 1, 1, 1, 1, 0}, {{"Pop", false}}},
      {"version 02 has no flags and no base", v2, true, {1, 2, 3, 4, 5, 0}, {1, 1, 1, 1, 1, 0}, {}},
  };
  for (const Case& c : cases) {
    // The request list is compared with this case's own requests only, and that comparison has to
    // come before the second reload below, which may ask the store again.
    factory->asked.clear();
    host->Sink().Clear();
    TB vars;
    State state;
    std::shared_ptr<PresetHeaderInfo> header;
    ASSERT_EQ(File().ReloadSettingsFromBuffer(vars, state, c.buffer, "Preset", header, c.useFactory), 0) << c.what;
    EXPECT_EQ(vars, c.vars) << c.what;
    EXPECT_EQ(state, c.state) << c.what;
    EXPECT_EQ(factory->asked, c.asked) << c.what;
    // A missing factory preset leaves the store's own report behind, but the reload adds none
    // because the preset is unprotected.
    for (const auto& report : Reports()) EXPECT_EQ(report.source, "StandInFactory") << c.what;

    TB plain;
    ASSERT_EQ(File().ReloadFromBuffer(plain, c.buffer, "Preset", header, c.useFactory), 0) << c.what;
    EXPECT_EQ(plain, c.vars) << c.what;
  }
}

TEST_F(BuffersTest, AFactoryBaseShorterThanItsGroupIsRefused) {
  factory->presets["Rock"] = {0xF1, 0xF2, 0xF3};
  TB vars{0xEE};
  std::shared_ptr<PresetHeaderInfo> header;
  const TB buffer = Cat({KindLine("UPGVAR VERSION 03"), Header("Rock"), Record("Gain", {1, 2, 3, 4}, 0x55)});
  // Gain is flagged to keep the factory value, but the base ends after 3 of its 4 bytes.
  EXPECT_EQ(FailureOf([&] { File().ReloadFromBuffer(vars, buffer, "Preset", header, true); }), kRtSubscript);
  EXPECT_EQ(vars, TB{0xEE});
  // Although the header could be decoded before the failure, it is not handed over: the caller
  // gets the header and values together or neither.
  EXPECT_EQ(header, nullptr);
}

TEST_F(BuffersTest, RecordsAreMatchedByNameInTheGroupAndStateMarksTheBytesWritten) {
  // Names match whatever their case, but only within the requested group, so Gain is skipped like
  // an unknown name. A short value fills just the start of its variable, and a long one is cut at
  // the variable's size so that it cannot spill into the next.
  const TB buffer = Cat({KindLine("UPGVAR SETTING 02"),
                         Record("bASS", {0xB1}),                                  // case differs; shorter
                         Record("Nobody", {1, 2, 3}),                             // unknown
                         Record("Gain", {9, 9, 9, 9}),                            // of the group "Preset"
                         Record("Treble", {0x71, 0x72, 0x73, 0x74, 0x75, 0x76}),  // longer: cut
                         Record("Level", {})});
  TB vars;
  State state;
  std::shared_ptr<PresetHeaderInfo> header;
  ASSERT_EQ(File().ReloadSettingsFromBuffer(vars, state, buffer, "Settings", header), 0);
  EXPECT_EQ(vars, (TB{0xB1, 0, 0, 0, 0x71, 0x72, 0x73, 0x74}));
  // Byte 1 stays unmarked because the record for Bass held one byte, and bytes 2 and 3 because the
  // one for Level held none.
  EXPECT_EQ(state, (State{1, 0, 0, 0, 1, 1, 1, 1}));
  EXPECT_EQ(header, nullptr) << "a settings buffer leaves the header as passed";

  TB preset;
  ASSERT_EQ(File().ReloadFromBuffer(preset, buffer, "Settings", header), 0);
  EXPECT_EQ(preset, vars);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(BuffersTest, RecordOrderDoesNotMatterAndALaterRecordWins) {
  const TB buffer = Cat({KindLine("UPGVAR SETTING 02"), Record("Treble", {4, 4, 4, 4}), Record("Bass", {1, 1}),
                         Record("Bass", {2})});
  TB vars;
  State state;
  std::shared_ptr<PresetHeaderInfo> header;
  ASSERT_EQ(File().ReloadSettingsFromBuffer(vars, state, buffer, "Settings", header), 0);
  // The second Bass record replaces byte 0 only. Byte 1 keeps the 1 from the first record, so
  // records are laid over one another and do not reset the variable.
  EXPECT_EQ(vars, (TB{2, 1, 0, 0, 4, 4, 4, 4}));
  EXPECT_EQ(state, (State{1, 1, 0, 0, 1, 1, 1, 1}));
}

// The demo unit, with its whole variable table read from the unit.
class DemoBuffersTest : public MachineTest {
 protected:
  void SetUp() override {
    UseDemo("demo");
    ASSERT_EQ(machine->ReadInfo(), 0);
    ASSERT_EQ(machine->ReadVars(), 0);
    machine->FactoryPresets(factory);
    // Clears what the reads above may have reported, so a later check for an empty sink covers the
    // test's own calls only.
    host->Sink().Clear();
  }
  TB Read(const std::string& group) {
    TB values;
    // Uses EXPECT because a function that returns a value cannot use ASSERT; after a failed read
    // the caller goes on with whatever was filled in.
    EXPECT_EQ(machine->DSPVars()->ReadVarsFromMachine(values, group), 0) << group;
    return values;
  }
  // Throws on an unknown name, so a misspelt variable ends the test instead of giving a wrong
  // offset. The reference points into the table that DemoVariables() returns, so the table has to
  // outlive this call.
  static const demo::DemoVariable& Variable(const std::string& name) {
    for (const auto& variable : demo::DemoVariables())
      if (variable.name == name) return variable;
    throw std::logic_error("no demo variable " + name);
  }
  std::shared_ptr<StandInFactory> factory = std::make_shared<StandInFactory>();
};

TEST_F(DemoBuffersTest, EveryGroupSurvivesASaveAndAReload) {
  for (const auto& group : demo::DemoVarGroups()) {
    const TB values = Read(group.name);
    // Must hold before the variables are compared, since their offsets are used as iterators into
    // these values.
    ASSERT_EQ(values.size(), static_cast<std::size_t>(group.size)) << group.name;
    for (const auto& variable : demo::DemoVariables()) {
      // A variable names its group by index into DemoVarGroups(), so the index is turned into a
      // name before comparing.
      if (demo::DemoVarGroups()[static_cast<std::size_t>(variable.group)].name != group.name) continue;
      ASSERT_EQ(TB(values.begin() + variable.offset, values.begin() + variable.offset + variable.size),
                demo::DemoValue(variable))
          << variable.name << ": the unit holds the demo value";
    }
    TB buffer;
    auto header = std::make_shared<PresetHeaderInfo>();
    header->Factory = "Rock";
    // Preset cannot be saved without factory values. Giving it its own values flags every record
    // 0x55, yet the reload below takes them from the buffer, as it does not ask for the factory.
    const Variant factoryValues = group.name == "Preset" ? Variant::Bytes(values) : Variant();
    ASSERT_EQ(machine->DSPVarsFile()->SaveToBuffer(values, buffer, group.name, header, factoryValues), 0) << group.name;
    TB reloaded;
    State state;
    std::shared_ptr<PresetHeaderInfo> reloadedHeader;
    ASSERT_EQ(machine->DSPVarsFile()->ReloadSettingsFromBuffer(reloaded, state, buffer, group.name, reloadedHeader), 0)
        << group.name;
    EXPECT_EQ(reloaded, values) << group.name;
    // A fully marked state also shows that the group's variables leave no byte uncovered.
    EXPECT_EQ(state, State(values.size(), true)) << group.name;
    if (group.name == "Preset") {
      ASSERT_TRUE(reloadedHeader);
      EXPECT_EQ(reloadedHeader->Factory, "Rock");
    }
  }
  EXPECT_TRUE(Reports().empty());
}

TEST_F(DemoBuffersTest, APresetReloadedOnItsFactoryTakesOnlyTheValuesThatDiffer) {
  const TB values = Read("Preset");
  const auto& comment = Variable("Preset_Comment");
  const auto& attack = Variable("AGC_Attack");
  TB rock = values;
  // One changed byte is enough to flag the whole comment 0xAA, while the other records keep 0x55.
  rock[static_cast<std::size_t>(comment.offset)] = 'X';
  TB buffer;
  auto header = std::make_shared<PresetHeaderInfo>();
  header->Factory = "Rock";
  ASSERT_EQ(machine->DSPVarsFile()->SaveToBuffer(values, buffer, "Preset", header, Variant::Bytes(rock)), 0);

  // The factory preset has moved on since: its current values count for every
  // record that was saved as the factory's.
  rock[static_cast<std::size_t>(attack.offset)] ^= 0xFF;
  factory->presets["Rock"] = rock;
  TB reloaded;
  State state;
  std::shared_ptr<PresetHeaderInfo> reloadedHeader;
  ASSERT_EQ(machine->DSPVarsFile()->ReloadSettingsFromBuffer(reloaded, state, buffer, "Preset", reloadedHeader, true), 0);
  TB expected = values;
  // The attack value was saved as the factory's, so its first byte follows the changed preset. The
  // comment comes from the buffer and keeps the unit's value, not the X.
  expected[static_cast<std::size_t>(attack.offset)] = rock[static_cast<std::size_t>(attack.offset)];
  EXPECT_EQ(reloaded, expected);
  State marked(values.size(), false);
  // All bytes of the comment are marked and not just the one that differs, because a record is
  // taken or left as a whole.
  for (int i = 0; i < comment.size; ++i) marked[static_cast<std::size_t>(comment.offset + i)] = true;
  EXPECT_EQ(state, marked);
  EXPECT_EQ(factory->asked, (std::vector<std::pair<std::string, bool>>{{"Rock", false}}));
}

}  // namespace
}  // namespace zaq::testing
