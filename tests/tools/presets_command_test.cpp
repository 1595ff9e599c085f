// SPDX-License-Identifier: Apache-2.0
// zaqctl presets end to end, on a unit image file of the demo unit.
#include <gmock/gmock.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>

#include "ImageTest.h"
#include "Process.h"
#include "zaqctl/session/Session.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using nlohmann::json;
using zaq::testing::Args;

// Runs the zaqctl presets subcommands on a unit image file and checks that the preset store, the
// input actions and the weekly schedule stay in step. Commands change the image and later ones
// read it back, mostly as JSON, so each test is a sequence whose order matters. Removing or
// formatting presets empties the entries that recalled them, while entries for the remaining
// presets must follow those to their new places. Dry runs and failures are compared with the real
// command and with the image bytes.
class PresetsCommandTest : public zaq::testing::ImageTest {};

TEST_F(PresetsCommandTest, ListsBothStores) {
  const json user = Json({"presets", "ls"});
  ASSERT_EQ(user.size(), 5u);
  EXPECT_EQ(user[0]["preset"], "\\Morning\\Drive Time");
  EXPECT_EQ(user[0]["factory_base"], "\\Rock");
  EXPECT_EQ(user[0]["created"], "2025-02-03T06:15:00");
  const json factory = Json({"presets", "ls", "--factory"});
  EXPECT_EQ(factory.size(), 12u);
  EXPECT_EQ(factory[7]["preset"], "\\Classical");
  EXPECT_TRUE(factory[7]["factory_base"].is_null());

  // An entry of the preset table whose extra bytes hold no date: null, and "-" for people.
  const std::string local = (dir / "odd.bin").string();
  // The unnamed stream closes at the end of the statement, so the bytes are on disk before zaqctl
  // reads the file.
  std::ofstream(local, std::ios::binary) << "odd";
  ASSERT_EQ(Zaqctl({"files", "put", local, "/Odd", "--table", "user"}).status, 0);
  // The new entry is listed last, after the five presets of the demo unit.
  const json odd = Json({"presets", "ls"}).back();
  EXPECT_EQ(odd["preset"], "\\Odd");
  EXPECT_TRUE(odd["created"].is_null());
  EXPECT_TRUE(odd["modified"].is_null());
  EXPECT_THAT(Zaqctl({"presets", "ls"}).out, HasSubstr("created -  modified -"));
}

TEST_F(PresetsCommandTest, ShowMarksTheFactoryValues) {
  const json shown = Json({"presets", "show", "\\Evening Jazz"});
  EXPECT_EQ(shown["factory_base"], "\\Jazz");
  int same = 0, other = 0;
  // The conditional picks one of the two counters, and the increment applies to the one picked.
  for (const auto& v : shown["values"]) (v["as_factory"].get<bool>() ? same : other)++;
  EXPECT_GT(same, 0);
  EXPECT_GT(other, 0) << "the user preset changed some values of its factory preset";
  EXPECT_EQ(Zaqctl({"presets", "show", "\\Nope"}).status, 1);
}

