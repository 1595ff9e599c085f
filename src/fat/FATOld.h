// The unit's flash file table in the legacy (flat) format.
#pragma once

#include "fat/PendingFat.h"

namespace zaq {

class FATOld : public PendingFat {
 public:
  const char* TypeName() const override { return "FATOld"; }
};

}  // namespace zaq
