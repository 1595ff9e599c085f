// SPDX-License-Identifier: Apache-2.0
#include "zaq/frame/AnsiCase.h"

#include <algorithm>
#include <array>

namespace zaq {
namespace {

// Most accented capitals lie 0x20 below their small letters (but the
// division sign 0xF7 is no letter); s and z caron, oe and y diaeresis lie
// elsewhere.
constexpr std::array<std::uint8_t, 256> MakeUpperFold() {
  std::array<std::uint8_t, 256> fold{};
  for (int c = 0; c < 256; ++c) fold[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c);
  for (int c = 'a'; c <= 'z'; ++c) fold[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 0x20);
  for (int c = 0xE0; c <= 0xFE; ++c)
    if (c != 0xF7) fold[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 0x20);
  fold[0x9A] = 0x8A;  // s caron
  fold[0x9C] = 0x8C;  // oe
  fold[0x9E] = 0x8E;  // z caron
  fold[0xFF] = 0x9F;  // y diaeresis
  return fold;
}
constexpr std::array<std::uint8_t, 256> kUpperFold = MakeUpperFold();

constexpr std::array<std::uint16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

std::uint8_t UpperAnsi(std::uint8_t c) { return kUpperFold[c]; }

std::string UpperAnsi(std::string text) {
  for (char& c : text) c = static_cast<char>(kUpperFold[static_cast<std::uint8_t>(c)]);
  return text;
}

std::uint16_t Utf16OfAnsi(std::uint8_t c) { return c >= 0x80 && c <= 0x9F ? kHigh[c - 0x80] : c; }

char AnsiOfUtf16(std::uint16_t code) {
  if (code < 0x100) return static_cast<char>(code);
  const auto found = std::find(kHigh.begin(), kHigh.end(), code);
  return found == kHigh.end() ? '?' : static_cast<char>(0x80 + (found - kHigh.begin()));
}

}  // namespace zaq
