// Action and scheduler entries that recall user presets, across the changes
// of the user store that move or remove presets: on the demo unit with its
// own action table and week, with power cuts between the writes.
#include <gmock/gmock.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>

#include "MachineFixture.h"
#include "presets/Preset.h"
#include "tables/Actions.h"
#include "tables/Schedul.h"

namespace zaq::testing {
namespace {

// Every entry of both tables that recalls a preset, by list and number.
using Recalls = std::map<std::string, std::string>;

Recalls ReadRecalls(Machine& machine) {
  Recalls recalls;
  EXPECT_EQ(machine.Actions()->ReadActions(), 0);
  EXPECT_EQ(machine.Schedul()->ReadSchedul(), 0);
  const auto& inputs = machine.Actions()->Inputs();
  for (std::size_t i = 0; i < inputs.size(); ++i)
    if (inputs[i].Type != AT_None && inputs[i].Oper == AOp_Commut) recalls["input " + std::to_string(i + 1)] = inputs[i].LinkName;
  const auto& week = machine.Schedul()->SchedulActions();
  for (std::size_t i = 0; i < week.size(); ++i)
    if (week[i].InUse && week[i].Action.Type != AT_None && week[i].Action.Oper == AOp_Commut)
      recalls["scheduled " + std::to_string(i + 1)] = week[i].Action.LinkName;
  return recalls;
}

class PresetRecallsTest : public MachineTest {
 public:
  void SetUp() override { Start(demo::MakeDemoUnit("demo")); }
  void Start(std::shared_ptr<sim::SimUnit> simulated) {
    if (machine) machine->Destroy();
    Use(std::move(simulated));
    host->Sink().Clear();
    ASSERT_EQ(machine->ReadInfo(), 0);
    ASSERT_EQ(machine->ReadVars(), 0);
  }
  Preset& User() const { return dynamic_cast<Preset&>(*machine->UserPresets()); }
  Result Format() {
    EXPECT_EQ(User().ReadFat(), 0);
    const FatModel m = User().Table().Model();
    std::uint8_t version = 1, defVersion = m.FatDefVersion, flags = m.FatFlags;
    TB loc = m.PageNos, temp = m.PageNos;
    std::int32_t nbDir = m.NbDir, nbFile = m.NbFile, fixed = 0;
    std::int16_t dirSize = 0, fileSize = static_cast<std::int16_t>(m.FileEntrySize - 55);
    return User().CreateEmpty(version, loc, temp, nbDir, nbFile, defVersion, flags, dirSize, fileSize, fixed);
  }
};

TEST_F(PresetRecallsTest, EntriesFollowMovedPresetsAndLoseRemovedOnes) {
  struct Case {
    const char* what;
    std::function<Result(PresetRecallsTest&)> change;
    std::vector<std::string> removed;
  };
  const std::vector<Case> cases = {
      {"deleting a preset before others",
       [](PresetRecallsTest& t) { return t.User().Table().DeleteFile("\\Morning\\Drive Time"); },
       {"\\Morning\\Drive Time"}},
      {"deleting the last preset", [](PresetRecallsTest& t) { return t.User().Table().DeleteFile("\\Classical Sunday"); },
       {"\\Classical Sunday"}},
      {"deleting a folder", [](PresetRecallsTest& t) { return t.User().DeleteFolder("\\Morning"); },
       {"\\Morning\\Drive Time", "\\Morning\\News Hour"}},
      {"formatting the store", [](PresetRecallsTest& t) { return t.Format(); },
       {"\\Morning\\Drive Time", "\\Morning\\News Hour", "\\Evening Jazz", "\\Weekend\\Club Night",
        "\\Classical Sunday"}},
  };
  for (const auto& c : cases) {
    Start(demo::MakeDemoUnit("demo"));
    const Recalls before = ReadRecalls(*machine);
    ASSERT_GE(before.size(), 17u) << "the demo's input action and its week";
    ASSERT_EQ(c.change(*this), 0) << c.what;
    EXPECT_TRUE(Reports().empty()) << c.what;

    Recalls expected;
    int emptied = 0;
    for (const auto& [entry, preset] : before) {
      const bool gone = std::find(c.removed.begin(), c.removed.end(), preset) != c.removed.end();
      emptied += gone ? 1 : 0;
      if (!gone) expected[entry] = preset;
    }
    int reportedEmpty = 0;
    for (const tRecallChange& change : User().RecallChanges()) {
      if (!change.Emptied) continue;
      ++reportedEmpty;
      EXPECT_NE(std::find(c.removed.begin(), c.removed.end(), change.Preset), c.removed.end()) << c.what;
    }
    EXPECT_EQ(reportedEmpty, emptied) << c.what;
    // A fresh host on the same unit sees the same.
    EXPECT_EQ(ReadRecalls(*machine), expected) << c.what;
    auto unitNow = unit;
    Start(unitNow);
    EXPECT_EQ(ReadRecalls(*machine), expected) << c.what;
    // The entries on variables are untouched.
    EXPECT_EQ(machine->Actions()->Inputs()[1].LinkName, "Bypass") << c.what;
  }
}

TEST_F(PresetRecallsTest, TheFactoryStoreLeavesTheTablesAlone) {
  const Recalls before = ReadRecalls(*machine);
  auto& factory = dynamic_cast<Preset&>(*machine->FactoryPresets());
  std::string first;
  ASSERT_EQ(factory.FirstFileName("\\", first), 0);
  ASSERT_EQ(factory.Table().DeleteFile(first), 0);
  EXPECT_TRUE(factory.RecallChanges().empty());
  EXPECT_EQ(ReadRecalls(*machine), before);
}

// A cut anywhere between the first table write and the last store write
// leaves no entry recalling a preset it did not recall before.
TEST_F(PresetRecallsTest, APowerCutNeverPointsAnEntryAtAnotherPreset) {
  const Recalls before = ReadRecalls(*machine);
  bool finished = false;
  for (int cut = 0; !finished && cut < 200; ++cut) {
    Start(demo::MakeDemoUnit("demo"));
    unit->PowerCutAfterWrites(cut);
    (void)User().Table().DeleteFile("\\Morning\\Drive Time");
    finished = !unit->PowerIsCut();
    unit->ClearFaults();
    auto unitNow = unit;
    Start(unitNow);
    for (const auto& [entry, preset] : ReadRecalls(*machine)) {
      const auto was = before.find(entry);
      ASSERT_NE(was, before.end()) << "cut after " << cut << " writes: " << entry << " recalls " << preset;
      EXPECT_EQ(preset, was->second) << "cut after " << cut << " writes: " << entry;
    }
  }
  EXPECT_TRUE(finished) << "the deletion ran to its end within the cuts tried";
}

}  // namespace
}  // namespace zaq::testing
