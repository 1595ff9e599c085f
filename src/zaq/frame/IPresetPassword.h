// SPDX-License-Identifier: Apache-2.0
// What the variables' buffers ask of the password table: the password that
// protects a preset buffer, and whether the unit keeps the table of the
// legacy generation, which this system does not read. The password table
// implements it, so the buffers need not know the table.
#pragma once

#include <string>

#include "zaq/Export.h"
#include "zaq/services/Types.h"

namespace zaq {

class ZAQ_API IPresetPassword {
 public:
  virtual ~IPresetPassword() = default;
  virtual Result GetPassword(std::string& aPwd, const std::string& aPwdID = "Preset") = 0;
  virtual bool LegacyTable() const = 0;
};

}  // namespace zaq
