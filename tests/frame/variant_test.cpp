// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <string>

#include "zaq/frame/Variant.h"
#include "RunTimeFailure.h"
#include "zaq/services/RunTimeError.h"

namespace zaq {
namespace {

using zaq::testing::FailureOf;

using K = Variant::Kind;

TEST(Variant, KindsAndNumberTest) {
  EXPECT_EQ(Variant().kind(), K::Empty);
  EXPECT_EQ(Variant::MakeNull().kind(), K::Null);
  EXPECT_EQ(Variant::Byte(1).kind(), K::Byte);
  EXPECT_EQ(Variant::Int16(1).kind(), K::Int16);
  EXPECT_EQ(Variant::Long(1).kind(), K::Int32);
  EXPECT_EQ(Variant::Text("1").kind(), K::Text);
  EXPECT_EQ(Variant::Bytes({1}).kind(), K::Bytes);
  EXPECT_EQ(Variant::ListOf({}).kind(), K::List);
  EXPECT_TRUE(Variant::Byte(1).IsNumber());
  EXPECT_TRUE(Variant::Int16(1).IsNumber());
  EXPECT_TRUE(Variant::Long(1).IsNumber());
  // The kind decides, not the content: this text would convert to 1 and still is no number.
  EXPECT_FALSE(Variant::Text("1").IsNumber());
  EXPECT_FALSE(Variant().IsNumber());
  // Same value, different kind: not equal.
  EXPECT_NE(Variant::Byte(1), Variant::Long(1));
  EXPECT_EQ(Variant::Long(1), Variant::Long(1));
}

// Halves round to the even neighbour: 2.5 gives 2, 3.5 gives 4 and .5 gives 0. Hex digits that fit
// 16 bits are read as signed, so &HFFFF is 65535 - 65536 = -1, while &h10000 needs a 17th bit and
// stays 65536.
TEST(Variant, TextsConvertWhenWhollyANumber) {
  const struct {
    const char* text;
    std::int32_t value;
  } cases[] = {{"42", 42},         {"  -42\t", -42}, {"+7", 7},          {"2.5", 2},
               {"3.5", 4},         {"1e3", 1000},    {"&HFF", 255},      {"&HFFFF", -1},
               {"&h10000", 65536}, {"&o17", 15},     {".5", 0},          {"-0", 0}};
  for (const auto& c : cases) EXPECT_EQ(Variant::Text(c.text).AsLong(), c.value) << c.text;
  EXPECT_EQ(Variant::Text("&HFFFF").AsInt16(), -1);
  EXPECT_EQ(Variant::Text(" 255 ").AsByte(), 255);
}

// A leading number is not enough: "12abc" fails and does not give 12. Empty text fails too, unlike
// an empty variant, which gives 0.
TEST(Variant, TextsThatAreNotWhollyANumberMismatch) {
  for (const char* text : {"", "  ", "12abc", "abc", "1 2", "&h", "&hZ", "0x10", "+", ".", "1e", "&", "--1"}) {
    EXPECT_EQ(FailureOf([&] { Variant::Text(text).AsLong(); }), kRtTypeMismatch) << '"' << text << '"';
  }
}

TEST(Variant, NumberConversionsCheckTheirRange) {
  EXPECT_EQ(FailureOf([] { Variant::Int16(300).AsByte(); }), kRtOverflow);
  EXPECT_EQ(FailureOf([] { Variant::Int16(-1).AsByte(); }), kRtOverflow);
  EXPECT_EQ(FailureOf([] { Variant::Long(70000).AsInt16(); }), kRtOverflow);
  EXPECT_EQ(FailureOf([] { Variant::Text("256").AsByte(); }), kRtOverflow);
  // Rounding comes before the range check: 32767.5 goes to the even 32768, one above the 16-bit
  // maximum.
  EXPECT_EQ(FailureOf([] { Variant::Text("32767.5").AsInt16(); }), kRtOverflow);
  EXPECT_EQ(FailureOf([] { Variant::Text("2147483648").AsLong(); }), kRtOverflow);
  EXPECT_EQ(FailureOf([] { Variant::Text("&H100000000").AsLong(); }), kRtOverflow);
  // A byte is unsigned, so 200 widens to 200 and not to -56.
  EXPECT_EQ(Variant::Byte(200).AsInt16(), 200);
  EXPECT_EQ(Variant::Long(-32768).AsInt16(), -32768);
  EXPECT_EQ(Variant::Long(255).AsByte(), 255);
}

TEST(Variant, EmptyNullAndContainersAsNumbers) {
  EXPECT_EQ(Variant().AsByte(), 0);
  EXPECT_EQ(Variant().AsInt16(), 0);
  EXPECT_EQ(Variant().AsLong(), 0);
  EXPECT_EQ(FailureOf([] { Variant::MakeNull().AsLong(); }), kRtInvalidUseOfNull);
  EXPECT_EQ(FailureOf([] { Variant::MakeNull().AsByte(); }), kRtInvalidUseOfNull);
  EXPECT_EQ(FailureOf([] { Variant::Bytes({1}).AsLong(); }), kRtTypeMismatch);
  EXPECT_EQ(FailureOf([] { Variant::ListOf({Variant::Long(1)}).AsInt16(); }), kRtTypeMismatch);
}

TEST(Variant, AsText) {
  EXPECT_EQ(Variant::Text("a b").AsText(), "a b");
  EXPECT_EQ(Variant::Byte(255).AsText(), "255");
  EXPECT_EQ(Variant::Int16(-5).AsText(), "-5");
  // The minimum is written as a difference because 2147483648 does not fit an int before the minus
  // applies.
  EXPECT_EQ(Variant::Long(-2147483647 - 1).AsText(), "-2147483648");
  EXPECT_EQ(Variant().AsText(), "");
  // The length 4 keeps the zero byte and the x; built from the literal alone, the string would
  // stop at "ok".
  EXPECT_EQ(Variant::Bytes({'o', 'k', 0, 'x'}).AsText(), std::string("ok\0x", 4));
  EXPECT_EQ(FailureOf([] { Variant::MakeNull().AsText(); }), kRtInvalidUseOfNull);
  EXPECT_EQ(FailureOf([] { Variant::ListOf({}).AsText(); }), kRtTypeMismatch);
}

TEST(Variant, AsBytes) {
  EXPECT_EQ(Variant::Bytes({1, 2}).AsBytes(), (TB{1, 2}));
  // Each element converts to a number of its own, so the text "20" adds the byte 20. A text
  // converted directly gives its character codes instead.
  Variant list = Variant::ListOf({Variant::Long(17), Variant::Int16(18), Variant::Byte(19), Variant::Text("20")});
  EXPECT_EQ(list.AsBytes(), (TB{17, 18, 19, 20}));
  EXPECT_EQ(Variant::Text("AB").AsBytes(), (TB{0x41, 0x42}));
  EXPECT_EQ(Variant().AsBytes(), TB{});
  EXPECT_EQ(Variant::ListOf({}).AsBytes(), TB{});
  // One element out of range fails the whole list, with that element's own error.
  EXPECT_EQ(FailureOf([] { Variant::ListOf({Variant::Long(1), Variant::Long(256)}).AsBytes(); }), kRtOverflow);
  EXPECT_EQ(FailureOf([] { Variant::ListOf({Variant::MakeNull()}).AsBytes(); }), kRtInvalidUseOfNull);
  EXPECT_EQ(FailureOf([] { Variant::MakeNull().AsBytes(); }), kRtInvalidUseOfNull);
  // A single number is not taken as an array of one byte.
  EXPECT_EQ(FailureOf([] { Variant::Long(5).AsBytes(); }), kRtTypeMismatch);
  EXPECT_EQ(FailureOf([] { Variant::Byte(5).AsBytes(); }), kRtTypeMismatch);
}

TEST(Variant, AsListOnlyFromAList) {
  Variant list = Variant::ListOf({Variant::Long(1), Variant::Text("a")});
  ASSERT_EQ(list.AsList().size(), 2u);
  EXPECT_EQ(list.AsList()[1], Variant::Text("a"));
  for (const Variant& v : {Variant(), Variant::MakeNull(), Variant::Long(1), Variant::Text("[1]"), Variant::Bytes({1})}) {
    EXPECT_EQ(FailureOf([&] { v.AsList(); }), kRtTypeMismatch) << v.Describe();
  }
}

TEST(Variant, Describe) {
  EXPECT_EQ(Variant::Long(32).Describe(), "32");
  EXPECT_EQ(Variant::Byte(7).Describe(), "7");
  EXPECT_EQ(Variant::Int16(-3).Describe(), "-3");
  EXPECT_EQ(Variant::Text("text").Describe(), "\"text\"");
  EXPECT_EQ(Variant::ListOf({Variant::Long(1), Variant::Long(2), Variant::Long(3)}).Describe(), "[1, 2, 3]");
  // Elements are described by the same rules as whole values, so texts keep their quotes and lists
  // nest.
  EXPECT_EQ(Variant::ListOf({Variant(), Variant::Text("a"), Variant::ListOf({})}).Describe(), "[<empty>, \"a\", []]");
  EXPECT_EQ(Variant::Bytes({0x0A, 0x0B}).Describe(), "bytes 0A 0B");
  EXPECT_EQ(Variant::Bytes({}).Describe(), "bytes (none)");
  EXPECT_EQ(Variant::MakeNull().Describe(), "<null>");
  EXPECT_EQ(Variant().Describe(), "<empty>");
}

}  // namespace
}  // namespace zaq
