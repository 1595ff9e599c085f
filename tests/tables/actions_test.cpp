// SPDX-License-Identifier: Apache-2.0
// The action table: reading its lists from the unit, the line form of an
// entry, writing the lists back, and its encrypted PC file image.
#include <gmock/gmock.h>

#include <cstdio>
#include <string>
#include <vector>

#include "MachineFixture.h"
#include "PresetCopy.h"
#include "RunTimeFailure.h"
#include "zaq/frame/IPreset.h"
#include "zaq/services/ResultCodes.h"
#include "zaq/services/Tools.h"
#include "zaq/tables/Actions.h"
#include "zaq/vars/DSPVars.h"

namespace zaq::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Where the tests place the input list. These values have to agree with the demo's description:
// the first test checks that the read asks for this location and address and for 24 * 7 = 168
// bytes.
constexpr int kLoc = 64;
constexpr int kInputAdr = 0x4000;
constexpr int kInputs = 24;

struct Place {
  std::uint8_t loc = 0;
  std::int32_t adr = 0;
};

// Builds the seven bytes of an entry on the unit: type, operation, location, low address byte,
// high address byte, data, option. An address of 0x80FE is stored as FE 80.
TB Entry(std::uint8_t type, std::uint8_t oper, Place at, std::uint8_t data, std::uint8_t option) {
  return {type, oper, at.loc, static_cast<std::uint8_t>(at.adr & 0xFF), static_cast<std::uint8_t>(at.adr >> 8 & 0xFF),
          data, option};
}

class ActionsTest : public MachineTest {
 protected:
  // The places are looked up by name here because entries on the unit hold places and not names,
  // which needs the variables loaded first. Log and reports are cleared last, so the tests count
  // their own calls and not those of the loading.
  void SetUp() override {
    UseDemo("demo");
    ASSERT_EQ(machine->ReadInfo(), 0);
    ASSERT_EQ(machine->ReadVars(), 0);
    actions = machine->Actions();
    ASSERT_NE(actions, nullptr);
    ASSERT_EQ(machine->DSPVars()->GetLocAdr("Output_Level", outputLevel.loc, outputLevel.adr), 0);
    ASSERT_EQ(machine->DSPVars()->GetLocAdr("Bypass", bypass.loc, bypass.adr), 0);
    ASSERT_EQ(machine->UserPresets()->GetFatLocAdr("\\Morning\\Drive Time", driveTime.loc, driveTime.adr, false), 0);
    host->Sink().Clear();
    unit->ClearLog();
  }
  // Puts the input list on the unit (the rest of the list zero) and reads it.
  void ReadInputs(const std::vector<TB>& entries) {
    // A zero type byte reads as None, so slots not given are empty entries. Entry i starts at byte
    // i * 7, and the list has room for 24 of them.
    TB list(kInputs * 7, 0);
    for (std::size_t i = 0; i < entries.size(); ++i) std::copy(entries[i].begin(), entries[i].end(), list.begin() + static_cast<std::ptrdiff_t>(i * 7));
    unit->PokeBlock(kLoc, kInputAdr, list);
    actions->ResetRead();
    ASSERT_EQ(actions->ReadActions(), 0);
  }
  // The pointers lead into the unit's own log, so use them before the log is cleared or another
  // call is added to it.
  std::vector<const sim::SimUnit::Call*> Calls(const std::string& member) const {
    std::vector<const sim::SimUnit::Call*> calls;
    for (const auto& call : unit->Log())
      if (call.member == member) calls.push_back(&call);
    return calls;
  }
  // Works on a copy of the entry, so showing it cannot alter the table. An index past the end
  // throws.
  std::string Line(std::size_t i) {
    tAction a = actions->Inputs().at(i);
    std::string s;
    EXPECT_EQ(actions->GetOneActionString(a, s), 0);
    return s;
  }
  // Seal and Open undo each other because both use TableFileKey(). The tests can so feed an image
  // of their own text and read one the table made.
  static TB Seal(const std::string& text) { return Tools().FileTools->ZipAndCrypt(BytesOf(text), TableFileKey()); }
  static std::string Open(const TB& image) { return TextOf(Tools().FileTools->DeCryptAndDeZip(image, TableFileKey())); }
  // The demo's image text with `lines` as the first input entries.
  static std::string Image(const std::vector<std::string>& lines, int count = kInputs) {
    std::string text = std::to_string(count) + "\r";
    for (const auto& l : lines) text += l + "\r";
    return text + "0\r";
  }