// Each value of a compare is the one presets show gives of each side, and
// it differs when their bytes do; a user preset against its own factory
// base differs where show marks no factory value.
TEST_F(PresetsCommandTest, CompareSetsTwoPresetsValueByValue) {
  struct Case {
    Args args;  // after "presets compare"
    Args showA, showB;  // after "presets show"
    json a, b;
  };
  const json driveTime = {{"preset", "\\Morning\\Drive Time"}, {"factory", false}, {"factory_base", "\\Rock"}};
  const json jazz = {{"preset", "\\Evening Jazz"}, {"factory", false}, {"factory_base", "\\Jazz"}};
  const json factoryJazz = {{"preset", "\\Jazz"}, {"factory", true}, {"factory_base", nullptr}};
  const json rock = {{"preset", "\\Rock"}, {"factory", true}, {"factory_base", nullptr}};
  const Case cases[] = {
      {{"\\Morning\\Drive Time", "\\Evening Jazz"}, {"\\Morning\\Drive Time"}, {"\\Evening Jazz"}, driveTime, jazz},
      {{"\\Evening Jazz", "\\Jazz", "--factory-b"}, {"\\Evening Jazz"}, {"\\Jazz", "--factory"}, jazz, factoryJazz},
      {{"\\Rock", "Morning/Drive Time", "--factory-a"}, {"\\Rock", "--factory"}, {"\\Morning\\Drive Time"}, rock, driveTime},
      {{"\\Evening Jazz", "\\Evening Jazz"}, {"\\Evening Jazz"}, {"\\Evening Jazz"}, jazz, jazz},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a.dump() + " " + c.b.dump());
    Args args = {"presets", "compare"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const json compared = Json(args);
    Args showA = {"presets", "show"}, showB = {"presets", "show"};
    showA.insert(showA.end(), c.showA.begin(), c.showA.end());
    showB.insert(showB.end(), c.showB.begin(), c.showB.end());
    const json a = Json(showA)["values"], b = Json(showB)["values"];
    EXPECT_EQ(compared["a"], c.a);
    EXPECT_EQ(compared["b"], c.b);
    ASSERT_EQ(compared["values"].size(), a.size());
    ASSERT_EQ(a.size(), b.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
      const json& v = compared["values"][i];
      EXPECT_EQ(v["name"], a[i]["name"]);
      EXPECT_EQ(v["size"], a[i]["size"]);
      EXPECT_EQ(v["a"], (json{{"hex", a[i]["hex"]}, {"integer", a[i]["integer"]}})) << v["name"];
      EXPECT_EQ(v["b"], (json{{"hex", b[i]["hex"]}, {"integer", b[i]["integer"]}})) << v["name"];
      EXPECT_EQ(v["differs"], a[i]["hex"] != b[i]["hex"]) << v["name"];
      differing += v["differs"].get<bool>() ? 1 : 0;
    }
    EXPECT_EQ(compared["differing"], differing);
    // Only the differences: the same items that differ, and the same count.
    args.push_back("--differences");
    const json only = Json(args);
    EXPECT_EQ(only["differing"], differing);
    json expected = json::array();
    for (const auto& v : compared["values"])
      if (v["differs"].get<bool>()) expected.push_back(v);
    EXPECT_EQ(only["values"], expected);
  }
  std::size_t ownValues = 0;
  const json shown = Json({"presets", "show", "\\Evening Jazz"});
  for (const auto& v : shown["values"]) ownValues += v["as_factory"].get<bool>() ? 0 : 1;
  EXPECT_GT(ownValues, 0u);
  EXPECT_EQ(Json({"presets", "compare", "\\Evening Jazz", "\\Jazz", "--factory-b"})["differing"], ownValues);
  EXPECT_EQ(Json({"presets", "compare", "\\Evening Jazz", "\\Evening Jazz"})["differing"], 0);

  // For people: both named, the differing values marked, and the count.
  const auto text = Zaqctl({"presets", "compare", "\\Evening Jazz", "\\Jazz", "--factory-b", "--differences"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_THAT(text.out, HasSubstr("\\Evening Jazz (user, factory base \\Jazz)  against  \\Jazz (factory)"));
  EXPECT_THAT(text.out, Not(HasSubstr("\n  ")));
  EXPECT_THAT(text.out, HasSubstr(std::to_string(ownValues) + " of 139 values differ\n"));

  // A preset that is not there fails as show fails, naming its store.
  struct Missing {
    Args args;
    const char* said;
  };
  for (const Missing& m : {Missing{{"\\Nope", "\\Evening Jazz"}, "no preset \\Nope in the user store"},
                           Missing{{"\\Evening Jazz", "\\Nope", "--factory-b"}, "no preset \\Nope in the factory store"},
                           Missing{{"\\Evening Jazz", "\\Evening Jazz", "--factory-a"},
                                   "no preset \\Evening Jazz in the factory store"}}) {
    Args args = {"presets", "compare"};
    args.insert(args.end(), m.args.begin(), m.args.end());
    const auto r = Zaqctl(args);
    EXPECT_EQ(r.status, 1) << m.said;
    EXPECT_THAT(r.err, HasSubstr(m.said));
    EXPECT_THAT(r.err, HasSubstr("ZAQ_E_NO_FILE"));
    EXPECT_EQ(r.out, "");
  }
}

// A preset whose file holds fewer bytes than the preset group (as another
// writer may store one): its first 150 bytes are Evening Jazz's, split over
// the end of the first page so that its values are its file's bytes alone.
// The variables past them are absent, with no bytes, and differ.
TEST_F(PresetsCommandTest, AValueAPresetLacksIsAbsentAndDiffers) {
  const std::string whole = (dir / "jazz.bin").string(), part = (dir / "part.bin").string(),
                    filler = (dir / "filler.bin").string();
  ASSERT_EQ(Zaqctl({"files", "get", "/Evening Jazz", whole, "--table", "user"}).status, 0);
  std::ifstream in(whole, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  ASSERT_GT(bytes.size(), 150u);
  std::ofstream(part, std::ios::binary) << bytes.substr(0, 150);
  const long long room = Json({"files", "check", "--table", "user"})["pages"][0]["free"].get<long long>();
  std::ofstream(filler, std::ios::binary) << std::string(static_cast<std::size_t>(room - 100), '\0');
  ASSERT_EQ(Zaqctl({"files", "put", filler, "/Filler", "--table", "user"}).status, 0);
  ASSERT_EQ(Zaqctl({"files", "put", part, "/Part", "--table", "user"}).status, 0);
  ASSERT_EQ(Json({"files", "ls", "--table", "user"})["files"].back()["parts"], 2) << "the fixture needs a split file";

  const json compared = Json({"presets", "compare", "\\Part", "\\Evening Jazz"});
  const json shown = Json({"presets", "show", "\\Part"});
  std::size_t absent = 0, held = 0;
  for (const auto& v : compared["values"]) {
    if (v["a"]["hex"].is_null()) {
      ++absent;
      EXPECT_TRUE(v["a"]["integer"].is_null()) << v["name"];
      EXPECT_TRUE(v["differs"].get<bool>()) << v["name"];
      EXPECT_FALSE(v["b"]["hex"].is_null()) << v["name"];
    } else {
      ++held;
      EXPECT_FALSE(v["differs"].get<bool>()) << v["name"] << ": the bytes it holds are Evening Jazz's";
    }
  }
  EXPECT_GT(absent, 0u);
  EXPECT_EQ(held, shown["values"].size()) << "show leaves out the values it lacks";
  EXPECT_EQ(compared["differing"], absent);
  const auto text = Zaqctl({"presets", "compare", "\\Evening Jazz", "\\Part", "--differences"});
  EXPECT_THAT(text.out, ::testing::ContainsRegex("\\* EQ12_Q +[0-9A-F]+ +-\n"));
  // Two presets that both lack a value do not differ in it.
  EXPECT_EQ(Json({"presets", "compare", "\\Part", "\\Part"})["differing"], 0);
}

// A compare and a dry run of the week only read: they share the image with
// a run that reads it, where a writer would have to wait.
TEST_F(PresetsCommandTest, ACompareAndADryRunShareTheImageWithAReader) {
  const std::string week = (dir / "week.txt").string();
  ASSERT_EQ(Zaqctl({"schedule", "lines", week}).status, 0);
  auto command = [this](Args args) {
    args.insert(args.begin(), {zaq::testing::ZaqctlBinary(), "--unit", image});
    return args;
  };
  // A reader that stays in its first link call for a minute.
  zaq::testing::Process reader(command({"--link-delay", "60000", "presets", "ls"}), dir.string());
  ASSERT_TRUE(zaq::testing::UntilLocked(image, reader)) << reader.Error();
  for (const Args& read : {Args{"presets", "compare", "\\Evening Jazz", "\\Jazz", "--factory-b"},
                           Args{"schedule", "load-lines", week, "--dry-run"}}) {
    Args args = read;
    args.insert(args.begin(), {"--wait", "0"});
    zaq::testing::Process other(command(args), dir.string());
    EXPECT_EQ(other.Wait(), 0) << read[0] << " " << read[1] << ": " << other.Error();
  }
  EXPECT_TRUE(reader.Running()) << "the reader held the image all along";
}

// presets show gives each value's size and integer readings as vars get does.
TEST_F(PresetsCommandTest, ShowGivesEachValuesReadings) {
  bool wide = false;
  const json shown = Json({"presets", "show", "\\Evening Jazz"});
  for (const auto& v : shown["values"]) {
    const std::size_t size = v["hex"].get<std::string>().size() / 2;
    EXPECT_EQ(v["size"], size) << v["name"];
    EXPECT_EQ(v["integer"].is_null(), size != 1 && size != 2 && size != 4) << v["name"];
    wide = wide || v["integer"].is_null();
    if (v["name"] == "AGC_Release") {
      EXPECT_EQ(v["hex"], "D2D5");
      EXPECT_EQ(v["integer"], (json{{"little_endian", {{"unsigned", 0xD5D2}, {"signed", 0xD5D2 - 0x10000}}},
                                    {"big_endian", {{"unsigned", 0xD2D5}, {"signed", 0xD2D5 - 0x10000}}}}));
    }
  }
  EXPECT_TRUE(wide) << "the demo's Preset_Comment has 24 bytes";
}

// As in files, "/" separates folders and the leading one may be left out.
TEST_F(PresetsCommandTest, ForwardSlashesSeparateFolders) {
  EXPECT_EQ(Json({"presets", "show", "Morning/Drive Time"}), Json({"presets", "show", "\\Morning\\Drive Time"}));
  const std::string file = (dir / "drive.pst").string();
  EXPECT_EQ(Zaqctl({"presets", "export", "/Morning/Drive Time", file}).status, 0);
  EXPECT_EQ(Zaqctl({"presets", "import", file, "Morning/Copy"}).status, 0);
  EXPECT_EQ(Zaqctl({"presets", "rm", "Morning/News Hour"}).status, 0);
  // A slash at the end is accepted too.
  EXPECT_EQ(Zaqctl({"presets", "rmdir", "Weekend/"}).status, 0);
  std::vector<std::string> paths;
  for (const auto& p : Json({"presets", "ls"})) paths.push_back(p["preset"]);
  // The remaining presets keep their order and the imported one comes last: five, less News Hour
  // and Club Night, plus Copy, makes four.
  EXPECT_EQ(paths, (std::vector<std::string>{"\\Morning\\Drive Time", "\\Evening Jazz", "\\Classical Sunday",
                                             "\\Morning\\Copy"}));
  EXPECT_EQ(Zaqctl({"presets", "rmdir", "/"}).status, 2) << "the root still needs --yes";
}

TEST_F(PresetsCommandTest, BackupFormatRestoreGivesTheSamePresets) {
  const json before = Json({"presets", "ls"});
  std::vector<json> values;
  for (const auto& p : before) values.push_back(Json({"presets", "show", p["preset"]}));
  const std::string backup = (dir / "backup").string();
  auto r = Zaqctl({"presets", "backup", backup});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("backed up 5 of 5"));
  // The tables name presets by path in their line form: saved before the
  // format, which empties every entry that recalls a preset, and loaded
  // after the restore.
  const std::string actions = (dir / "actions.txt").string(), week = (dir / "week.txt").string();
  ASSERT_EQ(Zaqctl({"actions", "lines", actions}).status, 0);
  ASSERT_EQ(Zaqctl({"schedule", "lines", week}).status, 0);
  const std::string actionsBefore = Zaqctl({"actions", "lines"}).out, weekBefore = Zaqctl({"schedule", "lines"}).out;
  EXPECT_EQ(Zaqctl({"presets", "format"}).status, 2) << "refused without --yes";
  r = Zaqctl({"presets", "format", "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("emptied scheduled action 18 (Sunday 10:00:00): it recalled \\Classical Sunday"));
  EXPECT_TRUE(Json({"presets", "ls"}).empty());
  EXPECT_THAT(Zaqctl({"schedule", "lines"}).out, Not(HasSubstr("Commut")));
  // The factory bases are kept without being asked for.
  r = Zaqctl({"presets", "restore", backup});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("restored 5"));
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(Zaqctl({"actions", "load-lines", actions}).status, 0);
  ASSERT_EQ(Zaqctl({"schedule", "load-lines", week}).status, 0);
  EXPECT_EQ(Zaqctl({"actions", "lines"}).out, actionsBefore);
  EXPECT_EQ(Zaqctl({"schedule", "lines"}).out, weekBefore);
  const json after = Json({"presets", "ls"});
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i]["preset"], before[i]["preset"]);
    EXPECT_EQ(after[i]["created"], before[i]["created"]);
    EXPECT_EQ(after[i]["modified"], before[i]["modified"]);
    EXPECT_EQ(after[i]["factory_base"], before[i]["factory_base"]);
    EXPECT_EQ(after[i]["input"], before[i]["input"]);
    EXPECT_EQ(Json({"presets", "show", after[i]["preset"]})["values"], values[i]["values"]) << after[i]["preset"];
  }
}

