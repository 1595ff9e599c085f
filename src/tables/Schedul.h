// The unit's weekly scheduler table.
#pragma once

#include "frame/MachineLink.h"

namespace zaq {

class Schedul : public LinkedObject {
 public:
  const char* TypeName() const override { return "Schedul"; }
  void Destroy() { DetachMachine(); }
  void SetLink(const std::shared_ptr<MachineLink>& aMachine) {
    AttachMachine(aMachine);
    isRead_ = false;
  }
  // Forgets what was read, so the next use reads the unit again.
  void ResetRead() { isRead_ = false; }
  bool IsRead() const { return isRead_; }

 private:
  bool isRead_ = false;
};

}  // namespace zaq
