// SPDX-License-Identifier: Apache-2.0
// What a device link keeps of each of its members, by member name: the
// simulated unit and the network link both count the calls, the bytes they
// moved and the time they took. Also the number of locations a unit has,
// which both check a location against.
#pragma once

#include <cstdint>

#include "zaq/Export.h"

namespace zaq {

struct ZAQ_API LinkCounter {
  std::uint64_t calls = 0;
  std::uint64_t failures = 0;  // calls whose result was not 0
  std::uint64_t bytes = 0;     // bytes moved by successful calls
  double seconds = 0;       // time the calls took, delay included
};

inline constexpr int kLinkLocations = 256;

}  // namespace zaq
