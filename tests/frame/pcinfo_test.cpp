// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zaq/frame/PCInfo.h"
#include "zaq/services/RunTimeError.h"

namespace zaq {
namespace {

Variant L(std::int32_t v) { return Variant::Long(v); }
Variant T(const char* s) { return Variant::Text(s); }

// Gives the names in stored order. The placeholder is included, so the expected lists start with
// an empty name.
std::vector<std::string> Names(const PCInfo& info) {
  std::vector<std::string> names;
  for (const auto& e : info.GetAll()) names.push_back(e.Name);
  return names;
}

TEST(PCInfoStore, StartsAndClearsToThePlaceholder) {
  PCInfo info;
  ASSERT_EQ(info.GetAll().size(), 1u);
  EXPECT_EQ(info.GetAll()[0].Name, "");
  // The placeholder's value is empty, which differs from the null that an unknown name gives.
  EXPECT_TRUE(info.GetAll()[0].Value.IsEmpty());

  info.Value("A", L(1));
  info.Value("B", L(2));
  EXPECT_EQ(info.Clear(), kOk);
  EXPECT_EQ(Names(info), (std::vector<std::string>{""}));
  EXPECT_TRUE(info.Value("A").IsNull());
  EXPECT_EQ(info.FindIndex("B"), -1);
  // The name index is rebuilt from scratch: a new key lands right after the placeholder.
  info.Value("B", L(3));
  EXPECT_EQ(info.FindIndex("B"), 1);
  EXPECT_EQ(info.Value("B"), L(3));
}

TEST(PCInfoStore, PutReplacesOrAppendsAndGetIsExact) {
  PCInfo info;
  info.Value("KernelLoc", L(32));
  info.Value("kernelloc", L(64));
  info.Value("Name", T("x"));
  // Replacing a value keeps the entry's place, so KernelLoc stays at index 1. Case and trailing
  // blanks count in the comparison of names.
  info.Value("KernelLoc", L(33));
  EXPECT_EQ(Names(info), (std::vector<std::string>{"", "KernelLoc", "kernelloc", "Name"}));
  EXPECT_EQ(info.Value("KernelLoc"), L(33));
  EXPECT_EQ(info.Value("kernelloc"), L(64));
  EXPECT_EQ(info.FindIndex("Name"), 3);
  EXPECT_EQ(info.FindIndex("NAME"), -1);
  EXPECT_TRUE(info.Value("Never").IsNull());
  EXPECT_TRUE(info.Value("KernelLoc ").IsNull());
}

// Reading the empty name finds the placeholder at 0, while putting one leaves the placeholder
// alone and works on a separate unnamed entry behind it. The value put is therefore checked
// through GetAll.
TEST(PCInfoStore, EmptyNameAppendsButReadsThePlaceholder) {
  PCInfo info;
  info.Value("", L(5));
  EXPECT_EQ(Names(info), (std::vector<std::string>{"", ""}));
  EXPECT_TRUE(info.GetAll()[0].Value.IsEmpty());
  EXPECT_EQ(info.GetAll()[1].Value, L(5));
  EXPECT_TRUE(info.Value("").IsEmpty());
  EXPECT_EQ(info.FindIndex(""), 0);
  // A second put of the empty name finds the unnamed entry at 1, not the placeholder.
  info.Value("", L(6));
  ASSERT_EQ(info.GetAll().size(), 2u);
  EXPECT_EQ(info.GetAll()[1].Value, L(6));
  EXPECT_TRUE(info.GetAll()[0].Value.IsEmpty());
}

TEST(PCInfoStore, CopyFromTakesTheSourceEntriesAndIndex) {
  PCInfo source;
  source.Value("A", L(1));
  source.Value("B", T("b"));
  PCInfo copy;
  copy.Value("Z", L(9));
  copy.CopyFrom(source);
  EXPECT_EQ(Names(copy), (std::vector<std::string>{"", "A", "B"}));
  EXPECT_TRUE(copy.Value("Z").IsNull());
  EXPECT_EQ(copy.FindIndex("B"), 2);

  // Changes to the copy must not reach the source, so neither the entries nor the name index may
  // be shared.
  copy.Value("A", L(10));
  copy.Value("C", L(3));
  EXPECT_EQ(source.Value("A"), L(1));
  EXPECT_EQ(source.FindIndex("C"), -1);
  EXPECT_EQ(Names(source), (std::vector<std::string>{"", "A", "B"}));

  PCInfo cleared;
  cleared.Value("Q", L(1));
  cleared.Clear();
  copy.CopyFrom(cleared);
  EXPECT_EQ(Names(copy), (std::vector<std::string>{""}));
  EXPECT_TRUE(copy.Value("A").IsNull());

  copy.Value("S", L(1));
  // Copying a store onto itself must keep its entries; emptying the target before reading the
  // source would lose them.
  copy.CopyFrom(copy);
  EXPECT_EQ(copy.Value("S"), L(1));
}

TEST(PCInfoStore, DestroyKeepsTheEntries) {
  PCInfo info;
  info.LinkMachine(nullptr);
  info.Value("A", L(1));
  info.Destroy();
  EXPECT_EQ(info.Value("A"), L(1));
}

struct ValueCase {
  const char* line;
  Variant expected;
};

// Only a lower-case 0x at the start marks a hex number; 0XFF gives 0 because reading stops at the
// X. A line is split at its first equals sign. Of quoted text only the outer quotes are removed,
// and an empty or unclosed text becomes null. Numbers follow the rounding to even: 2.5 gives 2 and
// 3.5 gives 4.
TEST(PCInfoLoad, ScalarValues) {
  const ValueCase cases[] = {
      {"K = 32", L(32)},
      {"K=32", L(32)},
      {"  K \t=\t 32  ", L(32)},
      {"K = 0xA0FC", L(-24324)},
      {"K = 0xFFFF", L(-1)},
      {"K = 0x7FFF", L(32767)},
      {"K = &H10000", L(65536)},
      {"K = 0XFF", L(0)},
      {"K = 2.5", L(2)},
      {"K = 3.5", L(4)},
      {"K = -2.5", L(-2)},
      {"K = 12abc", L(12)},
      {"K = abc", L(0)},
      {"K = 1 2", L(12)},
      {"K =", L(0)},
      {"K = \"A quoted value\"", T("A quoted value")},
      {"K = \"say \"hi\"\"", T("say \"hi\"")},
      {"K = \"x\"", T("x")},
      {"K = \"\"", Variant::MakeNull()},
      {"K = \"unclosed", Variant::MakeNull()},
      {"K = \"", Variant::MakeNull()},
      {"K = a=b", L(0)},
      {"K = \"a=b\"", T("a=b")},
  };
  for (const auto& c : cases) {
    PCInfo info;
    ASSERT_TRUE(info.AddFromBuffer(c.line)) << c.line;
    EXPECT_EQ(info.Value("K"), c.expected) << c.line << " gave " << info.Value("K").Describe();
  }
}

// Commas inside quotes, parentheses or brackets do not split, so (2,3) is one element and, not
// being a number, gives 0. A comma at the end adds no element, but one at the start adds a 0. An
// empty list holds a single empty value.
TEST(PCInfoLoad, ListValues) {
  const ValueCase cases[] = {
      {"PagePreset[] = [17, 18, 0x13]", Variant::ListOf({L(17), L(18), L(19)})},
      {"PagePreset[] = [1, \"a,b\", (2,3), [4,5]]", Variant::ListOf({L(1), T("a,b"), L(0), L(0)})},
      {"PagePreset[] = []", Variant::ListOf({Variant()})},
      {"PagePreset[] = [7]", Variant::ListOf({L(7)})},
      {"PagePreset[] = [1,]", Variant::ListOf({L(1)})},
      {"PagePreset[] = [,1]", Variant::ListOf({L(0), L(1)})},
      {"PagePreset[] = [\"\", \"x\"]", Variant::ListOf({Variant::MakeNull(), T("x")})},
      {"PagePreset[] = [a)b, 2]", Variant::ListOf({L(0), L(2)})},
  };
  for (const auto& c : cases) {
    PCInfo info;
    ASSERT_TRUE(info.AddFromBuffer(c.line)) << c.line;
    EXPECT_EQ(info.Value("PagePreset[]"), c.expected) << c.line << " gave " << info.Value("PagePreset[]").Describe();
    // The brackets are part of the stored name, so the bare name finds nothing.
    EXPECT_TRUE(info.Value("PagePreset").IsNull());
  }
  PCInfo info;
  ASSERT_TRUE(info.AddFromBuffer("PagePreset[] = [17, 18, 0x13]"));
  EXPECT_EQ(info.Value("PagePreset[]").AsBytes(), (TB{17, 18, 19}));
}

// A bracket anywhere in the key asks for a list, and the value must then both start and end with
// one; a single "[" cannot serve as both. Such a line is passed over and loading goes on, unlike
// the malformed lines in the next test.
TEST(PCInfoLoad, AListKeyWithoutABracketedValueIsSkipped) {
  for (const char* text : {"P[] = 5\nAfter = 1", "P[] = [5\nAfter = 1", "P[] = 5]\nAfter = 1", "P[] = [\nAfter = 1",
                           "Odd[x = [1]x\nAfter = 1"}) {
    PCInfo info;
    EXPECT_TRUE(info.AddFromBuffer(text)) << text;
    EXPECT_EQ(info.FindIndex("P[]"), -1) << text;
    EXPECT_EQ(info.FindIndex("Odd[x"), -1) << text;
    EXPECT_EQ(info.Value("After"), L(1)) << text;
  }
}

// A line fails if it has no key, no equals sign, or a quote or bracket left open inside a list.
// The list is then not stored at all, not even its complete elements. An unclosed quote outside a
// list does not fail; it gives null.
TEST(PCInfoLoad, MalformedLinesFailAndKeepEarlierKeys) {
  for (const char* text : {"Before = 1\n= 5\nAfter = 2", "Before = 1\nno equals sign\nAfter = 2",
                           "Before = 1\nL[] = [\"open, 2]\nAfter = 2", "Before = 1\nL[] = [(1, 2]\nAfter = 2",
                           "Before = 1\nL[] = [1, [2]\nAfter = 2", "Before = 1\nL[] = [1, \"x]\nAfter = 2"}) {
    PCInfo info;
    EXPECT_FALSE(info.AddFromBuffer(text)) << text;
    EXPECT_EQ(info.Value("Before"), L(1)) << text;
    EXPECT_TRUE(info.Value("After").IsNull()) << text;
    EXPECT_EQ(info.FindIndex("L[]"), -1) << text;
  }
}

TEST(PCInfoLoad, ADescriptionWithCommentsAndBlankLines) {
  const std::string text =
      "// Unit description\r\n"
      "\r\n"
      "KernelLoc = 32      // where the kernel lies\r\n"
      "  \t\r\n"
      "Title = \"FM // stereo\"\r\n"
      "Version = \"3.12\r\n"
      "Pages[] = [1, 2, 3] // all three\r\n"
      "KernelLoc = 0x40\r\n"
      "kernelloc = 1";
  PCInfo info;
  ASSERT_TRUE(info.AddFromBuffer(text));
  // KernelLoc comes twice but keeps its first place, with the later value 0x40 = 64. Version holds
  // null, which Value also gives for an unknown name, so only this list shows that the key was
  // stored.
  EXPECT_EQ(Names(info), (std::vector<std::string>{"", "KernelLoc", "Title", "Version", "Pages[]", "kernelloc"}));
  EXPECT_EQ(info.Value("KernelLoc"), L(64));
  // Two slashes inside quotes belong to the text; outside them they start a comment that is cut
  // off.
  EXPECT_EQ(info.Value("Title"), T("FM // stereo"));
  EXPECT_TRUE(info.Value("Version").IsNull());
  EXPECT_EQ(info.Value("Pages[]"), Variant::ListOf({L(1), L(2), L(3)}));
  EXPECT_EQ(info.Value("kernelloc"), L(1));

  // A second buffer adds to and overrides the first.
  ASSERT_TRUE(info.AddFromBuffer("Title = \"AM\"\nExtra = 7\n"));
  EXPECT_EQ(info.Value("Title"), T("AM"));
  EXPECT_EQ(info.Value("Extra"), L(7));
  // The placeholder and five keys take indexes 0 to 5, and Title was replaced in place, so the new
  // key gets 6.
  EXPECT_EQ(info.FindIndex("Extra"), 6);

  PCInfo empty;
  EXPECT_TRUE(empty.AddFromBuffer(""));
  EXPECT_TRUE(empty.AddFromBuffer("\n  \n// nothing here\n"));
  EXPECT_EQ(empty.GetAll().size(), 1u);
}

// The failure leaves AddFromBuffer as an exception instead of a false result, for a list element
// as for a single value. 2147483647.5 is refused because it rounds to 2147483648.
TEST(PCInfoLoad, ANumberBeyond32BitsIsARunTimeFailure) {
  for (const char* text : {"Big = 99999999999", "Big = 2147483647.5", "Big[] = [1, -99999999999]",
                           "Big = &H100000000"}) {
    PCInfo info;
    try {
      info.AddFromBuffer(text);
      ADD_FAILURE() << "no failure for " << text;
    } catch (const RunTimeError& e) {
      EXPECT_EQ(e.Number(), kRtOverflow) << text;
    }
  }
}

// The result is the position counted from 1, or 0 if there is no separator outside quotes and
// brackets: in "a,b",c with its quotes the comma found is the sixth character. Negative results
// name what was left open: -1 a quote, -2 a parenthesis, -3 a bracket. The search ends at the
// first hit, so the open quote in a,"b does no harm, and a closing bracket without an opening one
// is ignored.
TEST(PCInfoParse, FindSeparator) {
  const struct {
    const char* text;
    int expected;
  } cases[] = {
      {"a,b", 2},          {",", 1},           {"abc", 0},          {"", 0},
      {"\"a,b\",c", 6},    {"(a,b),c", 6},     {"[a,b],c", 6},      {"([\"),\"]),x", 9},
      {"a),b", 3},         {"a],b", 3},        {"\"a", -1},         {"(a", -2},
      {"[a", -3},          {"(\"a", -1},       {"([a", -2},         {"a,\"b", 2},
      {"\"a\"\"b\",c", 7}, {"((a)),b", 6},
  };
  for (const auto& c : cases) EXPECT_EQ(PCInfo::FindSeparator(c.text, ','), c.expected) << c.text;
  EXPECT_EQ(PCInfo::FindSeparator("a;b,c", ';'), 2);
}

TEST(PCInfoParse, ParseValueTrimsBeforeLookingAtQuotes) {
  EXPECT_EQ(PCInfo::ParseValue("  \"q\"  "), T("q"));
  EXPECT_EQ(PCInfo::ParseValue("\t0x10 "), L(16));
  // The hex mark counts only at the very start, so after a minus sign just the 0 before the x is
  // read.
  EXPECT_EQ(PCInfo::ParseValue("-0x10"), L(0));
  EXPECT_EQ(PCInfo::ParseValue("0x"), L(0));
  EXPECT_EQ(PCInfo::ParseValue(""), L(0));
}

}  // namespace
}  // namespace zaq
