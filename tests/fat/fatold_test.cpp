// SPDX-License-Identifier: Apache-2.0
// The flat file table: loading and what a load refuses, the table image,
// adding and replacing files, the fixed answers of the members the flat
// table cannot support, enumeration, transfer and failing links.
#include <gmock/gmock.h>

#include <filesystem>
#include <random>

#include <unistd.h>

#include "FatOldFixture.h"
#include "MachineFixture.h"
#include "RunTimeFailure.h"
#include "zaq/fat/ObsoleteFunctions.h"
#include "zaq/services/ResultCodes.h"
#include "zaq/services/Tools.h"

namespace zaq::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Gives a braced list a type that EXPECT_EQ can compare with the logged arguments of a call.
std::vector<std::int64_t> Args(std::initializer_list<std::int64_t> values) { return values; }

constexpr std::uint8_t kLegacyLoc = demo::kLegacyPCFatLoc;

// Each case prepares one page and loads it with a new object. The limits are tested on both sides:
// a file at 0x304 with 0xCFFB bytes ends at 0xD2FF and loads, while 0xCFFC bytes end at 0xD300 and
// are refused.
TEST_F(FatOldTest, WhatALoadAcceptsAndRefuses) {
  struct Case {
    const char* what;
    std::function<void()> page;
    Result result;
    const char* text;  // of the report; nullptr: nothing reported
  };
  const std::vector<Case> cases = {
      {"erased page", [] {}, ZAQ_E_FORMAT, ""},
      {"no end signature", [&] { PutPage({}); unit->Poke(kFlatLoc, 0xFFFF, 0x00); }, ZAQ_E_FORMAT, ""},
      {"no head signature", [&] { PutPage({}); unit->Poke(kFlatLoc, 1, 0x44); }, ZAQ_E_FORMAT, ""},
      {"empty list", [&] { PutPage({}); }, 0, nullptr},
      {"version byte not examined", [&] { PutPage({{"A", 0x300, 4}}, 7); }, 0, nullptr},
      // A flat table with a damaged entry is not a table of the other format.
      {"data below the data area", [&] { PutPage({{"VARSTAB", 0x300, 4}, {"HARDREGS", 0x2FF, 4}}); },
       ZAQ_E_INCONSISTENT, "FATOld:ReadFromOne entry 1 (HARDREGS) lies outside the data area"},
      {"data past the data area", [&] { PutPage({{"A", 0x300, 4}, {"B", 0x304, 0xCFFC}}); }, ZAQ_E_INCONSISTENT,
       "FATOld:ReadFromOne entry 1 (B) lies outside the data area"},
      {"data up to the end of the data area", [&] { PutPage({{"A", 0x300, 4}, {"B", 0x304, 0xCFFB}}); }, 0, nullptr},
      {"a blank entry among others", [&] { PutPage({{"A", 0x300, 4}, {"", 0, 0}}); }, ZAQ_E_INCONSISTENT,
       "FATOld:ReadFromOne entry 1 () lies outside the data area"},
  };
  for (const Case& c : cases) {
    // Erased first, so that no bytes of the previous case can take part in this one.
    unit->EraseLocation(kFlatLoc);
    c.page();
    host->Sink().Clear();
    auto t = NewTable();
    EXPECT_EQ(t->ReadFat(), c.result) << c.what;
    // A refused load must leave the object unloaded, or later calls would work on a list that was
    // not accepted.
    EXPECT_EQ(t->IsRead(), c.result == 0) << c.what;
    if (c.text == nullptr) {
      EXPECT_TRUE(Reports().empty()) << c.what;
    } else {
      // An empty text in the case still means one report, with the code alone; only nullptr means
      // none. The assertion also guards the index 0 below.
      ASSERT_EQ(Reports().size(), 1u) << c.what;
      EXPECT_EQ(Reports()[0].source, "FATOld");
      EXPECT_EQ(Reports()[0].code, c.result) << c.what;
      EXPECT_EQ(Reports()[0].text, c.text) << c.what;
    }
  }
  // The depth is back at 0 although several loads were refused, so the error paths close the
  // progress they opened too.
  EXPECT_EQ(unit->ProgressDepth(), 0);
}

TEST_F(FatOldTest, AnEmptyPageIsOneBlankEntryWithTheWholeDataAreaFree) {
  PutPage({});
  ASSERT_EQ(table->ReadFat(), 0);
  // Entries() has one element even when there is no file. Code that counts files must not take its
  // size as the count.
  ASSERT_EQ(table->Entries().size(), 1u);
  EXPECT_EQ(table->Entries()[0].Name, "");
  EXPECT_EQ(table->Entries()[0].Adr, 0);
  EXPECT_EQ(table->Entries()[0].Size, 0);
  EXPECT_EQ(table->FreeSpace(), 0xCFFF);
  // The blank entry is no file.
  std::string name = "kept";
  // The call fails and must leave the caller's string as it was, hence the value "kept".
  EXPECT_EQ(table->FirstFileName("\\", name), ZAQ_E_NO_FILE);
  EXPECT_EQ(name, "kept");
  // Going to the first file succeeds even with nothing to list; the lack of a file shows at the
  // next GetNextFile.
  ASSERT_EQ(table->GotoFirstFile("\\"), 0);
  EXPECT_EQ(table->GetNextFile(name), ZAQ_E_NO_FILE);
  ASSERT_EQ(Reports().size(), 2u);
  for (const auto& report : Reports()) EXPECT_EQ(report.text, "");
  host->Sink().Clear();
  TB data{9};
  // The blank entry has an empty name, so a plain comparison would find it. The lookup has to
  // refuse it, and like other missing files it is not reported.
  EXPECT_EQ(table->ReadFileToTB("", data), ZAQ_E_NO_FILE);
  EXPECT_TRUE(Reports().empty());
}

// Entries are read while a byte of the 764 read follows them: 50 at most.
TEST_F(FatOldTest, TheListHoldsFiftyEntries) {
  std::vector<RawEntry> entries;
  // One-byte files at 0x300, 0x301 and so on, so that nothing but their number is unusual. The
  // 51st, F50, is dropped without an error.
  for (int i = 0; i < 51; ++i) entries.push_back({"F" + std::to_string(i), 0x300 + i, 1});
  PutPage(entries);
  ASSERT_EQ(table->ReadFat(), 0);
  EXPECT_EQ(table->Entries().size(), 50u);
  EXPECT_EQ(table->Entries().back().Name, "F49");
}

