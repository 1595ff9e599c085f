// SPDX-License-Identifier: Apache-2.0
// Backup of every user preset to a PC folder and its restore, on the demo
// unit: round trips over a reformatting, presets left out, restores that
// stop part way, the forms of the list file, and progress.
#include <gmock/gmock.h>

#include <filesystem>
#include <functional>
#include <map>

#include "PresetFixture.h"
#include "RunTimeFailure.h"

namespace zaq::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// What ExpectSame compares of one preset. The base is kept as a name besides its address bytes in
// info, so a preset that comes back on another factory preset fails with a name one can read.
struct Snapshot {
  TB values;
  TB info;
  std::uint8_t flags;
  std::string base;
};

// The usual course of a test is MakePresets, Snap, a backup into Folder(), FormatUserStore,
// Restore and ExpectSame. The factory store stays as it is meanwhile, so the base addresses in the
// info records are expected back unchanged.
class BackupTest : public PresetTest {
 protected:
  // Three factory presets and five user presets derived from them, two of
  // them in folders, each with flags of its own.
  void MakePresets() {
    ASSERT_EQ(AddFactory("\\Rock", Values(1)), 0);
    ASSERT_EQ(AddFactory("\\Pop", Values(2)), 0);
    ASSERT_EQ(AddFactory("\\Talk\\News", Values(3)), 0);
    const std::vector<std::tuple<std::string, int, std::string, std::uint8_t>> users = {
        {"\\Drive", 1, "Rock", 0x01},          {"\\Morning\\Wake", 2, "Pop", 0x02},
        {"\\Morning\\Coffee", 3, "News", 0x04}, {"\\Night", 1, "Rock", 0x80},
        {"\\Weekend", 2, "Pop", 0x00}};
    int n = 0;
    for (const auto& [name, base, factory, flags] : users) {
      // The preset's number shifts the changed positions, so presets on the same base still
      // differ: \Drive changes bytes 1, 8, 15 and so on, while \Night, also on Values(1), changes
      // 4, 11, 18. The index wraps at the end of the values.
      TB values = Values(base);
      ++n;
      // Some records of each differ from the factory preset, some do not.
      for (std::size_t i = 0; i < 30; ++i) values[(i * 7 + static_cast<std::size_t>(n)) % values.size()] ^= 0x5A;
      Dates d;
      // The number goes in as one digit, so these strings work for up to nine presets; the third
      // gets 03/03/2015 and 13:30:00.
      d.dateC = "0" + std::to_string(n) + "/03/2015";
      d.heureM = "1" + std::to_string(n) + ":30:00";
      ASSERT_EQ(AddUser(name, values, factory, Values(base), flags, d), 0) << name;
    }
  }
  std::map<std::string, Snapshot> Snap() {
    std::map<std::string, Snapshot> all;
    for (const std::string& name : Names(User())) {
      Snapshot s{ValuesOf(User(), name), OtherInfo(User(), name), User().Table().Flag(name), {}};
      // The address is stored high byte first: 2 and 16 give 2 * 256 + 16 = 528.
      const std::int32_t adr = s.info[13] * 256 + s.info[14];
      // EXPECT, because the ASSERT macros return without a value and cannot stand in a method that
      // returns one.
      EXPECT_EQ(Factory().FindWithLocAdr(s.base, s.info[12], adr), 0) << name;
      all[name] = s;
    }
    return all;
  }
  // Equal sizes and each expected name found together mean that the store holds no extra preset.
  // An ASSERT in here ends this method, not the test that calls it.
  void ExpectSame(const std::map<std::string, Snapshot>& expected) {
    const auto now = Snap();
    ASSERT_EQ(now.size(), expected.size());
    for (const auto& [name, s] : expected) {
      const auto found = now.find(name);
      ASSERT_NE(found, now.end()) << name;
      EXPECT_EQ(found->second.values, s.values) << name;
      EXPECT_EQ(found->second.info, s.info) << name;
      EXPECT_EQ(found->second.flags, s.flags) << name;
      EXPECT_EQ(found->second.base, s.base) << name;
    }
  }
  std::string List() {
    std::string text;
    EXPECT_EQ(Tools().FileTools->FullFileReadText(Preset::BackupListPath(Folder()), text), 0);
    return text;
  }
  void WriteList(const std::string& text) {
    ASSERT_EQ(Tools().FileTools->FileSaveTxt(Preset::BackupListPath(Folder()), text), 0);
  }
  // A run-time failure thrown by the restore passes through, so a test can catch it around this
  // call.
  Result Restore() {
    bool useFactory = true;
    return User().RestoreAllFromPC(Folder(), useFactory);
  }
  // The recorder stays attached after a run, so the calls of a later run are added to it unless
  // the test clears them or attaches a new one.
  std::shared_ptr<RecordingProgress> Progress() {
    auto progress = std::make_shared<RecordingProgress>();
    unit->SetProgressControl(progress, "ShowPercent");
    return progress;
  }
  static std::vector<double> Percents(const RecordingProgress& progress) {
    std::vector<double> percents;
    for (const auto& [member, percent] : progress.calls) {
      EXPECT_EQ(member, "ShowPercent");
      percents.push_back(percent);
    }
    return percents;
  }
};

