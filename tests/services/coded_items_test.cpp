// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "RunTimeFailure.h"
#include "zaq/services/RunTimeError.h"
#include "zaq/services/Tools.h"

namespace zaq {
namespace {

using zaq::testing::FailureOf;

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

TEST(CodedItems, LayoutIsLittleEndianLengthThenRawBytes) {
  CodeTools code;
  EXPECT_EQ(code.CodeText(""), (TB{0, 0}));
  EXPECT_EQ(code.CodeText("AB"), (TB{2, 0, 'A', 'B'}));
  EXPECT_EQ(code.CodeTB(TB{0, 0xFF, 0x0D}), (TB{3, 0, 0, 0xFF, 0x0D}));
  const TB big = code.CodeText(std::string(0x1234, 'x'));
  ASSERT_EQ(big.size(), 2u + 0x1234);
  EXPECT_EQ(big[0], 0x34);
  EXPECT_EQ(big[1], 0x12);
}

TEST(CodedItems, RoundTripOfTextsAndBlocksAdvancesThePosition) {
  CodeTools code;
  std::string all256;
  for (int i = 0; i < 256; ++i) all256 += static_cast<char>(i);
  const std::vector<std::string> items = {"", "plain", Bytes({0, 0, 0}), Bytes({0x0D, 0x0A, 0xFF, 0x80}), all256,
                                          std::string(65535, '\xAA')};
  std::string buffer;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const TB coded = (i % 2 == 0) ? code.CodeText(items[i]) : code.CodeTB(BytesOf(items[i]));
    buffer += TextOf(coded);
  }
  std::int32_t pos = 1;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::int32_t before = pos;
    switch (i % 3) {
      case 0: EXPECT_EQ(code.BufferDecodeChaine(buffer, pos), items[i]) << i; break;
      case 1: EXPECT_EQ(code.BufferDecodeChaineZAQASCII(buffer, pos), items[i]) << i; break;
      default: EXPECT_EQ(code.BufferDecodeTBasTB(buffer, pos), BytesOf(items[i])) << i; break;
    }
    EXPECT_EQ(pos, before + 2 + static_cast<std::int32_t>(items[i].size())) << i;
  }
  EXPECT_EQ(static_cast<std::size_t>(pos), buffer.size() + 1);
}

TEST(CodedItems, OversizedItemIsAnOverflow) {
  CodeTools code;
  EXPECT_EQ(FailureOf([&] { code.CodeText(std::string(65536, 'a')); }), kRtOverflow);
  EXPECT_EQ(FailureOf([&] { code.CodeTB(TB(65536)); }), kRtOverflow);
  EXPECT_EQ(code.CodeTB(TB(65535)).size(), 65537u);
}

struct BadDecode {
  std::string buffer;
  std::int32_t position;
};

TEST(CodedItems, TruncatedItemsAndBadPositionsAreSubscriptFailures) {
  const BadDecode cases[] = {
      {"", 1},                           // empty buffer
      {Bytes({5}), 1},                   // length cut short
      {Bytes({3, 0, 'a', 'b'}), 1},      // body cut short by one
      {Bytes({0xFF, 0xFF, 'a'}), 1},     // declares 65535, has 1
      {Bytes({1, 0, 'a'}), 0},           // position before the start
      {Bytes({1, 0, 'a'}), -7},          //
      {Bytes({1, 0, 'a'}), 4},           // position just past the end
      {Bytes({1, 0, 'a'}), 1000},        // far past the end
      {Bytes({1, 0, 'a', 2, 0, 'b'}), 4},  // second item cut short
  };
  CodeTools code;
  for (const auto& c : cases) {
    for (int decoder = 0; decoder < 3; ++decoder) {
      std::int32_t pos = c.position;
      const int failure = FailureOf([&] {
        if (decoder == 0) code.BufferDecodeChaine(c.buffer, pos);
        if (decoder == 1) code.BufferDecodeChaineZAQASCII(c.buffer, pos);
        if (decoder == 2) code.BufferDecodeTBasTB(c.buffer, pos);
      });
      EXPECT_EQ(failure, kRtSubscript) << "position " << c.position << " decoder " << decoder;
      EXPECT_EQ(pos, c.position) << "a failed decode leaves the position";
    }
  }
}

TEST(CodedItems, DecodesFromAMiddlePosition) {
  CodeTools code;
  const std::string buffer = "xyz" + TextOf(code.CodeText("mid")) + "tail";
  std::int32_t pos = 4;
  EXPECT_EQ(code.BufferDecodeChaine(buffer, pos), "mid");
  EXPECT_EQ(pos, 9);
}

TEST(StringLists, RoundTripIncludingEmptyItems) {
  StandardTools std_tools;
  const std::vector<std::string> items = {"first", "", "with space", "", "last"};
  std::string list;
  for (const auto& item : items) std_tools.AddToStringList(list, item);
  EXPECT_EQ(list, "first\r\rwith space\r\rlast\r");
  for (const auto& expected : items) {
    std::string item = "stale";
    std_tools.GetFromStringList(list, item);
    EXPECT_EQ(item, expected);
  }
  EXPECT_EQ(list, "");
}