TEST_F(FatOldTest, AddingWritesDataThenTheTableImageThenTheSignature) {
  ASSERT_EQ(Create(), 0);
  // Cleared after the creation, whose own image and signature writes would otherwise be counted
  // below.
  unit->ClearLog();
  const TB first = FlatBytes(100, 1), second = FlatBytes(50, 2);
  ASSERT_EQ(Add("\\CFG\\varstab.bin", first), 0);
  ASSERT_EQ(Calls("CopyTBToZAQData").size(), 2u);
  // The data goes to 0x300 first and the list to 0 second. Were the list written first, an
  // interruption could leave an entry whose data is not there yet.
  EXPECT_EQ(Calls("CopyTBToZAQData")[0].args, Args({kFlatLoc, 0x300, 0xFFFD, 0}));
  EXPECT_EQ(Calls("CopyTBToZAQData")[1].args, Args({kFlatLoc, 0, 0xFFFD, 0}));
  // The end signature at 0xFFFE is the last write. It is the same two bytes that open the page.
  EXPECT_EQ(Calls("WWrite").back().args, Args({0, 0, 0, 1, kFlatLoc, 0xFFFE, 1}));
  EXPECT_THAT(Calls("WWrite").back().data, ElementsAre(0x50, 0x43));
  ASSERT_EQ(Add("AFFICHAGE", second), 0);
  // After three head bytes come entries of 15: the mark 0xAA, ten characters padded with spaces,
  // then Adr and Size with the low byte first. The second Adr is 0x300 + 100 = 0x364. A zero where
  // the next mark would stand ends the list, which makes 3 + 2 * 15 + 1 = 34 bytes.
  EXPECT_EQ(unit->PeekBlock(kFlatLoc, 0, 34),
            (TB{0x50, 0x43, 0x01,                                                    //
                0xAA, 'V', 'A', 'R', 'S', 'T', 'A', 'B', ' ', ' ', ' ', 0x00, 0x03, 100, 0x00,  //
                0xAA, 'A', 'F', 'F', 'I', 'C', 'H', 'A', 'G', 'E', ' ', 0x64, 0x03, 50, 0x00,   //
                0x00}));
  EXPECT_EQ(unit->PeekBlock(kFlatLoc, 0x300, 100), first);
  EXPECT_EQ(unit->PeekBlock(kFlatLoc, 0x364, 50), second);
  EXPECT_EQ(table->FreeSpace(), 0xCFFF - 150);
  Result r = 0;
  auto reloaded = Reloaded(r);
  ASSERT_EQ(r, 0);
  EXPECT_THAT(Names(*reloaded), ElementsAre("VARSTAB", "AFFICHAGE"));
  EXPECT_EQ(Read("VARSTAB", nullptr, reloaded.get()), first);
  EXPECT_EQ(Read("AFFICHAGE", nullptr, reloaded.get()), second);
  EXPECT_TRUE(Reports().empty());
}

// VARSTAB is the first of three files, so replacing it must close its gap, change the Adr of both
// others and put the new data behind them.
TEST_F(FatOldTest, ReplacingAFileMovesTheLaterDataDownAndAppendsTheNewFile) {
  ASSERT_EQ(Create(), 0);
  const TB later = FlatBytes(50, 2), after = FlatBytes(30, 3), replacement = FlatBytes(120, 4);
  ASSERT_EQ(Add("VARSTAB", FlatBytes(100, 1)), 0);
  ASSERT_EQ(Add("HARDREGS", later), 0);
  ASSERT_EQ(Add("AFFICHAGE", after), 0);
  unit->ClearLog();
  // Folder, case and extension differ from the first add, yet the bare name in upper case is the
  // same, so this replaces.
  ASSERT_EQ(Add("\\x\\VarsTab.txt", replacement), 0);
  // Exactly the data of the later files moves, in one device copy.
  ASSERT_EQ(Calls("Copy").size(), 1u);
  // The 50 + 30 = 80 bytes behind VARSTAB go from 0x364 down to 0x300 in one call.
  EXPECT_EQ(Calls("Copy")[0].args, Args({0, 0, 0, 1, kFlatLoc, 0x300, 1, 80, kFlatLoc, 0x364}));
  Result r = 0;
  auto reloaded = Reloaded(r);
  ASSERT_EQ(r, 0);
  ASSERT_EQ(reloaded->Entries().size(), 3u);
  const auto& e = reloaded->Entries();
  EXPECT_EQ(e[0].Name, "HARDREGS");
  EXPECT_EQ(e[0].Adr, 0x300);
  EXPECT_EQ(e[1].Name, "AFFICHAGE");
  EXPECT_EQ(e[1].Adr, 0x300 + 50);
  EXPECT_EQ(e[2].Name, "VARSTAB");
  // The two files that stayed take 50 + 30 bytes, so the new data starts right after them.
  EXPECT_EQ(e[2].Adr, 0x300 + 80);
  EXPECT_EQ(e[2].Size, 120);
  EXPECT_EQ(Read("HARDREGS", nullptr, reloaded.get()), later);
  EXPECT_EQ(Read("AFFICHAGE", nullptr, reloaded.get()), after);
  EXPECT_EQ(Read("VARSTAB", nullptr, reloaded.get()), replacement);

  // The last file has nothing after it: no copy.
  unit->ClearLog();
  // VARSTAB is the last entry since the replacement above, which is what this second one needs.
  ASSERT_EQ(Add("VARSTAB", FlatBytes(10, 5)), 0);
  EXPECT_TRUE(Calls("Copy").empty());
  EXPECT_EQ(Read("VARSTAB"), FlatBytes(10, 5));
  // The three files now hold 50 + 30 + 10 = 90 bytes.
  EXPECT_EQ(table->FreeSpace(), 0xCFFF - 90);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(FatOldTest, RoomIsCheckedBeforeAnythingIsWrittenOrRemoved) {
  ASSERT_EQ(Create(), 0);
  ASSERT_EQ(Add("A", FlatBytes(0x8000, 1)), 0);
  ASSERT_EQ(Add("B", FlatBytes(0x4000, 2)), 0);
  // 0xCFFF - 0x8000 - 0x4000 = 0xFFF bytes, so a new A may have up to 0x8FFF.
  const std::int32_t free = table->FreeSpace();
  struct Case {
    const char* name;
    std::int32_t size;
    Result result;
  };
  // Each refused size is one byte too many. The one that fits comes last because it changes the
  // table the refusals rely on.
  for (const Case& c : {Case{"C", free + 1, ZAQ_E_NO_ROOM}, Case{"A", free + 0x8000 + 1, ZAQ_E_NO_ROOM},
                        Case{"B", free + 0x4000 + 1, ZAQ_E_NO_ROOM}, Case{"A", free + 0x8000, 0}}) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.size));
    host->Sink().Clear();
    unit->ClearLog();
    const TB data = FlatBytes(static_cast<std::size_t>(c.size), 7);
    EXPECT_EQ(Add(c.name, data), c.result);
    if (c.result == 0) {
      // The largest possible replacement uses up the area to its last byte.
      EXPECT_EQ(table->FreeSpace(), 0);
      Result r = 0;
      auto reloaded = Reloaded(r);
      ASSERT_EQ(r, 0);
      EXPECT_THAT(Names(*reloaded), ElementsAre("B", "A"));
      EXPECT_EQ(Read("A", nullptr, reloaded.get()), data);
      EXPECT_EQ(Read("B", nullptr, reloaded.get()), FlatBytes(0x4000, 2));
      continue;
    }
    // A replacement takes the old file out before it adds the new one, so a refusal must come
    // before that or the old file would be lost.
    EXPECT_EQ(Writes(), 0);
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].code, ZAQ_E_NO_ROOM);
    EXPECT_EQ(Reports()[0].text, "");
    EXPECT_THAT(Names(*table), ElementsAre("A", "B"));
  }
}

