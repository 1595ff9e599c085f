// Loading the variable table from the unit's PC file table, and reading and
// writing single variables through the Machine.
#include <gmock/gmock.h>

#include "MachineFixture.h"
#include "fat/FAT.h"
#include "frame/IFAT.h"
#include "frame/services/ResultCodes.h"
#include "vars/DSPVars.h"

namespace zaq::testing {
namespace {

// SetUp runs the identification, so each test starts with a machine that knows its PC file table
// but has not loaded the variables. A test that needs them calls ReadVars itself.
class MachineVarsTest : public MachineTest {
 protected:
  void SetUp() override {
    UseDemo("demo");
    ASSERT_EQ(machine->ReadInfo(), 0);
  }
  // Searches by exact name and throws for an unknown one, so a misspelt name stops the test
  // instead of giving it a wrong row. The reference points into the table that DemoVariables()
  // hands out, so that table must outlive the call.
  const demo::DemoVariable& Variable(const std::string& name) const {
    for (const auto& variable : demo::DemoVariables())
      if (variable.name == name) return variable;
    throw std::logic_error("no demo variable " + name);
  }
  // Deletes through a FAT object of its own. The Machine's table object does not see that, so it
  // is invalidated to make it read the page again.
  void DeleteVarsFile() {
    auto fat = std::make_shared<FAT>();
    fat->SetLink(machine);
    fat->Loc(demo::kDemoPCFatPage1);
    ASSERT_EQ(fat->DeleteFile("\\PCBin\\Vars.csv"), 0);
    machine->PCFiles()->Invalidate();
  }
};

TEST_F(MachineVarsTest, LoadsOnceUnlessForced) {
  ASSERT_EQ(machine->ReadVars(), 0);
  EXPECT_TRUE(machine->VarsRead());
  // Emptied so that the loop below sees only the calls of the second ReadVars. A CopyZAQDataToTB
  // call is taken as the sign that data was fetched from the unit.
  unit->ClearLog();
  EXPECT_EQ(machine->ReadVars(), 0);
  for (const auto& call : unit->Log()) EXPECT_NE(call.member, "CopyZAQDataToTB") << "nothing is read again";
  EXPECT_EQ(machine->ReadVars(true), 0);
  bool read = false;
  for (const auto& call : unit->Log()) read = read || call.member == "CopyZAQDataToTB";
  EXPECT_TRUE(read);
  ExpectProgressBalanced();
  EXPECT_TRUE(Reports().empty());
}

TEST_F(MachineVarsTest, ReadAndWriteOneVariable) {
  TB value;
  EXPECT_EQ(machine->ReadVar(value, "Station_Name"), ZAQ_E_NO_VARIABLE) << "not loaded yet";
  ASSERT_EQ(Reports().size(), 1u);
  ASSERT_EQ(machine->ReadVars(), 0);
  ASSERT_EQ(machine->ReadVar(value, "Station_Name"), 0);
  // The text has 14 characters, so only the first 14 bytes are compared and whatever follows in
  // the variable is left unchecked.
  EXPECT_EQ(TextOf(TB(value.begin(), value.begin() + 14)), "RADIO NORD-EST");
  const auto& level = Variable("Output_Level");
  ASSERT_EQ(machine->ReadVar(value, "Output_Level"), 0);
  EXPECT_EQ(value, demo::DemoValue(level));
  TB written{0x12, 0x34};
  ASSERT_EQ(machine->WriteVar(written, "Output_Level"), 0);
  // A variable lies at its group's address plus its own offset. Peeking there shows that WriteVar
  // changed the unit's memory, which reading back through the Machine would not prove by itself.
  const auto& group = demo::DemoVarGroups()[static_cast<std::size_t>(level.group)];
  EXPECT_EQ(unit->PeekBlock(group.loc, group.adr + level.offset, 2), written);
  ASSERT_EQ(machine->ReadVar(value, "Output_Level"), 0);
  EXPECT_EQ(value, written);
  // Drops the report of the read made before loading, so the count below belongs to the unknown
  // name alone.
  host->Sink().Clear();
  EXPECT_EQ(machine->ReadVar(value, "No_Such_Variable"), ZAQ_E_NO_VARIABLE);
  EXPECT_EQ(Reports().size(), 1u);
}

TEST_F(MachineVarsTest, EveryDemoVariableIsFoundAndHoldsItsValue) {
  ASSERT_EQ(machine->ReadVars(), 0);
  for (const auto& variable : demo::DemoVariables()) {
    TB value;
    ASSERT_EQ(machine->ReadVar(value, variable.name), 0) << variable.name;
    EXPECT_EQ(value, demo::DemoValue(variable)) << variable.name;
  }
  EXPECT_TRUE(Reports().empty());
}

TEST_F(MachineVarsTest, IdentificationClearsTheLoadedState) {
  ASSERT_EQ(machine->ReadVars(), 0);
  // Invalidate alone keeps the loaded state; the identification after it clears that state. From
  // then on reads and writes by name are refused until ReadVars runs again.
  machine->Invalidate();
  EXPECT_TRUE(machine->VarsRead()) << "Invalidate leaves it";
  ASSERT_EQ(machine->ReadInfo(), 0);
  EXPECT_FALSE(machine->VarsRead());
  TB value;
  EXPECT_EQ(machine->ReadVar(value, "Output_Level"), ZAQ_E_NO_VARIABLE);
  EXPECT_EQ(machine->WriteVar(value, "Output_Level"), ZAQ_E_NO_VARIABLE);
}

TEST_F(MachineVarsTest, AMissingTableFileIsReported) {
  DeleteVarsFile();
  // Cleared after the deletion, so the single report counted below comes from ReadVars.
  host->Sink().Clear();
  EXPECT_EQ(machine->ReadVars(), ZAQ_E_UNIDENTIFIED);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].source, "Machine");
  EXPECT_FALSE(machine->VarsRead());
  ExpectProgressBalanced();
}

TEST_F(MachineVarsTest, ATableInTheOtherFormatSwitchesTheObject) {
  // The PC file table's header page no longer reads as the current format.
  unit->Poke(demo::kDemoPCFatPage1, 0xFFFF, 0x00);
  machine->PCFiles()->Invalidate();
  const Result r = machine->ReadVars();
  EXPECT_STREQ(machine->PCFiles()->TypeName(), "FATOld");
  EXPECT_EQ(machine->PCFiles()->Loc(), demo::kDemoPCFatPage1);
  // The legacy file table is read by a later part of this component; until
  // then the second load says so.
  EXPECT_EQ(r, ZAQ_E_UNSUPPORTED);
  EXPECT_FALSE(machine->VarsRead());
}

TEST_F(MachineVarsTest, NoFileTableObject) {
  // This machine gets a host and a link but no ReadInfo, so nothing has given it a file table
  // object. ReadVars then answers with the format code and reports nothing.
  auto bare = Dummy().CreateMachine();
  bare->Upgrade(host);
  bare->Protocole(unit);
  host->Sink().Clear();
  EXPECT_EQ(bare->ReadVars(), ZAQ_E_FORMAT);
  EXPECT_TRUE(Reports().empty());
  bare->Destroy();
}

}  // namespace
}  // namespace zaq::testing
