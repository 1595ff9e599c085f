// SPDX-License-Identifier: Apache-2.0
// Formatting a table: geometry, what lands on the unit and in which order,
// the limits, and interrupted creation.
#include <gmock/gmock.h>

#include "FatFixture.h"
#include "PowerCut.h"
#include "RunTimeFailure.h"
#include "zaq/services/ResultCodes.h"

namespace zaq::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Checks the computed layout first and then the raw bytes, so that the model and the unit cannot
// drift apart unnoticed. The expected numbers follow from 3 pages, 10 folder slots and 20 file
// slots.
TEST_F(FatTest, VariableTableGeometryAndRoot) {
  Geometry g;
  g.loc = {0x40, 0x41, 0x42};
  ASSERT_EQ(Create(g), 0);
  EXPECT_TRUE(Reports().empty());
  EXPECT_TRUE(fat->IsRead());
  const FatModel& m = fat->Model();
  // 16 fixed bytes, one for each of the 3 pages, then the bitmaps: 2 bytes for 10 folders and 3
  // for 20 files.
  EXPECT_EQ(m.HeaderLen, 16 + 3 + 2 + 3);
  EXPECT_EQ(m.DirEntrySize, 32 + 2 + 3);
  EXPECT_EQ(m.FileEntrySize, 55);
  // The areas follow each other without gaps: 18 bytes of page header, 24 of table header up to
  // 42, 10 folder entries of 37 up to 412, 20 file entries of 55 up to 1512, where the data
  // starts.
  EXPECT_EQ(m.DirAdr, 18 + 24);
  EXPECT_EQ(m.FileAdr, 42 + 10 * 37);
  EXPECT_EQ(m.Pages[0].FirstDataAdr, 412 + 20 * 55);
  EXPECT_EQ(m.Pages[0].NextFreeAdr, m.Pages[0].FirstDataAdr);
  EXPECT_EQ(m.Pages[1].FirstDataAdr, 18);
  // The last byte of a page, 0xFFFF, is kept for the end marker, so data stops one byte before it.
  EXPECT_EQ(m.Pages[2].DataLimitAdr, 0xFFFE);
  // The folder description follows 4 bytes and the 3 page numbers. It takes 6 bytes and its bitmap
  // 2, which puts the file description at 33; that one's 6 bytes and 3 of bitmap end at 42, the
  // first folder entry.
  EXPECT_EQ(m.DirDescAdr, 18 + 4 + 3);
  EXPECT_EQ(m.FileDescAdr, 25 + 6 + 2);
  // The root folder lies in slot 0.
  EXPECT_TRUE(m.DirUsed[0]);
  EXPECT_TRUE(m.Dirs[0].Used);
  // 0xFFFF stands for no parent; 0 could not, as it is the root's own slot.
  EXPECT_EQ(m.Dirs[0].Parent, 0xFFFF);
  EXPECT_EQ(m.Dirs[0].Name, "");
  // Bytes on the unit: page header and end marker of every page.
  for (std::uint8_t i = 0; i < 3; ++i) {
    const std::uint8_t loc = static_cast<std::uint8_t>(0x40 + i);
    const TB header = unit->PeekBlock(loc, 0, 18);
    // The header page's data starts behind the tables, the other pages' right behind their page
    // header. Addresses are stored high byte first, and the first data address appears twice
    // because an empty page's next free address equals it.
    const std::uint16_t first = i == 0 ? 1512 : 18;
    EXPECT_THAT(header, ElementsAre(0x83, loc, 0, 0, 0, 0, 0, 1, 18, 0x40, 0, 18, first >> 8,
                                    first & 0xFF, 0xFF, 0xFE, first >> 8, first & 0xFF));
    EXPECT_EQ(unit->Peek(loc, 0xFFFF), 0xAA);
    EXPECT_EQ(unit->Peek(loc, 0x8000), 0xFF) << "erased";
  }
  // Table header: versions, flags, length, pages, folder and file descriptions.
  EXPECT_THAT(unit->PeekBlock(0x40, 18, 24),
              ElementsAre(1, 0, 24, 3, 0x40, 0x41, 0x42, 0x40, 0, 42, 0, 10, 37, 0x01, 0x00, 0x40,
                          412 >> 8, 412 & 0xFF, 0, 20, 55, 0, 0, 0));
}

