// SPDX-License-Identifier: Apache-2.0
// Binary variable tables: records, the fixed groups resolved through the
// unit's virtual table, appending loads, and damaged tables.
#include <gmock/gmock.h>

#include <optional>
#include <tuple>

#include "VarsFixture.h"
#include "zaq/services/ResultCodes.h"

namespace zaq::testing {
namespace {

using ::testing::HasSubstr;

// Loads binary variable tables built from records and checks how the fixed groups find their real
// place on a simulated unit. The fixture writes a virtual table into unit memory and its location
// and address into the machine's info, and both must be in place before CreateDspVarsV0 reads the
// entries. Variables that follow one another from address 0 of a virtual location form a chain,
// which gives them a position and an offset in the group buffer. The tests go on to read values,
// append further tables and break tables or entry reads, comparing result codes, reports and
// recorded calls.
constexpr std::uint8_t kVtLoc = 0x05;
constexpr std::int32_t kVtAdr = 0x0100;

class VarsBinaryTest : public VarsTest {
 protected:
  void SetUp() override {
    VarsTest::SetUp();
    // The load takes the table's place from these two info values, while the call on the unit
    // below gives the unit the same place. If the two disagreed, entries would be read from memory
    // that Map has not filled.
    machine->Info()->Value("VirtualTableLoc", Variant::Byte(kVtLoc));
    machine->Info()->Value("VirtualTableAdr", Variant::Long(kVtAdr));
    unit->SetVirtualTable(std::pair{kVtLoc, kVtAdr});
    // Virtual location 0x20 gets an entry in both tables with different targets. A load that
    // looked in the wrong one would give VUMeters 0x12 and 0x4000 instead of 0x11 and 0x3000.
    Map(0x20, 0x12, 0x4000);
    Map(0x20, 0x11, 0x3000, true);  // the meters' own table
    Map(0x40, 0x10, 0x2000);
    Map(0x41, 0x10, 0x2010);
    Map(0x60, 0x13, 0x0500);
    Map(0x61, 0x13, 0x0508);
    // 0xA0 stays erased: unmapped.
    Map(0xB0, 0x15, 0x0700);
  }
  // Writes the 4-byte entry of virtual location v: a zero byte, the real location, then the low
  // and high byte of the address, so adr must fit in 16 bits. The meters' table starts 1024 bytes,
  // or 256 entries, further on. For v = 0x20 the entry lies at 0x0100 + 0x80 = 0x0180, and at
  // 0x0580 for the meters.
  void Map(int v, std::uint8_t loc, std::int32_t adr, bool meters = false) {
    unit->PokeBlock(kVtLoc, kVtAdr + (meters ? 1024 : 0) + 4 * v,
                    {0x00, loc, static_cast<std::uint8_t>(adr & 0xFF), static_cast<std::uint8_t>(adr >> 8)});
  }
  // Names in ascending order; every fixed group holds a variable.
  static std::vector<BinRecord> Records() {
    // Tests below edit this list by position, counting the unnamed record: index 0 is Cal, 3 is
    // Plug and 6 is SetA. The unnamed record gets no table index, so Plug is variable 2 and SetA
    // variable 5. Adding or moving a record shifts both kinds of number.
    return {
        {"Cal", 0xB0, 0, 2},
        {"Meter", 0x20, 0, 2},
        {"", 0x40, 0, 9},  // no name: skipped
        {"Plug", 0xA0, 0, 1},
        {"Pre1", 0x60, 0, 3},
        {"Pre2", 0x61, 4, 2},  // nothing at address 0 of 0x61
        {"SetA", 0x40, 2, 4, 0x07},
        {"SetB", 0x40, 0, 2},
        {"SetC", 0x41, 0, 1},
        {"SetD", 0x41, 5, 1},  // not chained from address 0
        {"Zed", 0x10, 0, 1},   // no group has code 0x10
    };
  }
};

TEST_F(VarsBinaryTest, GroupsAreResolvedThroughTheVirtualTable) {
  ASSERT_EQ(vars->CreateDspVarsV0(BinaryTable(Records())), 0);
  EXPECT_TRUE(Reports().empty());
  EXPECT_EQ(vars->TableKind(), DSPVars::kBinaryTable);
  EXPECT_TRUE(vars->Sorted());
  ASSERT_EQ(vars->Vars().size(), 10u);
  ASSERT_EQ(vars->Groups().size(), 5u);

  struct ExpectedGroup {
    const char* name;
    std::int16_t code;
    std::uint8_t loc;
    std::int32_t adr, size;
  };
  for (const ExpectedGroup& e : {ExpectedGroup{"VUMeters", 0x20, 0x11, 0x3000, 2},
                                 ExpectedGroup{"Settings", 0x40, 0x10, 0x2000, 0x11},
                                 ExpectedGroup{"Preset", 0x60, 0x13, 0x0500, 8},
                                 ExpectedGroup{"PlugIns", 0xA0, 0xFF, 0xFFFF, 1},
                                 ExpectedGroup{"Calibration", 0xB0, 0x15, 0x0700, 2}}) {
    SCOPED_TRACE(e.name);
    const tDspGroup& g = Group(e.name);
    EXPECT_EQ(g.VirtualLoc, e.code);
    EXPECT_EQ(g.Loc, e.loc);
    EXPECT_EQ(g.Adr, e.adr);
    EXPECT_EQ(g.Size, e.size);
  }
  EXPECT_EQ(Group("Preset").Size, 8) << "the area of 0x61 begins 8 bytes on and holds no chain";

  struct ExpectedVar {
    const char* name;
    std::int16_t pos;
    std::int32_t offset;
  };
  for (const ExpectedVar& e : {ExpectedVar{"SetB", 0, 0}, ExpectedVar{"SetA", 1, 2}, ExpectedVar{"SetC", 2, 16},
                               ExpectedVar{"Pre1", 0, 0}, ExpectedVar{"Meter", 0, 0}}) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(Var(e.name).Pos, e.pos);
    EXPECT_EQ(Var(e.name).Offset, e.offset);
  }
  const tDspGroup& settings = Group("Settings");
  EXPECT_EQ(settings.LastPos, 2);
  EXPECT_EQ(settings.VarIdx, (std::vector<std::int16_t>{static_cast<std::int16_t>(vars->FindVar("SetB")),
                                                          static_cast<std::int16_t>(vars->FindVar("SetA")),
                                                          static_cast<std::int16_t>(vars->FindVar("SetC"))}))
      << "SetD, not chained, takes no position";
  for (const char* name : {"SetD", "Pre2", "Zed"}) {
    EXPECT_EQ(Var(name).Pos, DSPVars::kNoPosition) << name;
    EXPECT_EQ(Var(name).Offset, DSPVars::kNoOffset) << name;
  }

