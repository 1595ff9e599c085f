// SPDX-License-Identifier: Apache-2.0
// The legacy preset store on the demo unit: the bytes of slots, folders and
// signatures on the unit, names and folders of added presets, full stores,
// refused input, headers written by others, values, lookups, link failures,
// and a model of the store kept beside the unit.
#include <gmock/gmock.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>

#include "PresetOldFixture.h"
#include "RunTimeFailure.h"

namespace zaq::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The bytes are the characters alone, with no terminating zero, so "KZN" gives three bytes and the
// expected blocks built from it keep their exact sizes.
TB Text(const std::string& text) { return TB(text.begin(), text.end()); }

// Joins the parts in order with nothing between them. In the calls below, a braced list such as
// {4} becomes a one-byte part holding the value 4, not four zero bytes, so the single length and
// folder bytes of a header can be written in place.
TB Cat(std::initializer_list<TB> parts) {
  TB out;
  for (const TB& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The resize works both ways: a shorter text is filled up with the pad byte, a longer one is cut
// to size. The pad is zero for the name fields of a slot header and a space for the 12 characters
// of a folder record.
TB Padded(const std::string& text, std::size_t size, std::uint8_t pad = 0) {
  TB out = Text(text);
  out.resize(size, pad);
  return out;
}

// Pins down the byte layout that the later tests rely on. A location has 15 slots, and slot s has
// its header at 0x100 * s and its values at 0x1000 * s. The bytes are checked on the unit first,
// then read back through a second store, so writing and reading cannot be wrong in the same way
// unnoticed.
TEST_F(PresetOldTest, APresetLiesOnTheUnitAsTheLayoutSays) {
  ASSERT_EQ(Add(Factory(), "\\Rock", Values(1)), 0);
  ASSERT_EQ(Add(User(), "\\Show\\Live.pre", Values(2), "Rock", {}, true), 0);

  // Slot 1 of the first location: header at 0x100, values at 0x1000.
  const TB header = unit->PeekBlock(0x60, 0x100, 256);
  // The parts add up as 3 + 3 + 3 + 3 + 1 + 30 + 1 + 180 + 1 + 3 + 3 + 1 = 232. This puts the
  // factory length at offset 12, the name length at 43, the folder at 224, the times at 225 and
  // the mark at 231; later tests poke and peek at these offsets. Years count from 1980, so 2003 is
  // stored as 23 and 2006 as 26.
  const TB expected = Cat({Text("KZN"),
                           {0, 0x00, 0x10},      // reserved, values address low byte first
                           {1, 2, 23},           // created 01/02/2003
                           {4, 5, 26},           // modified 04/05/2006
                           {4},                  // factory name
                           Padded("Rock", 30),   //
                           {4},                  // preset name
                           Padded("Live", 180),  //
                           {0},                  // folder 0
                           {7, 8, 9},            // created 07:08:09
                           {10, 11, 12},         // modified 10:11:12
                           {0xFF}});             // mark not set
  ASSERT_EQ(expected.size(), 232u);
  EXPECT_EQ(TB(header.begin(), header.begin() + 232), expected);
  // The other 24 bytes of the 256-byte header area must still be 0xFF.
  EXPECT_EQ(TB(header.begin() + 232, header.end()), TB(24, 0xFF)) << "only 232 bytes are written";
  EXPECT_EQ(unit->PeekBlock(0x60, 0x1000, groupSize), Values(2));
  EXPECT_EQ(unit->Peek(0x60, 0xFFFF), 0xAA);
  EXPECT_EQ(unit->Peek(0x60, 0x0000), 0x44);
  // The folder table goes to every location, stamped with the clock.
  for (const int loc : {0x60, 0x61}) {
    // The stamp is year, month, day, hour, minute, second, with the year again counted from 1980:
    // 44 stands for 2024. The most significant part comes first, which is the order in which two
    // copies of the table are compared.
    EXPECT_EQ(unit->PeekBlock(loc, 0x0A, 6), (TB{44, 3, 5, 6, 7, 8})) << loc;
    // Folder record i lies at 0x10 + 16 * i: three mark bytes, twelve name characters, and a last
    // byte that stays 0xFF here. Fifteen such records run from 0x10 to 0xFF and end just below the
    // first slot header at 0x100.
    EXPECT_EQ(unit->PeekBlock(loc, 0x10, 16), Cat({Text("KZN"), Padded("Show", 12, ' '), {0xFF}})) << loc;
    EXPECT_EQ(unit->PeekBlock(loc, 0x20, 16), TB(16, 0xFF)) << loc;
  }

  // What another host reads of it.
  auto other = Store(kLegacyUserLocs);
  // The extension .pre given to Add is not part of the stored name, which is why the length byte
  // above is 4 and the listed path ends in Live.
  EXPECT_THAT(Names(*other), ElementsAre("\\Show\\Live"));
  const tPresetSlot& slot = other->Slots()[0];
  EXPECT_EQ(slot.Factory, "Rock");
  EXPECT_EQ(slot.Name, "Live");
  EXPECT_EQ(slot.Folder, 0);
  EXPECT_EQ(slot.DateC, "01/02/2003");
  EXPECT_EQ(slot.DateM, "04/05/2006");
  EXPECT_EQ(slot.HeureC, "07:08:09");
  EXPECT_EQ(slot.HeureM, "10:11:12");
  EXPECT_EQ(slot.HeadLoc, 0x60);
  EXPECT_EQ(slot.HeadAdr, 0x100);
  EXPECT_EQ(slot.DataLoc, 0x60);
  EXPECT_EQ(slot.DataAdr, 0x1000);
  EXPECT_FALSE(slot.Mark);
  EXPECT_EQ(ValuesOf(*other, "\\Show\\Live"), Values(2));
  // A preset added without UseFactory derives from itself.
  EXPECT_EQ(Factory().Slots()[0].Factory, "Rock");
  // The slot of the second location: 15 further on.
  EXPECT_EQ(other->Slots()[15].HeadLoc, 0x61);
  // Slots are numbered from 0 across the locations, so index i is slot i % 15 + 1 of location i /
  // 15. Index 29 is slot 15 of the second location, whose values start at 0xF000.
  EXPECT_EQ(other->Slots()[29].DataAdr, 0xF000);
  EXPECT_TRUE(Reports().empty());
}

// Checks the signature from three sides: which byte pairs make a location count as formatted, how
// the pair is written, and how often it is read.
TEST_F(PresetOldTest, ALocationIsFormattedOnlyWithBothSignatureBytes) {
  // Formatting erases the signature too. A folder table is read only from a
  // signed location, so writing one signs every location it goes to.
  ASSERT_EQ(User().AddFolder("\\Show", 0), 0);
  EXPECT_THAT(FolderNames(User()), ElementsAre("Show"));
  EXPECT_THAT(FolderNames(*Store(kLegacyUserLocs)), ElementsAre("Show")) << "kept on the unit";
  EXPECT_EQ(unit->Peek(0x61, 0xFFFF), 0xAA);
  EXPECT_EQ(unit->Peek(0x61, 0x0000), 0x44);
  ASSERT_EQ(Add(User(), "\\Show\\Live", Values(1)), 0);
  EXPECT_THAT(FolderNames(*Store(kLegacyUserLocs)), ElementsAre("Show"));
  struct Case {
    const char* what;
    std::uint8_t atTop, atZero;
    bool formatted;
  };
  // The swapped pair shows that the place of each byte counts, not only the presence of both
  // values.
  const Case cases[] = {{"0xAA at 0xFFFF and 0x44 at 0", 0xAA, 0x44, true},
                        {"the two swapped", 0x44, 0xAA, false},
                        {"no mark at 0xFFFF", 0xFF, 0x44, false},
                        {"no mark at 0", 0xAA, 0x00, false}};
  for (const Case& c : cases) {
    for (const int loc : {0x60, 0x61}) {
      unit->Poke(loc, 0xFFFF, c.atTop);
      unit->Poke(loc, 0x0000, c.atZero);
    }
    // A store made for each case has nothing in memory, so what it lists comes from the signature
    // bytes just poked. The first case must still find the preset and folder added above, as the
    // pokes touch only the two signature bytes.
    auto store = Store(kLegacyUserLocs);
    EXPECT_EQ(Names(*store), c.formatted ? std::vector<std::string>{"\\Show\\Live"} : std::vector<std::string>{})
        << c.what;
    EXPECT_EQ(FolderNames(*store), c.formatted ? std::vector<std::string>{"Show"} : std::vector<std::string>{})
        << c.what << ": the folder tables of unformatted locations are not read";
    // The slot list has its full length, 2 locations of 15, even when neither location is
    // formatted; such slots are present but hold no preset.
    EXPECT_EQ(store->Slots().size(), 30u) << c.what;
  }

  // The pair moves as one 2-byte transfer at 0xFFFF: the link's wrap
  // delivers the byte at 0 second.
  unit->ClearLog();
  // User() has its slots in memory from the Add above and so can still add after the pokes. The
  // preset goes to location 0x60 and its path needs no folder, so just one signature write is
  // expected. Location 0x61 keeps the last case's bytes, 0xAA and 0x00, and the reads below find
  // it unsigned.
  ASSERT_EQ(Add(User(), "\\Late", Values(2)), 0);
  std::vector<TB> signatures;
  // The recorded arguments of these link calls hold the location at index 4 and the address at
  // index 5; for Read, index 7 is the number of bytes.
  for (const auto& call : unit->Log())
    if (call.member == "WWrite" && call.args[5] == 0xFFFF) signatures.push_back(call.data);
  EXPECT_THAT(signatures, ElementsAre(TB{0xAA, 0x44}));
  unit->ClearLog();
  ASSERT_EQ(Store(kLegacyUserLocs)->ReadFat(), 0);
  std::vector<std::pair<std::int64_t, TB>> reads;
  for (const auto& call : unit->Log()) {
    if (call.member != "Read") continue;
    EXPECT_EQ(call.args[5], 0xFFFF);
    EXPECT_EQ(call.args[7], 2);
    reads.emplace_back(call.args[4], call.data);
  }
  const TB signedLoc{0xAA, 0x44}, unsignedLoc{0xAA, 0x00};
  EXPECT_THAT(reads,
              ElementsAre(std::pair<std::int64_t, TB>{0x60, signedLoc}, std::pair<std::int64_t, TB>{0x61, unsignedLoc},
                          std::pair<std::int64_t, TB>{0x60, signedLoc}, std::pair<std::int64_t, TB>{0x61, unsignedLoc}))
      << "once for the slots, once for the folders";
  // Both signature bytes of the first location are wiped while the store still holds it as read,
  // so only the write of the next preset can bring them back.
  unit->Poke(0x60, 0x0000, 0x00);
  unit->Poke(0x60, 0xFFFF, 0x00);
  ASSERT_EQ(Add(User(), "\\Third", Values(3)), 0);
  EXPECT_EQ(unit->Peek(0x60, 0xFFFF), 0xAA) << "every slot write signs its location again";
  EXPECT_EQ(unit->Peek(0x60, 0x0000), 0x44);
}

// Each step adds one preset and compares the whole list, so a step that disturbed an earlier
// preset would show as well. The sixteen presets also run past the 15 slots of the first location,
// which puts the last one into the second location.
TEST_F(PresetOldTest, AddedPresetsTakeTheirNameTheirFolderAndANumberWhenTheNameIsTaken) {
  const std::string longName(200, 'n'), longFactory(40, 'f'), name179(179, 'm');
  struct Step {
    std::string name;
    std::string listed;
    std::string factory = "Rock";
  };
  // Clashes are counted per folder: \Live and \Show\Live can stand side by side and each gets its
  // own number. Just the final .pre is dropped, so Late.v2.pre keeps .v2, and the slash in AC/DC
  // separates nothing. Folder names are cut to 12 characters, so ABCDEFGHIJKLMNOP and
  // ABCDEFGHIJKLxyz end up in one folder.
  const Step steps[] = {
      {"\\Live.pre", "\\Live"},
      {"\\Live.pre", "\\Live (1)"},
      {"Live", "\\Live (2)"},
      {"\\Show\\Live.pre", "\\Show\\Live"},
      {"\\Show\\Live", "\\Show\\Live (1)"},
      {"Show\\Late.v2.pre", "\\Show\\Late.v2"},
      {"\\AC/DC", "\\AC/DC"},
      {"\\ABCDEFGHIJKLMNOP\\One", "\\ABCDEFGHIJKL\\One"},
      {"\\ABCDEFGHIJKLxyz\\Two", "\\ABCDEFGHIJKL\\Two"},
      {"\\" + longName, "\\" + longName.substr(0, 180), longFactory},
      // Long names clash as they are stored, cut to 180 characters, and
      // the number is kept whole: the name before it is cut further.
      {"\\" + longName, "\\" + longName.substr(0, 176) + " (1)"},
      {"\\" + longName.substr(0, 180) + "tail", "\\" + longName.substr(0, 176) + " (2)"},
      {"\\Show\\" + longName, "\\Show\\" + longName.substr(0, 180)},
      {"\\" + name179, "\\" + name179},
      {"\\" + name179, "\\" + name179.substr(0, 176) + " (1)"},
      {"\\" + name179 + ".pre", "\\" + name179.substr(0, 176) + " (2)"},
  };
  // A name of 179 characters fits, but with " (1)" it would have 183, so the part before the
  // number is cut to 176 and the result is 180 long. The extension is taken off before the name is
  // compared: 179 characters plus .pre clash with the same 179 without it and get " (2)", because
  // " (1)" is taken by then.
  std::vector<std::string> listed;
  for (const Step& step : steps) {
    ASSERT_EQ(Add(User(), step.name, Values(1), step.factory, {}, true), 0) << step.name;
    listed.push_back(step.listed);
    EXPECT_EQ(Names(User()), listed) << step.name;
  }
  EXPECT_THAT(FolderNames(User()), ElementsAre("Show", "ABCDEFGHIJKL"));
  EXPECT_EQ(User().Slots()[9].Factory, longFactory.substr(0, 30));

  // Read afresh from the unit, the store is the same.
  auto other = Store(kLegacyUserLocs);
  EXPECT_EQ(Names(*other), listed);
  EXPECT_THAT(FolderNames(*other), ElementsAre("Show", "ABCDEFGHIJKL"));
  EXPECT_EQ(other->Slots()[9].Factory, longFactory.substr(0, 30));
  EXPECT_EQ(other->Slots()[9].Name, longName.substr(0, 180));
  // The long name is the tenth step, so it lies in slot 10, whose header starts at 0xA00. The
  // length bytes must hold the cut lengths, since a reader takes the text from its field by them.
  EXPECT_EQ(unit->Peek(0x60, 0xA00 + 43), 180) << "the length byte of the cut name";
  EXPECT_EQ(unit->Peek(0x60, 0xA00 + 12), 30) << "the length byte of the cut factory name";
  EXPECT_TRUE(Reports().empty());

  // The folder comes before the buffer: one the buffer reader refuses
  // leaves the folder it asked for.
  TB settings = Cat({Text("UPGVAR SETTING 02"), {0}});
  bool useFactory = false;
  TB specific(4, 0);
  EXPECT_EQ(User().AddPresetFromBuffer(settings, "\\Talk\\News", useFactory, 0, specific), ZAQ_E_BAD_BUFFER);
  EXPECT_EQ(Names(*Store(kLegacyUserLocs)), listed);
  EXPECT_THAT(FolderNames(*Store(kLegacyUserLocs)), ElementsAre("Show", "ABCDEFGHIJKL", "Talk"));
}

// The store is filled to its last slot and its last folder record in turn. The two refusals
// differ: a store without a free slot files a report along with its code, a full folder table
// gives its code alone.
TEST_F(PresetOldTest, AFullStoreRefusesTheNextPresetOrFolderAndWritesNothing) {
  const TB locs{0x62};
  auto store = Store(locs);
  ASSERT_EQ(Format(*store, locs), 0);
  for (int i = 1; i <= 15; ++i) ASSERT_EQ(Add(*store, "\\P" + std::to_string(i), Values(i)), 0) << i;
  // The last slot's values end below the signature; its place arrives
  // sign-extended from 16-bit callers.
  std::string found;
  // -4096 is 0xF000 read as a signed 16-bit number, so the lookup has to compare the low 16 bits.
  // 0xF000 is where the values of slot 15 start.
  EXPECT_EQ(store->FindWithLocAdr(found, 0x62, -4096), 0);
  EXPECT_EQ(found, "\\P15");
  EXPECT_EQ(unit->PeekBlock(0x62, 0xF000, groupSize), Values(15));

  // The snapshot is taken with all 15 slots in use, so any byte changed by the refused preset
  // would show in the comparison below.
  const auto before = Memory(locs);
  host->Sink().Clear();
  EXPECT_EQ(Add(*store, "\\P16", Values(16)), ZAQ_E_NO_FILE_SLOT);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].source, "PresetOld");
  EXPECT_EQ(Reports()[0].text, "");
  EXPECT_EQ(Memory(locs), before);

  // Fifteen folders fill the folder table.
  auto folders = Store({0x63});
  ASSERT_EQ(Format(*folders, {0x63}), 0);
  for (int i = 0; i < 15; ++i) ASSERT_EQ(folders->AddFolder("\\F" + std::to_string(i), 0), 0) << i;
  const auto full = Memory({0x63});
  host->Sink().Clear();
  EXPECT_EQ(folders->AddFolder("\\Extra", 0), ZAQ_E_NO_FOLDER_SLOT);
  // The folder has to exist before the preset can name it in its header, so a full folder table
  // stops the preset even though slots are free.
  EXPECT_EQ(Add(*folders, "\\Extra\\Live", Values(1)), ZAQ_E_NO_FOLDER_SLOT);
  EXPECT_EQ(Add(*folders, "\\F3\\Live", Values(1)), 0) << "an existing folder is still used";
  EXPECT_TRUE(Reports().empty());
  // The memory has to differ now because \F3\Live was written, and the list shows that it is the
  // one preset here: \Extra\Live left no slot behind.
  EXPECT_NE(Memory({0x63}), full);
  EXPECT_EQ(Names(*folders), std::vector<std::string>{"\\F3\\Live"});
}

