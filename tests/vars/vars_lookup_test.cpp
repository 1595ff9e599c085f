// SPDX-License-Identifier: Apache-2.0
// Name lookup: the binary search of sorted tables, the name order, and the
// field splitter of text tables.
#include <gmock/gmock.h>

#include <algorithm>
#include <random>
#include <set>

#include "VarsFixture.h"

namespace zaq::testing {
namespace {

// Checks name lookup against generated tables whose order is known beforehand. SortedNames draws
// distinct names and sorts them with CompareNamesNoCase, LoadNames turns them into a text table in
// that order, and ExpectEveryNameFound relies on a name's index in the list being its index in the
// table. SwapCase supplies spellings that differ in case alone, to tell the exact lookup from the
// one that ignores case. Separate tests cover the name order itself, group names and the field
// splitter.
std::string SwapCase(std::string name) {
  for (char& c : name) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

std::string Upper(std::string name) {
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return name;
}

// Distinct names (also without regard to case) of mixed case, digits and underscores, in table order.
std::vector<std::string> SortedNames(std::size_t n, unsigned seed) {
  // The upper bound is sizeof kChars - 2 because sizeof counts the terminating zero: 12 characters
  // give 13, and the last usable index is 11.
  static constexpr char kChars[] = "abcXYZ_019qQ";
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::size_t> length(1, 8);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
  std::set<std::string> folded;
  std::vector<std::string> names;
  while (names.size() < n) {
    std::string name = "v";  // every name holds a letter, so its swapped case differs
    for (std::size_t k = length(random); k > 0; --k) name += kChars[pick(random)];
    // A name that repeats an earlier one apart from case is dropped and drawn again. With both
    // "va" and "vA" present, the order would have a tie and the swapped spelling of one would find
    // the other.
    if (folded.insert(Upper(name)).second) names.push_back(name);
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return CompareNamesNoCase(a, b) < 0; });
  return names;
}

class VarsLookupTest : public VarsTest {
 protected:
  void LoadNames(const std::vector<std::string>& names) {
    std::vector<std::string> lines = {":GROUPS", "0;All;1;0;0", ":VARS"};
    // The index serves as address and as position, so the positions of group 0 run from 0 without
    // a gap, which the loader demands.
    for (std::size_t i = 0; i < names.size(); ++i) lines.push_back(names[i] + ";1;1;" + std::to_string(i) + ";0;" + std::to_string(i));
    ASSERT_EQ(LoadText(lines), 0);
    ASSERT_EQ(vars->Vars().size(), names.size());
  }
  void ExpectEveryNameFound(const std::vector<std::string>& names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      const int at = static_cast<int>(i);
      ASSERT_EQ(vars->FindVar(names[i]), at) << names.size() << " names, " << names[i];
      // The search ignores case on its way to the name and then compares exactly, so the swapped
      // spelling must fail here and succeed through FindVarEx with true.
      ASSERT_EQ(vars->FindVar(SwapCase(names[i])), -1) << "the final comparison is exact: " << names[i];
      ASSERT_EQ(vars->FindVarEx(SwapCase(names[i]), true), at) << names[i];
      ASSERT_EQ(vars->FindVarEx(names[i], false), at) << names[i];
      // The generator has no '~', so this name is missing from the table and sorts right behind an
      // existing one.
      ASSERT_EQ(vars->FindVar(names[i] + "~"), -1);
    }
  }
};

TEST_F(VarsLookupTest, BinarySearchFindsEveryNameOfA3000VariableTable) {
  const auto names = SortedNames(3000, 7);
  LoadNames(names);
  // An unsorted table is scanned instead, and the checks below would then pass without touching
  // the binary search.
  ASSERT_TRUE(vars->Sorted());
  ExpectEveryNameFound(names);
  EXPECT_EQ(vars->FindVar("!"), -1) << "below the first name";
  EXPECT_EQ(vars->FindVar("\xFF"), -1) << "above the last name";
}

TEST_F(VarsLookupTest, BinarySearchReachesEveryPositionAtEverySize) {
  std::vector<std::size_t> sizes;
  for (std::size_t n = 1; n <= 40; ++n) sizes.push_back(n);
  // Sizes just below, at and above powers of two are where the number of halving steps changes,
  // and a wrong bound tends to lose a first or last element.
  for (std::size_t n : {63, 64, 65, 127, 128, 129, 255, 256, 257, 1023, 1024, 1025}) sizes.push_back(n);
  for (std::size_t n : sizes) {
    SCOPED_TRACE(n);
    const auto names = SortedNames(n, static_cast<unsigned>(n));
    LoadNames(names);
    ExpectEveryNameFound(names);
  }
}

TEST(VarsNameOrder, ComparesWithoutRegardToCase) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  // "_" sorts after "z" because letters compare as capitals: 'Z' is 0x5A and '_' is 0x5F. In
  // Windows-1252 0xFF pairs with 0x9F, not with the byte 0x20 below it, while 0xF7 and 0xD7 are
  // signs rather than letters and stay different.
  for (const Case& c : {Case{"Gain", "GAIN", 0}, Case{"a", "B", -1}, Case{"B", "a", 1}, Case{"ab", "ABC", -1},
                        Case{"", "", 0}, Case{"", "a", -1}, Case{"_", "z", 1}, Case{"Z9", "z_", -1},
                        Case{"\xE9t\xE9", "\xC9T\xC9", 0}, Case{"\x9C", "\x8C", 0}, Case{"\xFF", "\x9F", 0},
                        Case{"\xF7", "\xD7", 1}, Case{"\xDF", "\xDF", 0}}) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    const int r = CompareNamesNoCase(c.a, c.b);
    // Reduces the result to -1, 0 or 1, since just its sign matters.
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
  }
}

TEST_F(VarsLookupTest, GroupsAreFoundByTheirExactName) {
  ASSERT_EQ(LoadText({":GROUPS", "0;Settings;1;0;1", "1;Preset;1;0;1", ":VARS", "A;1;1;0;0;0", "B;1;1;0;1;0"}), 0);
  EXPECT_EQ(vars->FindGroupByName("Preset"), 1);
  EXPECT_EQ(vars->FindGroupByName("preset"), -1);
  EXPECT_EQ(vars->FindGroupByName("Preset "), -1);
}

TEST(VarsFields, NextFieldSplitsAtTheFirstSemicolon) {
  struct Case {
    const char* line;
    const char* field;
    const char* rest;
  };
  for (const Case& c : {Case{"a;b;c", "a", "b;c"}, Case{"a", "a", ""}, Case{";x", "", "x"}, Case{"", "", ""},
                        Case{"a;", "a", ""}, Case{" a ; b", " a ", " b"}}) {
    std::string line = c.line;
    // The call cuts the field and its semicolon off the line, so the rest can be checked only
    // afterwards. Blanks stay, and an exhausted line gives empty fields.
    EXPECT_EQ(TestVars::NextField(line), c.field) << c.line;
    EXPECT_EQ(line, c.rest) << c.line;
  }
}

}  // namespace
}  // namespace zaq::testing
