#include "frame/AnsiCase.h"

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

}  // namespace

std::uint8_t UpperAnsi(std::uint8_t c) { return kUpperFold[c]; }

std::string UpperAnsi(std::string text) {
  for (char& c : text) c = static_cast<char>(kUpperFold[static_cast<std::uint8_t>(c)]);
  return text;
}

}  // namespace zaq
