// SPDX-License-Identifier: Apache-2.0
// zaqctl snapshot restore: a unit brought to the state a snapshot folder
// keeps, writing only what differs, presets before the tables that recall
// them; damaged folders and other units' refused with nothing written.
#include <gmock/gmock.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "ImageTest.h"
#include "PowerCut.h"
#include "SnapshotFixture.h"
#include "zaq/presets/BackupFolder.h"
#include "zaq/services/ResultCodes.h"
#include "zaq/tables/TableSupport.h"
#include "zaqctl/session/Session.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using nlohmann::json;
using zaq::testing::Args;
using zaq::testing::FileBytes;
using zaq::testing::RunResult;
using zaq::testing::RunZaqctl;
using zaq::testing::SaveSnapshotFolder;
using zaq::testing::WriteFileBytes;
namespace fs = std::filesystem;

// (area, name, change) of each change a restore lists.
using Listed = std::set<std::tuple<std::string, std::string, std::string>>;

class SnapshotRestoreTest : public zaq::testing::ImageTest {
 protected:
  void SetUp() override {
    ImageTest::SetUp();
    snapshot = dir / "snapshot";
    SaveSnapshotFolder(image, snapshot);
    saved = zaq::testing::FolderItems(snapshot);
    passwords = Passwords();
  }

  RunResult Restore(Args more = {}) {
    Args args = {"snapshot", "restore", snapshot.string()};
    args.insert(args.end(), more.begin(), more.end());
    return Zaqctl(args);
  }

  Listed Changes(Args more = {}) {
    more.insert(more.begin(), "--json");
    const auto r = Restore(more);
    EXPECT_EQ(r.status, 0) << r.err;
    Listed listed;
    if (r.status != 0) return listed;
    const json document = json::parse(r.out);
    for (const auto& c : document["changes"])
      listed.insert({c["area"].get<std::string>(), c["name"].get<std::string>(), c["change"].get<std::string>()});
    return listed;
  }

  std::string Passwords() { return Zaqctl({"--json", "passwords", "show", "--reveal"}).out; }

  // The unit holds what the snapshot keeps: every item as a snapshot of it
  // gives it again, and the same password table.
  void ExpectUnitEqualsSnapshot() {
    const fs::path again = dir / "again";
    SaveSnapshotFolder(image, again);
    auto now = zaq::testing::FolderItems(again), wanted = saved;
    // Sealed afresh on every export: compared as the table shows.
    now.erase("passwords.img");
    wanted.erase("passwords.img");
    for (const auto& [path, bytes] : wanted) {
      const auto it = now.find(path);
      if (it == now.end())
        ADD_FAILURE() << path << " is not on the unit";
      else
        EXPECT_TRUE(it->second == bytes) << path << " differs";
    }
    for (const auto& [path, bytes] : now) EXPECT_TRUE(wanted.count(path)) << path << " is on the unit only";
    EXPECT_EQ(Passwords(), passwords);
  }

  // The changes every area of the demo unit takes: a preset replaced by
  // another's values, one removed and one added (that the scheduler
  // recalls), a scheduled entry and a settings variable changed, a file
  // replaced, the sealed one removed, one added in a folder of its own,
  // and a password.
  void ChangeEveryArea() {
    const std::string club = (dir / "club.pst").string(), note = (dir / "note.txt").string();
    std::ofstream(note) << "changed\n";
    for (const Args& args : std::vector<Args>{
             {"presets", "export", "\\Weekend\\Club Night", club},
             {"presets", "rm", "\\Evening Jazz"},
             {"presets", "import", club, "\\Evening Jazz"},
             {"presets", "rm", "\\Classical Sunday"},
             {"presets", "import", club, "\\Weekend\\Extra"},
             {"vars", "set", "Output_Level", "0102"},
             {"files", "put", note, "/Firmware/Release.txt", "--replace"},
             {"files", "rm", "/Secure/Licence.txt"},
             {"files", "put", note, "/Studio/Notes.txt"}}) {
      const auto r = Zaqctl(args);
      ASSERT_EQ(r.status, 0) << args[0] << " " << args[1] << ": " << r.err;
    }
    std::string week = Zaqctl({"schedule", "lines"}).out;
    const std::string from = "1;0;Monday;6;0;0;Action;Commut;\\Morning\\Drive Time;0;0";
    ASSERT_NE(week.find(from), std::string::npos);
    week.replace(week.find(from), from.size(), "1;0;Monday;7;15;0;Action;Commut;\\Weekend\\Extra;0;0");
    ASSERT_EQ(Zaqctl({"schedule", "load-lines", "-"}, true, week).status, 0);
    ASSERT_EQ(Zaqctl({"passwords", "set", "User", "--stdin"}, true, "8152\n").status, 0);
  }

