// SPDX-License-Identifier: Apache-2.0
// The component's factory control, the only class a host creates directly.
#pragma once

#include <memory>
#include <string>

#include "zaq/Export.h"
#include "zaq/services/HostObject.h"

namespace zaq {

class Machine;
class PCInfo;

class ZAQ_API Dummy : public ReportingObject {
 public:
  const char* TypeName() const override { return "Dummy"; }

  // ---- Published interface ----
  // "Machine" or "PCInfo" (exact case) gives a new object on every call; any
  // other name gives none and reports nothing.
  std::shared_ptr<ReportingObject> CreateInterface(const std::string& aObjectType);

  // ---- Beside the published interface, for hosts and tests ----
  // Typed forms of the same.
  std::shared_ptr<Machine> CreateMachine();
  std::shared_ptr<PCInfo> CreatePCInfo();
};

}  // namespace zaq
