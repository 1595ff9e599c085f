// SPDX-License-Identifier: Apache-2.0
// The shared reading of numbers in texts (description values, file-image
// lines) and the shared texts built from bytes. One implementation each.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zaq/services/Types.h"

namespace zaq {

// The leading number of a text: blanks, tabs and line feeds are skipped
// anywhere, reading stops at the first character that is not part of the
// number, no number gives 0. Decimal numbers may carry a sign, a fraction
// and an exponent; after &h/&H the digits are hexadecimal, after &o/&O
// octal, and a value that fits 16 bits is taken as signed 16-bit, one that
// fits 32 bits as signed 32-bit. A hexadecimal or octal value wider than
// 32 bits raises overflow (6).
double LeadingNumber(std::string_view text);

// Rounds to a 32-bit signed integer, halves to the even neighbour; overflow
// (6) outside the range.
std::int32_t RoundToLong(double value);
// Likewise to 16 bits and to a byte.
std::int16_t RoundToInt16(double value);
std::uint8_t RoundToByte(double value);

// Each byte as two upper-case hexadecimal digits, nothing between.
std::string HexText(const TB& bytes);

// "3.12": the two bytes in decimal without leading zeros, joined by ".".
std::string DottedVersion(std::uint8_t major, std::uint8_t minor);

}  // namespace zaq