  fs::path snapshot;
  std::map<std::string, std::string> saved;
  std::string passwords;
};

TEST_F(SnapshotRestoreTest, RestoreOntoAFormattedStoreGivesBackTheSnapshotsUnit) {
  // Formatting empties every entry that recalled a preset.
  ASSERT_EQ(Zaqctl({"presets", "format", "--yes"}).status, 0);
  const auto r = Restore();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("add      \\Evening Jazz"));
  EXPECT_THAT(r.out, HasSubstr("write    scheduler"));
  ExpectUnitEqualsSnapshot();
  EXPECT_THAT(Restore().out, HasSubstr("nothing to change"));
}

// The dry run lists exactly what differs and leaves the image as it was;
// the restore then writes it, and nothing is left to change.
TEST_F(SnapshotRestoreTest, ADryRunListsWhatDiffersAndTheRestoreWritesIt) {
  ChangeEveryArea();
  const std::string before = ImageBytes();
  const Listed expected = {{"presets", "\\Evening Jazz", "replace"},
                           {"presets", "\\Classical Sunday", "add"},
                           {"presets", "\\Weekend\\Extra", "remove"},
                           {"presets", "\\Weekend\\Club Night", "reorder"},
                           {"tables", "scheduler", "write"},
                           {"settings", "Settings", "write"},
                           {"passwords", "password table", "write"},
                           {"files", "\\Firmware\\Release.txt", "replace"},
                           {"files", "\\Secure\\Licence.txt", "add"},
                           {"files", "\\Studio\\Notes.txt", "remove"},
                           {"files", "\\Studio", "remove"}};
  EXPECT_EQ(Changes({"--dry-run"}), expected);
  EXPECT_TRUE(ImageBytes() == before) << "a dry run writes nothing";
  const auto text = Restore({"--dry-run"});
  EXPECT_THAT(text.out, HasSubstr("would change 11 items (nothing was written)"));
  // Names, never the text of a password.
  EXPECT_THAT(text.out + text.err, Not(HasSubstr("8152")));
  EXPECT_THAT(text.out, HasSubstr("settings   write    Settings (Output_Level)"));

  EXPECT_EQ(Changes(), expected);
  ExpectUnitEqualsSnapshot();
  EXPECT_EQ(Changes({"--dry-run"}), Listed{});

  // The change log holds the restore once, by what it changed (the dry runs
  // wrote nothing and left no record), and no password text.
  const auto log = Zaqctl({"--json", "log"});
  ASSERT_EQ(log.status, 0) << log.err;
  EXPECT_THAT(log.out, Not(HasSubstr("8152")));
  std::vector<json> restores;
  const json records = json::parse(log.out)["records"];
  for (const json& record : records)
    if (record["command"] == "snapshot restore") restores.push_back(record);
  ASSERT_EQ(restores.size(), 1u) << log.out;
  EXPECT_EQ(restores[0]["changed"].size(), expected.size());
  EXPECT_EQ(restores[0]["changed"][0], (json{{"what", "preset"}, {"name", "\\Evening Jazz"}}));
  EXPECT_EQ(restores[0]["changed"].back(), (json{{"what", "folder"}, {"name", "\\Studio"}}));
}

TEST_F(SnapshotRestoreTest, OnlyTheAreasNamedAreRestored) {
  ChangeEveryArea();
  // The snapshot's scheduler recalls a preset the unit lacks: its lines are
  // all refused before anything is written.
  const std::string before = ImageBytes();
  const auto tables = Restore({"--only", "tables"});
  EXPECT_EQ(tables.status, 1);
  EXPECT_THAT(tables.err, HasSubstr("Classical Sunday"));
  EXPECT_THAT(tables.err, HasSubstr("nothing was written"));
  EXPECT_TRUE(ImageBytes() == before);
  const Listed presets = Changes({"--only", "presets,settings"});
  for (const auto& [area, name, change] : presets) EXPECT_TRUE(area == "presets" || area == "settings") << area;
  EXPECT_EQ(presets.size(), 4u) << "no preset is added again for its place alone";
  // The rest is left for the other areas, and the presets' order for a run
  // that writes the tables too.
  const Listed rest = Changes({"--dry-run"});
  EXPECT_EQ(rest.size(), 9u);
  for (const auto& [area, name, change] : rest)
    EXPECT_TRUE(area == "tables" || area == "passwords" || area == "files" || (area == "presets" && change == "reorder"))
        << area << " " << name << " " << change;
  const auto bad = Restore({"--only", "presets,layout"});
  EXPECT_EQ(bad.status, 2);
}

