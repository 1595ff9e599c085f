// SPDX-License-Identifier: Apache-2.0
// Text variable tables: sections, fields, groups and positions, and the
// tables that are refused.
#include <gmock/gmock.h>

#include <optional>

#include "VarsFixture.h"
#include "zaq/services/ResultCodes.h"

namespace zaq::testing {
namespace {

using ::testing::HasSubstr;

// Loads text variable tables and checks the groups, variables and buffer offsets they produce, or
// the single report that a refused table leaves. A table is a list of lines in sections: group
// records give index, name, location, address and size, variable records give name, size,
// location, address, group, position and an optional attribute. Text goes in as two-byte
// characters, which the loader turns back into Windows-1252 before it splits lines and fields.
// Tests that load repeatedly clear the report sink where they count reports, because reports pile
// up in it.
class VarsTextTest : public VarsTest {};

TEST_F(VarsTextTest, LoadsGroupsVariablesAndLaysOutTheBuffers) {
  // The names ascend without regard to case, "bright" between "Bass" and "Gain", which is what
  // makes the table sorted. Their positions deliberately follow another order than the lines.
  ASSERT_EQ(LoadText({
                ":FILETYPE;1",
                ":GROUPS",
                "0;Settings;2;&H1000;64",
                "1;Preset;&H03;&HD000;&H10",
                ":VARS",
                "Bass;2;7;&H0010;0;1;5",
                "bright;1;6;&HFFFF;0;2",
                "Gain;4;9;-4;1;0;&HFF",
                "Level;3;5;&H12345;0;0",
            }),
            0);
  EXPECT_TRUE(Reports().empty());
  EXPECT_EQ(vars->TableKind(), DSPVars::kTextTable);
  EXPECT_TRUE(vars->Sorted());
  ASSERT_EQ(vars->Vars().size(), 4u) << "the first variable replaces the empty record";
  ASSERT_EQ(vars->Groups().size(), 2u);

  const tDspGroup& settings = Group("Settings");
  EXPECT_EQ(settings.Loc, 2);
  EXPECT_EQ(settings.Adr, 0x1000);
  EXPECT_EQ(settings.Size, 64) << "the declared size stays";
  EXPECT_EQ(settings.LastPos, 2);
  EXPECT_EQ(settings.VirtualLoc, 5) << "the lowest Loc of its variables";
  // VarIdx lists table indices by position: Level, fourth in the table, has position 0, followed
  // by Bass and bright.
  EXPECT_EQ(settings.VarIdx, (std::vector<std::int16_t>{3, 0, 1}));
  const tDspGroup& preset = Group("Preset");
  EXPECT_EQ(preset.Loc, 3);
  EXPECT_EQ(preset.Adr, 0xD000) << "four hexadecimal digits are an address, not a negative word";
  EXPECT_EQ(preset.Size, 16);
  EXPECT_EQ(preset.LastPos, 0);

  struct Expected {
    const char* name;
    std::int16_t size, loc;
    std::int32_t adr;
    std::int16_t group, pos;
    std::int32_t offset;
    std::uint8_t attr;
  };
  // Offsets add up the sizes in position order: Level takes 3 bytes, so Bass starts at 3 and
  // bright at 3 + 2 = 5. Gain starts again at 0 in its own group. An omitted attribute gives 0,
  // &HFFFF stays 65535 as an address, and a decimal address may be negative.
  for (const Expected& e : {Expected{"Level", 3, 5, 0x12345, 0, 0, 0, 0}, Expected{"Bass", 2, 7, 0x10, 0, 1, 3, 5},
                            Expected{"bright", 1, 6, 0xFFFF, 0, 2, 5, 0}, Expected{"Gain", 4, 9, -4, 1, 0, 0, 0xFF}}) {
    SCOPED_TRACE(e.name);
    const tDspVar& v = Var(e.name);
    EXPECT_EQ(v.Size, e.size);
    EXPECT_EQ(v.Loc, e.loc);
    EXPECT_EQ(v.Adr, e.adr);
    EXPECT_EQ(v.Group, e.group);
    EXPECT_EQ(v.GroupName, e.group == 0 ? "Settings" : "Preset");
    EXPECT_EQ(v.Pos, e.pos);
    EXPECT_EQ(v.Offset, e.offset);
    EXPECT_EQ(v.Attr, e.attr);
  }
}

TEST_F(VarsTextTest, SectionNamesInAnyCase) {
  // Whatever follows a semicolon in the section line has no effect on which section it opens.
  for (const char* groups : {":groups", ":Groups", ":GROUPS", ":gRoUpS;ignored"}) {
    SCOPED_TRACE(groups);
    host->Sink().Clear();
    ASSERT_EQ(LoadText({":filetype;1", groups, "0;G;1;0;4", ":vars", "A;4;1;0;0;0"}), 0);
    EXPECT_EQ(Group("G").Size, 4);
    EXPECT_EQ(Var("A").GroupName, "G");
    EXPECT_TRUE(Reports().empty());
  }
}

TEST_F(VarsTextTest, FileTypeVersions) {
  struct Case {
    const char* line;
    bool accepted;
  };
  // A missing or empty version passes like 0 and 1. The case 1.5 shows that the number is not cut
  // to a whole one before it is judged.
  for (const Case& c : {Case{":FILETYPE;1", true}, Case{":FILETYPE", true}, Case{":FILETYPE;", true},
                        Case{":FILETYPE;0", true}, Case{":FILETYPE;1.5", false}, Case{":FILETYPE;2", false},
                        Case{":FILETYPE;&H2", false}}) {
    SCOPED_TRACE(c.line);
    host->Sink().Clear();
    const Result r = LoadText({c.line, ":GROUPS", "0;G;1;0;1", ":VARS", "A;1;1;0;0;0"});
    if (c.accepted) {
      EXPECT_EQ(r, 0);
      EXPECT_TRUE(Reports().empty());
    } else {
      EXPECT_EQ(r, ZAQ_E_BAD_VAR_TABLE);
      ASSERT_EQ(Reports().size(), 1u);
      EXPECT_EQ(Reports()[0].code, ZAQ_E_BAD_VAR_TABLE);
      EXPECT_EQ(Reports()[0].text, "");
    }
  }
}

TEST_F(VarsTextTest, TablesWithoutAGroupsOrVarsSectionFail) {
  // The last list does have a GROUPS section, but an unknown section comes before it. Its report
  // is empty too, instead of complaining about a group that holds no variable.
  for (const auto& lines : std::vector<std::vector<std::string>>{
           {":FILETYPE;1"}, {}, {"A;1;1;0;0;0"}, {":FILETYPE;1", ":PRESETS", ":GROUPS", "0;G;1;0;1"}}) {
    host->Sink().Clear();
    EXPECT_EQ(LoadText(lines), ZAQ_E_BAD_VAR_TABLE);
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].source, "DSPVars");
    EXPECT_EQ(Reports()[0].text, "");
  }
}

