// A preset store of the legacy generation: fixed grids of preset slots.
#pragma once

#include "presets/PendingPreset.h"

namespace zaq {

class PresetOld : public PendingPreset {
 public:
  const char* TypeName() const override { return "PresetOld"; }
};

}  // namespace zaq
