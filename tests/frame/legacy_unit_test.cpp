// SPDX-License-Identifier: Apache-2.0
// A unit of the legacy generation end to end: identification sets up the
// flat file table and the preset grids without a description file, the host
// adds what the unit does not describe, and the variables come from
// "VARSTAB" and then "HARDREGS", their groups placed through the virtual
// table.
#include <gmock/gmock.h>

#include "MachineFixture.h"
#include "zaq/fat/FATOld.h"
#include "zaq/services/ResultCodes.h"
#include "zaq/presets/PresetOld.h"
#include "zaq/tables/Password.h"
#include "zaq/vars/DSPVars.h"
#include "zaq/vars/DSPVarsFile.h"
#include "zaq/vars/PresetHeaderInfo.h"

namespace zaq::testing {
namespace {

class LegacyUnitTest : public MachineTest {
 protected:
  // What a host does with such a unit: identification, then its own
  // description of the product.
  void Identify() {
    ASSERT_EQ(machine->ReadInfo(), ZAQ_E_UNIDENTIFIED);
    EXPECT_TRUE(Reports().empty()) << "the missing description file is not reported";
    ASSERT_TRUE(machine->Info()->AddFromBuffer(demo::LegacyHostDescription(Key("ProjectType").AsText())));
  }
};

TEST_F(LegacyUnitTest, IdentificationSetsUpTheLegacyTables) {
  for (const char* name : {"demo-legacy", "demo-type0"}) {
    UseDemo(name);
    Identify();
    auto files = std::dynamic_pointer_cast<FATOld>(machine->PCFiles());
    ASSERT_NE(files, nullptr) << name;
    EXPECT_EQ(files->Loc(), demo::kLegacyPCFatLoc);
    ASSERT_EQ(files->ReadFat(), 0);
    std::vector<std::string> names;
    for (const auto& entry : files->Entries()) names.push_back(entry.Name);
    EXPECT_THAT(names, ::testing::ElementsAre("VARSTAB", "AFFICHAGE", "HARDREGS")) << name;
    for (const auto& store : {machine->UserPresets(), machine->FactoryPresets()})
      EXPECT_NE(std::dynamic_pointer_cast<PresetOld>(store), nullptr) << name;
    std::string list;
    std::int32_t count = 0;
    ASSERT_EQ(machine->UserPresets()->GetFileList(list, count), 0);
    EXPECT_EQ(count, static_cast<std::int32_t>(demo::LegacyUserPresetNames().size())) << name;
    ExpectProgressBalanced();
    machine->Destroy();
    host->Sink().Clear();
  }
}

TEST_F(LegacyUnitTest, VariablesLoadFromBothTablesAndReadThroughTheVirtualTable) {
  UseDemo("demo-legacy");
  Identify();
  unit->ClearLog();
  ASSERT_EQ(machine->ReadVars(), 0);
  ASSERT_TRUE(machine->VarsRead());
  // "VARSTAB" first, "HARDREGS" appended after it.
  const DSPVars& vars = *machine->DSPVars();
  EXPECT_EQ(vars.TableKind(), DSPVars::kBinaryTable);
  EXPECT_FALSE(vars.Sorted()) << "an appending load leaves the list unsorted";
  ASSERT_EQ(vars.Vars().size(), demo::LegacyVariables().size());
  EXPECT_EQ(vars.Vars().back().Name, demo::LegacyVariables().back().name);
  EXPECT_EQ(vars.Vars().back().Attr, 0x20) << "appended records take 0x20 / 0x40";

  // Every value reads back as the unit holds it; the groups sit where the
  // virtual table puts their lowest area.
  for (const auto& v : demo::LegacyVariables()) {
    TB value;
    ASSERT_EQ(machine->ReadVar(value, v.name), 0) << v.name;
    EXPECT_EQ(value, demo::LegacyValue(v)) << v.name;
  }
  struct Place {
    const char* group;
    std::uint8_t loc;
  };
  for (const Place p : {Place{"VUMeters", 0x22}, Place{"Settings", 0x23}, Place{"Preset", 0x24},
                        Place{"PlugIns", 0x25}, Place{"Calibration", 0x26}}) {
    std::int32_t size = 0;
    std::uint8_t loc = 0;
    std::int32_t adr = 0;
    ASSERT_EQ(machine->DSPVars()->GetGroupSize(p.group, size, loc, adr), 0) << p.group;
    EXPECT_EQ(loc, p.loc) << p.group;
    EXPECT_GT(size, 0) << p.group;
  }
  // A write lands at the variable's real place.
  TB gain{0x01, 0x02};
  ASSERT_EQ(machine->WriteVar(gain, "Band2_Gain"), 0);
  TB back;
  ASSERT_EQ(machine->ReadVar(back, "Band2_Gain"), 0);
  EXPECT_EQ(back, (TB{0x01, 0x02}));
  EXPECT_TRUE(Reports().empty());
  ExpectProgressBalanced();
}

TEST_F(LegacyUnitTest, LegacyPresetsHoldTheirValuesAndFactoryBases) {
  UseDemo("demo-legacy");
  Identify();
  ASSERT_EQ(machine->ReadVars(), 0);
  TB jazz, lateJazz;
  ASSERT_EQ(machine->FactoryPresets()->GetValues("\\Jazz", jazz), 0);
  ASSERT_EQ(machine->UserPresets()->GetValues("\\Late Jazz", lateJazz), 0);
  std::int32_t size = 0;
  std::uint8_t loc = 0;
  std::int32_t adr = 0;
  ASSERT_EQ(machine->DSPVars()->GetGroupSize("Preset", size, loc, adr), 0);
  EXPECT_EQ(static_cast<std::int32_t>(jazz.size()), size);
  EXPECT_EQ(lateJazz.size(), jazz.size());
  EXPECT_NE(lateJazz, jazz);
  const auto* store = dynamic_cast<PresetOld*>(machine->UserPresets().get());
  ASSERT_NE(store, nullptr);
  std::set<std::string> bases;
  for (const auto& slot : store->Slots())
    if (!slot.Free) bases.insert(slot.Factory);
  EXPECT_EQ(bases, (std::set<std::string>{"\\Rock", "\\News-Talk", "\\Jazz", "\\Dance"}));
}

// The password table of a legacy unit is of a version this system does not
// read: a preset buffer is written without a preset password, and without a
// report, instead of failing on every legacy unit.
TEST_F(LegacyUnitTest, PresetBuffersOfALegacyUnitCarryNoPresetPassword) {
  UseDemo("demo-legacy");
  Identify();
  ASSERT_EQ(machine->ReadVars(), 0);
  TB values;
  ASSERT_EQ(machine->UserPresets()->GetValues("\\Late Jazz", values), 0);
  auto header = std::make_shared<PresetHeaderInfo>();
  header->Factory = "\\Jazz";
  header->DateC = header->DateM = "03/03/2012";
  header->HeureC = header->HeureM = "23:05:10";
  TB buffer, base;
  ASSERT_EQ(machine->FactoryPresets()->GetValues("\\Jazz", base), 0);
  ASSERT_EQ(machine->DSPVarsFile()->SaveToBuffer(values, buffer, "Preset", header, Variant::Bytes(base)), 0);
  EXPECT_TRUE(Reports().empty());
  EXPECT_FALSE(machine->Pwd()->IsRead()) << "the table is not asked";
  TB back;
  std::shared_ptr<PresetHeaderInfo> read;
  ASSERT_EQ(machine->DSPVarsFile()->ReloadFromBuffer(back, buffer, "Preset", read, true), 0);
  EXPECT_EQ(back, values);
  ASSERT_NE(read, nullptr);
  EXPECT_FALSE(read->HasPassword);
  EXPECT_EQ(read->Factory, "\\Jazz");
}

}  // namespace
}  // namespace zaq::testing