  std::shared_ptr<Actions> actions;
  Place outputLevel, bypass, driveTime;
};

TEST_F(ActionsTest, ReadsBothListsAndNamesTheTargets) {
  const Place nowhere{outputLevel.loc, 0x80FE};  // high bit set, no variable there
  // Type bytes 4, 5 and 21 are Action, Test and NotTest. Operation 12 looks its place up among the
  // user presets, the other operations used here among the variables. An entry whose type or
  // target is not found is shown as None.
  ReadInputs({Entry(4, 13, outputLevel, 12, 3), Entry(7, 13, outputLevel, 1, 1), Entry(5, 19, nowhere, 1, 2),
              Entry(21, 12, driveTime, 0, 0), Entry(4, 12, Place{200, 0x1234}, 0, 0), Entry(21, 99, bypass, 255, 9)});
  EXPECT_TRUE(actions->IsRead());
  EXPECT_EQ(actions->Version(), 1);
  EXPECT_EQ(actions->InputNb(), 24);
  EXPECT_EQ(actions->OutputNb(), 0);
  ASSERT_EQ(actions->Inputs().size(), 24u);
  EXPECT_EQ(Line(0), "Action;WriteVar;Output_Level;12;3");
  EXPECT_EQ(Line(1), "None;;;;") << "type byte 7 is no entry";
  EXPECT_EQ(Line(2), "None;;;;") << "no variable at that place";
  // The bytes FE 80 have to give 33022. Taken as a signed value they would give -32514, and no
  // variable would match.
  EXPECT_EQ(actions->Inputs()[2].Adr, 0x80FE) << "the address is unsigned 16-bit";
  EXPECT_EQ(Line(3), "NotTest;Commut;\\Morning\\Drive Time;0;0");
  EXPECT_EQ(Line(4), "None;;;;") << "no preset at that place";
  EXPECT_EQ(Line(5), "NotTest;99;Bypass;255;9") << "an unknown operation is kept as its number";
  EXPECT_EQ(Line(23), "None;;;;");
  // The variable table reports its own miss; the read itself reports nothing.
  for (const auto& report : Reports()) EXPECT_EQ(report.code, ZAQ_E_NO_VARIABLE) << report.source;
  // Only the third entry causes a report. The bad type byte and the missing preset turn into None
  // silently.
  EXPECT_EQ(Reports().size(), 1u) << "one entry points at no variable";
  const auto reads = Calls("Read");
  // The whole list comes in one block. With an output count of 0 the second read is left out
  // altogether.
  ASSERT_EQ(reads.size(), 1u) << "no output list to read";
  EXPECT_THAT(reads[0]->args, ElementsAre(0, 0, 0, 0, kLoc, kInputAdr, 1, kInputs * 7, 1));
  ExpectProgressBalanced();
}

