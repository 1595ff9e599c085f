// SPDX-License-Identifier: Apache-2.0
// Loading a table: round trips, the refusals and their reports, damaged
// tables, the integrity check and the compatibility check.
#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "FatFixture.h"
#include "RunTimeFailure.h"
#include "zaq/services/ResultCodes.h"
#include "zaq/services/Tools.h"

namespace zaq::testing {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;

class FatLoadTest : public FatTest {
 protected:
  void SetUp() override {
    FatTest::SetUp();
    geometry.loc = {0x40, 0x41, 0x42};
    ASSERT_EQ(Create(geometry), 0);
    host->Sink().Clear();
  }
  // Writes a used file entry straight onto the unit and sets its slot bit.
  void PutFile(int slot, std::uint8_t pageNo, std::int32_t adr, std::int32_t size,
               const std::string& name = "F", std::int32_t parent = 0, std::uint8_t flags = 0) {
    const FatModel& m = fat->Model();
    TB entry(static_cast<std::size_t>(m.FileEntrySize), 0);
    entry[0] = 0x83;
    entry[4] = flags;
    entry[5] = static_cast<std::uint8_t>(parent >> 8);
    entry[6] = static_cast<std::uint8_t>(parent & 0xFF);
    entry[7] = pageNo;
    entry[8] = static_cast<std::uint8_t>(adr >> 8);
    entry[9] = static_cast<std::uint8_t>(adr & 0xFF);
    entry[10] = static_cast<std::uint8_t>(size >> 8);
    entry[11] = static_cast<std::uint8_t>(size & 0xFF);
    for (std::size_t i = 0; i < name.size(); ++i) entry[16 + i] = static_cast<std::uint8_t>(name[i]);
    unit->PokeBlock(0x40, m.FileAdr + slot * m.FileEntrySize, entry);
    const std::int32_t bitmap = m.FileDescAdr + 6 + slot / 8;
    unit->Poke(0x40, bitmap, static_cast<std::uint8_t>(unit->Peek(0x40, bitmap) | (1 << (slot % 8))));
  }
  std::int32_t FirstData() const { return fat->Model().Pages[0].FirstDataAdr; }
  // Loads as every operation does: the table, then the integrity check.
  Result LoadHere() {
    loaded = NewFat();
    loaded->Loc(0x40);
    return loaded->ReadFat();
  }

  Geometry geometry;
  std::shared_ptr<TestFat> loaded;
};

TEST_F(FatLoadTest, RoundTripGivesTheCreatedModel) {
  ASSERT_EQ(LoadHere(), 0);
  const FatModel& a = fat->Model();
  const FatModel& b = loaded->Model();
  EXPECT_EQ(b.HeaderLen, a.HeaderLen);
  EXPECT_EQ(b.NbPages, 3);
  EXPECT_EQ(b.PageNos, a.PageNos);
  EXPECT_EQ(b.PageLocs, a.PageLocs);
  EXPECT_EQ(b.DirAdr, a.DirAdr);
  EXPECT_EQ(b.FileAdr, a.FileAdr);
  EXPECT_EQ(b.DirDescAdr, a.DirDescAdr);
  EXPECT_EQ(b.FileDescAdr, a.FileDescAdr);
  EXPECT_EQ(b.DirUsed, a.DirUsed);
  EXPECT_EQ(b.FileUsed, a.FileUsed);
  EXPECT_EQ(b.CryptKey, "");
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(b.Pages[i].PageNo, a.Pages[i].PageNo);
    EXPECT_EQ(b.Pages[i].HeaderLoc, 0x40);
    EXPECT_EQ(b.Pages[i].FirstDataAdr, a.Pages[i].FirstDataAdr);
    EXPECT_EQ(b.Pages[i].NextFreeAdr, a.Pages[i].NextFreeAdr);
  }
  EXPECT_TRUE(b.Dirs[0].Used);
  EXPECT_EQ(b.Dirs[0].Parent, 0xFFFF);
  EXPECT_EQ(b.Files[3].EntryAdr, a.FileAdr + 3 * 55);
  EXPECT_TRUE(b.Files[0].OtherInfo.empty()) << "entries of 55 bytes carry no extra bytes";
  EXPECT_TRUE(Reports().empty());
  EXPECT_EQ(unit->ProgressDepth(), 0);
}

