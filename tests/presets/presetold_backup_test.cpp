// SPDX-License-Identifier: Apache-2.0
// Backup and restore of a legacy store: round trips over a reformatting, runs
// that stop part way, the forms of the list file, progress, and backups that
// cross between the legacy and the current store.
#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "PresetOldFixture.h"
#include "RunTimeFailure.h"
#include "zaq/presets/BackupFolder.h"
#include "zaq/presets/PresetDates.h"

namespace zaq::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// What a preset must bring back from a backup. The defaulted comparison goes through every field,
// so whole maps of these can be compared in one expectation.
struct Kept {
  TB values;
  std::string factory, dateC, heureC, dateM, heureM;
  bool operator==(const Kept&) const = default;
};

class PresetOldBackupTest : public PresetOldTest {
 protected:
  // Two factory presets and five user presets derived from them, two of
  // them in a folder, each dated differently.
  void MakePresets() {
    // The factory presets come first, because the user presets name them as their bases.
    ASSERT_EQ(Add(Factory(), "\\Rock", Values(1)), 0);
    ASSERT_EQ(Add(Factory(), "\\Pop", Values(2)), 0);
    const std::vector<std::pair<std::string, std::string>> users = {{"\\Drive", "Rock"},
                                                                    {"\\Morning\\Wake", "Pop"},
                                                                    {"\\Morning\\Coffee", "Rock"},
                                                                    {"\\Night", "Pop"},
                                                                    {"\\Weekend", "Rock"}};
    int n = 0;
    for (const auto& [name, factory] : users) {
      TB values = Values(factory == "Rock" ? 1 : 2);
      ++n;
      // Changes thirty bytes of the base's values, seven apart and shifted by the preset's number:
      // for n = 1 the positions 1, 8, 15 and so on, wrapped at the size. Presets sharing a base
      // thus differ from it and from each other.
      for (std::size_t i = 0; i < 30; ++i) values[(i * 7 + static_cast<std::size_t>(n)) % values.size()] ^= 0x5A;
      Dates d;
      // The first preset gets 01/03/2015 and 11:30:00, the second 02/03/2015 and 12:30:00. The
      // fixed leading digit gives two-digit texts only while n stays below 10.
      d.dateC = "0" + std::to_string(n) + "/03/2015";
      d.heureM = "1" + std::to_string(n) + ":30:00";
      ASSERT_EQ(Add(User(), name, values, factory, d, true), 0) << name;
    }
  }
  // Collects every listed preset by name. The name gives the head's place, and the slot in use at
  // that place gives base, dates and times, while the values are read by name. Going by place and
  // not by name keeps two slots with the same name apart.
  std::map<std::string, Kept> Snap(PresetOld& store) {
    std::map<std::string, Kept> all;
    for (const std::string& name : Names(store)) {
      std::uint8_t loc = 0;
      std::int32_t adr = 0;
      EXPECT_EQ(store.GetFatLocAdr(name, loc, adr), 0) << name;
      const auto slot = std::find_if(store.Slots().begin(), store.Slots().end(), [&](const tPresetSlot& s) {
        return !s.Free && s.HeadLoc == loc && s.HeadAdr == adr;
      });
      // Recorded as a failure and skipped, since the end iterator must not be dereferenced below.
      if (slot == store.Slots().end()) {
        ADD_FAILURE() << name << " has no slot";
        continue;
      }
      const tPresetSlot& s = *slot;
      all[name] = Kept{ValuesOf(store, name), s.Factory, s.DateC, s.HeureC, s.DateM, s.HeureM};
    }
    return all;
  }
  // The raw text of the list file. It expects the file to be readable, so a test comparing the
  // result with an empty text also shows that the file exists.
  std::string List() {
    std::string text;
    EXPECT_EQ(Tools().FileTools->FullFileReadText(BackupListPath(Folder()), text), 0);
    return text;
  }
  Result Restore(IPreset& store) {
    bool useFactory = true;
    return store.RestoreAllFromPC(Folder(), useFactory);
  }
  // Puts a new recorder on the unit, so a test sees only the percentages reported from this call
  // on.
  std::shared_ptr<RecordingProgress> Progress() {
    auto progress = std::make_shared<RecordingProgress>();
    unit->SetProgressControl(progress, "ShowPercent");
    return progress;
  }
  // Keeps the percentages in the order they were reported and drops the member names.
  static std::vector<double> Percents(const RecordingProgress& progress) {
    std::vector<double> percents;
    for (const auto& [member, percent] : progress.calls) percents.push_back(percent);
    return percents;
  }
  // A current-format user store on the demo unit's own user table, beside
  // the legacy stores of the machine.
  std::shared_ptr<Preset> CurrentStore() {
    // The store gets the machine's link and its pages before CreateEmpty writes an empty table
    // there. The locals are needed because the call takes its arguments by reference.
    auto store = std::make_shared<Preset>();
    store->SetLink(machine);
    const demo::DemoTable& g = demo::DemoUserPresets();
    store->Loc(Variant::Bytes(g.pages));
    std::uint8_t version = 1, defVersion = 1, flags = 0;
    TB loc = g.pages, temp = g.pages;
    std::int32_t nbDir = g.nbDir, nbFile = g.nbFile, fixed = g.fixedFileSize;
    std::int16_t dirSize = 0, fileSize = g.userFileSize;
    EXPECT_EQ(store->CreateEmpty(version, loc, temp, nbDir, nbFile, defVersion, flags, dirSize, fileSize, fixed), 0);
    return store;
  }
};