// Without a variable table every entry on a variable looked like one whose
// variable is gone; an image saved then, and loaded back, erased them.
TEST_F(ActionsTest, WithoutLoadedVariablesTheReadFailsAndDropsNothing) {
  // SetUp has already loaded the variables, so the machine is torn down and started again without
  // ReadVars.
  machine->Destroy();
  UseDemo("demo");
  ASSERT_EQ(machine->ReadInfo(), 0);
  actions = machine->Actions();
  const TB onUnit = unit->PeekBlock(kLoc, kInputAdr, kInputs * 7);
  host->Sink().Clear();
  TB image{1, 2, 3};
  // Saving reads the table first if that has not been done. The failure of that read is returned,
  // and the caller's image keeps its bytes.
  EXPECT_EQ(actions->SaveToFile(image), ZAQ_E_NO_VARIABLE);
  EXPECT_EQ(image, (TB{1, 2, 3})) << "no image";
  EXPECT_FALSE(actions->IsRead());
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].source, "DSPVars");
  EXPECT_THAT(Reports()[0].text, HasSubstr("no variable table loaded"));

  // Loading the variables is all it takes: the failed attempt left the table unread, so the next
  // save tries the read again.
  ASSERT_EQ(machine->ReadVars(), 0);
  ASSERT_EQ(actions->SaveToFile(image), 0);
  EXPECT_THAT(Open(image), HasSubstr("\rAction;WriteVar;Bypass;1;0\r"));
  // Loading writes the list back to the unit, so equal bytes there prove that no entry was lost on
  // the way through the image.
  ASSERT_EQ(actions->LoadFromFile(image), 0);
  EXPECT_EQ(unit->PeekBlock(kLoc, kInputAdr, kInputs * 7), onUnit) << "the image holds every entry";
}

TEST_F(ActionsTest, AReadThatStopsPartWayKeepsTheTable) {
  ReadInputs({Entry(4, 13, outputLevel, 12, 3)});
  // An output count of 2 makes ReadActions fetch a second list, which gives the failure a place
  // after the input list has arrived.
  machine->Info()->Value("Actions_OutputNb", Variant::Int16(2));
  // The input list on the unit now differs from the one in memory. Had the read stored it before
  // the output list was in, entry 0 would show as None.
  unit->PokeBlock(kLoc, kInputAdr, TB(kInputs * 7, 0));
  unit->FailCall("Read", 2, ZAQ_E_LINK_TIMEOUT);  // the output list
  EXPECT_EQ(actions->ReadActions(), ZAQ_E_LINK_TIMEOUT);
  EXPECT_EQ(Line(0), "Action;WriteVar;Output_Level;12;3");
  EXPECT_EQ(actions->OutputNb(), 0);
}

