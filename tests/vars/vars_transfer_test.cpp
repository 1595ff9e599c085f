// SPDX-License-Identifier: Apache-2.0
// Variable values on the unit and in group buffers, group blocks, places, and
// the argument vectors each operation hands the device link.
#include <gmock/gmock.h>

#include <functional>

#include "RunTimeFailure.h"
#include "VarsFixture.h"
#include "zaq/services/ResultCodes.h"

namespace zaq::testing {
namespace {

using Args = std::vector<std::int64_t>;

// Gives each of its tests the same loaded table of four groups and seven variables. The expected
// numbers below are worked out from that table, so a changed line in it changes the results of
// several tests at once.
class VarsTransferTest : public VarsTest {
 protected:
  void SetUp() override {
    VarsTest::SetUp();
    // A group line gives number, name, location, address and size; a variable line gives name,
    // size, location, address, group number and position in the group. Treble, for example, is 4
    // bytes at location 3, address 0x1004, as entry 2 of Settings.
    ASSERT_EQ(LoadText({
                  ":GROUPS",
                  "0;Settings;2;&H1000;8",
                  "1;Preset;3;&H2000;6",
                  "2;Off;0;0;4",
                  "3;Meters;0;&H10;2",
                  ":VARS",
                  "Bass;2;2;&H1000;0;0",
                  "Drive;1;9;&H50;2;0",
                  "Gain;4;3;&H2000;1;0",
                  "Level;2;2;&H1002;0;1",
                  "Meter;2;4;&H10;3;0",
                  "Mix;2;3;&H2004;1;1",
                  "Treble;4;3;&H1004;0;2",  // Settings then spans locations 2 to 3
              }),
              0);
    unit->ClearLog();
  }
  void LoadOneVariable() {
    ASSERT_EQ(LoadText({":GROUPS", "0;Settings;2;&H1000;8", ":VARS", "Solo;2;2;&H1000;0;0"}), 0);
    unit->ClearLog();
  }
};

TEST_F(VarsTransferTest, ReadDirectValueReadsTheVariablesPlace) {
  unit->PokeBlock(2, 0x1002, {0xAB, 0xCD});
  TB value;
  ASSERT_EQ(vars->ReadDirectValue("Level", value), 0);
  EXPECT_EQ(value, (TB{0xAB, 0xCD}));
  ASSERT_EQ(Calls("Read").size(), 1u);
  EXPECT_EQ(Calls("Read")[0].args, (Args{0, 0, 1, 0, 2, 0x1002, 1, 2, 1}));
}

TEST_F(VarsTransferTest, ReadDirectValueTurnsARefusedReadIntoZeros) {
  // A refused read counts as success and yields zeros in the variable's size: the one-byte value
  // comes back as Treble's 4 bytes.
  unit->FailCall("Read", 1, ZAQ_E_READ_REFUSED);
  TB value{1};
  EXPECT_EQ(vars->ReadDirectValue("Treble", value), 0);
  EXPECT_EQ(value, (TB{0, 0, 0, 0}));

  // The failure count runs from this call, not from the start of the log: one Read has been made
  // already and the next one fails. A timeout, unlike a refusal, is returned to the caller.
  unit->FailCall("Read", 1, ZAQ_E_LINK_TIMEOUT);
  value = {7, 7};
  EXPECT_EQ(vars->ReadDirectValue("Treble", value), ZAQ_E_LINK_TIMEOUT);
  EXPECT_EQ(value, (TB{7, 7})) << "a failed read leaves the value";
  EXPECT_TRUE(Reports().empty());
}

TEST_F(VarsTransferTest, WriteDirectValueWritesTheValueAsGiven) {
  // Level is 2 bytes at 0x1002, yet all three bytes go out and the last lands at 0x1004, past its
  // end. The length is up to the caller.
  ASSERT_EQ(vars->WriteDirectValue("Level", {1, 2, 3}), 0);
  ASSERT_EQ(Calls("WWrite").size(), 1u);
  EXPECT_EQ(Calls("WWrite")[0].args, (Args{0, 0, 1, 1, 2, 0x1002, 1}));
  EXPECT_EQ(Calls("WWrite")[0].data, (TB{1, 2, 3})) << "its length is not checked against Size";
  EXPECT_EQ(unit->PeekBlock(2, 0x1002, 3), (TB{1, 2, 3}));

  unit->FailCall("WWrite", 1, ZAQ_E_LINK_FAULT);
  EXPECT_EQ(vars->WriteDirectValue("Level", {1}), ZAQ_E_LINK_FAULT);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(VarsTransferTest, ReadValueTakesOnlyTheBytesTheBufferHolds) {
  struct Case {
    const char* name;
    std::size_t bufferSize;
    TB expected;
  };
  // A variable's bytes start at its address less the group's address. Treble begins at 0x1004 -
  // 0x1000 = 4, so a 6-byte buffer holds only bytes 4 and 5 of it and a 3-byte buffer none. A
  // short buffer gives a shorter or empty value with result 0, not an error.
  for (const Case& c : {Case{"Treble", 8, {4, 5, 6, 7}}, Case{"Treble", 6, {4, 5}}, Case{"Treble", 3, {}},
                        Case{"Level", 8, {2, 3}}, Case{"Bass", 0, {}}}) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.bufferSize));
    TB buffer;
    for (std::size_t i = 0; i < c.bufferSize; ++i) buffer.push_back(static_cast<std::uint8_t>(i));
    TB value{0xEE};
    ASSERT_EQ(vars->ReadValue(buffer, c.name, value), 0);
    EXPECT_EQ(value, c.expected);
  }
  EXPECT_EQ(TransferCalls(), 0u);
}

