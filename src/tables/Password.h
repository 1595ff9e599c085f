// The unit's password table.
#pragma once

#include "frame/MachineLink.h"

namespace zaq {

class PassWord : public LinkedObject {
 public:
  const char* TypeName() const override { return "PassWord"; }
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
