// SPDX-License-Identifier: Apache-2.0
// zaqctl actions and schedule end to end, on a unit image file of the demo unit.
#include <gmock/gmock.h>

#include "ImageTest.h"
#include "Process.h"
#include "zaq/frame/IPreset.h"
#include "zaq/tables/TableSupport.h"
#include "zaqctl/App.h"
#include "zaqctl/session/Session.h"

namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;
using nlohmann::json;
using zaq::testing::Args;

// Runs zaqctl command lines against a unit image file and checks the exit status, the printed text
// and the bytes of the image. A typical test has the unit write a table to a file in `dir`, edits
// that file through Read, Replace and Write, loads it back and looks at the table again. For a
// refusal it takes ImageBytes() first and compares afterwards, so a partial write shows up even
// when the message is right. The expected counts (24 inputs with 6 in use, 350 scheduled entries
// with 18 in use) are those of the demo unit, so a change to that unit's tables has to be followed
// here.
class ActionsCommandTest : public zaq::testing::ImageTest {
 protected:
  // Opened as binary because sealed images and carriage returns must come back byte for byte. A
  // file that cannot be opened reads as an empty string rather than failing here.
  std::string Read(const std::string& name) const {
    std::ifstream in(dir / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The stream is a temporary, so it is flushed and closed at the end of the statement, before a
  // following command opens the file.
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(dir / name, std::ios::binary | std::ios::trunc) << text;
  }
  // Changes the first occurrence and no other. A missing `from` fails the test but returns the
  // text unedited; without that check a refusal test could run on lines that were never made
  // wrong.
  static std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  }
};

TEST_F(ActionsCommandTest, ShowsTheDemoEntries) {
  const json table = Json({"actions", "show"});
  // The size is asserted, not merely expected, because indexing a const json array past its end is
  // undefined.
  ASSERT_EQ(table["inputs"].size(), 24u);
  EXPECT_EQ(table["inputs"][0], "Action;Commut;\\Morning\\Drive Time;0;0");
  EXPECT_EQ(table["inputs"][2], "Test;EqualVar;Input_Source;2;0");
  // An entry not in use keeps its place as None with empty fields, so an index in the list stays
  // the entry's position in the table.
  EXPECT_EQ(table["inputs"][6], "None;;;;");
  EXPECT_TRUE(table["outputs"].empty());
}

TEST_F(ActionsCommandTest, EditALineLoadItAndReadItBack) {
  const std::string file = (dir / "actions.txt").string();
  ASSERT_EQ(Zaqctl({"actions", "lines", file}).status, 0);
  // Entry 2 of the file sets Bypass to 1; the edit makes it 0, and the changed value must then
  // come back at index 1 from the unit itself, not from the file.
  Write("actions.txt", Replace(Read("actions.txt"), "Action;WriteVar;Bypass;1;0", "Action;WriteVar;Bypass;0;0"));
  auto r = Zaqctl({"actions", "load-lines", file});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Json({"actions", "show"})["inputs"][1], "Action;WriteVar;Bypass;0;0");
  // One wrong line: named, and nothing written.
  Write("actions.txt", Replace(Read("actions.txt"), "Action;AddVar;Output_Level;16;0", "Action;AddVar;No_Such_Var;16;0"));
  // Taken after the successful load, so it holds the Bypass edit; a copy from the start of the
  // test would differ for that reason alone.
  const std::string before = ImageBytes();
  r = Zaqctl({"actions", "load-lines", file});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("nothing was written"));
  EXPECT_EQ(ImageBytes(), before);
}

TEST_F(ActionsCommandTest, ImagesAreSealedAndNeedTheirKey) {
  const std::string file = (dir / "actions.img").string();
  ASSERT_EQ(Zaqctl({"actions", "export", file}).status, 0);
  // The demo table's first entry is a Commut action, so the word would be found if the lines were
  // stored as plain text.
  EXPECT_EQ(Read("actions.img").find("Commut"), std::string::npos) << "never in clear";
  ASSERT_EQ(Zaqctl({"actions", "import", file}).status, 0);
  // Taken after the good import, which may write the unit, so that the comparison below covers the
  // import with the wrong key alone.
  const std::string before = ImageBytes();
  EXPECT_EQ(Zaqctl({"--table-key", "another key", "actions", "import", file}).status, 1);
  EXPECT_EQ(ImageBytes(), before);
  const std::string week = (dir / "week.img").string();
  ASSERT_EQ(Zaqctl({"schedule", "export", week}).status, 0);
  EXPECT_EQ(Zaqctl({"schedule", "import", week}).status, 0);
}

