// SPDX-License-Identifier: Apache-2.0
// Splitting table texts into lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zaq/frame/TextLines.h"

namespace zaq::testing {
namespace {

std::vector<std::string> AllLines(std::string buffer) {
  std::vector<std::string> lines;
  std::string line = "stale";
  while (NextLine(buffer, line)) lines.push_back(line);
  EXPECT_EQ(line, "") << "no line is handed out at the end";
  return lines;
}

TEST(NextLineTest, SplitsAtCarriageReturnsAndTrimsSpaces) {
  struct Case {
    std::string buffer;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"one", {"one"}},
      {"one\rtwo\r", {"one", "two"}},
      {"one\r\ntwo", {"one", "two"}},
      // Only one LF goes with its CR; a lone LF is part of the line.
      {"one\r\n\ntwo", {"one", "\ntwo"}},
      {"a\nb\rc", {"a\nb", "c"}},
      {"\r\r", {"", ""}},
      {"  padded  \r   \r", {"padded", ""}},
      // Only spaces are trimmed.
      {"\tx \t\r", {"\tx \t"}},
  };
  for (const auto& c : cases) EXPECT_EQ(AllLines(c.buffer), c.lines) << "buffer: " << c.buffer;
}

TEST(NextLineTest, LeavesTheRestInTheBuffer) {
  std::string buffer = "first\r\nsecond\rthird";
  std::string line;
  ASSERT_TRUE(NextLine(buffer, line));
  EXPECT_EQ(line, "first");
  EXPECT_EQ(buffer, "second\rthird");
}

}  // namespace
}  // namespace zaq::testing