TEST_F(PresetOldBackupTest, EveryPresetSurvivesABackupAReformattingAndARestore) {
  MakePresets();
  // Taken before the backup, as the state that the restore has to reproduce.
  const auto before = Snap(User());
  // It wipes out a vacuous pass: were the store empty, the comparisons below would hold without
  // proving anything.
  ASSERT_EQ(before.size(), 5u);
  // Files of an earlier backup stay: the list names the ones that count.
  ASSERT_EQ(Tools().FileTools->FileSaveBin(BackupPresetPath(Folder(), 9), {1, 2, 3}), 0);
  auto progress = Progress();

  ASSERT_EQ(User().SaveAllToPC(Folder()), 0);
  // One report at the start and one after each preset, in steps of 100 / 5 = 20.
  EXPECT_THAT(Percents(*progress), ElementsAre(0, 20, 40, 60, 80, 100));
  EXPECT_EQ(User().ProgressObject(), progress);
  EXPECT_EQ(User().ProgressMethod(), "ShowPercent");
  EXPECT_EQ(List(), "\\Drive\r\\Morning\\Wake\r\\Morning\\Coffee\r\\Night\r\\Weekend\r") << "names alone";
  for (int i = 1; i <= 5; ++i) EXPECT_TRUE(std::filesystem::exists(BackupPresetPath(Folder(), i))) << i;
  EXPECT_TRUE(std::filesystem::exists(BackupPresetPath(Folder(), 9)));
  ExpectProgressBalanced();

  // Empties the store, so whatever is found after the restore came from the files.
  ASSERT_EQ(Format(User(), kLegacyUserLocs), 0);
  progress->calls.clear();
  ASSERT_EQ(Restore(User()), 0);
  // The fifth preset already brings 100, and the end of a successful restore reports it once more.
  EXPECT_THAT(Percents(*progress), ElementsAre(0, 20, 40, 60, 80, 100, 100));
  ExpectProgressBalanced();
  EXPECT_EQ(Snap(User()), before);
  // A new store has nothing in memory, so this compares what was written on the unit and not what
  // the restoring store remembers.
  auto fresh = Store(kLegacyUserLocs);
  EXPECT_EQ(Snap(*fresh), before) << "as read afresh from the unit";
  EXPECT_TRUE(Reports().empty());
}

