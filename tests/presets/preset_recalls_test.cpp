// SPDX-License-Identifier: Apache-2.0
// Action and scheduler entries that recall user presets, across the changes
// of the user store that move or remove presets: on the demo unit with its
// own action table and week, with power cuts between the writes.
#include <gmock/gmock.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>

#include "MachineFixture.h"
#include "PowerCut.h"
#include "zaq/presets/Preset.h"
#include "zaq/tables/Actions.h"
#include "zaq/tables/Schedul.h"

namespace zaq::testing {
namespace {

// Every entry of both tables that recalls a preset, by list and number.
using Recalls = std::map<std::string, std::string>;

// Reads both tables again and collects their preset recalls under keys such as "input 1", counted
// from 1. An entry that no longer recalls a preset is missing from the map, so a lost recall shows
// as a missing key and a wrong one as another name.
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

// Start with a new demo unit gives a test its first state again; Start with the unit in use puts a
// new host on it, which shows what was really written there.
class PresetRecallsTest : public MachineTest {
 public:
  void SetUp() override { Start(demo::MakeDemoUnit("demo")); }
  void Start(std::shared_ptr<sim::SimUnit> simulated) {
    // The old machine is shut down before the simulated unit under it is replaced; on the first
    // call there may be none.
    if (machine) machine->Destroy();
    Use(std::move(simulated));
    host->Sink().Clear();
    ASSERT_EQ(machine->ReadInfo(), 0);
    ASSERT_EQ(machine->ReadVars(), 0);
  }
  // A cast to a reference throws std::bad_cast when the store is not a Preset.
  Preset& User() const { return dynamic_cast<Preset&>(*machine->UserPresets()); }
  Result Format() {
    // The model copied next describes the table on the unit, so the table has to be loaded first.
    EXPECT_EQ(User().ReadFat(), 0);
    const FatModel m = User().Table().Model();
    // The present pages, counts and flags are handed back to CreateEmpty, so the store is emptied
    // but keeps its layout.
    std::uint8_t version = 1, defVersion = m.FatDefVersion, flags = m.FatFlags;
    TB loc = m.PageNos, temp = m.PageNos;
    std::int32_t nbDir = m.NbDir, nbFile = m.NbFile, fixed = 0;
    // An entry size of 70 bytes, for example, passes 15.
    std::int16_t dirSize = 0, fileSize = static_cast<std::int16_t>(m.FileEntrySize - 55);
    return User().CreateEmpty(version, loc, temp, nbDir, nbFile, defVersion, flags, dirSize, fileSize, fixed);
  }
};

TEST_F(PresetRecallsTest, EntriesFollowMovedPresetsAndLoseRemovedOnes) {
  struct Case {
    const char* what;
    // Takes the fixture, so that a case set up before the loop acts on the machine that Start has
    // just made for it.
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
    // With no recalls on the unit, the comparisons below would pass without testing anything.
    ASSERT_GE(before.size(), 17u) << "the demo's input action and its week";
    ASSERT_EQ(c.change(*this), 0) << c.what;
    EXPECT_TRUE(Reports().empty()) << c.what;

    Recalls expected;
    int emptied = 0;
    for (const auto& [entry, preset] : before) {
      const bool gone = std::find(c.removed.begin(), c.removed.end(), preset) != c.removed.end();
      emptied += gone ? 1 : 0;
      // Compared by name: a preset behind a deleted one may move in the store, yet its entries
      // must still read the same preset.
      if (!gone) expected[entry] = preset;
    }
    int reportedEmpty = 0;
    for (const tRecallChange& change : User().RecallChanges()) {
      // The changes also list entries that followed a moved preset; those are passed over here.
      if (!change.Emptied) continue;
      ++reportedEmpty;
      EXPECT_NE(std::find(c.removed.begin(), c.removed.end(), change.Preset), c.removed.end()) << c.what;
    }
    EXPECT_EQ(reportedEmpty, emptied) << c.what;
    // A fresh host on the same unit sees the same.
    EXPECT_EQ(ReadRecalls(*machine), expected) << c.what;
    // The same unit again, not a new demo unit, so the contents stay and the host has to read them
    // afresh.
    auto unitNow = unit;
    Start(unitNow);
    EXPECT_EQ(ReadRecalls(*machine), expected) << c.what;
    // The entries on variables are untouched.
    EXPECT_EQ(machine->Actions()->Inputs()[1].LinkName, "Bypass") << c.what;
  }
}

// A dry run of a deletion reports what the deletion then reports, reading
// each list once and writing nothing.
TEST_F(PresetRecallsTest, ADryRunReportsWhatTheDeletionThenDoes) {
  // As text, the two lists have to agree in content and order, and a mismatch prints readably.
  auto text = [](const std::vector<tRecallChange>& changes) {
    std::vector<std::string> lines;
    for (const tRecallChange& c : changes)
      lines.push_back(c.List + " " + std::to_string(c.Number) + " (" + c.When + ") " + c.Preset +
                      (c.Emptied ? " emptied" : " follows"));
    return lines;
  };
  struct Case {
    const char* name;
    bool folder;
    bool recalledByNothing;  // the week's entries of the preset are taken out first
    std::size_t removed, emptied, followed;
  };
  // \Morning\Drive Time empties 6 entries and 12 follow; \Morning also takes \Morning\News Hour,
  // which gives 11 and 7, the same sum of 18. \Classical Sunday is the last preset, so no entry
  // has to follow.
  const std::vector<Case> cases = {
      {"\\Morning\\Drive Time", false, false, 1, 6, 12},
      {"\\Evening Jazz", false, true, 1, 0, 2},
      {"\\Morning", true, false, 2, 11, 7},
      {"\\Classical Sunday", false, false, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(demo::MakeDemoUnit("demo"));
    if (c.recalledByNothing) {
      Schedul& week = *machine->Schedul();
      ASSERT_EQ(week.ReadSchedul(), 0);
      std::vector<std::string> lines;
      for (tSchedulAction entry : week.SchedulActions()) {
        std::string line;
        ASSERT_EQ(week.GetOneSchedulString(entry, line), 0);
        // The line is swapped for an empty entry, not dropped, which keeps the places of the other
        // entries in the week.
        lines.push_back(line.find(c.name) == std::string::npos ? line : "0;0;;;;;None;;;;");
      }
      std::string failure;
      ASSERT_EQ(week.ReplaceAll(lines, failure), 0) << failure;
    }
    // The store is loaded and listed before the counters are reset, so that the two reads expected
    // below are the preview's own.
    ASSERT_EQ(User().ReadFat(), 0);
    std::int32_t count = 0;
    std::string list;
    ASSERT_EQ(User().GetFileList(list, count), 0);
    unit->ResetCounters();

    std::vector<tRecallChange> previewed;
    std::size_t removed = 0;
    ASSERT_EQ(User().PreviewRecalls(c.name, c.folder, previewed, &removed), 0);
    for (const char* write : {"WWrite", "Copy", "CopyTBToZAQData"}) EXPECT_EQ(unit->Counters(write).calls, 0u) << write;
    EXPECT_EQ(unit->Counters("CopyZAQDataToTB").calls, 2u) << "the input actions and the week, once each";
    EXPECT_EQ(removed, c.removed);
    const auto emptied = static_cast<std::size_t>(
        std::count_if(previewed.begin(), previewed.end(), [](const tRecallChange& x) { return x.Emptied; }));
    EXPECT_EQ(emptied, c.emptied);
    EXPECT_EQ(previewed.size() - emptied, c.followed);

    ASSERT_EQ(c.folder ? User().DeleteFolder(c.name) : User().Table().DeleteFile(c.name), 0);
    EXPECT_EQ(text(User().RecallChanges()), text(previewed));
    std::int32_t after = 0;
    list.clear();
    ASSERT_EQ(User().GetFileList(list, after), 0);
    // The store's own count has to bear the preview out: deleting \Morning must lower it by 2.
    EXPECT_EQ(static_cast<std::size_t>(count - after), removed);
  }
}

TEST_F(PresetRecallsTest, TheFactoryStoreLeavesTheTablesAlone) {
  const Recalls before = ReadRecalls(*machine);
  auto& factory = dynamic_cast<Preset&>(*machine->FactoryPresets());
  std::string first;
  ASSERT_EQ(factory.FirstFileName("\\", first), 0);
  // Starts with one change in it, so an empty result shows that the preview clears the list it is
  // given.
  std::vector<tRecallChange> previewed{tRecallChange{}};
  ASSERT_EQ(factory.PreviewRecalls(first, false, previewed), 0);
  EXPECT_TRUE(previewed.empty());
  ASSERT_EQ(factory.Table().DeleteFile(first), 0);
  EXPECT_TRUE(factory.RecallChanges().empty());
  EXPECT_EQ(ReadRecalls(*machine), before);
}

// A cut anywhere between the first table write and the last store write
// leaves no entry recalling a preset it did not recall before.
TEST_F(PresetRecallsTest, APowerCutNeverPointsAnEntryAtAnotherPreset) {
  // Read from the unit that SetUp made; each cut then runs on a demo unit built anew in the same
  // way.
  const Recalls before = ReadRecalls(*machine);
  const bool finished = CutUntilFinished(
      200, unit,
      [&](int cut) {
        Start(demo::MakeDemoUnit("demo"));
        // Armed after Start, so that the writes counted are those of the deletion.
        unit->PowerCutAfterWrites(cut);
        (void)User().Table().DeleteFile("\\Morning\\Drive Time");
      },
      [&](int cut, bool) {
        auto unitNow = unit;
        Start(unitNow);
        // An entry already emptied is missing here and passes. What remains must recall the same
        // preset as before, whether the store write came through or not.
        for (const auto& [entry, preset] : ReadRecalls(*machine)) {
          const auto was = before.find(entry);
          ASSERT_NE(was, before.end()) << "cut after " << cut << " writes: " << entry << " recalls " << preset;
          EXPECT_EQ(preset, was->second) << "cut after " << cut << " writes: " << entry;
        }
      });
  // False would mean that 200 cuts did not reach the end, leaving later writes of the deletion
  // untried.
  EXPECT_TRUE(finished) << "the deletion ran to its end within the cuts tried";
}

}  // namespace
}  // namespace zaq::testing