TEST(StringLists, ListWithoutCarriageReturnAndEmptyList) {
  struct Case {
    const char* list;
    const char* item;
    const char* rest;
  };
  const Case cases[] = {
      {"", "", ""},
      {"only", "only", ""},
      {"\r", "", ""},
      {"a\rb", "a", "b"},
      {"a\nb\rc\r", "a\nb", "c\r"},
  };
  StandardTools std_tools;
  for (const auto& c : cases) {
    std::string list = c.list;
    std::string item = "stale";
    std_tools.GetFromStringList(list, item);
    EXPECT_EQ(item, c.item) << c.list;
    EXPECT_EQ(list, c.rest) << c.list;
  }
}

TEST(StandardTools, HighLowAndBytesToLong) {
  struct Case {
    std::int32_t value;
    std::uint8_t high, low;
  };
  const Case cases[] = {{0, 0, 0}, {1, 0, 1}, {255, 0, 255}, {256, 1, 0}, {0x1234, 0x12, 0x34}, {65535, 255, 255}};
  StandardTools t;
  for (const auto& c : cases) {
    EXPECT_EQ(t.High(c.value), c.high) << c.value;
    EXPECT_EQ(t.Low(c.value), c.low) << c.value;
    EXPECT_EQ(t.BytesToLong(c.high, c.low), c.value);
  }
  for (const std::int32_t bad : {-1, 65536, -65536, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(FailureOf([&] { t.High(bad); }), kRtOverflow) << bad;
    EXPECT_EQ(FailureOf([&] { t.Low(bad); }), kRtOverflow) << bad;
  }
}

TEST(StandardTools, StringsInByteArrays) {
  StandardTools t;
  TB tb;
  t.AddStringtoTB(tb, "ab");
  t.AddStringtoTB(tb, "");
  t.AddStringtoTB(tb, "c");
  EXPECT_EQ(tb, (TB{'a', 'b', 0, 0, 'c', 0}));
  EXPECT_EQ(t.StringtoTB("xy"), (TB{'x', 'y', 0}));
  EXPECT_EQ(t.StringtoTB(""), (TB{0}));

  struct Case {
    std::int32_t position;
    const char* text;
  };
  const Case cases[] = {{0, "ab"}, {1, "b"}, {2, ""}, {3, ""}, {4, "c"}, {5, ""}, {6, ""}};
  for (const auto& c : cases) EXPECT_EQ(t.GetStringFromTB(tb, c.position), c.text) << c.position;
  EXPECT_EQ(t.GetStringFromTB(TB{'n', 'o'}, 0), "no");  // no NUL: up to the end
  for (const std::int32_t bad : {-1, 7, 100, INT32_MIN})
    EXPECT_EQ(FailureOf([&] { t.GetStringFromTB(tb, bad); }), kRtSubscript) << bad;
  EXPECT_EQ(t.GetStringFromTB(TB{}, 0), "");
}

TEST(StandardTools, TimeIsMonotonicSeconds) {
  StandardTools t;
  const double start = t.GetTime();
  EXPECT_GE(t.GetTimeDiff(start), 0.0);
  EXPECT_LT(t.GetTimeDiff(start), 60.0);
  EXPECT_GE(t.GetTime(), start);
}

TEST(Conversions, LittleEndianWordAndLong) {
  EXPECT_EQ(TBtoWord(TB{0x34, 0x12}), 0x1234);
  EXPECT_EQ(TBtoWord(TB{0xFF, 0xFF}), -1);
  EXPECT_EQ(TBtoWord(TB{0x00, 0x80}), INT16_MIN);
  EXPECT_EQ(TBtoWord(TB{0x01, 0x00, 0xEE}), 1);  // extra bytes ignored
  EXPECT_EQ(TBtoLong(TB{0x78, 0x56, 0x34, 0x12}), 0x12345678);
  EXPECT_EQ(TBtoLong(TB{0xFF, 0xFF, 0xFF, 0xFF}), -1);
  EXPECT_EQ(TBtoLong(TB{0x00, 0x00, 0x00, 0x80, 0x55}), INT32_MIN);
  for (const TB& shorter : {TB{}, TB{1}}) EXPECT_EQ(FailureOf([&] { TBtoWord(shorter); }), kRtSubscript);
  for (const TB& shorter : {TB{}, TB{1}, TB{1, 2, 3}}) EXPECT_EQ(FailureOf([&] { TBtoLong(shorter); }), kRtSubscript);
}

TEST(Crc32, KnownVectorsAndContinuation) {
  const std::string check = "123456789";
  const auto* p = reinterpret_cast<const std::uint8_t*>(check.data());
  EXPECT_EQ(Crc32(p, check.size()), 0xCBF43926u);
  EXPECT_EQ(Crc32(nullptr, 0), 0u);
  const std::uint8_t a = 'a';
  EXPECT_EQ(Crc32(&a, 1), 0xE8B7BE43u);
  for (std::size_t split = 0; split <= check.size(); ++split)
    EXPECT_EQ(Crc32(p + split, check.size() - split, Crc32(p, split)), 0xCBF43926u) << split;
  EXPECT_EQ(Crc32(nullptr, 0, 0x12345678u), 0x12345678u);
}

}  // namespace
}  // namespace zaq
