// SPDX-License-Identifier: Apache-2.0
#include "zaq/machine/Machine.h"

#include <new>
#include <string_view>

#include "zaq/fat/FAT.h"
#include "zaq/fat/FATOld.h"
#include "zaq/frame/LinkWatch.h"
#include "zaq/frame/NumberText.h"
#include "zaq/frame/PCInfo.h"
#include "zaq/services/Tools.h"
#include "zaq/presets/Preset.h"
#include "zaq/presets/PresetOld.h"
#include "zaq/tables/Actions.h"
#include "zaq/tables/Password.h"
#include "zaq/tables/Schedul.h"
#include "zaq/vars/DSPVars.h"
#include "zaq/vars/DSPVarsFile.h"

namespace zaq {

std::shared_ptr<MachineLink> Machine::Self() { return shared_from_this(); }

std::shared_ptr<IPresetPassword> Machine::PresetPassword() const { return pwd_; }

Result Machine::RaiseError(Result code, const std::string& text) {
  return ReportThrough(upgrade_, *this, code, text);
}

Result Machine::Trapped(const char* member, const std::function<Result()>& body) {
  const std::uint64_t mark = LinkMark();
  int number = 0;
  try {
    return PassLinkFailure(body(), mark, member);
  } catch (const RunTimeError& failure) {
    number = failure.Number();
  } catch (const std::bad_alloc&) {
    number = kRtOutOfMemory;
  } catch (const std::exception&) {
    // Any other failure of a call on a link or tool object.
    number = kRtInvalidCall;
  }
  // A link call that threw is named, with what it said.
  std::string text;
  if (LinkFailedSince(mark) && watch_->Last().thrown && !watch_->Last().reported) {
    watch_->Last().reported = true;
    text = std::string("Machine:") + member + " the device link's " + watch_->Last().call + " threw";
    if (!watch_->Last().what.empty()) text += ": " + watch_->Last().what;
  }
  return RaiseError(number, text);
}

std::uint64_t Machine::LinkMark() const { return watch_ ? watch_->Failures() : 0; }

bool Machine::LinkFailedSince(std::uint64_t mark) const { return watch_ && watch_->Failures() > mark; }

Result Machine::PassLinkFailure(Result r, std::uint64_t mark, const char* member) {
  if (r == 0 || !LinkFailedSince(mark)) return r;
  LinkWatch::Failure& failure = watch_->Last();
  // A thrown call ended as a trapped run-time failure, reported there.
  if (failure.thrown) return r;
  if (!failure.reported) {
    failure.reported = true;
    // The link's code stands whatever the sink answers: a failed call
    // never reads as a success.
    (void)RaiseError(failure.code, std::string("Machine:") + member + " the device link's " + failure.call + " failed");
  }
  return failure.code;
}

Result Machine::ReportLinkFailure(const ReportingObject& link, Result code, const std::string& text) {
  if (watch_) watch_->NoteReportedByLink();
  return ReportThrough(upgrade_, link, code, text);
}

std::shared_ptr<DeviceLink> Machine::ObjectLink() const { return watch_; }

std::shared_ptr<DeviceLink> Machine::LinkOrFail() const {
  if (!watch_) throw RunTimeError(kRtObjectNotSet, "Machine: no device link");
  return watch_;
}

void Machine::ResetTablesRead() {
  varsRead_ = false;
  if (!pwd_ || !actions_ || !schedul_) throw RunTimeError(kRtObjectNotSet, "Machine: no device link set");
  pwd_->ResetRead();
  actions_->ResetRead();
  schedul_->ResetRead();
}

std::string Machine::TableFileKey() const { return tableKey_ ? *tableKey_ : ::zaq::TableFileKey(); }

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
  watch_.reset();
}