// Each session seals and opens the table images with its own key: opening
// and closing another session in the same process leaves it alone, and the
// process's key, which a session without one uses, stays as it was.
TEST_F(ActionsCommandTest, EachSessionKeepsItsOwnTableKey) {
  // This key belongs to the whole process and outlives the sessions below. It is reset at the end
  // so that later tests in the same process do not seal with it.
  zaq::SetTableFileKey("the process key");
  auto open = [&](std::optional<std::string> key) {
    zaqctl::GlobalOptions options;
    // With nullopt the option stays unset, which is how the keyless session at the end is made to
    // use the process's key.
    options.tableKey = std::move(key);
    options.appDir = (dir / "home").string();
    std::ostringstream err;
    auto session = zaqctl::Session::Open(options, err);
    EXPECT_NE(session, nullptr) << err.str();
    return session;
  };
  // The actions image `session` exports, and whether `key` opens it.
  auto opensWith = [&](zaqctl::Session& session, const std::string& name, const std::string& key) {
    // Each call exports to a file name of its own, so an image left by an earlier call cannot be
    // mistaken for the result of this one.
    std::ostringstream out, err;
    std::istringstream in;
    EXPECT_EQ(zaqctl::RunOn(session, {"actions", "export", (dir / name).string()}, out, err, in), 0) << err.str();
    const std::string image = Read(name);
    // Opening with a key that does not fit is taken to give an empty result, so "not empty" stands
    // for "this key opens it". The key is passed in directly, which keeps the check independent of
    // whatever session or process key is current.
    return !zaq::Tools().FileTools->DeCryptAndDeZip(zaq::TB(image.begin(), image.end()), key).empty();
  };
  auto first = open("first key");
  ASSERT_NE(first, nullptr);
  {
    // The inner scope ends this session while `first` is still alive, so both the opening and the
    // closing of a neighbour are tried on `first`.
    auto second = open("second key");
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(opensWith(*second, "second.img", "second key"));
    // `first` exports after `second` was opened. If the key were one shared value set on opening,
    // this image would be sealed with the second key.
    EXPECT_TRUE(opensWith(*first, "beside.img", "first key")) << "another session opened";
  }
  EXPECT_TRUE(opensWith(*first, "after.img", "first key")) << "another session closed";
  // The counter-check: it shows that opensWith can answer false, without which the true answers
  // above would prove little.
  EXPECT_FALSE(opensWith(*first, "other.img", "second key"));
  // Closed before the keyless session opens, so no other session is alive that could lend its key.
  first.reset();
  auto keyless = open(std::nullopt);
  ASSERT_NE(keyless, nullptr);
  EXPECT_TRUE(opensWith(*keyless, "keyless.img", "the process key")) << "a session without a key of its own";
  keyless.reset();
  EXPECT_EQ(zaq::TableFileKey(), "the process key");
  zaq::ResetTableFileKey();
}

TEST_F(ActionsCommandTest, TheWeekInTimeOrderAndAsAGrid) {
  const json used = Json({"schedule", "show"});
  // The JSON list holds the 18 entries in use, not the table's 350, so index 17 is the last one.
  // Checking both ends, Monday 06:00 and Sunday 10:00, pins a week that begins on Monday.
  ASSERT_EQ(used.size(), 18u);
  EXPECT_EQ(used[0]["day"], "Monday");
  EXPECT_EQ(used[0]["time"], "06:00:00");
  EXPECT_EQ(used[0]["target"], "\\Morning\\Drive Time");
  EXPECT_EQ(used[17]["day"], "Sunday");
  EXPECT_EQ(used[17]["time"], "10:00:00");
  const auto r = Zaqctl({"schedule", "week"});
  ASSERT_EQ(r.status, 0);
  EXPECT_THAT(r.out, HasSubstr("Saturday"));
  // The grid gives hours and minutes, 22:00, where `schedule show` gives 22:00:00 for the same
  // entry.
  EXPECT_THAT(r.out, HasSubstr("22:00 \\Weekend\\Club Night"));
}

