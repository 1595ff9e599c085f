// zaqctl presets end to end, on a unit image file of the demo unit.
#include <gmock/gmock.h>

#include "ImageTest.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using nlohmann::json;
using zaq::testing::Args;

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
  std::ofstream(local, std::ios::binary) << "odd";
  ASSERT_EQ(Zaqctl({"files", "put", local, "/Odd", "--table", "user"}).status, 0);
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
  for (const auto& v : shown["values"]) (v["as_factory"].get<bool>() ? same : other)++;
  EXPECT_GT(same, 0);
  EXPECT_GT(other, 0) << "the user preset changed some values of its factory preset";
  EXPECT_EQ(Zaqctl({"presets", "show", "\\Nope"}).status, 1);
}

// As in files, "/" separates folders and the leading one may be left out.
TEST_F(PresetsCommandTest, ForwardSlashesSeparateFolders) {
  EXPECT_EQ(Json({"presets", "show", "Morning/Drive Time"}), Json({"presets", "show", "\\Morning\\Drive Time"}));
  const std::string file = (dir / "drive.pst").string();
  EXPECT_EQ(Zaqctl({"presets", "export", "/Morning/Drive Time", file}).status, 0);
  EXPECT_EQ(Zaqctl({"presets", "import", file, "Morning/Copy"}).status, 0);
  EXPECT_EQ(Zaqctl({"presets", "rm", "Morning/News Hour"}).status, 0);
  EXPECT_EQ(Zaqctl({"presets", "rmdir", "Weekend/"}).status, 0);
  std::vector<std::string> paths;
  for (const auto& p : Json({"presets", "ls"})) paths.push_back(p["preset"]);
  EXPECT_EQ(paths, (std::vector<std::string>{"\\Morning\\Drive Time", "\\Evening Jazz", "\\Classical Sunday",
                                             "\\Morning\\Copy"}));
  EXPECT_EQ(Zaqctl({"presets", "rmdir", "/"}).status, 2) << "the root still needs --yes";
}

TEST_F(PresetsCommandTest, BackupFormatRestoreGivesTheSamePresets) {
  const json before = Json({"presets", "ls"});
  std::vector<json> values;
  for (const auto& p : before) values.push_back(Json({"presets", "show", p["preset"]}));
  const std::string backup = (dir / "backup").string();
  std::filesystem::create_directories(backup);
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
  r = Zaqctl({"presets", "restore", backup, "--use-factory"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("restored 5"));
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
  EXPECT_THAT(text.out, HasSubstr("would remove \\Evening Jazz\n"));
  EXPECT_THAT(text.out, HasSubstr("would empty scheduled action 3 (Monday 19:30:00): it recalls \\Evening Jazz"));
  EXPECT_THAT(text.out, HasSubstr("2 entries would recall their presets at the new places"));
  EXPECT_THAT(Zaqctl({"presets", "rmdir", "\\Weekend", "--dry-run"}).out,
              HasSubstr("would remove folder \\Weekend and 1 presets"));

  // One after the other on the same image, the root last; the root's dry
  // run needs no --yes.
  for (const Args& args : {Args{"presets", "rm", "\\Morning\\Drive Time"}, Args{"presets", "rmdir", "\\Morning"},
                           Args{"presets", "rmdir", "\\", "--yes"}}) {
    SCOPED_TRACE(args[1] + " " + args[2]);
    const std::string before = ImageBytes();
    Args dry(args.begin(), args.begin() + 3);
    dry.push_back("--dry-run");
    json preview = Json(dry);
    EXPECT_EQ(ImageBytes(), before);
    json done = Json(args);
    EXPECT_EQ(preview["dry_run"], true);
    EXPECT_EQ(done["dry_run"], false);
    EXPECT_FALSE(done["recalls"].empty());
    preview.erase("dry_run");
    done.erase("dry_run");
    EXPECT_EQ(preview, done);
  }

  // A preset or folder that is not there fails as the removal does.
  for (const Args& args : {Args{"presets", "rm", "\\Nope"}, Args{"presets", "rmdir", "\\Nope"}}) {
    const auto real = Zaqctl(args);
    Args dry = args;
    dry.push_back("--dry-run");
    const auto preview = Zaqctl(dry);
    EXPECT_EQ(preview.status, 1);
    EXPECT_EQ(preview.status, real.status);
    EXPECT_EQ(preview.err, real.err);
    EXPECT_EQ(preview.out, "");
  }
}

// A legacy store follows no entry: its dry run counts the presets it would
// remove and lists no recall.
TEST_F(PresetsCommandTest, ALegacyDryRunCountsWhatTheRemovalRemoves) {
  image = (dir / "legacy.zaqunit").string();
  ASSERT_EQ(Zaqctl({"unit", "create", "--from", "demo-legacy", image}, false).status, 0);
  for (const char* folder : {"\\Morning", "\\"}) {
    SCOPED_TRACE(folder);
    const std::string before = ImageBytes();
    const json preview = Json({"presets", "rmdir", folder, "--dry-run"});
    EXPECT_EQ(ImageBytes(), before);
    const json done = Json({"presets", "rmdir", folder, "--yes"});
    EXPECT_EQ(preview["removed"], done["removed"]);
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
  EXPECT_EQ(Zaqctl({"presets", "import", file, "\\Copies\\Jazz Again"}).status, 1) << "exists";
  ASSERT_EQ(Zaqctl({"presets", "rm", "\\Copies\\Jazz Again"}).status, 0);
  EXPECT_EQ(Json({"presets", "ls"}).size(), 5u);
  EXPECT_EQ(Zaqctl({"presets", "import", (dir / "missing.pst").string(), "\\X"}).status, 1);
}

TEST_F(PresetsCommandTest, HelpHasExamples) {
  for (const char* sub : {"ls", "show", "export", "import", "rm", "rmdir", "backup", "restore", "format"}) {
    const auto r = Zaqctl({"presets", sub, "--help"}, false);
    EXPECT_EQ(r.status, 0) << sub;
    EXPECT_THAT(r.out, HasSubstr("Example")) << sub;
  }
}

}  // namespace