TEST_F(VarsTransferTest, UnknownNamesAreReported) {
  const std::vector<std::pair<const char*, std::function<Result(const std::string&)>>> ops = {
      {"ReadValue", [&](const std::string& n) { TB v; return vars->ReadValue(TB(8), n, v); }},
      {"ReadDirectValue", [&](const std::string& n) { TB v; return vars->ReadDirectValue(n, v); }},
      {"WriteDirectValue", [&](const std::string& n) { return vars->WriteDirectValue(n, {1}); }},
      {"GetLocAdr", [&](const std::string& n) { std::uint8_t l = 0; std::int32_t a = 0; return vars->GetLocAdr(n, l, a); }},
  };
  for (const auto& [label, op] : ops) {
    // Two of these differ from Level in letter case alone, which pins the lookup as
    // case-sensitive.
    for (const char* name : {"Nope", "level", "LEVEL", ""}) {
      SCOPED_TRACE(std::string(label) + " " + name);
      host->Sink().Clear();
      EXPECT_EQ(op(name), ZAQ_E_NO_VARIABLE);
      ASSERT_EQ(Reports().size(), 1u);
      EXPECT_EQ(Reports()[0].source, "DSPVars");
      EXPECT_EQ(Reports()[0].code, ZAQ_E_NO_VARIABLE);
      EXPECT_EQ(Reports()[0].text, "");
    }
  }
  EXPECT_EQ(TransferCalls(), 0u);
}

