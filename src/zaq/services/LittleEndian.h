// SPDX-License-Identifier: Apache-2.0
// Little-endian numbers appended to a byte array: the byte order of every
// binary format of our own (unit image files, the network protocol, the
// journal; docs/FORMATS.md).
#pragma once

#include <cstdint>

#include "zaq/services/Types.h"

namespace zaq {

inline void Put8(TB& out, std::uint8_t v) { out.push_back(v); }
inline void Put16(TB& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void Put32(TB& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
inline void Put64(TB& out, std::uint64_t v) {
  for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

}  // namespace zaq
