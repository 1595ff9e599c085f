// SPDX-License-Identifier: Apache-2.0
// The weekly scheduler table: reading it from the unit, the line form of an
// entry, writing it back, and its encrypted PC file image.
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "MachineFixture.h"
#include "PresetCopy.h"
#include "RunTimeFailure.h"
#include "zaq/services/ResultCodes.h"
#include "zaq/services/Tools.h"
#include "zaq/tables/Schedul.h"
#include "zaq/vars/DSPVars.h"

namespace zaq::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Drives a Schedul object against a simulated unit and checks its three forms of the week against
// each other: raw bytes in unit memory, text lines, and the sealed image. ReadTable pokes raw
// entries, often built by Head, and has them read; Line gives the text of one entry, and Seal and
// Open cross between text and image. The unit's call log and the host's sink of reports are shared
// state that accumulates, so they are cleared before a test counts calls or reports.
constexpr int kLoc = 64;
constexpr int kAdr = 0x8000;
constexpr int kEntries = 350;
// Four bytes of flags, day and hour, minute, second, then seven bytes of action: 4 + 7 = 11. The
// whole table is 350 * 11 = 3850 bytes.
constexpr int kEntrySize = 11;

class SchedulTest : public MachineTest {
 protected:
  // The order matters: the variables must be loaded before GetLocAdr can find Output_Level, whose
  // location and address Head puts into its entries. The sink and the log are cleared last, so a
  // test sees just what it caused itself.
  void SetUp() override {
    UseDemo("demo");
    ASSERT_EQ(machine->ReadInfo(), 0);
    ASSERT_EQ(machine->ReadVars(), 0);
    schedul = machine->Schedul();
    ASSERT_EQ(machine->DSPVars()->GetLocAdr("Output_Level", loc, adr), 0);
    host->Sink().Clear();
    unit->ClearLog();
  }
  // Entries land at i * 11 and the remainder stays zero, which reads as unused. ResetRead makes
  // Schedul take the poked bytes and not what it read before. The log is cleared at the end, so
  // this read does not count in later Calls. An ASSERT here leaves the helper alone, not the
  // calling test.
  void ReadTable(const std::vector<TB>& entries) {
    TB table(kEntries * kEntrySize, 0);
    for (std::size_t i = 0; i < entries.size(); ++i)
      std::copy(entries[i].begin(), entries[i].end(), table.begin() + static_cast<std::ptrdiff_t>(i * kEntrySize));
    unit->PokeBlock(kLoc, kAdr, table);
    schedul->ResetRead();
    ASSERT_EQ(schedul->ReadSchedul(), 0);
    unit->ClearLog();
  }
  // In flags, bit 0 is "in use" and bit 1 the second field of the line. dayHour holds the day in
  // its top three bits and the hour in the low five: 0x51 is 010 10001, day 2 (Tuesday), hour 17.
  // The action follows from the fifth byte: 4 and 13 read back as Action;WriteVar, then location,
  // address low byte first, and the two values 12 and 3.
  TB Head(std::uint8_t flags, std::uint8_t dayHour, std::uint8_t minute, std::uint8_t second) const {
    return {flags, dayHour, minute, second, 4, 13, loc, static_cast<std::uint8_t>(adr & 0xFF),
            static_cast<std::uint8_t>(adr >> 8), 12, 3};
  }
  std::string Line(std::size_t i) {
    tSchedulAction e = schedul->SchedulActions().at(i);
    std::string s;
    EXPECT_EQ(schedul->GetOneSchedulString(e, s), 0);
    return s;
  }
  // The result points at entries of the unit's own log, so use it before the log is cleared.
  std::vector<const sim::SimUnit::Call*> Calls(const std::string& member) const {
    std::vector<const sim::SimUnit::Call*> calls;
    for (const auto& call : unit->Log())
      if (call.member == member) calls.push_back(&call);
    return calls;
  }
  static TB Seal(const std::string& text) { return Tools().FileTools->ZipAndCrypt(BytesOf(text), TableFileKey()); }
  static std::string Open(const TB& image) { return TextOf(Tools().FileTools->DeCryptAndDeZip(image, TableFileKey())); }

  std::shared_ptr<Schedul> schedul;
  std::uint8_t loc = 0;
  std::int32_t adr = 0;
};

