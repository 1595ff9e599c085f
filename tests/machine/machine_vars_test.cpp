// SPDX-License-Identifier: Apache-2.0
// Loading the variable table from the unit's PC file table, and reading and
// writing single variables through the Machine.
#include <gmock/gmock.h>

#include <functional>
#include <map>

#include "MachineFixture.h"
#include "zaq/fat/FAT.h"
#include "zaq/fat/FATOld.h"
#include "zaq/frame/IFAT.h"
#include "zaq/services/ResultCodes.h"
#include "zaq/vars/DSPVars.h"
#include "vars/VarsFixture.h"

namespace zaq::testing {
namespace {

class MachineVarsTest : public MachineTest {
 protected:
  void SetUp() override {
    UseDemo("demo");
    ASSERT_EQ(machine->ReadInfo(), 0);
  }
  const demo::DemoVariable& Variable(const std::string& name) const {
    for (const auto& variable : demo::DemoVariables())
      if (variable.name == name) return variable;
    throw std::logic_error("no demo variable " + name);
  }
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
  EXPECT_EQ(TextOf(TB(value.begin(), value.begin() + 14)), "RADIO NORD-EST");
  const auto& level = Variable("Output_Level");
  ASSERT_EQ(machine->ReadVar(value, "Output_Level"), 0);
  EXPECT_EQ(value, demo::DemoValue(level));
  TB written{0x12, 0x34};
  ASSERT_EQ(machine->WriteVar(written, "Output_Level"), 0);
  const auto& group = demo::DemoVarGroups()[static_cast<std::size_t>(level.group)];
  EXPECT_EQ(unit->PeekBlock(group.loc, group.adr + level.offset, 2), written);
  ASSERT_EQ(machine->ReadVar(value, "Output_Level"), 0);
  EXPECT_EQ(value, written);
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
  host->Sink().Clear();
  EXPECT_EQ(machine->ReadVars(), ZAQ_E_UNIDENTIFIED);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].source, "Machine");
  EXPECT_FALSE(machine->VarsRead());
  ExpectProgressBalanced();
}

// A legacy flat table written over the current one at the PC table's page:
// the current format no longer loads there, so ReadVars switches PCFiles to
// the flat table and loads its two binary variable tables.
class LegacyVarsTest : public MachineVarsTest {
 protected:
  static constexpr std::uint8_t kVtLoc = 0xE5;
  static constexpr std::int32_t kVtAdr = 0x0100;

  void SetUp() override {
    MachineVarsTest::SetUp();
    ASSERT_TRUE(unit->IsErased(kVtLoc));
    machine->Info()->Value("VirtualTableLoc", Variant::Byte(kVtLoc));
    machine->Info()->Value("VirtualTableAdr", Variant::Long(kVtAdr));
    unit->SetVirtualTable(std::pair{kVtLoc, kVtAdr});
    Map(0x20, 0xE6, 0x4000, true);
    Map(0x40, 0xE6, 0x2000);
    Map(0x60, 0xE6, 0x0500);
    Map(0xB0, 0xE6, 0x0700);
  }
  void Map(int v, std::uint8_t loc, std::int32_t adr, bool meters = false) {
    unit->PokeBlock(kVtLoc, kVtAdr + (meters ? 1024 : 0) + 4 * v,
                    {0x00, loc, static_cast<std::uint8_t>(adr & 0xFF), static_cast<std::uint8_t>(adr >> 8)});
  }
  // Every fixed group holds a variable; 0xA0 stays unmapped.
  static TB VarsTable() {
    return BinaryTable({{"Cal", 0xB0, 0, 2}, {"Meter", 0x20, 0, 2}, {"Plug", 0xA0, 0, 1}, {"Pre1", 0x60, 0, 3},
                        {"SetA", 0x40, 0, 4}});
  }
  static TB HardTable() { return BinaryTable({{"Hw_a", 0xB0, 2, 1}}, "KZN HDCD FILE 02"); }
  void PutFlatTable(const std::vector<std::pair<std::string, TB>>& files) {
    auto flat = std::make_shared<FATOld>();
    flat->SetLink(machine);
    std::uint8_t version = 0, defVersion = 0, flags = 0;
    TB loc{demo::kDemoPCFatPage1}, temp{demo::kDemoPCFatPage1};
    std::int32_t nbDir = 0, nbFile = 0, fixed = 0;
    std::int16_t userDir = 0, userFile = 0;
    ASSERT_EQ(flat->CreateEmpty(version, loc, temp, nbDir, nbFile, defVersion, flags, "", userDir, userFile, fixed), 0);
    for (const auto& [path, bytes] : files) {
      TB specific(4, 0), data = bytes;
      ASSERT_EQ(flat->AddFile(path, 0, specific, data), 0) << path;
    }
    machine->PCFiles()->Invalidate();
    host->Sink().Clear();
  }
};