TEST_F(PresetOldTest, DeletingAFolderFreesItsPresetsAndDeletingTheRootFreesEverything) {
  // An ASSERT that fails inside this lambda leaves just the lambda, not the test. The four presets
  // go to slots 1 to 4 in the order given, which puts \Show\Live into slot 2 with its header at
  // 0x200.
  auto fill = [&] {
    ASSERT_EQ(Format(User(), kLegacyUserLocs), 0);
    for (const char* name : {"\\Drive", "\\Show\\Live", "\\Talk\\News", "\\Show\\Late"})
      ASSERT_EQ(Add(User(), name, Values(1)), 0) << name;
  };
  // The same folder may be named with or without a leading backslash and with a trailing one. The
  // store is filled again for each form, as the deletion before has used up the folder.
  for (const char* form : {"\\Show", "Show", "\\Show\\"}) {
    fill();
    EXPECT_EQ(User().DeleteFolder(form), 0) << form;
    EXPECT_THAT(Names(User()), ElementsAre("\\Drive", "\\Talk\\News")) << form;
    EXPECT_THAT(FolderNames(User()), ElementsAre("Talk")) << form;
    auto other = Store(kLegacyUserLocs);
    EXPECT_THAT(Names(*other), ElementsAre("\\Drive", "\\Talk\\News")) << form;
    EXPECT_THAT(FolderNames(*other), ElementsAre("Talk")) << form;
    // A freed slot is marked by DEL over the first three header bytes, where a used one has KZN.
    EXPECT_EQ(unit->PeekBlock(0x60, 0x200, 3), Text("DEL")) << form;
  }

  const auto before = Memory(kLegacyUserLocs);
  // An unknown folder gives a code without a report, and the memory comparison shows that no slot
  // or folder record was touched.
  EXPECT_EQ(User().DeleteFolder("\\Nowhere"), ZAQ_E_NO_FOLDER);
  EXPECT_TRUE(Reports().empty());
  EXPECT_EQ(Memory(kLegacyUserLocs), before);

  fill();
  EXPECT_EQ(User().DeleteFolder("\\"), 0);
  EXPECT_TRUE(Names(User()).empty());
  EXPECT_TRUE(FolderNames(User()).empty());
  auto other = Store(kLegacyUserLocs);
  EXPECT_TRUE(Names(*other).empty());
  EXPECT_TRUE(FolderNames(*other).empty());
  // Folder record 0 at 0x10 gets the same DEL mark as a slot, and in both locations, as the folder
  // table is kept in each of them.
  for (const int loc : {0x60, 0x61}) EXPECT_EQ(unit->PeekBlock(loc, 0x10, 3), Text("DEL")) << loc;
  ExpectProgressBalanced();
}