TEST_F(ActionsCommandTest, ShowGivesDayTimeActionAndTargetInColumns) {
  const auto r = Zaqctl({"schedule", "show"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Scheduled actions in use: 18 of 350 entries"));
  EXPECT_THAT(r.out, ContainsRegex("Entry +Day +Time +Action +Target\n"));
  // " +" accepts any column width, and the dots stand for the backslashes of the preset's path,
  // which would otherwise need escaping for both C++ and the regex. The newlines at both ends make
  // the pattern cover the whole row.
  EXPECT_THAT(r.out, ContainsRegex("\n +1 +Monday +06:00:00 +recall preset +.Morning.Drive Time\n"));
  EXPECT_THAT(r.out, ContainsRegex("\n +16 +Saturday +22:00:00 +recall preset +.Weekend.Club Night\n"));
  EXPECT_THAT(r.out, Not(HasSubstr(";Commut;"))) << "the line form is schedule lines'";
}

// The totals of a table count every entry; the entries in use are said beside.
TEST_F(ActionsCommandTest, CountsSayHowManyEntriesAreInUse) {
  const std::string week = (dir / "week.txt").string(), actions = (dir / "actions.txt").string(),
                    image = (dir / "week.img").string();
  // The whole output is compared, newline included, so an extra line would fail too. The file
  // written here is the one loaded next, which is why the count in use stays 18.
  EXPECT_EQ(Zaqctl({"schedule", "lines", week}).out, "wrote 350 scheduled entries to " + week + ", 18 in use\n");
  EXPECT_EQ(Zaqctl({"schedule", "load-lines", week}).out, "wrote 350 scheduled entries to the unit, 18 in use\n");
  ASSERT_EQ(Zaqctl({"schedule", "export", image}).status, 0);
  // An import reports the file it loaded ahead of the same totals that load-lines prints.
  EXPECT_EQ(Zaqctl({"schedule", "import", image}).out,
            "loaded " + image + ": wrote 350 scheduled entries to the unit, 18 in use\n");
  EXPECT_EQ(Zaqctl({"actions", "lines", actions}).out,
            "wrote 24 input and 0 output entries to " + actions + ", 6 in use\n");
  EXPECT_EQ(Zaqctl({"actions", "load-lines", actions}).out, "wrote 24 input and 0 output entries to the unit, 6 in use\n");
  EXPECT_THAT(Zaqctl({"actions", "show"}).out, HasSubstr("Input entries (24, 6 in use)\n"));
}

// Input that holds no entry in use would empty the demo unit's week or its
// action table: refused, naming the input, unless asked for.
TEST_F(ActionsCommandTest, InputWithoutAnEntryInUseIsRefusedUnlessAllowed) {
  // Images of tables without an entry in use, made on another unit.
  const std::string other = (dir / "other.zaqunit").string(), week = (dir / "empty-week.img").string(),
                    actions = (dir / "empty-actions.img").string(), unused = (dir / "unused.txt").string();
  // The helper's false goes with command lines that name their own unit or need none. Working on a
  // second unit keeps the demo unit's tables full, which the refusals below depend on.
  ASSERT_EQ(Zaqctl({"unit", "create", "--from", "demo", other}, false).status, 0);
  // No standard input is given, so "-" reads nothing and --allow-empty lets that empty both
  // tables. The images exported afterwards are well sealed yet hold no entry in use.
  for (const char* group : {"schedule", "actions"})
    ASSERT_EQ(Zaqctl({"--unit", other, group, "load-lines", "-", "--allow-empty"}, false).status, 0) << group;
  ASSERT_EQ(Zaqctl({"--unit", other, "schedule", "export", week}, false).status, 0);
  ASSERT_EQ(Zaqctl({"--unit", other, "actions", "export", actions}, false).status, 0);
  // Both lines have 0 in the in-use field. The second still has a day, a time and an action, so it
  // shows that the field decides what counts as in use, not the presence of an action.
  Write("unused.txt", "0;0;;;;;None;;;;\n0;1;Monday;7;0;0;Action;Commut;\\Evening Jazz;0;0\n");
  struct Case {
    Args args;
    std::string input;  // standard input
    const char* named;  // as the refusal names the input
    const char* table;
  };
  // The cases cover a file and standard input, lines and sealed images, and both tables. `named`
  // points into the strings declared above, which have to outlive this list.
  const std::vector<Case> cases = {
      {{"schedule", "load-lines", "-"}, "", "standard input", "the scheduler"},
      {{"schedule", "load-lines", unused}, "", unused.c_str(), "the scheduler"},
      {{"schedule", "import", week}, "", week.c_str(), "the scheduler"},
      {{"actions", "load-lines", "-"}, "# inputs\nNone;;;;\n# outputs\n", "standard input", "the action table"},
      {{"actions", "import", "-"}, Read("empty-actions.img"), "standard input", "the action table"},
  };
  const std::string before = ImageBytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.named);
    const auto r = Zaqctl(c.args, true, c.input);
    // Status 2 sets this refusal, which an option can lift, apart from the status 1 of input that
    // is wrong in itself.
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr(std::string(": ") + c.named + " holds no "));
    EXPECT_THAT(r.err, HasSubstr("nothing was written (add --allow-empty to empty " + std::string(c.table) + ")"));
    EXPECT_EQ(ImageBytes(), before);
  }
  // The refusal also says what would be lost, counted on the unit and not in the input: 18 for the
  // scheduler, 6 for the action table.
  EXPECT_THAT(Zaqctl(cases[0].args).err, HasSubstr("would take the 18 in use on the unit out of use"));
  EXPECT_THAT(Zaqctl(cases[3].args, true, cases[3].input).err, HasSubstr("would take the 6 in use"));
  // Asked for, the tables empty; an empty table then takes empty input.
  ASSERT_EQ(Zaqctl({"schedule", "import", week, "--allow-empty"}).status, 0);
  EXPECT_TRUE(Json({"schedule", "show"}).empty());
  const auto emptied = Zaqctl({"actions", "load-lines", "-", "--allow-empty"});
  // All 24 entries are still written, each as one not in use; the table keeps its size when it is
  // emptied.
  EXPECT_EQ(emptied.out, "wrote 24 input and 0 output entries to the unit, 0 in use\n");
  // The same inputs now pass without --allow-empty, since nothing in use is left to lose. Both
  // tables must have been emptied before this loop, as the cases touch both.
  for (const Case& c : cases) EXPECT_EQ(Zaqctl(c.args, true, c.input).status, 0) << c.args[1] << " " << c.named;
}

