// A preset store of the current generation: presets kept as files of a file table.
#pragma once

#include "presets/PendingPreset.h"

namespace zaq {

class Preset : public PendingPreset {
 public:
  const char* TypeName() const override { return "Preset"; }
};

}  // namespace zaq
