// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zaq/services/Tools.h"

namespace zaq {
namespace {

struct CommentCase {
  const char* input;
  const char* expected;
};

TEST(VirerComment, RemovesCommentsOutsideQuotesUpToTheLineBreak) {
  const CommentCase cases[] = {
      {"a = 1 // note\nb = 2", "a = 1 \nb = 2"},
      {"// whole line\r\nx=1", "\r\nx=1"},
      {"a = 1/2 / 3", "a = 1/2 / 3"},
      {"s = \"http://host\" // c", "s = \"http://host\" "},
      {"s = \"a\" \"b//c\"//d", "s = \"a\" \"b//c\""},
      // A quote left open ends with its line: the next line's comment still goes.
      {"s = \"open // kept\nb = 2 // gone\n", "s = \"open // kept\nb = 2 \n"},
      {"s = \"open // kept\rb = 2 // gone", "s = \"open // kept\rb = 2 "},
      {"x = 1 //", "x = 1 "},
      {"", ""},
  };
  FileToolsObject tools;
  for (const auto& c : cases) {
    std::string out = "stale";
    EXPECT_TRUE(tools.VirerComment(c.input, out)) << c.input;
    EXPECT_EQ(out, c.expected) << c.input;
  }
}

TEST(VirerComment, OutputMayBeTheInput) {
  FileToolsObject tools;
  std::string text = "k = 5 // five\nj = 6";
  EXPECT_TRUE(tools.VirerComment(text, text));
  EXPECT_EQ(text, "k = 5 \nj = 6");
}

std::vector<std::string> AllLines(const std::string& text) {
  FileToolsObject tools;
  std::vector<std::string> lines;
  std::int32_t position = 1;
  std::string line;
  while (tools.GetLine(text, position, line)) lines.push_back(line);
  return lines;
}

TEST(GetLine, SkipsBlankLinesAcrossAllBreakKinds) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(AllLines("a\r\nb\nc\rd"), (Lines{"a", "b", "c", "d"}));
  EXPECT_EQ(AllLines("\n\r\n  \t \r\n a=1 \n\n\t\n"), (Lines{" a=1 "}));
  EXPECT_EQ(AllLines("x\n\ry"), (Lines{"x", "y"}));
  EXPECT_EQ(AllLines("last line without break"), (Lines{"last line without break"}));
  EXPECT_TRUE(AllLines("").empty());
  EXPECT_TRUE(AllLines(" \t\r\n\r\n").empty());
}

TEST(GetLine, MovesThePositionPastTheLineAndItsBreak) {
  FileToolsObject tools;
  const std::string text = "ab\r\n\r\ncd\n";
  std::int32_t position = 1;
  std::string line;
  ASSERT_TRUE(tools.GetLine(text, position, line));
  EXPECT_EQ(line, "ab");
  EXPECT_EQ(position, 5);  // past "ab\r\n"; the blank line is for the next call
  ASSERT_TRUE(tools.GetLine(text, position, line));
  EXPECT_EQ(line, "cd");
  EXPECT_EQ(position, 10);
  EXPECT_FALSE(tools.GetLine(text, position, line));
  EXPECT_EQ(line, "cd");
}

TEST(GetLine, PositionBelowOneStartsAtTheBeginningAndPastTheEndFails) {
  FileToolsObject tools;
  std::string line = "untouched";
  for (std::int32_t start : {0, -7}) {
    std::int32_t position = start;
    ASSERT_TRUE(tools.GetLine("first\nsecond", position, line));
    EXPECT_EQ(line, "first");
  }
  std::int32_t position = 50;
  line = "untouched";
  EXPECT_FALSE(tools.GetLine("first\nsecond", position, line));
  EXPECT_EQ(line, "untouched");
}

TEST(TextTrim, TabsAndOuterBlanks) {
  FileToolsObject tools;
  EXPECT_EQ(tools.ConvertSpaceTab("\ta\t\tb "), " a  b ");
  EXPECT_EQ(tools.ClearStartEndSpaces(" \t a b \t\r\n"), "a b");
  EXPECT_EQ(tools.ClearStartEndSpaces("a\tb"), "a\tb");
  EXPECT_EQ(tools.ClearStartEndSpaces(" \t\r\n "), "");
  EXPECT_EQ(tools.ClearStartEndSpaces(""), "");
}

}  // namespace
}  // namespace zaq