// Tables whose lines are the snapshot's still lose the entries of a preset
// the restore removes and adds again: they are written back. Without the
// tables (--only presets) the emptied entries are named, and no preset is
// added again for its place alone.
TEST_F(SnapshotRestoreTest, EntriesOfAPresetAddedAgainAreWrittenBack) {
  const std::string jazz = (dir / "jazz.pst").string();
  ASSERT_EQ(Zaqctl({"presets", "export", "\\Evening Jazz", jazz}).status, 0);
  ASSERT_EQ(Zaqctl({"presets", "rm", "\\Evening Jazz"}).status, 0);
  ASSERT_EQ(Zaqctl({"presets", "import", jazz, "\\Evening Jazz"}).status, 0);
  ASSERT_EQ(Zaqctl({"schedule", "load-lines", (snapshot / "schedule.lines").string()}).status, 0);
  const fs::path changed = dir / "changed.zaqunit";
  fs::copy_file(image, changed);
  EXPECT_EQ(Changes({"--dry-run"}), (Listed{{"presets", "\\Evening Jazz", "replace"},
                                           {"presets", "\\Weekend\\Club Night", "reorder"},
                                           {"presets", "\\Classical Sunday", "reorder"},
                                           {"tables", "scheduler", "write"}}));
  EXPECT_EQ(Restore().status, 0);
  ExpectUnitEqualsSnapshot();

  fs::copy_file(changed, image, fs::copy_options::overwrite_existing);
  const auto presets = Restore({"--only", "presets"});
  ASSERT_EQ(presets.status, 0) << presets.err;
  EXPECT_THAT(presets.out, HasSubstr("1 item"));
  EXPECT_THAT(presets.err, HasSubstr("emptied scheduled action 3 (Monday 19:30:00): it recalled \\Evening Jazz"));
}

