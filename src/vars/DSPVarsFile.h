// The preset and settings buffer serialiser.
#pragma once

#include "frame/MachineLink.h"

namespace zaq {

class DSPVarsFile : public LinkedObject {
 public:
  const char* TypeName() const override { return "DSPVarsFile"; }
  void SetLink(const std::shared_ptr<MachineLink>& aMachine) { AttachMachine(aMachine); }
  void Destroy() { DetachMachine(); }
};

}  // namespace zaq
