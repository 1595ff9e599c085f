// SPDX-License-Identifier: Apache-2.0
// A backup and a restore of a whole store in a handful of link calls, and a
// restore cut short by a power loss at any of its writes.
#include <gmock/gmock.h>

#include <set>

#include "PowerCut.h"
#include "PresetFixture.h"

namespace zaq::testing {
namespace {

class PresetBatchTest : public PresetTest {
 protected:
  // Presets spread over folders, each derived from a factory preset.
  void AddPresets(int count) {
    ASSERT_EQ(AddFactory("\\Rock", Values(1)), 0);
    ASSERT_EQ(AddFactory("\\Jazz", Values(2)), 0);
    for (int i = 0; i < count; ++i) {
      // Preset 4 gets Values(14) with the first byte of Values(1), the factory preset it derives
      // from. The power-cut test rebuilds its expected bytes by this same rule, so the two have to
      // change together.
      TB values = Values(10 + i);
      values[0] = Values(i % 2 == 0 ? 1 : 2)[0];
      ASSERT_EQ(AddUser("\\Folder" + std::to_string(i % 4) + "\\Preset " + std::to_string(i), values,
                        i % 2 == 0 ? "\\Rock" : "\\Jazz", Values(i % 2 == 0 ? 1 : 2)),
                0);
    }
  }
  // Adds up the members that carry data in either direction, so a limit on the sum covers loading
  // the tables as well as moving the values. The counters run from the last ResetCounters.
  std::uint64_t Calls() const {
    std::uint64_t calls = 0;
    for (const char* member : {"Read", "CopyZAQDataToTB", "WWrite", "Copy", "CopyTBToZAQData"})
      calls += unit->Counters(member).calls;
    return calls;
  }
};

TEST_F(PresetBatchTest, BackupAndRestoreOfAWholeStoreTakeAFewCalls) {
  AddPresets(60);
  const std::vector<std::string> names = Names(User());
  std::vector<TB> values;
  for (const auto& name : names) values.push_back(ValuesOf(User(), name));

  // The loop above has just read all the values, so both stores must forget them, or the count
  // would miss transfers that a first backup needs.
  User().Invalidate();
  Factory().Invalidate();
  unit->ResetCounters();
  ASSERT_EQ(User().SaveAllToPC(Folder()), 0);
  // Both tables loaded, the values of each store in one transfer per page.
  EXPECT_LE(Calls(), 16u);

  FormatUserStore();
  User().Invalidate();
  Factory().Invalidate();
  unit->ResetCounters();
  bool useFactory = true;
  ASSERT_EQ(User().RestoreAllFromPC(Folder(), useFactory), 0);
  EXPECT_LE(Calls(), 20u);
  EXPECT_TRUE(Reports().empty());
  // Order is compared too, so index i names the same preset in both vectors below.
  ASSERT_EQ(Names(User()), names);
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(ValuesOf(User(), names[i]), values[i]) << names[i];
}

// A user store over four pages filled until it takes no more presets: the
// presets a page boundary splits are backed up whole, each into the file a
// backup of that preset alone writes, and the pages are read once each.
TEST_F(PresetBatchTest, AFullStoreBacksUpThePresetsItsPagesSplitAsEachAloneWould) {
  // As many slots as the table's entry size allows: the last entry starts
  // less than 32768 bytes after the table's start.
  demo::DemoTable g{{demo::kDemoPresetFatPage1, 0x51, 0x52, 0x53}, 16, 1, 15, 0, ""};
  FormatPresetStore(User(), g);
  g.nbFile = 32767 / User().Table().Model().FileEntrySize + 1;
  FormatPresetStore(User(), g);
  ASSERT_EQ(AddFactory("\\Rock", Values(1)), 0);
  // Every value differs from the factory preset's, so each preset is stored whole.
  Result added = 0;
  int count = 0;
  while ((added = AddUser("\\Folder" + std::to_string(count % 4) + "\\Preset " + std::to_string(count),
                          Values(100 + count), "\\Rock", TB(static_cast<std::size_t>(groupSize), 0))) == 0)
    ++count;
  ASSERT_EQ(added, ZAQ_E_NO_FILE_SLOT) << "after " << count << " presets";
  host->Sink().Clear();
  const std::vector<std::string> names = Names(User());
  ASSERT_EQ(names.size(), static_cast<std::size_t>(count));
  int split = 0;
  for (const std::string& name : names) {
    int slot = -1;
    ASSERT_EQ(User().Table().FindFile(name, false, slot), 0) << name;
    if (User().Table().PartCount(slot) > 1) ++split;
  }
  ASSERT_GE(split, 2) << "a preset at each boundary of the three pages the presets fill";

  // What each preset's own backup writes.
  std::vector<TB> alone;
  for (const std::string& name : names) {
    const std::string path = Folder() + "/alone.bin";
    ASSERT_EQ(User().SavePresetToPC(path, name), 0) << name;
    TB bytes;
    ASSERT_EQ(Tools().FileTools->FullFileReadBin(path, bytes), 0) << name;
    alone.push_back(bytes);
  }

  User().Invalidate();
  Factory().Invalidate();
  unit->ClearLog();
  unit->ResetCounters();
  ASSERT_EQ(User().SaveAllToPC(Folder()), 0);
  std::set<std::int64_t> read;
  for (const auto& call : unit->Log()) {
    if (call.member == "Read") read.insert(call.args[4]);
    if (call.member == "CopyZAQDataToTB") read.insert(call.args[0]);
  }
  // Within half as many calls again as the locations read, and three more.
  EXPECT_LE(Calls(), read.size() * 3 / 2 + 3) << read.size() << " locations read";
  for (std::size_t i = 0; i < names.size(); ++i) {
    TB bytes;
    ASSERT_EQ(Tools().FileTools->FullFileReadBin(Preset::BackupPresetPath(Folder(), static_cast<std::int32_t>(i) + 1),
                                              bytes),
              0)
        << names[i];
    EXPECT_EQ(bytes, alone[i]) << names[i];
  }
  EXPECT_TRUE(Reports().empty());
}

TEST_F(PresetBatchTest, APowerCutInARestoreLeavesTheOldStoreOrTheNewOne) {
  AddPresets(30);
  const std::vector<std::string> all = Names(User());
  ASSERT_EQ(User().SaveAllToPC(Folder()), 0);
  FormatUserStore();
  ASSERT_EQ(User().AddFolder("\\Kept", 0), 0);
  const TB image = unit->SaveImageBytes();
  const bool finished = CutUntilFinished(
      60, unit,
      [&](int cut) {
        std::string why;
        ASSERT_EQ(unit->LoadImageBytes(image, why), 0) << why;
        User().Invalidate();
        Factory().Invalidate();
        unit->PowerCutAfterWrites(cut);
        bool useFactory = true;
        (void)User().RestoreAllFromPC(Folder(), useFactory);
      },
      [&](int cut, bool) {
        User().Invalidate();
        const Result r = User().ReadFat();
        ASSERT_TRUE(r == 0 || r == ZAQ_E_FORMAT) << "cut after " << cut << " writes: " << r;
        if (r != 0) return;
        const std::vector<std::string> now = Names(User());
        ASSERT_TRUE(now.empty() || now == all) << "cut after " << cut << " writes: " << now.size() << " presets";
        int kept = -1;
        EXPECT_EQ(User().Table().FindFolder("\\Kept", kept), 0) << "cut after " << cut << " writes";
        if (now.empty()) return;
        for (int i = 0; i < 30; i += 7) {
          const std::string name = "\\Folder" + std::to_string(i % 4) + "\\Preset " + std::to_string(i);
          TB values = Values(10 + i);
          values[0] = Values(i % 2 == 0 ? 1 : 2)[0];
          EXPECT_EQ(ValuesOf(User(), name), values) << "cut after " << cut << " writes: " << name;
        }
      });
  EXPECT_TRUE(finished) << "the restore ran to its end within the cuts tried";
}

}  // namespace
}  // namespace zaq::testing
