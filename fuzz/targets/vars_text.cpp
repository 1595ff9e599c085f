// SPDX-License-Identifier: Apache-2.0
// The text variable table ("\\PCBin\\Vars.csv"), which the loader gets as
// 2-byte characters. The first byte chooses the form of the rest: odd, a
// 1-byte text the target widens as Machine::ReadVars does (so that text
// mutations stay text); even, the 2-byte characters as they are.
#include "FuzzSupport.h"
#include "zaq/vars/DSPVars.h"

using namespace zaq;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const auto unit = std::make_shared<sim::SimUnit>();
  static const auto machine = fuzz::MachineOn(unit);
  TB table;
  if (data[0] & 1) {
    for (std::size_t i = 1; i < size; ++i) table.insert(table.end(), {data[i], 0});
  } else {
    table.assign(data + 1, data + size);
  }
  auto vars = std::make_shared<DSPVars>();
  vars->LinkMachine(machine);
  Result r = -1;
  fuzz::Call("CreateDspVarsV1", [&] { r = vars->CreateDspVarsV1(table); });
  fuzz::CheckVarTable(*vars, r == 0);
  return 0;
}