// Stores that share only some locations leave copies of the folder table with different stamps.
// The test sets the clock by hand to decide which copy is newest and follows which one a store
// over all the locations believes.
TEST_F(PresetOldTest, TheFolderTableIsWrittenEverywhereAndTheNewestCopyIsRead) {
  const TB locs{0x62, 0x63, 0x64};
  auto all = Store(locs);
  ASSERT_EQ(Format(*all, locs), 0);
  for (const int loc : locs) Sign(loc);
  clock = {2020, 12, 31, 23, 59, 59};
  ASSERT_EQ(all->AddFolder("\\A", 0), 0);
  for (const int loc : locs) {
    EXPECT_EQ(unit->PeekBlock(loc, 0x0A, 6), (TB{40, 12, 31, 23, 59, 59})) << loc;
    EXPECT_EQ(unit->PeekBlock(loc, 0x10, 15), Cat({Text("KZN"), Padded("A", 12, ' ')})) << loc;
  }
  // Another host that sees only the last location adds a folder a moment
  // later: a new year, so every byte of the stamp but the year is smaller.
  clock = {2021, 1, 1, 0, 0, 0};
  // This store writes the table with A and B to 0x64 only, stamped {41, 1, 1, 0, 0, 0}. Compared
  // from the year on, it is newer than {40, 12, 31, 23, 59, 59}; a comparison that started at the
  // seconds would pick the older copy.
  ASSERT_EQ(Store({0x64})->AddFolder("B", 0), 0);
  // One that sees only the first works with its clock set back.
  clock = {2019, 6, 15, 12, 0, 0};
  // The table with A and C goes to 0x62 with the year byte 39. That makes it the oldest copy
  // although it was written last, so C must not appear in the list below.
  ASSERT_EQ(Store({0x62})->AddFolder("C", 0), 0);
  ASSERT_EQ(all->Invalidate(), 0);
  ASSERT_EQ(all->ReadFat(), 0);
  EXPECT_THAT(FolderNames(*all), ElementsAre("A", "B"));

  // Equal stamps: the first location in the store's order wins.
  clock = {2021, 1, 1, 0, 0, 0};
  // Deleting A leaves the copy on 0x63 empty with exactly the stamp that 0x64 has. Read in the
  // order 0x62, 0x63, 0x64 the empty table is met first and kept; in the reverse order the one
  // with A and B is. A later copy therefore replaces an earlier one only if its stamp is strictly
  // newer.
  ASSERT_EQ(Store({0x63})->DeleteFolder("\\A"), 0);
  auto forward = Store({0x62, 0x63, 0x64});
  ASSERT_EQ(forward->ReadFat(), 0);
  EXPECT_TRUE(FolderNames(*forward).empty());
  auto backward = Store({0x64, 0x63, 0x62});
  ASSERT_EQ(backward->ReadFat(), 0);
  EXPECT_THAT(FolderNames(*backward), ElementsAre("A", "B"));
  EXPECT_TRUE(Reports().empty());
}

