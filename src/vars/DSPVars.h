// The unit's variable tables and the transfer of variable values.
// Loading and transfers land with the variable tables; until then the
// object links to its Machine and holds no table.
#pragma once

#include "frame/MachineLink.h"

namespace zaq {

class DSPVars : public LinkedObject {
 public:
  const char* TypeName() const override { return "DSPVars"; }
  void Destroy() { DetachMachine(); }
  void LinkMachine(const std::shared_ptr<MachineLink>& aMachine) { AttachMachine(aMachine); }
};

}  // namespace zaq