TEST_F(VarsTextTest, CommentsBlankLinesTabsAndEarlyRecordsAreSkipped) {
  // The commented-out record and the one without a name both claim position 1 of group 0, as Beta
  // does. If either were taken in, Beta would be refused for a repeated position.
  ASSERT_EQ(LoadText({
                "// generated",
                "A;9;9;9;9;9",  // before any GROUPS or VARS section: ignored
                ":FILETYPE;1",
                "Z;9;9;9;9;9",
                "",
                "  \t ",
                "\t:GROUPS  ",
                "0;Main;1;&H200;8 // trailing comment",
                ":VARS",
                "\tAlpha;2;1;0;0;0\t",
                "// Hidden;2;1;2;0;1",
                ";2;1;2;0;1",  // no name: adds nothing
                "Beta;2;1;2;0;1",
            }),
            0);
  ASSERT_EQ(vars->Vars().size(), 2u);
  EXPECT_EQ(vars->Vars()[0].Name, "Alpha");
  EXPECT_EQ(vars->Vars()[1].Name, "Beta");
  // Beta follows Alpha's 2 bytes directly, so the skipped records took no room in the buffer
  // either.
  EXPECT_EQ(Var("Beta").Offset, 2);
  EXPECT_EQ(Group("Main").Size, 8);
  EXPECT_EQ(vars->FindVar("Hidden"), -1);
  EXPECT_EQ(vars->FindVar("Z"), -1);
}