TEST_F(FatTest, KeyTextIsCutTo15AndLengthensTheHeader) {
  Geometry g;
  g.key = "ABCDEFGHIJKLMNOPQRST";
  ASSERT_EQ(Create(g), 0);
  EXPECT_EQ(fat->Model().HeaderLen, 16 + 1 + 2 + 3 + 15);
  EXPECT_EQ(fat->Model().CryptKey, "ABCDEFGHIJKLMNO");
  // The key is the last field of the header, behind the file bitmap.
  const TB stored = unit->PeekBlock(0x40, 18 + 16 + 1 + 2 + 3, 15);
  EXPECT_EQ(TextOf(stored), "ABCDEFGHIJKLMNO");
  Result r = 0;
  auto loaded = Load(0x40, r);
  ASSERT_EQ(r, 0);
  EXPECT_EQ(loaded->Model().CryptKey, "ABCDEFGHIJKLMNO");
  // A short key is NUL padded in its field and read back without the padding.
  Geometry s;
  // Another page and another table object, so the first table stays as it is.
  s.loc = {0x50};
  s.key = "abc";
  auto other = NewFat();
  ASSERT_EQ(Create(s, *other), 0);
  EXPECT_EQ(Load(0x50, r)->Model().CryptKey, "abc");
}

TEST_F(FatTest, WritesOfATwoPageVariableTableInOrder) {
  Geometry g;
  g.loc = {0x40, 0x41};
  ASSERT_EQ(Create(g), 0);
  std::vector<std::string> expected;
  // For each page: two calls that erase it, then its page header.
  for (int page = 0; page < 2; ++page) expected.insert(expected.end(), {"WWrite", "Copy", "WWrite"});
  expected.insert(expected.end(), {"WWrite",             // table header
                                   "WWrite", "WWrite",   // end markers
                                   "WWrite", "WWrite"});  // root: bitmap, entry
  std::vector<std::string> writes;
  std::vector<std::vector<std::int64_t>> args;
  // Reads are not filtered out here, so the comparison also shows that creation makes none.
  for (const auto& call : unit->Log())
    if (call.member != "ProgressEnter" && call.member != "ProgressLeave") {
      writes.push_back(call.member);
      args.push_back(call.args);
    }
  EXPECT_EQ(writes, expected);
  // The erase: one byte at 0, then a copy of 0xFFFF bytes from 0 to 1.
  EXPECT_THAT(args[0], ElementsAre(0, 0, 0, 1, 0x40, 0, 1));
  // Source and target overlap, one byte apart. Copied in rising order, each byte read is the one
  // just written, so the value of byte 0 runs through the whole page up to 0xFFFF.
  EXPECT_THAT(args[1], ElementsAre(0, 0, 0, 1, 0x40, 1, 1, 0xFFFF, 0x40, 0));
  // Calls 0 to 5 prepare the two pages and call 6 is the table header, so 7 and 8 are the end
  // markers.
  EXPECT_THAT(args[7], ElementsAre(0, 0, 0, 1, 0x40, 0xFFFF, 1));
  EXPECT_THAT(args[8], ElementsAre(0, 0, 0, 1, 0x41, 0xFFFF, 1));
  EXPECT_EQ(unit->ProgressDepth(), 0);
  EXPECT_EQ(fat->LastDirLoc(), 0x40);
  EXPECT_EQ(fat->LastDirAdr(), fat->Model().DirAdr);
}

