// SPDX-License-Identifier: Apache-2.0
// Variable values: one variable on the unit, a whole group's block, a value
// out of a group buffer, and the places of variables and groups.
#include <algorithm>
#include <cstddef>
#include <string>

#include "zaq/services/ResultCodes.h"
#include "zaq/services/RunTimeError.h"
#include "zaq/vars/DSPVars.h"

namespace zaq {

Result DSPVars::ReadValue(const TB& Vars, const std::string& VarName, TB& Value) {
  if (!hasTable_) return NoTable("ReadValue");
  const int i = FindVar(VarName);
  if (i < 0) return RaiseError(ZAQ_E_NO_VARIABLE, "");
  const tDspVar& var = vars_[static_cast<std::size_t>(i)];
  // Bytes at offset 0 would be another variable's value.
  if (var.Offset == kNoOffset)
    return RaiseError(ZAQ_E_NO_VARIABLE, "DSPVars:ReadValue \"" + var.Name + "\" has no place in a group buffer");
  // Only the bytes the buffer holds: a shorter buffer gives a shorter value.
  const std::int64_t size = static_cast<std::int64_t>(Vars.size());
  const std::int64_t from = std::clamp<std::int64_t>(var.Offset, 0, size);
  const std::int64_t to = std::clamp<std::int64_t>(static_cast<std::int64_t>(var.Offset) + var.Size, from, size);
  Value.assign(Vars.begin() + from, Vars.begin() + to);
  return kOk;
}

Result DSPVars::ReadDirectValue(const std::string& VarName, TB& Value) {
  if (!hasTable_) return NoTable("ReadDirectValue");
  const int i = FindVar(VarName);
  if (i < 0) return RaiseError(ZAQ_E_NO_VARIABLE, "");
  const tDspVar& var = vars_[static_cast<std::size_t>(i)];
  TB read;
  const Result r = Link()->Read(read, 0, 0, 1, 0, var.Loc, var.Adr, 1, var.Size, 1);
  if (r == kOk) {
    Value = std::move(read);
  } else if (r == ZAQ_E_READ_REFUSED) {
    // The unit refuses reads of some areas; such a variable reads as zeros.
    Value.assign(static_cast<std::size_t>(std::max<std::int16_t>(var.Size, 0)), 0);
    return kOk;
  }
  return r;
}

Result DSPVars::WriteDirectValue(const std::string& VarName, const TB& Value) {
  if (!hasTable_) return NoTable("WriteDirectValue");
  const int i = FindVar(VarName);
  if (i < 0) return RaiseError(ZAQ_E_NO_VARIABLE, "");
  const tDspVar& var = vars_[static_cast<std::size_t>(i)];
  TB written = Value;
  return Link()->WWrite(0, 0, 1, 1, var.Loc, var.Adr, 1, written);
}

Result DSPVars::ReadVarsFromMachine(TB& Vars, const std::string& GroupName, std::uint8_t Location,
                                    std::int32_t Address) {
  if (!hasTable_) return NoTable("ReadVarsFromMachine");
  if (vars_.size() <= 1) return kOk;
  const int g = FindGroupByName(GroupName);
  if (g < 0) return NoGroup("ReadVarsFromMachine", GroupName);
  const tDspGroup& group = groups_[static_cast<std::size_t>(g)];
  const bool own = Location == 0 && Address == 0;
  TB read;
  const Result r = Link()->Extend().CopyZAQDataToTB(read, own ? group.Loc : Location, own ? group.Adr : Address,
                                                    group.Size, false);
  if (r == kOk) Vars = std::move(read);
  return r;
}

Result DSPVars::SendVarsToMachine(const TB& Vars, const std::string& GroupName, std::uint8_t Location,
                                  std::int32_t Address) {
  if (!hasTable_) return NoTable("SendVarsToMachine");
  const int g = FindGroupByName(GroupName);
  if (g < 0) return NoGroup("SendVarsToMachine", GroupName);
  const tDspGroup& group = groups_[static_cast<std::size_t>(g)];
  const bool own = Location == 0 && Address == 0;
  TB written = Vars;
  return Link()->Extend().CopyTBToZAQData(own ? group.Loc : Location, own ? group.Adr : Address, written,
                                          kGroupLimitAdr, false);
}

Result DSPVars::GetGroupSize(const std::string& aGroupName, std::int32_t& aGroupSize, std::uint8_t& aLocRam,
                             std::int32_t& aAdrRam) {
  if (!hasTable_) return NoTable("GetGroupSize");
  if (vars_.size() <= 1) return kOk;
  const int g = FindGroupByName(aGroupName);
  if (g < 0) return NoGroup("GetGroupSize", aGroupName);
  const tDspGroup& group = groups_[static_cast<std::size_t>(g)];
  aGroupSize = group.Size;
  aLocRam = group.Loc;
  aAdrRam = group.Adr;
  return kOk;
}

Result DSPVars::CopyAllGroupsVirtual() {
  if (!hasTable_) return NoTable("CopyAllGroupsVirtual");
  if (groups_.size() <= 1) return kOk;
  for (const tDspGroup& group : groups_) {
    if (group.Loc == 0 && group.Adr == 0) continue;
    const Result r = Link()->Copy(0, 0, 1, 1, group.VirtualLoc, 0, 1, group.Size, group.VirtualLoc, 0);
    if (r != kOk) return r;
  }
  return kOk;
}

Result DSPVars::FindVarFromLocAdr(std::uint8_t aLoc, std::int32_t aAdr, std::string& aName) {
  static const std::string kNotFound = " in FindVarFromLocAdr";
  if (!hasTable_) return NoTable("FindVarFromLocAdr");
  if (groups_.size() <= 1) return RaiseError(ZAQ_E_NO_VARIABLE, kNotFound);
  auto at = [&](const tDspGroup& group, std::int16_t pos) -> const tDspVar* {
    if (pos < 0 || static_cast<std::size_t>(pos) >= group.VarIdx.size()) return nullptr;
    const std::int16_t index = group.VarIdx[static_cast<std::size_t>(pos)];
    if (index < 0 || static_cast<std::size_t>(index) >= vars_.size()) return nullptr;
    return &vars_[static_cast<std::size_t>(index)];
  };
  for (const tDspGroup& group : groups_) {
    if (group.LastPos <= 0) continue;
    const tDspVar* first = at(group, 0);
    const tDspVar* last = at(group, group.LastPos);
    if (first == nullptr || last == nullptr || aLoc < first->Loc || aLoc > last->Loc) continue;
    // Only the first group whose range covers the location is searched.
    for (int p = 0; p <= group.LastPos; ++p) {
      const tDspVar* var = at(group, static_cast<std::int16_t>(p));
      if (var != nullptr && var->Loc == aLoc && var->Adr == aAdr) {
        aName = var->Name;
        return kOk;
      }
    }
    return RaiseError(ZAQ_E_NO_VARIABLE, kNotFound);
  }
  return RaiseError(ZAQ_E_NO_VARIABLE, kNotFound);
}

Result DSPVars::GetLocAdr(const std::string& NomVar, std::uint8_t& Loc, std::int32_t& Adr) {
  if (!hasTable_) return NoTable("GetLocAdr");
  const int i = FindVar(NomVar);
  if (i < 0) return RaiseError(ZAQ_E_NO_VARIABLE, "");
  const tDspVar& var = vars_[static_cast<std::size_t>(i)];
  Require(var.Loc >= 0 && var.Loc <= 0xFF, kRtOverflow, "DSPVars:GetLocAdr Loc does not fit a byte");
  Loc = static_cast<std::uint8_t>(var.Loc);
  Adr = var.Adr;
  return kOk;
}

}  // namespace zaq