// Removing a preset that others follow in the store: the entries that
// recalled it are emptied and said, the others still recall their presets.
TEST_F(PresetsCommandTest, RemovingAPresetKeepsTheWeekOnItsPresets) {
  const auto removed = Zaqctl({"presets", "rm", "\\Morning\\Drive Time"});
  ASSERT_EQ(removed.status, 0) << removed.err;
  EXPECT_THAT(removed.out, HasSubstr("emptied input action 1: it recalled \\Morning\\Drive Time"));
  EXPECT_THAT(removed.out, HasSubstr("emptied scheduled action 1 (Monday 06:00:00)"));
  EXPECT_THAT(removed.out, HasSubstr("12 entries recall their presets at the new places"));
  const auto actions = Zaqctl({"actions", "show"});
  ASSERT_EQ(actions.status, 0) << actions.err;
  EXPECT_THAT(actions.out, HasSubstr("  1  None;;;;"));
  EXPECT_THAT(actions.out, Not(HasSubstr("Commut")));
  const auto week = Zaqctl({"schedule", "lines"});
  ASSERT_EQ(week.status, 0) << week.err;
  EXPECT_THAT(week.out, Not(HasSubstr("Drive Time")));
  for (const char* line : {"1;0;Monday;12;0;0;Action;Commut;\\Morning\\News Hour;0;0",
                           "1;0;Monday;19;30;0;Action;Commut;\\Evening Jazz;0;0",
                           "1;0;Saturday;22;0;0;Action;Commut;\\Weekend\\Club Night;0;0",
                           "1;0;Sunday;10;0;0;Action;Commut;\\Classical Sunday;0;0"})
    EXPECT_THAT(week.out, HasSubstr(line));
  const json j = Json({"presets", "rm", "\\Evening Jazz"});
  ASSERT_EQ(j["recalls"].size(), 5u + 2u) << "five emptied, and the two entries of the presets after it";
  EXPECT_EQ(j["preset"], "\\Evening Jazz");
  EXPECT_EQ(j["recalls"][0]["list"], "scheduled action");
  EXPECT_EQ(j["recalls"][0]["entry"], 3);
  EXPECT_EQ(j["recalls"][0]["day"], "Monday");
  EXPECT_EQ(j["recalls"][0]["time"], "19:30:00");
  EXPECT_EQ(j["recalls"][0]["emptied"], true);
}

