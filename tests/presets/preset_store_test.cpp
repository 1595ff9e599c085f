// SPDX-License-Identifier: Apache-2.0
// The preset store on the demo unit: adding from buffers and PC files, the
// entry's dates and reference, values, inputs, saving to the PC.
#include <gmock/gmock.h>

#include <filesystem>
#include <functional>

#include "PresetFixture.h"
#include "RunTimeFailure.h"
#include "zaq/frame/PCInfo.h"

namespace zaq::testing {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Builds the expected entry bytes: the given date bytes, then the place as loc, high address byte,
// low address byte. An address of 0x1234 is appended as 0x12, 0x34; bits above the low sixteen are
// dropped. With twelve date bytes the result has fifteen, the reference standing at 12 to 14.
TB Entry(TB dates, std::uint8_t loc, std::int32_t adr) {
  dates.push_back(loc);
  dates.push_back(static_cast<std::uint8_t>(adr >> 8));
  dates.push_back(static_cast<std::uint8_t>(adr & 0xFF));
  return dates;
}

// Counts the logged calls of the two reading members since the log was last cleared; other calls
// do not count. A count of 0 right after ClearLog means the values came from memory.
int ReadsOfUnit(const sim::SimUnit& unit) {
  int reads = 0;
  for (const auto& call : unit.Log())
    if (call.member == "Read" || call.member == "CopyZAQDataToTB") ++reads;
  return reads;
}

TEST_F(PresetTest, APresetKeepsItsValuesDatesAndReference) {
  std::uint8_t freeLoc = 0;
  std::int32_t freeAdr = 0;
  // Asked before the add, because the add takes this place and the table would then name another
  // one as free.
  ASSERT_EQ(Factory().Table().GetNextFreeLoc(freeLoc, freeAdr), 0);
  TB buffer = Buffer(Values(1), "Rock");
  bool useFactory = false;
  TB specific{0x42, 1, 2, 3};
  ASSERT_EQ(Factory().AddPresetFromBuffer(buffer, "\\Rock", useFactory, 0x06, specific), 0);
  ASSERT_EQ(AddFactory("\\Pop", Values(2)), 0);

  // Years are held as an offset from 1980, so 2003 becomes 23 and 2006 becomes 26. Bytes 0 to 5
  // are the two dates, 6 to 11 the two times.
  EXPECT_EQ(OtherInfo(Factory(), "\\Rock"),
            Entry({1, 2, 23, 4, 5, 26, 7, 8, 9, 10, 11, 12}, freeLoc, freeAdr))
      << "dates from the header; the reference is the entry place free before the add";
  // Byte 14 is the low byte of the referenced address. Each preset was added at its own free
  // place, so the two must differ here.
  EXPECT_NE(OtherInfo(Factory(), "\\Pop")[14], OtherInfo(Factory(), "\\Rock")[14]);
  EXPECT_EQ(ValuesOf(Factory(), "\\Rock"), Values(1));
  std::uint8_t input = 0;
  ASSERT_EQ(Factory().GetInput("\\Rock", input), 0);
  EXPECT_EQ(input, 0x42) << "without PresetInputVar, Specific is stored as given";
  EXPECT_EQ(Factory().Table().Flag("\\Rock"), 0x06);

  // Served from memory the second time.
  unit->ClearLog();
  // The comparison further up already read these values once, so with the log cleared just before,
  // only transfers of this second call would be counted.
  EXPECT_EQ(ValuesOf(Factory(), "\\Rock"), Values(1));
  EXPECT_EQ(ReadsOfUnit(*unit), 0);
  // The folder is checked unless told otherwise.
  TB values;
  // With the check on, the unknown folder \X is refused. With it off, the same path still finds
  // Rock by its file name.
  EXPECT_EQ(Factory().GetValues("\\X\\Rock", values, true), ZAQ_E_NO_FOLDER);
  EXPECT_EQ(Factory().GetValues("\\X\\Rock", values, false), 0);
  EXPECT_EQ(values, Values(1));
  EXPECT_TRUE(Reports().empty());
}

TEST_F(PresetTest, ADerivedPresetRefersToItsFactoryPresetOrElseTheFirstOne) {
  ASSERT_EQ(AddFactory("\\Rock", Values(1)), 0);
  ASSERT_EQ(AddFactory("\\Pop", Values(2)), 0);
  std::uint8_t rockLoc = 0, popLoc = 0;
  std::int32_t rockAdr = 0, popAdr = 0;
  // The factory places are looked up by name, to be compared with bytes 12 to 14 of the derived
  // entries.
  ASSERT_EQ(Factory().GetFatLocAdr("\\Rock", rockLoc, rockAdr), 0);
  ASSERT_EQ(Factory().GetFatLocAdr("\\Pop", popLoc, popAdr), 0);

  // Half of the records still equal the factory preset's.
  TB mine = Values(2);
  // Replaces the first 40 bytes with 0xA0 up to 0xC7 and leaves the rest as in Values(2), the
  // values of \Pop.
  for (std::size_t i = 0; i < 40; ++i) mine[i] = static_cast<std::uint8_t>(0xA0 + i);
  ASSERT_EQ(AddUser("\\Morning\\Mine", mine, "Pop", Values(2)), 0);
  // These values derive from those of \Pop, but the base name matches no factory preset. The add
  // still succeeds, and the entry then refers to \Rock, the first factory preset, not to the one
  // whose values are closest.
  ASSERT_EQ(AddUser("\\Other", mine, "Jazz", Values(2)), 0) << "no such factory preset";

  const TB info = OtherInfo(User(), "\\Morning\\Mine");
  EXPECT_THAT(TB(info.begin() + 12, info.end()),
              ElementsAreArray({popLoc, static_cast<std::uint8_t>(popAdr >> 8), static_cast<std::uint8_t>(popAdr)}));
  const TB other = OtherInfo(User(), "\\Other");
  EXPECT_THAT(TB(other.begin() + 12, other.end()),
              ElementsAreArray({rockLoc, static_cast<std::uint8_t>(rockAdr >> 8), static_cast<std::uint8_t>(rockAdr)}));
  EXPECT_EQ(ValuesOf(User(), "\\Morning\\Mine"), mine);
}

TEST_F(PresetTest, AFailedReadOfTheValuesGivesTheLinksCodeAndCachesNothing) {
  ASSERT_EQ(AddFactory("\\Rock", Values(1)), 0);
  ASSERT_EQ(AddUser("\\Mine", Values(2), "Rock", Values(1)), 0);
  for (const ReadFault& c : ReadFaults()) {
    // The tables are in memory: the values are the only thing read.
    for (Preset* store : {&Factory(), &User()}) {
      // Invalidate comes first so that values cached in the previous round are dropped; otherwise
      // the read below would be served from memory and never meet the fault. ReadFat then brings
      // the tables back while the link still works.
      ASSERT_EQ(store->Invalidate(), 0);
      ASSERT_EQ(store->ReadFat(), 0);
    }
    host->Sink().Clear();
    c.set(*unit);
    // Marker bytes, to tell an untouched argument from one that was cleared or partly filled.
    TB values{0xDE, 0xAD};
    EXPECT_EQ(Factory().GetValues("\\Rock", values), c.code) << c.what;
    EXPECT_EQ(values, (TB{0xDE, 0xAD})) << c.what << ": the caller's bytes are not given as the preset's";
    // The fault must be gone before ValuesOf below, which has to reach the unit.
    unit->ClearFaults();
    EXPECT_TRUE(Reports().empty()) << c.what << ": the link's code is passed on unreported";
    EXPECT_EQ(Factory().Table().Values("\\Rock").kind(), Variant::Kind::Empty) << c.what << ": nothing cached";
    EXPECT_EQ(ValuesOf(Factory(), "\\Rock"), Values(1)) << c.what << ": the next call reads the unit again";

    // The factory base is in memory now: saving fails at the preset's own
    // values, with the link's code, and writes no file.
    const std::string path = Folder() + "/Mine.zp";
    // Set again, since the faults were cleared above. The user store's values were dropped by
    // Invalidate and not read since, so the save has to fetch them from the unit.
    c.set(*unit);
    EXPECT_EQ(User().SavePresetToPC(path, "\\Mine"), c.code) << c.what;
    unit->ClearFaults();
    EXPECT_FALSE(std::filesystem::exists(path)) << c.what;
    EXPECT_TRUE(Reports().empty()) << c.what;
    EXPECT_EQ(ValuesOf(User(), "\\Mine"), Values(2)) << c.what;
  }
}

TEST_F(PresetTest, DatesThatDoNotFitAnEntryAreRefusedAndAddNothing) {
  struct Case {
    const char* what;
    Dates dates;
    std::string forceDate;
  };
  // A year is kept in one byte as year minus 1980, which gives the range 1980 (0) to 2235 (255);
  // 1979 would need -1 and 2236 would need 256. Rows that give fewer than four texts leave the
  // remaining ones at their defaults, so a single text is at fault in each row.
  const Case cases[] = {
      {"one-digit day", {"1/02/2003"}, ""},
      {"year before 1980", {"01/02/1979"}, ""},
      {"year after 2235", {"01/02/2236"}, ""},
      {"letters", {"01/02/2003", "aa/bb/cccc"}, ""},
      {"short time", {"01/02/2003", "04/05/2006", "7:08:09"}, ""},
      {"time cut short", {"01/02/2003", "04/05/2006", "07:08:09", "10:11"}, ""},
      {"forced date out of range", {}, "31/12/1979"},
  };
  for (const Case& c : cases) {
    host->Sink().Clear();
    // The forced date is kept by the store and not passed with the add, so it is set in each
    // round. The last row leaves a bad one behind, which has to be replaced before the bounds are
    // tried.
    Factory().ForceDate(c.forceDate);
    // The same name can be used in every round only because a refused add leaves no entry behind.
    EXPECT_EQ(AddFactory("\\Rock", Values(1), c.dates), ZAQ_E_BAD_TEXT) << c.what;
    ASSERT_EQ(Reports().size(), 1u) << c.what;
    EXPECT_THAT(Reports()[0].text, HasSubstr("\\Rock")) << c.what;
    EXPECT_TRUE(Names(Factory()).empty()) << c.what;
  }
  // The bounds themselves fit.
  Factory().ForceDate("");
  // Both ends of the range at once: 1980 is stored as 0 and 2235 as 255, and the times run from
  // 00:00:00 to 23:59:59.
  ASSERT_EQ(AddFactory("\\Old", Values(1), {"01/01/1980", "31/12/2235", "00:00:00", "23:59:59"}), 0);
  const TB info = OtherInfo(Factory(), "\\Old");
  EXPECT_THAT(TB(info.begin(), info.begin() + 12),
              ElementsAreArray({1, 1, 0, 31, 12, 255, 0, 0, 0, 23, 59, 59}));
}

TEST_F(PresetTest, AForcedDateReplacesTheHeaderDatesAndZeroesTheTimes) {
  Factory().ForceDate("24/12/2019");
  ASSERT_EQ(AddFactory("\\Rock", Values(1)), 0);
  const TB info = OtherInfo(Factory(), "\\Rock");
  // The year 2019 is stored as 2019 - 1980 = 39. Both dates take the forced one, and all six time
  // bytes become 0.
  EXPECT_THAT(TB(info.begin(), info.begin() + 12), ElementsAreArray({24, 12, 39, 24, 12, 39, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Factory().PresetDate(), "24/12/2019");
}

TEST_F(PresetTest, PresetDateIsThatOfTheFirstPresetFoundFromTheRoot) {
  EXPECT_EQ(User().PresetDate(), "01/12/9999") << "empty store";
  ASSERT_EQ(AddFactory("\\Rock", Values(1)), 0);
  // An empty folder ahead of the others: the search has to pass over it and go on to the next.
  ASSERT_EQ(User().AddFolder("\\Empty", 0), 0);
  ASSERT_EQ(AddUser("\\Evening\\A", Values(1), "Rock", Values(1), 0, {"05/06/2010"}), 0);
  ASSERT_EQ(AddUser("\\Evening\\B", Values(1), "Rock", Values(1), 0, {"07/06/2011"}), 0);
  // This is the oldest date of all, so the expectation below shows that the place in the store
  // decides and not the age.
  ASSERT_EQ(AddUser("\\Late\\C", Values(1), "Rock", Values(1), 0, {"01/01/2000"}), 0);
  EXPECT_EQ(User().PresetDate(), "05/06/2010") << "first file of the first sub-folder that has one";
  // Added last and with the latest date, yet it wins, because files of the root are looked at
  // before those of sub-folders.
  ASSERT_EQ(AddUser("\\Root", Values(1), "Rock", Values(1), 0, {"09/09/2021"}), 0);
  EXPECT_EQ(User().PresetDate(), "09/09/2021") << "a file of the root comes first";
  EXPECT_TRUE(Reports().empty());
}

TEST_F(PresetTest, PresetTablesAlwaysHoldRoomForTheEntryBytes) {
  const auto& g = demo::DemoUserPresets();
  struct Case {
    std::int16_t given, passed;
  };
  // A size below 15 is raised to 15, the twelve date bytes plus the three reference bytes; a
  // larger one is kept. So 0 and 14 become 15, and 20 stays 20.
  for (const Case c : {Case{0, 15}, Case{14, 15}, Case{20, 20}}) {
    std::uint8_t version = 1, defVersion = 1, flags = 0;
    TB loc = g.pages, temp = g.pages;
    std::int32_t nbDir = g.nbDir, nbFile = g.nbFile, fixed = 0;
    std::int16_t dirSize = 0, fileSize = c.given;
    // The size argument is changed in place, so fileSize holds the size really used after the
    // call.
    ASSERT_EQ(User().CreateEmpty(version, loc, temp, nbDir, nbFile, defVersion, flags, dirSize, fileSize, fixed), 0);
    EXPECT_EQ(fileSize, c.passed);
    // An entry is 55 bytes plus the extra ones: 70 for the raised sizes, 75 for 20.
    EXPECT_EQ(User().Table().Model().FileEntrySize, 55 + c.passed);
    // The table just made is compatible with what made it, and with 0.
    std::int16_t asked = 0;
    // Asking for 0 is raised to 15 in the same way, so it matches a table made with 15 but not one
    // made with 20.
    ASSERT_EQ(User().CheckCompatibility(version, loc, nbDir, nbFile, defVersion, flags, dirSize, asked, fixed),
              c.passed == 15 ? 0 : ZAQ_E_INCOMPATIBLE);
    EXPECT_EQ(asked, 15);
    // Asking for the very size the table was made with has to match in every case.
    asked = c.passed;
    EXPECT_EQ(User().CheckCompatibility(version, loc, nbDir, nbFile, defVersion, flags, dirSize, asked, fixed), 0);
  }
}

TEST_F(PresetTest, TheInputIsTakenFromTheVariableTheDescriptionNames) {
  const auto& vars = demo::DemoVariables();
  const auto width = std::find_if(vars.begin(), vars.end(), [](const auto& v) { return v.name == "Stereo_Width"; });
  ASSERT_NE(width, vars.end());
  const TB values = Values(3);
  struct Case {
    const char* var;
    std::uint8_t input;
  };
  // For a known variable, the input is the byte of the preset's values at that variable's offset.
  // For an unknown one, the first Specific byte, 0x11, stays as given.
  const Case cases[] = {{"Stereo_Width", values[static_cast<std::size_t>(width->offset)]}, {"No_Such_Var", 0x11}};
  int n = 0;
  for (const Case& c : cases) {
    machine->Info()->Value("PresetInputVar", Variant::Text(c.var));
    // A new name for each round, \P1 and then \P2, so the second add does not meet the first
    // preset.
    const std::string name = "\\P" + std::to_string(++n);
    TB buffer = Buffer(values, "Rock");
    bool useFactory = false;
    TB specific{0x11, 0x22, 0x33, 0x44};
    ASSERT_EQ(Factory().AddPresetFromBuffer(buffer, name, useFactory, 0, specific), 0) << c.var;
    std::uint8_t input = 0;
    ASSERT_EQ(Factory().GetInput(name, input), 0);
    EXPECT_EQ(input, c.input) << c.var;
    // Has to run before FileFlags, which takes only an index and gives the bytes of the entry
    // asked for here. Index 3 is the last Specific byte.
    ASSERT_EQ(Factory().Table().GetFileFlags(name), 0);
    EXPECT_EQ(Factory().Table().FileFlags(3), 0x44) << "the other Specific bytes are kept";
  }
}

TEST_F(PresetTest, SavedPresetFilesCarryTheFactoryBaseDatesAndValues) {
  ASSERT_EQ(AddFactory("\\Rock", Values(1)), 0);
  ASSERT_EQ(AddFactory("\\Pop", Values(2)), 0);
  TB mine = Values(2);
  // Inverts one byte, so the preset differs from its factory base and the saved file has to carry
  // that difference.
  mine[0] ^= 0xFF;
  ASSERT_EQ(AddUser("\\Mine", mine, "Pop", Values(2), 0, {"11/11/2011", "12/12/2012", "01:02:03", "04:05:06"}), 0);
  // A preset added without a factory base refers to a place of its own table.
  TB buffer = Buffer(Values(5), "Pop");
  bool noFactory = false;
  TB specific{0, 0, 0, 0};
  ASSERT_EQ(User().AddPresetFromBuffer(buffer, "\\Own", noFactory, 0, specific), 0);

  struct Case {
    const char* name;
    const char* factory;
    TB values;
  };
  // \Mine names its base by path, as \Pop. \Own was made from a buffer naming Pop but without a
  // factory base, and its file names Rock, the first factory preset, without a backslash.
  const Case cases[] = {{"\\Mine", "\\Pop", mine}, {"\\Own", "Rock", Values(5)}};
  for (const Case& c : cases) {
    // Adding 1 to the pointer skips the leading backslash, so \Mine is saved as Mine.zp.
    const std::string path = Folder() + "/" + (c.name + 1) + ".zp";
    ASSERT_EQ(User().SavePresetToPC(path, c.name), 0) << c.name;
    TB saved;
    ASSERT_EQ(Tools().FileTools->FullFileReadBin(path, saved), 0);
    TB values;
    std::shared_ptr<PresetHeaderInfo> header;
    ASSERT_EQ(machine->DSPVarsFile()->ReloadFromBuffer(values, saved, "Preset", header, false), 0);
    EXPECT_EQ(header->Factory, c.factory) << c.name;
    EXPECT_EQ(values, c.values) << c.name;
    // Read back as a new preset, with the same entry bytes.
    bool useFactory = true;
    const std::string copy = std::string(c.name) + "Copy";
    ASSERT_EQ(User().AddPresetFromPC(path, copy, useFactory, 0, specific), 0);
    EXPECT_EQ(ValuesOf(User(), copy), c.values);
  }
  const TB info = OtherInfo(User(), "\\MineCopy");
  // All fifteen bytes agree, so the reference to \Pop survives the trip through the file along
  // with the dates.
  EXPECT_EQ(info, OtherInfo(User(), "\\Mine"));
  EXPECT_THAT(TB(info.begin(), info.begin() + 12), ElementsAreArray({11, 11, 31, 12, 12, 32, 1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(Reports().empty());
}

TEST_F(PresetTest, PCFilesThatCannotBeReadOrWrittenAreReported) {
  auto factory = UseUnreadableFactory();
  ASSERT_EQ(AddFactory("\\Rock", Values(1)), 0);
  ASSERT_EQ(AddUser("\\Mine", Values(2), "Rock", Values(1)), 0);
  // Marked only now, so that both adds above still find the factory preset readable.
  factory->unreadable.insert("Rock");
  host->Sink().Clear();

  const std::string path = Folder() + "/Mine.zp";
  EXPECT_EQ(User().SavePresetToPC(path, "\\Mine"), ZAQ_E_NO_FACTORY);
  ASSERT_EQ(Reports().size(), 2u) << "the factory store's own report, then the store's";
  EXPECT_EQ(Reports()[1].code, ZAQ_E_NO_FACTORY);
  EXPECT_EQ(Reports()[1].text, "");
  EXPECT_FALSE(std::filesystem::exists(path));

  host->Sink().Clear();
  bool useFactory = true;
  TB specific{0, 0, 0, 0};
  // The failed save left no file at this path, so the add has nothing to read.
  EXPECT_EQ(User().AddPresetFromPC(path, "\\Back", useFactory, 0, specific), ZAQ_E_PC_NOT_FOUND);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].text, "Add Preset from PC");
  EXPECT_EQ(Names(User()), std::vector<std::string>{"\\Mine"});
  EXPECT_EQ(User().SavePresetToPC(path, "\\None"), ZAQ_E_NO_FILE);
}

TEST_F(PresetTest, AnEntryWithoutDataTakesTheInputOfTheFactoryPresetOfTheSameName) {
  // Only a table of fixed-size slots keeps entries without data.
  const auto& g = demo::DemoUserPresets();
  std::uint8_t version = 1, defVersion = 1, flags = 0;
  TB loc = g.pages, temp = g.pages;
  std::int32_t nbDir = g.nbDir, nbFile = 32, fixed = groupSize;
  std::int16_t dirSize = 0, fileSize = 0;
  ASSERT_EQ(User().CreateEmpty(version, loc, temp, nbDir, nbFile, defVersion, flags, dirSize, fileSize, fixed), 0);
  TB buffer = Buffer(Values(1), "Rock");
  bool useFactory = false;
  // The first Specific byte is the input, so the factory preset has input 7.
  TB factorySpecific{7, 0, 0, 0};
  ASSERT_EQ(Factory().AddPresetFromBuffer(buffer, "\\Rock", useFactory, 0, factorySpecific), 0);

  TB none;
  TB specific{0, 9, 9, 9};
  // The last argument makes an entry alone, which is why an empty buffer is accepted. Its own
  // first Specific byte is 0, so the 7 read below can only come from the factory preset.
  ASSERT_EQ(User().AddPresetFromBuffer(none, "\\Rock", useFactory, 0, specific, true), 0);
  std::uint8_t input = 0;
  ASSERT_EQ(User().GetInput("\\Rock", input), 0);
  EXPECT_EQ(input, 7);
  EXPECT_EQ(OtherInfo(User(), "\\Rock").size(), kPresetOtherInfoSize);
  TB empty;
  // Here Specific has no bytes at all, and the call ends in a subscript failure. No entry may be
  // left behind by it.
  EXPECT_EQ(FailureOf([&] { User().AddPresetFromBuffer(none, "\\Jazz", useFactory, 0, empty, true); }), kRtSubscript);
  EXPECT_EQ(Names(User()), std::vector<std::string>{"\\Rock"});
}

TEST_F(PresetTest, APresetSplitOverTwoPagesGivesItsValuesWhole) {
  // Large entries leave little room in the header page, so the data of one
  // preset soon runs on into the next page.
  const auto& g = demo::DemoUserPresets();
  std::uint8_t version = 1, defVersion = 1, flags = 0;
  TB loc = g.pages, temp = g.pages;
  std::int32_t nbDir = 2, nbFile = 128, fixed = 0;
  // Each entry takes 55 + 200 = 255 bytes, so the 128 entries alone fill 32640 bytes.
  std::int16_t dirSize = 0, fileSize = 200;
  ASSERT_EQ(User().CreateEmpty(version, loc, temp, nbDir, nbFile, defVersion, flags, dirSize, fileSize, fixed), 0);
  const FatModel& m = User().Table().Model();
  int split = -1;
  // Presets are added until one has more than one part. The number n serves as the seed of the
  // values, the name and the index in the table, so split identifies all three afterwards.
  for (int n = 0; n < nbFile && split < 0; ++n) {
    TB buffer = Buffer(Values(n), "Rock");
    bool useFactory = false;
    TB specific{0, 0, 0, 0};
    ASSERT_EQ(User().AddPresetFromBuffer(buffer, "\\P" + std::to_string(n), useFactory, 0, specific), 0);
    if (User().Table().PartCount(n) > 1) split = n;
  }
  ASSERT_GE(split, 0);
  // Shows that a page boundary was crossed: the next place in the table lies on another page.
  ASSERT_NE(m.Files[static_cast<std::size_t>(split)].PageNo, m.Files[static_cast<std::size_t>(split) + 1].PageNo);
  // The second part cannot be read: nothing is given and nothing is kept.
  const std::string name = "\\P" + std::to_string(split);
  // The first part is transferred and the second fails, so a store that handed out or cached what
  // it had so far would be caught.
  unit->FailCall("CopyZAQDataToTB", 2, ZAQ_E_LINK_FAULT);
  TB values;
  EXPECT_EQ(User().GetValues(name, values), ZAQ_E_LINK_FAULT);
  unit->ClearFaults();
  EXPECT_TRUE(values.empty());
  // With the fault cleared, the preset is read whole; a cached half would show up here.
  EXPECT_EQ(ValuesOf(User(), name), Values(split));
  EXPECT_EQ(ValuesOf(User(), "\\P" + std::to_string(split - 1)), Values(split - 1));
}

TEST_F(PresetTest, AStoreWithoutLinkOrTableIsARunTimeFailure) {
  // This store was never given a link.
  Preset store;
  EXPECT_EQ(FailureOf([&] { store.ReadFat(); }), kRtObjectNotSet);
  // The user store had a link and a table until Destroy took them away, and now fails in the same
  // way as one never set up.
  User().Destroy();
  EXPECT_EQ(FailureOf([&] { User().ReadFat(); }), kRtObjectNotSet);
}

}  // namespace
}  // namespace zaq::testing
