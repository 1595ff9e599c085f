// SPDX-License-Identifier: Apache-2.0
// Files and folders of a table: adding, deleting with packing, attributes,
// lookups, enumeration and transfer.
#include <gmock/gmock.h>

#include <functional>

#include "FatFixture.h"
#include "RunTimeFailure.h"
#include "zaq/services/ResultCodes.h"
#include "zaq/services/Tools.h"

namespace zaq::testing {
namespace {

using ::testing::ElementsAre;

// Byte i is seed * 31 + i * 7, cut to eight bits: seed 1 gives 31, 38, 45, and the row repeats
// after 256 bytes. Equal seeds give equal beginnings whatever the size, so a longer read can be
// compared by its prefix. Seeds that differ give a different first byte, because 31 is odd, so
// files that were mixed up show at once.
TB Bytes(std::size_t size, std::uint8_t seed) {
  TB data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(seed * 31 + i * 7);
  return data;
}

// Helpers shared by the tests below: they build a table on the simulated unit, change it through
// fat, then check either fat's own model or a second object loaded from the unit. The second check
// matters because fat's memory can be right while the records on the unit are not.
class FatFilesTest : public FatTest {
 protected:
  // With fixed at 0 files take as much room as their data; a positive value gives slots of that
  // size. The 15 in userFileSize is the length of the extra bytes that the otherInfo checks
  // expect. Reports are cleared last, so a test counts only what it caused itself. A failed
  // assertion here leaves Make alone, not the calling test.
  void Make(TB pages = {0x40, 0x41}, std::int32_t fixed = 0, const std::string& key = "") {
    Geometry g;
    g.loc = std::move(pages);
    g.userFileSize = 15;
    g.fixedFileSize = fixed;
    g.key = key;
    ASSERT_EQ(Create(g), 0);
    host->Sink().Clear();
  }
  // The four specific bytes are the same for each file, which is why later checks find 1 at index
  // 0 and 4 at index 3 of the file flags. AddFile works on a local copy, so the caller's data
  // stays the reference to compare a read with.
  Result Add(const std::string& path, const TB& data, std::uint8_t flags = 0,
             const std::optional<std::string>& otherInfo = std::nullopt, bool onlyCreate = false) {
    TB specific{1, 2, 3, 4};
    TB copy = data;
    return fat->AddFile(path, flags, specific, copy, otherInfo, onlyCreate);
  }
  // The data comes back even when the read gives an error code, because some tests need both. A
  // caller that passes no result sees a failed read only as data that does not match.
  TB Read(const std::string& path, Result* result = nullptr) {
    TB data;
    const Result r = fat->ReadFileToTB(path, data);
    if (result != nullptr) *result = r;
    return data;
  }
  // A fresh object loaded from the unit, as the next session would see it.
  std::shared_ptr<TestFat> Reloaded() {
    // The location comes from the page number of the first page in fat's model, so this works only
    // once fat has a table. Changes made through the returned object do not reach fat's model.
    auto table = NewFat();
    table->Loc(fat->Model().Pages[0].PageNo);
    EXPECT_EQ(table->ReadFat(), 0);
    return table;
  }
  // The loop ends because GetFromStringList takes the item it returns off the front of the list.
  // The list starts empty here on purpose: GetFileList appends to the text but counts only its own
  // call, so the two sizes agree only for a fresh list.
  std::vector<std::string> List(FAT& table) {
    std::string list;
    std::int32_t count = 0;
    EXPECT_EQ(table.GetFileList(list, count), 0);
    std::vector<std::string> paths;
    std::string item;
    while (!list.empty()) {
      Tools().Standard->GetFromStringList(list, item);
      paths.push_back(item);
    }
    EXPECT_EQ(static_cast<std::size_t>(count), paths.size());
    return paths;
  }
  // The slot starts at -1, so a lookup that finds nothing gives 0 parts and a failed expectation
  // instead of a call with a bad index.
  int PartCountOf(const std::string& path) {
    int slot = -1;
    EXPECT_EQ(fat->FindFile(path, false, slot), 0) << path;
    return slot < 0 ? 0 : fat->PartCount(slot);
  }
  // Both ends are inclusive, hence the + 1. A page whose data starts at 18 and may run to 0xFFFE
  // has 65517 bytes free; a full page has its next free address one past the limit and gives 0.
  std::int32_t RoomLeft(int page) const {
    const auto& p = fat->Model().Pages[static_cast<std::size_t>(page)];
    return p.DataLimitAdr - p.NextFreeAdr + 1;
  }
  // Four slots over three pages. Page 0: A and B, full. Page 1: C, full.
  // Page 2: D. Deleting A moves B down, splits C over the end of page 0
  // (taking the freed slot) and would split D over the end of page 1, for
  // which no slot is left.
  void MakeNoSlotForASplit() {
    // With A's 50 bytes gone, C's 65517 bytes become 50 in page 0 and 65467 in page 1. That leaves
    // 50 free in page 1 for D's 100, so D would split too. B, two parts of C and two of D make
    // five records for four slots.
    Geometry g;
    g.loc = {0x40, 0x41, 0x42};
    g.nbFile = 4;
    ASSERT_EQ(Create(g), 0);
    ASSERT_EQ(Add("\\A", Bytes(50, 1)), 0);
    // RoomLeft must be read after A is in, since B has to end exactly at the limit of page 0. The
    // same holds for C and page 1; a gap left in either page would change where the next file
    // starts.
    ASSERT_EQ(Add("\\B", Bytes(static_cast<std::size_t>(RoomLeft(0)), 2)), 0);
    ASSERT_EQ(Add("\\C", Bytes(static_cast<std::size_t>(RoomLeft(1)), 3)), 0);
    ASSERT_EQ(Add("\\D", Bytes(100, 4)), 0);
  }
};

TEST_F(FatFilesTest, AddMakesMissingFoldersAndKeepsEverythingOfTheFile) {
  Make();
  const TB data = Bytes(300, 1);
  // The text is built with an explicit length, so its three bytes are taken by count and not by a
  // terminator.
  ASSERT_EQ(Add("\\Rock\\Morning", data, 0x04, std::string("\x01\x02\x03", 3)), 0);
  EXPECT_TRUE(Reports().empty());
  auto table = Reloaded();
  EXPECT_EQ(List(*table), (std::vector<std::string>{"\\Rock\\Morning"}));
  EXPECT_EQ(table->Flag("\\Rock\\Morning"), 0x04);
  // GetFileFlags has to come first: it fetches the flags of the named file, and FileFlags then
  // answers by index from what was fetched.
  ASSERT_EQ(table->GetFileFlags("\\Rock\\Morning"), 0);
  EXPECT_EQ(table->FileFlags(0), 1);
  EXPECT_EQ(table->FileFlags(3), 4);
  TB other;
  ASSERT_EQ(table->GetFileOtherInfo("\\Rock\\Morning", other), 0);
  // Three bytes were given and the field holds 15, so the other twelve read back as zeros.
  EXPECT_EQ(other, (TB{1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  TB back;
  ASSERT_EQ(table->ReadFileToTB("\\Rock\\Morning", back), 0);
  EXPECT_EQ(back, data);
  int rock = -1;
  ASSERT_EQ(table->FindFolder("\\Rock", rock), 0);
  // The folder was made on the way to the file and does not take over the file's flag 4.
  EXPECT_EQ(table->Model().Dirs[static_cast<std::size_t>(rock)].Flags, 0);
}

TEST_F(FatFilesTest, AddRefusals) {
  Make();
  ASSERT_EQ(Add("\\A\\X", Bytes(10, 1)), 0);
  // The log is emptied after the first add, so the count of writes below belongs to the refused
  // add alone.
  unit->ClearLog();
  EXPECT_EQ(Add("\\A\\X", Bytes(10, 2)), ZAQ_E_FILE_EXISTS);
  EXPECT_EQ(Writes(), 0);
  EXPECT_EQ(Add("\\B\\X", Bytes(10, 3)), 0) << "the same name in another folder";
  // Empty data adds nothing but keeps a folder it made.
  EXPECT_EQ(Add("\\C\\Empty", {}), 0);
  int c = -1;
  EXPECT_EQ(fat->FindFolder("\\C", c), 0);
  // A missing file has flag 0, the same as a file added without flags, so Flag cannot tell whether
  // a file exists. The list below does: it holds only the two files named X.
  EXPECT_EQ(fat->Flag("\\C\\Empty"), 0);
  EXPECT_EQ(List(*fat).size(), 2u);
  // The duplicate is the one thing reported so far; the empty add and the lookups stay silent.
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].code, ZAQ_E_FILE_EXISTS);
  TB shortSpecific{1, 2};
  TB data = Bytes(5, 1);
  // Two specific bytes are too few. This ends in a subscript failure and not in a result code, so
  // FailureOf has to catch it.
  EXPECT_EQ(FailureOf([&] { fat->AddFile("\\S", 0, shortSpecific, data); }), kRtSubscript);
}

// The unit keeps 38 characters of a file name and 24 of a folder name: two
// names that differ only after that are one name, before a load and after.
TEST_F(FatFilesTest, NamesThatDifferOnlyPastTheirFieldAreOneName) {
  // The names are exactly as long as their fields, so a digit added to either falls off: 38
  // letters and "1" are stored as the 38 letters. The same checks run on the live object and on a
  // loaded one, since each must cut names the same way.
  Make();
  const std::string file(38, 'f'), folder(24, 'd');
  ASSERT_EQ(Add("\\" + file + "1", Bytes(10, 1)), 0);
  ASSERT_EQ(fat->AddFolder("\\" + folder + "1", 0), 0);
  auto checkClashes = [&](FAT& table, const char* when) {
    TB specific{1, 2, 3, 4}, data = Bytes(10, 2);
    EXPECT_EQ(table.AddFile("\\" + file + "2", 0, specific, data), ZAQ_E_FILE_EXISTS) << when;
    EXPECT_EQ(table.AddFolder("\\" + folder + "2", 0), ZAQ_E_FOLDER_EXISTS) << when;
    TB back;
    EXPECT_EQ(table.ReadFileToTB("\\" + file + "-any", back), 0) << when;
    EXPECT_EQ(back, Bytes(10, 1)) << when;
    // A file in the folder by its long name lands in the one folder.
    EXPECT_EQ(table.AddFile("\\" + folder + "3\\In", 0, specific, data), 0) << when;
    // Deleting the file puts the table back as it was, so the second round, on the loaded table,
    // can add it again.
    EXPECT_EQ(table.DeleteFile("\\" + folder + "\\In"), 0) << when;
  };
  checkClashes(*fat, "before a load");
  auto table = Reloaded();
  checkClashes(*table, "after a load");
  // The second round changed the unit through another object, so only a new load shows the final
  // state. The file is listed by its 38 letters, without the digit it was added with.
  auto last = Reloaded();
  EXPECT_EQ(List(*last), (std::vector<std::string>{"\\" + file}));
}

// The table has two slots and plenty of data room, so the third small file fails for want of a
// slot, not of bytes.
TEST_F(FatFilesTest, NoFreeSlotIsReported) {
  Geometry g;
  g.nbFile = 2;
  ASSERT_EQ(Create(g), 0);
  ASSERT_EQ(Add("\\A", Bytes(5, 1)), 0);
  ASSERT_EQ(Add("\\B", Bytes(5, 1)), 0);
  EXPECT_EQ(Add("\\C", Bytes(5, 1)), ZAQ_E_NO_FILE_SLOT);
}

// In a fixed table the slot size is the limit and also the size of each file: 101 bytes are
// refused for a slot of 100, and 40 bytes are read back as 100. The length that was added is not
// kept, so only the first 40 bytes are compared.
TEST_F(FatFilesTest, FixedSlotsTakeFilesUpToTheirSize) {
  Make({0x40}, 100);
  EXPECT_EQ(Add("\\Big", Bytes(101, 1)), ZAQ_E_NO_ROOM);
  EXPECT_EQ(Reports().size(), 1u);
  EXPECT_FALSE(fat->Model().Files[0].Used) << "a failed add leaves the record as it was";
  EXPECT_EQ(fat->Model().Files[0].Name, "");
  ASSERT_EQ(Add("\\Small", Bytes(40, 2)), 0);
  auto table = Reloaded();
  TB back;
  ASSERT_EQ(table->ReadFileToTB("\\Small", back), 0);
  EXPECT_EQ(back.size(), 100u) << "the file takes its whole slot";
  EXPECT_EQ(TB(back.begin(), back.begin() + 40), Bytes(40, 2));
  // Only the entry, for data already in the slot.
  const auto& slot1 = fat->Model().Files[1];
  // The bytes go straight to the unit, at the place the model gives for the second slot, without
  // the table knowing. The add that follows must enter a file there and leave these bytes alone.
  unit->PokeBlock(slot1.Loc, slot1.Adr, Bytes(100, 9));
  ASSERT_EQ(Add("\\Present", {}, 0, std::nullopt, true), 0);
  EXPECT_EQ(Read("\\Present"), Bytes(100, 9));
}

// The same call makes an entry in a fixed table, where the slot gives the size. With variable
// sizes and no data there is no size to enter, so the call succeeds and only the folder remains.
TEST_F(FatFilesTest, OnlyCreateFatWithoutDataInAVariableTableMakesNothing) {
  Make();
  ASSERT_EQ(Add("\\A\\Nothing", {}, 0, std::nullopt, true), 0);
  EXPECT_FALSE(fat->Model().FileUsed[0]);
  int a = -1;
  ASSERT_EQ(fat->FindFolder("\\A", a), 0);
  // The new folder must not hold a bit for a slot that was never filled, or it would claim
  // whichever file takes that slot later.
  for (bool bit : fat->Model().Dirs[static_cast<std::size_t>(a)].FolderFiles) EXPECT_FALSE(bit);
  // With data it adds like an ordinary add.
  ASSERT_EQ(Add("\\A\\Some", Bytes(20, 1), 0, std::nullopt, true), 0);
  EXPECT_EQ(Read("\\A\\Some"), Bytes(20, 1));
}

TEST_F(FatFilesTest, EncryptedFiles) {
  Make({0x40, 0x41}, 0, "Studio key");
  const TB secret = BytesOf("licence: two chains, 97.4 MHz");
  ASSERT_EQ(Add("\\Secure\\Licence", secret, kFileFlagEncrypted), 0);
  const auto& file = fat->Model().Files[0];
  // The block is read from the unit by the record's place and size, past the decryption that
  // ReadFileToTB does.
  const TB stored = unit->PeekBlock(file.Loc, file.Adr, file.Size);
  EXPECT_NE(stored, secret) << "stored sealed";
  EXPECT_EQ(Read("\\Secure\\Licence"), secret);
  // Saved to the PC as stored.
  const std::string pc = ::testing::TempDir() + "zaq-licence.bin";
  ASSERT_EQ(fat->SaveFileToPC("\\Secure\\Licence", pc), 0);
  TB saved;
  ASSERT_EQ(Tools().FileTools->FullFileReadBin(pc, saved), 0);
  EXPECT_EQ(saved, stored);
  std::remove(pc.c_str());
  // A damaged seal gives the stored bytes and 0x80040019, unreported.
  unit->Poke(file.Loc, file.Adr + 10, static_cast<std::uint8_t>(stored[10] ^ 0xFF));
  Result r = 0;
  const TB damaged = Read("\\Secure\\Licence", &r);
  EXPECT_EQ(r, ZAQ_E_UNIDENTIFIED);
  EXPECT_EQ(damaged.size(), stored.size());
  EXPECT_TRUE(Reports().empty());
}

// The flag alone does not encrypt; a key text is needed as well. The flag is still kept, so a read
// tries to open the data, fails, and hands back the stored bytes, which here are the plain ones. A
// caller that drops the data on this code would lose a readable file.
TEST_F(FatFilesTest, EncryptionFlagWithoutKeyTextStoresPlainData) {
  Make();
  const TB data = Bytes(50, 3);
  ASSERT_EQ(Add("\\Plain", data, kFileFlagEncrypted), 0);
  EXPECT_EQ(fat->Flag("\\Plain"), kFileFlagEncrypted);
  Result r = 0;
  EXPECT_EQ(Read("\\Plain", &r), data);
  EXPECT_EQ(r, ZAQ_E_UNIDENTIFIED) << "nothing to open it with";
}

// With 100, 200 and 300 bytes in one page, deleting A moves B to the start and C to start + 200,
// and the next free address becomes start + 500. The order of the writes is checked as well as the
// result.
TEST_F(FatFilesTest, DeletingTheFirstOfThreePacksTheOthersDown) {
  Make();
  ASSERT_EQ(Add("\\A", Bytes(100, 1)), 0);
  ASSERT_EQ(Add("\\B", Bytes(200, 2)), 0);
  ASSERT_EQ(Add("\\C", Bytes(300, 3)), 0);
  const std::int32_t start = fat->Model().Files[0].Adr;
  unit->ClearLog();
  ASSERT_EQ(fat->DeleteFile("\\A"), 0);
  EXPECT_TRUE(Reports().empty());
  const FatModel& m = fat->Model();
  EXPECT_EQ(m.Files[0].Name, "B");
  EXPECT_EQ(m.Files[0].Adr, start);
  EXPECT_EQ(m.Files[1].Name, "C");
  EXPECT_EQ(m.Files[1].Adr, start + 200);
  EXPECT_FALSE(m.FileUsed[2]);
  EXPECT_EQ(m.Pages[0].NextFreeAdr, start + 500);
  // Moved on the unit by the unit, between the change mark and the end
  // marker: both later files are one run, so one copy. The mark goes first,
  // in one transfer with the table header that no longer holds A; the new
  // tables go in after the data has moved.
  std::vector<std::string> members;
  // Only copies and writes at 0xFFFF are kept, where both the change mark and the end marker go. A
  // copy outside that pair would change the order of the three names.
  for (const auto& call : unit->Log())
    if (call.member == "Copy" || (call.member == "WWrite" && call.args[5] == 0xFFFF)) members.push_back(call.member);
  EXPECT_THAT(members, ElementsAre("WWrite", "Copy", "WWrite"));
  ASSERT_FALSE(unit->Log().empty());
  EXPECT_EQ(unit->Log().front().data.front(), 0xA5) << "the change mark is the first byte written";
  EXPECT_EQ(unit->Log().size(), 4u) << "mark and header, the copy, the tables, the end marker";
  for (const auto& call : unit->Log()) {
    if (call.member == "WWrite") {
      EXPECT_EQ(call.args[4], 0x40) << "the second page, which nothing moved into or out of, keeps its header";
    }
  }
  EXPECT_EQ(unit->Log().back().data, TB{0xAA});
  EXPECT_EQ(unit->Peek(0x40, 0xFFFF), 0xAA);
  // The log and its counters were cleared just before the deletion, so a single byte of B or C
  // read back to the PC would show here.
  EXPECT_EQ(unit->Counters("Read").bytes, 0u) << "no file data passes through the PC";
  auto table = Reloaded();
  EXPECT_EQ(List(*table), (std::vector<std::string>{"\\B", "\\C"}));
  TB back;
  ASSERT_EQ(table->ReadFileToTB("\\C", back), 0);
  EXPECT_EQ(back, Bytes(300, 3));
  EXPECT_TRUE(Reports().empty());
}

// No data lies behind the last file, so nothing has to move. The writes are the folder table, the
// descriptor and the entry for slot 1, and then the header at 0; unlike a deletion that moves
// data, none goes to 0xFFFF.
TEST_F(FatFilesTest, DeletingTheLastFileWritesOnlyItsFourRecords) {
  Make();
  ASSERT_EQ(Add("\\A", Bytes(100, 1)), 0);
  ASSERT_EQ(Add("\\B", Bytes(200, 2)), 0);
  unit->ClearLog();
  ASSERT_EQ(fat->DeleteFile("\\B"), 0);
  std::vector<std::int64_t> addresses;
  for (const auto& call : unit->Log())
    if (call.member == "WWrite") addresses.push_back(call.args[5]);
  const FatModel& m = fat->Model();
  EXPECT_THAT(addresses, ElementsAre(m.DirAdr, m.FileDescAdr + 6, m.FileAdr + m.FileEntrySize, 0));
  EXPECT_EQ(m.Pages[0].NextFreeAdr, m.Files[0].Adr + 100);
}

TEST_F(FatFilesTest, SplitFilesAreOneFileEverywhere) {
  Make({0x40, 0x41, 0x42});
  // The filler leaves 1000 bytes in page 0, so the 5000 bytes of the next file are stored as 1000
  // there and 4000 in page 1.
  ASSERT_EQ(Add("\\Filler", Bytes(static_cast<std::size_t>(RoomLeft(0) - 1000), 1)), 0);
  const TB big = Bytes(5000, 2);
  ASSERT_EQ(Add("\\Music\\Long", big), 0);
  EXPECT_EQ(PartCountOf("\\Music\\Long"), 2);
  auto table = Reloaded();
  EXPECT_EQ(List(*table), (std::vector<std::string>{"\\Filler", "\\Music\\Long"}));
  TB back;
  ASSERT_EQ(table->ReadFileToTB("\\Music\\Long", back), 0);
  EXPECT_EQ(back, big);
  // 1500 bytes take the whole first part and 500 bytes of the second, so the length has to be
  // counted over the file and not per part.
  std::int32_t length = 1500;
  ASSERT_EQ(table->ReadFileToTB("\\Music\\Long", back, &length), 0);
  EXPECT_EQ(back, TB(big.begin(), big.begin() + 1500)) << "a length across the parts";
  // Deleting the filler moves the file down: both parts join in page 0.
  ASSERT_EQ(fat->DeleteFile("\\Filler"), 0);
  EXPECT_EQ(Read("\\Music\\Long"), big);
  EXPECT_EQ(PartCountOf("\\Music\\Long"), 1);
  // Deleting a split file removes every part.
  ASSERT_EQ(Add("\\Filler2", Bytes(static_cast<std::size_t>(RoomLeft(0) - 10), 3)), 0);
  ASSERT_EQ(Add("\\Split", Bytes(100, 4)), 0);
  ASSERT_EQ(PartCountOf("\\Split"), 2);
  ASSERT_EQ(fat->DeleteFile("\\Split"), 0);
  auto after = Reloaded();
  EXPECT_EQ(List(*after), (std::vector<std::string>{"\\Music\\Long", "\\Filler2"}));
  EXPECT_TRUE(Reports().empty());
}

TEST_F(FatFilesTest, PackingSplitsAFileThatNoLongerFitsItsNewPage) {
  Make({0x40, 0x41, 0x42});
  // Page 0 nearly full with A and B; C starts page 1; deleting a small file
  // early makes C's data land across the end of page 0.
  ASSERT_EQ(Add("\\A", Bytes(50, 1)), 0);
  // B stops 20 bytes short of the end of page 0, so C starts with 20 bytes there and has 2980 in
  // page 1. Deleting A adds its 50 bytes to the gap, which gives 70 and 2930.
  ASSERT_EQ(Add("\\B", Bytes(static_cast<std::size_t>(RoomLeft(0) - 20), 2)), 0);
  ASSERT_EQ(Add("\\C", Bytes(3000, 3)), 0);
  ASSERT_EQ(PartCountOf("\\C"), 2) << "20 bytes in page 0, the rest in page 1";
  ASSERT_EQ(fat->DeleteFile("\\A"), 0);
  EXPECT_EQ(PartCountOf("\\C"), 2) << "now 70 bytes in page 0";
  // B has moved up to slot 0, so slot 1 is the first part of C.
  EXPECT_EQ(fat->Model().Files[1].Size, 70);
  EXPECT_EQ(Read("\\C"), Bytes(3000, 3));
  auto table = Reloaded();
  EXPECT_EQ(List(*table), (std::vector<std::string>{"\\B", "\\C"}));
  EXPECT_TRUE(Reports().empty());
  // Page 2 was never needed, and packing must not leave data or a moved free address there.
  EXPECT_EQ(table->Model().Pages[2].NextFreeAdr, table->Model().Pages[2].FirstDataAdr);
}

TEST_F(FatFilesTest, PackingThatWouldNeedAMissingSlotIsRefusedBeforeAnythingMoves) {
  // An assertion that fails in the helper returns only from the helper; this wrapper ends the test
  // too.
  ASSERT_NO_FATAL_FAILURE(MakeNoSlotForASplit());
  ASSERT_EQ(fat->Model().Files[3].PageNo, 0x42);
  host->Sink().Clear();
  std::vector<TB> before;
  // Each page is saved whole, all 0x10000 bytes with tables and markers, so a partial change
  // anywhere would show.
  for (int loc = 0x40; loc <= 0x42; ++loc) before.push_back(unit->PeekBlock(loc, 0, 0x10000));
  const std::string firstName = fat->Model().Files[0].Name;
  unit->ClearLog();
  EXPECT_EQ(fat->DeleteFile("\\A"), ZAQ_E_NO_FILE_SLOT);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].text, "FAT:pDelete no more fat room for files !");
  EXPECT_EQ(Writes(), 0);
  for (int loc = 0x40; loc <= 0x42; ++loc) EXPECT_EQ(unit->PeekBlock(loc, 0, 0x10000), before[loc - 0x40]);
  EXPECT_EQ(fat->Model().Files[0].Name, firstName) << "memory as it was";
  EXPECT_EQ(Read("\\D"), Bytes(100, 4));
  // Deleting D first leaves room for the split of C.
  ASSERT_EQ(fat->DeleteFile("\\D"), 0);
  ASSERT_EQ(fat->DeleteFile("\\A"), 0);
  // The size is that of the empty page 1 that C first filled, 65517 bytes. It is worked out again
  // because RoomLeft(1) now gives another value.
  EXPECT_EQ(Read("\\C"), Bytes(static_cast<std::size_t>(0xFFFE - 18 + 1), 3));
}

TEST_F(FatFilesTest, DeleteFolderRemovesItsTree) {
  Make();
  ASSERT_EQ(Add("\\Keep", Bytes(10, 1)), 0);
  ASSERT_EQ(Add("\\Gone\\One", Bytes(20, 2)), 0);
  ASSERT_EQ(Add("\\Gone\\Deep\\Two", Bytes(30, 3)), 0);
  ASSERT_EQ(Add("\\Last", Bytes(40, 4)), 0);
  ASSERT_EQ(fat->DeleteFolder("\\Gone"), 0);
  // Each progress display that the deletion opened must be closed again, nested ones included.
  EXPECT_EQ(unit->ProgressDepth(), 0);
  auto table = Reloaded();
  EXPECT_EQ(List(*table), (std::vector<std::string>{"\\Keep", "\\Last"}));
  TB back;
  ASSERT_EQ(table->ReadFileToTB("\\Last", back), 0);
  EXPECT_EQ(back, Bytes(40, 4));
  int slot = -1;
  EXPECT_EQ(table->FindFolder("\\Gone", slot), ZAQ_E_NO_FOLDER);
  EXPECT_EQ(table->FindFolder("\\Gone\\Deep", slot), ZAQ_E_NO_FOLDER);
  // The folder bits are checked as well as the lookups: a bit left behind would tie the parent to
  // a slot that a later folder may take.
  for (bool bit : table->Model().Dirs[0].SubFolders) EXPECT_FALSE(bit);
  EXPECT_EQ(fat->DeleteFolder("\\Gone"), ZAQ_E_NO_FOLDER);
  EXPECT_TRUE(Reports().empty());
  // The root too: the table is empty, and "\" makes the root again, as
  // does the first add that needs it; a folder never becomes its own parent.
  ASSERT_EQ(fat->DeleteFolder("\\"), 0);
  EXPECT_TRUE(List(*fat).empty());
  EXPECT_EQ(fat->FindFolder("", slot), ZAQ_E_NO_FOLDER);
  // This one add has to make the root, then Q, then the file.
  EXPECT_EQ(Add("\\Q\\h.txt", Bytes(5, 6)), 0);
  auto remade = Reloaded();
  EXPECT_EQ(List(*remade), (std::vector<std::string>{"\\Q\\h.txt"}));
  EXPECT_EQ(remade->FindFolder("", slot), 0);
  EXPECT_EQ(fat->AddFolder("\\", 0), ZAQ_E_FOLDER_EXISTS);
  ASSERT_EQ(fat->DeleteFolder("\\"), 0);
  EXPECT_EQ(fat->AddFolder("\\", 0), 0);
  EXPECT_EQ(Add("\\Again", Bytes(5, 5)), 0);
}

// What a deletion tells its watcher before it writes, for comparison.
class MoveRecorder : public FileMoveWatcher {
 public:
  // The list is copied because the test compares it after the deletion has returned.
  Result BeforeFileMoves(const std::vector<tFileMove>& moves) override {
    before = moves;
    ++calls;
    return 0;
  }
  Result AfterFileMoves(const std::vector<tFileMove>&) override { return 0; }
  std::vector<tFileMove> before;
  int calls = 0;
};

// One line of text per move, with places in decimal: a file going from 0x40:500 to 0x40:400 ends
// in "64:500 -> 64:400". A file that is not kept ends in "gone", so its new place is not compared.
// The order of the moves counts.
std::vector<std::string> MoveTexts(const std::vector<tFileMove>& moves) {
  std::vector<std::string> texts;
  for (const tFileMove& m : moves)
    texts.push_back(m.Path + " " + std::to_string(m.PageNo) + ":" + std::to_string(m.Adr) +
                    (m.Kept ? " -> " + std::to_string(m.NewPageNo) + ":" + std::to_string(m.NewAdr) : " gone"));
  return texts;
}

// The plan of a deletion is what the deletion itself then tells its watcher,
// with its result and reports, and the plan writes nothing.
TEST_F(FatFilesTest, ADeletionsPlanIsWhatTheDeletionTellsItsWatcher) {
  // The builders only describe a table; each case runs its own on a fresh unit, so a deletion in
  // one case cannot affect the next.
  auto filesAndFolders = [this] {
    Make();
    ASSERT_EQ(Add("\\Keep", Bytes(10, 1)), 0);
    ASSERT_EQ(Add("\\Gone\\One", Bytes(20, 2)), 0);
    ASSERT_EQ(Add("\\Gone\\Deep\\Two", Bytes(30, 3)), 0);
    ASSERT_EQ(Add("\\Last", Bytes(40, 4)), 0);
  };
  auto splitOnPacking = [this] {
    Make({0x40, 0x41, 0x42});
    ASSERT_EQ(Add("\\A", Bytes(50, 1)), 0);
    ASSERT_EQ(Add("\\B", Bytes(static_cast<std::size_t>(RoomLeft(0) - 20), 2)), 0);
    ASSERT_EQ(Add("\\C", Bytes(3000, 3)), 0);
  };
  auto noSlotForTheSplit = [this] { ASSERT_NO_FATAL_FAILURE(MakeNoSlotForASplit()); };
  auto fixedSlots = [this] {
    Make({0x40, 0x41}, 4000);
    for (const char* name : {"\\A", "\\B", "\\C"}) ASSERT_EQ(Add(name, Bytes(100, 5)), 0);
  };
  // The folder member picks DeleteFolder or DeleteFile, and the same value goes to the plan. The
  // result is expected from both the plan and the deletion.
  struct Case {
    const char* what;
    std::function<void()> build;
    std::string name;
    bool folder;
    Result result;
  };
  const std::vector<Case> cases = {
      {"the first file: the later ones move", filesAndFolders, "\\Keep", false, 0},
      {"the last file: only it goes", filesAndFolders, "\\Last", false, 0},
      {"a folder tree between files", filesAndFolders, "\\Gone", true, 0},
      {"the root", filesAndFolders, "\\", true, 0},
      {"packing that splits a file", splitOnPacking, "\\A", false, 0},
      {"a split file", splitOnPacking, "\\C", false, 0},
      {"a fixed-size table", fixedSlots, "\\B", false, 0},
      {"a split with no slot left", noSlotForTheSplit, "\\A", false, ZAQ_E_NO_FILE_SLOT},
      {"no such file", filesAndFolders, "\\Gone\\Nope", false, ZAQ_E_NO_FILE},
      {"no such folder", filesAndFolders, "\\Nope", true, ZAQ_E_NO_FOLDER},
      {"a file named as a folder", filesAndFolders, "\\Nope\\One", false, ZAQ_E_NO_FOLDER},
  };
  // Taking the texts also clears them, so the first call gives the plan's reports and the second
  // those of the deletion. They must be called in that order.
  auto texts = [this] {
    std::vector<std::string> out;
    for (const auto& report : Reports()) out.push_back(report.text);
    host->Sink().Clear();
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One test runs all the cases, so the fixture is taken down and set up by hand, with a new
    // unit put in between.
    TearDown();
    unit = std::make_shared<sim::SimUnit>();
    SetUp();
    ASSERT_NO_FATAL_FAILURE(c.build());
    auto recorder = std::make_shared<MoveRecorder>();
    // The watcher is set after the table is built, so its count covers only the plan and the
    // deletion.
    fat->WatchFileMoves(recorder);
    fat->Loc(fat->Model().Pages[0].Loc);  // the plan loads the table as the deletion would
    host->Sink().Clear();
    unit->ClearLog();
    // The list starts with one placeholder. A refused plan must leave it there, and a plan that
    // succeeds must replace it, since an extra entry would break the comparison with the watcher's
    // list.
    std::vector<tFileMove> planned(1);
    const Result plan = fat->DeletionMoves(c.name, c.folder, planned);
    EXPECT_EQ(Writes(), 0);
    EXPECT_EQ(recorder->calls, 0) << "a plan tells no watcher";
    EXPECT_EQ(unit->ProgressDepth(), 0);
    const std::vector<std::string> planReports = texts();
    const Result real = c.folder ? fat->DeleteFolder(c.name) : fat->DeleteFile(c.name);
    EXPECT_EQ(plan, c.result);
    EXPECT_EQ(real, c.result);
    EXPECT_EQ(planReports, texts());
    if (c.result != 0) {
      EXPECT_EQ(planned.size(), 1u) << "a refused plan leaves the list as it was";
      continue;
    }
    // One call for the whole deletion, even when a folder tree with several files goes.
    EXPECT_EQ(recorder->calls, 1);
    EXPECT_FALSE(planned.empty());
    EXPECT_EQ(MoveTexts(planned), MoveTexts(recorder->before));
  }
}

TEST_F(FatFilesTest, DeleteAndAttributeLookups) {
  Make();
  ASSERT_EQ(Add("\\A\\X", Bytes(10, 1)), 0);
  EXPECT_EQ(fat->DeleteFile("\\A\\Nope"), ZAQ_E_NO_FILE);
  EXPECT_EQ(fat->DeleteFile("\\Missing\\X"), ZAQ_E_NO_FOLDER);
  EXPECT_TRUE(Reports().empty());
  EXPECT_EQ(fat->Flag("\\Nope"), 0);
  // The valid indexes are 0 to 3, one for each specific byte; 4 and -1 lie just outside on either
  // side.
  EXPECT_EQ(FailureOf([&] { fat->FileFlags(4); }), kRtSubscript);
  EXPECT_EQ(FailureOf([&] { fat->SetFileFlags("\\A\\X", -1, 0); }), kRtSubscript);
  ASSERT_EQ(fat->SetFileFlags("\\A\\X", 2, 7), 0);
  auto table = Reloaded();
  ASSERT_EQ(table->GetFileFlags("\\A\\X"), 0);
  EXPECT_EQ(table->FileFlags(2), 7);
  // The buffer starts with a 9 in it, so the comparison also shows that old content is replaced
  // and not added to.
  TB other{9};
  ASSERT_EQ(table->GetFileOtherInfo("\\A\\X", other), 0);
  EXPECT_EQ(other, TB(15, 0)) << "a file added without extra bytes has zeros";
}

TEST_F(FatFilesTest, EnumerationAndPlaces) {
  Geometry g;
  g.loc = {0x40, 0x41};
  // The temporary locations differ from the page numbers, so a place taken from the wrong one
  // shows as 0x60 instead of 0x40.
  g.tempLoc = {0x60, 0x61};
  g.userFileSize = 15;
  ASSERT_EQ(Create(g), 0);
  ASSERT_EQ(Add("\\X", Bytes(300, 1)), 0);
  ASSERT_EQ(Add("\\A\\Y", Bytes(10, 2)), 0);
  ASSERT_EQ(fat->AddFolder("\\B", 0), 0);
  std::string name;
  // GotoFirstFile sets a position that GetNextFile moves on, so it has to come first. Only files
  // directly in the folder are given: \A\Y does not appear under the root. The end comes back as
  // an error code and, unlike the end of the subfolders, without a report.
  ASSERT_EQ(fat->GotoFirstFile("\\"), 0);
  ASSERT_EQ(fat->GetNextFile(name), 0);
  EXPECT_EQ(name, "\\X");
  EXPECT_EQ(fat->GetNextFile(name), ZAQ_E_NO_FILE);
  EXPECT_TRUE(Reports().empty());
  ASSERT_EQ(fat->GotoFirstSubFolder("\\"), 0);
  ASSERT_EQ(fat->GetNextSubFolder(name), 0);
  EXPECT_EQ(name, "\\A");
  ASSERT_EQ(fat->GetNextSubFolder(name), 0);
  EXPECT_EQ(name, "\\B");
  EXPECT_EQ(fat->GetNextSubFolder(name), ZAQ_E_NO_FILE);
  EXPECT_EQ(Reports().size(), 1u) << "the end of the folders is reported";
  EXPECT_EQ(fat->GotoFirstFile("\\Nope"), ZAQ_E_NO_FOLDER);
  // A failed start must not leave an earlier enumeration running.
  EXPECT_EQ(fat->GetNextFile(name), ZAQ_E_NO_FILE);
  EXPECT_EQ(fat->FirstFileName("\\A", name), 0);
  EXPECT_EQ(name, "\\A\\Y");
  host->Sink().Clear();
  EXPECT_EQ(fat->FirstFileName("\\B", name), ZAQ_E_NO_FILE);
  EXPECT_EQ(Reports().size(), 1u);
  // File lists append.
  std::string list;
  std::int32_t count = 0;
  ASSERT_EQ(fat->GetFileList(list, count), 0);
  ASSERT_EQ(fat->GetFileList(list, count), 0);
  // The count is that of the last call, 2, while the text holds the four items of both calls.
  EXPECT_EQ(count, 2);
  EXPECT_EQ(list, "\\X\r\\A\\Y\r\\X\r\\A\\Y\r");
  // Places are page numbers, not the temporary locations.
  std::uint8_t loc = 0;
  std::int32_t adr = 0;
  ASSERT_EQ(fat->GetFileLocAdr("\\X", loc, adr), 0);
  EXPECT_EQ(loc, 0x40);
  ASSERT_EQ(fat->GetFatLocAdr("\\Elsewhere\\Y", loc, adr, true), 0) << "by name alone";
  EXPECT_EQ(loc, 0x40);
  // Y is the second file, so its entry lies one entry size after the start of the file table.
  EXPECT_EQ(adr, fat->Model().FileAdr + fat->Model().FileEntrySize);
  ASSERT_EQ(fat->FindFromLocAdr(name, loc, adr), 0);
  EXPECT_EQ(name, "\\A\\Y");
  // Only the exact start of an entry is a match; an address inside it finds no file.
  EXPECT_EQ(fat->FindFromLocAdr(name, loc, adr + 1), ZAQ_E_NO_FILE);
  loc = 7;
  EXPECT_EQ(fat->GetFatLocAdr("\\A\\Nope", loc, adr), ZAQ_E_NO_FILE);
  EXPECT_EQ(loc, 7) << "left as it was";
}

// The length is read and written back. 10 limits the read, and 500 is brought down to the 300
// bytes there are. 0 means no limit: the whole file is read and the length stays 0.
TEST_F(FatFilesTest, ReadLengths) {
  Make();
  ASSERT_EQ(Add("\\F", Bytes(300, 1)), 0);
  struct Case {
    std::int32_t length, read, after;
  };
  for (const Case c : {Case{10, 10, 10}, Case{500, 300, 300}, Case{0, 300, 0}}) {
    TB data;
    std::int32_t length = c.length;
    ASSERT_EQ(fat->ReadFileToTB("\\F", data, &length), 0);
    EXPECT_EQ(data.size(), static_cast<std::size_t>(c.read)) << c.length;
    EXPECT_EQ(length, c.after) << c.length;
  }
}

TEST_F(FatFilesTest, ValuesLiveInMemoryUntilTheNextLoad) {
  Make();
  ASSERT_EQ(Add("\\P", Bytes(10, 1)), 0);
  EXPECT_TRUE(fat->Values("\\P").IsEmpty());
  fat->Values("\\P", Variant::Bytes({1, 2, 3}));
  EXPECT_EQ(fat->Values("\\P"), Variant::Bytes({1, 2, 3}));
  // Setting values for a file that does not exist is ignored, so the read after it still gives
  // nothing.
  fat->Values("\\Nope", Variant::Bytes({1}));
  EXPECT_TRUE(fat->Values("\\Nope").IsEmpty());
  EXPECT_EQ(FailureOf([&] { fat->Values("\\P", Variant::Text("x")); }), kRtTypeMismatch);
  // A new file in a slot that held values starts without them.
  ASSERT_EQ(fat->DeleteFile("\\P"), 0);
  ASSERT_EQ(Add("\\Q", Bytes(10, 1)), 0);
  EXPECT_TRUE(fat->Values("\\Q").IsEmpty());
  fat->Values("\\Q", Variant::Bytes({4}));
  // Invalidate makes the next access load the table again. The file is still on the unit, but its
  // values were only in memory and are gone.
  fat->Invalidate();
  EXPECT_TRUE(fat->Values("\\Q").IsEmpty());
  EXPECT_EQ(fat->Obsolete(), nullptr);
}

}  // namespace
}  // namespace zaq::testing
