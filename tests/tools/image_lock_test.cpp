// SPDX-License-Identifier: Apache-2.0
// Two zaqctl processes on one unit image: a run that changes the unit holds
// the image alone from load to save, the next one waits (and says so) or
// gives up naming the holder, and runs that only read share it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <nlohmann/json.hpp>

#include <set>

#include "ImageTest.h"
#include "Process.h"
#include "zaqctl/session/ImageLock.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using zaq::testing::Process;
using zaq::testing::ZaqctlBinary;

class ImageLockTest : public zaq::testing::ImageTest {
 protected:
  std::vector<std::string> Command(std::vector<std::string> args) const {
    args.insert(args.begin(), {ZaqctlBinary(), "--unit", image});
    return args;
  }

  void UntilLocked(Process& holder) const {
    ASSERT_TRUE(zaq::testing::UntilLocked(image, holder)) << "the run never locked the image: " << holder.Error();
  }
  // A writer that holds the image from its load to its save: every call of
  // its link waits `delayMs`, so it holds it for its whole identification.
  std::vector<std::string> SlowWriter(int delayMs, const std::string& folder) const {
    return Command({"--link-delay", std::to_string(delayMs), "files", "mkdir", folder});
  }
  bool HasFolder(const std::string& name) {
    const auto root = Json({"files", "ls"});
    for (const auto& f : root["folders"])
      if (f["name"] == name) return true;
    return false;
  }
};

// The lost update: without the lock the second run loaded the image before
// the first saved it, and its own save threw the first change away.
TEST_F(ImageLockTest, AWriterWaitsForTheWriterBeforeItAndBothChangesAreKept) {
  // The first run holds the image through a slow link's identification.
  Process first(SlowWriter(100, "/First"), dir.string());
  ASSERT_TRUE(first.Started());
  UntilLocked(first);
  Process second(Command({"--wait", "60", "files", "mkdir", "/Studio"}), dir.string());
  ASSERT_TRUE(second.ReadErrorUntil("zaqctl: waiting for the unit image '" + image + "', in use by process " +
                                    std::to_string(first.Pid())))
      << second.Error();
  EXPECT_EQ(first.Wait(), 0) << first.Error();
  EXPECT_EQ(second.Wait(), 0) << second.Error();
  EXPECT_TRUE(HasFolder("First"));
  EXPECT_TRUE(HasFolder("Studio"));
}

// What a person types is read before the image is locked: no one at the
// prompt keeps other runs out.
TEST_F(ImageLockTest, APasswordPromptHoldsNoLock) {
  Process asking(Command({"passwords", "set", "User"}), dir.string(), true);
  ASSERT_TRUE(asking.ReadOutputUntil("New password for User: ")) << asking.Output();
  EXPECT_FALSE(zaq::testing::ImageLocked(image));
  Process other(Command({"--wait", "0", "files", "mkdir", "/Studio"}), dir.string());
  EXPECT_EQ(other.Wait(), 0) << other.Error();
  asking.Write("4711\n4711\n");
  EXPECT_EQ(asking.Wait(), 0) << asking.Output();
  EXPECT_TRUE(HasFolder("Studio"));
  const auto shown = Json({"passwords", "show", "--reveal"});
  const auto user = std::find_if(shown["passwords"].begin(), shown["passwords"].end(),
                                 [](const nlohmann::json& p) { return p["type"] == "User"; });
  ASSERT_NE(user, shown["passwords"].end());
  EXPECT_EQ((*user)["text"], "4711");
}

TEST_F(ImageLockTest, AWriterGivesUpAfterItsWaitNamingTheImageAndTheHolder) {
  // The first run stays in its first link call for a minute.
  Process first(SlowWriter(60000, "/First"), dir.string());
  UntilLocked(first);
  const std::string before = ImageBytes();
  const std::string holder = "in use by process " + std::to_string(first.Pid()) + " (zaqctl --unit ";
  for (const char* wait : {"0", "1"}) {
    SCOPED_TRACE(wait);
    Process second(Command({"--wait", wait, "files", "mkdir", "/Studio"}), dir.string());
    EXPECT_EQ(second.Wait(), 1);
    EXPECT_THAT(second.Error(), HasSubstr("zaqctl: failed: the unit image '" + image + "' is " + holder));
    EXPECT_THAT(second.Error(), HasSubstr("--wait SECONDS waits longer"));
    if (std::string(wait) == "1") {
      EXPECT_THAT(second.Error(), HasSubstr("zaqctl: waiting for the unit image"));
      EXPECT_THAT(second.Error(), HasSubstr("gave up after waiting 1 second "));
    } else {
      EXPECT_THAT(second.Error(), Not(HasSubstr("waiting for")));
    }
  }
  // Writing a new image over it waits for the run on it just the same.
  Process create({ZaqctlBinary(), "--wait", "0", "unit", "create", "--from", "demo-legacy", "--force", image},
                 dir.string());
  EXPECT_EQ(create.Wait(), 1);
  EXPECT_THAT(create.Error(), HasSubstr(holder));
  ::kill(first.Pid(), SIGINT);  // Ctrl-C: the first run ends and changes nothing
  EXPECT_EQ(first.Wait(), 130);
  EXPECT_EQ(ImageBytes(), before);
}