void Machine::Protocole(std::shared_ptr<DeviceLink> link) {
  // A new link may lead to another unit: nothing identified or loaded from
  // the old one may be used, let alone written, through it. The stores are
  // unloaded (a host may still hold them; they load again before they
  // write) and dropped, so a new identification makes them afresh.
  for (const auto& store : {userPresets_, factoryPresets_})
    if (store) store->Invalidate();
  if (pcFiles_) pcFiles_->Invalidate();
  userPresets_.reset();
  factoryPresets_.reset();
  pcFiles_.reset();
  infoRead_ = false;
  varsRead_ = false;
  serialNumber_.clear();
  protocole_ = std::move(link);
  watch_ = protocole_ ? std::make_shared<LinkWatch>(protocole_) : nullptr;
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

void Machine::FactoryPresets(std::shared_ptr<IPreset> store) {
  factoryPresets_ = std::move(store);
  if (factoryPresets_) factoryPresets_->SetLink(Self());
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

// ---- Memory map set-up ----

Result Machine::ReadPCInfo(bool ForceErase) {
  if (ForceErase) info_->Clear();
  const std::uint64_t mark = LinkMark();
  return PassLinkFailure(ReadPCInfoFile(), mark, "ReadPCInfo");
}

Result Machine::ReadPCInfoFile() {
  if (!pcFiles_) throw RunTimeError(kRtObjectNotSet, "Machine: no PC file table");
  // A store emptied by ReadPCInfo() no longer names the table's first page:
  // the table then keeps the page identification gave it.
  const Variant firstPage = info_->Value("PCFatPage1");
  if (!firstPage.IsNull()) pcFiles_->Loc(firstPage.AsByte());
  TB bytes;
  // A table that loads but fails its integrity check (a change cut short,
  // say) still gives the files it holds: the unit stays identifiable, so
  // that the table can be checked, completed, emptied or formatted. A table
  // without the file, or one that does not load, is a unit without a
  // description. A link that failed on the way is not: the members that run
  // this pass its code on (PassLinkFailure).
  if (const Result loaded = pcFiles_->ReadFat(); loaded != 0) {
    const auto* table = dynamic_cast<const FAT*>(pcFiles_.get());
    if (loaded != ZAQ_E_INCONSISTENT || !table || !table->IsRead())
      return loaded == ZAQ_E_LINK_TIMEOUT ? loaded : ZAQ_E_UNIDENTIFIED;
  }
  if (Result r = pcFiles_->ReadFileToTB("\\PCInfo\\PCInfo.txt", bytes); r != 0)
    return r == ZAQ_E_LINK_TIMEOUT ? r : ZAQ_E_UNIDENTIFIED;
  if (!info_->AddFromBuffer(TextOf(bytes))) return RaiseError(ZAQ_E_UNIDENTIFIED, "");
  userPresets_->Loc(Variant::Bytes(info_->Value("PagePreset[]").AsBytes()));
  factoryPresets_->Loc(Variant::Bytes(info_->Value("PageFactory[]").AsBytes()));
  const Variant serial = info_->Value("SerialNumber");
  if (!serial.IsNull()) {
    Require(serial.kind() == Variant::Kind::Bytes, kRtTypeMismatch, "SerialNumber is not a byte array");
    serialNumber_ = HexText(serial.AsBytes());
    return 0;
  }
  return ReadHostSerialNumber();
}

Result Machine::CreateObjectsFromInfo(std::uint8_t aFatType) {
  MakeStores(aFatType != 0);
  const Variant pc = info_->Value("PagePC[]");
  // The description is outside input: a list with no page is refused as
  // the run-time failure, never an escape of the container's own error.
  const Variant::List& pages = pc.AsList();
  Require(!pages.empty(), kRtSubscript, "Machine:CreateObjectsFromInfo PagePC[] lists no page");
  pcFiles_->Loc(pages.front().AsByte());
  userPresets_->Loc(info_->Value("PagePreset[]"));
  factoryPresets_->Loc(info_->Value("PageFactory[]"));
  return 0;
}

Result Machine::ChooseFat(std::uint8_t aFatVersion) {
  if (!pcFiles_) throw RunTimeError(kRtObjectNotSet, "Machine: no PC file table");
  const std::uint8_t loc = pcFiles_->Loc();
  const bool current = std::string_view(pcFiles_->TypeName()) == "FAT";
  if ((aFatVersion == 0 && current) || (aFatVersion == 1 && !current)) {
    ResetTablesRead();
    if (current)
      pcFiles_ = std::make_shared<FATOld>();
    else
      pcFiles_ = std::make_shared<FAT>();
    pcFiles_->SetLink(Self());
    pcFiles_->Loc(loc);
  } else if (aFatVersion > 1) {
    ResetTablesRead();
    return RaiseError(ZAQ_E_FORMAT, "");
  }
  return 0;
}

Result Machine::ChoosePresetFat(std::uint8_t aFatVersion) {
  if (!userPresets_ || !factoryPresets_) throw RunTimeError(kRtObjectNotSet, "Machine: no preset stores");
  const Variant userPages = Variant::Bytes(userPresets_->Loc().AsBytes());
  const Variant factoryPages = Variant::Bytes(factoryPresets_->Loc().AsBytes());
  const bool current = std::string_view(userPresets_->TypeName()) == "Preset";
  if ((aFatVersion == 0 && current) || (aFatVersion == 1 && !current)) {
    ResetTablesRead();
    auto make = [&]() -> std::shared_ptr<IPreset> {
      if (current) return std::make_shared<PresetOld>();
      return std::make_shared<Preset>();
    };
    userPresets_ = make();
    userPresets_->SetLink(Self());
    userPresets_->Loc(userPages);
    factoryPresets_ = make();
    factoryPresets_->SetLink(Self());
    factoryPresets_->Loc(factoryPages);
  } else if (aFatVersion > 1) {
    ResetTablesRead();
    return RaiseError(ZAQ_E_FORMAT, "");
  }
  return 0;
}

// ---- Variable access ----

Result Machine::ReadVars(bool ForceRead) {
  return Trapped("ReadVars", [&]() -> Result {
    ProgressScope progress(LinkOrFail());
    if (!ForceRead && varsRead_) return 0;
    if (!pcFiles_) return ZAQ_E_FORMAT;
    varsRead_ = false;
    const std::uint64_t mark = LinkMark();
    Result r = pcFiles_->ReadFat();
    if (r == ZAQ_E_FORMAT) {
      // The table may be in the other format: try it, and keep the other
      // object only when it loads. A damaged table of this format is no table
      // of the other, and must not leave the Machine with the wrong class.
      const std::uint8_t loc = pcFiles_->Loc();
      std::shared_ptr<IFAT> other;
      if (std::string_view(pcFiles_->TypeName()) == "FAT")
        other = std::make_shared<FATOld>();
      else
        other = std::make_shared<FAT>();
      other->SetLink(Self());
      other->Loc(loc);
      // It is of that format when it loads, packed (0) or not (0x80041007).
      const Result otherResult = other->ReadFat();
      if (otherResult == 0 || otherResult == ZAQ_E_INCONSISTENT) {
        pcFiles_ = std::move(other);
        r = otherResult;
      } else {
        other->Destroy();
      }
    }
    // A damaged table still gives its variable table file (as identification
    // still gives the description).
    if (r == ZAQ_E_INCONSISTENT)
      if (const auto* table = dynamic_cast<const FAT*>(pcFiles_.get()); table && table->IsRead()) r = 0;
    if (r != 0) return r;
    if (std::string_view(pcFiles_->TypeName()) == "FAT") {
      TB bytes;
      r = pcFiles_->ReadFileToTB("\\PCBin\\Vars.csv", bytes);
      if ((r == ZAQ_E_NO_FOLDER || r == ZAQ_E_NO_FILE) && !LinkFailedSince(mark))
        return RaiseError(ZAQ_E_UNIDENTIFIED, "");
      if (r != 0) return r;
      // The text table travels as 2-byte characters, low byte first.
      TB wide(bytes.size() * 2, 0);
      for (std::size_t i = 0; i < bytes.size(); ++i) wide[2 * i] = bytes[i];
      r = dspVars_->CreateDspVarsV1(wide);
    } else {
      TB bytes;
      r = pcFiles_->ReadFileToTB("VARSTAB", bytes);
      if ((r == ZAQ_E_NO_FILE || r == ZAQ_E_FORMAT) && !LinkFailedSince(mark))
        return RaiseError(ZAQ_E_UNIDENTIFIED, "");
      if (r != 0) return r;
      if (r = dspVars_->CreateDspVarsV0(bytes, true); r != 0) return r;
      if (r = pcFiles_->ReadFileToTB("HARDREGS", bytes); r != 0) return r;
      r = dspVars_->CreateDspVarsV0(bytes, false);
    }
    if (r == 0) varsRead_ = true;
    return r;
  });
}

Result Machine::ReadVar(TB& Value, const std::string& VarName) {
  return Trapped("ReadVar", [&]() -> Result {
    if (!varsRead_) return RaiseError(ZAQ_E_NO_VARIABLE, "");
    return dspVars_->ReadDirectValue(VarName, Value);
  });
}

Result Machine::WriteVar(TB& Value, const std::string& VarName) {
  return Trapped("WriteVar", [&]() -> Result {
    if (!varsRead_) return RaiseError(ZAQ_E_NO_VARIABLE, "");
    return dspVars_->WriteDirectValue(VarName, Value);
  });
}

}  // namespace zaq
