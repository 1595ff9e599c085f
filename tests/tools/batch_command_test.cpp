// SPDX-License-Identifier: Apache-2.0
// zaqctl batch: many command lines on one unit in one contact.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "ImageTest.h"
#include "JsonShapes.h"
#include "Process.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using zaq::testing::Args;
using zaq::testing::Process;
using zaq::testing::ZaqctlBinary;

// Runs several command lines through one `zaqctl batch` call and checks what each line did, where
// the batch stops and which exit status it gives. Most tests feed the lines through standard
// input; the interrupt test runs a separate process so that it can be sent a signal. Folders made
// by `files mkdir` serve as traces: a later listing, in a contact of its own, shows which lines
// ran and were saved. Exit status 1 means a line failed while running, 2 that the batch was
// refused before its first line.
class BatchTest : public zaq::testing::ImageTest {
 protected:
  // Runs the lines as a batch from standard input, with `options`.
  zaq::testing::RunResult Batch(const std::string& lines, const Args& options = {}) {
    Args args = {"batch", "-"};
    args.insert(args.end(), options.begin(), options.end());
    return Zaqctl(args, true, lines);
  }
  std::string Listing(const std::string& folder) { return Zaqctl({"files", "ls", folder}).out; }
  // The calls of `member` in a --stats report.
  static int Calls(const std::string& err, const std::string& member) {
    // The space before the name keeps a longer name that merely ends in `member` from matching. A
    // name that is not in the report counts as 0, so callers have to check for more than 0 before
    // they compare two reports.
    std::smatch match;
    if (!std::regex_search(err, match, std::regex(" " + member + " ([0-9]+)"))) return 0;
    return std::stoi(match[1]);
  }
};