  const tDspVar& a = Var("SetA");
  EXPECT_EQ(a.Adr, 2);
  EXPECT_EQ(a.Loc, 0x40);
  EXPECT_EQ(a.Size, 4);
  EXPECT_EQ(a.Attr, 0x07) << "a starting load keeps the attribute byte";
  EXPECT_EQ(a.GroupName, "Settings");
  EXPECT_EQ(Var("Zed").Group, -1);
  EXPECT_EQ(Var("Zed").GroupName, "");

  // Entry reads: real location, from byte 1 of the entry of the lowest code
  // to the last of the 3 bytes of the highest, one run per table.
  const auto reads = Calls("Read");
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].args,
            (std::vector<std::int64_t>{0, 0, 0, 0, kVtLoc, kVtAdr + 4 * 0x40 + 1, 1, 4 * (0xB0 - 0x40) + 3, 1}));
  EXPECT_EQ(reads[1].args, (std::vector<std::int64_t>{0, 0, 0, 0, kVtLoc, kVtAdr + 1024 + 4 * 0x20 + 1, 1, 3, 1}));

  // A file appended in the same load reads no entry again; a new load does.
  unit->ClearLog();
  ASSERT_EQ(vars->CreateDspVarsV0(BinaryTable({{"Hw", 0x41, 1, 1}}), false), 0);
  EXPECT_TRUE(Calls("Read").empty());
  ASSERT_EQ(vars->CreateDspVarsV0(BinaryTable(Records())), 0);
  EXPECT_EQ(Calls("Read").size(), 2u);
}