TEST_F(PresetOldBackupTest, ABackupThatStopsPartWayRestoresNothing) {
  ASSERT_EQ(Add(Factory(), "\\Rock", Values(1)), 0);
  ASSERT_EQ(Add(Factory(), "\\Pop", Values(2)), 0);
  ASSERT_EQ(Add(User(), "\\Drive", Values(1), "Rock", {}, true), 0);
  ASSERT_EQ(Add(User(), "\\Night", Values(2), "Pop", {}, true), 0);
  ASSERT_EQ(Add(User(), "\\Third", Values(3), "Pop", {}, true), 0);
  ASSERT_EQ(Add(User(), "\\Weekend", Values(4), "Rock", {}, true), 0);
  const std::string third = BackupPresetPath(Folder(), 3);
  std::shared_ptr<PresetOld> other;
  const BackupStop cases[] = {
      {"the third preset's file cannot be written: a folder stands in its place",
       [&]() -> IPreset& {
         // A folder at the file's path makes the write fail while the folder around it stays
         // writable.
         std::filesystem::create_directories(third);
         return User();
       },
       ZAQ_E_PC_IO},
      // Another host's store, with the first two presets' values in its
      // memory: the third's read is the run's only transfer.
      {"the third preset's values cannot be read",
       [&]() -> IPreset& {
         // Kept in a variable outside the lambda, because the returned reference must stay valid
         // until the end of the round.
         other = Store(kLegacyUserLocs);
         ValuesOf(*other, "\\Drive");
         ValuesOf(*other, "\\Night");
         // Set after the first two presets were read into memory, so the first transfer to fail is
         // that of the third.
         unit->FailCall("CopyZAQDataToTB", 1, ZAQ_E_LINK_FAULT);
         return *other;
       },
       ZAQ_E_LINK_FAULT},
  };
  for (const BackupStop& c : cases) {
    // Prepares the fault and names the store to back up, so it must run before the backup.
    IPreset& store = c.fault();
    auto progress = Progress();
    EXPECT_EQ(store.SaveAllToPC(Folder()), c.result) << c.what << ": any failure ends the run";
    unit->ClearFaults();
    // With four presets each counts 25, and the run stops while the third is handled, so 75 and
    // 100 never appear.
    EXPECT_THAT(Percents(*progress), ElementsAre(0, 25, 50)) << c.what;
    // The list is there but empty, although two preset files were written. That is what keeps an
    // unfinished backup from being restored below.
    EXPECT_EQ(List(), "") << c.what;
    EXPECT_TRUE(std::filesystem::exists(BackupPresetPath(Folder(), 2))) << c.what;
    // Tests for a regular file and not for mere existence, since in the first case a folder stands
    // at this path.
    EXPECT_FALSE(std::filesystem::is_regular_file(third)) << c.what;
    EXPECT_FALSE(std::filesystem::exists(BackupPresetPath(Folder(), 4))) << c.what;
    ExpectProgressBalanced();
    // Takes away the folder of the first case, which would otherwise make the second fail for the
    // wrong reason. Where nothing is there, the call does nothing.
    std::filesystem::remove(third);
    EXPECT_TRUE(Reports().empty()) << c.what;
  }

  ASSERT_EQ(Format(User(), kLegacyUserLocs), 0);
  // The files of the first two presets are still in the folder, but the empty list names none of
  // them.
  EXPECT_EQ(Restore(User()), ZAQ_E_NO_FILE);
  EXPECT_TRUE(Names(User()).empty());

  // A folder the writer cannot reach fails with the writer's code.
  auto progress = Progress();
  EXPECT_EQ(User().SaveAllToPC(Folder() + "/missing"), ZAQ_E_PC_NOT_FOUND);
  // Only the starting report: the run ends before any preset is done.
  EXPECT_THAT(Percents(*progress), ElementsAre(0));
  ExpectProgressBalanced();
}

