// A backup and a restore of a whole store in a handful of link calls, and a
// restore cut short by a power loss at any of its writes.
#include <gmock/gmock.h>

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
      TB values = Values(10 + i);
      values[0] = Values(i % 2 == 0 ? 1 : 2)[0];
      ASSERT_EQ(AddUser("\\Folder" + std::to_string(i % 4) + "\\Preset " + std::to_string(i), values,
                        i % 2 == 0 ? "\\Rock" : "\\Jazz", Values(i % 2 == 0 ? 1 : 2)),
                0);
    }
  }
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
  ASSERT_EQ(Names(User()), names);
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(ValuesOf(User(), names[i]), values[i]) << names[i];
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