TEST_F(FatOldTest, AFiftyFirstEntryIsRefusedButAReplacementInAFullTableIsNot) {
  ASSERT_EQ(Create(), 0);
  // Fifty adds would only swell the log; it is switched on again before the calls under test.
  unit->EnableLog(false);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(Add("F" + std::to_string(i), FlatBytes(10, static_cast<std::uint8_t>(i))), 0);
  unit->EnableLog(true);
  unit->ClearLog();
  EXPECT_EQ(Add("ONEMORE", FlatBytes(10, 99)), ZAQ_E_NO_FILE_SLOT);
  // The refusal comes before the data is sent, not at the moment the list turns out to be full.
  EXPECT_EQ(Writes(), 0);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].text, "FATOld:AddFile the table holds 50 files, no entry is free");
  // Taking F0 out frees its entry, so the number of files does not pass 50 at any point.
  EXPECT_EQ(Add("F0", FlatBytes(20, 98)), 0);
  Result r = 0;
  auto reloaded = Reloaded(r);
  ASSERT_EQ(r, 0);
  EXPECT_EQ(reloaded->Entries().size(), 50u);
  EXPECT_EQ(reloaded->Entries().back().Name, "F0");
  EXPECT_EQ(Read("F0", nullptr, reloaded.get()), FlatBytes(20, 98));
  EXPECT_EQ(Read("F49", nullptr, reloaded.get()), FlatBytes(10, 49));
  // The 49 files of 10 bytes that remain come first, so F0 lands at 0x300 + 490 = 0x4EA.
  EXPECT_EQ(reloaded->Entries().back().Adr, 0x300 + 49 * 10);
  // The image of 50 entries ends below the data area.
  EXPECT_EQ(unit->Peek(kFlatLoc, 3 + 50 * 15), 0x00);
}

TEST_F(FatOldTest, Names) {
  ASSERT_EQ(Create(), 0);
  // The stored name is the bare name in upper case; lookups are exact.
  ASSERT_EQ(Add("\\CFG\\varstab.bin", FlatBytes(5, 1)), 0);
  Result r = 0;
  // Only AddFile reduces a path to its bare name in upper case. A lookup does neither, so these
  // two names miss although the file is there.
  Read("varstab", &r);
  EXPECT_EQ(r, ZAQ_E_NO_FILE);
  Read("\\CFG\\VARSTAB.bin", &r);
  EXPECT_EQ(r, ZAQ_E_NO_FILE);
  EXPECT_TRUE(Reports().empty()) << "a missing file is not reported";
  EXPECT_EQ(Read("VARSTAB"), FlatBytes(5, 1));

  // A long name is cut to 10 on the unit, and names are looked up in that
  // form, before a load as after it.
  ASSERT_EQ(Add("Playlist2024.txt", FlatBytes(6, 2)), 0);
  // Offset 19 is 3 + 15 + 1: past the head, the first entry and the mark of the second, where its
  // name field starts.
  EXPECT_EQ(unit->PeekBlock(kFlatLoc, 19, 10), BytesOf("PLAYLIST20"));
  // The first pass uses the list as AddFile left it. The Invalidate at its end makes the second
  // pass read the unit, so a name kept at full length in memory would show up as a difference.
  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE(load == 0 ? "as added" : "after a load");
    EXPECT_THAT(Names(*table), ElementsAre("VARSTAB", "PLAYLIST20"));
    EXPECT_EQ(Read("PLAYLIST2024"), FlatBytes(6, 2));
    EXPECT_EQ(Read("PLAYLIST20"), FlatBytes(6, 2));
    Read("Playlist20", &r);
    EXPECT_EQ(r, ZAQ_E_NO_FILE) << "case still matters";
    ASSERT_EQ(table->Invalidate(), 0);
  }

  // No name at all, or one of spaces that the stored field cannot tell from
  // padding: refused before anything is written.
  for (const char* path : {"\\", "", "\\CFG\\", "\\CFG\\   .bin"}) {
    SCOPED_TRACE(path);
    host->Sink().Clear();
    unit->ClearLog();
    // Three spaces would fill the field just as padding does, so the file could not be told from
    // one without a name.
    EXPECT_EQ(Add(path, FlatBytes(5, 3)), ZAQ_E_BAD_TEXT);
    EXPECT_EQ(Writes(), 0);
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_THAT(Reports()[0].text, HasSubstr("FATOld:AddFile"));
  }
  EXPECT_THAT(Names(*table), ElementsAre("VARSTAB", "PLAYLIST20"));
}

// The unit tells names apart by their stored form only: the first 10
// characters of the upper case AddFile makes. An add of a name that another
// file already has in that form replaces it, before a load as after it.
TEST_F(FatOldTest, AnAddOfTheSameStoredNameReplaces) {
  // `names` is the expected order at the end, and its length says which outcome is meant: two
  // names for a replacement, three when both files stay.
  struct Case {
    const char* first;
    const char* second;
    bool reload;  // the table is loaded again between the two adds
    std::vector<std::string> names;
  };
  // ABCDEFGHI and ABCDEFGHIJ differ in the tenth character and VARSTAB2 only begins like VARSTAB,
  // so these pairs remain two files. A comparison by prefix would wrongly join them.
  const std::vector<Case> cases = {
      {"Playlist2024.txt", "Playlist2024.txt", true, {"OTHER", "PLAYLIST20"}},
      {"Playlist2024.txt", "PLAYLIST2024", false, {"OTHER", "PLAYLIST20"}},
      {"Playlist2024", "\\x\\playlist2025.bin", false, {"OTHER", "PLAYLIST20"}},
      {"Playlist2024", "playlist20", true, {"OTHER", "PLAYLIST20"}},
      {"ABCDEFGHIJ", "ABCDEFGHI", false, {"ABCDEFGHIJ", "OTHER", "ABCDEFGHI"}},
      {"VARSTAB", "VARSTAB2", true, {"VARSTAB", "OTHER", "VARSTAB2"}},
  };
  const TB other = FlatBytes(30, 1), first = FlatBytes(40, 2), second = FlatBytes(25, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.second);
    unit->EraseLocation(kFlatLoc);
    ASSERT_EQ(Create(), 0);
    ASSERT_EQ(Add(c.first, first), 0);
    // This file sits between the two adds, so a replacement is visible in the order: the name
    // moves from before OTHER to after it.
    ASSERT_EQ(Add("OTHER", other), 0);
    if (c.reload) {
      ASSERT_EQ(table->Invalidate(), 0);
    }
    ASSERT_EQ(Add(c.second, second), 0);
    const bool replaced = c.names.size() == 2;
    Result r = 0;
    auto reloaded = Reloaded(r);
    ASSERT_EQ(r, 0);
    // The live object and a newly loaded one must agree, or the outcome of a later add would
    // depend on whether a load came in between.
    for (FATOld* t : {table.get(), reloaded.get()}) {
      EXPECT_EQ(Names(*t), c.names);
      EXPECT_EQ(Read("OTHER", nullptr, t), other);
      EXPECT_EQ(Read(c.names.back(), nullptr, t), second);
      if (!replaced) {
        EXPECT_EQ(Read(c.names[0], nullptr, t), first);
      }
      // OTHER and the second file take 30 + 25 = 55 bytes; the first file's 40 count only when it
      // was not replaced.
      EXPECT_EQ(t->FreeSpace(), 0xCFFF - 55 - (replaced ? 0 : 40));
    }
  }
  EXPECT_TRUE(Reports().empty());
}