// An image's entries are resolved before anything is written, as lines
// are: one that recalls a preset that is gone is named with the preset.
TEST_F(ActionsCommandTest, ImportNamesTheEntryWhosePresetIsGone) {
  const std::string actions = (dir / "actions.img").string(), week = (dir / "week.img").string();
  // The exports come before the preset is removed, so the images recall a preset the unit no
  // longer has.
  ASSERT_EQ(Zaqctl({"actions", "export", actions}).status, 0);
  ASSERT_EQ(Zaqctl({"schedule", "export", week}).status, 0);
  ASSERT_EQ(Zaqctl({"presets", "rm", "\\Morning\\Drive Time"}).status, 0);
  // Taken after the removal, which itself changes the image.
  const std::string before = ImageBytes();
  // The two tables name an entry differently: the action table by list and number, "input 1", the
  // scheduler by its whole line. "1;0;Monday;6;0;0" there is an entry in use, flag 0, at Monday
  // 06:00:00.
  for (const auto& [args, entry] : std::vector<std::pair<Args, std::string>>{
           {{"actions", "import", actions}, "input 1 'Action;Commut;\\Morning\\Drive Time;0;0'"},
           {{"schedule", "import", week}, "1;0;Monday;6;0;0;Action;Commut;\\Morning\\Drive Time;0;0"}}) {
    const auto r = Zaqctl(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_THAT(r.err, HasSubstr("loading " + args[2] + " into the ")) << args[0];
    EXPECT_THAT(r.err, HasSubstr(entry)) << args[0];
    EXPECT_THAT(r.err, HasSubstr("no variable or user preset named '\\Morning\\Drive Time'")) << args[0];
    EXPECT_THAT(r.err, HasSubstr("ZAQ_E_NO_FILE")) << args[0];
    EXPECT_THAT(r.err, HasSubstr("nothing was written")) << args[0];
    EXPECT_EQ(ImageBytes(), before) << args[0];
  }
}

// The image text is split into its lists before anything is written: a
// count that is not one, or that the lines do not fill, is refused.
TEST_F(ActionsCommandTest, AnImageWhoseListsDoNotAddUpIsRefused) {
  // The text is a count, that many input lines, then the count of outputs, each ended by a
  // carriage return. This one is consistent in itself, 25 lines for a count of 25 once "0" is
  // added, so it can be refused only for being one more than the table's 24.
  std::string tooMany = "25\r";
  for (int i = 0; i < 25; ++i) tooMany += "Action;WriteVar;Bypass;1;0\r";
  struct Case {
    std::string text;
    const char* why;
  };
  const std::string before = ImageBytes();
  for (const Case& c : std::vector<Case>{
           {"x\r0\r", "the line 'x' is not the number of input entries (ZAQ_E_BAD_TEXT"},
           {"3\rAction;WriteVar;Bypass;1;0\r", "it ends after 1 of its 3 input entries (ZAQ_E_BAD_TEXT"},
           {"1\rAction;WriteVar;Bypass;1;0\r", "it ends before the number of output entries"},
           {tooMany + "0\r", "25 input lines for a table of 24 entries"},
       }) {
    // Sealed with the key the process has in force, so the command can open the image and the
    // refusal comes from the text inside, not from the key.
    const zaq::TB sealed = zaq::tables::SealImageText(c.text, zaq::TableFileKey());
    Write("crafted.img", std::string(sealed.begin(), sealed.end()));
    const auto r = Zaqctl({"actions", "import", (dir / "crafted.img").string()});
    EXPECT_EQ(r.status, 1) << c.why;
    EXPECT_THAT(r.err, HasSubstr(c.why));
    EXPECT_THAT(r.err, HasSubstr("nothing was written")) << c.why;
    EXPECT_EQ(ImageBytes(), before) << c.why;
  }
}

// Neither table is kept by a unit of the legacy generation: every command
// says the unit has none.
TEST_F(ActionsCommandTest, ALegacyUnitHasNoSchedulerAndNoActionTable) {
  // The lines and the image come from the demo unit and are valid, so the loads below fail because
  // of the unit they are sent to, not because of their input.
  const std::string lines = (dir / "week.txt").string(), image = (dir / "week.img").string();
  ASSERT_EQ(Zaqctl({"schedule", "lines", lines}).status, 0);
  ASSERT_EQ(Zaqctl({"schedule", "export", image}).status, 0);
  for (const char* unit : {"demo-legacy", "demo-type0"})
    for (const Args& args : std::vector<Args>{{"schedule", "show"},
                                              {"schedule", "week"},
                                              {"schedule", "lines"},
                                              {"schedule", "export", (dir / "out.img").string()},
                                              {"schedule", "import", image},
                                              {"schedule", "load-lines", lines},
                                              {"actions", "show"}}) {
      // --unit is a global option and goes ahead of the command; each combination of unit and
      // command gets a fresh argument list.
      Args run = {"--unit", unit};
      run.insert(run.end(), args.begin(), args.end());
      const auto r = Zaqctl(run, false);
      SCOPED_TRACE(std::string(unit) + " " + args[0] + " " + args[1]);
      EXPECT_EQ(r.status, 1);
      EXPECT_THAT(r.err, HasSubstr(args[0] == "actions" ? "this unit has no action table: Actions: ZAQ_E_UNSUPPORTED"
                                                        : "this unit has no scheduler: Schedul: ZAQ_E_UNSUPPORTED"));
      EXPECT_THAT(r.err, HasSubstr("legacy generation"));
      // The plain answer must not be wrapped in a message about a read that failed, as the unit
      // has no table to read.
      EXPECT_THAT(r.err, Not(HasSubstr("reading the action table")));
    }
}

// A pipe from the unit back into the same unit: the writer reads its input
// whole before it locks the image, so the reader, started late, is never
// kept out and the writer never gets an empty input. Each run's result is
// compared with the edit it made.
TEST_F(ActionsCommandTest, APipeFromTheUnitIntoTheSameUnitKeepsItsTables) {
  const std::string week = Zaqctl({"schedule", "lines"}).out;
  // The leading newline ties the match to the start of a line, as ^ does in the script's sed. The
  // expected week is made here, apart from the pipe, so the script compares against a file the
  // pipe never touched.
  Write("edited.txt", Replace(week, "\n1;0;Sunday;10;0;0;", "\n1;0;Sunday;9;45;0;"));
  Write("actions.txt", Zaqctl({"actions", "lines"}).out);
  // The sleep makes the writer start first, so a writer that locked the image before reading would
  // keep the reader out. Run 1 moves Sunday 10:00 to 9:45; in later runs sed finds nothing to
  // change, so the week must equal edited.txt after every run. In sh a pipeline has the status of
  // its last command, so set -e misses a reader that fails; the cmp after each load catches it.
  const std::string script = R"(
    set -e
    z() { "$ZAQCTL" --unit "$UNIT" "$@"; }
    edit='s/^1;0;Sunday;10;0;0;/1;0;Sunday;9;45;0;/'
    run=1
    while [ $run -le 20 ]; do
      (sleep 0.2; z schedule lines -) | sed "$edit" | z schedule load-lines - > /dev/null
      z schedule lines - | cmp -s - edited.txt || { echo "schedule run $run: the week changed" >&2; exit 1; }
      run=$((run + 1))
    done
    # A file name that is a pipe, and the sealed image.
    (sleep 0.2; z schedule lines -) | z schedule load-lines /dev/stdin > /dev/null
    z schedule lines - | cmp -s - edited.txt || { echo "/dev/stdin: the week changed" >&2; exit 1; }
    for run in 1 2 3 4 5; do
      (sleep 0.2; z actions export -) | z actions import - > /dev/null
      z actions lines - | cmp -s - actions.txt || { echo "actions run $run: the table changed" >&2; exit 1; }
    done
    # The password text of --stdin is read before the image is locked too.
    (sleep 0.2; z passwords show > /dev/null; echo 4711) | z passwords set User --stdin > /dev/null
    echo done
  )";
  // Real processes are needed here, as the test is about one zaqctl holding the image while
  // another wants it. Both paths go in as environment variables and need no quoting inside the
  // script.
  zaq::testing::Process shell({"/bin/sh", "-c", script}, dir.string(), false,
                              {"ZAQCTL=" + zaq::testing::ZaqctlBinary(), "UNIT=" + image});
  EXPECT_EQ(shell.Wait(), 0) << shell.Error();
  EXPECT_EQ(shell.Output(), "done\n") << shell.Error();
  const json passwords = Json({"passwords", "show", "--reveal"});
  // Without this flag a list that lacks the User entry would pass, since the loop would compare
  // nothing.
  bool seen = false;
  for (const auto& p : passwords["passwords"]) {
    if (p["type"] != "User") continue;
    seen = true;
    EXPECT_EQ(p["text"], "4711");
  }
  EXPECT_TRUE(seen) << passwords.dump();
}