TEST_F(VarsTextTest, GroupZeroNeedsNoDeclaration) {
  // Group 0 exists from the start with an empty name, so variable A can refer to it. Other groups
  // have to be declared before a variable uses them.
  ASSERT_EQ(LoadText({":GROUPS", "1;Preset;1;0;2", ":VARS", "A;1;1;0;0;0", "B;2;1;0;1;0"}), 0);
  ASSERT_EQ(vars->Groups().size(), 2u);
  EXPECT_EQ(vars->Groups()[0].Name, "");
  EXPECT_EQ(Var("A").Group, 0);
  EXPECT_EQ(Var("B").GroupName, "Preset");
}

TEST_F(VarsTextTest, WideCharactersBeyondOneByteBecomeQuestionMarks) {
  // Neither section line nor the group record holds a small 'x', so the search below finds the one
  // in the name.
  const std::string text = Lines({":GROUPS", "0;G;1;0;1", ":VARS", "AxB;1;1;0;0;0", "\xE9t\xE9;1;1;1;0;1"});
  TB wide = Wide(text);
  // The 'x' arrives as U+263A.
  const std::size_t x = text.find('x') * 2;
  // Characters are stored low byte first, so U+263A becomes 0x3A, 0x26. The index was doubled
  // because each character takes two bytes.
  wide[x] = 0x3A;
  wide[x + 1] = 0x26;
  ASSERT_EQ(vars->CreateDspVarsV1(wide), 0);
  EXPECT_EQ(vars->Vars()[0].Name, "A?B");
  EXPECT_EQ(vars->Vars()[1].Name, "\xE9t\xE9") << "Windows-1252 bytes pass unchanged";

  // A last byte without its pair is a character of its own: the position.
  TB odd = Wide(Lines({":GROUPS", "0;G;1;0;1", ":VARS"}) + "C;1;1;0;0;");
  // Adds the low byte alone. If the loader dropped it, the record's position field would be empty.
  odd.push_back('0');
  ASSERT_EQ(vars->CreateDspVarsV1(odd), 0);
  EXPECT_EQ(Var("C").Pos, 0);
  EXPECT_TRUE(Reports().empty());
}

// Four hexadecimal digits of a size are unsigned, as they are in addresses.
TEST_F(VarsTextTest, HexadecimalSizesAreNeverNegative) {
  struct Case {
    const char* groupSize;
    std::int32_t size;
    const char* varSize;
    std::int16_t var;
  };
  // Read as a signed 16-bit word, &HC000 would be -16384 instead of 49152. Group sizes have 32
  // bits and can hold such values, whereas a variable's size has 16 signed bits, which makes
  // &H7FFF its largest.
  for (const Case& c : {Case{"&HC000", 0xC000, "&H7FFF", 0x7FFF}, Case{"&HFFFF", 0xFFFF, "&HFF", 0xFF},
                        Case{"&H8000", 0x8000, "&H0002", 2}, Case{"&H10000", 0x10000, "2", 2},
                        Case{"49152", 49152, "2", 2}}) {
    SCOPED_TRACE(c.groupSize);
    ASSERT_EQ(LoadText({":GROUPS", std::string("0;Big;1;0;") + c.groupSize, ":VARS",
                        std::string("A;") + c.varSize + ";1;0;0;0", "B;1;1;1;0;1"}),
              0);
    EXPECT_EQ(Group("Big").Size, c.size);
    EXPECT_EQ(Var("A").Size, c.var);
    std::int32_t size = 0;
    std::uint8_t loc = 0;
    std::int32_t adr = 0;
    ASSERT_EQ(vars->GetGroupSize("Big", size, loc, adr), 0);
    EXPECT_EQ(size, c.size);
  }
  // The whole block of such a group travels.
  ASSERT_EQ(LoadText({":GROUPS", "0;Big;1;0;&HC000", ":VARS", "A;1;1;0;0;0", "B;1;1;1;0;1"}), 0);
  TB block;
  ASSERT_EQ(vars->ReadVarsFromMachine(block, "Big"), 0);
  // The read follows the declared size of 49152 bytes, although A and B together cover just 2.
  EXPECT_EQ(block.size(), 0xC000u);
  EXPECT_TRUE(Reports().empty());
}