// A slot stores a year as one byte counted from 1980, which gives the range 1980 to 2235. A date
// or time outside its form or range throws a run-time error instead of returning a code, and the
// memory, the presets and the folders must be as they were.
TEST_F(PresetOldTest, DatesThatDoNotFitASlotAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* what;
    Dates dates;
    std::string forceDate;
    std::string misfit;
  };
  // Fields left out of Dates take their default values, so each case has one misfit, and the
  // message must name that very field. The last case has good dates of its own and fails through
  // the forced date, which shows that a forced date is checked like a given one.
  const Case cases[] = {
      {"one-digit day", {"1/02/2003"}, "", "creation date \"1/02/2003\" of \\New\\Live is not dd/mm/yyyy"},
      {"year before 1980", {"01/02/1979"}, "", "creation date \"01/02/1979\""},
      {"year after 2235", {"01/02/2003", "01/02/2236"}, "", "modification date \"01/02/2236\""},
      {"letters", {"01/02/2003", "aa/bb/cccc"}, "", "modification date \"aa/bb/cccc\""},
      {"one-digit hour",
       {"01/02/2003", "04/05/2006", "7:08:09"},
       "",
       "creation time \"7:08:09\" of \\New\\Live is not hh:mm:ss"},
      {"time cut short", {"01/02/2003", "04/05/2006", "07:08:09", "10:11"}, "", "modification time \"10:11\""},
      {"forced date out of range", {}, "31/12/1979", "creation date \"31/12/1979\""},
  };
  ASSERT_EQ(Add(User(), "\\Old", Values(1)), 0);
  const auto before = Memory(kLegacyUserLocs);
  host->Sink().Clear();
  for (const Case& c : cases) {
    User().ForceDate(c.forceDate);
    try {
      Add(User(), "\\New\\Live", Values(2), "Rock", c.dates);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const RunTimeError& failure) {
      EXPECT_EQ(failure.Number(), kRtInvalidCall) << c.what;
      EXPECT_THAT(failure.what(), HasSubstr("PresetOld:AddPresetFromBuffer the " + c.misfit)) << c.what;
    }
    EXPECT_EQ(Memory(kLegacyUserLocs), before) << c.what;
    // The list is taken from the store's own memory, so this also shows that the refusal left no
    // half-added slot or folder there.
    EXPECT_THAT(Names(User()), ElementsAre("\\Old")) << c.what;
    EXPECT_TRUE(FolderNames(User()).empty()) << c.what << ": the folder is not made either";
  }
  EXPECT_TRUE(Reports().empty());
  ExpectProgressBalanced();

  // The bounds fit, and a forced date replaces both dates and zeroes the times.
  User().ForceDate("");
  // ForceDate("") comes first because the last case left an out-of-range date in force, and this
  // preset would be refused for it. \Old has slot 1, so \Edge has its header at 0x200. The year
  // bytes at the bounds are 1980 - 1980 = 0 and 2235 - 1980 = 255.
  ASSERT_EQ(Add(User(), "\\Edge", Values(1), "Rock", {"01/01/1980", "31/12/2235", "00:00:00", "23:59:59"}), 0);
  EXPECT_EQ(unit->PeekBlock(0x60, 0x200 + 6, 6), (TB{1, 1, 0, 31, 12, 255}));
  EXPECT_EQ(unit->PeekBlock(0x60, 0x200 + 225, 6), (TB{0, 0, 0, 23, 59, 59}));
  User().ForceDate("24/12/2019");
  ASSERT_EQ(Add(User(), "\\Forced", Values(1)), 0);
  // The forced date stands for creation and modification alike, with 2019 - 1980 = 39 as the year
  // byte. The six time bytes at offset 225 are zero even though Add passed its default times.
  EXPECT_EQ(unit->PeekBlock(0x60, 0x300 + 6, 6), (TB{24, 12, 39, 24, 12, 39}));
  EXPECT_EQ(unit->PeekBlock(0x60, 0x300 + 225, 6), TB(6, 0));
}

// The text table of a unit whose "Preset" group is larger than a slot.
TB BigPresetGroupTable() {
  std::string text = ":FILETYPE;1\r\n:GROUPS\r\n0;Preset;114;&H0000;4335\r\n:VARS\r\n";
  for (int i = 0; i < 17; ++i)
    text += "Big" + std::to_string(i) + ";255;114;" + std::to_string(255 * i) + ";0;" + std::to_string(i) + ";1\r\n";
  // Each character is followed by a zero byte, which makes the plain ASCII text two-byte text with
  // the low byte first.
  TB wide;
  for (const char c : text) {
    wide.push_back(static_cast<std::uint8_t>(c));
    wide.push_back(0);
  }
  return wide;
}

// All 15 slots are in use, so values that ran over their slot would land in another preset's
// values or, in the last slot, on the signature.
TEST_F(PresetOldTest, ValuesLargerThanTheirSlotAreRefusedBeforeAnythingIsWritten) {
  const TB locs{0x62};
  auto store = Store(locs);
  ASSERT_EQ(Format(*store, locs), 0);
  for (int i = 1; i <= 15; ++i) ASSERT_EQ(Add(*store, "\\P" + std::to_string(i), Values(i)), 0) << i;
  struct Case {
    const char* name;
    std::size_t size;
    const char* refusal;  // nullptr: fits
  };
  // Values of slots 1 to 14 may take the full 0x1000 bytes up to the next slot. Slot 15 starts at
  // 0xF000 and must leave the signature byte at 0xFFFF alone, so it has 0xFFFF - 0xF000 = 4095
  // bytes. The cases sit on both sides of each limit.
  const Case cases[] = {
      {"\\P1", 0x1001, "PresetOld:SetValues the values of \\P1 (4097 bytes) do not fit the 4096 bytes of its slot"},
      {"\\P15", 0x1000, "PresetOld:SetValues the values of \\P15 (4096 bytes) do not fit the 4095 bytes of its slot"},
      {"\\P1", 0x1000, nullptr},
      {"\\P15", 0xFFF, nullptr},
  };
  for (const Case& c : cases) {
    // Parentheses matter here: this makes c.size bytes of 0x5C, while braces would make a list of
    // two values.
    const TB values(c.size, 0x5C);
    const auto before = Memory(locs);
    if (c.refusal != nullptr) {
      try {
        store->SetValues(c.name, values);
        ADD_FAILURE() << c.name << " " << c.size << ": accepted";
      } catch (const RunTimeError& failure) {
        EXPECT_EQ(failure.Number(), kRtInvalidCall);
        EXPECT_STREQ(failure.what(), c.refusal);
      }
      EXPECT_EQ(Memory(locs), before) << c.name;
    } else {
      ASSERT_EQ(store->SetValues(c.name, values), 0) << c.name;
      std::uint8_t loc = 0;
      std::int32_t adr = 0;
      // The values address is asked from the store, so the check of the written bytes follows the
      // preset to its own slot.
      ASSERT_EQ(store->GetPresetLocAdr(c.name, loc, adr), 0);
      EXPECT_EQ(unit->PeekBlock(loc, adr, static_cast<int>(c.size)), values) << c.name;
      EXPECT_EQ(unit->Peek(loc, 0xFFFF), 0xAA) << c.name << ": the signature stays";
    }
  }
  EXPECT_TRUE(Reports().empty());

  // A unit whose preset group does not fit a slot adds no preset.
  ASSERT_EQ(machine->DSPVars()->CreateDspVarsV1(BigPresetGroupTable()), 0);
  auto big = Store({0x63});
  ASSERT_EQ(Format(*big, {0x63}), 0);
  const auto before = Memory({0x63});
  TB buffer = Buffer(TB(4335, 0x11), "Rock");
  bool useFactory = false;
  TB specific(4, 0);
  EXPECT_EQ(FailureOf([&] { big->AddPresetFromBuffer(buffer, "\\Big\\Live", useFactory, 0, specific); }),
            kRtInvalidCall);
  EXPECT_EQ(Memory({0x63}), before);
  EXPECT_TRUE(Names(*big).empty());
  EXPECT_TRUE(FolderNames(*big).empty());
}