TEST_F(LegacyVarsTest, ATableInTheOtherFormatSwitchesTheObject) {
  PutFlatTable({{"\\CFG\\varstab.bin", VarsTable()}, {"\\CFG\\hardregs.bin", HardTable()}});
  ASSERT_EQ(machine->ReadVars(true), 0);
  EXPECT_STREQ(machine->PCFiles()->TypeName(), "FATOld");
  EXPECT_EQ(machine->PCFiles()->Loc(), demo::kDemoPCFatPage1);
  EXPECT_TRUE(machine->VarsRead());
  std::vector<std::string> names;
  for (const auto& var : machine->DSPVars()->Vars()) names.push_back(var.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"Cal", "Meter", "Plug", "Pre1", "SetA", "Hw_a"}))
      << "the hardware registers are appended";
  EXPECT_TRUE(Reports().empty());
  ExpectProgressBalanced();
}

TEST_F(LegacyVarsTest, AMissingHardwareTableFailsWithTheFileTableCode) {
  PutFlatTable({{"VARSTAB", VarsTable()}});
  EXPECT_EQ(machine->ReadVars(true), ZAQ_E_NO_FILE);
  EXPECT_STREQ(machine->PCFiles()->TypeName(), "FATOld");
  EXPECT_FALSE(machine->VarsRead());
  EXPECT_TRUE(Reports().empty());
  ExpectProgressBalanced();
}

TEST_F(LegacyVarsTest, AMissingVariableTableIsReported) {
  PutFlatTable({{"HARDREGS", HardTable()}});
  EXPECT_EQ(machine->ReadVars(true), ZAQ_E_UNIDENTIFIED);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].source, "Machine");
  EXPECT_EQ(Reports()[0].code, ZAQ_E_UNIDENTIFIED);
  EXPECT_FALSE(machine->VarsRead());
}

// A page in neither format: the flat table's refusal is the result.
TEST_F(MachineVarsTest, APageInNeitherFormatIsRefusedByBoth) {
  unit->Poke(demo::kDemoPCFatPage1, 0xFFFF, 0x00);
  machine->PCFiles()->Invalidate();
  host->Sink().Clear();
  EXPECT_EQ(machine->ReadVars(), ZAQ_E_FORMAT);
  EXPECT_STREQ(machine->PCFiles()->TypeName(), "FAT") << "a failed try of the other format changes nothing";
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].source, "FATOld");
  EXPECT_FALSE(machine->VarsRead());
  ExpectProgressBalanced();
}

// A current table whose header the writers would overrun is refused, and
// stays a table of its own class: once mended it loads.
TEST_F(MachineVarsTest, ADamagedTableOfTheCurrentFormatKeepsItsClass) {
  auto fat = std::dynamic_pointer_cast<FAT>(machine->PCFiles());
  ASSERT_NE(fat, nullptr);
  ASSERT_EQ(fat->ReadFat(), 0);
  const std::int32_t at = fat->Model().DirDescAdr + 5;
  const std::uint8_t size = unit->Peek(demo::kDemoPCFatPage1, at);
  unit->Poke(demo::kDemoPCFatPage1, at, static_cast<std::uint8_t>(size - 1));
  fat->Invalidate();
  host->Sink().Clear();
  EXPECT_EQ(machine->ReadVars(), ZAQ_E_FORMAT);
  EXPECT_EQ(machine->PCFiles(), fat);
  unit->Poke(demo::kDemoPCFatPage1, at, size);
  EXPECT_EQ(machine->ReadVars(), 0);
  EXPECT_TRUE(machine->VarsRead());
}