// A group declared after its variables (group 0 needs no declaration), or
// declared again under another name: its variables take the final name, so
// that a save and reload of the group keeps their values.
TEST_F(VarsTextTest, VariablesTakeTheirGroupsFinalName) {
  // A and B can come before any declaration because they are in group 0. C is loaded while group 1
  // is still called "Other", so its group name has to be settled after the last line and not when
  // its record is read.
  ASSERT_EQ(LoadText({":VARS", "A;2;1;0;0;0", "B;1;1;2;0;1", ":GROUPS", "0;Preset;1;&H100;3", "1;Other;1;0;1", ":VARS",
                      "C;1;1;0;1;0", ":GROUPS", "1;Renamed;1;0;1"}),
            0);
  EXPECT_EQ(Var("A").GroupName, "Preset");
  EXPECT_EQ(Var("B").GroupName, "Preset");
  EXPECT_EQ(Var("C").GroupName, "Renamed");
  EXPECT_EQ(vars->FindGroupByName("Other"), -1);

  // The byte counts match the groups: A with 2 bytes and B with 1 make three for Preset, and C
  // makes one for Renamed.
  for (const auto& [group, values] : {std::pair{"Preset", TB{1, 2, 3}}, std::pair{"Renamed", TB{4}}}) {
    SCOPED_TRACE(group);
    TB buffer;
    ASSERT_EQ(vars->EncodeGroup(values, buffer, group, false, {}), 0);
    TB reloaded;
    // Declared inside the loop so that decoding starts at the first byte for both groups.
    std::int32_t position = 1;
    ASSERT_EQ(vars->DecodeGroup(reloaded, std::string(buffer.begin(), buffer.end()), position, false, std::nullopt,
                                group),
              0);
    EXPECT_EQ(reloaded, values);
  }
  EXPECT_TRUE(Reports().empty());
}

// Characters of Windows-1252 handed over as their Unicode code points.
TEST_F(VarsTextTest, WideCharactersComeBackToTheirWindows1252Bytes) {
  struct Case {
    std::uint16_t code;
    char byte;
  };
  // 0x80 to 0x9F differ between Unicode and Windows-1252, so 0x20AC has to be looked up to give
  // 0x80, while a code of 0x0080 passes as that same byte. 0x0100 and 0x8020 would turn into a
  // zero byte and a blank if the high byte were simply dropped.
  for (const Case& c : {Case{0x20AC, '\x80'}, Case{0x0152, '\x8C'}, Case{0x201A, '\x82'}, Case{0x2122, '\x99'},
                        Case{0x0178, '\x9F'}, Case{0x0080, '\x80'}, Case{0x0081, '\x81'}, Case{0x00E9, '\xE9'},
                        Case{0x0100, '?'}, Case{0x263A, '?'}, Case{0x8020, '?'}}) {
    SCOPED_TRACE(c.code);
    const std::string text = Lines({":GROUPS", "0;G;1;0;1", ":VARS", "AxB;1;1;0;0;0"});
    TB wide = Wide(text);
    const std::size_t x = text.find('x') * 2;
    wide[x] = static_cast<std::uint8_t>(c.code & 0xFF);
    wide[x + 1] = static_cast<std::uint8_t>(c.code >> 8);
    ASSERT_EQ(vars->CreateDspVarsV1(wide), 0);
    EXPECT_EQ(vars->Vars()[0].Name, std::string("A") + c.byte + "B");
  }
}