// Headers are poked straight into the unit, so length and folder bytes can hold values that the
// store itself would not write. The reader has to limit them itself: a length to the size of its
// field, a folder number to 0 to 14 or the root value 255.
TEST_F(PresetOldTest, HeadersOfAnotherWriterAreReadWithinTheirBytes) {
  // Folder 14 is in use in the first location's table.
  Sign(0x60);
  // Record 14 at 0x10 + 16 * 14 = 0xF0 is the last of the table, so folder 14 is the highest
  // number that can name a real folder.
  unit->PokeBlock(0x60, 0x10 + 16 * 14, Cat({Text("KZN"), Padded("Late", 12, ' ')}));
  struct Case {
    const char* what;
    std::function<void(TB&)> damage;
    std::string path;
    std::string factory;
    std::uint8_t folder;
  };
  // The damage is done at fixed header offsets: 3 reserved, 12 and 43 the lengths, 224 the folder,
  // 231 the mark. In the two length cases the whole text field is filled, so a text of exactly 30
  // or 180 characters shows that it was cut at the end of the field and took in nothing of what
  // follows.
  const Case cases[] = {
      {"folder 14", [](TB& h) { h[224] = 14; }, "\\Late\\X", "", 14},
      {"folder 15, which is no folder", [](TB& h) { h[224] = 15; }, "\\X", "", 255},
      {"folder 16", [](TB& h) { h[224] = 16; }, "\\X", "", 255},
      {"folder 200", [](TB& h) { h[224] = 200; }, "\\X", "", 255},
      {"factory length above 30",
       [](TB& h) {
         h[12] = 255;
         std::fill(h.begin() + 13, h.begin() + 43, 'f');
       },
       "\\X", std::string(30, 'f'), 255},
      {"name length above 180",
       [](TB& h) {
         h[43] = 255;
         std::fill(h.begin() + 44, h.begin() + 224, 'n');
       },
       "\\" + std::string(180, 'n'), "", 255},
      {"mark set and reserved byte",
       [](TB& h) {
         h[231] = 0xAA;
         h[3] = 7;
       },
       "\\X", "", 255},
  };
  for (const Case& c : cases) {
    TB h = Header("X", 255);
    c.damage(h);
    // 0x300 is the header of slot 3, found below at index 2. Each case overwrites the header of
    // the one before, so the store finds one preset at a time.
    unit->PokeBlock(0x60, 0x300, h);
    auto store = Store(kLegacyUserLocs);
    EXPECT_THAT(Names(*store), ElementsAre(c.path)) << c.what;
    const tPresetSlot& slot = store->Slots()[2];
    EXPECT_EQ(slot.Factory, c.factory) << c.what;
    EXPECT_EQ(slot.Folder, c.folder) << c.what;
    EXPECT_EQ(slot.DateC, "01/01/1981") << c.what;
    EXPECT_EQ(slot.HeureM, "00:00:00") << c.what;
    EXPECT_EQ(slot.Mark, h[231] == 0xAA) << c.what;
    EXPECT_EQ(slot.Reserved, h[3]) << c.what;
  }

  // Random headers, stamps and folder tables in a signed location: every
  // text within its field, every folder a folder or the root. The sanitizer
  // build checks that nothing is read past a header's 256 bytes.
  std::mt19937 random(20240305);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 20; ++round) {
    // 0x1000 bytes cover the zero page with the folder table and the 15 headers from 0x100 to
    // 0xF00. About 200 in 256 of the records get a KZN mark, so used and free ones are mixed and
    // most of the junk is really read. The signature bytes are set last, since an unsigned
    // location would be skipped.
    TB junk(0x1000);
    for (auto& b : junk) b = static_cast<std::uint8_t>(byte(random));
    for (int i = 0; i < 15; ++i)
      if (byte(random) < 200) std::copy_n("KZN", 3, junk.begin() + 0x10 + 16 * i);
    for (int s = 1; s <= 15; ++s)
      if (byte(random) < 200) std::copy_n("KZN", 3, junk.begin() + 0x100 * s);
    junk[0] = 0x44;
    unit->PokeBlock(0x61, 0, junk);
    unit->Poke(0x61, 0xFFFF, 0xAA);
    auto store = Store({0x61});
    ASSERT_EQ(store->ReadFat(), 0) << round;
    std::string list;
    std::int32_t count = 0;
    // Listing makes the store build a path for each used slot, so the random folder numbers are
    // put to use and not only stored.
    ASSERT_EQ(store->GetFileList(list, count), 0);
    for (const tPresetSlot& slot : store->Slots()) {
      if (slot.Free) continue;
      EXPECT_LE(slot.Name.size(), 180u) << round;
      EXPECT_LE(slot.Factory.size(), 30u) << round;
      EXPECT_TRUE(slot.Folder < 15 || slot.Folder == 255) << round;
      EXPECT_EQ(slot.DateC.size(), 10u) << round;
      EXPECT_EQ(slot.HeureC.size(), 8u) << round;
    }
    for (const tPresetFolder& folder : store->Folders()) EXPECT_LE(folder.Name.size(), 12u) << round;
  }
  EXPECT_TRUE(Reports().empty());
}

// A folder number from 0 to 14 whose record is free or has no name is valid as a number but leads
// to no usable folder. Such presets must be listed, found, numbered and kept as presets of the
// root, also after a new folder takes the very record their header names.
TEST_F(PresetOldTest, AHeaderNamingAFolderNotInUseIsInTheRoot) {
  ASSERT_EQ(Add(User(), "\\Show\\Live", Values(1)), 0);
  ASSERT_EQ(Add(User(), "\\Drive", Values(2)), 0);
  // Another writer's slots 3 to 5: folder 1 and folder 2 are free, folder 7
  // is in use without a name; the second one takes a name the root has.
  unit->PokeBlock(0x60, 0x10 + 16 * 7, Cat({Text("KZN"), Padded("", 12, ' ')}));
  const std::vector<std::pair<std::string, std::uint8_t>> foreign = {{"Odd", 1}, {"Drive", 2}, {"Blank", 7}};
  for (std::size_t k = 0; k < foreign.size(); ++k) {
    const int s = static_cast<int>(k) + 3;
    // Slots 1 and 2 were filled by the store itself, so the foreign headers start at 0x300. Each
    // gets the values of its own slot number, which lets the checks below tell which slot a path
    // led to.
    unit->PokeBlock(0x60, 0x100 * s, Header(foreign[k].first, foreign[k].second));
    unit->PokeBlock(0x60, 0x1000 * s, Values(s));
  }
  auto other = Store(kLegacyUserLocs);
  std::vector<std::string> listed = {"\\Show\\Live", "\\Drive", "\\Odd", "\\Drive", "\\Blank"};
  EXPECT_EQ(Names(*other), listed);
  // Unlike folder 15 or 200, which read as 255, a number in range is kept as it stands although
  // its folder is free. It is resolved to the root only when the path is made.
  EXPECT_EQ(other->Slots()[2].Folder, 1) << "the header's byte is kept";
  EXPECT_EQ(ValuesOf(*other, "\\Odd"), Values(3));
  EXPECT_EQ(ValuesOf(*other, "\\Blank"), Values(5));
  EXPECT_EQ(ValuesOf(*other, "\\Drive"), Values(2)) << "a path found twice names the first";
  std::string found;
  ASSERT_EQ(other->FindWithLocAdr(found, 0x60, 0x300), 0);
  EXPECT_EQ(found, "\\Odd");
  // A preset of the root clashes with it.
  ASSERT_EQ(Add(*other, "\\Odd", Values(6)), 0);
  listed.push_back("\\Odd (1)");
  EXPECT_EQ(Names(*other), listed);

  // A new folder in the place a header names does not take that preset
  // in: the header is moved to the root first, its other bytes kept.
  const TB oddHeader = unit->PeekBlock(0x60, 0x300, 256);
  ASSERT_EQ(other->AddFolder("\\Jazz", 0), 0);
  // Record 0 holds Show, so Jazz takes record 1, the one the header of \Odd names. If the folder
  // record were written while that header still said 1, a reader would see the preset as
  // \Jazz\Odd.
  EXPECT_EQ(other->Folders()[1].Name, "Jazz");
  TB rooted = oddHeader;
  rooted[224] = 255;
  EXPECT_EQ(unit->PeekBlock(0x60, 0x300, 256), rooted);
  EXPECT_EQ(Names(*other), listed);
  EXPECT_EQ(Names(*Store(kLegacyUserLocs)), listed);
  // The same for a folder a preset makes; one refused gives everything back.
  const auto before = Memory(kLegacyUserLocs);
  // Talk would take record 2, which the foreign \Drive in slot 4 names. The bad date stops the
  // call, so neither the unit nor the folder byte in memory may show the move to the root. The
  // same call with good dates then writes 255 at 0x400 + 224.
  EXPECT_EQ(FailureOf([&] { Add(*other, "\\Talk\\News", Values(7), "Rock", {"1/02/2003"}); }), kRtInvalidCall);
  EXPECT_EQ(Memory(kLegacyUserLocs), before);
  EXPECT_EQ(other->Slots()[3].Folder, 2);
  ASSERT_EQ(Add(*other, "\\Talk\\News", Values(7)), 0);
  EXPECT_EQ(unit->Peek(0x60, 0x400 + 224), 255);
  listed.push_back("\\Talk\\News");
  EXPECT_EQ(Names(*other), listed);
  EXPECT_EQ(Names(*Store(kLegacyUserLocs)), listed);

  // \Odd once named record 1, and had its header not been moved to the root, deleting Jazz would
  // have freed that preset too.
  ASSERT_EQ(other->DeleteFolder("\\Jazz"), 0);
  EXPECT_EQ(Names(*Store(kLegacyUserLocs)), listed) << "the folder held none of them";
  EXPECT_EQ(ValuesOf(*Store(kLegacyUserLocs), "\\Odd"), Values(3));
  EXPECT_TRUE(Reports().empty());
}

