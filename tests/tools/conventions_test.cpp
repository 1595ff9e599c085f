// SPDX-License-Identifier: Apache-2.0
// zaqctl as users of command-line tools expect it to behave: global options
// anywhere on the line, help for a bare command and through zaqctl help, the
// nearest command or option for a slip of the keyboard, refusals of the
// command line in zaqctl's words, --version, "-" for standard input and output, a
// word when a change is not kept, and no image overwritten unasked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>

#include "ImageTest.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using nlohmann::json;
using zaq::testing::Args;
using zaq::testing::RunZaqctl;

class ConventionsTest : public zaq::testing::ImageTest {};

TEST_F(ConventionsTest, GlobalOptionsGoAnywhereOnTheLine) {
  struct Case {
    Args front, anywhere;
  };
  const Case cases[] = {
      {{"--json", "info"}, {"info", "--json"}},
      {{"--unit", image, "--json", "presets", "ls"}, {"presets", "ls", "--unit", image, "--json"}},
      {{"--unit", image, "--json", "files", "ls", "/PCInfo", "--table", "pc"},
       {"files", "--json", "ls", "/PCInfo", "--table", "pc", "--unit=" + image}},
      {{"--json", "--unit", image, "vars", "get", "Output_Level", "Band1_Gain"},
       {"vars", "get", "Output_Level", "--json", "Band1_Gain", "--unit", image}},
  };
  for (const Case& c : cases) {
    const auto front = RunZaqctl(c.front), anywhere = RunZaqctl(c.anywhere);
    ASSERT_EQ(front.status, 0) << c.front.back() << front.err;
    EXPECT_EQ(anywhere.status, 0) << c.anywhere.back() << anywhere.err;
    EXPECT_EQ(anywhere.out, front.out) << c.anywhere.back();
    EXPECT_TRUE(json::accept(anywhere.out)) << c.anywhere.back();
  }
  // A global option after the command applies to it: the change reaches the image.
  ASSERT_EQ(RunZaqctl({"files", "mkdir", "/Work", "--unit", image}).status, 0);
  EXPECT_EQ(Json({"files", "ls", "/Work"})["folder"], "\\Work");
}

