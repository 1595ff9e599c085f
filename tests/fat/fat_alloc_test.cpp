// SPDX-License-Identifier: Apache-2.0
// Placing file data in a variable-size table, the next free entry, and folders.
#include <gmock/gmock.h>

#include "FatFixture.h"
#include "zaq/services/ResultCodes.h"

namespace zaq::testing {
namespace {

using ::testing::ElementsAre;

// Byte i is (seed + 7 * i) mod 256. As 7 is odd, the run repeats only after 256 bytes, so data
// stored or split at a wrong offset shows in a comparison: with seed 9, byte 0 is 9 and byte 1000
// is 97.
TB Pattern(std::size_t size, std::uint8_t seed) {
  TB data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(seed + i * 7);
  return data;
}

class FatAllocTest : public FatTest {
 protected:
  // Drops the reports of the creation, so that Reports() holds only what the test itself causes.
  // The unit's log still holds the creation's writes, which is why tests that look at writes clear
  // it themselves.
  void Make(TB pages, std::int32_t nbFile = 20) {
    Geometry g;
    g.loc = std::move(pages);
    g.nbFile = nbFile;
    g.userFileSize = 15;
    ASSERT_EQ(Create(g), 0);
    host->Sink().Clear();
  }
  // Fills slot s's record as the adder does before placing the data.
  Result Add(int s, const TB& data, const std::string& name, std::uint8_t flags = 0) {
    tFatFile& file = fat->m_.Files[static_cast<std::size_t>(s)];
    file.Name = name;
    file.Flags = flags;
    file.Parent = 0;
    file.Specific = {1, 2, 3, 4};
    // As long as the 15 extra bytes that Make reserves in a file entry.
    file.OtherInfo = TB(15, 0x5A);
    return fat->pFileAddNotFixed(s, data);
  }
  // DataLimitAdr is itself the last usable byte, hence the + 1. In a full page NextFreeAdr is
  // 0xFFFF and the limit 0xFFFE, which gives 0; an empty second page, whose data starts at 18,
  // gives 65517.
  std::int32_t Room(int page) const {
    const auto& p = fat->Model().Pages[static_cast<std::size_t>(page)];
    return p.DataLimitAdr - p.NextFreeAdr + 1;
  }
};

TEST_F(FatAllocTest, AFileThatDoesNotFitItsPageIsSplitIntoTheNextSlotAndPage) {
  Make({0x40, 0x41});
  // Leaves exactly 1000 bytes in page 0, so the 5000 bytes below must split into 1000 and 4000.
  const TB filler = Pattern(static_cast<std::size_t>(Room(0) - 1000), 1);
  ASSERT_EQ(Add(0, filler, "Filler"), 0);
  ASSERT_EQ(Room(0), 1000);
  const TB data = Pattern(5000, 9);
  unit->ClearLog();
  ASSERT_EQ(Add(1, data, "News", 0x04), 0);
  EXPECT_TRUE(Reports().empty());
  const FatModel& m = fat->Model();
  const tFatFile& first = m.Files[1];
  const tFatFile& second = m.Files[2];
  EXPECT_EQ(first.Size, 1000);
  EXPECT_EQ(first.PageNo, 0x40);
  EXPECT_EQ(first.Flags, 0x04);
  EXPECT_EQ(second.Size, 4000);
  EXPECT_EQ(second.PageNo, 0x41);
  EXPECT_EQ(second.Adr, 18);
  EXPECT_EQ(second.Flags, 0x04 | kFileFlagPart) << "a later part carries 0x10";
  EXPECT_EQ(second.Name, "News");
  EXPECT_EQ(second.OtherInfo, TB(15, 0x5A));
  EXPECT_EQ(second.EntryAdr, m.FileAdr + 2 * m.FileEntrySize) << "entry places stay with their slots";
  EXPECT_EQ(m.Pages[0].NextFreeAdr, 0xFFFF);
  EXPECT_EQ(m.Pages[1].NextFreeAdr, 18 + 4000);
  // The data on the unit, in both pages.
  EXPECT_EQ(unit->PeekBlock(0x40, first.Adr, 1000), TB(data.begin(), data.begin() + 1000));
  EXPECT_EQ(unit->PeekBlock(0x41, 18, 4000), TB(data.begin() + 1000, data.end()));
  // Each part: its data, its page header, its entry.
  std::vector<std::string> writes;
  // Progress calls and reads are left out, so the expected list fixes the order of the writes
  // alone.
  for (const auto& call : unit->Log())
    if (call.member != "ProgressEnter" && call.member != "ProgressLeave" && call.member != "Read")
      writes.push_back(call.member);
  EXPECT_THAT(writes, ElementsAre("CopyTBToZAQData", "WWrite", "WWrite", "CopyTBToZAQData", "WWrite", "WWrite"));
  // The table reloads packed, with both parts, once the adder has written
  // the slot bitmap that makes them visible.
  ASSERT_EQ(fat->WriteFileBitmap(), 0);
  // A second table object shares no model with the first, so what it finds can only come from the
  // unit.
  auto loaded = NewFat();
  loaded->Loc(0x40);
  ASSERT_EQ(loaded->ReadFat(), 0);
  EXPECT_TRUE(Reports().empty());
  EXPECT_EQ(loaded->Model().Files[2].Flags, 0x14);
  EXPECT_EQ(loaded->Model().Files[2].Size, 4000);
  EXPECT_EQ(loaded->Model().Pages[1].NextFreeAdr, 18 + 4000);
}

TEST_F(FatAllocTest, DataThatCannotFitIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* what;
    TB pages;
    std::int32_t nbFile;
    std::int32_t leave;  // bytes of room left in the first page
    std::size_t size;
  };
  // Each case is just over one limit: 11 bytes for 10 free; 1 byte for a full page; a split that
  // needs slot 2 where only slots 0 and 1 exist; and 10 bytes in the first page plus the 0xFFFE -
  // 18 + 1 = 65517 of the second, plus one more.
  const std::vector<Case> cases = {
      {"past the last page", {0x40}, 20, 10, 11},
      {"page already full", {0x40}, 20, 0, 1},
      {"past the last slot", {0x40, 0x41}, 2, 10, 20},
      {"past the last page of two", {0x40, 0x41}, 20, 10, 10 + 0xFFFE - 18 + 1 + 1},
  };
  for (const auto& c : cases) {
    // Run by hand for each case, so that none starts from the table that the case before it has
    // filled.
    SetUp();
    Make(c.pages, c.nbFile);
    ASSERT_EQ(Add(0, Pattern(static_cast<std::size_t>(Room(0) - c.leave), 3), "Full"), 0) << c.what;
    const TB before = unit->PeekBlock(0x40, 0, 0x10000);
    unit->ClearLog();
    EXPECT_EQ(Add(1, Pattern(c.size, 5), "Late"), ZAQ_E_NO_ROOM) << c.what;
    ASSERT_EQ(Reports().size(), 1u) << c.what;
    EXPECT_EQ(Reports()[0].text, "") << c.what;
    // Counts writes to either page, where the comparison below looks at page 0x40 only.
    EXPECT_EQ(Writes(), 0) << c.what;
    EXPECT_EQ(unit->PeekBlock(0x40, 0, 0x10000), before) << c.what;
    // Add has filled in slot 1's record all the same; what keeps the slot free is that its used
    // flag stays off.
    EXPECT_FALSE(fat->Model().FileUsed[1]) << c.what;
    TearDown();
  }
}

TEST_F(FatAllocTest, AContinuationNeverOverwritesAUsedSlot) {
  Make({0x40, 0x41});
  ASSERT_EQ(Add(0, Pattern(static_cast<std::size_t>(Room(0) - 10), 1), "A"), 0);
  // Of the 100 bytes of B, 10 fit in page 0 and the other 90 need slot 2. Slots 3 to 19 are free,
  // yet the addition is refused: a continuation goes in the very next slot, and no other slot is
  // searched for.
  fat->m_.FileUsed[2] = true;  // a slot the split would take
  EXPECT_EQ(Add(1, Pattern(100, 2), "B"), ZAQ_E_NO_ROOM);
  EXPECT_FALSE(fat->Model().FileUsed[1]);
}

// An empty file is a success that leaves no trace: the caller gets 0, but the slot stays free.
TEST_F(FatAllocTest, EmptyDataWritesNothing) {
  Make({0x40});
  unit->ClearLog();
  EXPECT_EQ(Add(0, {}, "Nothing"), 0);
  EXPECT_EQ(Writes(), 0);
  EXPECT_FALSE(fat->Model().FileUsed[0]);
}

TEST_F(FatAllocTest, NextFreeEntryPlace) {
  Make({0x40}, 3);
  const FatModel& m = fat->Model();
  std::uint8_t loc = 0;
  std::int32_t adr = 0;
  EXPECT_EQ(fat->GetNextFreeLoc(loc, adr), 0);
  EXPECT_EQ(loc, 0x40);
  EXPECT_EQ(adr, m.FileAdr);
  ASSERT_EQ(Add(0, Pattern(10, 1), "A"), 0);
  ASSERT_EQ(Add(1, Pattern(10, 1), "B"), 0);
  fat->GetNextFreeLoc(loc, adr);
  EXPECT_EQ(adr, m.FileAdr + 2 * m.FileEntrySize);
  ASSERT_EQ(Add(2, Pattern(10, 1), "C"), 0);
  // With no free slot left the address falls back to that of slot 0, the same answer as for an
  // empty table, so the address alone does not tell a caller that there is room.
  fat->GetNextFreeLoc(loc, adr);
  EXPECT_EQ(adr, m.FileAdr) << "all used: slot 0";
}

TEST_F(FatAllocTest, FoldersAndTheirMissingParents) {
  Make({0x40});
  ASSERT_EQ(fat->AddFolder("\\Rock\\Classic", 7), 0);
  const FatModel& m = fat->Model();
  int rock = -1, classic = -1;
  ASSERT_EQ(fat->FindFolder("\\Rock", rock), 0);
  ASSERT_EQ(fat->FindFolder("Rock\\Classic", classic), 0);
  EXPECT_EQ(m.Dirs[static_cast<std::size_t>(rock)].Flags, 0) << "made parents get flags 0";
  EXPECT_EQ(m.Dirs[static_cast<std::size_t>(classic)].Flags, 7);
  // SubFolders is indexed by folder slot and marks direct children: the root marks Rock, and Rock
  // marks Classic.
  EXPECT_TRUE(m.Dirs[0].SubFolders[static_cast<std::size_t>(rock)]);
  EXPECT_TRUE(m.Dirs[static_cast<std::size_t>(rock)].SubFolders[static_cast<std::size_t>(classic)]);
  // Exists: reported, nothing written.
  unit->ClearLog();
  EXPECT_EQ(fat->AddFolder("\\Rock", 0), ZAQ_E_FOLDER_EXISTS);
  EXPECT_EQ(Writes(), 0);
  // The tree survives a reload, under the names it was given.
  auto loaded = NewFat();
  loaded->Loc(0x40);
  ASSERT_EQ(loaded->ReadFat(), 0);
  int again = -1;
  EXPECT_EQ(loaded->FindFolder("\\Rock\\Classic", again), 0);
  EXPECT_EQ(again, classic);
  EXPECT_EQ(loaded->FindFolder("\\rock", again), ZAQ_E_NO_FOLDER) << "names compare exactly";
  int root = -1;
  EXPECT_EQ(loaded->FindFolder("\\", root), 0);
  EXPECT_EQ(root, 0);
  EXPECT_EQ(loaded->FindFolder("", root), 0);
}

TEST_F(FatAllocTest, LongFolderNamesAndDeepPaths) {
  Make({0x40});
  // Six characters longer than what the unit keeps, so the full name and its first 24 characters
  // must lead to the same slot.
  const std::string name(30, 'n');
  ASSERT_EQ(fat->AddFolder("\\" + name, 0), 0);
  int slot = -1;
  EXPECT_EQ(fat->FindFolder("\\" + name, slot), 0);
  auto loaded = NewFat();
  loaded->Loc(0x40);
  ASSERT_EQ(loaded->ReadFat(), 0);
  // The unit keeps 24 characters; lookups compare in that form, before a
  // load and after it alike.
  int cut = -1;
  EXPECT_EQ(loaded->FindFolder("\\" + name.substr(0, 24), cut), 0) << "24 characters on the unit";
  EXPECT_EQ(loaded->FindFolder("\\" + name, slot), 0);
  EXPECT_EQ(slot, cut);
  EXPECT_EQ(fat->FindFolder("\\" + name.substr(0, 24), slot), 0);
  // A path far deeper than the table has slots fails cleanly, with no deep recursion.
  std::string deep;
  // Every level has the same name but another parent, so each would need a slot of its own, and
  // 20000 of them exhaust the table.
  for (int level = 0; level < 20000; ++level) deep += "\\d";
  host->Sink().Clear();
  EXPECT_EQ(fat->AddFolder(deep, 0), ZAQ_E_NO_FOLDER_SLOT);
  EXPECT_EQ(fat->FindFolder(deep, slot), ZAQ_E_NO_FOLDER);
}

}  // namespace
}  // namespace zaq::testing