// A dry run prints what the removal that follows it prints, as a preview,
// and leaves the image as it was.
TEST_F(PresetsCommandTest, ADryRunSaysWhatTheRemovalWouldDoAndChangesNothing) {
  const auto text = Zaqctl({"presets", "rm", "\\Evening Jazz", "--dry-run"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.err, "");
  // The newline in the expected text pins the end of the line: nothing may follow the path.
  EXPECT_THAT(text.out, HasSubstr("would remove \\Evening Jazz\n"));
  EXPECT_THAT(text.out, HasSubstr("would empty scheduled action 3 (Monday 19:30:00): it recalls \\Evening Jazz"));
  EXPECT_THAT(text.out, HasSubstr("2 entries would recall their presets at the new places"));
  // Club Night is the one preset in this folder.
  EXPECT_THAT(Zaqctl({"presets", "rmdir", "\\Weekend", "--dry-run"}).out,
              HasSubstr("would remove folder \\Weekend and 1 presets"));

  // One after the other on the same image, the root last; the root's dry
  // run needs no --yes.
  for (const Args& args : {Args{"presets", "rm", "\\Morning\\Drive Time"}, Args{"presets", "rmdir", "\\Morning"},
                           Args{"presets", "rmdir", "\\", "--yes"}}) {
    SCOPED_TRACE(args[1] + " " + args[2]);
    const std::string before = ImageBytes();
    // Copies the first three arguments only, which drops the root's --yes.
    Args dry(args.begin(), args.begin() + 3);
    dry.push_back("--dry-run");
    // The preview has to run before the removal, as both must start from the same store to give
    // the same answer.
    json preview = Json(dry);
    EXPECT_EQ(ImageBytes(), before);
    json done = Json(args);
    EXPECT_EQ(preview["dry_run"], true);
    EXPECT_EQ(done["dry_run"], false);
    // Without any recalls, the comparison below would say nothing about them.
    EXPECT_FALSE(done["recalls"].empty());
    // dry_run is the one field meant to differ. With it erased, the whole of both answers can be
    // compared.
    preview.erase("dry_run");
    done.erase("dry_run");
    EXPECT_EQ(preview, done);
  }

  // A preset or folder that is not there fails as the removal does.
  for (const Args& args : {Args{"presets", "rm", "\\Nope"}, Args{"presets", "rmdir", "\\Nope"}}) {
    // The real command can go first here because it fails: the dry run after it still finds the
    // same store.
    const auto real = Zaqctl(args);
    Args dry = args;
    dry.push_back("--dry-run");
    const auto preview = Zaqctl(dry);
    EXPECT_EQ(preview.status, 1);
    EXPECT_EQ(preview.status, real.status);
    EXPECT_EQ(preview.err, real.err);
    // A failed dry run must not print a "would remove" line before its error.
    EXPECT_EQ(preview.out, "");
  }
}

// A legacy store follows no entry: its dry run counts the presets it would
// remove and lists no recall.
TEST_F(PresetsCommandTest, ALegacyDryRunCountsWhatTheRemovalRemoves) {
  // Points the fixture at a new path, so that the helpers below work on the legacy unit and not on
  // the image made for the other tests.
  image = (dir / "legacy.zaqunit").string();
  ASSERT_EQ(Zaqctl({"unit", "create", "--from", "demo-legacy", image}, false).status, 0);
  // The folder goes first and the root last, so that both removals find presets to count.
  for (const char* folder : {"\\Morning", "\\"}) {
    SCOPED_TRACE(folder);
    const std::string before = ImageBytes();
    const json preview = Json({"presets", "rmdir", folder, "--dry-run"});
    EXPECT_EQ(ImageBytes(), before);
    // --yes is given for both folders because the root is refused without it.
    const json done = Json({"presets", "rmdir", folder, "--yes"});
    EXPECT_EQ(preview["removed"], done["removed"]);
    // Rules out a match between two counts of zero.
    EXPECT_GT(done["removed"].get<int>(), 0);
    EXPECT_TRUE(preview["recalls"].empty());
  }
}

TEST_F(PresetsCommandTest, ExportImportAndRemove) {
  const std::string file = (dir / "jazz.pst").string();
  ASSERT_EQ(Zaqctl({"presets", "export", "\\Evening Jazz", file}).status, 0);
  ASSERT_EQ(Zaqctl({"presets", "import", file, "\\Copies\\Jazz Again", "--use-factory"}).status, 0);
  EXPECT_EQ(Json({"presets", "show", "\\Copies\\Jazz Again"})["values"],
            Json({"presets", "show", "\\Evening Jazz"})["values"]);
  // The same target a second time: an import does not overwrite a preset that is there.
  EXPECT_EQ(Zaqctl({"presets", "import", file, "\\Copies\\Jazz Again"}).status, 1) << "exists";
  ASSERT_EQ(Zaqctl({"presets", "rm", "\\Copies\\Jazz Again"}).status, 0);
  // Back to five, so the refused import left no second copy behind.
  EXPECT_EQ(Json({"presets", "ls"}).size(), 5u);
  EXPECT_EQ(Zaqctl({"presets", "import", (dir / "missing.pst").string(), "\\X"}).status, 1);
}

TEST_F(PresetsCommandTest, HelpHasExamples) {
  for (const char* sub : {"ls", "show", "compare", "export", "import", "rm", "rmdir", "backup", "restore", "format"}) {
    const auto r = Zaqctl({"presets", sub, "--help"}, false);
    EXPECT_EQ(r.status, 0) << sub;
    EXPECT_THAT(r.out, HasSubstr("Example")) << sub;
  }
}

// Every file under a folder, by its path below it, with its bytes.
std::map<std::string, std::string> Tree(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string name = std::filesystem::relative(entry.path(), folder).string();
    if (entry.is_directory()) {
      files[name + "/"] = "";
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    files[name] = {std::istreambuf_iterator<char>(in), {}};
  }
  return files;
}

// A preset's values by variable, whatever its base.
std::map<std::string, std::string> Hex(const json& shown) {
  std::map<std::string, std::string> values;
  for (const auto& v : shown["values"]) values[v["name"]] = v["hex"];
  return values;
}

std::vector<std::string> Names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A backup never replaces one by accident: a folder that holds one is
// refused, and only --force replaces it, whole, keeping the files that are
// not the backup's.
TEST_F(PresetsCommandTest, ABackupReplacesAnOlderOneOnlyWhenForcedAndThenWhole) {
  // A missing folder is made, with its parents.
  const std::filesystem::path parent = dir / "backups" / "studio";
  const std::string backup = (parent / "week").string();
  auto r = Zaqctl({"presets", "backup", backup});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Names(parent), (std::vector<std::string>{"week"})) << "nothing beside it";
  std::ofstream(parent / "week" / "notes.txt") << "kept by the engineer\n";
  std::filesystem::create_directories(parent / "week" / "old");
  std::ofstream(parent / "week" / "old" / "a.pst") << "a";
  const auto before = Tree(backup);
  ASSERT_EQ(before.count("P5.$$$"), 1u);

  // Four presets now: without --force the five of the backup stay.
  ASSERT_EQ(Zaqctl({"presets", "rm", "\\Classical Sunday"}).status, 0);
  for (const std::string& given : {backup, backup + "/"}) {
    r = Zaqctl({"presets", "backup", given});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("'" + given + "' already holds a backup (its list of presets and 5 preset files); "
                                 "nothing was written (--force replaces it whole)"));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Tree(backup), before);
  }
  // Preset files alone, as a run stopped before its list leaves them, are a
  // backup too.
  std::filesystem::remove(parent / "week" / "PresetList.$$$");
  EXPECT_THAT(Zaqctl({"presets", "backup", backup}).err, HasSubstr("(5 preset files)"));

  const json done = Json({"presets", "backup", backup, "--force"});
  EXPECT_EQ(done["replaced"], true);
  EXPECT_EQ(done["saved"], 4);
  auto after = Tree(backup);
  EXPECT_EQ(after.count("P5.$$$"), 0u) << "nothing of the old backup is left";
  EXPECT_EQ(after["notes.txt"], "kept by the engineer\n");
  EXPECT_EQ(after["old/a.pst"], "a");
  after.erase("notes.txt");
  after.erase("old/");
  after.erase("old/a.pst");
  EXPECT_EQ(after.size(), 5u) << "the list and four preset files";
  EXPECT_EQ(Names(parent), (std::vector<std::string>{"week"})) << "no folder of the swap is left";
  ASSERT_EQ(Zaqctl({"presets", "format", "--yes"}).status, 0);
  ASSERT_EQ(Zaqctl({"presets", "restore", backup}).status, 0);
  EXPECT_EQ(Json({"presets", "ls"}).size(), 4u);

  // A folder of other files alone holds no backup: it is written into, and
  // its files stay; a file is no folder.
  const std::filesystem::path other = dir / "other";
  std::filesystem::create_directories(other);
  std::ofstream(other / "readme.txt") << "r";
  r = Zaqctl({"presets", "backup", other.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, Not(HasSubstr("in place of")));
  EXPECT_EQ(Tree(other).at("readme.txt"), "r");
  EXPECT_EQ(Tree(other).size(), 6u);
  r = Zaqctl({"presets", "backup", (other / "readme.txt").string(), "--force"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("is not a folder"));
}

// A backup that fails part way, the link failing after some presets are
// saved, leaves the backup the folder held as it was, and no folder beside
// it; one into a missing folder leaves no folder.
TEST_F(PresetsCommandTest, ABackupThatFailsPartWayLeavesTheOldOneWhole) {
  const std::string backup = (dir / "backup").string(), fresh = (dir / "fresh").string();
  ASSERT_EQ(Zaqctl({"presets", "backup", backup}).status, 0);
  ASSERT_EQ(Zaqctl({"presets", "rm", "\\Evening Jazz"}).status, 0);
  const auto before = Tree(backup);
  zaqctl::GlobalOptions options;
  options.unit = image;
  for (const std::string& folder : {backup, fresh}) {
    SCOPED_TRACE(folder);
    std::ostringstream out, err;
    std::istringstream in;
    int status = 0;
    {
      auto session = zaqctl::Session::Open(options, err);
      ASSERT_NE(session, nullptr) << err.str();
      // The transfers that read every preset's values at once fail; the
      // presets are then read one by one, and the fourth one's read fails.
      auto& unit = *session->Simulated();
      for (const int n : {4, 5, 13}) unit.FailCall("CopyZAQDataToTB", n, zaq::ZAQ_E_LINK_FAULT);
      status = zaqctl::RunOn(*session, {"presets", "backup", folder, "--force"}, out, err, in);
    }
    EXPECT_EQ(status, 1);
    EXPECT_THAT(err.str(), HasSubstr("backing up the user presets to " + folder + ": ZAQ_E_LINK_FAULT (0x80040006)"));
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"backup", "home", "unit.zaqunit"}));
  }
  EXPECT_EQ(Tree(backup), before);
}

