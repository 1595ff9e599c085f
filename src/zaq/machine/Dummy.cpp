// SPDX-License-Identifier: Apache-2.0
#include "zaq/machine/Dummy.h"

#include "zaq/machine/Machine.h"
#include "zaq/frame/PCInfo.h"
#include "zaq/services/Tools.h"

namespace zaq {

std::shared_ptr<ReportingObject> Dummy::CreateInterface(const std::string& aObjectType) {
  // The tool objects are started before the first object is handed out.
  Tools();
  if (aObjectType == "Machine") return Machine::Create();
  if (aObjectType == "PCInfo") return std::make_shared<PCInfo>();
  return nullptr;
}

std::shared_ptr<Machine> Dummy::CreateMachine() {
  return std::static_pointer_cast<Machine>(CreateInterface("Machine"));
}

std::shared_ptr<PCInfo> Dummy::CreatePCInfo() {
  return std::static_pointer_cast<PCInfo>(CreateInterface("PCInfo"));
}

}  // namespace zaq