// A table another writer left may hold one name twice. A replacement takes
// out every copy, so the name reads the new data, and each copy counts as
// room.
TEST_F(FatOldTest, AReplacementTakesOutEveryEntryOfTheName) {
  // The page is written directly because AddFile cannot produce a double name. The files are
  // packed, 0x300 + 4 = 0x304 and so on up to 0x312, as a change requires.
  PutPage({{"VARSTAB", 0x300, 4}, {"HARDREGS", 0x304, 6}, {"VARSTAB", 0x30A, 5}, {"AFFICHAGE", 0x30F, 3}});
  // Multiplying by the odd number 7 gives each of the 18 addresses a different byte, so data moved
  // by the wrong distance is noticed.
  for (std::int32_t a = 0x300; a < 0x312; ++a) unit->Poke(kFlatLoc, a, static_cast<std::uint8_t>(a * 7));
  const TB hardregs = unit->PeekBlock(kFlatLoc, 0x304, 6), affichage = unit->PeekBlock(kFlatLoc, 0x30F, 3);
  ASSERT_EQ(table->ReadFat(), 0);
  // The room is there only when both copies are counted as free.
  const std::int32_t fits = table->FreeSpace() + 4 + 5;
  unit->ClearLog();
  // One byte above the limit that counts both copies as free; it must fail before either copy is
  // removed.
  EXPECT_EQ(Add("varstab.bin", FlatBytes(static_cast<std::size_t>(fits + 1), 4)), ZAQ_E_NO_ROOM);
  EXPECT_EQ(Writes(), 0);
  const TB replacement = FlatBytes(static_cast<std::size_t>(fits), 5);
  ASSERT_EQ(Add("varstab.bin", replacement), 0);
  // Each removal closes its own gap, so the files after both copies are moved twice.
  EXPECT_EQ(Calls("Copy").size(), 2u) << "one move of the later data for each copy";
  Result r = 0;
  auto reloaded = Reloaded(r);
  ASSERT_EQ(r, 0);
  for (FATOld* t : {table.get(), reloaded.get()}) {
    EXPECT_THAT(Names(*t), ElementsAre("HARDREGS", "AFFICHAGE", "VARSTAB"));
    const auto& e = t->Entries();
    ASSERT_EQ(e.size(), 3u);
    // HARDREGS moves down to 0x300 with 6 bytes, AFFICHAGE follows at 0x306 with 3, and the new
    // file starts at 0x309.
    EXPECT_EQ(e[1].Adr, 0x306);
    EXPECT_EQ(e[2].Adr, 0x309);
    EXPECT_EQ(Read("HARDREGS", nullptr, t), hardregs);
    EXPECT_EQ(Read("AFFICHAGE", nullptr, t), affichage);
    EXPECT_EQ(Read("VARSTAB", nullptr, t), replacement);
    EXPECT_EQ(t->FreeSpace(), 0);
  }
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].code, ZAQ_E_NO_ROOM);
}

// The stored name is the upper case of the unit's code page, Windows-1252,
// not of ASCII alone; the signs and the letters without a capital stay.
TEST_F(FatOldTest, NamesTakeTheUpperCaseOfWindows1252) {
  struct Case {
    std::string path, stored;
  };
  // Most capitals lie 0x20 below their small letter, as 0xE9 gives 0xC9. The exceptions are what a
  // simple subtraction would get wrong: 0xF7 is a sign and stays, 0xFF becomes 0x9F, and 0x9A,
  // 0x9C and 0x9E go down by 0x10.
  const std::vector<Case> cases = {
      {"\\CFG\\caf\xE9.bin", "CAF\xC9"},
      {"\xE0\xE1\xE2\xE3\xE4\xE5\xE6\xE7\xE8\xE9", "\xC0\xC1\xC2\xC3\xC4\xC5\xC6\xC7\xC8\xC9"},
      {"\xEA\xEB\xEC\xED\xEE\xEF\xF0\xF1\xF2\xF3", "\xCA\xCB\xCC\xCD\xCE\xCF\xD0\xD1\xD2\xD3"},
      {"\xF4\xF5\xF6\xF7\xF8\xF9\xFA\xFB\xFC\xFD", "\xD4\xD5\xD6\xF7\xD8\xD9\xDA\xDB\xDC\xDD"},
      {"\xFE\xFF\x9A\x9C\x9E", "\xDE\x9F\x8A\x8C\x8E"},
      {"\xDF\xB5\xAA\xBA\xD7\xC9z", "\xDF\xB5\xAA\xBA\xD7\xC9Z"},
  };
  ASSERT_EQ(Create(), 0);
  std::vector<std::string> stored;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ASSERT_EQ(Add(cases[i].path, FlatBytes(8, static_cast<std::uint8_t>(i))), 0) << i;
    // The field on the unit is ten characters wide, so the expected name is filled with spaces
    // before it is compared.
    std::string field = cases[i].stored;
    field.resize(10, ' ');
    EXPECT_EQ(unit->PeekBlock(kFlatLoc, 3 + 15 * static_cast<int>(i) + 1, 10), BytesOf(field)) << i;
    stored.push_back(cases[i].stored);
  }
  Result r = 0;
  auto reloaded = Reloaded(r);
  ASSERT_EQ(r, 0);
  EXPECT_EQ(Names(*reloaded), stored);
  // "café" and "CAFÉ" are one name on the unit; lookups still take case.
  ASSERT_EQ(Add("CAF\xC9", FlatBytes(9, 9)), 0);
  EXPECT_EQ(Names(*table).back(), "CAF\xC9");
  // The count is unchanged while the name moved to the end, so the add replaced the first file and
  // did not create a second one.
  EXPECT_EQ(Names(*table).size(), cases.size());
  Read("caf\xE9", &r);
  EXPECT_EQ(r, ZAQ_E_NO_FILE);
  EXPECT_EQ(Read("CAF\xC9"), FlatBytes(9, 9));
}

