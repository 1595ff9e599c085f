// SPDX-License-Identifier: Apache-2.0
// The byte helpers the file table's reader and its writers share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "zaq/services/RunTimeError.h"
#include "zaq/services/Tools.h"
#include "zaq/services/Types.h"

namespace zaq::fatformat {

inline const StandardTools& Std() { return *Tools().Standard; }

inline std::int32_t Bytes8(std::int32_t count) { return (count + 7) / 8; }

inline std::int32_t Word(const TB& tb, std::size_t at) {
  Require(at + 1 < tb.size(), kRtSubscript, "table image shorter than its layout");
  return Std().BytesToLong(tb[at], tb[at + 1]);
}

// The first value that occurs twice in `bytes`, or -1.
inline int RepeatedByte(const TB& bytes) {
  std::array<bool, 256> seen{};
  for (std::uint8_t byte : bytes) {
    if (seen[byte]) return byte;
    seen[byte] = true;
  }
  return -1;
}

}  // namespace zaq::fatformat
