// SPDX-License-Identifier: Apache-2.0
// Basic value types shared by every layer of the component.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zaq {

// A byte array indexed from 0: element 0 is the byte at the start address.
using TB = std::vector<std::uint8_t>;

// The 32-bit result of every public operation: 0 for success, otherwise a
// code of the 0x8004xxxx family (ResultCodes.h) or a run-time failure number.
using Result = std::int32_t;

constexpr Result kOk = 0;

// Texts are byte strings in the Windows-1252 code page, one byte per character.
inline TB BytesOf(const std::string& text) { return TB(text.begin(), text.end()); }
inline std::string TextOf(const TB& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace zaq