TEST_F(ActionsTest, LineFormParsesAndShowsBack) {
  struct Case {
    const char* line;
    Result code;
    tActionType type;
    std::int32_t oper;
    const char* name;
    int data, option;
    const char* shown;  // GetOneActionString of the result
  };
  // Missing fields count as empty or 0, a field that is no number gives 0 (the x), and a sixth
  // field is ignored. None takes over the type and leaves the other members alone. Type words are
  // case-sensitive, and an unknown one changes nothing in the entry.
  const std::vector<Case> cases = {
      {"Action;WriteVar;Name;12;3", 0, AT_Action, 13, "Name", 12, 3, "Action;WriteVar;Name;12;3"},
      {"Test;99;Name;0;0", 0, AT_Test, 99, "Name", 0, 0, "Test;99;Name;0;0"},
      {"NotTest;SetBitNum;A;7;x;y", 0, AT_NotTest, 27, "A", 7, 0, "NotTest;SetBitNum;A;7;0"},
      {"Action", 0, AT_Action, 0, "", 0, 0, "Action;0;;0;0"},
      {"None;WriteVar;Name;1;1", 0, AT_None, 5, "old", 9, 9, "None;;;;"},
      {"action;WriteVar;Name;12;3", ZAQ_E_BAD_TEXT, AT_Test, 5, "old", 9, 9, nullptr},
      {"NONE;;;;", ZAQ_E_BAD_TEXT, AT_Test, 5, "old", 9, 9, nullptr},
      {"", ZAQ_E_BAD_TEXT, AT_Test, 5, "old", 9, 9, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    host->Sink().Clear();
    tAction a;
    // The members start with values unlike the defaults, so a member the parser left alone can be
    // told from one it reset.
    a.Type = AT_Test;
    a.Oper = static_cast<tActionOp>(5);
    a.LinkName = "old";
    a.Data = a.Option = 9;
    a.Loc = 1;
    a.Adr = 2;
    std::string line = c.line;
    EXPECT_EQ(actions->ReadOneActionString(a, line), c.code);
    EXPECT_EQ(a.Type, c.type);
    EXPECT_EQ(a.Oper, c.oper);
    EXPECT_EQ(a.LinkName, c.name);
    EXPECT_EQ(a.Data, c.data);
    EXPECT_EQ(a.Option, c.option);
    EXPECT_EQ(a.Loc, 1) << "place is not part of the line";
    EXPECT_EQ(a.Adr, 2);
    if (c.code != 0) {
      ASSERT_EQ(Reports().size(), 1u);
      EXPECT_EQ(Reports()[0].source, "Actions");
      EXPECT_EQ(Reports()[0].text, "");
      // A refused line has no shown form, and the pointer for it in the table is null.
      continue;
    }
    EXPECT_TRUE(Reports().empty());
    std::string shown = "x";
    EXPECT_EQ(actions->GetOneActionString(a, shown), 0);
    EXPECT_EQ(shown, c.shown);
  }
}

TEST_F(ActionsTest, ValuesThatDoNotFitAByteStopWithoutAReport) {
  // Data, option and operation each have one byte on the unit, so 256, -1 and 300 are out of
  // range. This is raised as a run-time failure instead of being returned as a result code.
  for (const char* line : {"Action;WriteVar;N;256;0", "Action;WriteVar;N;0;-1", "Action;300;N;0;0"}) {
    SCOPED_TRACE(line);
    tAction a;
    std::string s = line;
    EXPECT_EQ(FailureOf([&] { actions->ReadOneActionString(a, s); }), kRtOverflow);
    // The type word is valid in all three lines and still not taken over: the entry is set only
    // once the whole line has been parsed.
    EXPECT_EQ(a.Type, AT_None) << "unchanged";
  }
  tAction a;
  a.Type = AT_Action;
  // Set directly, this operation has not passed the parser's range check, so building the bytes
  // has to check again. The target exists, which leaves the operation as the one cause of failure.
  a.Oper = static_cast<tActionOp>(256);
  a.LinkName = "Bypass";
  TB buf;
  EXPECT_EQ(FailureOf([&] { actions->CreateBufForAction(a, buf, 7); }), kRtOverflow);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(ActionsTest, ATypeOutsideTheEnumerationHasNoLine) {
  tAction a;
  a.Type = static_cast<tActionType>(7);
  std::string s = "before";
  // The output string is emptied on failure, so the old text cannot be taken for the entry's line.
  EXPECT_EQ(actions->GetOneActionString(a, s), ZAQ_E_INCONSISTENT);
  EXPECT_EQ(s, "");
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].text, "");
}

// The line form parts its fields at ';' and an image its lines at CR: a
// target whose name holds one would read back as another entry.
TEST_F(ActionsTest, AnEntryWhoseLineWouldNotReadBackHasNoLine) {
  Place late;
  // The name goes in through a preset copy because the entry read from the unit holds the place of
  // that preset, from which the table finds the name again.
  CopyUserPreset(*machine, "\\Morning\\Drive Time", "\\Late;Night", late.loc, late.adr);
  ReadInputs({Entry(4, 13, outputLevel, 1, 1), Entry(4, 12, late, 0, 0)});
  ASSERT_EQ(actions->Inputs()[1].LinkName, "\\Late;Night");
  host->Sink().Clear();
  TB image{1, 2, 3};
  EXPECT_EQ(actions->SaveToFile(image), ZAQ_E_INCONSISTENT);
  // A single zero byte replaces the caller's image here, unlike after a failed read, which leaves
  // the image untouched.
  EXPECT_EQ(image, TB(1, 0)) << "no image";
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].source, "Actions");
  // Entries are counted from 1 in the report, so index 1 is input entry 2.
  EXPECT_THAT(Reports()[0].text, HasSubstr("input entry 2"));
  EXPECT_THAT(Reports()[0].text, HasSubstr("'\\Late;Night'"));
  const std::string path = ::testing::TempDir() + "zaq-actions-late.img";
  // A file left by an earlier run would make the check that nothing was written fail.
  std::remove(path.c_str());
  EXPECT_EQ(actions->SaveToPCFile(path), ZAQ_E_INCONSISTENT);
  TB written;
  EXPECT_NE(Tools().FileTools->FullFileReadBin(path, written), 0) << "no file";

  // The three names hold the field separator, CR and LF. Each is refused on its own, wherever in
  // the name it stands.
  for (const char* name : {"\\Late;Night", "Bypass\r", "By\npass"}) {
    SCOPED_TRACE(name);
    host->Sink().Clear();
    tAction a;
    a.Type = AT_Action;
    a.Oper = AOp_WriteVar;
    a.LinkName = name;
    std::string line = "before";
    EXPECT_EQ(actions->GetOneActionString(a, line), ZAQ_E_INCONSISTENT);
    EXPECT_EQ(line, "");
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_THAT(Reports()[0].text, HasSubstr("Actions:GetOneActionString"));
    a.Type = AT_None;
    EXPECT_EQ(actions->GetOneActionString(a, line), 0) << "an empty entry shows no target";
    EXPECT_EQ(line, "None;;;;");
  }
}

