// SPDX-License-Identifier: Apache-2.0
// The machine's ANSI code page (Windows-1252), the one-byte characters the
// unit stores: its upper case, so variable names and legacy file names fold
// alike, and its characters' Unicode code points.
#pragma once

#include <cstdint>
#include <string>

#include "zaq/Export.h"

namespace zaq {

// The upper-case form of one Windows-1252 character; others stay as they are.
ZAQ_API std::uint8_t UpperAnsi(std::uint8_t c);
ZAQ_API std::string UpperAnsi(std::string text);

// The UTF-16 code of a Windows-1252 character: the 27 characters of
// 0x80..0x9F that differ from Latin-1 are their own code points, the
// undefined ones and every other byte map to themselves.
ZAQ_API std::uint16_t Utf16OfAnsi(std::uint8_t c);
// The reverse: a code point below 0x100 is its own byte; one of the 27 comes
// back to its byte; any other has none ('?').
ZAQ_API char AnsiOfUtf16(std::uint16_t code);

}  // namespace zaq
