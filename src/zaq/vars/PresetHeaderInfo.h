// SPDX-License-Identifier: Apache-2.0
// The header a preset buffer carries: the factory preset it derives from, its
// dates and times, and whether the unit's preset password protects it.
#pragma once

#include <string>

#include "zaq/Export.h"

namespace zaq {

struct ZAQ_API PresetHeaderInfo {
  // ---- Published interface ----
  std::string Factory;
  // "dd/mm/yyyy", as the preset store writes them.
  std::string DateC;
  std::string DateM;
  // "hh:mm:ss".
  std::string HeureC;
  std::string HeureM;
  // Kept for hosts; no operation of the component reads or writes it.
  std::string Password;
  bool HasPassword = false;
};

}  // namespace zaq