// A link call that fails while the table loads, the try of the other format
// included, ends the load with the link's own code, reported once: never a
// table in neither format, nor a missing table file. The code a link returns
// is the link's whatever its value. The next load reads the unit again.
TEST_F(LegacyVarsTest, AFailingLinkCallIsNeverAMissingOrAnotherTable) {
  struct Start {
    const char* what;
    std::function<void()> prepare;
    const char* loadedClass;
  };
  const std::vector<Start> starts = {
      {"the current table", [&] { machine->PCFiles()->Invalidate(); }, "FAT"},
      {"the current table, tried as a flat one first", [&] { ASSERT_EQ(machine->ChooseFat(0), 0); }, "FAT"},
      {"a flat table, tried as a current one first",
       [&] {
         ASSERT_EQ(machine->ChooseFat(1), 0);
         PutFlatTable({{"VARSTAB", VarsTable()}, {"HARDREGS", HardTable()}});
       },
       "FATOld"},
  };
  for (const auto& start : starts) {
    SCOPED_TRACE(start.what);
    start.prepare();
    unit->ClearLog();
    ASSERT_EQ(machine->ReadVars(true), 0);
    EXPECT_STREQ(machine->PCFiles()->TypeName(), start.loadedClass);
    const std::map<std::string, int> calls = LinkCallsByMember(*unit);
    for (const Result code : {ZAQ_E_LINK_FAULT, ZAQ_E_NO_FILE, Result{0}}) {
      for (const auto& [member, count] : calls) {
        for (int n = 1; n <= count; ++n) {
          SCOPED_TRACE(member + " call " + std::to_string(n) + (code == 0 ? " throws" : " fails"));
          start.prepare();
          host->Sink().Clear();
          if (code == 0)
            unit->ThrowCall(member, n);
          else
            unit->FailCall(member, n, code);
          const Result r = machine->ReadVars(true);
          EXPECT_EQ(r, code == 0 ? kRtInvalidCall : code);
          ASSERT_FALSE(Reports().empty());
          EXPECT_EQ(Reports().back().source, "Machine");
          EXPECT_EQ(Reports().back().code, r);
          EXPECT_THAT(Reports().back().text, ::testing::StartsWith("Machine:ReadVars the device link's " + member));
          // Before it, at most the flat table object's refusal of the current table.
          for (std::size_t i = 0; i + 1 < Reports().size(); ++i) {
            EXPECT_EQ(Reports()[i].source, "FATOld");
            EXPECT_EQ(Reports()[i].code, ZAQ_E_FORMAT);
          }
          EXPECT_LE(Reports().size(), 2u);
          EXPECT_FALSE(machine->VarsRead());
          ExpectProgressBalanced();
          unit->ClearFaults();
          EXPECT_EQ(machine->ReadVars(true), 0);
          EXPECT_STREQ(machine->PCFiles()->TypeName(), start.loadedClass);
        }
      }
    }
  }
}

// One variable read or written over a link that fails: the link's code,
// reported once with the call; the unit is left as it was.
TEST_F(MachineVarsTest, AFailedLinkCallOfOneVariableIsReportedOnce) {
  ASSERT_EQ(machine->ReadVars(), 0);
  const auto& level = Variable("Output_Level");
  const auto& group = demo::DemoVarGroups()[static_cast<std::size_t>(level.group)];
  const TB before = unit->PeekBlock(group.loc, group.adr + level.offset, 2);
  TB value, written{0x12, 0x34};
  struct Case {
    const char* member;
    std::function<Result()> call;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"Read", [&] { return machine->ReadVar(value, "Output_Level"); }, "Machine:ReadVar the device link's Read of 2 "},
      {"WWrite", [&] { return machine->WriteVar(written, "Output_Level"); },
       "Machine:WriteVar the device link's WWrite of 2 "},
  };
  for (const auto& c : cases) {
    host->Sink().Clear();
    unit->FailCall(c.member, 1, ZAQ_E_LINK_FAULT);
    EXPECT_EQ(c.call(), ZAQ_E_LINK_FAULT) << c.member;
    ASSERT_EQ(Reports().size(), 1u) << c.member;
    EXPECT_EQ(Reports()[0].code, ZAQ_E_LINK_FAULT);
    EXPECT_THAT(Reports()[0].text, ::testing::StartsWith(c.text));
  }
  EXPECT_EQ(unit->PeekBlock(group.loc, group.adr + level.offset, 2), before);
}

TEST_F(MachineVarsTest, NoFileTableObject) {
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