TEST_F(VarsBinaryTest, ValuesReachTheRealMemoryOfTheirArea) {
  ASSERT_EQ(vars->CreateDspVarsV0(BinaryTable(Records())), 0);
  // These bytes go to the real location 0x10, not to virtual 0x40. SetA has address 2 and size 4,
  // so it must come back as the third to sixth byte.
  unit->PokeBlock(0x10, 0x2000, {1, 2, 3, 4, 5, 6});
  unit->Poke(0x10, 0x2010, 0x77);

  TB value;
  ASSERT_EQ(vars->ReadDirectValue("SetA", value), 0);
  EXPECT_EQ(value, (TB{3, 4, 5, 6}));
  TB block;
  ASSERT_EQ(vars->ReadVarsFromMachine(block, "Settings"), 0);
  // 17 bytes are the group's full size, including the unused stretch before SetC at offset 16.
  ASSERT_EQ(block.size(), 17u);
  ASSERT_EQ(vars->ReadValue(block, "SetC", value), 0);
  EXPECT_EQ(value, (TB{0x77}));

  // The unit refuses reads of an unmapped virtual location: zeros.
  value = {9, 9, 9};
  // The three old bytes must shrink to the variable's size of 1. The refusal shows in the unit's
  // log alone: the caller gets 0 and nothing is reported.
  ASSERT_EQ(vars->ReadDirectValue("Plug", value), 0);
  EXPECT_EQ(value, (TB{0}));
  EXPECT_EQ(unit->Log().back().result, ZAQ_E_READ_REFUSED);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(VarsBinaryTest, AppendingLoadScansAndMarksAttributes) {
  ASSERT_EQ(vars->CreateDspVarsV0(BinaryTable(Records(), "KZN HDCD FILE 02")), 0);
  const std::vector<BinRecord> hard = {
      {"Hw_b", 0x40, 6, 2, 0x05},  // continues the chain of 0x40
      {"Hw_a", 0xB0, 2, 1, 0x00},
      {"Aaa", 0x10, 0, 1, 0x80},
  };
  // Passing false appends to the loaded table. The new variables take indices 10 to 12 in record
  // order, and since Hw_b after Zed breaks the name order, the table no longer counts as sorted.
  ASSERT_EQ(vars->CreateDspVarsV0(BinaryTable(hard, "KZN VTCD FILE 02"), false), 0);
  EXPECT_TRUE(Reports().empty());
  EXPECT_FALSE(vars->Sorted());
  ASSERT_EQ(vars->Vars().size(), 13u);
  EXPECT_EQ(vars->Vars()[10].Name, "Hw_b");
  EXPECT_EQ(vars->FindVar("Aaa"), 12) << "found by scanning although out of name order";
  EXPECT_EQ(vars->FindVar("SetA"), 5);
  EXPECT_EQ(vars->FindVar("hw_b"), -1) << "the scan compares exactly";
  EXPECT_EQ(vars->FindVarEx("hw_b", true), 10);
  // An appending load replaces the attribute byte: the nonzero 0x05 and 0x80 both become 0x40, and
  // 0x00 becomes 0x20.
  EXPECT_EQ(Var("Hw_b").Attr, 0x40);
  EXPECT_EQ(Var("Hw_a").Attr, 0x20);
  EXPECT_EQ(Var("Aaa").Attr, 0x40);
  EXPECT_EQ(Var("SetA").Attr, 0x07) << "records of the first load keep theirs";
  // Hw_b starts at address 6, where SetA ends, and so joins the chain. That moves SetC from
  // position 2 to 3, while its offset and the group size hold because the area of 0x41 still
  // begins at 16. Positions read before an append may therefore be stale.
  EXPECT_EQ(Var("Hw_b").Offset, 6);
  EXPECT_EQ(Var("Hw_b").Pos, 2);
  EXPECT_EQ(Var("SetC").Pos, 3);
  EXPECT_EQ(Group("Settings").Size, 0x11);
  EXPECT_EQ(Var("Hw_a").Offset, 2);
  EXPECT_EQ(Group("Calibration").Size, 3);
}

// A variable that no chain reaches, first in its group's load order. It had
// offset 0: its value was the first variable's bytes, and a buffer held one
// placed variable twice and carried a record that overwrote the first one.
TEST_F(VarsBinaryTest, AVariableNoChainReachesHasNoPlaceInTheGroupBuffer) {
  std::vector<BinRecord> records = Records();
  // Index 6 puts Set0 just before SetA, which keeps the names ascending. Its address 7 lies past
  // the chain's end at 6, so no chain reaches it.
  records.insert(records.begin() + 6, BinRecord{"Set0", 0x40, 7, 2});
  ASSERT_EQ(vars->CreateDspVarsV0(BinaryTable(records)), 0);
  auto index = [&](const char* name) { return static_cast<std::int16_t>(vars->FindVar(name)); };
  EXPECT_EQ(Group("Settings").VarIdx, (std::vector<std::int16_t>{index("SetB"), index("SetA"), index("SetC")}));
  EXPECT_EQ(Group("Settings").LastPos, 2);
  EXPECT_EQ(Var("Set0").Offset, DSPVars::kNoOffset);
  EXPECT_EQ(Var("Set0").GroupName, "Settings") << "still of its group";

  TB block(17);
  // Distinct bytes from 0xA0 to 0xB0 make a value copied from a wrong offset visible.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(0xA0 + i);
  for (const char* name : {"Set0", "SetD", "Pre2", "Zed"}) {
    SCOPED_TRACE(name);
    host->Sink().Clear();
    TB value{0xEE};
    // A refused read must leave the caller's value as it was, which the 0xEE shows.
    EXPECT_EQ(vars->ReadValue(block, name, value), ZAQ_E_NO_VARIABLE);
    EXPECT_EQ(value, TB{0xEE});
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].text, std::string("DSPVars:ReadValue \"") + name + "\" has no place in a group buffer");
  }
  TB value;
  EXPECT_EQ(vars->ReadDirectValue("Set0", value), 0) << "its place on the unit stays";

  // Each placed variable once, in position order, and nothing for the others.
  TB encoded;
  ASSERT_EQ(vars->EncodeGroup(block, encoded, "Settings", false, {}), 0);
  TB expected;
  // An encoded record is the coded name, one size byte and the value bytes.
  for (const auto& [name, offset, size] : {std::tuple{"SetB", 0, 2}, std::tuple{"SetA", 2, 4}, std::tuple{"SetC", 16, 1}}) {
    PutCoded(expected, name);
    expected.push_back(static_cast<std::uint8_t>(size));
    expected.insert(expected.end(), block.begin() + offset, block.begin() + offset + size);
  }
  EXPECT_EQ(encoded, expected);

  // Records of such variables, as earlier buffers carried them, take no place.
  TB stale;
  for (const auto& [name, byte] : {std::pair{"SetB", 0x01}, std::pair{"Set0", 0xEE}, std::pair{"SetD", 0xDD}}) {
    PutCoded(stale, name);
    stale.insert(stale.end(), {2, static_cast<std::uint8_t>(byte), static_cast<std::uint8_t>(byte)});
  }
  TB decoded;
  // Positions in the encoded text count from 1.
  std::int32_t position = 1;
  ASSERT_EQ(vars->DecodeGroup(decoded, std::string(stale.begin(), stale.end()), position, false, std::nullopt, "Settings"),
            0);
  TB zeros(17, 0);
  // Only SetB's two bytes arrive. The buffer keeps the group's 17 bytes, with zeros wherever no
  // accepted record supplied a value.
  zeros[0] = zeros[1] = 0x01;
  EXPECT_EQ(decoded, zeros);

  // An appended variable may complete a chain: SetD then has its place.
  ASSERT_EQ(vars->CreateDspVarsV0(BinaryTable({{"Hw_c", 0x41, 1, 4}}), false), 0);
  EXPECT_EQ(Var("SetD").Pos, 4);
  EXPECT_EQ(Var("SetD").Offset, 21);
  EXPECT_EQ(Group("Settings").VarIdx, (std::vector<std::int16_t>{index("SetB"), index("SetA"), index("SetC"),
                                                                 index("Hw_c"), index("SetD")}));
  EXPECT_EQ(Var("Set0").Offset, DSPVars::kNoOffset);
}