TEST_F(ActionsTest, WritesTheUnitFormAndReadsItBack) {
  ReadInputs({});
  std::string failure;
  // The second line carries a name and values, but as its type is None it has to reach the unit as
  // seven zero bytes. The name x is not looked up, so it does not stop the list.
  ASSERT_EQ(actions->ReplaceAll({"Action;WriteVar;Output_Level;12;3", "None;x;y;1;1", "NotTest;Commut;\\Morning\\Drive Time;1;2",
                                 "Test;99;Bypass;255;0"},
                                {}, failure),
            0)
      << failure;
  TB expected;
  // The four lines in unit form, with names turned into places: the third, for example, is 21, 12,
  // the preset's place, 1, 2. Slots 5 to 24 follow as zeros, since the full 168 bytes are written
  // each time.
  for (const TB& e : {Entry(4, 13, outputLevel, 12, 3), TB(7, 0), Entry(21, 12, driveTime, 1, 2), Entry(5, 99, bypass, 255, 0)})
    expected.insert(expected.end(), e.begin(), e.end());
  expected.resize(kInputs * 7, 0);
  const auto writes = Calls("WWrite");
  ASSERT_EQ(writes.size(), 1u) << "no output list to write";
  EXPECT_THAT(writes[0]->args, ElementsAre(0, 0, 0, 1, kLoc, kInputAdr, 1));
  EXPECT_EQ(writes[0]->data, expected);
  EXPECT_EQ(actions->Inputs()[0].Loc, outputLevel.loc) << "the place follows the name";
  EXPECT_EQ(actions->Inputs()[0].Adr, outputLevel.adr);

  // Reading from the unit again shows that the lines survive the way through the bytes, and not
  // just in memory.
  ASSERT_EQ(actions->ReadActions(), 0);
  EXPECT_EQ(Line(0), "Action;WriteVar;Output_Level;12;3");
  EXPECT_EQ(Line(1), "None;;;;");
  EXPECT_EQ(Line(2), "NotTest;Commut;\\Morning\\Drive Time;1;2");
  EXPECT_EQ(Line(3), "Test;99;Bypass;255;0");
  EXPECT_TRUE(Reports().empty());
}

TEST_F(ActionsTest, AnEntrySlotLargerThanSevenBytesIsZeroPadded) {
  tAction a;
  a.Type = AT_Action;
  a.Oper = AOp_AddVar;
  a.LinkName = "Bypass";
  a.Data = 1;
  a.Option = 2;
  TB buf;
  // The seven entry bytes come first and the three left over are zero. The slot size comes from
  // the caller, so a larger one must not leave stray bytes behind.
  ASSERT_EQ(actions->CreateBufForAction(a, buf, 10), 0);
  TB expected = Entry(4, 14, bypass, 1, 2);
  expected.resize(10, 0);
  EXPECT_EQ(buf, expected);
  tAction none;
  none.LinkName = "Unknown";
  ASSERT_EQ(actions->CreateBufForAction(none, buf, 7), 0);
  EXPECT_EQ(buf, TB(7, 0)) << "an empty entry needs no target";
}

