// The unit's flash file table in the current format.
#pragma once

#include "fat/PendingFat.h"

namespace zaq {

class FAT : public PendingFat {
 public:
  const char* TypeName() const override { return "FAT"; }
};

}  // namespace zaq