// Slots another writer left: one naming a folder not in use, one under a
// path the store already lists. Each is saved from its own slot.
TEST_F(PresetOldBackupTest, OddHeadersAreBackedUpUnderTheRootAndNeverStopTheRun) {
  ASSERT_EQ(Add(Factory(), "\\Rock", Values(1)), 0);
  ASSERT_EQ(Add(User(), "\\Show\\Live", Values(2), "Rock", {}, true), 0);
  ASSERT_EQ(Add(User(), "\\Drive", Values(3), "Rock", {}, true), 0);
  // Written straight to the unit, past the store: each header at 0x300 or 0x400 with its values at
  // 0x3000 or 0x4000. The user store does not know of them, so a new one is made to read the
  // slots.
  unit->PokeBlock(0x60, 0x300, Header("Odd", 4));
  unit->PokeBlock(0x60, 0x3000, Values(4));
  unit->PokeBlock(0x60, 0x400, Header("Drive", 9));
  unit->PokeBlock(0x60, 0x4000, Values(5));
  auto other = Store(kLegacyUserLocs);
  ASSERT_EQ(other->SaveAllToPC(Folder()), 0);
  // \Drive is listed twice, once for each slot, and the slot with the unused folder appears under
  // the root.
  EXPECT_EQ(List(), "\\Show\\Live\r\\Drive\r\\Odd\r\\Drive\r");

  ASSERT_EQ(Format(User(), kLegacyUserLocs), 0);
  ASSERT_EQ(Restore(User()), 0);
  // The second \Drive finds its name taken and is restored as \Drive (1).
  EXPECT_THAT(Names(User()), ElementsAre("\\Show\\Live", "\\Drive", "\\Odd", "\\Drive (1)"));
  const auto restored = Snap(*Store(kLegacyUserLocs));
  EXPECT_EQ(restored.at("\\Show\\Live").values, Values(2));
  // The two presets named Drive must get the values of their own slots, 3 and 5. A backup that
  // looked them up by name would have saved the same values twice.
  EXPECT_EQ(restored.at("\\Drive").values, Values(3));
  EXPECT_EQ(restored.at("\\Odd").values, Values(4));
  EXPECT_EQ(restored.at("\\Drive (1)").values, Values(5));
  EXPECT_EQ(restored.at("\\Odd").factory, "\\Rock") << "a header without a base takes the first factory preset";
  EXPECT_TRUE(Reports().empty());
}

// A preset added without its factory base names itself; saved, it takes the
// first factory preset as its base, so a backup never stops at it.
TEST_F(PresetOldBackupTest, APresetWithoutItsFactoryBaseIsSavedOnTheFirstFactoryPreset) {
  ASSERT_EQ(Add(Factory(), "\\Rock", Values(1)), 0);
  ASSERT_EQ(Add(Factory(), "\\Pop", Values(2)), 0);
  ASSERT_EQ(Add(User(), "\\Orphan", Values(3)), 0);
  // Without a factory base, the slot holds the preset's own name in its place.
  ASSERT_EQ(User().Slots()[0].Factory, "Orphan");
  const std::string file = Folder() + "/orphan.pst";
  ASSERT_EQ(User().SavePresetToPC(file, "\\Orphan"), 0);
  bool useFactory = true;
  TB specific(4, 0);
  ASSERT_EQ(User().AddPresetFromPC(file, "\\Again", useFactory, 0, specific), 0);
  // The new preset takes the second slot. Its base came from the file's header, which shows that
  // the save had already replaced the missing base.
  EXPECT_EQ(User().Slots()[1].Factory, "\\Rock");
  EXPECT_EQ(ValuesOf(User(), "\\Again"), Values(3));
  ASSERT_EQ(User().SaveAllToPC(Folder()), 0);
}

TEST_F(PresetOldBackupTest, TheListMayHoldFlagsItemsAndAnEmptyOrMissingListRestoresNothing) {
  MakePresets();
  const auto before = Snap(User());
  ASSERT_EQ(User().SaveAllToPC(Folder()), 0);
  struct Case {
    const char* what;
    std::string list;
    Result result;
    std::vector<std::string> restored;
  };
  // In the second row the items 7 and 300 do not count as entries: \Morning\Wake is still the
  // second preset and read from the second file. An item above 255, too large for one byte, does
  // not stop the run either.
  const Case cases[] = {
      {"names alone", "\\Drive\r\\Morning\\Wake\r", 0, {"\\Drive", "\\Morning\\Wake"}},
      {"with flags items, which are passed over",
       "\\Drive\r7\r\\Morning\\Wake\r300\r",
       0,
       {"\\Drive", "\\Morning\\Wake"}},
      {"empty list", "", ZAQ_E_NO_FILE, {}},
      {"first name empty", "\r\\Drive\r", ZAQ_E_NO_FILE, {}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Format(User(), kLegacyUserLocs), 0);
    // Only the list is replaced; the preset files of the one backup above serve every round.
    ASSERT_EQ(Tools().FileTools->FileSaveTxt(BackupListPath(Folder()), c.list), 0);
    auto progress = Progress();
    EXPECT_EQ(Restore(User()), c.result) << c.what;
    // Progress ends at 100 even when the list names nothing, unlike a restore that fails at a
    // preset.
    EXPECT_EQ(Percents(*progress).back(), 100) << c.what;
    EXPECT_EQ(Names(User()), c.restored) << c.what;
    // Entry n is read from file n: here the presets of those places.
    for (const std::string& name : c.restored) EXPECT_EQ(ValuesOf(User(), name), before.at(name).values) << c.what;
    ExpectProgressBalanced();
  }
  std::filesystem::remove(BackupListPath(Folder()));
  ASSERT_EQ(Format(User(), kLegacyUserLocs), 0);
  EXPECT_EQ(Restore(User()), ZAQ_E_NO_FILE) << "no list file at all";
  EXPECT_TRUE(Reports().empty());
}

