// Upper case in the machine's ANSI code page (Windows-1252), the one-byte
// characters the unit stores: one table, so variable names and legacy file
// names fold alike.
#pragma once

#include <cstdint>
#include <string>

namespace zaq {

// The upper-case form of one Windows-1252 character; others stay as they are.
std::uint8_t UpperAnsi(std::uint8_t c);
std::string UpperAnsi(std::string text);

}  // namespace zaq