TEST_F(VarsTransferTest, ReadVarsFromMachineReadsTheGroupBlock) {
  unit->PokeBlock(2, 0x1000, {1, 2, 3, 4, 5, 6, 7, 8});
  struct Case {
    std::uint8_t location;
    std::int32_t address;
    Args args;
  };
  // The group's own place is used only when location and address are both 0. With one of them
  // nonzero the pair is taken as given: location 0 with 0x3000 stays at location 0 and is not
  // filled in from the group's location 2.
  for (const Case& c : {Case{0, 0, {2, 0x1000, 8, 0}}, Case{0, 0x3000, {0, 0x3000, 8, 0}},
                        Case{7, 0, {7, 0, 8, 0}}, Case{7, 0x40, {7, 0x40, 8, 0}}}) {
    SCOPED_TRACE(c.address);
    unit->ClearLog();
    TB block;
    ASSERT_EQ(vars->ReadVarsFromMachine(block, "Settings", c.location, c.address), 0);
    ASSERT_EQ(Calls("CopyZAQDataToTB").size(), 1u);
    EXPECT_EQ(Calls("CopyZAQDataToTB")[0].args, c.args);
    EXPECT_EQ(block.size(), 8u);
  }
  TB block;
  ASSERT_EQ(vars->ReadVarsFromMachine(block, "Settings"), 0);
  EXPECT_EQ(block, (TB{1, 2, 3, 4, 5, 6, 7, 8}));

  unit->FailCall("CopyZAQDataToTB", 1, ZAQ_E_LINK_TIMEOUT);
  EXPECT_EQ(vars->ReadVarsFromMachine(block, "Settings"), ZAQ_E_LINK_TIMEOUT);
  EXPECT_EQ(block, (TB{1, 2, 3, 4, 5, 6, 7, 8})) << "a failed read leaves the buffer";
  EXPECT_TRUE(Reports().empty());
}

TEST_F(VarsTransferTest, SendVarsToMachineWritesTheGroupBlock) {
  ASSERT_EQ(vars->SendVarsToMachine({9, 8, 7}, "Preset"), 0);
  // An address alone is enough to override the group's place, so this goes to location 0 and not
  // to Preset's location 3. Both calls carry 0xFFFE whether three bytes or one are sent, so that
  // argument follows neither the buffer's length nor the group's size of 6.
  ASSERT_EQ(vars->SendVarsToMachine({6}, "Preset", 0, 0x3000), 0);
  const auto calls = Calls("CopyTBToZAQData");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args, (Args{3, 0x2000, 0xFFFE, 0}));
  EXPECT_EQ(calls[0].data, (TB{9, 8, 7}));
  EXPECT_EQ(calls[1].args, (Args{0, 0x3000, 0xFFFE, 0}));
  EXPECT_EQ(unit->PeekBlock(3, 0x2000, 3), (TB{9, 8, 7}));
}

TEST_F(VarsTransferTest, GetGroupSizeReportsTheBlock) {
  std::int32_t size = -1, adr = -1;
  std::uint8_t loc = 0xEE;
  ASSERT_EQ(vars->GetGroupSize("Preset", size, loc, adr), 0);
  EXPECT_EQ(size, 6);
  EXPECT_EQ(loc, 3);
  EXPECT_EQ(adr, 0x2000);
}

TEST_F(VarsTransferTest, GroupOperationsOnAGroupTheTableLacks) {
  // The name used below, preset, differs from the table's Preset only in case, so group names are
  // matched case-sensitively too. The block and the size must keep these starting values.
  TB block{5};
  std::int32_t size = -1, adr = -1;
  std::uint8_t loc = 0xEE;
  const std::vector<std::pair<std::string, std::function<Result()>>> ops = {
      {"ReadVarsFromMachine", [&] { return vars->ReadVarsFromMachine(block, "preset"); }},
      {"SendVarsToMachine", [&] { return vars->SendVarsToMachine(block, "preset"); }},
      {"GetGroupSize", [&] { return vars->GetGroupSize("preset", size, loc, adr); }},
  };
  for (const auto& [label, op] : ops) {
    SCOPED_TRACE(label);
    host->Sink().Clear();
    EXPECT_EQ(op(), ZAQ_E_NO_VARIABLE);
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].text, "DSPVars:" + label + " no group \"preset\"");
  }
  EXPECT_EQ(block, (TB{5}));
  EXPECT_EQ(size, -1);
  EXPECT_EQ(TransferCalls(), 0u);
}

