// SPDX-License-Identifier: Apache-2.0
// Preset and settings buffers: a Machine whose variable table is small enough
// to write buffers for by hand, a stand-in factory preset store, and builders
// for the buffer parts.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "VarsFixture.h"
#include "zaq/machine/Dummy.h"
#include "zaq/machine/Machine.h"
#include "zaq/services/HostObject.h"
#include "zaq/services/ResultCodes.h"
#include "RefusingPreset.h"
#include "zaq/sim/SimUnit.h"
#include "zaq/vars/DSPVars.h"
#include "zaq/vars/DSPVarsFile.h"
#include "zaq/vars/PresetHeaderInfo.h"

namespace zaq::testing {

// A factory store that serves the values it was given and records how it
// was asked for them.
class StandInFactory : public RefusingPreset {
 public:
  const char* TypeName() const override { return "StandInFactory"; }
  Result GetValues(const std::string& PresetName, TB& Vars, bool CheckPath) override {
    asked.emplace_back(PresetName, CheckPath);
    const auto found = presets.find(PresetName);
    if (found == presets.end()) return RaiseError(ZAQ_E_NO_FILE, "no factory preset " + PresetName);
    Vars = found->second;
    return 0;
  }
  std::map<std::string, TB> presets;
  std::vector<std::pair<std::string, bool>> asked;
};

inline TB Bytes(const std::string& text) { return TB(text.begin(), text.end()); }

inline TB Cat(std::initializer_list<TB> parts) {
  TB out;
  for (const TB& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// 2-byte little-endian length, then the bytes.
inline TB Coded(const TB& body) {
  TB out{static_cast<std::uint8_t>(body.size() & 0xFF), static_cast<std::uint8_t>(body.size() >> 8)};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}
inline TB Coded(const std::string& text) { return Coded(Bytes(text)); }

inline TB KindLine(const std::string& line) { return Cat({Bytes(line), TB{0}}); }

inline TB Header(const std::string& factory, const TB& passwordBlock = {0xAA}) {
  return Cat({Coded(factory), Coded("01/02/2003"), Coded("04/05/2006"), Coded("07:08:09"), Coded("10:11:12"),
              Coded(passwordBlock)});
}

// One variable record; `flag` only in buffers that carry flags.
inline TB Record(const std::string& name, const TB& value, std::optional<std::uint8_t> flag = std::nullopt) {
  TB out;
  if (flag) out.push_back(*flag);
  return Cat({out, Coded(name), TB{static_cast<std::uint8_t>(value.size())}, value});
}

class BuffersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine = Dummy().CreateMachine();
    machine->Upgrade(host);
    machine->Protocole(unit);
    // Settings: Bass at 0, Level at 2, Treble at 4 (8 bytes).
    // Preset: Gain at 0, Mix at 4 (6 bytes).
    ASSERT_EQ(machine->DSPVars()->CreateDspVarsV1(Wide(Lines({
                  ":GROUPS",
                  "0;Settings;2;&H1000;8",
                  "1;Preset;3;&H2000;6",
                  ":VARS",
                  "Bass;2;2;&H1000;0;0",
                  "Gain;4;3;&H2000;1;0",
                  "Level;2;2;&H1002;0;1",
                  "Mix;2;3;&H2004;1;1",
                  "Treble;4;2;&H1004;0;2",
              }))),
              0);
    machine->FactoryPresets(factory);
  }
  void TearDown() override { machine->Destroy(); }

  DSPVarsFile& File() const { return *machine->DSPVarsFile(); }
  const std::vector<ErrorReport>& Reports() const { return host->Sink().Reports(); }

  std::shared_ptr<DefaultUpgrade> host = std::make_shared<DefaultUpgrade>();
  std::shared_ptr<sim::SimUnit> unit = std::make_shared<sim::SimUnit>();
  std::shared_ptr<Machine> machine;
  std::shared_ptr<StandInFactory> factory = std::make_shared<StandInFactory>();
};

}  // namespace zaq::testing
