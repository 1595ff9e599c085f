#include "frame/Machine.h"

#include <new>

#include "fat/FAT.h"
#include "fat/FATOld.h"
#include "frame/NumberText.h"
#include "frame/PCInfo.h"
#include "presets/Preset.h"
#include "presets/PresetOld.h"
#include "tables/Actions.h"
#include "tables/Password.h"
#include "tables/Schedul.h"
#include "vars/DSPVars.h"
#include "vars/DSPVarsFile.h"

namespace zaq {

std::shared_ptr<MachineLink> Machine::Self() { return shared_from_this(); }

Result Machine::RaiseError(Result code, const std::string& text) {
  return ReportThrough(upgrade_, *this, code, text);
}

Result Machine::Trapped(const std::function<Result()>& body) {
  int number = 0;
  try {
    return body();
  } catch (const RunTimeError& failure) {
    number = failure.Number();
  } catch (const std::bad_alloc&) {
    number = kRtOutOfMemory;
  } catch (const std::exception&) {
    // Any other failure of a call on a link or tool object.
    number = kRtInvalidCall;
  }
  return RaiseError(number, "");
}

Result Machine::Pending(const char* member) {
  return RaiseError(ZAQ_E_UNSUPPORTED, std::string("Machine:") + member + " not available in this build");
}

std::shared_ptr<DeviceLink> Machine::LinkOrFail() const {
  if (!protocole_) throw RunTimeError(kRtObjectNotSet, "Machine: no device link");
  return protocole_;
}

void Machine::ResetTablesRead() {
  varsRead_ = false;
  if (!pwd_ || !actions_) throw RunTimeError(kRtObjectNotSet, "Machine: no device link set");
  pwd_->ResetRead();
  actions_->ResetRead();
}

void Machine::Destroy() {
  auto tearDown = [](auto& object) {
    if (!object) return;
    try {
      object->Destroy();
    } catch (...) {
      // Tear-down ignores every failure.
    }
    object.reset();
  };
  tearDown(dspVars_);
  tearDown(dspVarsFile_);
  tearDown(userPresets_);
  tearDown(factoryPresets_);
  tearDown(pcFiles_);
  tearDown(pwd_);
  tearDown(actions_);
  tearDown(schedul_);
  tearDown(info_);
  upgrade_.reset();
  protocole_.reset();
}

void Machine::Protocole(std::shared_ptr<DeviceLink> link) {
  protocole_ = std::move(link);
  // The old objects are released without Destroy.
  dspVars_ = std::make_shared<::zaq::DSPVars>();
  dspVarsFile_ = std::make_shared<::zaq::DSPVarsFile>();
  info_ = std::make_shared<::zaq::PCInfo>();
  pwd_ = std::make_shared<PassWord>();
  actions_ = std::make_shared<::zaq::Actions>();
  schedul_ = std::make_shared<::zaq::Schedul>();
  auto self = Self();
  dspVars_->LinkMachine(self);
  dspVarsFile_->SetLink(self);
  info_->LinkMachine(self);
  pwd_->SetLink(self);
  actions_->SetLink(self);
  schedul_->SetLink(self);
}

std::int16_t Machine::ProtocoleVersion() const { return RoundToInt16(protocoleVersion_); }

Result Machine::Invalidate() {
  infoRead_ = false;
  if (pwd_) pwd_->ResetRead();
  if (factoryPresets_) factoryPresets_->Invalidate();
  if (userPresets_) userPresets_->Invalidate();
  if (pcFiles_) pcFiles_->Invalidate();
  if (info_) info_->Clear();
  return 0;
}

void Machine::MakeStores(bool current) {
  if (current) {
    userPresets_ = std::make_shared<Preset>();
    factoryPresets_ = std::make_shared<Preset>();
    pcFiles_ = std::make_shared<FAT>();
  } else {
    userPresets_ = std::make_shared<PresetOld>();
    factoryPresets_ = std::make_shared<PresetOld>();
    pcFiles_ = std::make_shared<FATOld>();
  }
  auto self = Self();
  userPresets_->SetLink(self);
  factoryPresets_->SetLink(self);
  pcFiles_->SetLink(self);
}

// The memory-map set-up and variable access land with the file table and
// the variable tables; until then each says so instead of pretending.
Result Machine::ReadPCInfo(bool) { return Pending("ReadPCInfo"); }
Result Machine::CreateObjectsFromInfo(std::uint8_t) { return Pending("CreateObjectsFromInfo"); }
Result Machine::ChooseFat(std::uint8_t) { return Pending("ChooseFat"); }
Result Machine::ChoosePresetFat(std::uint8_t) { return Pending("ChoosePresetFat"); }
Result Machine::ReadVars(bool) { return Pending("ReadVars"); }
Result Machine::ReadVar(TB&, const std::string&) { return Pending("ReadVar"); }
Result Machine::WriteVar(TB&, const std::string&) { return Pending("WriteVar"); }

}  // namespace zaq
