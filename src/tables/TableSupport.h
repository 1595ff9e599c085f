// What the password, action and scheduler tables share.
#pragma once

#include <memory>

#include "frame/MachineLink.h"
#include "frame/PCInfo.h"
#include "frame/Variant.h"

namespace zaq::tables {

// The Machine's description store; run-time failure 91, naming `owner`,
// when there is none.
std::shared_ptr<PCInfo> DescriptionOf(const MachineLink& machine, const char* owner);

// True for a hardware type of 0, which selects a table's oldest format. A
// missing key, or one that is no number, is not 0.
bool IsZero(const Variant& value);

}  // namespace zaq::tables
