// SPDX-License-Identifier: Apache-2.0
// A preset store for tests whose members do nothing but report
// ZAQ_E_UNSUPPORTED with a text naming the member: the base of stand-in
// stores that override only what they need.
#pragma once

#include <string>

#include "zaq/frame/IPreset.h"
#include "zaq/frame/MachineLink.h"

namespace zaq::testing {

// Implements IPreset so that a derived test store has to write only the members its test uses.
// Most operations go through Refuse, which raises an error naming the member, so an unexpected
// call shows up by name in the reports. The exceptions succeed quietly: linking, the page list,
// the forced date, Invalidate and SetValues. The page list set through Loc is kept and handed
// back, and derived classes can reach it directly.
class RefusingPreset : public IPreset, public LinkedObject {
 public:
  void SetLink(const std::shared_ptr<MachineLink>& aMachine) override { AttachMachine(aMachine); }
  void Destroy() override { DetachMachine(); }
  Variant Loc() const override { return Variant::Bytes(pages_); }
  void Loc(const Variant& value) override { pages_ = value.AsBytes(); }
  // Stays empty even after ForceDate, which only records its value in forceDate_ for a derived
  // class to look at.
  std::string PresetDate() override { return {}; }
  void ForceDate(const std::string& value) override { forceDate_ = value; }
  Result Invalidate() override { return 0; }
  Result ReadFat() override { return Refuse("ReadFat"); }
  Result Read(TB&) override { return Refuse("Read"); }
  // The reference arguments are left as the caller passed them, so they hold nothing useful after
  // the refusal.
  Result CheckCompatibility(std::uint8_t&, TB&, std::int32_t&, std::int32_t&, std::uint8_t&,
                            std::uint8_t&, std::int16_t&, std::int16_t&, std::int32_t&) override {
    return Refuse("CheckCompatibility");
  }
  Result CreateEmpty(std::uint8_t&, TB&, TB&, std::int32_t&, std::int32_t&, std::uint8_t&,
                     std::uint8_t&, std::int16_t&, std::int16_t&, std::int32_t&) override {
    return Refuse("CreateEmpty");
  }
  Result AddFolder(const std::string&, std::uint8_t) override { return Refuse("AddFolder"); }
  Result DeleteFolder(const std::string&) override { return Refuse("DeleteFolder"); }
  Result AddPresetFromPC(const std::string&, const std::string&, bool&, std::uint8_t,
                         TB&) override {
    return Refuse("AddPresetFromPC");
  }
  Result AddPresetFromBuffer(TB&, const std::string&, bool&, std::uint8_t, TB&, bool) override {
    return Refuse("AddPresetFromBuffer");
  }
  Result SavePresetToPC(const std::string&, const std::string&) override {
    return Refuse("SavePresetToPC");
  }
  Result SaveAllToPC(const std::string&) override { return Refuse("SaveAllToPC"); }
  Result RestoreAllFromPC(const std::string&, bool&) override { return Refuse("RestoreAllFromPC"); }
  Result GetValues(const std::string&, TB&, bool) override { return Refuse("GetValues"); }
  // Accepts the values and drops them, so a caller that writes presets can run to its end. Reading
  // back through GetValues is still refused.
  Result SetValues(const std::string&, const TB&) override { return 0; }
  Result GetFatLocAdr(const std::string&, std::uint8_t&, std::int32_t&, bool) override {
    return Refuse("GetFatLocAdr");
  }
  Result GetPresetLocAdr(const std::string&, std::uint8_t&, std::int32_t&, bool) override {
    return Refuse("GetPresetLocAdr");
  }
  Result FindWithLocAdr(std::string&, std::uint8_t, std::int32_t) override {
    return Refuse("FindWithLocAdr");
  }
  Result FirstFileName(const std::string&, std::string&) override {
    return Refuse("FirstFileName");
  }
  Result GetFileList(std::string&, std::int32_t&) override { return Refuse("GetFileList"); }
  Result GetInput(const std::string&, std::uint8_t&) override { return Refuse("GetInput"); }

 protected:
  Result Refuse(const char* member) const {
    return RaiseError(ZAQ_E_UNSUPPORTED,
                      std::string(TypeName()) + ":" + member + " not served by this stand-in");
  }
  // Empty until Loc sets it.
  TB pages_;
  std::string forceDate_;
};

}  // namespace zaq::testing