TEST_F(VarsBinaryTest, ZeroSizeVariablesEndTheirChainStep) {
  std::vector<BinRecord> records = Records();
  // Cal keeps address 0 but takes no bytes, so the chain looks for address 0 again and must go on
  // to Cal2 rather than pick Cal once more. Both end up at offset 0 with positions of their own.
  records[0] = {"Cal", 0xB0, 0, 0};
  records.insert(records.begin() + 1, BinRecord{"Cal2", 0xB0, 0, 2});
  ASSERT_EQ(vars->CreateDspVarsV0(BinaryTable(records)), 0);
  EXPECT_EQ(Var("Cal").Pos, 0);
  EXPECT_EQ(Var("Cal2").Pos, 1);
  EXPECT_EQ(Var("Cal2").Offset, 0);
  EXPECT_EQ(Group("Calibration").Size, 2);
}

TEST_F(VarsBinaryTest, RefusesTablesWithoutASignature) {
  TB table = BinaryTable(Records(), "KZN VTCD FILE 03");
  EXPECT_EQ(vars->CreateDspVarsV0(table), ZAQ_E_BAD_VAR_TABLE);
  ASSERT_EQ(Reports().size(), 1u);
  // This refusal carries the result code with an empty text, unlike the cut-short tables, whose
  // report names a byte.
  EXPECT_EQ(Reports()[0].text, "");
  EXPECT_EQ(vars->CreateDspVarsV0(TB{'K', 'Z', 'N'}), ZAQ_E_BAD_VAR_TABLE);
  EXPECT_TRUE(Calls("Read").empty());
}