TEST_F(VarsTextTest, MalformedTablesAreRefusedNamingTheLine) {
  const std::vector<std::string> head = {":FILETYPE;1", ":GROUPS", "0;Settings;1;0;8", "1;Preset;2;0;8", ":VARS"};
  struct Case {
    const char* label;
    std::vector<std::string> tail;
    const char* where;  // in the report text
    const char* what;
  };
  // Faults within a line are reported before the checks on whole groups: many tails also leave
  // Preset empty, yet the report names the line. Those group checks wait for the end of the table,
  // as positions may arrive in any order. A &HFFFFFFFF group size fills 32 bits and reads as -1,
  // unlike &HC000. Declaring group 3 also creates an unnamed group 2, which is then refused as
  // empty.
  const std::vector<Case> cases = {
      {"Size not a number", {"A;x;1;0;0;0"}, "line 6:", "Size \"x\" is not a number"},
      {"fields missing", {"A;1;1"}, "line 6:", "Adr \"\" is not a number"},
      {"Size a leading number only", {"A;2k;1;0;0;0"}, "line 6:", "Size \"2k\" is not a number"},
      {"Size wider than 16 bits", {"A;1;1;0;0;0", "B;40000;1;0;0;1"}, "line 7:", "out of range"},
      {"negative Size", {"A;-1;1;0;0;0"}, "line 6:", "negative"},
      {"Adr wider than 32 bits", {"A;1;1;&H123456789;0;0"}, "line 6:", "Adr"},
      {"attribute above a byte", {"A;1;1;0;0;0;256"}, "line 6:", "attribute \"256\" is out of range"},
      {"undeclared group", {"A;1;1;0;2;0"}, "line 6:", "group 2 of \"A\" is not declared"},
      {"negative group", {"A;1;1;0;-1;0"}, "line 6:", "not declared"},
      {"negative position", {"A;1;1;0;0;-1"}, "line 6:", "position -1 is negative"},
      {"variable named twice",
       {"A;1;1;0;0;0", "B;1;1;0;1;0", "A;1;1;1;0;1"},
       "line 8:",
       "variable \"A\" is already declared on line 6"},
      {"hexadecimal Size above 16 signed bits", {"A;&HC000;1;0;0;0"}, "line 6:", "Size \"&HC000\" is out of range"},
      {"negative group Size", {":GROUPS", "2;Extra;1;0;-1"}, "line 7:", "group Size -1 is negative"},
      {"group Size of 32 hexadecimal bits", {":GROUPS", "2;Extra;1;0;&HFFFFFFFF"}, "line 7:", "group Size -1 is negative"},
      {"repeated position",
       {"A;1;1;0;0;0", "B;1;1;0;1;0", "C;1;1;0;0;0"},
       "line 8:",
       "position 0 of group 0 is already taken on line 6"},
      {"gap in positions", {"A;1;1;0;0;0", "B;1;1;0;0;2", "C;1;1;0;1;0"}, "group 0 \"Settings\" (line 3)",
       "has no variable at position 1"},
      {"group without variables", {"A;1;1;0;0;0"}, "group 1 \"Preset\" (line 4)", "holds no variable"},
      {"group Loc above a byte", {":GROUPS", "2;Extra;256;0;1"}, "line 7:", "group Loc \"256\" is outside 0..255"},
      {"negative group Loc", {":GROUPS", "2;Extra;-1;0;1"}, "line 7:", "outside 0..255"},
      {"group index not a number", {":GROUPS", "two;Extra;1;0;1"}, "line 7:", "group index \"two\" is not a number"},
      {"negative group index", {":GROUPS", "-2;Extra;1;0;1"}, "line 7:", "negative"},
      {"group declared after its variable",
       {"A;1;1;0;0;0", "B;1;1;0;1;0", "C;1;1;0;2;0", ":GROUPS", "2;Late;1;0;1"},
       "line 8:",
       "not declared"},
      {"undeclared index between declared ones",
       {"A;1;1;0;0;0", "B;1;1;0;1;0", ":GROUPS", "3;Far;1;0;1", ":VARS", "D;1;1;0;3;0"},
       "group 2 \"\"",
       "holds no variable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    host->Sink().Clear();
    std::vector<std::string> lines = head;
    lines.insert(lines.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(LoadText(lines), ZAQ_E_BAD_VAR_TABLE);
    // A load stops at its first fault, so one report is expected even where a table has several.
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].code, ZAQ_E_BAD_VAR_TABLE);
    EXPECT_THAT(Reports()[0].text, HasSubstr("DSPVars:CreateDspVarsV1"));
    EXPECT_THAT(Reports()[0].text, HasSubstr(c.where));
    EXPECT_THAT(Reports()[0].text, HasSubstr(c.what));
  }
}

