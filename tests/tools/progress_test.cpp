// SPDX-License-Identifier: Apache-2.0
// The progress line of a long preset run on a terminal, and Ctrl-C: the
// built zaqctl on a terminal of its own, interrupted part way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "ImageTest.h"
#include "Process.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using zaq::testing::Process;
using zaq::testing::ZaqctlBinary;

class ProgressTest : public zaq::testing::ImageTest {
 protected:
  std::vector<std::string> Command(std::vector<std::string> args) const {
    args.insert(args.begin(), {ZaqctlBinary(), "--unit", image});
    return args;
  }
  std::string Folder(const char* name) const {
    const std::string path = (dir / name).string();
    std::filesystem::create_directories(path);
    return path;
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

TEST_F(ProgressTest, TheLineShowsTheCountAndTheItemAndClearsItself) {
  const std::string backup = Folder("backup");
  Process run(Command({"presets", "backup", backup}), dir.string(), true);
  ASSERT_EQ(run.Wait(), 0) << run.Output();
  const std::string& shown = run.Output();
  std::size_t at = 0;
  int n = 0;
  for (const char* preset :
       {"\\Morning\\Drive Time", "\\Morning\\News Hour", "\\Evening Jazz", "\\Weekend\\Club Night", "\\Classical Sunday"}) {
    const std::string line = "\rbackup " + std::to_string(++n) + "/5 " + preset + "\x1b[K";
    at = shown.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << " in " << shown;
  }
  // Cleared before the summary: nothing of the line is left to run into it.
  const std::size_t summary = shown.find("backed up 5 of 5 user presets");
  ASSERT_NE(summary, std::string::npos) << shown;
  EXPECT_NE(shown.find("\r\x1b[K", at + 1), std::string::npos);
  EXPECT_LT(shown.find("\r\x1b[K", at + 1), summary);
  EXPECT_EQ(shown.find("backup ", summary), std::string::npos) << "no line after the summary";

  ASSERT_EQ(Zaqctl({"presets", "format", "--yes"}).status, 0);
  Process restore(Command({"presets", "restore", backup}), dir.string(), true);
  ASSERT_EQ(restore.Wait(), 0) << restore.Output();
  EXPECT_THAT(restore.Output(), HasSubstr("\rrestore 1/5 \\Morning\\Drive Time\x1b[K"));
  EXPECT_THAT(restore.Output(), HasSubstr("\rrestore 5/5 \\Classical Sunday\x1b[K"));
  // Off a terminal there is no line at all.
  const auto again = Zaqctl({"presets", "backup", backup, "--force"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_THAT(again.err, Not(HasSubstr("backup 1/5")));
}

// A backup writes its list of presets last: stopped part way, the folder
// holds preset files and an empty list, and restores nothing.
TEST_F(ProgressTest, CtrlCDuringABackupSaysTheFolderWillNotRestore) {
  const std::string backup = Folder("backup");
  // The values are read after the line's first step: slowly, with the delay.
  Process run(Command({"--link-delay", "100", "presets", "backup", backup}), dir.string(), true);
  ASSERT_TRUE(run.ReadOutputUntil("backup 1/5")) << run.Output();
  ::kill(run.Pid(), SIGINT);
  EXPECT_EQ(run.Wait(), 130);
  EXPECT_THAT(run.Output(), HasSubstr("\x1b[K\r\nzaqctl: interrupted: ")) << "on a line of its own";
  EXPECT_TRUE(std::regex_search(run.Output(), std::regex("zaqctl: interrupted: presets backup stopped after [0-4] of 5 "
                                                         "presets: the folder " +
                                                         backup + " will not restore")))
      << run.Output();
  EXPECT_EQ(ReadFile(backup + "/PresetList.$$$"), "");
  ASSERT_EQ(Zaqctl({"presets", "format", "--yes"}).status, 0);
  Zaqctl({"presets", "restore", backup});
  EXPECT_TRUE(Json({"presets", "ls"}).empty());
}

// Over a backup the folder held, the new one is written beside it: stopped
// part way, the old one is as it was, and the note says where the part
// written is.
TEST_F(ProgressTest, CtrlCDuringABackupOverAnotherLeavesTheOldOneWhole) {
  const std::string backup = (dir / "backup").string();
  ASSERT_EQ(Zaqctl({"presets", "backup", backup}).status, 0);
  const std::string list = ReadFile(backup + "/PresetList.$$$"), last = ReadFile(backup + "/P5.$$$");
  ASSERT_EQ(Zaqctl({"presets", "rm", "\\Evening Jazz"}).status, 0);
  Process run(Command({"--link-delay", "100", "presets", "backup", backup, "--force"}), dir.string(), true);
  ASSERT_TRUE(run.ReadOutputUntil("backup 1/4")) << run.Output();
  ::kill(run.Pid(), SIGINT);
  EXPECT_EQ(run.Wait(), 130);
  EXPECT_THAT(run.Output(), HasSubstr("of 4 presets: the backup in " + backup + " is as it was; the part written is in " +
                                      (dir / ".backup.zaqctl-").string()))
      << run.Output();
  EXPECT_EQ(ReadFile(backup + "/PresetList.$$$"), list);
  EXPECT_EQ(ReadFile(backup + "/P5.$$$"), last);
}

TEST_F(ProgressTest, CtrlCBeforeTheEndLeavesTheImageAsItWas) {
  const std::string backup = Folder("backup");
  ASSERT_EQ(Zaqctl({"presets", "backup", backup}).status, 0);
  ASSERT_EQ(Zaqctl({"presets", "format", "--yes"}).status, 0);
  const std::string before = ImageBytes();
  {
    // The restore plans every preset, then writes them to the unit (slowly:
    // its writes take seconds, so a loaded machine still stops it in them).
    Process run(Command({"--link-delay", "400", "presets", "restore", backup}), dir.string(), true);
    ASSERT_TRUE(run.ReadOutputUntil("restore 5/5")) << run.Output();
    ::kill(run.Pid(), SIGINT);
    EXPECT_EQ(run.Wait(), 130);
    EXPECT_THAT(run.Output(), HasSubstr(" of 5 presets: none was added, the unit image '" + image + "' is unchanged"));
    EXPECT_EQ(ImageBytes(), before);
  }
  {
    // Any command that changes the unit: stopped in a link call.
    Process run(Command({"--link-delay", "60000", "files", "mkdir", "/Studio"}), dir.string());
    ASSERT_TRUE(zaq::testing::UntilLocked(image, run)) << run.Error();
    ::kill(run.Pid(), SIGINT);
    EXPECT_EQ(run.Wait(), 130);
    EXPECT_THAT(run.Error(), HasSubstr("zaqctl: interrupted: the unit image '" + image + "' is unchanged\n"));
    EXPECT_EQ(ImageBytes(), before);
  }
}

}  // namespace