TEST_F(SchedulTest, ReadsTheTableAndClampsItsTimes) {
  // The second entry's 0x1F is day 0, hour 31, and its 60 and 99 are past the last minute and
  // second. The fourth's 0xE0 is day 7, hour 0. The third has flags 2, so bit 0 is clear and its
  // other bytes must not show up in the line.
  ReadTable({Head(1, 0x51, 45, 30), Head(3, 0x1F, 60, 99), Head(2, 0xFF, 1, 1), Head(1, 0xE0, 0, 0)});
  EXPECT_TRUE(schedul->IsRead());
  EXPECT_EQ(schedul->ActionNb(), 350);
  ASSERT_EQ(schedul->SchedulActions().size(), 350u);
  EXPECT_EQ(Line(0), "1;0;Tuesday;17;45;30;Action;WriteVar;Output_Level;12;3");
  EXPECT_EQ(Line(1), "1;1;Monday;23;59;59;Action;WriteVar;Output_Level;12;3") << "day bits 0 and hour 31 clamp";
  EXPECT_EQ(Line(2), "0;1;;;;;None;;;;") << "not in use: nothing else is read";
  EXPECT_EQ(Line(3), "1;0;Sunday;0;0;0;Action;WriteVar;Output_Level;12;3");
  EXPECT_EQ(Line(349), "0;0;;;;;None;;;;");
  schedul->ResetRead();
  ASSERT_EQ(schedul->ReadSchedul(), 0);
  const auto reads = Calls("CopyZAQDataToTB");
  ASSERT_EQ(reads.size(), 1u);
  // The address argument is matched with itself, which accepts whatever its upper bits hold; the
  // next line compares the low 16 bits. One call fetches the whole table.
  EXPECT_THAT(reads[0]->args, ElementsAre(kLoc, reads[0]->args[1], kEntries * kEntrySize, 0));
  EXPECT_EQ(reads[0]->args[1] & 0xFFFF, kAdr);
}

// The demo's Sunday 02:00 bypass is the week's one entry on a variable.
TEST_F(SchedulTest, WithoutLoadedVariablesTheReadFailsAndDropsNothing) {
  // Starts over with a machine that has its info but no ReadVars, so an entry's address cannot be
  // turned into a variable name.
  machine->Destroy();
  UseDemo("demo");
  ASSERT_EQ(machine->ReadInfo(), 0);
  schedul = machine->Schedul();
  const TB onUnit = unit->PeekBlock(kLoc, kAdr, kEntries * kEntrySize);
  host->Sink().Clear();
  // A recognisable content, to show that a failed read leaves the caller's array as it was.
  TB image{1, 2, 3};
  EXPECT_EQ(schedul->SaveToFile(image), ZAQ_E_NO_VARIABLE);
  EXPECT_EQ(image, (TB{1, 2, 3})) << "no image";
  EXPECT_FALSE(schedul->IsRead());
  EXPECT_EQ(schedul->ActionNb(), 0);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].source, "DSPVars");

  // The same Schedul object now succeeds without ResetRead: the failed attempt left it unread, so
  // SaveToFile reads the table itself.
  ASSERT_EQ(machine->ReadVars(), 0);
  ASSERT_EQ(schedul->SaveToFile(image), 0);
  EXPECT_THAT(Open(image), HasSubstr("\r1;0;Sunday;2;0;0;Action;WriteVar;Bypass;0;0\r"));
  ASSERT_EQ(schedul->LoadFromFile(image), 0);
  EXPECT_EQ(unit->PeekBlock(kLoc, kAdr, kEntries * kEntrySize), onUnit) << "the image holds every entry";
}

TEST_F(SchedulTest, AnEntryWhoseLineWouldNotReadBackHasNoLine) {
  std::uint8_t lateLoc = 0;
  std::int32_t lateAdr = 0;
  CopyUserPreset(*machine, "\\Morning\\Drive Time", "\\Late;Night", lateLoc, lateAdr);
  // 0x56 is 010 10110: day 2, hour 22. Byte 5 becomes 12, the action that recalls a preset, and
  // bytes 6 to 8 point to the copied preset. Its name contains ';', the separator of the line
  // form, so a line with it would split into too many fields.
  TB late = Head(1, 0x56, 0, 0);  // Tuesday 22:00
  late[5] = 12;
  late[6] = lateLoc;
  late[7] = static_cast<std::uint8_t>(lateAdr & 0xFF);
  late[8] = static_cast<std::uint8_t>(lateAdr >> 8);
  ReadTable({Head(1, 0x51, 45, 30), TB(kEntrySize, 0), late});
  ASSERT_EQ(schedul->SchedulActions()[2].Action.LinkName, "\\Late;Night");
  host->Sink().Clear();
  TB image{1, 2, 3};
  EXPECT_EQ(schedul->SaveToFile(image), ZAQ_E_INCONSISTENT);
  // Here the array is replaced by a single zero byte, unlike a failure while reading, which leaves
  // it alone.
  EXPECT_EQ(image, TB(1, 0)) << "no image";
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].source, "Schedul");
  // Reports count entries from 1: index 2 is entry 3.
  EXPECT_THAT(Reports()[0].text, HasSubstr("entry 3"));
  EXPECT_THAT(Reports()[0].text, HasSubstr("'\\Late;Night'"));

  tSchedulAction e = schedul->SchedulActions()[2];
  std::string line = "before";
  EXPECT_EQ(schedul->GetOneSchedulString(e, line), ZAQ_E_INCONSISTENT);
  EXPECT_EQ(line, "");
}