// A restore keeps the factory bases unless asked not to; --use-factory,
// once needed for that, still asks for it.
TEST_F(PresetsCommandTest, ARestoreKeepsTheFactoryBasesUnlessAskedNotTo) {
  const std::string backup = (dir / "backup").string();
  ASSERT_EQ(Zaqctl({"presets", "backup", backup}).status, 0);
  const json before = Json({"presets", "ls"});
  const auto own = Hex(Json({"presets", "show", "\\Evening Jazz"}));
  for (const Args& flags : {Args{}, Args{"--use-factory"}, Args{"--no-factory-base"}}) {
    const bool kept = flags.empty() || flags[0] == "--use-factory";
    SCOPED_TRACE(kept ? "kept" : "dropped");
    ASSERT_EQ(Zaqctl({"presets", "format", "--yes"}).status, 0);
    Args args{"presets", "restore", backup};
    args.insert(args.end(), flags.begin(), flags.end());
    const json restored = Json(args);
    EXPECT_EQ(restored["factory_bases"], kept);
    EXPECT_TRUE(restored["missing_factory_bases"].empty());
    const json after = Json({"presets", "ls"});
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
      EXPECT_EQ(after[i]["preset"], before[i]["preset"]);
      EXPECT_EQ(after[i]["input"], before[i]["input"]);
      EXPECT_EQ(after[i]["factory_base"], kept ? before[i]["factory_base"] : json(nullptr)) << after[i]["preset"];
    }
    EXPECT_EQ(Hex(Json({"presets", "show", "\\Evening Jazz"})), own);
  }
  EXPECT_THAT(Zaqctl({"presets", "ls"}).out, HasSubstr("base -"));
  EXPECT_EQ(Zaqctl({"presets", "restore", backup, "--use-factory", "--no-factory-base"}).status, 2);
}

