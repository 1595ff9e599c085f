// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "RunTimeFailure.h"
#include "zaq/services/RunTimeError.h"
#include "zaq/services/Tools.h"

namespace zaq {
namespace {

using zaq::testing::FailureOf;

TEST(MidTB, InRangeSlices) {
  struct Case {
    std::int32_t start, length;
    TB expected;
  };
  const TB tb = {10, 11, 12, 13};
  const Case cases[] = {
      {0, 0, {}}, {0, 4, {10, 11, 12, 13}}, {1, 2, {11, 12}}, {3, 1, {13}}, {4, 0, {}},
  };
  ZAQStringObject s;
  for (const auto& c : cases) EXPECT_EQ(s.MidTB(tb, c.start, c.length), c.expected) << c.start << "," << c.length;
}

TEST(MidTB, OutOfRangeIsASubscriptFailure) {
  struct Case {
    std::int32_t start, length;
  };
  const TB tb = {10, 11, 12, 13};
  const Case cases[] = {{-1, 1}, {0, -1}, {0, 5}, {3, 2}, {4, 1}, {5, 0}, {INT32_MAX, INT32_MAX}, {1, INT32_MAX}};
  ZAQStringObject s;
  for (const auto& c : cases)
    EXPECT_EQ(FailureOf([&] { s.MidTB(tb, c.start, c.length); }), kRtSubscript) << c.start << "," << c.length;
  EXPECT_EQ(FailureOf([&] { s.MidTB(TB{}, 0, 1); }), kRtSubscript);
}

TEST(ZAQString, CatAndByteConversions) {
  ZAQStringObject s;
  EXPECT_EQ(s.CatTB(TB{1, 2}, TB{3}), (TB{1, 2, 3}));
  EXPECT_EQ(s.CatTB(TB{}, TB{}), TB{});
  const std::string text = std::string("a\0\xE9\xFF", 4);
  EXPECT_EQ(s.Str2TB(text), (TB{'a', 0, 0xE9, 0xFF}));
  EXPECT_EQ(s.TB2Str(s.Str2TB(text)), text);
  EXPECT_EQ(s.LenUniversel(text), 4);
  EXPECT_EQ(s.LenUniversel(TB{1, 2, 3}), 3);
  EXPECT_EQ(s.LenUniversel(std::string()), 0);
}

TEST(MidUniversel, VbMidRules) {
  struct Case {
    std::int32_t start, length;
    const char* expected;
  };
  const Case cases[] = {
      {1, 0, ""},     {1, 3, "abc"},  {1, 99, "abcde"}, {2, 2, "bc"}, {5, 1, "e"},
      {5, 9, "e"},    {6, 1, ""},     {100, 5, ""},     {3, INT32_MAX, "cde"},
  };
  ZAQStringObject s;
  for (const auto& c : cases) {
    EXPECT_EQ(s.MidUniversel(std::string("abcde"), c.start, c.length), c.expected) << c.start << "," << c.length;
    EXPECT_EQ(s.MidUniversel(BytesOf("abcde"), c.start, c.length), BytesOf(c.expected)) << c.start;
  }
  for (const auto& bad : {std::pair{0, 1}, std::pair{-1, 1}, std::pair{1, -1}, std::pair{INT32_MIN, 0}}) {
    EXPECT_EQ(FailureOf([&] { s.MidUniversel(std::string("abc"), bad.first, bad.second); }), kRtInvalidCall);
    EXPECT_EQ(FailureOf([&] { s.MidUniversel(BytesOf("abc"), bad.first, bad.second); }), kRtInvalidCall);
  }
}

TEST(LeftRightUniversel, AsFarAsTheValueGoes) {
  struct Case {
    std::int32_t length;
    const char* left;
    const char* right;
  };
  const Case cases[] = {{0, "", ""}, {1, "a", "d"}, {3, "abc", "bcd"}, {4, "abcd", "abcd"}, {50, "abcd", "abcd"}};
  ZAQStringObject s;
  for (const auto& c : cases) {
    EXPECT_EQ(s.LeftUniversel(std::string("abcd"), c.length), c.left);
    EXPECT_EQ(s.RightUniversel(std::string("abcd"), c.length), c.right);
    EXPECT_EQ(s.LeftUniversel(BytesOf("abcd"), c.length), BytesOf(c.left));
    EXPECT_EQ(s.RightUniversel(BytesOf("abcd"), c.length), BytesOf(c.right));
  }
  EXPECT_EQ(FailureOf([&] { s.LeftUniversel(std::string("a"), -1); }), kRtInvalidCall);
  EXPECT_EQ(FailureOf([&] { s.RightUniversel(std::string("a"), -1); }), kRtInvalidCall);
  EXPECT_EQ(FailureOf([&] { s.LeftUniversel(TB{1}, -1); }), kRtInvalidCall);
  EXPECT_EQ(FailureOf([&] { s.RightUniversel(TB{1}, -1); }), kRtInvalidCall);
}

TEST(ReplaceChr, EachCharacterOfTheSetBecomesABlank) {
  struct Case {
    const char* text;
    const char* set;
    const char* expected;
  };
  const Case cases[] = {
      {"a,b;c", ",;", "a b c"}, {"abc", "", "abc"}, {"", "x", ""}, {"xxx", "x", "   "}, {"a\tb", "\t", "a b"},
  };
  ZAQStringObject s;
  for (const auto& c : cases) EXPECT_EQ(s.ReplaceChr(c.text, c.set), c.expected) << c.text;
  EXPECT_EQ(s.ReplaceChr(std::string("a\xE9z", 3), std::string("\xE9")), "a z");
}

}  // namespace
}  // namespace zaq
