// SPDX-License-Identifier: Apache-2.0
// A user preset copied under another name, for the table tests that need a
// preset whose name the line forms cannot hold (the file table takes ';').
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "zaq/frame/IPreset.h"
#include "zaq/machine/Machine.h"

namespace zaq::testing {

// Copies the user preset `from` to `name` through a PC file and gives the
// place of the copy's file table entry, which an entry recalling it holds.
inline void CopyUserPreset(Machine& machine, const std::string& from, const std::string& name, std::uint8_t& loc,
                           std::int32_t& adr) {
  const std::string path = ::testing::TempDir() + "zaq-preset-copy.zp";
  IPreset& user = *machine.UserPresets();
  ASSERT_EQ(user.SavePresetToPC(path, from), 0);
  bool useFactory = true;
  TB specific{0, 0, 0, 0};
  ASSERT_EQ(user.AddPresetFromPC(path, name, useFactory, 0, specific), 0);
  ASSERT_EQ(user.GetFatLocAdr(name, loc, adr, false), 0);
}

}  // namespace zaq::testing