TEST_F(SchedulTest, LineFormParses) {
  struct Case {
    const char* line;
    Result code;  // -1 for a run-time failure
    bool inUse, flag;
    int day, hour, minute, second;
  };
  const std::vector<Case> cases = {
      {"1;0;Tuesday;17;45;30;Action;WriteVar;Name;1;0", 0, true, false, 2, 17, 45, 30},
      {"0;1;Friday;99;99;99;garbage", 0, false, true, 0, 0, 0, 0},
      // The flags and the hour are leading numbers: a missing or wordy
      // in-use field is an entry not in use, "7x" is 7.
      {"", 0, false, false, 0, 0, 0, 0},
      {"0", 0, false, false, 0, 0, 0, 0},
      {"x;1;Monday;24;0;0;garbage", 0, false, true, 0, 0, 0, 0},
      {"1;abc;Monday;7x;5;5;None;;;;", 0, true, false, 1, 7, 5, 5},
      {"2;3;Saturday;1;2;3;None;;;;", 0, true, true, 6, 1, 2, 3},
      {"1", ZAQ_E_BAD_TEXT, false, false, 0, 0, 0, 0},
      {"1;0;Sunday;0; 0 ;59;None;;;;", 0, true, false, 7, 0, 0, 59},
      {"1;0;Monday;24;0;0;None;;;;", ZAQ_E_BAD_TEXT, false, false, 0, 0, 0, 0},
      {"1;0;Monday;0;60;0;None;;;;", ZAQ_E_BAD_TEXT, false, false, 0, 0, 0, 0},
      {"1;0;Monday;0;0;60;None;;;;", ZAQ_E_BAD_TEXT, false, false, 0, 0, 0, 0},
      {"1;0;monday;0;0;0;None;;;;", ZAQ_E_BAD_TEXT, false, false, 0, 0, 0, 0},
      {"1;0;;0;0;0;None;;;;", ZAQ_E_BAD_TEXT, false, false, 0, 0, 0, 0},
      {"1;0;Monday;0;0;0;none;;;;", ZAQ_E_BAD_TEXT, true, false, 1, 0, 0, 0},
      {"1;0;Monday;0;30.5;0;None;;;;", -1, false, false, 0, 0, 0, 0},
      {"1;0;Monday;0;;0;None;;;;", -1, false, false, 0, 0, 0, 0},
      {"1;0;Monday;0;0;256;None;;;;", -1, false, false, 0, 0, 0, 0},
      {"1;0;Monday;300;0;0;None;;;;", -1, false, false, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    host->Sink().Clear();
    // What the entry held before is no part of the result.
    tSchedulAction e{true, true, 5, 9, 9, 9, {}};
    e.Action.Type = AT_Action;
    std::string line = c.line;
    if (c.code == -1) {
      EXPECT_NE(FailureOf([&] { schedul->ReadOneSchedulString(e, line); }), -1);
      EXPECT_TRUE(Reports().empty());
      continue;
    }
    EXPECT_EQ(schedul->ReadOneSchedulString(e, line), c.code);
    EXPECT_EQ(Reports().size(), c.code == 0 ? 0u : 1u);
    EXPECT_EQ(e.InUse, c.inUse);
    EXPECT_EQ(e.Flag, c.flag);
    EXPECT_EQ(e.Day, c.day);
    EXPECT_EQ(e.Hour, c.hour);
    EXPECT_EQ(e.Minute, c.minute);
    EXPECT_EQ(e.Second, c.second);
    if (c.code == 0 && !c.inUse) {
      EXPECT_EQ(e.Action.Type, AT_None) << "the action of an entry not in use is empty";
    }
  }
}

TEST_F(SchedulTest, WritesTheUnitFormAndReadsItBack) {
  ReadTable({Head(1, 0x51, 45, 30), Head(1, 0x51, 45, 30)});
  std::string failure;
  ASSERT_EQ(schedul->ReplaceAll({"1;0;Tuesday;17;45;30;Action;WriteVar;Output_Level;12;3",
                                 "0;1;Friday;9;9;9;Action;WriteVar;Output_Level;1;1", "1;1;Sunday;0;0;0;None;;;;"},
                                failure),
            0)
      << failure;
  // Builds the 3850 bytes by hand. The second line is unused with its flag set, so just the byte 2
  // remains of it; the third is 1 + 2 = 3 for the flags and 7 << 5 = 0xE0 for Sunday at hour 0.
  // Each is padded to 11 bytes, then the table to its full size.
  TB expected = Head(1, 0x51, 45, 30);
  for (const TB& e : {TB{2}, TB{3, 0xE0}}) {
    TB entry = e;
    entry.resize(kEntrySize, 0);
    expected.insert(expected.end(), entry.begin(), entry.end());
  }
  expected.resize(kEntries * kEntrySize, 0);
  const auto writes = Calls("CopyTBToZAQData");
  ASSERT_EQ(writes.size(), 1u);
  // The third argument is 0xFFFF and not the table's length; the length is checked through the
  // data itself.
  EXPECT_THAT(writes[0]->args, ElementsAre(kLoc, writes[0]->args[1], 0xFFFF, 0));
  EXPECT_EQ(writes[0]->args[1] & 0xFFFF, kAdr);
  EXPECT_EQ(writes[0]->data, expected) << "unused entries: one flag byte, then zeros";

  ASSERT_EQ(schedul->ReadSchedul(), 0);
  EXPECT_EQ(Line(0), "1;0;Tuesday;17;45;30;Action;WriteVar;Output_Level;12;3");
  EXPECT_EQ(Line(1), "0;1;;;;;None;;;;");
  EXPECT_EQ(Line(2), "1;1;Sunday;0;0;0;None;;;;");
  EXPECT_EQ(Line(3), "0;0;;;;;None;;;;") << "lines not given are unused";
}

TEST_F(SchedulTest, ReplaceAllRefusesABadLineAndWritesNothing) {
  ReadTable({Head(1, 0x51, 45, 30)});
  struct Case {
    std::vector<std::string> lines;
    Result code;
    const char* names;
  };
  // The first case has a good line before the bad one, which shows that lines are checked before
  // anything is written. The "x" minute comes back as a result code here, whereas
  // ReadOneSchedulString lets the run-time failure through. The last case is one line more than
  // the 350 entries.
  const std::vector<Case> cases = {
      {{"0;0;;;;;None;;;;", "1;0;Monday;24;0;0;None;;;;"}, ZAQ_E_BAD_TEXT, "line 2"},
      {{"1;0;Monday;1;0;0;Action;WriteVar;No_Such_Var;1;0"}, ZAQ_E_NO_VARIABLE, "No_Such_Var"},
      {{"1;0;Monday;1;x;0;None;;;;"}, kRtTypeMismatch, "line 1"},
      {std::vector<std::string>(351, "0;0;;;;;None;;;;"), ZAQ_E_BAD_TEXT, "351 lines"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.names);
    std::string failure;
    EXPECT_EQ(schedul->ReplaceAll(c.lines, failure), c.code);
    EXPECT_THAT(failure, ::testing::HasSubstr(c.names));
    EXPECT_EQ(Line(0), "1;0;Tuesday;17;45;30;Action;WriteVar;Output_Level;12;3") << "memory untouched";
  }
  EXPECT_TRUE(Calls("CopyTBToZAQData").empty());
}

TEST_F(SchedulTest, ADayOutsideTheWeek) {
  tSchedulAction e;
  e.InUse = true;
  // Three bits hold days up to 7. 8 << 5 is 256, which no longer fits the byte, so the raw form
  // overflows while the line form returns a result code and an empty string.
  e.Day = 8;
  std::string s = "x";
  EXPECT_EQ(schedul->GetOneSchedulString(e, s), ZAQ_E_INCONSISTENT);
  EXPECT_EQ(s, "");
  TB buf;
  EXPECT_EQ(FailureOf([&] { schedul->CreateBufForSchedul(e, buf, 7, 11); }), kRtOverflow);
  // The day is still 8, but an unused entry stores its flags alone, so nothing overflows.
  e.InUse = false;
  e.Flag = true;
  ASSERT_EQ(schedul->CreateBufForSchedul(e, buf, 7, 11), 0);
  TB flagOnly{2};
  flagOnly.resize(11, 0);
  EXPECT_EQ(buf, flagOnly) << "not in use: day, time and action are not stored";
}

TEST_F(SchedulTest, ImagesOfEverySize) {
  ReadTable({Head(1, 0x51, 45, 30)});
  TB image;
  ASSERT_EQ(schedul->SaveToFile(image), 0);
  std::string expected = "350\r1;0;Tuesday;17;45;30;Action;WriteVar;Output_Level;12;3\r";
  for (int i = 1; i < kEntries; ++i) expected += "0;0;;;;;None;;;;\r";
  EXPECT_EQ(Open(image), expected) << "351 lines";

  struct Case {
    const char* what;
    std::string text;
    Result code;
    std::size_t writes;
  };
  std::string longer = "352\r";
  for (int i = 0; i < 352; ++i) longer += "1;0;Wednesday;1;2;3;None;;;;\r";
  const std::vector<Case> cases = {
      {"more lines than the table", longer, 0, 1},
      {"fewer lines", "2\r1;0;Wednesday;1;2;3;None;;;;\r", ZAQ_E_BAD_TEXT, 0},
      {"a count of 0", "0\r", 0, 1},
      {"no first line", "", ZAQ_E_BAD_TEXT, 0},
      // Lines are read by their leading numbers, so an action table's image,
      // sealed with the same key, loads as entries not in use (zaqctl checks
      // the lines of an image before it loads one), and a flag that is a
      // word is 0.
      {"an action table's image", "2\rAction;WriteVar;Output_Level;12;3\rNone;;;;\r0\r", 0, 1},
      {"a flag that is no number", "1\r1;x;Wednesday;1;2;3;None;;;;\r", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReadTable({Head(1, 0x51, 45, 30)});
    host->Sink().Clear();
    TB in = Seal(c.text);
    EXPECT_EQ(schedul->LoadFromFile(in), c.code);
    EXPECT_EQ(TextOf(in), c.text) << "the decrypted image is left in the caller's array";
    EXPECT_EQ(Calls("CopyTBToZAQData").size(), c.writes);
  }
  // An image that gives one entry of 350: the rest are written unused.
  ReadTable({Head(1, 0x51, 45, 30), Head(1, 0x51, 45, 30)});
  TB one = Seal("1\r1;0;Wednesday;1;2;3;None;;;;\r");
  ASSERT_EQ(schedul->LoadFromFile(one), 0);
  EXPECT_EQ(Line(1), "0;0;;;;;None;;;;");
  TB first{1, 0x61, 2, 3};
  first.resize(2 * kEntrySize, 0);
  EXPECT_EQ(unit->PeekBlock(kLoc, kAdr, 2 * kEntrySize), first);
}

TEST_F(SchedulTest, TheBuiltInDescription) {
  auto info = machine->Info();
  // A null version makes ReadSchedul fill in the description from HardType. The 3 set for
  // SchedulActionNb must give way to 350. The address 0x8000 is kept as a signed 16-bit value,
  // hence -32768, while 0xFFF4 is kept as a Long.
  info->Value("SchedulVersion", Variant::MakeNull());
  info->Value("SchedulActionNb", Variant::Int16(3));
  info->Value("HardType", Variant::Byte(2));
  schedul->ResetRead();
  ASSERT_EQ(schedul->ReadSchedul(), 0);
  EXPECT_EQ(schedul->ActionNb(), 350);
  EXPECT_EQ(info->Value("SchedulAdr"), Variant::Int16(-32768));
  EXPECT_EQ(info->Value("SchedulStateAdr"), Variant::Long(0xFFF4));

  info->Value("SchedulVersion", Variant::MakeNull());
  info->Value("HardType", Variant::Byte(0));
  schedul->ResetRead();
  host->Sink().Clear();
  EXPECT_EQ(schedul->ReadSchedul(), ZAQ_E_UNSUPPORTED);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].text, "Schedul:DefaultInitV0");
  // A version that is present is taken as given, so the refusal now comes from ReadSchedul and not
  // from the default description.
  info->Value("SchedulVersion", Variant::Int16(2));
  host->Sink().Clear();
  EXPECT_EQ(schedul->ReadSchedul(), ZAQ_E_UNSUPPORTED);
  EXPECT_EQ(Reports().at(0).text, "Schedul:ReadSchedul unsupported version");

  info->Value("SchedulVersion", Variant::Int16(1));
  // 10 is one byte short of 4 + 7, and the failure must come before any call reaches the unit.
  info->Value("SchedulActionSize", Variant::Int16(10));
  unit->ClearLog();
  EXPECT_EQ(FailureOf([&] { schedul->ReadSchedul(); }), kRtInvalidCall) << "below 4 + ActionsSize";
  EXPECT_TRUE(unit->Log().empty());
}

}  // namespace
}  // namespace zaq::testing