TEST_F(PresetOldBackupTest, ARestoreThatFailsAtTheThirdPresetKeepsTheFirstTwo) {
  MakePresets();
  const auto before = Snap(User());
  ASSERT_EQ(User().SaveAllToPC(Folder()), 0);
  const std::string third = BackupPresetPath(Folder(), 3);
  TB whole;
  // The intact bytes are kept in memory, because each case damages the file on disk and the next
  // starts from the whole again.
  ASSERT_EQ(Tools().FileTools->FullFileReadBin(third, whole), 0);
  // Writes the first bytes of the intact file in place of the third preset's file. It also makes
  // the file anew after the case that removed it.
  auto cutTo = [&](std::size_t length) {
    const TB cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
    ASSERT_EQ(Tools().FileTools->FileSaveBin(third, cut), 0);
  };
  struct Case {
    const char* what;
    std::function<void()> damage;
    Result result;  // -1: the run-time failure
  };
  // Each case lets the first two presets through and fails at the third. In the last one the file
  // is whole again, but 28 fillers leave just two free slots, which the first two presets take.
  const Case cases[] = {
      {"file missing", [&] { std::filesystem::remove(third); }, ZAQ_E_PC_NOT_FOUND},
      {"file cut in its records", [&] { cutTo(whole.size() / 2); }, ZAQ_E_BAD_BUFFER},
      {"file cut in its header", [&] { cutTo(30); }, -1},
      {"no free slot left",
       [&] {
         ASSERT_EQ(Tools().FileTools->FileSaveBin(third, whole), 0);
         for (int i = 0; i < 28; ++i) ASSERT_EQ(Add(User(), "\\Filler" + std::to_string(i), Values(i)), 0);
       },
       ZAQ_E_NO_FILE_SLOT},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Format(User(), kLegacyUserLocs), 0);
    c.damage();
    // Taken after the damage and not before, because the last case adds its fillers there and they
    // must survive the restore.
    const auto onUnit = Snap(User());
    auto progress = Progress();
    host->Sink().Clear();
    // A file cut in its header ends in a thrown run-time failure, not in a result code. Its
    // message must name both the file and the preset, since the failure number alone would not
    // tell which one was bad.
    if (c.result == -1) {
      try {
        Restore(User());
        ADD_FAILURE() << c.what << ": no failure";
      } catch (const RunTimeError& failure) {
        EXPECT_EQ(failure.Number(), kRtSubscript) << c.what;
        EXPECT_THAT(failure.what(), HasSubstr("P3.$$$ (\\Morning\\Coffee)")) << c.what;
      }
    } else {
      EXPECT_EQ(Restore(User()), c.result) << c.what;
      ASSERT_EQ(Reports().size(), 1u) << c.what;
      EXPECT_EQ(Reports()[0].code, c.result) << c.what;
    }
    EXPECT_THAT(Percents(*progress), ElementsAre(0, 20, 40)) << c.what << ": no 100 after a failure";
    ExpectProgressBalanced();
    // What was on the unit before, plus the two presets restored ahead of the failure: nothing is
    // rolled back and nothing else is touched.
    auto expected = onUnit;
    for (const char* name : {"\\Drive", "\\Morning\\Wake"}) expected[name] = before.at(name);
    EXPECT_EQ(Snap(*Store(kLegacyUserLocs)), expected) << c.what;
  }
}