TEST_F(FatTest, FixedTableLaysOutItsSlotsThroughThePages) {
  Geometry g;
  g.loc = {0x40, 0x41};
  g.nbFile = 100;
  g.fixedFileSize = 1000;
  std::uint8_t flags = 0;
  TB temp = g.loc;
  // Called directly because the test needs the flags argument back: it goes in as 0 and is changed
  // by the call.
  ASSERT_EQ(fat->CreateEmpty(g.fatVersion, g.loc, temp, g.nbDir, g.nbFile, g.defVersion, flags, g.key,
                             g.userDirSize, g.userFileSize, g.fixedFileSize),
            0);
  EXPECT_EQ(flags, 0x01) << "a fixed slot size makes the table fixed-size";
  const FatModel& m = fat->Model();
  const std::int32_t first = m.Pages[0].FirstDataAdr;
  // Slots are not split over pages. The tables end at 6021 here, so (65534 - 6021) / 1000 gives 59
  // slots in the first page, and the other 41 go to the second.
  const int perFirstPage = (0xFFFE - first) / 1000;
  EXPECT_EQ(m.Files[0].Adr, first);
  EXPECT_EQ(m.Files[perFirstPage - 1].PageNo, 0x40);
  EXPECT_EQ(m.Files[perFirstPage].PageNo, 0x41);
  EXPECT_EQ(m.Files[perFirstPage].Adr, 18);
  // The slots are taken out of the free room at creation, before any file is stored in them.
  EXPECT_EQ(m.Pages[0].NextFreeAdr, first + perFirstPage * 1000);
  EXPECT_EQ(m.Pages[1].NextFreeAdr, 18 + (100 - perFirstPage) * 1000);
  // Entry 0 carries the slot size that loading lays the slots out by.
  EXPECT_THAT(unit->PeekBlock(0x40, m.FileAdr + 10, 2), ElementsAre(1000 >> 8, 1000 & 0xFF));
  Result r = 0;
  auto loaded = Load(0x40, r);
  ASSERT_EQ(r, 0);
  for (std::size_t i = 0; i < m.Files.size(); ++i) {
    EXPECT_EQ(loaded->Model().Files[i].Adr, m.Files[i].Adr) << i;
    EXPECT_EQ(loaded->Model().Files[i].PageNo, m.Files[i].PageNo) << i;
    EXPECT_EQ(loaded->Model().Files[i].Size, 1000);
  }
}

// 100 slots of 1000 bytes exceed the 64 KB of the single page. The check comes before the erase,
// so a refused creation leaves the unit as it was.
TEST_F(FatTest, FixedSlotsThatDoNotFitWriteNothing) {
  Geometry g;
  g.nbFile = 100;
  g.fixedFileSize = 1000;
  EXPECT_EQ(Create(g), ZAQ_E_NO_MEMORY);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].text, "FAT creation: not enough free mem");
  EXPECT_EQ(Writes(), 0);
  EXPECT_TRUE(unit->IsErased(0x40));
  EXPECT_EQ(unit->ProgressDepth(), 0);
}

TEST_F(FatTest, TableWrittenInTemporaryLocationsNamesItsOwnPages) {
  Geometry g;
  g.loc = {0x40, 0x41};
  g.tempLoc = {0x60, 0x61};
  ASSERT_EQ(Create(g), 0);
  EXPECT_TRUE(unit->IsErased(0x40));
  // Byte 1 of a page header names the location where the page belongs, not the one it was written
  // to.
  EXPECT_EQ(unit->Peek(0x60, 1), 0x40);
  EXPECT_EQ(unit->Peek(0x61, 1), 0x41);
  EXPECT_EQ(unit->Peek(0x61, 9), 0x40) << "header page number";
  EXPECT_THAT(unit->PeekBlock(0x60, 18 + 4, 2), ElementsAre(0x40, 0x41));
  // Read where it was written: each page matches through its physical place.
  auto loaded = NewFat();
  // The list gives the physical places, which differ from the page numbers stored in the headers.
  TB where{0x60, 0x61};
  EXPECT_EQ(loaded->Read(where), 0);
  EXPECT_TRUE(loaded->IsRead());
  EXPECT_EQ(loaded->Model().Dirs[0].Parent, 0xFFFF);
  EXPECT_EQ(where, (TB{0x60, 0x61})) << "the list is not changed";
  // Once the pages are copied where they belong, the table loads from its header page.
  for (int i = 0; i < 2; ++i)
    unit->PokeBlock(0x40 + i, 0, unit->PeekBlock(0x60 + i, 0, 0x10000));
  Result r = 0;
  auto placed = Load(0x40, r);
  EXPECT_EQ(r, 0);
}