TEST_F(ActionsTest, AnUnknownNameStopsTheWholeListBeforeAnythingIsWritten) {
  ReadInputs({Entry(4, 13, outputLevel, 1, 1)});
  const TB before = unit->PeekBlock(kLoc, kInputAdr, kInputs * 7);
  std::string failure;
  // The first line is good and the second names no variable. ReplaceAll finds every target before
  // it changes the table, so not even the good line is taken over.
  EXPECT_EQ(actions->ReplaceAll({"Action;WriteVar;Bypass;1;0", "Action;WriteVar;No_Such_Var;1;0"}, {}, failure),
            ZAQ_E_NO_VARIABLE);
  EXPECT_THAT(failure, ::testing::HasSubstr("input 2"));
  EXPECT_THAT(failure, ::testing::HasSubstr("No_Such_Var"));
  EXPECT_EQ(Line(0), "Action;WriteVar;Output_Level;1;1") << "memory untouched";

  // Through an image: the lists in memory change, the unit does not.
  TB image = Seal(Image({"Action;WriteVar;Bypass;1;0", "Test;Commut;\\Nobody;0;0"}, 2));
  // Commut names a user preset, so a missing one gives the file code and not the variable code.
  // All targets are found before the write, so the valid first entry is not sent either.
  EXPECT_EQ(actions->LoadFromFile(image), ZAQ_E_NO_FILE);
  EXPECT_TRUE(Calls("WWrite").empty());
  EXPECT_EQ(unit->PeekBlock(kLoc, kInputAdr, kInputs * 7), before);
}

TEST_F(ActionsTest, ReplaceAllNamesTheBadLine) {
  ReadInputs({});
  struct Case {
    std::vector<std::string> inputs, outputs;
    Result code;
    const char* names;
  };
  // Covers a bad type, a value beyond a byte and lists longer than the table (25 lines for 24
  // inputs, 1 for no outputs). The overflow, a run-time failure in the parser, comes back from
  // ReplaceAll as an ordinary result code.
  const std::vector<Case> cases = {
      {{"None;;;;", "action;WriteVar;Bypass;1;0"}, {}, ZAQ_E_BAD_TEXT, "input 2"},
      {{"Action;WriteVar;Bypass;256;0"}, {}, kRtOverflow, "input 1"},
      {std::vector<std::string>(25, "None;;;;"), {}, ZAQ_E_BAD_TEXT, "25 input lines"},
      {{}, {"None;;;;"}, ZAQ_E_BAD_TEXT, "1 output lines"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.names);
    std::string failure;
    EXPECT_EQ(actions->ReplaceAll(c.inputs, c.outputs, failure), c.code);
    EXPECT_THAT(failure, ::testing::HasSubstr(c.names));
  }
  EXPECT_TRUE(Calls("WWrite").empty());
  // The caller learns of the failure through the returned code and the text alone; nothing goes to
  // the report sink.
  EXPECT_TRUE(Reports().empty());
}

TEST_F(ActionsTest, SavesTheDocumentedImage) {
  ReadInputs({Entry(4, 13, outputLevel, 12, 3)});
  TB image;
  ASSERT_EQ(actions->SaveToFile(image), 0);
  // The image text is the input count, a line for every input slot, empty ones included, then the
  // output count. Each line ends with CR.
  std::string expected = "24\rAction;WriteVar;Output_Level;12;3\r";
  for (int i = 1; i < kInputs; ++i) expected += "None;;;;\r";
  expected += "0\r";
  EXPECT_EQ(Open(image), expected);
  EXPECT_EQ(TextOf(image).find("Output_Level"), std::string::npos) << "sealed";
}

