// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zaq/frame/NumberText.h"
#include "RunTimeFailure.h"
#include "zaq/services/RunTimeError.h"

namespace zaq {
namespace {

using zaq::testing::FailureOf;

struct NumberCase {
  const char* text;
  double expected;
};

// Blanks, tabs and line breaks are skipped even between digits, so " 3 2.5" is 32.5. Reading stops
// at the first character that cannot continue the number, and an exponent without digits is
// dropped: "1e+" is 1. D works as an exponent letter like E.
TEST(LeadingNumber, ReadsTheLeadingNumber) {
  const NumberCase cases[] = {
      {"32", 32},          {"  32  ", 32},       {"1 2", 12},          {" 3 2.5", 32.5},
      {"\t-1\n5\r", -15},  {"+7", 7},            {"12abc", 12},        {"abc", 0},
      {"", 0},             {"-", 0},             {".", 0},             {".5", 0.5},
      {"-.25", -0.25},     {"3.", 3},            {"1e3", 1000},        {"1E-2", 0.01},
      {"2d2", 200},        {"2D+1", 20},         {"1e", 1},            {"1e+", 1},
      {"1.5e2x", 150},     {"0XFF", 0},          {"1.2.3", 1.2},       {"--1", 0},
      {"007", 7},          {"1e-400", 0},        {"&", 0},             {"&x12", 0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(LeadingNumber(c.text), c.expected) << '"' << c.text << '"';
}

// Values up to 0xFFFF are taken as 16-bit and larger ones as 32-bit: 0xA0FC is 41212, less 65536
// gives -24324, but &H10000 stays 65536. The value decides and not the number of digits, so
// leading zeros change nothing.
TEST(LeadingNumber, HexAndOctalTakeTheSignOfTheirWidth) {
  const NumberCase cases[] = {
      {"&HFFFF", -1},         {"&hA0FC", -24324},   {"&H7FFF", 32767},   {"&H8000", -32768},
      {"&H10000", 65536},     {"&HFFFFFFFF", -1},   {"&H7FFFFFFF", 2147483647},
      {"&h80000000", -2147483648.0},                {"&h", 0},           {"&hG", 0},
      {"&h1F zz", 31},        {"& h 1 0", 16},      {"&h00000000000012", 18},
      {"&o17", 15},           {"&O177777", -1},     {"&o200000", 65536}, {"&o8", 0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(LeadingNumber(c.text), c.expected) << c.text;
}

TEST(LeadingNumber, OverflowBeyondItsRange) {
  // &H100000000 and &o40000000000 are both 2^32, the first value that no longer fits in 32 bits.
  for (const char* text : {"&H100000000", "&hFFFFFFFFF", "&o40000000000", "1e400", "-1e400"}) {
    EXPECT_EQ(FailureOf([&] { LeadingNumber(text); }), kRtOverflow) << text;
  }
}

TEST(Rounding, HalvesGoToTheEvenNeighbour) {
  const struct {
    double in;
    std::int32_t out;
  } cases[] = {{2.5, 2}, {3.5, 4}, {-2.5, -2}, {-3.5, -4}, {0.5, 0}, {1.5, 2}, {2.4999, 2},
               {2.5001, 3}, {-0.4, 0}, {7, 7}, {2147483646.5, 2147483646}, {-2147483648.5, -2147483648}};
  for (const auto& c : cases) EXPECT_EQ(RoundToLong(c.in), c.out) << c.in;
  // -32768.5 lies below the range but rounds to the even -32768, which fits.
  EXPECT_EQ(RoundToInt16(-32768.5), -32768);
  EXPECT_EQ(RoundToInt16(32766.5), 32766);
  EXPECT_EQ(RoundToByte(254.5), 254);
  EXPECT_EQ(RoundToByte(-0.5), 0);
}

TEST(Rounding, OverflowOutsideTheRange) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // 2147483647.5 rounds up to 2147483648 and no longer fits. NaN needs care in a range check,
  // because each ordering comparison with it is false.
  for (double v : {2147483647.5, 2147483648.0, -2147483649.0, 1e300, inf, -inf, nan}) {
    EXPECT_EQ(FailureOf([&] { RoundToLong(v); }), kRtOverflow) << v;
  }
  for (double v : {32767.5, -32769.0, 40000.0, nan}) {
    EXPECT_EQ(FailureOf([&] { RoundToInt16(v); }), kRtOverflow) << v;
  }
  // 255.5 rounds to 256 and -0.6 to -1, both outside a byte, whereas -0.5 above still gives 0.
  for (double v : {255.5, 256.0, -0.6, -1.0, nan}) {
    EXPECT_EQ(FailureOf([&] { RoundToByte(v); }), kRtOverflow) << v;
  }
}

TEST(ByteTexts, HexTextAndDottedVersion) {
  EXPECT_EQ(HexText({0x01, 0xAB, 0x00}), "01AB00");
  EXPECT_EQ(HexText({0xFF, 0x0F, 0xF0}), "FF0FF0");
  EXPECT_EQ(HexText({}), "");
  EXPECT_EQ(DottedVersion(3, 12), "3.12");
  EXPECT_EQ(DottedVersion(0, 5), "0.5");
  EXPECT_EQ(DottedVersion(255, 0), "255.0");
}

}  // namespace
}  // namespace zaq
