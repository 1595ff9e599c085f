// SPDX-License-Identifier: Apache-2.0
// Preset and settings buffers: the values of one group of variables as the
// PC keeps them (preset files, settings files). A preset buffer carries a
// header (PresetHeaderInfo) and, per record, whether the value still equals
// the factory preset's. The layout is recorded in docs/FORMATS.md, "Preset
// and settings buffers".
//
// Buffers are outside input. A record cut short anywhere, even right after
// its name, is reported as a buffer not acceptable (0x8004001B), as is a
// buffer that is whole but not acceptable here (also 0x8004001A,
// 0x8004001D). Data that breaks the rest of the layout (no end of the kind
// line, a header cut short, a variable lying past its group buffer) is the
// run-time failure. Either way a failed call leaves every output it was
// given as it was.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zaq/Export.h"
#include "zaq/frame/MachineLink.h"
#include "zaq/frame/Variant.h"
#include "zaq/services/Types.h"
#include "zaq/vars/PresetHeaderInfo.h"

namespace zaq {

class ZAQ_API DSPVarsFile : public LinkedObject {
 public:
  const char* TypeName() const override { return "DSPVarsFile"; }

  // ---- Published interface ----
  // BufTB = the group buffer Vars as a buffer. The group "Preset" gets the
  // preset form: a header from HeaderInfo (none when it is null) and a flag
  // per record against VarFactory, a byte array that the group "Preset"
  // requires. Every other group gets the settings form. On success the
  // HasPassword of the given header is set.
  Result SaveToBuffer(const TB& Vars, TB& BufTB, const std::string& GroupName,
                      const std::shared_ptr<PresetHeaderInfo>& HeaderInfo,
                      const Variant& VarFactory = Variant());
  // Vars = the group buffer that BufTB gives. A preset buffer replaces
  // HeaderInfo by its own header; a settings buffer leaves it. With
  // UseFactory, records flagged as the factory's value keep the value of the
  // factory preset the header names.
  Result ReloadFromBuffer(TB& Vars, const TB& BufTB, const std::string& GroupName,
                          std::shared_ptr<PresetHeaderInfo>& HeaderInfo, bool UseFactory = false);
  // As ReloadFromBuffer; State marks every byte of Vars that the buffer set.
  Result ReloadSettingsFromBuffer(TB& Vars, std::vector<bool>& State, const TB& BufTB,
                                  const std::string& GroupName,
                                  std::shared_ptr<PresetHeaderInfo>& HeaderInfo,
                                  bool UseFactory = false);
  // The factory preset a preset buffer names as its base; false for a
  // buffer that is no preset buffer whose header this reader knows. Asks
  // the unit nothing and reports nothing: a look before a run that reads
  // the buffer in full.
  static bool BaseNameOf(const TB& BufTB, std::string& Name);
  void SetLink(const std::shared_ptr<MachineLink>& aMachine) { AttachMachine(aMachine); }
  void Destroy() { DetachMachine(); }

 private:
  // The unit's preset password, packed to its two bytes when one is in force.
  Result GetPresetPassword(std::string& aPwd) const;
  Result ReadHeader(const std::string& buffer, std::int32_t& position,
                    std::shared_ptr<PresetHeaderInfo>& HeaderInfo, bool& ok) const;
  // Appends the header to `out`; `hasPassword` is what HasPassword becomes.
  Result WriteHeader(TB& out, const std::shared_ptr<PresetHeaderInfo>& HeaderInfo,
                     bool& hasPassword) const;
  Result Reload(TB& Vars, std::vector<bool>* State, const TB& BufTB, const std::string& GroupName,
                std::shared_ptr<PresetHeaderInfo>& HeaderInfo, bool UseFactory,
                const char* operation);
};

}  // namespace zaq