TEST_F(VarsTransferTest, ATableOfOneVariableReadsNoGroup) {
  // With a single variable loaded, reading a block and asking for a group's size return 0 and
  // leave their outputs alone; the read does so even for a group name the table lacks. A result of
  // 0 therefore does not prove that the buffer was filled.
  LoadOneVariable();
  TB block{5};
  EXPECT_EQ(vars->ReadVarsFromMachine(block, "Settings"), 0);
  EXPECT_EQ(vars->ReadVarsFromMachine(block, "Unknown"), 0);
  EXPECT_EQ(block, (TB{5}));
  std::int32_t size = -1, adr = -1;
  std::uint8_t loc = 0xEE;
  EXPECT_EQ(vars->GetGroupSize("Settings", size, loc, adr), 0);
  EXPECT_EQ(size, -1);
  EXPECT_EQ(loc, 0xEE);
  EXPECT_EQ(adr, -1);
  EXPECT_EQ(TransferCalls(), 0u);
  // Writing a block has no such test.
  EXPECT_EQ(vars->SendVarsToMachine(block, "Settings"), 0);
  EXPECT_EQ(Calls("CopyTBToZAQData").size(), 1u);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(VarsTransferTest, CopyAllGroupsVirtualCopiesEveryPlacedGroup) {
  ASSERT_EQ(vars->CopyAllGroupsVirtual(), 0);
  auto copies = Calls("Copy");
  // Off has size 4 but is skipped for its place. Meters also has location 0, yet its address 0x10
  // is enough to have it copied, so both must be 0 for a skip. The sizes 8, 6 and 2 in the calls
  // match Settings, Preset and Meters in table order.
  ASSERT_EQ(copies.size(), 3u) << "the group at (0, 0) is skipped";
  EXPECT_EQ(copies[0].args, (Args{0, 0, 1, 1, 2, 0, 1, 8, 2, 0}));
  EXPECT_EQ(copies[1].args, (Args{0, 0, 1, 1, 3, 0, 1, 6, 3, 0}));
  EXPECT_EQ(copies[2].args, (Args{0, 0, 1, 1, 4, 0, 1, 2, 4, 0}));

  unit->ClearLog();
  unit->FailCall("Copy", 2, ZAQ_E_LINK_FAULT);
  EXPECT_EQ(vars->CopyAllGroupsVirtual(), ZAQ_E_LINK_FAULT);
  EXPECT_EQ(Calls("Copy").size(), 2u) << "the first failing copy ends the run";
  EXPECT_TRUE(Reports().empty());

  LoadOneVariable();
  EXPECT_EQ(vars->CopyAllGroupsVirtual(), 0);
  EXPECT_TRUE(Calls("Copy").empty()) << "a table of one group copies nothing";
}

TEST_F(VarsTransferTest, FindVarFromLocAdrSearchesTheFirstCoveringGroup) {
  std::string name = "unchanged";
  ASSERT_EQ(vars->FindVarFromLocAdr(2, 0x1002, name), 0);
  EXPECT_EQ(name, "Level");
  ASSERT_EQ(vars->FindVarFromLocAdr(3, 0x1004, name), 0);
  EXPECT_EQ(name, "Treble");
  EXPECT_TRUE(Reports().empty());

  struct Case {
    const char* label;
    std::uint8_t loc;
    std::int32_t adr;
  };
  // Mix really is at location 3, address 0x2004, but Settings comes first and covers location 3,
  // so the search ends there without reaching Preset. Drive at location 9 is missed because its
  // group has one variable, and 0x1001 fails because it lies inside Bass rather than at its start.
  for (const Case& c : {Case{"a later group overlapping an earlier one", 3, 0x2004},
                        Case{"a group of one variable", 9, 0x50}, Case{"no group covers the location", 5, 0},
                        Case{"nothing at that address", 2, 0x1001}}) {
    SCOPED_TRACE(c.label);
    host->Sink().Clear();
    name = "unchanged";
    EXPECT_EQ(vars->FindVarFromLocAdr(c.loc, c.adr, name), ZAQ_E_NO_VARIABLE);
    EXPECT_EQ(name, "unchanged");
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].text, " in FindVarFromLocAdr");
  }

  LoadOneVariable();
  host->Sink().Clear();
  // Solo sits exactly at this place, but as the sole variable of its group it is not found.
  EXPECT_EQ(vars->FindVarFromLocAdr(2, 0x1000, name), ZAQ_E_NO_VARIABLE);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].text, " in FindVarFromLocAdr");
}