TEST_F(FatOldTest, SingleFilesCannotBeDeletedButTheWholeTableCan) {
  ASSERT_EQ(Create(), 0);
  ASSERT_EQ(Add("A", FlatBytes(5, 1)), 0);
  ASSERT_EQ(Add("B", FlatBytes(5, 2)), 0);
  // The name is looked up first: a file that exists gives the reported refusal, a missing one
  // gives ZAQ_E_NO_FILE without a report.
  EXPECT_EQ(table->DeleteFile("A"), ZAQ_E_UNSUPPORTED);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].text, "FATOld:FAT_DeleteFile");
  EXPECT_EQ(table->DeleteFile("Z"), ZAQ_E_NO_FILE);
  EXPECT_EQ(Reports().size(), 1u);
  EXPECT_THAT(Names(*table), ElementsAre("A", "B"));

  // The root needs no creating, so adding it succeeds and does nothing. The flat table has no
  // other folder, and naming one is refused.
  EXPECT_EQ(table->AddFolder("", 0), 0);
  EXPECT_EQ(table->AddFolder("\\", 0), 0);
  EXPECT_EQ(table->AddFolder("\\CFG", 0), ZAQ_E_INCONSISTENT);
  EXPECT_EQ(table->DeleteFolder("\\CFG"), ZAQ_E_INCONSISTENT);
  // Still the one report of DeleteFile: the refused folder calls give their code only.
  EXPECT_EQ(Reports().size(), 1u);
  EXPECT_THAT(Names(*table), ElementsAre("A", "B"));

  // "\" empties the table without loading it; the data stays where it was.
  for (const char* root : {"\\", ""}) {
    SCOPED_TRACE(root);
    ASSERT_EQ(Add("A", FlatBytes(5, 1)), 0);
    std::int32_t adr = 0;
    // The address is looked up because it differs between the rounds. In the first, A is replaced
    // and lands behind B's 5 bytes at 0x305.
    for (const auto& e : table->Entries())
      if (e.Name == "A") adr = e.Adr;
    // A new object has loaded nothing, so a read that the emptying caused by itself would appear
    // in the log.
    auto fresh = NewTable();
    unit->ClearLog();
    ASSERT_EQ(fresh->DeleteFolder(root), 0);
    EXPECT_TRUE(Calls("Read").empty());
    EXPECT_TRUE(Calls("CopyZAQDataToTB").empty());
    EXPECT_FALSE(fresh->IsRead());
    // The empty table is the three head bytes and the zero that ends the list; the old entries
    // behind it no longer count.
    EXPECT_EQ(unit->PeekBlock(kFlatLoc, 0, 4), (TB{0x50, 0x43, 0x01, 0x00}));
    EXPECT_EQ(unit->PeekBlock(kFlatLoc, adr, 5), FlatBytes(5, 1));
    Result r = 0;
    auto reloaded = Reloaded(r);
    ASSERT_EQ(r, 0);
    EXPECT_TRUE(Names(*reloaded).empty());
    EXPECT_EQ(reloaded->FreeSpace(), 0xCFFF);
    // The unit was emptied through `fresh`, so the old `table` still lists files that are gone.
    // The next round must add through an object that matches the unit.
    table = reloaded;
  }
}

TEST_F(FatOldTest, EnumerationHandsOutTheBareNamesInTableOrder) {
  ASSERT_EQ(Create(), 0);
  for (const char* name : {"VARSTAB", "AFFICHAGE", "HARDREGS"}) ASSERT_EQ(Add(name, FlatBytes(3, 1)), 0);
  // The new object is not loaded by the test; the first enumeration call loads it.
  auto t = NewTable();
  std::string name;
  // The folder is ignored, since the flat table has only one list.
  ASSERT_EQ(t->FirstFileName("\\Any\\Folder", name), 0);
  EXPECT_EQ(name, "VARSTAB");
  // FirstFileName has already moved past the first file, so GetNextFile goes on with the second.
  // After GotoFirstFile it starts with the first.
  ASSERT_EQ(t->GetNextFile(name), 0);
  EXPECT_EQ(name, "AFFICHAGE");
  ASSERT_EQ(t->GotoFirstFile("\\Whatever"), 0);
  std::vector<std::string> names;
  while (t->GetNextFile(name) == 0) names.push_back(name);
  EXPECT_THAT(names, ElementsAre("VARSTAB", "AFFICHAGE", "HARDREGS"));
  // The failed call that ends the loop above is reported as well. A caller that lists files to the
  // end therefore leaves one report in the sink each time.
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].code, ZAQ_E_NO_FILE);
  EXPECT_EQ(Reports()[0].text, "");
  EXPECT_EQ(t->GetNextFile(name), ZAQ_E_NO_FILE) << "and again";
  EXPECT_EQ(t->GotoFirstSubFolder("\\"), ZAQ_E_NO_FILE);
  EXPECT_EQ(t->GetNextSubFolder(name), ZAQ_E_NO_FILE);
  // One report from the loop, one from the repeated call and two from the folder calls.
  EXPECT_EQ(Reports().size(), 4u);
  for (const auto& report : Reports()) EXPECT_EQ(report.text, "");
}