TEST_F(ActionsTest, LoadingAnImage) {
  struct Case {
    const char* what;
    std::string text;
    Result code;
    std::vector<std::string> lines;  // the first input entries afterwards
  };
  // Slots the image does not give become None, and blanks and line feeds around a line are
  // dropped. On a bad image the lines before the fault are already in memory, and the empty image
  // shows that the old lists are cleared before the parsing starts.
  const std::vector<Case> cases = {
      {"fewer lines than the table", Image({"Test;AddVar;Bypass;1;2"}, 1), 0, {"Test;AddVar;Bypass;1;2", "None;;;;"}},
      {"lines with line feeds and blanks", "1\r\n  Test;AddVar;Bypass;1;2  \r\n0\r\n", 0, {"Test;AddVar;Bypass;1;2", "None;;;;"}},
      {"ends before the output count", "1\rTest;AddVar;Bypass;1;2\r", ZAQ_E_BAD_TEXT, {"Test;AddVar;Bypass;1;2"}},
      {"ends before an entry", "3\rTest;AddVar;Bypass;1;2\r", ZAQ_E_BAD_TEXT, {"Test;AddVar;Bypass;1;2", "None;;;;"}},
      {"empty", "", ZAQ_E_BAD_TEXT, {"None;;;;"}},
      {"a bad type", "2\rTest;AddVar;Bypass;1;2\rtest;;;;\r0\r", ZAQ_E_BAD_TEXT, {"Test;AddVar;Bypass;1;2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Two entries with 9;9 stand in the table before each case, so an old entry that survived the
    // loading would show up in the first two lines.
    ReadInputs({Entry(4, 13, outputLevel, 9, 9), Entry(4, 13, outputLevel, 9, 9)});
    host->Sink().Clear();
    unit->ClearLog();
    TB image = Seal(c.text);
    EXPECT_EQ(actions->LoadFromFile(image), c.code);
    EXPECT_EQ(TextOf(image), c.text) << "the decrypted image is left in the caller's array";
    for (std::size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(Line(i), c.lines[i]) << i;
    // The unit is written once, after the whole text has been accepted. After a failure, memory
    // and unit therefore differ until the table is read or loaded again.
    EXPECT_EQ(Calls("WWrite").size(), c.code == 0 ? 1u : 0u);
    if (c.code != 0) {
      ASSERT_EQ(Reports().size(), 1u);
      EXPECT_EQ(Reports()[0].code, c.code);
    }
  }
}

TEST_F(ActionsTest, ExtraInputLinesAreTakenAsTheOutputCount) {
  auto info = machine->Info();
  // With one input and two output slots, a text with too many input lines can shift into the
  // output part.
  info->Value("Actions_InputNb", Variant::Int16(1));
  info->Value("Actions_OutputNb", Variant::Int16(2));
  ReadInputs({});
  // Two input lines for a table of one: the second is read as the output
  // count (its leading number is 0), so no output entry is given.
  ASSERT_EQ(actions->ApplyImageText("2\rTest;AddVar;Bypass;1;2\rNone;;;;\r1\rAction;WriteVar;Bypass;3;4\r"), 0);
  EXPECT_EQ(Line(0), "Test;AddVar;Bypass;1;2");
  tAction out = actions->Outputs().at(0);
  std::string s;
  ASSERT_EQ(actions->GetOneActionString(out, s), 0);
  // With the count taken as 0, the rest of the text is not used, so the Action line that follows
  // it never reaches the output list.
  EXPECT_EQ(s, "None;;;;");

  ASSERT_EQ(actions->ApplyImageText("1\rTest;AddVar;Bypass;1;2\r1\rAction;WriteVar;Bypass;3;4\r"), 0);
  out = actions->Outputs().at(0);
  ASSERT_EQ(actions->GetOneActionString(out, s), 0);
  EXPECT_EQ(s, "Action;WriteVar;Bypass;3;4");
  ASSERT_EQ(actions->SendDataToProcessorV1(), 0);
  const auto writes = Calls("WWrite");
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_THAT(writes[1]->args, ElementsAre(0, 0, 0, 1, kLoc, 0x4100, 1));
  // Two output slots of seven bytes make 14. The image gave one entry, so the second slot is sent
  // as zeros.
  TB outputs = Entry(4, 13, bypass, 3, 4);
  outputs.resize(14, 0);
  EXPECT_EQ(writes[1]->data, outputs);
}

TEST_F(ActionsTest, VersionComesFromTheDescriptionOrTheHardware) {
  struct Case {
    const char* what;
    std::optional<Variant> version;
    std::optional<Variant> hardType;
    Result code;
    const char* text;
  };
  const Variant absent = Variant::MakeNull();
  // The description's version decides when there is one, even as the text "0". Without it the
  // hardware type does: 1 gives the built-in layout and 0 is refused. Of the versions given here,
  // only 1 can be read.
  const std::vector<Case> cases = {
      {"the description's version", std::nullopt, std::nullopt, 0, ""},
      {"no version, hardware type 1", absent, Variant::Byte(1), 0, ""},
      {"no version, hardware type 0", absent, Variant::Byte(0), ZAQ_E_UNSUPPORTED, "Actions:DefaultInitV0"},
      {"version 0", Variant::Text("0"), std::nullopt, ZAQ_E_UNSUPPORTED, "Actions:ReadActionsV0"},
      {"version 2", Variant::Int16(2), std::nullopt, ZAQ_E_UNSUPPORTED, "Actions:ReadActions unsupported version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto info = machine->Info();
    // The description says 2 inputs and the built-in layout 24, so the count after the read tells
    // which of them was used.
    info->Value("Actions_InputNb", Variant::Int16(2));  // the built-in 24 shows
    if (c.version) info->Value("ActionsVersion", *c.version);
    if (c.hardType) info->Value("HardType", *c.hardType);
    host->Sink().Clear();
    actions->ResetRead();
    EXPECT_EQ(actions->ReadActions(), c.code);
    EXPECT_EQ(actions->IsRead(), c.code == 0);
    if (c.code == 0) {
      EXPECT_TRUE(Reports().empty());
      EXPECT_EQ(actions->InputNb(), c.version ? 24 : 2);
    } else {
      ASSERT_EQ(Reports().size(), 1u);
      EXPECT_EQ(Reports()[0].text, c.text);
    }
    // Version and count are put back because the cases share one machine, and the next one relies
    // on a complete description.
    info->Value("ActionsVersion", Variant::Int16(1));
    info->Value("Actions_InputNb", Variant::Int16(24));
  }
  TB image;
  machine->Info()->Value("ActionsVersion", Variant::Int16(3));
  // The table has to count as unread, or the save would use the lists in memory and never meet the
  // unsupported version.
  actions->ResetRead();
  host->Sink().Clear();
  EXPECT_EQ(actions->SaveToFile(image), ZAQ_E_UNSUPPORTED) << "the failed read is returned";
}

TEST_F(ActionsTest, DescriptionsThatCannotHoldATableStopBeforeTheUnit) {
  struct Case {
    const char* key;
    Variant value;
  };
  // A slot of 6 bytes is too small for the seven of an entry, 0x10000 does not fit the 16-bit
  // address, and 256 does not fit the location byte.
  const std::vector<Case> cases = {
      {"ActionsSize", Variant::Int16(6)},
      {"ActionsInputAdr", Variant::Long(0x10000)},
      {"ActionsLoc", Variant::Int16(256)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // Each case starts from a fresh machine, so the value broken by the one before is gone. It
    // also empties the log that is checked below.
    SetUp();
    machine->Info()->Value(c.key, c.value);
    // Which failure is raised is left open; what counts is that reading and sending both stop
    // before the first call to the unit.
    EXPECT_NE(FailureOf([&] { actions->ReadActions(); }), -1);
    EXPECT_NE(FailureOf([&] { actions->SendDataToProcessorV1(); }), -1);
    EXPECT_TRUE(unit->Log().empty());
    EXPECT_TRUE(Reports().empty());
    machine->Destroy();
  }
}

}  // namespace
}  // namespace zaq::testing