TEST_F(FatLoadTest, FileEntriesAndBitmapsReadBack) {
  PutFile(0, 0x40, FirstData(), 300, "Rock");
  PutFile(1, 0x40, FirstData() + 300, 10, "Classical");
  ASSERT_EQ(LoadHere(), 0);
  const auto& files = loaded->Model().Files;
  EXPECT_TRUE(files[0].Used);
  EXPECT_EQ(files[0].Name, "Rock");
  EXPECT_EQ(files[1].Name, "Classical");
  EXPECT_EQ(files[1].Adr, FirstData() + 300);
  EXPECT_EQ(files[1].Loc, 0x40);
  EXPECT_FALSE(files[2].Used);
  EXPECT_TRUE(loaded->Model().FileUsed[1]);
  EXPECT_TRUE(Reports().empty()) << "two packed files pass the integrity check";
}

TEST_F(FatLoadTest, RefusedPagesAndVersions) {
  struct Case {
    const char* what;
    std::function<void(sim::SimUnit&)> damage;
    Result result;
    bool reported;
  };
  const std::vector<Case> cases = {
      {"creation interrupted: no end marker", [](sim::SimUnit& u) { u.Poke(0x41, 0xFFFF, 0xFF); },
       ZAQ_E_FORMAT, false},
      {"not a page: first byte", [](sim::SimUnit& u) { u.Poke(0x40, 0, 0x00); }, ZAQ_E_FORMAT, false},
      {"unformatted location", [](sim::SimUnit& u) { u.EraseLocation(0x42); }, ZAQ_E_FORMAT, false},
      {"page format version 2", [](sim::SimUnit& u) { u.Poke(0x41, 7, 2); }, ZAQ_E_FORMAT, true},
      {"table format version 2", [](sim::SimUnit& u) { u.Poke(0x40, 18, 2); }, ZAQ_E_FORMAT, true},
      {"header names an unformatted page", [](sim::SimUnit& u) { u.Poke(0x40, 18 + 5, 0x77); },
       ZAQ_E_FORMAT, false},
  };
  for (const auto& c : cases) {
    SetUp();
    c.damage(*unit);
    EXPECT_EQ(LoadHere(), c.result) << c.what;
    EXPECT_EQ(Reports().size(), c.reported ? 1u : 0u) << c.what;
    EXPECT_FALSE(loaded->IsRead()) << c.what;
    EXPECT_EQ(unit->ProgressDepth(), 0) << c.what;
    TearDown();
  }
}

TEST_F(FatLoadTest, LocationListsAgainstTheHeader) {
  // Fewer locations than the header lists: loaded, but reported.
  auto table = NewFat();
  TB two{0x40, 0x41};
  EXPECT_EQ(table->Read(two), ZAQ_E_PAGE_LIST);
  EXPECT_EQ(Reports().size(), 1u);
  EXPECT_TRUE(table->IsRead());
  // A page read at the place of another: neither where it belongs nor where
  // it was written. A copy in another location is accepted as written there.
  host->Sink().Clear();
  table = NewFat();
  TB copied{0x40, 0x50, 0x42};
  unit->PokeBlock(0x50, 0, unit->PeekBlock(0x41, 0, 0x10000));
  EXPECT_EQ(table->Read(copied), 0);
  table = NewFat();
  TB moved{0x40, 0x42, 0x41};
  EXPECT_EQ(table->Read(moved), ZAQ_E_PAGE_LIST);
  EXPECT_EQ(Reports().size(), 1u);
  EXPECT_FALSE(table->IsRead());
  // An empty list is a run-time failure, not a read of nothing.
  TB none;
  EXPECT_EQ(FailureOf([&] { table->Read(none); }), kRtSubscript);
}