TEST_F(VarsTextTest, LineNumbersCountEveryBreakStyleAndSkippedLine) {
  // The bad record is the seventh line counting the comment, the empty line and the one with
  // blanks. Skipped lines must still count, or the reported number would not match the file.
  const std::vector<std::string> lines = {"// head", "", ":GROUPS", "0;G;1;0;1", "  ", ":VARS", "A;?;1;0;0;0"};
  // "\r\n" has to count as one break. Taken as two, it would push the reported number well past 7.
  for (const std::string brk : {"\r\n", "\n", "\r"}) {
    host->Sink().Clear();
    EXPECT_EQ(vars->CreateDspVarsV1(Wide(Lines(lines, brk))), ZAQ_E_BAD_VAR_TABLE);
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_THAT(Reports()[0].text, HasSubstr("line 7:"));
  }
  // The last line without a break of its own.
  host->Sink().Clear();
  std::string text = Lines({":GROUPS", "0;G;1;0;1", ":VARS"}, "\n") + "A;1;1;?;0;0";
  EXPECT_EQ(vars->CreateDspVarsV1(Wide(text)), ZAQ_E_BAD_VAR_TABLE);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_THAT(Reports()[0].text, HasSubstr("line 4:"));
}

TEST_F(VarsTextTest, ATableHoldsAtMost32767Variables) {
  std::vector<std::string> lines = {":GROUPS", "0;All;1;0;0", ":VARS"};
  for (int i = 0; i < 32767; ++i) {
    std::string digits = std::to_string(i);
    // Padding to five digits makes the text order equal the numeric order: V00010 comes after
    // V00009, whereas V10 would come before V9.
    lines.push_back("V" + std::string(5 - digits.size(), '0') + digits + ";1;1;0;0;" + std::to_string(i));
  }
  ASSERT_EQ(LoadText(lines), 0);
  EXPECT_EQ(vars->Vars().size(), 32767u);
  // With one byte per variable, position and offset both end at 32766. Table indices are kept as
  // 16-bit signed numbers in VarIdx, so 32767 variables use the indices 0 to 32766.
  EXPECT_EQ(Group("All").LastPos, 32766);
  EXPECT_EQ(Var("V32766").Offset, 32766);

  lines.push_back("W;1;1;0;0;32767");
  EXPECT_EQ(LoadText(lines), ZAQ_E_BAD_VAR_TABLE);
  // The sink was not cleared in between, so this also shows that the full table loaded without a
  // report.
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_THAT(Reports()[0].text, HasSubstr("line 32771: more than 32767 variables"));
}

TEST_F(VarsTextTest, AReloadReplacesTheTable) {
  ASSERT_EQ(LoadText({":GROUPS", "0;G;1;0;4", "1;H;1;0;4", ":VARS", "A;1;1;0;0;0", "B;1;1;0;1;0"}), 0);
  // The second table has fewer groups and variables than the first, so leftovers of either kind
  // would show in the counts below.
  ASSERT_EQ(LoadText({":GROUPS", "0;K;1;0;4", ":VARS", "C;1;1;0;0;0"}), 0);
  ASSERT_EQ(vars->Vars().size(), 1u);
  ASSERT_EQ(vars->Groups().size(), 1u);
  EXPECT_EQ(vars->FindVar("A"), -1);
  EXPECT_EQ(Var("C").GroupName, "K");
}

}  // namespace
}  // namespace zaq::testing