TEST_F(BatchTest, RunsTheLinesAndStopsOnlyWhereItIsTold) {
  struct Case {
    const char* name;
    std::string lines;
    Args options;
    int status;
    // The empty defaults let a case leave out the trailing lists it has no use for.
    std::vector<std::string> outHas = {}, errHas = {}, errLacks = {};
    // Folders of the PC file table there after the batch, and not.
    std::vector<std::string> made = {}, notMade = {};
  };
  const std::vector<Case> cases = {
      {"reads only",
       "# the unit's identity and a level\n\ninfo --quick\n  vars get Output_Level   # the level\n",
       {},
       0,
       {"Tone Shaper @ FM", "Output_Level = C6 F6"},
       {},
       {"batch:"}},
      {"writes, each saved; quotes and backslashes split as a shell splits them",
       "vars set Output_Level 0C80\nfiles mkdir '/Two Words'\nfiles mkdir \"/Quo\\\"ted\"\n"
       "presets show \\\\Morning\\\\Drive\\ Time\n",
       {},
       0,
       {"Output_Level = 0C 80 written", "Drive Time"},
       {},
       {},
       {"Two Words", "Quo\"ted"}},
      {"a failing line stops the batch",
       "files mkdir /Before\npresets show '\\Nope'\nfiles mkdir /After\n",
       {},
       1,
       {},
       {"zaqctl: batch: line 2 (presets show '\\Nope') failed (exit status 1); the lines after it were not run",
        "no preset \\Nope"},
       {},
       {"Before"},
       {"After"}},
      {"a line naming no command runs nothing",
       "files mkdir /Before\npresets show '\\Nope'\nfiles frob\nfiles mkdir /After\n",
       {},
       2,
       {},
       {"'frob' is not a command of zaqctl files"},
       {},
       {},
       {"Before", "After"}},
      {"--keep-going past a failing line",
       "files mkdir /Before\npresets show '\\Nope'\nvars set Output_Level 0C\nfiles mkdir /After\n",
       {"--keep-going"},
       1,
       {},
       {"line 2 (presets show '\\Nope') failed (exit status 1)\n", "line 3 (vars set Output_Level 0C) failed",
        "2 of 4 lines failed"},
       {"were not run"},
       {"Before", "After"}},
      {"a line that changes the unit runs nothing",
       "files mkdir /Before\nfiles ls --unit demo\n",
       {},
       2,
       {},
       {"line 2 (files ls --unit demo): a line cannot change the unit or how it is reached (--unit)",
        "nothing was run"},
       {},
       {},
       {"Before"}},
      {"unit-bound options and the batch's own are refused on a line",
       "info --link-delay=5\ninfo --app-dir /tmp\ninfo --json\nvars ls -v\n",
       {},
       2,
       {},
       {"line 1 (info --link-delay=5): a line cannot change the unit", "line 2 (info --app-dir /tmp): a line cannot",
        "line 3 (info --json): --json is given to batch itself", "line 4 (vars ls -v): -v is given to batch itself"}},
      {"batch, console and serve hold the unit themselves; quotes must close",
       "batch other.txt\nconsole\nserve --key k\nvars get 'Output_Level\n",
       {},
       2,
       {},
       {"line 1 (batch other.txt): batch cannot run in a batch", "line 2 (console): console cannot",
        "line 3 (serve --key k): serve cannot", "line 4 (vars get 'Output_Level): a single quote is not closed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case on a unit image of its own.
    TearDown();
    // Called by hand after TearDown to give the case a new image; otherwise a folder made by one
    // case would still be listed in the next. The framework's own TearDown then clears up after
    // the last case.
    SetUp();
    const auto r = Batch(c.lines, c.options);
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const auto& text : c.outHas) EXPECT_THAT(r.out, HasSubstr(text));
    for (const auto& text : c.errHas) EXPECT_THAT(r.err, HasSubstr(text));
    for (const auto& text : c.errLacks) EXPECT_THAT(r.err, Not(HasSubstr(text)));
    // Listed by a new command once the batch has ended, so a folder counts as made only if it
    // reached the image file.
    const std::string root = Listing("/");
    for (const auto& folder : c.made) EXPECT_THAT(root, HasSubstr(folder));
    for (const auto& folder : c.notMade) EXPECT_THAT(root, Not(HasSubstr(folder)));
  }
}

TEST_F(BatchTest, JsonGivesEachLineItsDocumentAndStatus) {
  // Four lines go in, but the third fails and the batch stops there, so the report has three
  // entries and none for /Never.
  const auto r = Batch("vars get Output_Level\nfiles mkdir /Made\npresets show '\\Nope'\nfiles mkdir /Never\n",
                       {"--json"});
  EXPECT_EQ(r.status, 1);
  const auto doc = nlohmann::json::parse(r.out);
  // Mismatch returns the first difference as text, so an empty string means that the document fits
  // the recorded shape.
  EXPECT_EQ(zaq::testing::Mismatch(doc, zaq::testing::ReadShapes()["batch"], {}, "$"), "");
  ASSERT_EQ(doc["lines"].size(), 3u) << doc.dump(2);
  EXPECT_EQ(doc["status"], 1);
  EXPECT_EQ(doc["lines"][0]["document"][0]["hex"], "C6F6");
  // A line that worked has a document and a null error; the failing line below has it the other
  // way round.
  EXPECT_EQ(doc["lines"][0]["error"], nullptr);
  EXPECT_EQ(doc["lines"][1]["line"], 2);
  EXPECT_EQ(doc["lines"][1]["status"], 0);
  EXPECT_EQ(doc["lines"][2]["command"], "presets show '\\Nope'");
  EXPECT_EQ(doc["lines"][2]["status"], 1);
  EXPECT_EQ(doc["lines"][2]["document"], nullptr);
  EXPECT_THAT(doc["lines"][2]["error"].get<std::string>(), HasSubstr("ZAQ_E_NO_FILE (0x80040016)"));
  EXPECT_THAT(r.err, Not(HasSubstr("batch:"))) << "the failure is in the document";
}

// One contact: the unit is identified and its variable table loaded once,
// however many lines the batch has.
TEST_F(BatchTest, IdentifiesTheUnitOncePerBatch) {
  const std::string line = "vars get Output_Level\n";
  // A single command gives the measure, so the test does not depend on how many calls one contact
  // takes.
  const auto one = Zaqctl({"--stats", "vars", "get", "Output_Level"});
  const auto batch = Batch(line + line + line + "files ls /PCInfo\n", {"--stats"});
  ASSERT_EQ(one.status, 0) << one.err;
  ASSERT_EQ(batch.status, 0) << batch.err;
  const int identify = Calls(one.err, "GetInfo"), vars = Calls(one.err, "CopyZAQDataToTB");
  // Without these checks a renamed member would count as 0 in both reports, and the comparisons
  // below would pass on nothing.
  ASSERT_GT(identify, 0) << one.err;
  ASSERT_GT(vars, 0) << one.err;
  // The batch has three variable reads and a listing. With a contact for each line the count would
  // be a multiple of the single command's.
  EXPECT_EQ(Calls(batch.err, "GetInfo"), identify) << batch.err;
  EXPECT_EQ(Calls(batch.err, "CopyZAQDataToTB"), vars) << batch.err;
}

// A batch file with no end (a slip for the file of lines) is refused once
// it passes the limit, with nothing run and nothing held in memory beyond it.
TEST_F(BatchTest, AFileWithoutEndIsRefusedUnrun) {
  const std::string before = Listing("/");
  // /dev/zero neither ends nor contains a newline, so neither waiting for the end of the file nor
  // for the end of a line would ever finish.
  const auto r = Zaqctl({"batch", "/dev/zero"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_THAT(r.err, HasSubstr("larger than"));
  EXPECT_EQ(Listing("/"), before);
}

// Ctrl-C in a line keeps what the lines before it did.
TEST_F(BatchTest, AnInterruptedBatchKeepsTheLinesItFinished) {
  const std::string lines = (dir / "lines.txt").string(), backup = (dir / "backup").string();
  std::filesystem::create_directories(backup);
  // The backup stands in the middle as the line to interrupt, with one folder before it to be kept
  // and one after it that must not appear.
  std::ofstream(lines) << "files mkdir /Done\npresets backup " << backup << "\nfiles mkdir /Never\n";
  // The link delay slows the backup down enough for the signal to arrive while it is still
  // running.
  Process run({ZaqctlBinary(), "--unit", image, "--link-delay", "100", "batch", lines}, dir.string(), true);
  ASSERT_TRUE(run.ReadOutputUntil("backup 1/5")) << run.Output();
  ::kill(run.Pid(), SIGINT);
  // 130 is the shell convention for an end by SIGINT: 128 plus signal number 2.
  EXPECT_EQ(run.Wait(), 130);
  EXPECT_THAT(run.Output(), HasSubstr("zaqctl: interrupted: "));
  // Read after Wait, when the process has ended and no longer holds the image.
  const std::string root = Listing("/");
  EXPECT_THAT(root, HasSubstr("Done"));
  EXPECT_THAT(root, Not(HasSubstr("Never")));
}

}  // namespace