TEST_F(ImageLockTest, ReadersShareTheImageAndKeepWritersOut) {
  // A reader that stays in its first link call for a minute.
  Process reader(Command({"--link-delay", "60000", "presets", "ls"}), dir.string());
  UntilLocked(reader);
  for (const std::vector<std::string>& read : {std::vector<std::string>{"info", "--quick"}, {"files", "ls"}}) {
    Process other(Command({"--wait", "0", read[0], read[1]}), dir.string());
    EXPECT_EQ(other.Wait(), 0) << read[0] << other.Error();
    EXPECT_THAT(other.Error(), Not(HasSubstr("waiting"))) << read[0];
  }
  Process writer(Command({"--wait", "0", "files", "mkdir", "/Studio"}), dir.string());
  EXPECT_EQ(writer.Wait(), 1);
  EXPECT_THAT(writer.Error(), HasSubstr("in use by process " + std::to_string(reader.Pid())));
  EXPECT_TRUE(reader.Running()) << "the reader held the image all along";
}

// The round the report measured: a preset import beside a file put, the two
// started together, again and again. Each round keeps both changes.
TEST_F(ImageLockTest, ConcurrentChangesAreNeverLost) {
  ASSERT_EQ(Zaqctl({"presets", "export", "\\Evening Jazz", (dir / "jazz.pst").string()}).status, 0);
  {
    std::ofstream((dir / "notes.txt").string()) << "notes";
  }
  constexpr int kRounds = 10;
  for (int round = 0; round < kRounds; ++round) {
    const std::string n = std::to_string(round);
    Process import(Command({"--link-delay", "1", "--wait", "60", "presets", "import", "jazz.pst", "\\Jazz " + n}),
                   dir.string());
    Process put(Command({"--link-delay", "1", "--wait", "60", "files", "put", "notes.txt", "/Notes/n" + n + ".txt"}),
                dir.string());
    EXPECT_EQ(import.Wait(), 0) << import.Error();
    EXPECT_EQ(put.Wait(), 0) << put.Error();
  }
  const auto presets = Json({"presets", "ls"});
  const auto notes = Json({"files", "ls", "/Notes"});
  std::set<std::string> names, files;
  for (const auto& p : presets) names.insert(p["preset"].get<std::string>());
  for (const auto& f : notes["files"]) files.insert(f["name"].get<std::string>());
  for (int round = 0; round < kRounds; ++round) {
    EXPECT_TRUE(names.count("\\Jazz " + std::to_string(round))) << round;
    EXPECT_TRUE(files.count("n" + std::to_string(round) + ".txt")) << round;
  }
}

// A run waiting for the image waits where the holder sees it, until it has
// the lock, is stopped by Ctrl-C or is killed; then it is no longer named.
TEST_F(ImageLockTest, TheHolderSeesEachRunThatWaitsUntilItStopsWaiting) {
  std::ostringstream err;
  auto held = zaqctl::ImageLock::Acquire(image, zaqctl::ImageLock::Mode::Exclusive, 0, err);
  ASSERT_TRUE(held) << err.str();
  const auto waiters = [this] { return zaqctl::LockWaiters(image); };
  EXPECT_EQ(waiters(), std::vector<std::string>{});
  struct Case {
    const char* what;
    std::vector<std::string> command;
    int signal;  // 0: the lock is let go
    int status;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"Ctrl-C", {"--wait", "20", "files", "mkdir", "/Interrupted"}, SIGINT, 130, "zaqctl: interrupted: the unit image"},
      {"killed", {"--wait", "20", "files", "mkdir", "/Killed"}, SIGKILL, 128 + SIGKILL, ""},
      {"a reader given the lock", {"--wait", "20", "files", "ls"}, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!held) held = zaqctl::ImageLock::Acquire(image, zaqctl::ImageLock::Mode::Exclusive, 0, err);
    ASSERT_TRUE(held) << err.str();
    Process waiter(Command(c.command), dir.string());
    ASSERT_TRUE(zaq::testing::UntilWaiting(waiters, waiter)) << waiter.Error();
    const std::vector<std::string> named = waiters();
    ASSERT_EQ(named.size(), 1u);
    EXPECT_THAT(named[0], HasSubstr("process " + std::to_string(waiter.Pid()) + " (zaqctl --unit "));
    if (c.signal != 0)
      ::kill(waiter.Pid(), c.signal);
    else
      held.reset();
    EXPECT_EQ(waiter.Wait(), c.status) << waiter.Error();
    EXPECT_THAT(waiter.Error(), HasSubstr(c.says));
    EXPECT_EQ(waiters(), std::vector<std::string>{});
  }
  EXPECT_FALSE(HasFolder("Interrupted"));
  EXPECT_FALSE(HasFolder("Killed"));
}

}  // namespace