// Every problem of the folder is named, with status 3, before the unit is
// opened: the image keeps its bytes.
TEST_F(SnapshotRestoreTest, ADamagedSnapshotIsRefusedAndNothingIsWritten) {
  const std::string source = (dir / "source.zaqunit").string();
  fs::copy_file(image, source);
  ASSERT_EQ(Zaqctl({"presets", "format", "--yes"}).status, 0);
  const std::string before = ImageBytes();
  const std::string item = "presets/P2.$$$";
  ASSERT_TRUE(saved.count(item));
  struct Case {
    const char* name;
    std::function<void()> damage;
    const char* said;
  };
  const std::vector<Case> cases = {
      {"one byte of an item changed",
       [&] {
         std::string bytes = saved.at(item);
         bytes[bytes.size() / 2] ^= 0x01;
         WriteFileBytes(snapshot / item, bytes);
       },
       "presets/P2.$$$: its bytes are not those the manifest names (damaged)"},
      {"an item missing", [&] { fs::remove(snapshot / "schedule.lines"); }, "schedule.lines: missing"},
      {"a file the manifest does not name", [&] { WriteFileBytes(snapshot / "settings/Extra.set", "x"); },
       "settings/Extra.set: not named by the manifest"},
      {"a file files.lines does not name",
       [&] {
         WriteFileBytes(snapshot / "files/Stray.txt", "stray");
         zaq::testing::WriteManifest(snapshot, json::parse(FileBytes(snapshot / "snapshot.json"))["unit"]);
       },
       "files/Stray.txt: a file files.lines does not name"},
      {"an item no snapshot holds",
       [&] {
         WriteFileBytes(snapshot / "notes.txt", "mine");
         zaq::testing::WriteManifest(snapshot, json::parse(FileBytes(snapshot / "snapshot.json"))["unit"]);
       },
       "notes.txt: not an item a snapshot holds"},
      {"a file line with the flag of a later part",
       [&] {
         std::string lines = saved.at("files.lines");
         const std::string from = "files/PCInfo/PCInfo.txt\t0\t";
         ASSERT_NE(lines.find(from), std::string::npos);
         lines.replace(lines.find(from), from.size(), "files/PCInfo/PCInfo.txt\t16\t");
         WriteFileBytes(snapshot / "files.lines", lines);
         zaq::testing::WriteManifest(snapshot, json::parse(FileBytes(snapshot / "snapshot.json"))["unit"]);
       },
       "the flags '16' are not those of a file"},
      {"a preset the list names without its file",
       [&] {
         fs::remove(snapshot / item);
         zaq::testing::WriteManifest(snapshot, json::parse(FileBytes(snapshot / "snapshot.json"))["unit"]);
       },
       "the file P2.$$$ of \\Morning\\News Hour is missing"},
      {"a manifest of another form", [&] { WriteFileBytes(snapshot / "snapshot.json", "{\"format\": \"x\"}"); },
       "not a manifest of the form"},
      {"a manifest of another product",
       [&] {
         json manifest = json::parse(FileBytes(snapshot / "snapshot.json"));
         manifest["unit"]["product"] = "Studio Engine";
         WriteFileBytes(snapshot / "snapshot.json", manifest.dump(2));
       },
       "keeps a Studio Engine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SaveSnapshotFolder(source, snapshot);
    c.damage();
    for (const Args& more : {Args{}, Args{"--dry-run"}}) {
      const auto r = Restore(more);
      EXPECT_EQ(r.status, 3) << r.out;
      EXPECT_THAT(r.err, HasSubstr(c.said));
      EXPECT_THAT(r.err, HasSubstr("nothing was written"));
    }
    EXPECT_TRUE(ImageBytes() == before);
  }
}

// A snapshot of the other generation gives its presets alone (those the unit
// lacks are added, by variable name, as presets restore carries them); the
// rest of it is refused, as is a snapshot of another product.
TEST_F(SnapshotRestoreTest, AnotherGenerationGivesItsPresetsAloneAndAnotherProductNothing) {
  const std::string legacy = (dir / "legacy.zaqunit").string();
  ASSERT_EQ(RunZaqctl({"unit", "create", "--from", "demo-legacy", legacy}).status, 0);
  SaveSnapshotFolder(legacy, snapshot);
  ASSERT_EQ(Zaqctl({"presets", "format", "--yes"}).status, 0);
  const std::string before = ImageBytes();
  const auto refused = Restore();
  EXPECT_EQ(refused.status, 3);
  EXPECT_THAT(refused.err, HasSubstr("only presets carry across generations (--only presets)"));
  EXPECT_TRUE(ImageBytes() == before);
  const Listed added = Changes({"--only", "presets"});
  EXPECT_EQ(added, (Listed{{"presets", "\\Morning\\Drive Time", "add"},
                           {"presets", "\\Morning\\News Hour", "add"},
                           {"presets", "\\Late Jazz", "add"},
                           {"presets", "\\Weekend\\Club Night", "add"}}));
  // Held already: kept as they are, never compared across the generations.
  const auto again = Zaqctl({"--json", "snapshot", "restore", snapshot.string(), "--only", "presets"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(json::parse(again.out)["changes"].size(), 0u);
  EXPECT_EQ(json::parse(again.out)["kept"].size(), 4u);

  const std::string twin = (dir / "twin.zaqunit").string();
  ASSERT_EQ(RunZaqctl({"unit", "create", "--from", "demo-type1", twin}).status, 0);
  SaveSnapshotFolder(image, snapshot);
  const std::string twinBytes = FileBytes(twin);
  const auto other = RunZaqctl({"--unit", twin, "snapshot", "restore", snapshot.string(), "--only", "presets"});
  EXPECT_EQ(other.status, 3);
  EXPECT_THAT(other.err, HasSubstr("and this unit is a Tone Shaper Twin"));
  EXPECT_TRUE(FileBytes(twin) == twinBytes);
}

// A legacy store removes presets by folder: the folder of a preset that
// differs goes, and the snapshot's presets of it come back.
TEST_F(SnapshotRestoreTest, ALegacyUnitGetsItsPresetsAndSettingsBack) {
  const std::string legacy = (dir / "legacy.zaqunit").string();
  ASSERT_EQ(RunZaqctl({"unit", "create", "--from", "demo-legacy", legacy}).status, 0);
  SaveSnapshotFolder(legacy, snapshot);
  const auto items = zaq::testing::FolderItems(snapshot);
  const auto on = [&](Args args) {
    args.insert(args.begin(), {"--unit", legacy});
    return RunZaqctl(args);
  };
  ASSERT_EQ(on({"presets", "rmdir", "\\Morning"}).status, 0);
  ASSERT_EQ(on({"vars", "set", "Output_Level", "0102"}).status, 0);
  const auto r = on({"--json", "snapshot", "restore", snapshot.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(json::parse(r.out)["changes"].size(), 3u) << r.out;
  const fs::path again = dir / "again";
  SaveSnapshotFolder(legacy, again);
  EXPECT_TRUE(zaq::testing::FolderItems(again) == items);

  EXPECT_THAT(r.err, HasSubstr("the legacy flat file table is left as it is"));

  // Its flat file table removes no single file: asked for by name, it is
  // refused with nothing written.
  const std::string before = FileBytes(legacy);
  const auto flat = on({"snapshot", "restore", snapshot.string(), "--only", "presets,settings,files"});
  EXPECT_EQ(flat.status, 1);
  EXPECT_THAT(flat.err, HasSubstr("nothing was written; --only presets,settings leaves it out"));
  EXPECT_TRUE(FileBytes(legacy) == before);
  EXPECT_EQ(on({"snapshot", "restore", snapshot.string(), "--only", "presets,settings"}).status, 0);
}

// A unit whose description is gone is identified with the snapshot's copy
// of it (--describe), and the restore gives it back.
TEST_F(SnapshotRestoreTest, AUnitWithoutItsDescriptionGetsItBackWithTheSnapshotsCopy) {
  ASSERT_EQ(Zaqctl({"files", "rm", "/PCInfo/PCInfo.txt"}).status, 0);
  EXPECT_EQ(Restore({"--dry-run"}).status, 1);
  const std::string description = (snapshot / "files" / "PCInfo" / "PCInfo.txt").string();
  const auto r = Zaqctl({"--describe", description, "--json", "snapshot", "restore", snapshot.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The folder's other file goes after it again, as the snapshot lists them.
  const json changes = json::parse(r.out)["changes"];
  ASSERT_EQ(changes.size(), 2u) << changes.dump();
  EXPECT_EQ(changes[0]["name"], "\\PCInfo\\PCInfo.txt");
  EXPECT_EQ(changes[0]["change"], "add");
  EXPECT_EQ(changes[1]["name"], "\\PCInfo\\Broadcaster.txt");
  EXPECT_EQ(changes[1]["change"], "reorder");
  ExpectUnitEqualsSnapshot();
}

// The preset a scheduled entry of the old tables or of the snapshot's names,
// for every entry in use: "\Morning\Drive Time" of "...;Action;Commut;
// \Morning\Drive Time;0;0".
std::vector<std::string> RecalledPresets(const std::string& actions, const std::string& schedule) {
  std::vector<std::string> presets;
  const auto take = [&](const std::string& text, std::size_t first, bool scheduled) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line[0] == '#') continue;
      const std::vector<std::string> fields = zaq::tables::SplitFields(line, first + 3);
      if (scheduled && fields[0] != "1") continue;
      if (fields[first] == "Commut") presets.push_back(fields[first + 1]);
    }
  };
  take(actions, 1, false);
  take(schedule, 7, true);
  return presets;
}

// A power cut at any write of the restore leaves every action and scheduled
// entry in use recalling a preset that is there with the unit's old values
// or the snapshot's; the restore run again then gives the snapshot's unit.
TEST_F(SnapshotRestoreTest, APowerCutAtAnyWriteOfARestoreLeavesEveryRecallWhole) {
  ChangeEveryArea();
  const std::string changed = ImageBytes();
  const auto presetsOf = [&](const fs::path& backup) {
    std::map<std::string, std::string> byName;
    std::vector<zaq::BackupEntry> entries;
    bool withFlags = false;
    if (zaq::ReadBackupList(backup.string(), entries, withFlags) != 0) return byName;
    for (std::size_t i = 0; i < entries.size(); ++i)
      byName[entries[i].Name] = FileBytes(zaq::BackupPresetPath(backup.string(), static_cast<std::int32_t>(i + 1)));
    return byName;
  };
  const fs::path backup = dir / "backup";
  ASSERT_EQ(Zaqctl({"presets", "backup", backup.string()}).status, 0);
  const auto oldPresets = presetsOf(backup), newPresets = presetsOf(snapshot / "presets");

  zaqctl::GlobalOptions options;
  options.unit = image;
  const Args restore = {"snapshot", "restore", snapshot.string()};
  // The member of every write the whole restore stores, in order.
  std::vector<std::string> writes;
  {
    std::ostringstream out, err;
    std::istringstream in;
    auto session = zaqctl::Session::Open(options, err);
    ASSERT_NE(session, nullptr) << err.str();
    session->Simulated()->EnableLog(true);
    ASSERT_EQ(zaqctl::RunOn(*session, restore, out, err, in), 0) << err.str();
    for (const auto& call : session->Simulated()->Log())
      if (call.member == "WWrite" || call.member == "Copy" || call.member == "CopyTBToZAQData") writes.push_back(call.member);
    EXPECT_EQ(writes.size(), zaq::testing::StoredWrites(*session->Simulated()));
  }
  const std::size_t total = writes.size();
  ASSERT_GT(total, 10u);
  std::vector<std::string> outcomes;
  std::size_t checked = 0;  // recalls looked at, over every cut
  zaq::testing::CutAfterEachWrite(static_cast<std::int64_t>(total), [&](int n) {
    SCOPED_TRACE("cut after " + std::to_string(n) + " writes");
    // The unit as it was, and this host's records of changes with it.
    WriteFileBytes(image, changed);
    fs::remove_all(dir / "home");
    {
      std::ostringstream out, err;
      std::istringstream in;
      auto session = zaqctl::Session::Open(options, err);
      ASSERT_NE(session, nullptr) << err.str();
      // The power goes after n writes: the link to the unit fails at the
      // next one, and whatever the run still sends is lost.
      session->Simulated()->PowerCutAfterWrites(n);
      if (static_cast<std::size_t>(n) < total) {
        const std::string& member = writes[static_cast<std::size_t>(n)];
        const auto nth = std::count(writes.begin(), writes.begin() + n + 1, member);
        session->Simulated()->FailCall(member, static_cast<int>(nth), zaq::ZAQ_E_LINK_TIMEOUT);
      }
      const int status = zaqctl::RunOn(*session, restore, out, err, in);
      EXPECT_EQ(status == 0, static_cast<std::size_t>(n) == total) << err.str();
    }
    fs::remove_all(backup);
    ASSERT_EQ(Zaqctl({"presets", "backup", backup.string()}).status, 0);
    const auto held = presetsOf(backup);
    const auto recalled = RecalledPresets(Zaqctl({"actions", "lines"}).out, Zaqctl({"schedule", "lines"}).out);
    bool allNew = true;
    checked += recalled.size();
    for (const std::string& preset : recalled) {
      const auto it = held.find(preset);
      if (it == held.end()) {
        ADD_FAILURE() << "an entry recalls " << preset << ", which the store has not";
        continue;
      }
      const bool asOld = oldPresets.count(preset) && oldPresets.at(preset) == it->second;
      const bool asNew = newPresets.count(preset) && newPresets.at(preset) == it->second;
      EXPECT_TRUE(asOld || asNew) << preset << " is recalled with values of neither";
      allNew = allNew && asNew;
    }
    outcomes.push_back(held == newPresets ? (allNew ? "presets and recalls new" : "presets new") : "presets cut");
    const auto again = Restore();
    ASSERT_EQ(again.status, 0) << again.err;
    ExpectUnitEqualsSnapshot();
  });
  EXPECT_EQ(outcomes.size(), total + 1);
  EXPECT_GT(checked, total) << "the cuts left entries in use to check";
  EXPECT_EQ(outcomes.front(), "presets cut");
  EXPECT_EQ(outcomes.back(), "presets and recalls new");
  std::cout << "cuts: " << zaq::testing::CutSummary(outcomes) << "\n";
}

TEST_F(SnapshotRestoreTest, HelpIsCompleteWithExamples) {
  for (const Args& args : {Args{"snapshot", "--help"}, Args{"snapshot", "restore", "--help"}}) {
    const auto r = Zaqctl(args, false);
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, HasSubstr("Example"));
  }
}

}  // namespace
