// SPDX-License-Identifier: Apache-2.0
// Every example of every help text, run as a user runs it: by a shell, on a
// terminal, with the built zaqctl, in a folder holding the files the
// examples name. An example that stops working fails here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "SnapshotFixture.h"
#include "ImageTest.h"
#include "Process.h"

namespace {

namespace fs = std::filesystem;
using zaq::testing::Process;
using zaq::testing::RunZaqctl;

struct Help {
  std::string command;  // "zaqctl presets backup"
  std::string text;
};

// The help of every command, from zaqctl --help down through the
// "Subcommands:" of each.
void CollectHelp(std::vector<std::string> path, std::vector<Help>& helps) {
  std::vector<std::string> args = path;
  args.push_back("--help");
  const auto r = RunZaqctl(args);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string command = "zaqctl";
  for (const auto& word : path) command += " " + word;
  helps.push_back({command, r.out});
  std::istringstream lines(r.out);
  bool inList = false;
  for (std::string line; std::getline(lines, line);) {
    if (line == "Subcommands:") {
      inList = true;
    } else if (inList && line.empty()) {
      inList = false;
    } else if (inList) {
      std::istringstream words(line);
      std::string name;
      words >> name;
      path.push_back(name);
      CollectHelp(path, helps);
      path.pop_back();
    }
  }
}

// The lines of a help text that run zaqctl, as a shell takes them.
std::vector<std::string> Examples(const std::string& help) {
  std::vector<std::string> examples;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos || start == 0) continue;
    line = line.substr(start);
    if (line.rfind("zaqctl ", 0) == 0 || line.find(" | zaqctl ") != std::string::npos) examples.push_back(line);
  }
  return examples;
}

class HelpExamplesTest : public ::testing::Test {
 protected:
  // The folder every example starts from: the images, PC files and backup
  // folders the examples name.
  static void SetUpTestSuite() {
    fixture = fs::temp_directory_path() / ("zaqctl-examples-" + std::to_string(::getpid()));
    fs::remove_all(fixture);
    fs::create_directories(fixture);
    const auto at = [](const char* name) { return (fixture / name).string(); };
    const std::string my = at("my.zaqunit");
    const std::vector<zaq::testing::Args> setup = {
        {"unit", "create", "--from", "demo", my},
        {"unit", "create", "--from", "demo-legacy", at("my-legacy.zaqunit")},
        {"--unit", my, "passwords", "export", at("passwords.img")},
        {"--unit", my, "actions", "export", at("actions.img")},
        {"--unit", my, "actions", "lines", at("actions.txt")},
        {"--unit", my, "schedule", "export", at("week.img")},
        {"--unit", my, "schedule", "lines", at("week.txt")},
        {"--unit", my, "settings", "save", "Settings", at("studio.set")},
        {"--unit", my, "settings", "save", "Calibration", at("calibration.set")},
        {"--unit", my, "presets", "export", "\\Evening Jazz", at("jazz.pst")},
        {"--unit", my, "snapshot", "save", at("unit-snapshot")},
        {"serve", "--new-key", at("unit.key")},
        // A backup whose preset the images do not hold, so that it restores.
        {"unit", "create", "--from", "demo", at("other.zaqunit")},
        {"--unit", at("other.zaqunit"), "presets", "rmdir", "\\", "--yes"},
        {"--unit", at("other.zaqunit"), "presets", "import", at("jazz.pst"), "\\Late Jazz"},
    };
    for (const auto& args : setup) {
      const auto r = RunZaqctl(args);
      ASSERT_EQ(r.status, 0) << args[args.size() > 2 ? 2 : 0] << r.err;
    }
    fs::create_directories(fixture / "home");
    zaq::testing::SaveSnapshotFolder(my, fixture / "studio-a");
    ASSERT_EQ(RunZaqctl({"--unit", at("other.zaqunit"), "presets", "backup", at("presets-backup")}).status, 0);
    fs::remove(fixture / "other.zaqunit");
    std::ofstream(at("notes.txt")) << "Evening notes\n";
    std::ofstream(at("terms.txt")) << "Terms of use\n";
    std::ofstream(at("preset.bin"), std::ios::binary) << std::string("\x01\x02\x03\x04", 4);
  }
  static void TearDownTestSuite() { fs::remove_all(fixture); }

  static fs::path fixture;
};

fs::path HelpExamplesTest::fixture;

TEST_F(HelpExamplesTest, EveryExampleOfEveryHelpTextRuns) {
  std::vector<Help> helps;
  CollectHelp({}, helps);
  std::set<std::string> seen;
  int run = 0;
  for (const Help& help : helps) {
    const std::vector<std::string> examples = Examples(help.text);
    // Every command shows itself at work.
    const std::string command = help.command.substr(std::string("zaqctl").size());
    EXPECT_TRUE(std::any_of(examples.begin(), examples.end(),
                            [&](const std::string& e) { return e.find(command) != std::string::npos; }))
        << help.command << " has no example of its own";
    for (const std::string& example : examples) {
      if (!seen.insert(example).second) continue;
      SCOPED_TRACE(help.command + ": " + example);
      const fs::path here = fixture.parent_path() / (fixture.filename().string() + "-" + std::to_string(++run));
      fs::remove_all(here);
      fs::copy(fixture, here, fs::copy_options::recursive);
      // An example that makes an image starts where there is none yet.
      std::smatch created;
      if (std::regex_search(example, created, std::regex("unit create --from \\S+ (\\S+)")))
        fs::remove(here / created[1].str());
      Process shell({"/bin/sh", "-c", example}, here.string(), true,
                    {"PATH=" + std::string(ZAQ_BINARY_DIR) + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
                     "ZAQ_HOME=" + (here / "home").string()});
      ASSERT_TRUE(shell.Started());
      shell.Write("4711\n4711\n");  // typed ahead, for the example that asks for a password, and again
      EXPECT_EQ(shell.Wait(), 0) << shell.Output();
      fs::remove_all(here);
    }
  }
  EXPECT_GT(run, static_cast<int>(helps.size())) << "examples found";
}

}  // namespace