// Follows one preset's values through the cache: the first request reads the unit, later ones do
// not, and SetValues changes memory and unit together.
TEST_F(PresetOldTest, ValuesAreReadOnceKeptAcrossReadsAndWrittenBySetValues) {
  ASSERT_EQ(Add(User(), "\\Show\\Live", Values(1)), 0);
  auto other = Store(kLegacyUserLocs);
  // Counts only the block reads at 0x1000, the values of slot 1, so reads of headers and marks do
  // not disturb the count.
  auto valueReads = [&] {
    int n = 0;
    for (const auto& call : unit->Log())
      if (call.member == "CopyZAQDataToTB" && call.args[1] == 0x1000) ++n;
    return n;
  };
  unit->ClearLog();
  EXPECT_EQ(ValuesOf(*other, "\\Show\\Live"), Values(1));
  EXPECT_EQ(valueReads(), 1);
  EXPECT_EQ(ValuesOf(*other, "\\Show\\Live"), Values(1));
  // Another read of the store keeps the cached values, even when the unit
  // changed under them.
  unit->PokeBlock(0x60, 0x1000, TB(16, 0));
  ASSERT_EQ(other->Invalidate(), 0);
  ASSERT_EQ(other->ReadFat(), 0);
  EXPECT_EQ(ValuesOf(*other, "\\Show\\Live"), Values(1));
  EXPECT_EQ(valueReads(), 1);

  // SetValues writes to the unit.
  ASSERT_EQ(other->SetValues("\\Show\\Live", Values(7)), 0);
  EXPECT_EQ(unit->PeekBlock(0x60, 0x1000, groupSize), Values(7));
  EXPECT_EQ(ValuesOf(*Store(kLegacyUserLocs), "\\Show\\Live"), Values(7));

  // The folder is checked unless told otherwise; a name that names no
  // preset gives 0x80040016 without a report.
  TB values;
  EXPECT_EQ(other->GetValues("\\Elsewhere\\Live", values, true), ZAQ_E_NO_FILE);
  EXPECT_EQ(other->GetValues("\\Live", values, true), ZAQ_E_NO_FILE);
  // Without the folder check the name alone decides, so \Elsewhere\Live finds the preset that lies
  // in Show and gives the values just set.
  EXPECT_EQ(other->GetValues("\\Elsewhere\\Live", values, false), 0);
  EXPECT_EQ(values, Values(7));
  EXPECT_EQ(other->SetValues("\\Nowhere", Values(1)), ZAQ_E_NO_FILE);
  EXPECT_TRUE(Reports().empty());
}

// The fault is set after ReadFat, so only the reading of the values can fail. The store must hand
// on the link's code, leave the caller's buffer as it was, and read again once the fault is gone.
TEST_F(PresetOldTest, AFailedReadOfTheValuesGivesTheLinksCodeAndCachesNothing) {
  ASSERT_EQ(Add(Factory(), "\\Rock", Values(1)), 0);
  ASSERT_EQ(Add(User(), "\\Show\\Live", Values(2), "Rock", {}, true), 0);
  // Another host's store: nothing of the preset's values in its memory.
  auto other = Store(kLegacyUserLocs);
  ASSERT_EQ(other->ReadFat(), 0);
  const std::string path = Folder() + "/Live.pst";
  for (const ReadFault& c : ReadFaults()) {
    c.set(*unit);
    // Two marker bytes tell an untouched buffer from one that was emptied or partly filled.
    TB values{0xDE, 0xAD};
    EXPECT_EQ(other->GetValues("\\Show\\Live", values), c.code) << c.what;
    unit->ClearFaults();
    EXPECT_EQ(values, (TB{0xDE, 0xAD})) << c.what << ": the caller's bytes are not given as the preset's";
    EXPECT_TRUE(other->Slots()[0].Values.empty()) << c.what << ": nothing cached";
    // The factory base is in memory: saving stops at the preset's values.
    c.set(*unit);
    EXPECT_EQ(other->SavePresetToPC(path, "\\Show\\Live"), c.code) << c.what;
    unit->ClearFaults();
    // No file may exist at the path, not even an empty one, so the values have to be read before
    // the file is made.
    EXPECT_FALSE(std::filesystem::exists(path)) << c.what;
    EXPECT_TRUE(other->IsRead()) << c.what << ": a failed read changes nothing on the unit";
  }
  EXPECT_TRUE(Reports().empty());
  EXPECT_EQ(ValuesOf(*other, "\\Show\\Live"), Values(2)) << "read again";
  ASSERT_EQ(other->SavePresetToPC(path, "\\Show\\Live"), 0);
}

// The first preset lies in slot 1 and the second in slot 2, so their headers are at 0x100 and
// 0x200 and their values at 0x1000 and 0x2000. The same name in two folders makes the lookups tell
// the paths apart.
TEST_F(PresetOldTest, LookupsGivePathsAndPlaces) {
  EXPECT_EQ(User().PresetDate(), "01/12/9999");
  ASSERT_EQ(Add(User(), "\\Live", Values(1)), 0);
  ASSERT_EQ(Add(User(), "\\Show\\Live", Values(2), "Rock", {"09/09/2009"}), 0);
  EXPECT_EQ(User().PresetDate(), "01/02/2003");

  struct Place {
    std::uint8_t loc;
    std::int32_t adr;
    Result result;
    std::string name;
  };
  // A place matches by the address of the header or of the values, and the location has to match
  // too: 0x100 names \Live in 0x60 but nothing in 0x61, where the slot is free.
  for (const Place& p :
       {Place{0x60, 0x100, 0, "\\Live"}, Place{0x60, 0x2000, 0, "\\Show\\Live"}, Place{0x60, 0x200, 0, "\\Show\\Live"},
        Place{0x61, 0x100, ZAQ_E_NO_FILE, ""}, Place{0x60, 0x300, ZAQ_E_NO_FILE, ""}}) {
    std::string name;
    EXPECT_EQ(User().FindWithLocAdr(name, p.loc, p.adr), p.result) << p.adr;
    EXPECT_EQ(name, p.name) << p.adr;
  }
  std::uint8_t loc = 0;
  std::int32_t adr = 0;
  EXPECT_EQ(User().GetFatLocAdr("\\Show\\Live", loc, adr), 0);
  EXPECT_EQ(loc, 0x60);
  EXPECT_EQ(adr, 0x200);
  EXPECT_EQ(User().GetPresetLocAdr("\\Show\\Live", loc, adr), 0);
  EXPECT_EQ(adr, 0x2000);
  EXPECT_EQ(User().GetFatLocAdr("\\Other\\Live", loc, adr, true), ZAQ_E_NO_FILE) << "the folder is always checked";

  // The list is appended to, the count starts again.
  std::string list = "kept\r";
  std::int32_t count = 99;
  ASSERT_EQ(User().GetFileList(list, count), 0);
  EXPECT_EQ(list, "kept\r\\Live\r\\Show\\Live\r");
  EXPECT_EQ(count, 2);

  // FirstFileName gives the first slot of the store as read, whatever folder
  // it is asked about, and does not read the store itself.
  auto fresh = Store(kLegacyUserLocs);
  // With the log cleared here, an empty log after the call shows that FirstFileName went to the
  // unit for nothing; on a store not yet read it finds no slot and gives the no-file code.
  unit->ClearLog();
  std::string first;
  EXPECT_EQ(fresh->FirstFileName("\\", first), ZAQ_E_NO_FILE);
  EXPECT_TRUE(unit->Log().empty());
  ASSERT_EQ(fresh->ReadFat(), 0);
  EXPECT_EQ(fresh->FirstFileName("\\Show", first), 0);
  EXPECT_EQ(first, "\\Live");
  EXPECT_TRUE(Reports().empty());

  std::uint8_t input = 0x42;
  // An unsupported call is reported, with its own name as the text, and leaves the caller's byte
  // alone.
  EXPECT_EQ(User().GetInput("\\Live", input), ZAQ_E_UNSUPPORTED);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].source, "PresetOld");
  EXPECT_EQ(Reports()[0].text, "PresetOld:GetInput");
  EXPECT_EQ(input, 0x42);

  host->Sink().Clear();
  TB locs;
  std::int32_t nbDir = 0, nbFile = 0, fixed = 0;
  std::int16_t dirSize = 0, fileSize = 0;
  std::uint8_t defVersion = 0, flags = 0;
  const std::pair<std::uint8_t, Result> versions[] = {{0, 0}, {1, ZAQ_E_INCOMPATIBLE}, {2, ZAQ_E_INCOMPATIBLE}};
  for (const auto& [version, result] : versions) {
    // The version is passed as a variable of its own, since the table entry is const. Only version
    // 0 is accepted here, and the other two are turned down without a report.
    std::uint8_t v = version;
    EXPECT_EQ(User().CheckCompatibility(v, locs, nbDir, nbFile, defVersion, flags, dirSize, fileSize, fixed), result)
        << int{version};
  }
  EXPECT_TRUE(Reports().empty());
}