TEST_F(BackupTest, EveryUserPresetSurvivesABackupAReformattingAndARestore) {
  MakePresets();
  const auto before = Snap();
  ASSERT_EQ(before.size(), 5u);
  auto progress = Progress();

  ASSERT_EQ(User().SaveAllToPC(Folder()), 0);
  // With five presets, each is worth 100 / 5 = 20.
  EXPECT_THAT(Percents(*progress), ElementsAre(0, 20, 40, 60, 80, 100));
  EXPECT_EQ(User().ProgressObject(), progress);
  EXPECT_EQ(User().ProgressMethod(), "ShowPercent");
  ExpectProgressBalanced();
  // An entry is the name and then the flags in decimal, each ended by a carriage return: 0x80
  // becomes 128, and flags of 0 are written too, which keeps the pairs in step.
  EXPECT_EQ(List(), "\\Drive\r1\r\\Morning\\Wake\r2\r\\Morning\\Coffee\r4\r\\Night\r128\r\\Weekend\r0\r");
  for (int i = 1; i <= 5; ++i) EXPECT_TRUE(std::filesystem::exists(Preset::BackupPresetPath(Folder(), i)));

  FormatUserStore();
  // Without this the restore's percentages would follow the backup's in the same record.
  progress->calls.clear();
  ASSERT_EQ(Restore(), 0);
  EXPECT_THAT(Percents(*progress), ElementsAre(0, 20, 40, 60, 80, 100, 100));
  ExpectProgressBalanced();
  ExpectSame(before);
  // The restored table is whole when read afresh from the unit.
  ASSERT_EQ(User().Invalidate(), 0);
  ExpectSame(before);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(BackupTest, APresetWhoseBaseCannotBeReadIsLeftOutAndTheOthersKeepTheirFiles) {
  auto factory = UseUnreadableFactory();
  MakePresets();
  // Files of an earlier, larger backup go.
  ASSERT_EQ(Tools().FileTools->FileSaveBin(Preset::BackupPresetPath(Folder(), 9), {1, 2, 3}), 0);
  factory->unreadable.insert("News");
  auto before = Snap();
  // \Morning\Coffee is the preset derived from News, so it is the one the backup has to leave out.
  before.erase("\\Morning\\Coffee");
  host->Sink().Clear();

  ASSERT_EQ(User().SaveAllToPC(Folder()), 0);
  // The numbering follows the list, not the store: \Night is the fourth preset but the third
  // entry, so its file is number 3. A gap would pair names with the wrong files, since entry n is
  // restored from file n.
  EXPECT_EQ(List(), "\\Drive\r1\r\\Morning\\Wake\r2\r\\Night\r128\r\\Weekend\r0\r");
  for (int i = 1; i <= 4; ++i) EXPECT_TRUE(std::filesystem::exists(Preset::BackupPresetPath(Folder(), i))) << i;
  EXPECT_FALSE(std::filesystem::exists(Preset::BackupPresetPath(Folder(), 5)));
  EXPECT_FALSE(std::filesystem::exists(Preset::BackupPresetPath(Folder(), 9)));
  ExpectProgressBalanced();

  factory->unreadable.clear();
  FormatUserStore();
  ASSERT_EQ(Restore(), 0);
  ExpectSame(before);
}

TEST_F(BackupTest, ABackupThatStopsAtAPresetEndsWithItsCodeAndKeepsItsListEmpty) {
  MakePresets();
  const auto before = Snap();
  const std::string third = Preset::BackupPresetPath(Folder(), 3);
  // A store of its own on the same table, so that only the values read
  // through it are in its memory.
  auto fresh = std::make_shared<Preset>();
  fresh->SetLink(machine);
  fresh->Loc(Variant::Bytes(demo::DemoUserPresets().pages));
  const BackupStop cases[] = {
      // Every value but those of the last three presets is in memory, the
      // factory bases included: the run's transfers are the bulk read of
      // the page that holds them, then, as that failed, the third preset's
      // own read.
      {"the third preset's values cannot be read",
       [&]() -> IPreset& {
         for (const char* base : {"\\Rock", "\\Pop", "\\Talk\\News"}) ValuesOf(Factory(), base);
         ValuesOf(*fresh, "\\Drive");
         ValuesOf(*fresh, "\\Morning\\Wake");
         // Both calls have to fail: after a failed bulk read alone, the third preset's own read
         // would succeed and the backup would go on.
         unit->FailCall("CopyZAQDataToTB", 1, ZAQ_E_LINK_FAULT);
         unit->FailCall("CopyZAQDataToTB", 2, ZAQ_E_LINK_FAULT);
         return *fresh;
       },
       ZAQ_E_LINK_FAULT},
      // A folder the clean-up cannot remove stands where the file goes.
      {"the third preset's file cannot be written",
       [&]() -> IPreset& {
         // A file left from the round before would keep the folder from being made. With "held"
         // inside, a plain remove of the folder fails because it is not empty.
         std::filesystem::remove(third);
         std::filesystem::create_directories(third + "/held");
         return User();
       },
       ZAQ_E_PC_IO},
  };
  for (const BackupStop& c : cases) {
    // An earlier backup's files: the preset files go, the list file stays.
    ASSERT_EQ(Tools().FileTools->FileSaveBin(Preset::BackupPresetPath(Folder(), 9), {1, 2, 3}), 0);
    WriteList("\\Old\r0\r");
    IPreset& store = c.fault();
    auto progress = Progress();
    host->Sink().Clear();
    EXPECT_EQ(store.SaveAllToPC(Folder()), c.result) << c.what;
    // A fault still armed would hit the restore further down instead of the backup.
    unit->ClearFaults();
    EXPECT_THAT(Percents(*progress), ElementsAre(0, 20, 40)) << c.what;
    ExpectProgressBalanced();
    ASSERT_TRUE(std::filesystem::is_regular_file(Preset::BackupListPath(Folder()))) << c.what;
    // The old entry must be gone although the backup failed; otherwise a restore would pair \Old
    // with the new file 1.
    EXPECT_EQ(List(), "") << c.what;
    for (int i = 1; i <= 2; ++i) EXPECT_TRUE(std::filesystem::exists(Preset::BackupPresetPath(Folder(), i))) << c.what;
    // Asks for a regular file, because in the second case a folder still stands under this name.
    EXPECT_FALSE(std::filesystem::is_regular_file(third)) << c.what;
    EXPECT_FALSE(std::filesystem::exists(Preset::BackupPresetPath(Folder(), 4))) << c.what;
    EXPECT_FALSE(std::filesystem::exists(Preset::BackupPresetPath(Folder(), 9))) << c.what;
    EXPECT_EQ(Restore(), ZAQ_E_NO_FILE) << c.what << ": the folder restores nothing";
    // Takes the blocking folder away with its contents; if nothing has that name, remove_all does
    // nothing.
    std::filesystem::remove_all(third);

    // Nothing wrong was kept: the next run saves every preset as it is.
    ASSERT_EQ(store.SaveAllToPC(Folder()), 0) << c.what;
    FormatUserStore();
    // This also refills the user store for the next round.
    ASSERT_EQ(Restore(), 0) << c.what;
    ExpectSame(before);
    ExpectProgressBalanced();
  }
}

TEST_F(BackupTest, ARestoreThatStopsAtTheThirdPresetKeepsTheFirstTwo) {
  MakePresets();
  const auto before = Snap();
  ASSERT_EQ(User().SaveAllToPC(Folder()), 0);
  const std::string third = Preset::BackupPresetPath(Folder(), 3);
  TB whole;
  ASSERT_EQ(Tools().FileTools->FullFileReadBin(third, whole), 0);
  // Each cut is made from the whole file held in memory, so one case's damage does not carry over
  // into the next.
  auto cutTo = [&](std::size_t length) {
    const TB cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
    ASSERT_EQ(Tools().FileTools->FileSaveBin(third, cut), 0);
  };
  // The last record's length byte and value: without them the file ends
  // right after a name.
  const DSPVars& table = *machine->DSPVars();
  // Starts at 1 for the length byte, and the loop adds the size of the last variable in the group
  // "Preset": a variable of 2 bytes means 3 bytes to cut.
  std::size_t lastValue = 1;
  for (const auto& g : table.Groups())
    if (g.Name == "Preset") lastValue += static_cast<std::size_t>(table.Vars()[static_cast<std::size_t>(g.VarIdx.back())].Size);

  struct Case {
    const char* what;
    // Held as a function so that it runs after the store is reformatted for its case; a preset
    // added earlier would be lost.
    std::function<void()> damage;
    Result result;  // -1: the run-time failure
  };
  const Case cases[] = {
      {"file missing", [&] { std::filesystem::remove(third); }, ZAQ_E_PC_NOT_FOUND},
      {"file cut in its records", [&] { cutTo(whole.size() / 2); }, ZAQ_E_BAD_BUFFER},
      {"file cut right after a name", [&] { cutTo(whole.size() - lastValue); }, ZAQ_E_BAD_BUFFER},
      {"file cut in its header", [&] { cutTo(30); }, -1},
      {"preset already there", [&] {
         // The file is made whole again, so that the preset on the unit stops the restore and not
         // the cut of the case before.
         ASSERT_EQ(Tools().FileTools->FileSaveBin(third, whole), 0);
         ASSERT_EQ(AddUser("\\Morning\\Coffee", Values(9), "Rock", Values(1)), 0);
       }, ZAQ_E_FILE_EXISTS},
  };
  for (const Case& c : cases) {
    FormatUserStore();
    c.damage();
    // Taken after the damage, so that it includes the \Morning\Coffee with other values that the
    // last case adds and the restore must not overwrite.
    const auto onUnit = Snap();
    auto progress = Progress();
    host->Sink().Clear();
    if (c.result == -1) {
      try {
        Restore();
        ADD_FAILURE() << c.what << ": no failure";
      } catch (const RunTimeError& failure) {
        EXPECT_EQ(failure.Number(), kRtSubscript) << c.what;
        EXPECT_THAT(failure.what(), HasSubstr("P3.$$$ (\\Morning\\Coffee)")) << c.what;
      }
    } else {
      EXPECT_EQ(Restore(), c.result) << c.what;
      // Reports().back() needs at least one report.
      ASSERT_FALSE(Reports().empty()) << c.what;
      EXPECT_EQ(Reports().back().code, c.result) << c.what;
    }
    EXPECT_THAT(Percents(*progress), ElementsAre(0, 20, 40)) << c.what << ": no 100 after a failure";
    ExpectProgressBalanced();
    // The first two are back; what was on the unit is as it was.
    auto expected = onUnit;
    // In the last case this makes three presets; in the others the snapshot is empty and these two
    // are the whole store.
    for (const char* name : {"\\Drive", "\\Morning\\Wake"}) expected[name] = before.at(name);
    ExpectSame(expected);
  }
}

TEST_F(BackupTest, TheListFileMayHoldNamesAloneAndAnEmptyOneRestoresNothing) {
  MakePresets();
  const auto before = Snap();
  ASSERT_EQ(User().SaveAllToPC(Folder()), 0);
  struct Case {
    const char* what;
    std::string list;
    Result result;
    std::vector<std::pair<std::string, std::uint8_t>> restored;
  };
  // With a number after the first name the list is read as pairs of name and flags; with a name
  // there it is names alone, restored with flags 0. An empty first item ends the matter even when
  // \Drive follows it.
  const Case cases[] = {
      {"names alone", "\\Drive\r\\Morning\\Wake\r", 0, {{"\\Drive", 0}, {"\\Morning\\Wake", 0}}},
      {"a second name that is a number", "\\Drive\r7\r\\Night\r3\r", 0, {{"\\Drive", 7}, {"\\Night", 3}}},
      {"empty list", "", ZAQ_E_NO_FILE, {}},
      {"first name empty", "\r\\Drive\r", ZAQ_E_NO_FILE, {}},
  };
  for (const Case& c : cases) {
    FormatUserStore();
    WriteList(c.list);
    auto progress = Progress();
    EXPECT_EQ(Restore(), c.result) << c.what;
    // A list with nothing to restore still ends at 100, unlike a restore that stops at a preset.
    EXPECT_EQ(Percents(*progress).back(), 100) << c.what;
    std::vector<std::pair<std::string, std::uint8_t>> restored;
    for (const std::string& name : Names(User())) restored.emplace_back(name, User().Table().Flag(name));
    EXPECT_EQ(restored, c.restored) << c.what;
    ExpectProgressBalanced();
  }
  // Entry n is read from file n, whatever its name.
  FormatUserStore();
  WriteList("\\Drive\r7\r\\Night\r3\r");
  ASSERT_EQ(Restore(), 0);
  // \Night is entry 2 here, and file 2 was saved from \Morning\Wake.
  EXPECT_EQ(ValuesOf(User(), "\\Night"), before.at("\\Morning\\Wake").values);
  std::filesystem::remove(Preset::BackupListPath(Folder()));
  EXPECT_EQ(Restore(), ZAQ_E_NO_FILE) << "no list file at all";
  ExpectProgressBalanced();
}

TEST_F(BackupTest, AFlagsItemThatIsNoByteStopsTheRestore) {
  MakePresets();
  ASSERT_EQ(User().SaveAllToPC(Folder()), 0);
  FormatUserStore();
  // 300 is above 255, the largest value a byte holds.
  WriteList("\\Drive\r1\r\\Night\r300\r");
  host->Sink().Clear();
  EXPECT_EQ(Restore(), ZAQ_E_BAD_TEXT);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_THAT(Reports()[0].text, HasSubstr("\"300\" of \\Night"));
  // The entry before the bad one is already on the unit and stays there; the restore does not take
  // it back.
  EXPECT_EQ(Names(User()), std::vector<std::string>{"\\Drive"});
  ExpectProgressBalanced();
}

TEST_F(BackupTest, ABackupIntoAFolderThatDoesNotExistFailsWithTheWriter) {
  MakePresets();
  auto progress = Progress();
  EXPECT_EQ(User().SaveAllToPC(Folder() + "/missing"), ZAQ_E_PC_NOT_FOUND);
  // No preset gets done, so the 0 stands alone.
  EXPECT_THAT(Percents(*progress), ElementsAre(0));
  ExpectProgressBalanced();
}

}  // namespace
}  // namespace zaq::testing