// A base the unit's factory store lacks: the preset is restored with its
// own values and the first factory preset as base, and that is said; when
// its values need the base (a preset password in force), it is not
// restored, that is said too, and the exit status is 1.
TEST_F(PresetsCommandTest, ARestoreNamesTheFactoryBasesTheUnitLacks) {
  const std::string backup = (dir / "backup").string(), locked = (dir / "locked").string();
  ASSERT_EQ(Zaqctl({"presets", "backup", backup}).status, 0);
  const auto own = Hex(Json({"presets", "show", "\\Evening Jazz"}));
  ASSERT_EQ(Zaqctl({"passwords", "set", "Preset", "--stdin"}, true, "1234\n").status, 0);
  ASSERT_EQ(Zaqctl({"presets", "backup", locked}).status, 0);
  ASSERT_EQ(Zaqctl({"presets", "format", "--yes"}).status, 0);
  ASSERT_EQ(Zaqctl({"files", "rm", "--table", "factory", "\\Jazz"}).status, 0);

  auto r = Zaqctl({"presets", "restore", backup});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "zaqctl: note: this unit's factory store has no \\Jazz, the factory base of \\Evening Jazz in the "
                   "backup: it is restored with its own values, and \\Rock, the first factory preset, as base\n");
  EXPECT_EQ(Hex(Json({"presets", "show", "\\Evening Jazz"})), own);
  EXPECT_EQ(Json({"presets", "show", "\\Evening Jazz"})["factory_base"], "\\Rock");

  ASSERT_EQ(Zaqctl({"presets", "format", "--yes"}).status, 0);
  r = Zaqctl({"--json", "presets", "restore", locked});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("\\Evening Jazz is not restored (its values need that factory preset; "
                               "--no-factory-base restores them without it)"));
  EXPECT_THAT(r.err, HasSubstr("zaqctl: failed: 1 preset of the backup was not restored"));
  const json missing = json::parse(r.out)["missing_factory_bases"];
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0]["factory_base"], "\\Jazz");
  EXPECT_TRUE(missing[0]["restored"].empty());
  EXPECT_EQ(missing[0]["not_restored"], json::array({"\\Evening Jazz"}));
  EXPECT_EQ(Json({"presets", "ls"}).size(), 4u);
  ASSERT_EQ(Zaqctl({"presets", "rmdir", "\\", "--yes"}).status, 0);
  r = Zaqctl({"presets", "restore", locked, "--no-factory-base"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Hex(Json({"presets", "show", "\\Evening Jazz"})), own);
}

