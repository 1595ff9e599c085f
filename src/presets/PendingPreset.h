// A preset store whose members do nothing but report ZAQ_E_UNSUPPORTED with a
// text naming the member: the base of stand-in stores that override only
// what they need. Neither Preset nor PresetOld derives from it.
#pragma once

#include <string>

#include "frame/IPreset.h"
#include "frame/MachineLink.h"

namespace zaq {

// Some members succeed instead of reporting: SetLink and Destroy attach and detach the machine,
// Loc and ForceDate keep what they are given, and Invalidate and SetValues return 0 without doing
// anything. A derived store that needs real work from those must override them, since no error
// will point to the gap.
class PendingPreset : public IPreset, public LinkedObject {
 public:
  void SetLink(const std::shared_ptr<MachineLink>& aMachine) override { AttachMachine(aMachine); }
  void Destroy() override { DetachMachine(); }
  Variant Loc() const override { return Variant::Bytes(pages_); }
  // Takes the list as it comes, even an empty one, where Preset::Loc requires at least one page.
  void Loc(const Variant& value) override { pages_ = value.AsBytes(); }
  // There is no Result to carry an error here, so the answer is an empty text.
  std::string PresetDate() override { return {}; }
  void ForceDate(const std::string& value) override { forceDate_ = value; }
  Result Invalidate() override { return 0; }
  Result ReadFat() override { return Pending("ReadFat"); }
  Result Read(TB&) override { return Pending("Read"); }
  // As in the other reporting members, the reference arguments stay as the caller set them.
  Result CheckCompatibility(std::uint8_t&, TB&, std::int32_t&, std::int32_t&, std::uint8_t&,
                            std::uint8_t&, std::int16_t&, std::int16_t&, std::int32_t&) override {
    return Pending("CheckCompatibility");
  }
  Result CreateEmpty(std::uint8_t&, TB&, TB&, std::int32_t&, std::int32_t&, std::uint8_t&,
                     std::uint8_t&, std::int16_t&, std::int16_t&, std::int32_t&) override {
    return Pending("CreateEmpty");
  }
  Result AddFolder(const std::string&, std::uint8_t) override { return Pending("AddFolder"); }
  Result DeleteFolder(const std::string&) override { return Pending("DeleteFolder"); }
  Result AddPresetFromPC(const std::string&, const std::string&, bool&, std::uint8_t,
                         TB&) override {
    return Pending("AddPresetFromPC");
  }
  Result AddPresetFromBuffer(TB&, const std::string&, bool&, std::uint8_t, TB&, bool) override {
    return Pending("AddPresetFromBuffer");
  }
  Result SavePresetToPC(const std::string&, const std::string&) override {
    return Pending("SavePresetToPC");
  }
  Result SaveAllToPC(const std::string&) override { return Pending("SaveAllToPC"); }
  Result RestoreAllFromPC(const std::string&, bool&) override { return Pending("RestoreAllFromPC"); }
  Result GetValues(const std::string&, TB&, bool) override { return Pending("GetValues"); }
  Result SetValues(const std::string&, const TB&) override { return 0; }
  Result GetFatLocAdr(const std::string&, std::uint8_t&, std::int32_t&, bool) override {
    return Pending("GetFatLocAdr");
  }
  Result GetPresetLocAdr(const std::string&, std::uint8_t&, std::int32_t&, bool) override {
    return Pending("GetPresetLocAdr");
  }
  Result FindWithLocAdr(std::string&, std::uint8_t, std::int32_t) override {
    return Pending("FindWithLocAdr");
  }
  Result FirstFileName(const std::string&, std::string&) override {
    return Pending("FirstFileName");
  }
  Result GetFileList(std::string&, std::int32_t&) override { return Pending("GetFileList"); }
  Result GetInput(const std::string&, std::uint8_t&) override { return Pending("GetInput"); }

 protected:
  // Builds the text from TypeName(), so the report names the derived store: a type called "Stub"
  // gives "Stub:ReadFat not available in this build". The code RaiseError returns is handed
  // straight to the caller.
  Result Pending(const char* member) const {
    return RaiseError(ZAQ_E_UNSUPPORTED,
                      std::string(TypeName()) + ":" + member + " not available in this build");
  }
  TB pages_;
  // Kept for derived stores; no member of this class reads it back.
  std::string forceDate_;
};

}  // namespace zaq