TEST_F(FatOldTest, MembersTheFlatTableCannotSupportChangeNothing) {
  ASSERT_EQ(Create(), 0);
  ASSERT_EQ(Add("A", FlatBytes(5, 1)), 0);
  unit->ClearLog();
  // The starting values are unlike any default, so a member that cleared or filled its output
  // would be caught.
  TB info{7, 7};
  std::uint8_t loc = 0x55;
  std::int32_t adr = 0x1234, count = 9;
  std::string text = "kept", list = "kept\r";
  EXPECT_EQ(table->GetFileFlags("A"), 0);
  // Returns 0 although nothing is stored; the flags read as 0 further down. A result of 0 from
  // these members does not mean that the work was done.
  EXPECT_EQ(table->SetFileFlags("A", 2, 9), 0);
  EXPECT_EQ(table->GetFileOtherInfo("A", info), 0);
  EXPECT_EQ(table->GetFatLocAdr("A", loc, adr, true), 0);
  EXPECT_EQ(table->GetFileLocAdr("A", loc, adr, false), 0);
  EXPECT_EQ(table->FindFromLocAdr(text, kFlatLoc, 0x300), 0);
  EXPECT_EQ(table->GetNextFreeLoc(loc, adr), 0);
  EXPECT_EQ(table->GetFileList(list, count), 0);
  EXPECT_EQ(info, (TB{7, 7}));
  EXPECT_EQ(loc, 0x55);
  EXPECT_EQ(adr, 0x1234);
  EXPECT_EQ(count, 9);
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(list, "kept\r");
  EXPECT_EQ(table->Flag("A"), 0);
  for (std::int16_t i = 0; i < 4; ++i) EXPECT_EQ(table->FileFlags(i), 0);
  // The flags have indexes 0 to 3. The neighbours on both sides must raise the subscript failure
  // and not read past them.
  EXPECT_EQ(FailureOf([&] { table->FileFlags(4); }), kRtSubscript);
  EXPECT_EQ(FailureOf([&] { table->FileFlags(-1); }), kRtSubscript);
  // The value is dropped, as the next line shows by reading it back empty.
  table->Values("A", Variant::Bytes({1, 2, 3}));
  EXPECT_TRUE(table->Values("A").IsEmpty());
  EXPECT_EQ(table->LastDirLoc(), 0);
  EXPECT_EQ(table->LastDirAdr(), 0);
  EXPECT_EQ(table->LastFileLoc(), 0);
  EXPECT_EQ(table->LastFileAdr(), 0);
  EXPECT_EQ(Writes(), 0);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(FatOldTest, Compatibility) {
  ASSERT_EQ(Create(), 0);
  struct Case {
    std::uint8_t version;
    TB locs;
    Result result;
  };
  // Only version 0 with exactly one location, the table's own, is compatible. The same location
  // given twice is refused, so the length of the list counts too.
  for (const Case& c : {Case{0, {kFlatLoc}, 0}, Case{1, {kFlatLoc}, ZAQ_E_INCOMPATIBLE},
                        Case{0, {kFlatLoc + 1}, ZAQ_E_INCOMPATIBLE}, Case{0, {kFlatLoc, kFlatLoc}, ZAQ_E_INCOMPATIBLE},
                        Case{0, {}, ZAQ_E_INCOMPATIBLE}}) {
    // The default version, the counts and the key differ from what the table could hold, and the
    // first case still passes, so they take no part in the comparison.
    std::uint8_t version = c.version, defVersion = 3, flags = 0x41;
    TB locs = c.locs;
    std::int32_t nbDir = 1, nbFile = 2, fixed = 3;
    std::int16_t userDir = 4, userFile = 5;
    EXPECT_EQ(table->CheckCompatibility(version, locs, nbDir, nbFile, defVersion, flags, "key", userDir, userFile,
                                        fixed),
              c.result);
    EXPECT_EQ(flags, 0x41);
  }
  EXPECT_TRUE(Reports().empty());
  // A page that is not a flat table cannot be compared.
  unit->Poke(kFlatLoc, 0xFFFE, 0);
  // Without this the object would answer from the list it already has and not notice the broken
  // signature.
  table->Invalidate();
  std::uint8_t version = 0, defVersion = 0, flags = 0;
  TB locs{kFlatLoc};
  std::int32_t nbDir = 0, nbFile = 0, fixed = 0;
  std::int16_t userDir = 0, userFile = 0;
  EXPECT_EQ(table->CheckCompatibility(version, locs, nbDir, nbFile, defVersion, flags, "", userDir, userFile, fixed),
            ZAQ_E_FORMAT);
}

TEST_F(FatOldTest, CreationWritesTheEmptyImageOnlyAndLoads) {
  // Bytes in the data area and behind the four-byte image, put there beforehand, show whether the
  // creation touches more than it has to.
  unit->PokeBlock(kFlatLoc, 0x300, {1, 2, 3});
  unit->PokeBlock(kFlatLoc, 0x10, {4, 5, 6});
  auto t = NewTable();
  // A wrong location on purpose: the creation must take over the one it is given.
  t->Loc(0x77);
  unit->ClearLog();
  ASSERT_EQ(Create(*t), 0);
  EXPECT_EQ(t->Loc(), kFlatLoc);
  EXPECT_TRUE(t->IsRead());
  // `at` throws when no call was logged, where an index would read past the end of the vector.
  EXPECT_THAT(Calls("CopyTBToZAQData").at(0).data, ElementsAre(0x50, 0x43, 0x01, 0x00));
  EXPECT_EQ(Writes(), 2);
  // The object counts as loaded after writing the image, without reading it back from the unit.
  EXPECT_TRUE(Calls("Read").empty());
  EXPECT_EQ(unit->PeekBlock(kFlatLoc, 0x300, 3), (TB{1, 2, 3})) << "the page is not erased";
  EXPECT_EQ(unit->PeekBlock(kFlatLoc, 0x10, 3), (TB{4, 5, 6}));
  // With empty lists there is no location to create the table at, which is a run-time failure and
  // not a result code.
  EXPECT_EQ(FailureOf([&] {
              std::uint8_t version = 0, defVersion = 0, flags = 0;
              TB locs, temp;
              std::int32_t nbDir = 0, nbFile = 0, fixed = 0;
              std::int16_t userDir = 0, userFile = 0;
              t->CreateEmpty(version, locs, temp, nbDir, nbFile, defVersion, flags, "", userDir, userFile, fixed);
            }),
            kRtSubscript);
}

TEST_F(FatOldTest, ReadLengthsAndSavingToThePC) {
  ASSERT_EQ(Create(), 0);
  const TB data = FlatBytes(300, 4);
  ASSERT_EQ(Add("A", data), 0);
  // A file of no bytes is still a file: it takes an entry and can be read and saved.
  ASSERT_EQ(Add("EMPTY", {}), 0);
  struct Case {
    std::int32_t length, read, after;
  };
  // The length is both the request and the answer. It is lowered to what was read, 500 becoming
  // 300, but a request of 0 reads all 300 bytes and stays 0.
  for (const Case& c : {Case{10, 10, 10}, Case{500, 300, 300}, Case{0, 300, 0}}) {
    TB tb;
    std::int32_t length = c.length;
    ASSERT_EQ(table->ReadFileToTB("A", tb, &length), 0);
    EXPECT_EQ(tb, TB(data.begin(), data.begin() + c.read)) << c.length;
    EXPECT_EQ(length, c.after) << c.length;
  }
  unit->ClearLog();
  TB tb{1};
  ASSERT_EQ(table->ReadFileToTB("EMPTY", tb), 0);
  EXPECT_TRUE(tb.empty());
  EXPECT_TRUE(Calls("CopyZAQDataToTB").empty()) << "nothing to transfer";

  // The process id keeps test processes that run at the same time out of each other's folder.
  const auto folder = std::filesystem::temp_directory_path() / ("fatold-save-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string path = (folder / "a.bin").string();
  ASSERT_EQ(table->SaveFileToPC("A", path), 0);
  TB saved;
  ASSERT_EQ(Tools().FileTools->FullFileReadBin(path, saved), 0);
  EXPECT_EQ(saved, data);
  EXPECT_EQ(table->SaveFileToPC("B", path), ZAQ_E_NO_FILE);
  // A PC file that cannot be written fails the save with the file tools' code.
  EXPECT_EQ(table->SaveFileToPC("A", (folder / "no" / "such" / "x").string()), ZAQ_E_PC_NOT_FOUND);
  // There is nothing to transfer for this file, but the PC file must still be created, so the same
  // failure has to come back.
  EXPECT_EQ(table->SaveFileToPC("EMPTY", (folder / "no" / "such" / "x").string()), ZAQ_E_PC_NOT_FOUND);
  // Only checked to be a failure, without fixing which code a folder gives.
  EXPECT_NE(table->SaveFileToPC("A", folder.string() + "/"), 0) << "a folder, not a file";
  ASSERT_EQ(Tools().FileTools->FullFileReadBin(path, saved), 0);
  EXPECT_EQ(saved, data) << "a failed save leaves the earlier file";
  std::filesystem::remove_all(folder);
  EXPECT_TRUE(Reports().empty());
}

// A table whose files are not packed in entry order loads and its files
// read, but nothing may move or overwrite their data.
TEST_F(FatOldTest, AnUnpackedTableLoadsButRefusesChanges) {
  struct Case {
    const char* what;
    std::vector<RawEntry> entries;
    const char* text;
  };
  // The text names the first entry that is not where packing puts it. B at 0x305 is expected at
  // 0x304, the end of A; in the overlapping case B starts at 0x304 while A runs to 0x308.
  const std::vector<Case> cases = {
      {"gap before the first file", {{"A", 0x310, 4}, {"B", 0x314, 4}}, "entry 0 (A)"},
      {"files out of order", {{"A", 0x304, 4}, {"B", 0x300, 4}}, "entry 0 (A)"},
      {"overlapping files", {{"A", 0x300, 8}, {"B", 0x304, 4}}, "entry 1 (B)"},
      {"a gap between", {{"A", 0x300, 4}, {"B", 0x305, 4}, {"C", 0x309, 4}}, "entry 1 (B)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unit->EraseLocation(kFlatLoc);
    PutPage(c.entries);
    // Each byte is the low byte of its own address, so data read from a wrong place cannot pass.
    for (std::int32_t a = 0x300; a < 0x320; ++a) unit->Poke(kFlatLoc, a, static_cast<std::uint8_t>(a));
    auto t = NewTable();
    ASSERT_EQ(t->ReadFat(), 0);
    for (const RawEntry& e : c.entries)
      EXPECT_EQ(Read(e.name, nullptr, t.get()), unit->PeekBlock(kFlatLoc, e.adr, e.size)) << e.name;
    host->Sink().Clear();
    unit->ClearLog();
    // One new name and one that exists: both the plain add and the replacement must refuse.
    for (const char* name : {"NEW", "B"}) {
      EXPECT_EQ(Add(name, FlatBytes(4, 1), t.get()), ZAQ_E_INCONSISTENT) << name;
      ASSERT_FALSE(Reports().empty());
      EXPECT_THAT(Reports().back().text, HasSubstr(std::string("FATOld:AddFile ") + c.text));
    }
    EXPECT_EQ(Writes(), 0);
    // Emptying works without the addresses of the entries, so it is the way to make such a table
    // usable again.
    EXPECT_EQ(t->DeleteFolder("\\"), 0) << "emptying moves no data";
  }
}

TEST_F(FatOldTest, LinkFailuresPassThroughUnreported) {
  struct Case {
    const char* member;
    int nth;
    std::function<Result(FATOld&)> run;
  };
  const TB data = FlatBytes(40, 6);
  // The data is captured by value, so the returned function does not depend on anything but the
  // fixture.
  auto add = [&](const std::string& name) {
    return [this, name, data](FATOld& t) { return Add(name, data, &t); };
  };
  // The number picks the call to fail, counted from an unloaded table. The load makes the first
  // CopyZAQDataToTB, so the file's own transfer is the second. Adding C sends data, image and
  // signature. Replacing A first moves B down and writes the shorter list, so CopyTBToZAQData 1 is
  // that list, 2 the new data and 3 the final image.
  const std::vector<Case> cases = {
      {"Read", 1, [](FATOld& t) { return t.ReadFat(); }},
      {"Read", 2, [](FATOld& t) { return t.ReadFat(); }},
      {"Read", 3, [](FATOld& t) { return t.ReadFat(); }},
      {"CopyZAQDataToTB", 1, [](FATOld& t) { return t.ReadFat(); }},
      {"CopyZAQDataToTB", 2, [](FATOld& t) {
         TB tb;
         return t.ReadFileToTB("A", tb);
       }},
      {"CopyZAQDataToTB", 2, [](FATOld& t) { return t.SaveFileToPC("A", "/nonexistent/x"); }},
      {"CopyTBToZAQData", 1, add("C")},
      {"CopyTBToZAQData", 2, add("C")},
      {"WWrite", 1, add("C")},
      {"Copy", 1, add("A")},
      {"CopyTBToZAQData", 1, add("A")},
      {"CopyTBToZAQData", 3, add("A")},
      {"CopyTBToZAQData", 1, [](FATOld& t) { return t.DeleteFolder("\\"); }},
      {"WWrite", 1, [](FATOld& t) { return t.DeleteFolder("\\"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.member) + " " + std::to_string(c.nth));
    unit->EraseLocation(kFlatLoc);
    ASSERT_EQ(Create(), 0);
    ASSERT_EQ(Add("A", FlatBytes(20, 1)), 0);
    ASSERT_EQ(Add("B", FlatBytes(30, 2)), 0);
    host->Sink().Clear();
    // Created after the setup and not loaded, so that the load belongs to the calls being counted.
    auto t = NewTable();
    unit->FailCall(c.member, c.nth, ZAQ_E_LINK_TIMEOUT);
    EXPECT_EQ(c.run(*t), ZAQ_E_LINK_TIMEOUT);
    // The fault must be gone before the reload below, which uses the same unit.
    unit->ClearFaults();
    EXPECT_TRUE(Reports().empty());
    EXPECT_EQ(unit->ProgressDepth(), 0);
    // Whatever the unit was left with, the object follows it at the next use.
    Result r = 0;
    auto reloaded = Reloaded(r);
    ASSERT_EQ(r, 0);
    // After a failed change the list in memory may be ahead of the unit or behind it. The object
    // has to drop it and load again, or its next change would be based on entries the unit does
    // not have.
    EXPECT_EQ(Names(*t), Names(*reloaded));
  }
}

// The prefixed members of the class's own interface are the same members.
TEST_F(FatOldTest, ThePrefixedMembersReachTheSameBehaviour) {
  // Calls through this reference and through `table` act on one object, so each is checked through
  // the other.
  IFATOld& own = *table;
  own.fat_SetLink(machine);
  own.FAT_Loc(kFlatLoc + 1);
  EXPECT_EQ(table->Loc(), kFlatLoc + 1);
  EXPECT_EQ(own.FAT_Loc(), kFlatLoc + 1);
  std::uint8_t version = 0, defVersion = 0, flags = 0;
  TB locs{kFlatLoc}, temp{kFlatLoc};
  std::int32_t nbDir = 0, nbFile = 0, fixed = 0;
  std::int16_t userDir = 0, userFile = 0;
  ASSERT_EQ(own.FAT_CreateEmpty(version, locs, temp, nbDir, nbFile, defVersion, flags, "", userDir, userFile, fixed),
            0);
  // The location was moved to kFlatLoc + 1 above; the creation brings it back.
  EXPECT_EQ(own.FAT_Loc(), kFlatLoc);
  ASSERT_EQ(Add("A", FlatBytes(5, 1)), 0);
  EXPECT_EQ(own.FAT_CheckCompatibility(version, locs, nbDir, nbFile, defVersion, flags, "", userDir, userFile, fixed),
            0);
  ASSERT_EQ(own.FAT_Invalidate(), 0);
  EXPECT_FALSE(table->IsRead());
  ASSERT_EQ(own.FAT_ReadFat(), 0);
  EXPECT_TRUE(table->IsRead());
  std::uint8_t loc = 0x55;
  std::int32_t adr = 0x66;
  TB info{1};
  EXPECT_EQ(own.FAT_GetNextFreeLoc(loc, adr), 0);
  EXPECT_EQ(own.FAT_GetFileOtherInfo("A", info), 0);
  EXPECT_EQ(loc, 0x55);
  EXPECT_EQ(adr, 0x66);
  EXPECT_EQ(info, TB{1});
  EXPECT_EQ(own.FAT_DeleteFile("A"), ZAQ_E_UNSUPPORTED);
  EXPECT_EQ(own.FAT_DeleteFile("Z"), ZAQ_E_NO_FILE);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].text, "FATOld:FAT_DeleteFile");
  EXPECT_EQ(own.FAT_DeleteFolder("\\X"), ZAQ_E_INCONSISTENT);
  ASSERT_EQ(own.FAT_DeleteFolder("\\"), 0);
  EXPECT_TRUE(Names(*table).empty());
  // This lets go of the checks object and the link. The object still exists, but the next load
  // fails as an unset object.
  own.fat_Destroy();
  EXPECT_EQ(table->Obsolete(), nullptr);
  EXPECT_EQ(FailureOf([&] {
              table->Invalidate();
              table->ReadFat();
            }),
            kRtObjectNotSet);
}

TEST_F(FatOldTest, TheConfigurationChecksLiveAndEndWithTheTable) {
  auto obsolete = table->Obsolete();
  ASSERT_NE(obsolete, nullptr);
  EXPECT_EQ(table->Obsolete(), obsolete) << "one object for the table's life";
  EXPECT_NE(NewTable()->Obsolete(), obsolete);
  table->Destroy();
  EXPECT_EQ(table->Obsolete(), nullptr);
  // A host that kept the object holds no table through it.
  std::string version;
  // After Destroy the checks must fail with a clear error and not reach for a table that is gone.
  EXPECT_EQ(FailureOf([&] { obsolete->GetPCFileVersion("VARSTAB", "KZN VTCD FILE", version); }), kRtObjectNotSet);
  auto other = NewTable();
  auto kept = other->Obsolete();
  // Letting the last reference go has the same effect as calling Destroy.
  other.reset();
  EXPECT_EQ(FailureOf([&] { kept->CheckPCFilesInFat(); }), kRtObjectNotSet);
  // The table is not kept alive by its checks: no cycle.
  auto weak = std::weak_ptr<FATOld>(NewTable());
  // The only shared_ptr was a temporary that ended with the line above, so the table lives on only
  // if something inside it holds a reference to itself.
  EXPECT_TRUE(weak.expired());
}

// Whatever the table page holds, a load gives a loaded table whose files
// all lie in the data area, 0x80040015 (no flat table) or 0x80041007 (a
// damaged one): never a run-time failure or an access outside what was read.
TEST_F(FatOldTest, RandomDamageOfATablePage) {
  ASSERT_EQ(Create(), 0);
  unit->EnableLog(false);
  for (int i = 0; i < 12; ++i)
    ASSERT_EQ(Add("FILE" + std::to_string(i), FlatBytes(static_cast<std::size_t>(100 + 37 * i), static_cast<std::uint8_t>(i))),
              0);
  const TB pristine = unit->PeekBlock(kFlatLoc, 0, 0x10000);
  // A fixed seed, so a failing round comes back with the same number.
  std::mt19937 random(20261223);
  int loaded = 0, refused = 0;
  for (int round = 0; round < 500; ++round) {
    // The whole page is restored, so damage does not add up from one round to the next.
    unit->PokeBlock(kFlatLoc, 0, pristine);
    const int flips = 1 + static_cast<int>(random() % 8);
    for (int f = 0; f < flips; ++f) {
      // One change in sixteen hits the end signature, the others the first 0x300 bytes with the
      // head and the list. File data is left out because a load does not judge it.
      const int at = random() % 16 == 0 ? 0xFFFE + static_cast<int>(random() % 2) : static_cast<int>(random() % 0x300);
      unit->Poke(kFlatLoc, at, static_cast<std::uint8_t>(random()));
    }
    host->Sink().Clear();
    auto t = NewTable();
    Result r = -1;
    // FailureOf gives -1 when no run-time failure occurred.
    ASSERT_EQ(FailureOf([&] { r = t->ReadFat(); }), -1) << "round " << round;
    ASSERT_TRUE(r == 0 || r == ZAQ_E_FORMAT || r == ZAQ_E_INCONSISTENT) << "round " << round << ": " << CodeHex(r);
    if (r != 0) {
      ++refused;
      EXPECT_FALSE(t->IsRead());
      continue;
    }
    ++loaded;
    ASSERT_LE(t->Entries().size(), fatold::kMaxEntries);
    for (const auto& e : t->Entries()) {
      // The blank entry of an empty table has Adr 0, below the data area, and is the one exception
      // to the limits that follow.
      if (t->Entries().size() == 1 && e.Name.empty() && e.Adr == 0) break;
      EXPECT_GE(e.Adr, 0x300);
      EXPECT_LE(e.Adr + e.Size, 0xD2FF);
      TB tb;
      Result rr = -1;
      // Reading by name proves that an accepted entry can be used, not only that its numbers are
      // in range.
      EXPECT_EQ(FailureOf([&] { rr = t->ReadFileToTB(e.Name, tb); }), -1);
      EXPECT_EQ(rr, 0) << e.Name;
    }
  }
  // Both outcomes must have occurred, or half of the checks in the loop would not have run.
  EXPECT_GT(loaded, 0);
  EXPECT_GT(refused, 0);
  EXPECT_EQ(unit->ProgressDepth(), 0);
}

// ReadVars tries the other table format when a load says the page holds
// no table of its own (0x80040015). A flat table with a damaged entry is
// still a flat table: the Machine keeps it, and once the entry is mended the
// same object loads.
class FatOldOnAUnitTest : public MachineTest {};

TEST_F(FatOldOnAUnitTest, ADamagedFlatTableIsNoTableOfTheOtherFormat) {
  UseDemo("demo-legacy");
  // The unit is not recognised until its description is added on the next line, so this failure is
  // the expected start.
  ASSERT_EQ(machine->ReadInfo(), ZAQ_E_UNIDENTIFIED);
  ASSERT_TRUE(machine->Info()->AddFromBuffer(demo::LegacyHostDescription(Key("ProjectType").AsText())));
  const auto files = std::dynamic_pointer_cast<FATOld>(machine->PCFiles());
  ASSERT_NE(files, nullptr);
  ASSERT_EQ(files->ReadFat(), 0);
  ASSERT_EQ(files->Entries().size(), 3u);
  ASSERT_EQ(files->Entries()[2].Name, "HARDREGS");
  // The third entry's Adr is made to point into the list.
  constexpr int kAdrField = 3 + 2 * 15 + 11;
  // The field is at 3 + 2 * 15 + 11 = 44: past the head, two entries, and the mark and ten
  // characters of the third. The two bytes are kept to mend the entry later.
  const TB adr = unit->PeekBlock(kLegacyLoc, kAdrField, 2);
  // Low byte first, this is 0x200, which is below the data area at 0x300.
  unit->PokeBlock(kLegacyLoc, kAdrField, {0x00, 0x02});
  // Drops the list loaded above, so that ReadVars has to read the damaged page.
  files->Invalidate();
  host->Sink().Clear();
  EXPECT_EQ(machine->ReadVars(), ZAQ_E_INCONSISTENT);
  EXPECT_EQ(machine->PCFiles(), files) << "no switch to the current table class";
  EXPECT_EQ(files->Loc(), kLegacyLoc);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].source, "FATOld");
  EXPECT_EQ(Reports()[0].code, ZAQ_E_INCONSISTENT);
  EXPECT_EQ(Reports()[0].text, "FATOld:ReadFromOne entry 2 (HARDREGS) lies outside the data area");
  unit->PokeBlock(kLegacyLoc, kAdrField, adr);
  // With the old bytes back the same object loads, so the refusal left nothing behind in it or in
  // the Machine.
  EXPECT_EQ(machine->ReadVars(), 0);
  EXPECT_EQ(machine->PCFiles(), files);
  EXPECT_TRUE(machine->VarsRead());
}

}  // namespace
}  // namespace zaq::testing
