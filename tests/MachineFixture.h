// SPDX-License-Identifier: Apache-2.0
// A Machine wired to a simulated unit and a recording host object.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "zaq/demo/DemoUnits.h"
#include "zaq/machine/Dummy.h"
#include "zaq/machine/Machine.h"
#include "zaq/frame/PCInfo.h"
#include "zaq/services/HostObject.h"
#include "zaq/sim/SimUnit.h"

namespace zaq::testing {

// The calls of the unit's log by member, the progress bracket left out: what
// a fault plan can make fail, and how many times each.
inline std::map<std::string, int> LinkCallsByMember(const sim::SimUnit& unit) {
  std::map<std::string, int> calls;
  for (const auto& call : unit.Log())
    if (call.member != "ProgressEnter" && call.member != "ProgressLeave") ++calls[call.member];
  return calls;
}

// A test must call Use or UseDemo before anything else here, because unit and machine are null
// until then. The host exists from construction, so one sink collects the reports even if Use is
// called again.
class MachineTest : public ::testing::Test {
 protected:
  void Use(std::shared_ptr<sim::SimUnit> simulated) {
    unit = std::move(simulated);
    machine = Dummy().CreateMachine();
    machine->Upgrade(host);
    machine->Protocole(unit);
  }
  void UseDemo(const std::string& name) { Use(demo::MakeDemoUnit(name)); }
  void TearDown() override {
    // A test that never called Use has no machine to destroy.
    if (machine) machine->Destroy();
  }
  const std::vector<ErrorReport>& Reports() const { return host->Sink().Reports(); }
  Variant Key(const std::string& name) const { return machine->Info()->Value(name); }
  // Progress must be balanced after every public operation.
  void ExpectProgressBalanced() const {
    // Equal totals alone would also accept a leave that came before its enter, so depth and
    // unbalanced leaves are checked as well.
    EXPECT_EQ(unit->ProgressDepth(), 0);
    EXPECT_EQ(unit->UnbalancedLeaves(), 0);
    EXPECT_EQ(unit->ProgressEnters(), unit->ProgressLeaves());
  }

  std::shared_ptr<DefaultUpgrade> host = std::make_shared<DefaultUpgrade>();
  std::shared_ptr<sim::SimUnit> unit;
  std::shared_ptr<Machine> machine;
};

}  // namespace zaq::testing
