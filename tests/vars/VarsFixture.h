// SPDX-License-Identifier: Apache-2.0
// A variable table object linked to a Machine on a blank simulated unit, and
// builders for the two table formats written byte by byte.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zaq/machine/Dummy.h"
#include "zaq/machine/Machine.h"
#include "zaq/frame/PCInfo.h"
#include "zaq/services/HostObject.h"
#include "zaq/sim/SimUnit.h"
#include "zaq/vars/DSPVars.h"

namespace zaq::testing {

// Gives tests a variable table with its lookup functions made public, input for its loaders, and a
// fixture that wires it to a simulated unit. Wide and Lines make the text format, while PutCoded
// and BinaryTable make the binary one, so a test can state exactly which bytes go in. VarsTest
// builds the machine, host and unit around the table before each test, and its helpers look up
// loaded entries, raised reports and the calls logged by the unit.
class TestVars : public DSPVars {
 public:
  using DSPVars::FindGroupByCode;
  using DSPVars::FindGroupByName;
  using DSPVars::FindVar;
  using DSPVars::FindVarEx;
  using DSPVars::NextField;
};

// The text as the loader receives it: 2-byte characters, low byte first.
inline TB Wide(const std::string& text) {
  TB wide;
  wide.reserve(text.size() * 2);
  for (char c : text) {
    wide.push_back(static_cast<std::uint8_t>(c));
    // The high byte is zero, so "ab" becomes 61 00 62 00 and only characters up to 0xFF can be
    // expressed.
    wide.push_back(0);
  }
  return wide;
}

inline std::string Lines(const std::vector<std::string>& lines, const std::string& brk = "\r\n") {
  std::string text;
  // The last line gets a break too; a test of text without a final break has to build it another
  // way.
  for (const auto& line : lines) text += line + brk;
  return text;
}

// 2-byte little-endian length, then the bytes.
inline void PutCoded(TB& out, const std::string& text) {
  // A text of 300 bytes, 0x012C, starts with 2C 01. Two bytes hold lengths up to 65535.
  out.push_back(static_cast<std::uint8_t>(text.size() & 0xFF));
  out.push_back(static_cast<std::uint8_t>(text.size() >> 8));
  out.insert(out.end(), text.begin(), text.end());
}

struct BinRecord {
  std::string name;
  std::uint8_t loc;
  std::int32_t adr;
  std::uint8_t size;
  std::uint8_t attr = 0;
  // Written low byte first, so the default appears in the table as EF BE.
  std::uint16_t word = 0xBEEF;
};

inline TB BinaryTable(const std::vector<BinRecord>& records, const std::string& signature = "KZN VTCD FILE 02",
                      const std::string& description = "test table") {
  // The signature goes in without a length in front, unlike the description and the names. No
  // record count is written either: the records simply run to the end of the table.
  TB out(signature.begin(), signature.end());
  PutCoded(out, description);
  for (const BinRecord& r : records) {
    out.push_back(static_cast<std::uint8_t>(r.word & 0xFF));
    out.push_back(static_cast<std::uint8_t>(r.word >> 8));
    // Made unsigned so that the shifts are well defined for negative addresses; -1 comes out as FF
    // FF FF FF.
    const auto adr = static_cast<std::uint32_t>(r.adr);
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(adr >> shift));
    out.push_back(r.loc);
    out.push_back(r.size);
    out.push_back(r.attr);
    PutCoded(out, r.name);
  }
  return out;
}

class VarsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The machine gets its host and unit before the table is linked to it, so the table never sees
    // a half-equipped machine.
    machine = Dummy().CreateMachine();
    machine->Upgrade(host);
    machine->Protocole(unit);
    vars->LinkMachine(machine);
  }
  void TearDown() override {
    // The table goes first, while the machine it is linked to still exists.
    vars->Destroy();
    machine->Destroy();
  }

  Result LoadText(const std::vector<std::string>& lines) { return vars->CreateDspVarsV1(Wide(Lines(lines))); }
  const tDspVar& Var(const std::string& name) const {
    const int i = vars->FindVar(name);
    // ASSERT cannot be used in a function that returns a value, so a missing name is recorded as a
    // failure and entry 0 is returned in its place. With an empty table, at() throws instead.
    EXPECT_GE(i, 0) << name;
    return vars->Vars().at(static_cast<std::size_t>(i < 0 ? 0 : i));
  }
  const tDspGroup& Group(const std::string& name) const {
    const int g = vars->FindGroupByName(name);
    EXPECT_GE(g, 0) << name;
    return vars->Groups().at(static_cast<std::size_t>(g < 0 ? 0 : g));
  }
  const std::vector<ErrorReport>& Reports() const { return host->Sink().Reports(); }
  std::vector<sim::SimUnit::Call> Calls(const std::string& member) const {
    std::vector<sim::SimUnit::Call> calls;
    for (const auto& call : unit->Log())
      if (call.member == member) calls.push_back(call);
    return calls;
  }
  std::size_t TransferCalls() const {
    std::size_t n = 0;
    for (const auto& call : unit->Log())
      if (call.member != "ProgressEnter" && call.member != "ProgressLeave") ++n;
    return n;
  }

  std::shared_ptr<DefaultUpgrade> host = std::make_shared<DefaultUpgrade>();
  std::shared_ptr<sim::SimUnit> unit = std::make_shared<sim::SimUnit>();
  std::shared_ptr<Machine> machine;
  std::shared_ptr<TestVars> vars = std::make_shared<TestVars>();
};

}  // namespace zaq::testing