// A restore onto a store that holds some presets of the backup keeps those
// as they are, adds the others and succeeds; a failure while adding names
// the backup's own preset file.
TEST_F(PresetsCommandTest, ARestoreKeepsThePresetsTheStoreHoldsAndAddsTheOthers) {
  const std::string backup = (dir / "backup").string();
  ASSERT_EQ(Zaqctl({"presets", "backup", backup}).status, 0);
  const json listed = Json({"presets", "ls"});
  ASSERT_EQ(listed.size(), 5u);
  ASSERT_EQ(listed[4]["preset"], "\\Classical Sunday");
  // The store's own \Evening Jazz is another preset than the backup's.
  const std::string sunday = (dir / "sunday.pst").string();
  ASSERT_EQ(Zaqctl({"presets", "export", "\\Classical Sunday", sunday}).status, 0);
  ASSERT_EQ(Zaqctl({"presets", "rm", "\\Evening Jazz"}).status, 0);
  ASSERT_EQ(Zaqctl({"presets", "import", sunday, "\\Evening Jazz", "--use-factory"}).status, 0);
  const auto own = Hex(Json({"presets", "show", "\\Evening Jazz"}));
  ASSERT_EQ(Zaqctl({"presets", "rm", "\\Classical Sunday"}).status, 0);

  auto r = Zaqctl({"--json", "presets", "restore", backup});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "zaqctl: note: the user store already holds \\Morning\\Drive Time, \\Morning\\News Hour, \\Evening Jazz, "
                   "\\Weekend\\Club Night: kept as they are, not restored from the backup\n");
  const json restored = json::parse(r.out);
  EXPECT_EQ(restored["added"], 1);
  EXPECT_EQ(restored["kept"], json::array({"\\Morning\\Drive Time", "\\Morning\\News Hour", "\\Evening Jazz", "\\Weekend\\Club Night"}));
  EXPECT_EQ(restored["presets"], 5);
  EXPECT_EQ(Json({"presets", "show", "\\Classical Sunday"})["factory_base"], "\\Classical");
  EXPECT_EQ(Hex(Json({"presets", "show", "\\Evening Jazz"})), own);
  EXPECT_EQ(Json({"presets", "show", "\\Evening Jazz"})["factory_base"], "\\Classical");

  // The store holds them all: nothing to add, nothing wrong.
  r = Zaqctl({"--json", "presets", "restore", backup});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(json::parse(r.out)["added"], 0);
  EXPECT_EQ(json::parse(r.out)["kept"].size(), 5u);

  // The one preset to add is the backup's last, with flags that are none:
  // the failure names the backup's own list, not the copy the restore read.
  ASSERT_EQ(Zaqctl({"presets", "rm", "\\Classical Sunday"}).status, 0);
  const std::string list = backup + "/PresetList.$$$";
  std::string text;
  {
    std::ifstream in(list, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_EQ(text.substr(text.size() - 3), "\r0\r");
  std::ofstream(list, std::ios::binary | std::ios::trunc) << text.substr(0, text.size() - 2) + "x\r";
  r = Zaqctl({"--json", "presets", "restore", backup});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("in " + list + " are not a byte"));
  EXPECT_THAT(json::parse(r.out)["result"]["text"].get<std::string>(), HasSubstr("in " + list));
  EXPECT_THAT(r.err + r.out, Not(HasSubstr("zaqctl-restore")));
  EXPECT_EQ(Json({"presets", "ls"}).size(), 4u);
}

}  // namespace