TEST_F(ActionsCommandTest, ScheduleLinesRoundTripAndRefusal) {
  const std::string file = (dir / "week.txt").string();
  ASSERT_EQ(Zaqctl({"schedule", "lines", file}).status, 0);
  Write("week.txt", Replace(Read("week.txt"), "1;0;Sunday;10;0;0;", "1;0;Sunday;9;45;0;"));
  ASSERT_EQ(Zaqctl({"schedule", "load-lines", file}).status, 0);
  const json used = Json({"schedule", "show"});
  EXPECT_EQ(used[17]["time"], "09:45:00");
  // Day names are case-sensitive, times in range: nothing is written otherwise.
  const std::string before = ImageBytes();
  // Both wrong lines start from the entry as just loaded, at 9:45: one has a day in lower case,
  // the other 61 minutes. The edit is undone at the end of each turn, so each load meets a single
  // wrong line.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"1;0;Sunday;9;45;0;", "1;0;sunday;9;45;0;"}, {"1;0;Sunday;9;45;0;", "1;0;Sunday;9;61;0;"}}) {
    Write("week.txt", Replace(Read("week.txt"), from, to));
    EXPECT_EQ(Zaqctl({"schedule", "load-lines", file}).status, 1) << to;
    EXPECT_EQ(ImageBytes(), before) << to;
    Write("week.txt", Replace(Read("week.txt"), to, from));
  }
}