TEST_F(FatLoadTest, DamagedEntriesAreRefusedWithATextNamingTheFault) {
  struct Case {
    const char* what;
    std::function<void()> damage;
    const char* text;
  };
  // Each case runs on a table made anew, so it looks the places up then.
  auto m = [&]() -> const FatModel& { return fat->Model(); };
  const std::vector<Case> cases = {
      {"file in a page of no table", [&] { PutFile(0, 0x99, FirstData(), 10); }, "not a page of the table"},
      {"file past its page", [&] { PutFile(0, 0x41, 0xFF00, 0x200); }, "past the end of its page"},
      {"file in a folder of no slot", [&] { PutFile(0, 0x40, FirstData(), 10, "F", 500); }, "outside the table"},
      {"folder that is its own ancestor",
       [&] {
         unit->Poke(0x40, m().DirAdr + 5, 0);
         unit->Poke(0x40, m().DirAdr + 6, 0);
       },
       "its own ancestor"},
      {"folder entries too small", [&] { unit->Poke(0x40, m().DirDescAdr + 5, 8); }, "below the 37 bytes of a folder entry"},
      {"file entries too small", [&] { unit->Poke(0x40, m().FileDescAdr + 5, 10); }, "below the 55 bytes of a file entry"},
      {"file table past the page", [&] { unit->Poke(0x40, m().FileDescAdr + 1, 0xFF); }, "past the header page"},
      {"header length that runs into the folder table", [&] { unit->Poke(0x40, 18 + 2, 30); },
       "overlaps the table header"},
      {"bitmaps past the header", [&] { unit->Poke(0x40, 20, 20); }, "runs past"},
      // Entries one byte shorter than the writers' would be overrun by them.
      {"folder entries one byte short", [&] { unit->Poke(0x40, m().DirDescAdr + 5, 36); }, "below the 37 bytes"},
      {"file entries one byte short", [&] { unit->Poke(0x40, m().FileDescAdr + 5, 54); }, "below the 55 bytes"},
      {"a page listed twice", [&] { unit->Poke(0x40, 18 + 4 + 1, 0x40); }, "page 0x40 is listed twice"},
      {"file table inside the folder table", [&] { unit->Poke(0x40, m().FileDescAdr + 2, m().DirAdr + 40); },
       "overlap"},
      {"header page data inside its tables", [&] { unit->Poke(0x40, 13, static_cast<std::uint8_t>(FirstData() - 1)); },
       "starts inside its tables"},
      {"a data area past the page end", [&] { unit->Poke(0x41, 15, 0xFF); }, "data area outside the page"},
      {"file data inside the tables", [&] { PutFile(0, 0x40, FirstData() - 10, 10, "Inside"); },
       "file slot 0 (\"Inside\") has data outside the data area of page 0x40"},
      {"file data inside the page header", [&] { PutFile(0, 0x41, 10, 10, "Low"); }, "outside the data area"},
      {"file running into another's data",
       [&] {
         PutFile(0, 0x40, FirstData(), 10, "A");
         PutFile(1, 0x40, FirstData() + 5, 10, "B");
       },
       "file slot 1 (\"B\") runs into the data of file slot 0 (\"A\")"},
  };
  for (const auto& c : cases) {
    SetUp();
    c.damage();
    EXPECT_EQ(LoadHere(), ZAQ_E_FORMAT) << c.what;
    ASSERT_FALSE(Reports().empty()) << c.what;
    EXPECT_THAT(Reports().back().text, HasSubstr(c.text)) << c.what;
    EXPECT_FALSE(loaded->IsRead()) << c.what;
    TearDown();
  }
}