// Runs one preset store through its second interface. Calls on legacy and on User() are mixed on
// purpose: each side must see what the other has done, because both act on the same object.
TEST_F(PresetOldTest, TheLegacyInterfaceCarriesTheSameImplementations) {
  // The cast gives null if the object does not implement IPresetOld, hence the check before first
  // use. The result shares ownership with the machine's pointer.
  std::shared_ptr<IPresetOld> legacy = std::dynamic_pointer_cast<IPresetOld>(machine->UserPresets());
  ASSERT_NE(legacy, nullptr);
  std::uint8_t version = 0, defVersion = 0, flags = 0;
  TB locs{0x62}, temp;
  std::int32_t nbDir = 0, nbFile = 0, fixed = 0;
  std::int16_t dirSize = 0, fileSize = 0;
  // Creating an empty store also makes the given locations the store's own, so the presets added
  // below go to 0x62.
  ASSERT_EQ(legacy->Preset_CreateEmpty(version, locs, temp, nbDir, nbFile, defVersion, flags, dirSize, fileSize, fixed),
            0);
  EXPECT_EQ(User().Loc().AsBytes(), locs);
  EXPECT_EQ(
      legacy->Preset_CheckCompatibility(version, locs, nbDir, nbFile, defVersion, flags, dirSize, fileSize, fixed), 0);
  ASSERT_EQ(legacy->Preset_AddFolder("\\Show", 0), 0);
  ASSERT_EQ(Add(User(), "\\Show\\Live", Values(1)), 0);
  std::string list, name;
  std::int32_t count = 0;
  ASSERT_EQ(legacy->Preset_GetFileList(list, count), 0);
  EXPECT_EQ(list, "\\Show\\Live\r");
  EXPECT_EQ(legacy->Preset_FindwithLocAdr(name, 0x62, 0x1000), 0);
  EXPECT_EQ(name, "\\Show\\Live");
  // Invalidate only takes back the read state. The slots stay until the next read, so
  // FirstFileName still answers; reading other locations is what replaces them.
  ASSERT_EQ(legacy->Preset_Invalidate(), 0);
  EXPECT_FALSE(User().IsRead());
  EXPECT_EQ(legacy->Preset_FirstFileName("\\", name), 0) << "the slots stay in memory";
  ASSERT_EQ(legacy->Preset_ReadFat(), 0);
  EXPECT_TRUE(User().IsRead());
  TB other{0x60};
  ASSERT_EQ(legacy->Preset_Read(other), 0);
  EXPECT_EQ(legacy->Preset_FirstFileName("\\", name), ZAQ_E_NO_FILE) << "the slots of other locations go";
  ASSERT_EQ(legacy->Preset_Read(locs), 0);
  std::uint8_t input = 0;
  EXPECT_EQ(legacy->Preset_GetInput("\\Show\\Live", input), ZAQ_E_UNSUPPORTED);
  ASSERT_EQ(legacy->Preset_DeleteFolder("\\Show"), 0);
  EXPECT_TRUE(Names(User()).empty());

  // SetProgress on the store ends at the progress control set on the unit, under the name given
  // there, so the last recorded call is the pair of "Show" and 42.
  auto progress = std::make_shared<RecordingProgress>();
  unit->SetProgressControl(progress, "Show");
  bool useFactory = false;
  EXPECT_EQ(legacy->Preset_SaveAllToPC(Folder()), 0);
  EXPECT_EQ(legacy->Preset_RestoreAllFromPC(Folder(), useFactory), ZAQ_E_NO_FILE)
      << "an empty store saves an empty list";
  legacy->SetProgress(42);
  EXPECT_EQ(progress->calls.back(), (std::pair<std::string, double>{"Show", 42}));

  // A store made directly works once it has a link and its locations. After preset_Destroy the
  // link is gone, and a further call fails with the object-not-set error instead of returning a
  // code.
  auto store = std::make_shared<PresetOld>();
  store->preset_SetLink(machine);
  store->Loc(Variant::Bytes(locs));
  EXPECT_EQ(store->Preset_ReadFat(), 0);
  store->preset_Destroy();
  EXPECT_EQ(FailureOf([&] { store->Preset_ReadFat(); }), kRtObjectNotSet);
}

// One link call fails per case. The code must come back unchanged and without a report, and the
// store must no longer count as read, so that the next request takes its contents from the unit
// and not from memory that a half-done write may have left out of step.
TEST_F(PresetOldTest, LinkFailuresPassThroughUnreportedAndTheStoreIsReadAgain) {
  ASSERT_EQ(Add(User(), "\\Live", Values(1)), 0);
  ASSERT_EQ(Add(User(), "\\Show\\Late", Values(2)), 0);
  struct Case {
    const char* what;
    const char* member;
    int nth;
    std::function<Result()> call;
  };
  auto reread = [&] {
    User().Invalidate();
    return User().ReadFat();
  };
  auto add = [&] { return Add(User(), "\\Show\\New", Values(3)); };
  // The number picks which call of that member fails. A read of the store makes four Read calls,
  // two signatures for the slots and then two for the folders, so the third is the first folder
  // signature. The first WWrite is the signature when the folder exists, as in \Show\New, but the
  // folder record when the preset needs a new one, as in \Music\Jazz.
  const Case cases[] = {
      {"a signature", "Read", 1, reread},
      {"a slot mark", "CopyZAQDataToTB", 1, reread},
      {"a slot header", "CopyZAQDataToTB", 2, reread},
      {"the folders' signatures", "Read", 3, reread},
      {"the values of a new preset", "CopyTBToZAQData", 1, add},
      {"the signature of a new preset", "WWrite", 1, add},
      {"the header of a new preset", "CopyTBToZAQData", 2, add},
      {"the values of a new preset, written again with its header", "CopyTBToZAQData", 3, add},
      {"a new folder's record", "WWrite", 1, [&] { return User().AddFolder("\\Talk", 0); }},
      {"a new folder's stamp in the second location", "WWrite", 4, [&] { return User().AddFolder("\\Talk", 0); }},
      {"a folder made for a preset", "WWrite", 1, [&] { return Add(User(), "\\Music\\Jazz", Values(4)); }},
      {"new values", "CopyTBToZAQData", 1, [&] { return User().SetValues("\\Live", Values(5)); }},
      {"a deleted slot", "CopyTBToZAQData", 1, [&] { return User().DeleteFolder("\\Show"); }},
      {"formatting", "Copy", 2, [&] { return Format(User(), kLegacyUserLocs); }},
      {"listing", "Read", 1,
       [&] {
         User().Invalidate();
         std::string list;
         std::int32_t count = 0;
         return User().GetFileList(list, count);
       }},
  };
  for (const Case& c : cases) {
    // Each case starts from a store that has been read, so IsRead() turning false below is the
    // work of the failed call. The unit is not reset between cases and carries on with whatever
    // the earlier ones left.
    ASSERT_EQ(User().ReadFat(), 0) << c.what;
    host->Sink().Clear();
    unit->FailCall(c.member, c.nth, ZAQ_E_LINK_FAULT);
    EXPECT_EQ(c.call(), ZAQ_E_LINK_FAULT) << c.what;
    unit->ClearFaults();
    EXPECT_TRUE(Reports().empty()) << c.what;
    EXPECT_FALSE(User().IsRead()) << c.what;
    ExpectProgressBalanced();
    // What the store gives from now on is what the unit holds.
    auto fresh = Store(kLegacyUserLocs);
    EXPECT_EQ(Names(User()), Names(*fresh)) << c.what;
    EXPECT_EQ(FolderNames(User()), FolderNames(*fresh)) << c.what;
    for (const std::string& name : Names(*fresh)) EXPECT_EQ(ValuesOf(User(), name), ValuesOf(*fresh, name)) << c.what;
  }
}