// A dry run checks the lines as a load does, with the same refusals and
// exit status, and writes nothing; the same lines then load.
TEST_F(ActionsCommandTest, ScheduleDryRunChecksAsALoadAndWritesNothing) {
  const std::string file = (dir / "week.txt").string();
  ASSERT_EQ(Zaqctl({"schedule", "lines", file}).status, 0);
  const std::string lines = Read("week.txt");
  // One copy serves the whole test up to the real load, because the loads before that are all
  // refused.
  const std::string before = ImageBytes();
  struct Case {
    const char* from;
    const char* to;
    int status;
  };
  // The third case has a capital letter O in "1O", which a reader of leading numbers would take
  // for hour 1.
  for (const Case& c : std::vector<Case>{
           {"1;0;Sunday;10;0;0;", "1;0;Sunday;10;61;0;", 1},                         // the component's parse
           {"Commut;\\Classical Sunday;", "Commut;\\No Such Preset;", 1},           // a target
           {"1;0;Sunday;10;0;0;", "1;0;Sunday;1O;0;0;", 1},                           // not well formed
       }) {
    // Built from the untouched `lines` each time, so the mistakes do not pile up.
    Write("week.txt", Replace(lines, c.from, c.to));
    const auto load = Zaqctl({"schedule", "load-lines", file});
    const auto dry = Zaqctl({"schedule", "load-lines", file, "--dry-run"});
    EXPECT_EQ(dry.status, c.status) << c.to;
    EXPECT_EQ(dry.status, load.status) << c.to;
    // The error texts must be equal in full, so a dry run may not add wording of its own to a
    // refusal.
    EXPECT_EQ(dry.err, load.err) << c.to;
    EXPECT_THAT(dry.err, HasSubstr("nothing was written")) << c.to;
    EXPECT_EQ(ImageBytes(), before) << c.to;
  }
  // Input that would empty the scheduler is refused as a load refuses it.
  Write("week.txt", "0;0;;;;;None;;;;\n");
  const auto emptying = Zaqctl({"schedule", "load-lines", file, "--dry-run"});
  EXPECT_EQ(emptying.status, 2);
  EXPECT_THAT(emptying.err, HasSubstr("holds no scheduled entry in use"));
  // With --allow-empty the dry run passes; the image comparison further down shows that it did not
  // empty the scheduler either.
  EXPECT_EQ(Zaqctl({"--json", "schedule", "load-lines", file, "--dry-run", "--allow-empty"}).status, 0);

  Write("week.txt", Replace(lines, "1;0;Sunday;10;0;0;", "1;0;Sunday;9;45;0;"));
  const json checked = Json({"schedule", "load-lines", file, "--dry-run"});
  EXPECT_EQ(checked["dry_run"], true);
  EXPECT_EQ(checked["lines"].size(), 350u);
  EXPECT_EQ(ImageBytes(), before);
  // This stands before the real load, since a load that changes the unit may well create the log.
  EXPECT_FALSE(std::filesystem::exists(dir / "home" / "log")) << "a dry run is no change to log";
  EXPECT_THAT(Zaqctl({"schedule", "load-lines", file, "--dry-run"}).out,
              HasSubstr("checked 350 lines of " + file + ", 18 in use"));
  const json loaded = Json({"schedule", "load-lines", file});
  EXPECT_EQ(loaded["dry_run"], false);
  // The dry run must report the same lines as the load that follows, so its report can be relied
  // on as a preview.
  EXPECT_EQ(loaded["lines"], checked["lines"]);
  EXPECT_EQ(Json({"schedule", "show"})[17]["time"], "09:45:00");
}

