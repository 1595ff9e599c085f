// SPDX-License-Identifier: Apache-2.0
// Many additions as one change: the unit ends as the additions one by one
// leave it, in a handful of transfers, and a power cut at any of them leaves
// the old table or the new one.
#include <gmock/gmock.h>

#include <functional>

#include "FatFixture.h"
#include "PowerCut.h"
#include "RunTimeFailure.h"
#include "zaq/services/ResultCodes.h"
#include "zaq/services/Tools.h"

namespace zaq::testing {
namespace {

const TB kPages{0x40, 0x41, 0x42};

// Files of every shape an addition takes: new folders, files split over
// pages, extra entry bytes. (Sealed files are sealed with a fresh nonce each
// time, so two runs never store the same bytes.)
void AddAll(FAT& fat) {
  TB specific{1, 2, 3, 4};
  for (int i = 0; i < 40; ++i) {
    TB data(1500 + static_cast<std::size_t>(i) * 61, static_cast<std::uint8_t>(i));
    const std::string folder = i % 3 == 0 ? "\\A" : (i % 3 == 1 ? "\\B\\C" : "\\");
    const std::string name = (folder == "\\" ? "" : folder) + "\\F" + std::to_string(i);
    ASSERT_EQ(fat.AddFile(name, static_cast<std::uint8_t>(i % 5), specific, data,
                          std::string("info") + std::to_string(i)),
              0)
        << name;
  }
  ASSERT_EQ(fat.AddFolder("\\Empty\\Deep", 3), 0);
}

std::vector<std::string> Listing(FAT& table) {
  std::string list;
  std::int32_t count = 0;
  EXPECT_EQ(table.GetFileList(list, count), 0);
  std::vector<std::string> paths;
  for (std::string item; !list.empty();) {
    Tools().Standard->GetFromStringList(list, item);
    paths.push_back(item);
  }
  return paths;
}

class FatBatchTest : public FatTest {
 protected:
  void SetUp() override {
    FatTest::SetUp();
    Geometry g;
    g.loc = kPages;
    g.nbDir = 8;
    g.nbFile = 64;
    g.userFileSize = 6;
    g.key = "batch key";
    ASSERT_EQ(Create(g), 0);
    TB specific{0, 0, 0, 0}, data(20, 7);
    ASSERT_EQ(fat->AddFile("\\Old", 0, specific, data), 0);
    fat->Loc(0x40);
    ASSERT_EQ(fat->ReadFat(), 0);
    unit->ClearLog();
  }
  std::vector<TB> Memory(sim::SimUnit& u) const {
    std::vector<TB> pages;
    for (std::uint8_t loc : kPages) pages.push_back(u.PeekBlock(loc, 0, sim::SimUnit::kLocationSize));
    return pages;
  }
};

TEST_F(FatBatchTest, LeavesTheUnitAsTheAdditionsOneByOne) {
  // The same additions one by one, on a copy of the unit.
  auto other = std::make_shared<sim::SimUnit>();
  std::string why;
  ASSERT_EQ(other->LoadImageBytes(unit->SaveImageBytes(), why), 0) << why;
  auto otherMachine = Dummy().CreateMachine();
  otherMachine->Upgrade(host);
  otherMachine->Protocole(other);
  auto single = std::make_shared<TestFat>();
  single->SetLink(otherMachine);
  single->Loc(0x40);
  ASSERT_EQ(single->ReadFat(), 0);
  AddAll(*single);

  fat->BeginBatch();
  AddAll(*fat);
  EXPECT_EQ(Writes(), 0) << "nothing reaches the unit before the commit";
  ASSERT_EQ(fat->CommitBatch(), 0);
  EXPECT_EQ(Memory(*unit), Memory(*other));
  EXPECT_EQ(Listing(*fat), Listing(*single));
  // Data: one transfer for each page it fills; then the three page headers,
  // the entries, the two bitmaps together.
  EXPECT_LE(Writes(), 3 + 3 + 3 + 1);
  EXPECT_TRUE(Reports().empty());
  auto loaded = NewFat();
  loaded->Loc(0x40);
  ASSERT_EQ(loaded->ReadFat(), 0);
  EXPECT_EQ(Listing(*loaded), Listing(*single));
  otherMachine->Destroy();
}

TEST_F(FatBatchTest, APowerCutLeavesTheOldTableOrTheNewOne) {
  const std::vector<std::string> before = Listing(*fat);
  const TB image = unit->SaveImageBytes();
  std::vector<std::string> after;
  const bool finished = CutUntilFinished(
      40, unit,
      [&](int cut) {
        std::string why;
        ASSERT_EQ(unit->LoadImageBytes(image, why), 0);
        fat = NewFat();
        fat->Loc(0x40);
        ASSERT_EQ(fat->ReadFat(), 0);
        fat->BeginBatch();
        AddAll(*fat);
        unit->PowerCutAfterWrites(cut);
        (void)fat->CommitBatch();
      },
      [&](int cut, bool ended) {
        auto loaded = NewFat();
        loaded->Loc(0x40);
        const Result r = loaded->ReadFat();
        ASSERT_TRUE(r == 0 || r == ZAQ_E_FORMAT) << "cut after " << cut << " writes: " << r;
        if (r != 0) return;
        const std::vector<std::string> now = Listing(*loaded);
        if (ended) after = now;
        EXPECT_TRUE(now == before || now.size() == before.size() + 40) << "cut after " << cut << " writes";
        if (now == before) return;
        // The new table: every file whole.
        for (int i = 0; i < 40; i += 13) {
          TB data;
          const std::string folder = i % 3 == 0 ? "\\A" : (i % 3 == 1 ? "\\B\\C" : "\\");
          ASSERT_EQ(loaded->ReadFileToTB((folder == "\\" ? "" : folder) + "\\F" + std::to_string(i), data), 0);
          EXPECT_EQ(data, TB(1500 + static_cast<std::size_t>(i) * 61, static_cast<std::uint8_t>(i)));
        }
      });
  EXPECT_TRUE(finished);
  EXPECT_EQ(after.size(), before.size() + 40);
}

TEST_F(FatBatchTest, AbandonedAndMisusedBatches) {
  fat->BeginBatch();
  TB specific{0, 0, 0, 0}, data(10, 1);
  ASSERT_EQ(fat->AddFile("\\Gone", 0, specific, data), 0);
  EXPECT_EQ(FailureOf([&] { fat->DeleteFile("\\Old"); }), kRtInvalidCall);
  std::vector<tFileMove> moves;
  EXPECT_EQ(FailureOf([&] { fat->DeletionMoves("\\Old", false, moves); }), kRtInvalidCall) << "nor is its plan";
  EXPECT_EQ(FailureOf([&] { fat->BeginBatch(); }), kRtInvalidCall);
  fat->AbandonBatch();
  EXPECT_EQ(Writes(), 0);
  EXPECT_EQ(Listing(*fat), std::vector<std::string>{"\\Old"}) << "read again from the unit";
  EXPECT_EQ(FailureOf([&] { fat->CommitBatch(); }), kRtInvalidCall);
}

}  // namespace
}  // namespace zaq::testing