TEST_F(ConventionsTest, VersionAndHelpForABareCommand) {
  const auto version = RunZaqctl({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(std::regex_match(version.out, std::regex("zaqctl [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << version.out;
  // With --json, anywhere on the line: zaqctl's version and its library's.
  for (const Args& args : {Args{"--version", "--json"}, Args{"--json", "--version"}}) {
    const auto asJson = RunZaqctl(args);
    EXPECT_EQ(asJson.status, 0) << asJson.err;
    ASSERT_TRUE(json::accept(asJson.out)) << asJson.out;
    const json versions = json::parse(asJson.out);
    EXPECT_EQ("zaqctl " + versions.value("zaqctl", "") + "\n", version.out);
    EXPECT_TRUE(std::regex_match(versions.value("library", ""), std::regex("[0-9]+\\.[0-9]+\\.[0-9]+"))) << asJson.out;
  }
  struct Case {
    Args args;
    const char* usage;
  };
  const Case cases[] = {
      {{}, "Usage: zaqctl [OPTIONS] [SUBCOMMAND]"},
      {{"presets"}, "Usage: zaqctl presets [OPTIONS] [SUBCOMMAND]"},
      {{"--unit", image, "files"}, "Usage: zaqctl files [OPTIONS] [SUBCOMMAND]"},
  };
  for (const Case& c : cases) {
    const auto r = RunZaqctl(c.args);
    EXPECT_EQ(r.status, 0) << c.usage << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.usage));
    EXPECT_THAT(r.out, HasSubstr("Examples:")) << c.usage;
    EXPECT_EQ(r.err, "") << c.usage;
  }
}

TEST_F(ConventionsTest, AMisspelledCommandIsNamedWithTheNearestOne) {
  struct Case {
    Args args;
    const char* named;
    const char* suggested;  // null: no command is near, the commands are listed
  };
  const Case cases[] = {
      {{"presetz", "ls"}, "'presetz' is not a command of zaqctl", "did you mean 'zaqctl presets'?"},
      {{"presets", "lss"}, "'lss' is not a command of zaqctl presets", "did you mean 'zaqctl presets ls'?"},
      {{"--unit", image, "--json", "fils", "ls"}, "'fils' is not a command of zaqctl", "did you mean 'zaqctl files'?"},
      {{"--link-delay", "5", "schedule", "weak"}, "'weak' is not a command of zaqctl schedule",
       "did you mean 'zaqctl schedule week'?"},
      {{"frobnicate"}, "'frobnicate' is not a command of zaqctl", nullptr},
  };
  for (const Case& c : cases) {
    const auto r = RunZaqctl(c.args);
    EXPECT_EQ(r.status, 2) << c.named;
    EXPECT_THAT(r.err, HasSubstr(c.named));
    if (c.suggested != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(c.suggested));
    } else {
      EXPECT_THAT(r.err, Not(HasSubstr("did you mean")));
      EXPECT_THAT(r.err, HasSubstr("(its commands: info, unit, fat, files, vars,"));
    }
  }
}

// Every refusal of the command line is one line in zaqctl's words, then
// where the help of the command typed is; nothing runs.
TEST_F(ConventionsTest, ACommandLineRefusedSaysWhyInZaqctlsWords) {
  struct Case {
    Args args;
    const char* says;
    const char* command;  // whose --help the last line names
  };
  const Case cases[] = {
      {{"info", "--jsn"}, "'--jsn' is not an option of zaqctl info; did you mean --json?", "zaqctl info"},
      {{"--unti", "x", "info"}, "'--unti' is not an option of zaqctl; did you mean --unit?", "zaqctl"},
      {{"info", "-x"}, "'-x' is not an option of zaqctl info", "zaqctl info"},
      // An unknown option is named before what else is missing.
      {{"presets", "backup", "--hlep"}, "'--hlep' is not an option of zaqctl presets backup; did you mean --help?",
       "zaqctl presets backup"},
      {{"--unit", "a", "--unit", "b", "info"}, "--unit is given 2 times; it takes one value: give it once", "zaqctl info"},
      {{"info", "--unit"}, "--unit needs a value (TEXT)", "zaqctl info"},
      {{"passwords", "set"}, "passwords set needs its argument TYPE", "zaqctl passwords set"},
      {{"fat", "show"}, "fat show needs the option --loc", "zaqctl fat show"},
      {{"passwords", "set", "User", "Admin"}, "passwords set takes no further argument: 'Admin' is one too many",
       "zaqctl passwords set"},
      {{"files", "ls", "/a", "/b", "/c"}, "files ls takes fewer arguments: '/b', '/c' are too many", "zaqctl files ls"},
      // A negative number is an argument, not an option.
      {{"vars", "set", "Output_Level", "-5", "x"}, "vars set takes no further argument: 'x' is one too many",
       "zaqctl vars set"},
      {{"info", "--quick", "--keys"}, "--quick and --keys do not go together", "zaqctl info"},
      {{"fat", "show", "--loc", "999"}, "bad value for --loc: '999' is outside 0..255", "zaqctl fat show"},
      {{"--wait", "abc", "info"}, "bad value for --wait: value abc not in range 0 to 86400", "zaqctl info"},
      {{"files", "ls", "--table", "pcc"}, "bad value for --table: pcc not in {pc,user,factory}", "zaqctl files ls"},
      {{"--json=x", "info"}, "--json takes no value (given 'x')", "zaqctl info"},
  };
  for (const Case& c : cases) {
    const auto r = RunZaqctl(c.args);
    EXPECT_EQ(r.status, 2) << c.says;
    EXPECT_EQ(r.err, std::string("zaqctl: ") + c.says + "\nRun '" + c.command + " --help' for more information.\n");
    EXPECT_EQ(r.out, "") << c.says;
  }
}

// zaqctl help COMMAND is COMMAND --help, as in git and gh.
TEST_F(ConventionsTest, HelpOfACommandIsItsHelpText) {
  for (const Args& words : {Args{}, Args{"presets"}, Args{"presets", "backup"}, Args{"help"}}) {
    Args help = {"help"}, asked = words;
    help.insert(help.end(), words.begin(), words.end());
    asked.push_back("--help");
    const auto byHelp = RunZaqctl(help), byFlag = RunZaqctl(asked);
    EXPECT_EQ(byHelp.status, 0) << byHelp.err;
    EXPECT_EQ(byHelp.out, byFlag.out) << asked.front();
    EXPECT_THAT(byHelp.out, HasSubstr("Usage: zaqctl")) << asked.front();
  }
  const auto unknown = RunZaqctl({"help", "presets", "bakup"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.out, "");
  EXPECT_THAT(unknown.err, HasSubstr("'bakup' is not a command of zaqctl presets; did you mean 'zaqctl presets backup'?"));
  // The top help ends with what each exit status means.
  EXPECT_THAT(RunZaqctl({"--help"}).out,
              HasSubstr("Exit status: 0 done; 1 failed, or a check did not pass (files check); 2 the command line is "
                        "wrong, nothing done; 130 stopped by Ctrl-C."));
}

TEST_F(ConventionsTest, UnitCreateKeepsAnImageThatExistsUnlessForced) {
  ASSERT_EQ(Zaqctl({"files", "mkdir", "/Work"}).status, 0);
  const std::string work = ImageBytes();
  auto r = Zaqctl({"unit", "create", "--from", "demo-legacy", image}, false);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("'" + image + "' exists"));
  EXPECT_THAT(r.err, HasSubstr("--force overwrites it"));
  EXPECT_EQ(ImageBytes(), work);
  r = Zaqctl({"unit", "create", "--from", "demo-legacy", "--force", image}, false);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Json({"info"})["project_type"], "PT01");
}

TEST_F(ConventionsTest, AChangeToABuiltInUnitIsSaidToBeLost) {
  const std::string note = "changes to the built-in unit demo are not kept";
  struct Case {
    Args args;
    bool changes;
  };
  const Case cases[] = {
      {{"vars", "set", "Output_Level", "0C80"}, true},
      {{"files", "mkdir", "/Work"}, true},
      {{"presets", "rm", "\\Evening Jazz"}, true},
      {{"info"}, false},
      {{"presets", "ls"}, false},
      {{"files", "mkdir", "/PCInfo"}, false},  // there already: nothing changed
  };
  for (const Case& c : cases) {
    const auto builtIn = Zaqctl(c.args, false);
    EXPECT_EQ(builtIn.status, 0) << c.args[1] << builtIn.err;
    if (c.changes)
      EXPECT_THAT(builtIn.err, HasSubstr("zaqctl: note: " + note + "; zaqctl unit create --from demo FILE"))
          << c.args[1];
    else
      EXPECT_THAT(builtIn.err, Not(HasSubstr(note))) << c.args[1];
    EXPECT_THAT(Zaqctl(c.args).err, Not(HasSubstr(note))) << "an image keeps it: " << c.args[1];
  }
}

// "-" is standard input where a command reads a file and standard output
// where it writes one; stdout then holds the file alone.
TEST_F(ConventionsTest, DashIsStandardInputAndOutput) {
  // Were "-" taken as a file name, the file would appear here.
  struct InDir {
    explicit InDir(const std::filesystem::path& to) : from(std::filesystem::current_path()) {
      std::filesystem::current_path(to);
    }
    ~InDir() { std::filesystem::current_path(from); }
    std::filesystem::path from;
  } inDir(dir);
  struct Case {
    const char* what;
    Args write;      // with "-" for the file
    Args read;       // with "-" for the file, fed what `write` printed
    bool repeatable;  // the same bytes every time (sealed images are not)
  };
  const Case cases[] = {
      {"passwords", {"passwords", "export", "-"}, {"passwords", "import", "-"}, false},
      {"actions", {"actions", "export", "-"}, {"actions", "import", "-"}, false},
      {"schedule", {"schedule", "export", "-"}, {"schedule", "import", "-"}, false},
      {"action lines", {"actions", "lines", "-"}, {"actions", "load-lines", "-"}, true},
      {"schedule lines", {"schedule", "lines", "-"}, {"schedule", "load-lines", "-"}, true},
      {"settings", {"settings", "save", "Calibration", "-"}, {"settings", "load", "-", "Calibration"}, true},
      {"preset", {"presets", "export", "\\Evening Jazz", "-"}, {"presets", "import", "-", "\\Jazz Copy"}, true},
      {"file", {"files", "get", "/PCInfo/PCInfo.txt", "-"}, {"files", "put", "-", "/Notes/PCInfo.txt"}, true},
      {"group", {"vars", "dump", "Calibration", "-"}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto written = Zaqctl(c.write);
    ASSERT_EQ(written.status, 0) << written.err;
    ASSERT_FALSE(written.out.empty());
    if (c.repeatable) {
      // The same bytes as the file the command writes.
      Args toFile = c.write;
      toFile.back() = (dir / "file").string();
      ASSERT_EQ(Zaqctl(toFile).status, 0);
      std::ifstream in(toFile.back(), std::ios::binary);
      EXPECT_EQ(written.out, std::string(std::istreambuf_iterator<char>(in), {}));
    } else {
      EXPECT_THAT(written.out, Not(HasSubstr("wrote")));
    }
    if (c.read.empty()) continue;
    const auto read = Zaqctl(c.read, true, written.out);
    EXPECT_EQ(read.status, 0) << read.err;
  }
  const auto values = [this](const std::string& preset) {
    std::map<std::string, std::string> byName;
    const auto shown = Json({"presets", "show", preset});
    for (const auto& v : shown["values"]) byName[v["name"]] = v["hex"];
    return byName;
  };
  EXPECT_EQ(values("\\Jazz Copy"), values("\\Evening Jazz"));
  EXPECT_EQ(Zaqctl({"files", "get", "/Notes/PCInfo.txt"}).out, Zaqctl({"files", "get", "/PCInfo/PCInfo.txt"}).out);
  // A unit image to standard output is one a later run opens.
  const auto created = RunZaqctl({"unit", "create", "--from", "demo-type1", "-"});
  ASSERT_EQ(created.status, 0) << created.err;
  zaq::sim::SimUnit unit;
  std::string why;
  EXPECT_EQ(unit.LoadImageBytes(zaq::TB(created.out.begin(), created.out.end()), why), 0) << why;
  // An empty standard input is an empty file, refused as one.
  const auto empty = Zaqctl({"files", "put", "-", "/Notes/empty.txt"});
  EXPECT_EQ(empty.status, 1);
  EXPECT_THAT(empty.err, HasSubstr("standard input is empty"));
  EXPECT_FALSE(std::filesystem::exists(dir / "-"));
}

}  // namespace