// The scheduler reads a line by its leading numbers, so a line cut short or
// a word in a number's place would load as an entry not in use: zaqctl
// refuses such lines, and an image holding them, before it writes anything.
TEST_F(ActionsCommandTest, ScheduleLinesAndImagesThatAreNotWellFormedAreRefused) {
  const std::string file = (dir / "week.txt").string();
  ASSERT_EQ(Zaqctl({"schedule", "lines", file}).status, 0);
  const std::string lines = Read("week.txt");
  const std::size_t second = lines.find('\n') + 1, third = lines.find('\n', second);
  const auto withSecondLine = [&](const std::string& line) {
    Write("week.txt", lines.substr(0, second) + line + lines.substr(third));
  };
  const std::string before = ImageBytes();
  struct Case {
    const char* line;
    const char* why;
  };
  // The cases cover lines with too few fields, words in number fields and wrong days. An entry in
  // use needs a day, so an empty one is refused; an entry not in use may leave it empty, as
  // "0;0;;;;;None;;;;" does elsewhere, but may not give a wrong one such as Someday.
  for (const Case& c : std::vector<Case>{
           {"0", "it has fewer than the seven fields"},
           {"Action;WriteVar;Output_Level;12;3", "it has fewer than the seven fields"},
           {"x;0;;;;;None;;;;", "the in-use field 'x' is not 0 or 1"},
           {"1;abc;Monday;7;5;5;None;;;;", "the flag field 'abc' is not 0 or 1"},
           {"1;0;Monday;7x;5;5;None;;;;", "the hour '7x' is not a whole number"},
           {"1;0;;7;5;5;None;;;;", "the day '' is not one of Monday ... Sunday"},
           {"0;0;Someday;;;;None;;;;", "the day 'Someday'"},
       }) {
    withSecondLine(c.line);
    const auto r = Zaqctl({"schedule", "load-lines", file});
    EXPECT_EQ(r.status, 1) << c.line;
    EXPECT_THAT(r.err, HasSubstr(std::string("line 2 '") + c.line + "': " + c.why)) << c.line;
    EXPECT_THAT(r.err, HasSubstr("0x8004100C")) << c.line;
    EXPECT_THAT(r.err, HasSubstr("nothing was written")) << c.line;
    EXPECT_EQ(ImageBytes(), before) << c.line;
  }
  // An entry taken out of use may keep its day, time and action.
  withSecondLine("0;0;Monday;7;0;0;Action;Commut;\\Evening Jazz;0;0");
  const auto kept = Zaqctl({"schedule", "load-lines", file});
  ASSERT_EQ(kept.status, 0) << kept.err;

  // The action table's image opens with the same key; its lines are no
  // scheduled entries.
  const std::string actions = (dir / "actions.img").string();
  ASSERT_EQ(Zaqctl({"actions", "export", actions}).status, 0);
  // Despite its name this is the whole unit image. It is taken anew because the load just above
  // succeeded and changed the unit.
  const std::string week = ImageBytes();
  const auto r = Zaqctl({"schedule", "import", actions});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("into the scheduler: entry line 1 '"));
  EXPECT_THAT(r.err, HasSubstr("fewer than the seven fields"));
  EXPECT_THAT(r.err, HasSubstr("nothing was written"));
  EXPECT_EQ(ImageBytes(), week);
}

