// SPDX-License-Identifier: Apache-2.0
// The binary variable tables of a legacy unit ("VARSTAB", then "HARDREGS"
// appended), placed through the legacy demo unit's virtual table. The
// input's first part is the starting load, a second one the appending load.
#include "FuzzSupport.h"
#include "zaq/vars/DSPVars.h"

using namespace zaq;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::UnitSnapshot snapshot("demo-legacy");
  static const auto machine = fuzz::ReadyMachine(snapshot.Unit());
  const std::vector<std::string> parts = fuzz::Parts(data, size);
  auto vars = std::make_shared<DSPVars>();
  vars->LinkMachine(machine);
  Result r = -1;
  fuzz::Call("CreateDspVarsV0", [&] { r = vars->CreateDspVarsV0(BytesOf(parts[0]), true); });
  if (parts.size() > 1) {
    // An appending load goes on from whatever the first one left.
    Result appended = -1;
    fuzz::Call("CreateDspVarsV0", [&] { appended = vars->CreateDspVarsV0(BytesOf(parts[1]), false); });
    if (r == 0) r = appended;
  }
  fuzz::CheckVarTable(*vars, r == 0);
  return 0;
}