TEST_F(PresetOldBackupTest, ABackupOfTheCurrentStoreRestoresIntoTheLegacyStore) {
  ASSERT_EQ(Add(Factory(), "\\Rock", Values(1)), 0);
  ASSERT_EQ(Add(Factory(), "\\Pop", Values(2)), 0);
  auto current = CurrentStore();
  // The flags 0x01, 0x80 and 0x00 appear in the list as the decimal items 1, 128 and 0.
  const std::vector<std::tuple<std::string, int, std::string, std::uint8_t>> presets = {
      {"\\Drive", 1, "Rock", 0x01}, {"\\Morning\\Wake", 2, "Pop", 0x80}, {"\\Night", 3, "Rock", 0x00}};
  for (const auto& [name, seed, factory, flags] : presets) {
    TB buffer = Buffer(Values(seed), factory, {"02/02/2020", "03/03/2021", "04:05:06", "07:08:09"});
    bool useFactory = true;
    TB specific(4, 0);
    ASSERT_EQ(current->AddPresetFromBuffer(buffer, name, useFactory, flags, specific), 0) << name;
  }
  ASSERT_EQ(current->SaveAllToPC(Folder()), 0);
  ASSERT_EQ(List(), "\\Drive\r1\r\\Morning\\Wake\r128\r\\Night\r0\r") << "the current store lists flags";

  // The legacy store passes over the flags items, so the three names must still match files 1 to
  // 3.
  ASSERT_EQ(Restore(User()), 0);
  EXPECT_THAT(Names(User()), ElementsAre("\\Drive", "\\Morning\\Wake", "\\Night"));
  EXPECT_THAT(FolderNames(User()), ElementsAre("Morning"));
  // Read through a new legacy store, so the check covers the headers and values on the unit.
  const auto restored = Snap(*Store(kLegacyUserLocs));
  for (const auto& [name, seed, factory, flags] : presets) {
    const Kept& k = restored.at(name);
    EXPECT_EQ(k.values, Values(seed)) << name;
    EXPECT_EQ(k.factory, "\\" + factory) << name << ": the current store names its base by path";
    EXPECT_EQ(k.dateC, "02/02/2020") << name;
    EXPECT_EQ(k.heureM, "07:08:09") << name;
  }
  EXPECT_TRUE(Reports().empty());
}

TEST_F(PresetOldBackupTest, ABackupOfTheLegacyStoreRestoresIntoTheCurrentStore) {
  MakePresets();
  const auto before = Snap(User());
  ASSERT_EQ(User().SaveAllToPC(Folder()), 0);
  auto current = CurrentStore();
  ASSERT_EQ(Restore(*current), 0);
  // The two stores need not list their presets in the same order, so only the sets of names are
  // compared.
  auto sorted = [](std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
  };
  EXPECT_EQ(sorted(Names(*current)), sorted(Names(User())));
  for (const auto& [name, kept] : before) {
    EXPECT_EQ(ValuesOf(*current, name), kept.values) << name;
    EXPECT_EQ(current->Table().Flag(name), 0) << name << ": a list of names alone gives flags 0";
    TB info;
    ASSERT_EQ(current->Table().GetFileOtherInfo(name, info), 0);
    // Bytes 0 to 2 hold the first date and 9 to 11 the last time. Turned back into text, they must
    // equal what the legacy slot held.
    EXPECT_EQ(DateText(info[0], info[1], info[2]), kept.dateC) << name;
    EXPECT_EQ(TimeText(info[9], info[10], info[11]), kept.heureM) << name;
    // The current entry refers to the legacy factory preset's slot.
    std::string base;
    // Joins the two address bytes again, high byte first: 0x02 and 0x10 give 0x210. The legacy
    // factory store must then find a preset whose head lies at that place.
    EXPECT_EQ(Factory().FindWithLocAdr(base, info[12], info[13] * 256 + info[14]), 0) << name;
    EXPECT_EQ(base, "\\" + kept.factory) << name;
  }
  EXPECT_TRUE(Reports().empty());
}

}  // namespace
}  // namespace zaq::testing