// The extra bytes count in the distance between entries, 45 instead of 37, but an entry is written
// with its first 37 bytes only.
TEST_F(FatTest, UserDirSizeStaysUnwritten) {
  Geometry g;
  g.userDirSize = 8;
  ASSERT_EQ(Create(g), 0);
  const FatModel& m = fat->Model();
  EXPECT_EQ(m.DirEntrySize, 32 + 2 + 3 + 8);
  EXPECT_EQ(fat->BuildDirEntry(0).size(), static_cast<std::size_t>(m.DirEntrySize - 8));
  // The log may close with the end of the progress display; the write before it is the root's
  // entry, the last one of a creation.
  const auto& last = unit->Log().back().member == "ProgressLeave" ? unit->Log()[unit->Log().size() - 2]
                                                                   : unit->Log().back();
  EXPECT_EQ(last.member, "WWrite");
  EXPECT_EQ(last.data.size(), static_cast<std::size_t>(m.DirEntrySize - 8));
  EXPECT_EQ(unit->Peek(0x40, m.DirAdr + m.DirEntrySize - 1), 0xFF) << "reserved bytes stay erased";
}

TEST_F(FatTest, GeometryBeyondItsFieldsIsARunTimeFailureBeforeAnyWrite) {
  struct Case {
    const char* what;
    Geometry g;
    int number;
  };
  auto with = [](auto change) {
    Geometry g;
    change(g);
    return g;
  };
  // Some limits are missed narrowly: a file entry of 55 + 201 = 256 bytes, a folder entry of 37 +
  // 220 = 257. With 1500 files the header still fits its length byte, but their entries alone need
  // 82500 bytes.
  const std::vector<Case> cases = {
      {"no folder slot", with([](Geometry& g) { g.nbDir = 0; }), kRtSubscript},
      {"no file slot", with([](Geometry& g) { g.nbFile = 0; }), kRtSubscript},
      {"folder slots above 32767", with([](Geometry& g) { g.nbDir = 40000; }), kRtOverflow},
      {"file entry above 255 bytes", with([](Geometry& g) { g.userFileSize = 201; }), kRtOverflow},
      {"folder entry above 255 bytes", with([](Geometry& g) { g.userDirSize = 220; }), kRtOverflow},
      {"header above 255 bytes", with([](Geometry& g) { g.nbFile = 1800; g.nbDir = 10; g.key = "k"; }),
       kRtOverflow},
      {"tables past the page", with([](Geometry& g) { g.nbFile = 1500; }), kRtOverflow},
      {"temporary list of another length", with([](Geometry& g) { g.tempLoc = {1, 2}; }), kRtSubscript},
      {"no page", with([](Geometry& g) { g.loc = {}; }), kRtSubscript},
      {"slot size above 16 bits", with([](Geometry& g) { g.fixedFileSize = 70000; }), kRtOverflow},
      {"a page listed twice", with([](Geometry& g) { g.loc = {0x40, 0x40}; }), kRtInvalidCall},
      {"a temporary location listed twice", with([](Geometry& g) { g.loc = {0x40, 0x41}; g.tempLoc = {0x50, 0x50}; }),
       kRtInvalidCall},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FailureOf([&] { Create(c.g); }), c.number) << c.what;
    // The unit is shared by all cases and its log is not cleared between them, so a write in any
    // case would show here.
    EXPECT_EQ(Writes(), 0) << c.what;
    EXPECT_EQ(unit->ProgressDepth(), 0) << c.what;
  }
}

TEST_F(FatTest, InterruptedCreationIsRefusedUntilItsEndMarkersAreWritten) {
  Geometry g;
  g.loc = {0x40, 0x41};
  ASSERT_EQ(Create(g), 0);
  const int total = Writes();
  // With two pages there are 11 writes, so the last marker is the ninth. From there on the table
  // loads, even if the root's bitmap and entry did not get written.
  const int lastMarker = total - 2;  // the root's two writes follow the markers
  CutAfterEachWrite(total - 1, [&](int cut) {
    // Each cut gets an erased unit; on a used one, markers left by the round before could make an
    // unfinished table look complete.
    auto fresh = std::make_shared<sim::SimUnit>();
    machine->Protocole(fresh);
    auto table = NewFat();
    fresh->PowerCutAfterWrites(cut);
    // Creation returns 0 although the power was cut, so only a later load can tell that the table
    // is unfinished.
    ASSERT_EQ(Create(g, *table), 0) << cut;
    fresh->ClearFaults();
    Result r = 0;
    auto loaded = NewFat();
    r = loaded->ReadFromOne(g.loc[0]);
    if (cut < lastMarker)
      EXPECT_EQ(r, ZAQ_E_FORMAT) << "cut after " << cut << " writes";
    else
      EXPECT_EQ(r, 0) << "cut after " << cut << " writes";
  });
}

}  // namespace
}  // namespace zaq::testing