// Takes a preset to a file and back. The file is checked by reading it with the machine's own
// buffer reader and by building the same bytes a second time, then it is added under another name.
TEST_F(PresetOldTest, PresetFilesOnThePC) {
  ASSERT_EQ(Add(Factory(), "\\Rock", Values(1)), 0);
  TB mine = Values(1);
  // The first 20 bytes are made to differ from the factory preset, so the comparison with the base
  // has both changed and unchanged records to flag.
  for (std::size_t i = 0; i < 20; ++i) mine[i] ^= 0x33;
  const Dates d{"11/11/2011", "12/12/2012", "13:14:15", "16:17:18"};
  ASSERT_EQ(Add(User(), "\\Show\\Live", mine, "Rock", d, true), 0);
  const std::string path = Folder() + "/live.pre";
  ASSERT_EQ(User().SavePresetToPC(path, "\\Show\\Live"), 0);

  // The file is a preset buffer with the slot's header, its records
  // flagged against the factory preset.
  TB bytes;
  ASSERT_EQ(Tools().FileTools->FullFileReadBin(path, bytes), 0);
  TB values;
  std::shared_ptr<PresetHeaderInfo> header;
  ASSERT_EQ(machine->DSPVarsFile()->ReloadFromBuffer(values, bytes, "Preset", header), 0);
  EXPECT_EQ(values, mine);
  EXPECT_EQ(header->Factory, "Rock");
  EXPECT_EQ(header->DateC, d.dateC);
  EXPECT_EQ(header->DateM, d.dateM);
  EXPECT_EQ(header->HeureC, d.heureC);
  EXPECT_EQ(header->HeureM, d.heureM);
  TB base = Values(1);
  TB expected;
  // Built with the header just read and the factory values as base, so equal bytes show that the
  // store saved with that same base and header.
  ASSERT_EQ(machine->DSPVarsFile()->SaveToBuffer(mine, expected, "Preset", header, Variant::Bytes(base)), 0);
  EXPECT_EQ(bytes, expected);

  bool useFactory = true;
  TB specific(4, 0);
  ASSERT_EQ(User().AddPresetFromPC(path, "\\Copy.pre", useFactory, 0, specific), 0);
  EXPECT_EQ(ValuesOf(User(), "\\Copy"), mine);
  EXPECT_TRUE(Reports().empty());

  // A missing file on the PC gives its code and one report; a missing preset in the store, further
  // down, gives only its code.
  EXPECT_EQ(User().AddPresetFromPC(Folder() + "/none.pre", "\\None", useFactory, 0, specific), ZAQ_E_PC_NOT_FOUND);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].text, "Add preset from PC");

  // A preset that is not there is not saved.
  host->Sink().Clear();
  EXPECT_EQ(User().SavePresetToPC(Folder() + "/none.pre", "\\Nowhere"), ZAQ_E_NO_FILE);
  EXPECT_TRUE(Reports().empty());
}

// Random adds, value changes and deletions against a plain model of paths,
// values and folders; after every step the store, and a store read afresh
// from the unit, must match the model.
TEST_F(PresetOldTest, TheStoreFollowsAModelThroughRandomOperations) {
  struct Model {
    std::map<std::string, TB> presets;  // path -> values
    std::vector<std::string> folders;   // in use
  } model;
  const std::vector<std::string> folderNames = {"", "Show", "Talk", "Music", "Night"};
  const std::vector<std::string> presetNames = {"Live", "Late", "News", "Jazz"};
  std::mt19937 random(7);
  // Gives a number from 0 to n - 1, so n must be at least 1: with 0 the unsigned subtraction would
  // wrap round. That is why the choice among the presets is guarded by a check that there are
  // some.
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  auto pathOf = [](const std::string& folder, const std::string& name) {
    return folder.empty() ? "\\" + name : "\\" + folder + "\\" + name;
  };
  // Two locations of 15 slots each.
  const std::size_t capacity = 30;
  for (int step = 0; step < 150; ++step) {
    const std::size_t op = pick(10);
    std::string what;
    // Six numbers in ten add and two change values. The other two delete, and so do the value
    // changes when there is no preset to change.
    if (op < 6) {
      const std::string folder = folderNames[pick(folderNames.size())];
      const std::string name = presetNames[pick(presetNames.size())];
      const TB values = Values(step);
      what = "add " + pathOf(folder, name);
      const Result r = Add(User(), pathOf(folder, name) + ".pre", values);
      // A refused preset must leave nothing behind, so the model stays as it is, folders included:
      // a folder the path asked for may not appear in the comparison below.
      if (model.presets.size() == capacity) {
        EXPECT_EQ(r, ZAQ_E_NO_FILE_SLOT) << what;
      } else {
        ASSERT_EQ(r, 0) << what;
        std::string path = pathOf(folder, name);
        // Starts at 1 and takes the first number not in use. With \Live and \Live (1) present the
        // next one is \Live (2).
        for (int n = 1; model.presets.count(path) != 0; ++n)
          path = pathOf(folder, name) + " (" + std::to_string(n) + ")";
        model.presets[path] = values;
        if (!folder.empty() && std::find(model.folders.begin(), model.folders.end(), folder) == model.folders.end())
          model.folders.push_back(folder);
      }
    } else if (op < 8 && !model.presets.empty()) {
      auto it = std::next(model.presets.begin(), static_cast<std::ptrdiff_t>(pick(model.presets.size())));
      what = "set " + it->first;
      // Changed values use seeds from 1000 up while added ones use the step, at most 149, so the
      // two never share a seed.
      it->second = Values(1000 + step);
      ASSERT_EQ(User().SetValues(it->first, it->second), 0) << what;
    } else {
      // The root is chosen one time in six, since that empties the store; otherwise one of the
      // four named folders is taken, skipping the empty name at index 0.
      const std::string folder = pick(6) == 0 ? "" : folderNames[1 + pick(folderNames.size() - 1)];
      what = "delete \\" + folder;
      const bool exists =
          folder.empty() || std::find(model.folders.begin(), model.folders.end(), folder) != model.folders.end();
      ASSERT_EQ(User().DeleteFolder("\\" + folder), exists ? 0 : ZAQ_E_NO_FOLDER) << what;
      if (exists) {
        // rfind with position 0 tests whether the path starts with the folder. The closing
        // backslash keeps a folder from matching paths that merely begin with the same letters,
        // and erase returns the next entry, so the loop goes on safely after a removal.
        for (auto it = model.presets.begin(); it != model.presets.end();)
          it = (folder.empty() || it->first.rfind("\\" + folder + "\\", 0) == 0) ? model.presets.erase(it)
                                                                                 : std::next(it);
        if (folder.empty())
          model.folders.clear();
        else
          model.folders.erase(std::find(model.folders.begin(), model.folders.end(), folder));
      }
    }
    auto fresh = Store(kLegacyUserLocs);
    // The store in use shows whether its memory followed the steps, the fresh one whether the unit
    // did.
    for (IPreset* store : {static_cast<IPreset*>(&User()), static_cast<IPreset*>(fresh.get())}) {
      std::map<std::string, TB> seen;
      for (const std::string& name : Names(*store)) seen[name] = ValuesOf(*store, name);
      ASSERT_EQ(seen, model.presets) << "after step " << step << ": " << what;
    }
    // Folders are compared sorted, because the store lists them by their place in the table, where
    // a new folder can take a freed record, while the model keeps them in the order they were
    // added.
    std::vector<std::string> folders = FolderNames(*fresh), expected = model.folders;
    std::sort(folders.begin(), folders.end());
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(folders, expected) << "after step " << step << ": " << what;
  }
  // Over the whole run only a full store may file reports; unknown folders and the rest of the
  // steps must not.
  for (const ErrorReport& report : Reports()) EXPECT_EQ(report.code, ZAQ_E_NO_FILE_SLOT) << report.text;
}

}  // namespace
}  // namespace zaq::testing
