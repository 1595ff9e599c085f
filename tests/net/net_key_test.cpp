// SPDX-License-Identifier: Apache-2.0
// Unit key files: made once, private to their owner, never replaced, read
// back exactly; anything that is not a key file is refused by what is
// wrong with it, without quoting its bytes.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <filesystem>

#include "zaq/services/ResultCodes.h"
#include "zaq/services/Tools.h"
#include "zaq/net/UnitKey.h"

namespace zaq::testing {
namespace {

using ::testing::HasSubstr;

// Gives each test a folder of its own, named after the process and the test, so that tests running
// side by side do not meet.
class NetKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("zaq-net-key-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by an earlier process with the same number would make the first MakeKeyFile
    // fail, as it refuses a path that exists.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

TEST_F(NetKeyTest, AKeyFileIsMadeForItsOwnerAloneAndNeverReplaced) {
  const std::string path = (dir / "unit.key").string();
  net::UnitKey made, read;
  std::string why;
  ASSERT_EQ(net::MakeKeyFile(path, made, why), 0) << why;
  EXPECT_FALSE(made.Empty());
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits, which leaves the permissions to compare exactly.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(net::ReadKeyFile(path, read, why), 0) << why;
  EXPECT_EQ(read.Bytes(), made.Bytes());

  // The text is kept from before the second attempt, to show that the refusal left the file
  // untouched and did not just return an error.
  std::string before;
  ASSERT_EQ(Tools().FileTools->FullFileReadText(path, before), 0);
  net::UnitKey again;
  EXPECT_EQ(net::MakeKeyFile(path, again, why), ZAQ_E_FILE_EXISTS);
  EXPECT_THAT(why, HasSubstr("never replaced"));
  std::string after;
  ASSERT_EQ(Tools().FileTools->FullFileReadText(path, after), 0);
  EXPECT_EQ(after, before);

  // The key line alone is the key, as an environment variable holds it.
  const std::string line = made.FileText().substr(made.FileText().find("zaq-unit-key-1"));
  // The last character, the line's end, is cut off, so the key has to be accepted without one.
  ASSERT_EQ(net::KeyFromText(line.substr(0, line.size() - 1), read, why), 0) << why;
  EXPECT_EQ(read.Bytes(), made.Bytes());
  EXPECT_NE(net::UnitKey::Generate().Bytes(), made.Bytes());

  // A missing folder when making a key and a missing file when reading one give the same code.
  EXPECT_EQ(net::MakeKeyFile((dir / "no-such-folder" / "k").string(), again, why), ZAQ_E_PC_NOT_FOUND);
  EXPECT_EQ(net::ReadKeyFile((dir / "missing.key").string(), again, why), ZAQ_E_PC_NOT_FOUND);
}

TEST_F(NetKeyTest, WhatIsNotAKeyFileIsRefusedByWhatIsWrong) {
  // These digits are valid, so a case fails for its one fault. Their long run of one letter also
  // makes a quoted key easy to find in a message.
  const std::string digits(64, 'a');
  const std::string key = "zaq-unit-key-1 " + digits;
  const struct {
    std::string text;
    const char* why;
  } cases[] = {
      {"", "no key line"},
      {"# only a comment\n", "no key line"},
      {"zaq-unit-key-1 " + digits.substr(1), "64 hexadecimal digits"},
      {"zaq-unit-key-1 " + digits + "0", "64 hexadecimal digits"},
      {"zaq-unit-key-1 " + digits.substr(1) + "g", "64 hexadecimal digits"},
      {"zaq-unit-key-1  " + digits, "64 hexadecimal digits"},
      {"zaq-unit-key-2 " + digits, "another key format"},
      {key + "\n" + key + "\n", "two key lines"},
      {"password=" + digits, "line 1 is neither a comment nor a key line"},
      {"# k\n\n" + key + "\nextra\n", "line 4 is neither"},
      {"zaq-unit-key-1 " + std::string(64, '0'), "all zero"},
      {key + "\n" + std::string(5000, '#'), "two short lines"},
  };
  for (const auto& c : cases) {
    net::UnitKey k;
    std::string why;
    EXPECT_EQ(net::KeyFromText(c.text, k, why), ZAQ_E_FORMAT) << c.text;
    EXPECT_THAT(why, HasSubstr(c.why)) << c.text;
    // Sixteen digits are enough to catch a message that quotes just a part of the key.
    EXPECT_EQ(why.find(digits.substr(0, 16)), std::string::npos) << why;
    EXPECT_TRUE(k.Empty());
  }
  net::UnitKey k;
  std::string why;
  EXPECT_EQ(net::KeyFromText("\r\n# a comment\r\n" + key + "\r\n", k, why), 0) << why;
  // Two digits make one byte, so the leading "aa" reads as 0xAA.
  EXPECT_EQ(k.Bytes()[0], 0xAA);
}

// A key file its group or others may open is no secret any more: it is
// refused, by its name and mode, until its owner alone may read it.
TEST_F(NetKeyTest, AKeyFileOpenToItsGroupOrOthersIsRefusedByNameAndMode) {
  const std::string path = (dir / "unit.key").string();
  net::UnitKey made;
  std::string why;
  ASSERT_EQ(net::MakeKeyFile(path, made, why), 0) << why;
  // With 0644 both the group and others may read, and the message names the others. 0601 gives
  // neither reading nor writing and is still refused. 0400 passes, as the owner need not be able
  // to write.
  const struct {
    mode_t mode;
    const char* why;  // "" : read
  } cases[] = {
      {0644, "is readable by others (mode 0644): chmod 600 "}, {0640, "is readable by its group (mode 0640)"},
      {0604, "is readable by others (mode 0604)"},          {0620, "is writable by its group (mode 0620)"},
      {0601, "is open by others (mode 0601)"},              {0600, ""},
      {0400, ""},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    // A new key for each case, so that the check for an empty one cannot see a key read earlier.
    net::UnitKey read;
    const Result r = net::ReadKeyFile(path, read, why);
    if (*c.why == '\0') {
      EXPECT_EQ(r, 0) << c.mode << ": " << why;
      EXPECT_EQ(read.Bytes(), made.Bytes());
      continue;
    }
    EXPECT_EQ(r, ZAQ_E_NET_KEY_OPEN) << c.mode;
    EXPECT_THAT(why, HasSubstr(path + " " + c.why)) << c.mode;
    EXPECT_TRUE(read.Empty()) << c.mode;
  }
}

}  // namespace
}  // namespace zaq::testing