// The file table takes ';' in a preset name; the line forms cannot, so an
// entry recalling such a preset is named and nothing is shown or written.
TEST_F(ActionsCommandTest, AnEntryWithoutALineFormIsNamed) {
  const std::string preset = (dir / "drive.zp").string();
  ASSERT_EQ(Zaqctl({"presets", "export", "\\Morning\\Drive Time", preset}).status, 0);
  // The preset is copied under a name with ';' in it, which the file table accepts; the original
  // stays where it was.
  ASSERT_EQ(Zaqctl({"presets", "import", preset, "\\Late;Night"}).status, 0);
  {
    auto unit = LoadUnit();
    // The machine serves to look up where the new preset lies. ReadInfo comes before the lookup,
    // and the machine is destroyed before the unit's memory is changed beneath it.
    auto machine = zaq::Dummy().CreateMachine();
    machine->Upgrade(std::make_shared<zaq::DefaultUpgrade>());
    machine->Protocole(unit);
    ASSERT_EQ(machine->ReadInfo(), 0);
    std::uint8_t loc = 0;
    std::int32_t adr = 0;
    ASSERT_EQ(machine->UserPresets()->GetFatLocAdr("\\Late;Night", loc, adr, false), 0);
    machine->Destroy();
    // No line can express this entry, so its bytes are put in place directly. An entry takes 7
    // bytes, so 6 * 7 = 42 skips six of them and lands on the seventh, the "input entry 7" of the
    // messages. The address goes in low byte first: 0x1234 would give 0x34, then 0x12.
    unit->PokeBlock(64, 0x4000 + 6 * 7, {4, 12, loc, static_cast<std::uint8_t>(adr & 0xFF),
                                         static_cast<std::uint8_t>(adr >> 8 & 0xFF), 0, 0});
    // The commands below open the image file, so the change has to be saved there to be seen.
    ASSERT_EQ(unit->SaveImage(image), 0);
  }
  const std::string file = (dir / "actions.img").string();
  for (const Args& args : {Args{"actions", "show"}, {"actions", "lines"}, {"actions", "export", file}}) {
    const auto r = Zaqctl(args);
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_THAT(r.err, HasSubstr("0x80041007")) << args[1];
    EXPECT_THAT(r.err, HasSubstr("Late;Night")) << args[1];
    EXPECT_THAT(r.err, HasSubstr("input entry 7")) << args[1];
  }
  // The export fails before it creates its file, so no partial image is left behind.
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(ActionsCommandTest, HelpHasExamples) {
  // Two groups of five subcommands give ten help texts, each of which must show an example.
  for (const char* group : {"actions", "schedule"})
    for (const char* sub : {"show", "export", "import", "lines", "load-lines"}) {
      const auto r = Zaqctl({group, sub, "--help"}, false);
      EXPECT_EQ(r.status, 0) << group << " " << sub;
      EXPECT_THAT(r.out, HasSubstr("Example")) << group << " " << sub;
    }
}

}  // namespace