TEST_F(VarsBinaryTest, RecordsCutShortAreRefusedNamingTheByte) {
  const TB table = BinaryTable({{"Name", 0x40, 0, 1}});
  // 16 bytes of signature, 12 of description and 15 for the single record. Counted from 1, the
  // description starts at byte 17 and the record at byte 29, the numbers that the reports name
  // wherever the cut falls inside them.
  ASSERT_EQ(table.size(), 16u + 12u + 9u + 6u);
  struct Case {
    std::size_t length;
    const char* text;
  };
  for (const Case& c : {Case{16, "description at byte 17 cut short"}, Case{17, "description at byte 17 cut short"},
                        Case{23, "description at byte 17 cut short"}, Case{30, "record at byte 29 cut short"},
                        Case{36, "record at byte 29 cut short"}, Case{38, "record at byte 29 cut short"},
                        Case{41, "record at byte 29 cut short"}}) {
    SCOPED_TRACE(c.length);
    host->Sink().Clear();
    EXPECT_EQ(vars->CreateDspVarsV0(TB(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(c.length))),
              ZAQ_E_BAD_VAR_TABLE);
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].text, std::string("DSPVars:CreateDspVarsV0 ") + c.text);
  }
  // A lone byte after the last record starts no record.
  TB padded = BinaryTable(Records());
  padded.push_back(0);
  host->Sink().Clear();
  EXPECT_EQ(vars->CreateDspVarsV0(padded), 0);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(VarsBinaryTest, EveryFixedGroupMustHoldAVariable) {
  std::vector<BinRecord> records = Records();
  // Index 3 is Plug because the unnamed record before it counts in this list.
  records.erase(records.begin() + 3);  // Plug
  EXPECT_EQ(vars->CreateDspVarsV0(BinaryTable(records)), ZAQ_E_BAD_VAR_TABLE);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].text, "DSPVars:FinishTables group \"PlugIns\" holds no variable");
  // The check for empty groups comes before the first entry read, so a refused table costs no
  // traffic with the unit.
  EXPECT_TRUE(Calls("Read").empty());
}