TEST_F(VarsTransferTest, GetLocAdrGivesTheVariablesPlace) {
  std::uint8_t loc = 0;
  std::int32_t adr = 0;
  ASSERT_EQ(vars->GetLocAdr("Mix", loc, adr), 0);
  EXPECT_EQ(loc, 3);
  EXPECT_EQ(adr, 0x2004);

  // The table loads with location 300, which exceeds the 255 a byte can hold; the overflow is
  // raised only when GetLocAdr fills its byte output.
  ASSERT_EQ(LoadText({":GROUPS", "0;G;1;0;1", ":VARS", "Far;1;300;0;0;0"}), 0);
  EXPECT_EQ(FailureOf([&] { vars->GetLocAdr("Far", loc, adr); }), kRtOverflow) << "a Loc that is not a byte";
}

// Uses the base fixture, which loads no table, so each operation must stop before it calls the
// link. FindVar and Vars are checked apart, since they answer -1 and an empty list instead of an
// error.
TEST_F(VarsTest, EveryOperationNeedsALoadedTable) {
  TB buffer{1}, value{2};
  std::uint8_t loc = 0;
  std::int32_t size = 0, adr = 0;
  std::string name;
  const std::vector<std::pair<std::string, std::function<Result()>>> ops = {
      {"ReadValue", [&] { return vars->ReadValue(buffer, "A", value); }},
      {"ReadDirectValue", [&] { return vars->ReadDirectValue("A", value); }},
      {"WriteDirectValue", [&] { return vars->WriteDirectValue("A", value); }},
      {"ReadVarsFromMachine", [&] { return vars->ReadVarsFromMachine(buffer, "Preset"); }},
      {"SendVarsToMachine", [&] { return vars->SendVarsToMachine(buffer, "Preset"); }},
      {"GetGroupSize", [&] { return vars->GetGroupSize("Preset", size, loc, adr); }},
      {"CopyAllGroupsVirtual", [&] { return vars->CopyAllGroupsVirtual(); }},
      {"FindVarFromLocAdr", [&] { return vars->FindVarFromLocAdr(1, 2, name); }},
      {"GetLocAdr", [&] { return vars->GetLocAdr("A", loc, adr); }},
  };
  for (const auto& [label, op] : ops) {
    SCOPED_TRACE(label);
    host->Sink().Clear();
    EXPECT_EQ(op(), ZAQ_E_NO_VARIABLE);
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].text, "DSPVars:" + label + " no variable table loaded");
  }
  EXPECT_EQ(TransferCalls(), 0u);
  EXPECT_EQ(vars->FindVar("A"), -1);
  EXPECT_TRUE(vars->Vars().empty());
}

TEST_F(VarsTest, WithoutAMachineLinkOperationsFailAtRunTime) {
  ASSERT_EQ(LoadText({":GROUPS", "0;G;1;0;1", ":VARS", "A;1;1;0;0;0"}), 0);
  // Destroy drops the link but not the tables, so the call gets as far as the missing machine link
  // and ends in a run-time failure rather than a result code.
  vars->Destroy();
  TB value;
  EXPECT_EQ(FailureOf([&] { vars->ReadDirectValue("A", value); }), kRtObjectNotSet);
  EXPECT_EQ(vars->Vars().size(), 1u) << "the tables stay until the object is released";
}

}  // namespace
}  // namespace zaq::testing