// Whatever the header page holds, a load ends with a code or the run-time
// failure: never an access outside the images read, never a hang.
TEST_F(FatLoadTest, RandomDamageNeverBreaksTheLoader) {
  const TB pristine = unit->PeekBlock(0x40, 0, 0x10000);
  std::mt19937 random(20261222);
  int refused = 0;
  for (int round = 0; round < 400; ++round) {
    unit->PokeBlock(0x40, 0, pristine);
    const int flips = 1 + static_cast<int>(random() % 6);
    for (int f = 0; f < flips; ++f) {
      const int at = static_cast<int>(random() % 1600);
      unit->Poke(0x40, at, static_cast<std::uint8_t>(random()));
    }
    auto table = NewFat();
    std::uint8_t loc = 0x40;
    Result r = 0;
    const int failure = FailureOf([&] { r = table->ReadFromOne(loc); });
    if (failure >= 0 || r != 0) ++refused;
    if (r == 0 && failure < 0) {
      EXPECT_EQ(table->Model().Files.size(), table->Model().FileUsed.size());
      EXPECT_EQ(table->Model().Dirs.size(), table->Model().DirUsed.size());
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_EQ(unit->ProgressDepth(), 0);
}

TEST_F(FatLoadTest, TwoLocationsHoldingOnePageNumberAreRefused) {
  unit->Poke(0x41, 1, 0x40);
  auto table = NewFat();
  TB pages{0x40, 0x41, 0x42};
  EXPECT_EQ(table->Read(pages), ZAQ_E_FORMAT);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_THAT(Reports()[0].text, HasSubstr("hold page 0x40"));
  EXPECT_FALSE(table->IsRead());
}

// Bytes after the file bitmap carry the key text; fewer than two carry none.
TEST(FatHeaderLength, BytesAfterTheBitmapGiveTheKeyText) {
  struct Case {
    int extra;  // bytes after the file bitmap
    std::string key;
  };
  for (const Case& c : {Case{0, ""}, Case{1, ""}, Case{2, "Ke"}, Case{5, "KeyTe"}, Case{15, "KeyTextOfTable1"}}) {
    Geometry g;
    g.key = "KeyTextOfTable1";
    auto host = std::make_shared<DefaultUpgrade>();
    auto unit = std::make_shared<sim::SimUnit>();
    auto machine = Dummy().CreateMachine();
    machine->Upgrade(host);
    machine->Protocole(unit);
    auto fat = std::make_shared<TestFat>();
    fat->SetLink(machine);
    TB temp = g.loc;
    ASSERT_EQ(fat->CreateEmpty(g.fatVersion, g.loc, temp, g.nbDir, g.nbFile, g.defVersion, g.flags, g.key,
                               g.userDirSize, g.userFileSize, g.fixedFileSize), 0);
    const std::int32_t withoutKey = fat->Model().HeaderLen - 15;
    unit->Poke(0x40, 18 + 2, static_cast<std::uint8_t>(withoutKey + c.extra));
    auto loaded = std::make_shared<TestFat>();
    loaded->SetLink(machine);
    loaded->Loc(0x40);
    EXPECT_EQ(loaded->ReadFat(), 0) << c.extra;
    EXPECT_EQ(loaded->Model().CryptKey, c.key) << c.extra;
    EXPECT_TRUE(host->Sink().Reports().empty()) << c.extra;
    machine->Destroy();
  }
}

// A slot that carries the part flag is the next part of the file before it
// only with that file's name and folder, where its data goes on.
TEST_F(FatLoadTest, APieceMarkedByTheUnitIsAFileOfItsOwn) {
  struct Case {
    const char* what;
    std::string secondName;
    bool otherFolder;
    std::vector<std::string> files;
    std::int32_t firstSize;
  };
  const std::vector<Case> cases = {
      {"another file's piece", "Cut", false, {"\\Before", "\\Cut"}, 10},
      {"same name in another folder", "Before", true, {"\\Before", "\\Other\\Before"}, 10},
      {"the next part of the file", "Before", false, {"\\Before"}, 30},
  };
  for (const auto& c : cases) {
    SetUp();
    ASSERT_EQ(fat->AddFolder("\\Other", 0), 0);
    const TB first(10, 0x11), second(20, 0x22);
    unit->PokeBlock(0x40, FirstData(), first);
    unit->PokeBlock(0x40, FirstData() + 10, second);
    PutFile(0, 0x40, FirstData(), 10, "Before");
    PutFile(1, 0x40, FirstData() + 10, 20, c.secondName, c.otherFolder ? 1 : 0, 0x10);
    ASSERT_EQ(LoadHere(), 0) << c.what;
    std::string list;
    std::int32_t count = 0;
    ASSERT_EQ(loaded->GetFileList(list, count), 0);
    std::vector<std::string> paths;
    for (std::string item; !list.empty();) {
      Tools().Standard->GetFromStringList(list, item);
      paths.push_back(item);
    }
    EXPECT_EQ(paths, c.files) << c.what;
    TB data;
    ASSERT_EQ(loaded->ReadFileToTB("\\Before", data), 0) << c.what;
    EXPECT_EQ(static_cast<std::int32_t>(data.size()), c.firstSize) << c.what;
    if (c.files.size() == 2) {
      ASSERT_EQ(loaded->ReadFileToTB(c.files[1], data), 0) << c.what;
      EXPECT_EQ(data, second) << c.what;
      // Deleting the first file moves the other down whole.
      ASSERT_EQ(loaded->DeleteFile("\\Before"), 0) << c.what;
      auto again = NewFat();
      again->Loc(0x40);
      ASSERT_EQ(again->ReadFat(), 0) << c.what;
      ASSERT_EQ(again->ReadFileToTB(c.files[1], data), 0) << c.what;
      EXPECT_EQ(data, second) << c.what;
    }
    EXPECT_TRUE(Reports().empty()) << c.what;
    TearDown();
  }
}

// A slot whose bit is set but whose entry is not marked used is free, and
// keeps the place of its slot: the bytes of such an entry (a cut write,
// another writer) are no record, and an add must not write where they point.
TEST_F(FatLoadTest, AnEntryNotMarkedUsedKeepsItsSlotsPlace) {
  geometry.loc = {0x40};
  geometry.fixedFileSize = 100;
  ASSERT_EQ(Create(geometry), 0);
  TB first(40, 0x11), second(30, 0x22), specific(4, 0);
  ASSERT_EQ(fat->AddFile("\\A", 0, specific, first), 0);
  PutFile(1, 0x5C, 0x5C5C, 0x5C5C, "Stale");
  unit->Poke(0x40, fat->Model().FileAdr + fat->Model().FileEntrySize, 0x00);
  ASSERT_EQ(LoadHere(), 0);
  ASSERT_EQ(loaded->AddFile("\\B", 0, specific, second), 0);
  EXPECT_TRUE(unit->IsErased(0x5C));
  auto again = NewFat();
  again->Loc(0x40);
  ASSERT_EQ(again->ReadFat(), 0);
  // A fixed-size file reads as its whole slot.
  TB data;
  ASSERT_EQ(again->ReadFileToTB("\\B", data), 0);
  ASSERT_EQ(data.size(), 100u);
  EXPECT_EQ(TB(data.begin(), data.begin() + 30), second);
  ASSERT_EQ(again->ReadFileToTB("\\A", data), 0);
  EXPECT_EQ(TB(data.begin(), data.begin() + 40), first);
  EXPECT_EQ(again->Model().Files[1].Adr, FirstData() + 100);
}

// A name field another writer filled to its last byte reads in its stored
// form, as the writers would have cut it: the name stays the same when a
// later change rewrites the entry.
TEST_F(FatLoadTest, ANameFieldWithoutItsNulReadsInItsStoredForm) {
  const std::string full(39, 'N'), stored(38, 'N');
  const TB first(10, 0x11), second(10, 0x22);
  unit->PokeBlock(0x40, FirstData(), first);
  unit->PokeBlock(0x40, FirstData() + 10, second);
  PutFile(0, 0x40, FirstData(), 10, "A");
  PutFile(1, 0x40, FirstData() + 10, 10, full);
  ASSERT_EQ(LoadHere(), 0);
  EXPECT_EQ(loaded->Model().Files[1].Name, stored);
  ASSERT_EQ(loaded->DeleteFile("\\A"), 0);
  auto again = NewFat();
  again->Loc(0x40);
  ASSERT_EQ(again->ReadFat(), 0);
  TB data;
  ASSERT_EQ(again->ReadFileToTB("\\" + stored, data), 0);
  EXPECT_EQ(data, second);
}

// A free folder slot that a used folder still names as its parent (the
// root's slot, here) is not given to a new folder: the new folder would
// adopt that folder and could become its own ancestor, and a table whose
// folders loop does not load.
TEST_F(FatLoadTest, ANewFolderTakesNoSlotThatAFolderNamesAsItsParent) {
  ASSERT_EQ(fat->AddFolder("\\A", 0), 0);
  const std::int32_t bitmap = fat->Model().DirDescAdr + 6;
  unit->Poke(0x40, bitmap, static_cast<std::uint8_t>(unit->Peek(0x40, bitmap) & ~1));
  ASSERT_EQ(LoadHere(), 0);
  ASSERT_EQ(loaded->AddFolder("\\A\\B", 0), 0);
  EXPECT_FALSE(loaded->Model().DirUsed[0]);
  auto again = NewFat();
  again->Loc(0x40);
  EXPECT_EQ(again->ReadFat(), 0);
}

// Emptying a table takes the files whose folder is not in its tree too:
// left behind, they would be packed over what the emptying removed.
TEST_F(FatLoadTest, EmptyingTheTableTakesFilesOutsideTheFolderTree) {
  const TB first(10, 0x11), second(10, 0x22);
  unit->PokeBlock(0x40, FirstData(), first);
  unit->PokeBlock(0x40, FirstData() + 10, second);
  PutFile(0, 0x40, FirstData(), 10, "A");
  PutFile(1, 0x40, FirstData() + 10, 10, "Orphan", 5);
  ASSERT_EQ(LoadHere(), 0);
  ASSERT_EQ(loaded->DeleteFolder("\\"), 0);
  auto again = NewFat();
  again->Loc(0x40);
  ASSERT_EQ(again->ReadFat(), 0);
  std::string list;
  std::int32_t count = -1;
  ASSERT_EQ(again->GetFileList(list, count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(again->Model().Pages[0].NextFreeAdr, FirstData());
}

// A table that fails the integrity check is not changed in place; emptying
// it is how it is recovered.
TEST_F(FatLoadTest, ADamagedTableRefusesChangesButCanBeEmptied) {
  ASSERT_EQ(fat->AddFolder("\\Keep", 0), 0);
  PutFile(0, 0x40, FirstData(), 10, "A");
  PutFile(2, 0x40, FirstData() + 10, 10, "B");
  const TB before = unit->PeekBlock(0x40, 0, 0x10000);
  EXPECT_EQ(LoadHere(), ZAQ_E_INCONSISTENT);
  ASSERT_TRUE(loaded->IsRead());
  TB specific(4, 0), data(5, 1);
  struct Change {
    const char* what;
    std::function<Result()> run;
    const char* refused;  // the operation the report names
  };
  std::vector<tFileMove> moves;
  const std::vector<Change> changes = {
      {"AddFile", [&] { return loaded->AddFile("\\C", 0, specific, data); }, "AddFile"},
      {"DeleteFile", [&] { return loaded->DeleteFile("\\A"); }, "DeleteFile"},
      {"DeleteFolder", [&] { return loaded->DeleteFolder("\\Keep"); }, "DeleteFolder"},
      {"the plan of DeleteFile", [&] { return loaded->DeletionMoves("\\A", false, moves); }, "DeleteFile"},
      {"the plan of DeleteFolder", [&] { return loaded->DeletionMoves("\\Keep", true, moves); }, "DeleteFolder"},
  };
  for (const auto& c : changes) {
    for (int round = 0; round < 2; ++round) {  // the second call finds the table loaded
      host->Sink().Clear();
      EXPECT_EQ(c.run(), ZAQ_E_INCONSISTENT) << c.what;
      std::vector<std::string> texts;
      for (const auto& report : Reports()) texts.push_back(report.text);
      EXPECT_THAT(texts, Contains(AllOf(HasSubstr(std::string("FAT:") + c.refused + " refused"),
                                        HasSubstr("empty it or format it"))))
          << c.what;
    }
  }
  // Emptying is planned as it is done: every file goes.
  ASSERT_EQ(loaded->DeletionMoves("\\", true, moves), 0);
  EXPECT_EQ(moves.size(), 2u);
  EXPECT_TRUE(std::none_of(moves.begin(), moves.end(), [](const tFileMove& m) { return m.Kept; }));
  EXPECT_EQ(unit->PeekBlock(0x40, 0, 0x10000), before) << "nothing was written";
  auto fresh = NewFat();
  fresh->Loc(0x40);
  (void)fresh->ReadFat();
  EXPECT_EQ(fresh->DeleteFolder("\\"), 0);
  auto clean = NewFat();
  clean->Loc(0x40);
  host->Sink().Clear();
  EXPECT_EQ(clean->ReadFat(), 0);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(FatLoadTest, IntegrityReports) {
  struct Case {
    const char* what;
    std::function<void()> files;
    std::vector<std::string> texts;
  };
  const std::vector<Case> cases = {
      {"packed", [&] { PutFile(0, 0x40, FirstData(), 100); PutFile(1, 0x40, FirstData() + 100, 5); }, {}},
      {"a file after a free slot",
       [&] {
         PutFile(0, 0x40, FirstData(), 100);
         PutFile(1, 0x40, FirstData() + 100, 5);
         PutFile(3, 0x40, FirstData() + 105, 5);
       },
       {"File alone found in fat !"}},
      {"a gap in the data", [&] { PutFile(0, 0x40, FirstData() + 1, 100); }, {"File not contigous !"}},
      {"a page skipped", [&] { PutFile(0, 0x40, FirstData(), 100); PutFile(1, 0x42, 18, 5); },
       {"File not in contigous pages !"}},
      {"next page, right start", [&] { PutFile(0, 0x40, FirstData(), 100); PutFile(1, 0x41, 18, 5); }, {}},
  };
  for (const auto& c : cases) {
    SetUp();
    c.files();
    const Result r = LoadHere();
    std::vector<std::string> texts;
    for (const auto& report : Reports()) texts.push_back(report.text);
    EXPECT_EQ(texts, c.texts) << c.what;
    EXPECT_EQ(r, c.texts.empty() ? 0 : ZAQ_E_INCONSISTENT) << c.what;
    TearDown();
  }
}

TEST_F(FatLoadTest, FixedSlotsThatDoNotFitTheirPagesAreRefused) {
  Geometry g;
  g.loc = {0x50};
  g.nbFile = 10;
  g.fixedFileSize = 1000;
  auto table = NewFat();
  ASSERT_EQ(Create(g, *table), 0);
  const std::int32_t entry0 = table->Model().FileAdr;
  unit->Poke(0x50, entry0 + 10, 0xF0);  // slot size 61 440: ten do not fit one page
  Result r = 0;
  Load(0x50, r);
  EXPECT_EQ(r, ZAQ_E_NO_ROOM);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(FatLoadTest, CompatibilityFieldByField) {
  struct Args {
    std::uint8_t fatVersion = 1;
    TB loc{0x40, 0x41, 0x42};
    std::int32_t nbDir = 10, nbFile = 20;
    std::uint8_t defVersion = 1, flags = 0;
    std::string key;
    std::int16_t userDir = 0, userFile = 0;
    std::int32_t fixed = 0;
  };
  auto check = [&](Args a) {
    return fat->CheckCompatibility(a.fatVersion, a.loc, a.nbDir, a.nbFile, a.defVersion, a.flags, a.key,
                                   a.userDir, a.userFile, a.fixed);
  };
  EXPECT_EQ(check(Args{}), 0);
  std::vector<std::pair<const char*, std::function<void(Args&)>>> changes = {
      {"page format version", [](Args& a) { a.fatVersion = 2; }},
      {"table format version", [](Args& a) { a.defVersion = 0; }},
      {"flags", [](Args& a) { a.flags = 4; }},
      {"page count", [](Args& a) { a.loc = {0x40, 0x41}; }},
      {"page number", [](Args& a) { a.loc[2] = 0x43; }},
      {"folder slots", [](Args& a) { a.nbDir = 11; }},
      {"folder entry size", [](Args& a) { a.userDir = 1; }},
      {"file slots", [](Args& a) { a.nbFile = 21; }},
      {"file entry size", [](Args& a) { a.userFile = 15; }},
      {"key text", [](Args& a) { a.key = "x"; }},
  };
  for (auto& [what, change] : changes) {
    Args a;
    change(a);
    EXPECT_EQ(check(a), ZAQ_E_INCOMPATIBLE) << what;
  }
  // A slot size sets the caller's fixed flag whatever the outcome.
  Args a;
  a.fixed = 200;
  EXPECT_EQ(fat->CheckCompatibility(a.fatVersion, a.loc, a.nbDir, a.nbFile, a.defVersion, a.flags, a.key,
                                    a.userDir, a.userFile, a.fixed),
            ZAQ_E_INCOMPATIBLE);
  EXPECT_EQ(a.flags, 0x01);
  EXPECT_TRUE(Reports().empty()) << "incompatibility is not reported";
}

TEST_F(FatLoadTest, FixedTableCompatibilityComparesTheSlotSize) {
  Geometry g;
  g.loc = {0x50, 0x51};
  g.fixedFileSize = 200;
  g.key = "Studio";
  auto table = NewFat();
  ASSERT_EQ(Create(g, *table), 0);
  table->Loc(0x50);
  for (const auto& [fixed, expected] : std::vector<std::pair<std::int32_t, Result>>{{200, 0}, {300, ZAQ_E_INCOMPATIBLE}}) {
    std::uint8_t v = 1, d = 1, f = 0;
    TB loc = g.loc;
    std::int32_t nd = g.nbDir, nf = g.nbFile, fs = fixed;
    std::int16_t ud = 0, uf = 0;
    EXPECT_EQ(table->CheckCompatibility(v, loc, nd, nf, d, f, "Studio", ud, uf, fs), expected) << fixed;
  }
}

TEST_F(FatLoadTest, EnsureReadLoadsOnceAndInvalidateForgets) {
  auto table = NewFat();
  table->Loc(0x40);
  unit->ClearLog();
  ASSERT_EQ(table->ReadFat(), 0);
  const auto reads = unit->Counters("Read").calls;
  EXPECT_GT(reads, 0u);
  EXPECT_EQ(table->ReadFat(), 0);
  EXPECT_EQ(unit->Counters("Read").calls, reads) << "a loaded table is not read again";
  table->Invalidate();
  EXPECT_FALSE(table->IsRead());
  EXPECT_EQ(table->ReadFat(), 0);
  EXPECT_GT(unit->Counters("Read").calls, reads);
  table->Loc(0x40);
  EXPECT_FALSE(table->IsRead()) << "setting Loc unloads";
  // One transfer per page, from its end marker on: on the header page it
  // takes in the table header and the root's entry too.
  unit->ResetCounters();
  ASSERT_EQ(table->ReadFat(), 0);
  EXPECT_EQ(unit->Counters("Read").calls, 3u);
  EXPECT_EQ(unit->Counters("Read").bytes, 3u * (1 + 18 + 255));
}

TEST_F(FatLoadTest, ProfilingTraceGoesToStderrOnlyWhenAsked) {
  unsetenv("ZAQ_TRACE");
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(LoadHere(), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  setenv("ZAQ_TRACE", "1", 1);
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(LoadHere(), 0);
  const std::string trace = ::testing::internal::GetCapturedStderr();
  unsetenv("ZAQ_TRACE");
  EXPECT_THAT(trace, HasSubstr("PROF: FAT.Read page 0x40 Time : "));
}

}  // namespace
}  // namespace zaq::testing