TEST_F(VarsBinaryTest, TheVirtualTablePlaceMustBeDescribed) {
  struct Case {
    const char* label;
    Variant loc, adr;
    const char* text;
  };
  // A null here means the value is left out of the info, not stored as null. 300 is a valid number
  // but does not fit the one byte of a location.
  for (const Case& c : {Case{"no Loc", Variant::MakeNull(), Variant::Long(kVtAdr), "has no VirtualTableLoc"},
                        Case{"no Adr", Variant::Byte(kVtLoc), Variant::MakeNull(), "has no VirtualTableAdr"},
                        Case{"Loc not a number", Variant::Text("five"), Variant::Long(kVtAdr), "is not a unit address"},
                        Case{"Loc above a byte", Variant::Long(300), Variant::Long(kVtAdr), "is not a unit address"}}) {
    SCOPED_TRACE(c.label);
    host->Sink().Clear();
    // Log and info are cleared for each case, so that neither the fixture's values nor earlier
    // calls can hide a failure.
    unit->ClearLog();
    machine->Info()->Clear();
    if (!c.loc.IsNull()) machine->Info()->Value("VirtualTableLoc", c.loc);
    if (!c.adr.IsNull()) machine->Info()->Value("VirtualTableAdr", c.adr);
    EXPECT_EQ(vars->CreateDspVarsV0(BinaryTable(Records())), ZAQ_E_BAD_VAR_TABLE);
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_THAT(Reports()[0].text, HasSubstr(c.text));
    EXPECT_TRUE(Calls("Read").empty());
  }
}

TEST_F(VarsBinaryTest, AFailedEntryReadEndsTheLoad) {
  unit->FailCall("Read", 2, ZAQ_E_LINK_TIMEOUT);  // the meter table's entries, after the main one's
  EXPECT_EQ(vars->CreateDspVarsV0(BinaryTable(Records())), ZAQ_E_LINK_TIMEOUT);
  EXPECT_TRUE(Reports().empty()) << "link results pass unreported";
  for (const char* name : {"VUMeters", "Settings", "Preset", "Calibration"}) {
    EXPECT_EQ(Group(name).Loc, 0) << name;
    EXPECT_EQ(Group(name).Size, 0) << name;
  }
  EXPECT_EQ(Calls("Read").size(), 2u);
}

TEST_F(VarsBinaryTest, AppendingNeedsALoadedTable) {
  // With no table to append to, the result is ZAQ_E_NO_VARIABLE and not the code for a bad table,
  // although the bytes passed in are well formed.
  EXPECT_EQ(vars->CreateDspVarsV0(BinaryTable(Records()), false), ZAQ_E_NO_VARIABLE);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].text, "DSPVars:CreateDspVarsV0 no variable table loaded");
  EXPECT_FALSE(vars->HasTable());
}

}  // namespace
}  // namespace zaq::testing
