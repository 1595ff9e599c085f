// SPDX-License-Identifier: Apache-2.0
// What the builders of the demo units share: fixed-width texts, the legacy
// identification block, and the check that stops a builder whose own step
// failed (a demo unit is made by the component's code, so such a failure is
// a fault of this program, not of any input).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "zaq/frame/IPreset.h"
#include "zaq/machine/Machine.h"
#include "zaq/services/Types.h"
#include "zaq/sim/SimUnit.h"

namespace zaq::demo::detail {

// A text in a fixed-width field, NUL padded.
void PutText(TB& body, std::size_t at, std::size_t width, const std::string& text);

// The legacy identification block (33 bytes from 0x18:FFFF on into 0x19),
// the legacy identity text and the host serial number at 32:0xA0FC.
void PutLegacyIdentity(sim::SimUnit& unit, const std::string& projectType, const std::string& identity,
                       const TB& hostSerial);

// Throws std::logic_error naming `what` unless `r` is 0.
void Check(Result r, const std::string& what);

// A preset of a demo unit's store: its values are made from `seed`.
struct DemoPreset {
  const char* name;
  const char* factory;  // for a user preset: the factory preset it derives from
  int seed;
  const char* date;
  const char* time;
};

// One preset as the builders add it: through a buffer of the group "Preset"
// whose header names its factory base and dates, with the input it selects
// as the first byte of its Specific bytes.
struct PresetEntry {
  std::string name;
  std::string factory;
  std::string date;
  std::string time;
  std::uint8_t input;
};
void AddPreset(Machine& machine, IPreset& store, const PresetEntry& preset, const TB& values, const TB& base,
               bool useFactory);

// Writes the demo password table (DemoPasswordImage) through the table's
// own image path, on an identified Machine.
void WritePasswords(Machine& machine);

// A Machine on `unit` with a default host object.
std::shared_ptr<Machine> MachineOn(const std::shared_ptr<sim::SimUnit>& unit);

// The flat file table, variable tables and legacy preset stores of a unit of
// the legacy generation (PC files at location 8, presets at 17-20 and 13-14).
void PutLegacyTables(const std::shared_ptr<sim::SimUnit>& unit, const std::string& projectType);

}  // namespace zaq::demo::detail
