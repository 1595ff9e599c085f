// SPDX-License-Identifier: Apache-2.0
// Machine stands for one connected unit. The host gives it a device link
// (Protocole) and a host object (Upgrade); it creates and owns every object
// that works on the unit, links each back to itself, and keeps the unit's
// identity once read. Published members come first, in the published order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "zaq/Export.h"
#include "zaq/frame/MachineLink.h"
#include "zaq/services/Types.h"

namespace zaq {

class LinkWatch;

class ZAQ_API Machine final : public MachineLink, public std::enable_shared_from_this<Machine> {
  struct Passkey {};

 public:
  explicit Machine(Passkey) {}
  static std::shared_ptr<Machine> Create() { return std::make_shared<Machine>(Passkey{}); }
  const char* TypeName() const override { return "Machine"; }

  // ---- Published interface ----
  std::string AppPath() const override { return appPath_; }
  void AppPath(const std::string& value) { appPath_ = value; }
  bool CompletesCutChanges() const override { return completesCutChanges_; }
  void CompletesCutChanges(bool value) { completesCutChanges_ = value; }
  void Destroy();
  // Setting the device link creates fresh DSPVars, DSPVarsFile, Info, Pwd,
  // Actions and Schedul, linked to this Machine.
  void Protocole(std::shared_ptr<DeviceLink> link);
  std::shared_ptr<DeviceLink> Protocole() const override { return protocole_; }
  std::shared_ptr<::zaq::DSPVars> DSPVars() const override { return dspVars_; }
  std::shared_ptr<::zaq::DSPVarsFile> DSPVarsFile() const override { return dspVarsFile_; }
  std::shared_ptr<IPreset> UserPresets() const override { return userPresets_; }
  std::shared_ptr<IPreset> FactoryPresets() const override { return factoryPresets_; }
  std::shared_ptr<IFAT> PCFiles() const override { return pcFiles_; }
  std::shared_ptr<::zaq::PCInfo> Info() const override { return info_; }
  std::shared_ptr<PassWord> Pwd() const override { return pwd_; }
  std::shared_ptr<IPresetPassword> PresetPassword() const override;
  std::shared_ptr<::zaq::Actions> Actions() const override { return actions_; }
  std::shared_ptr<::zaq::Schedul> Schedul() const override { return schedul_; }
  std::shared_ptr<UpgradeHost> Upgrade() const override { return upgrade_; }
  void Upgrade(std::shared_ptr<UpgradeHost> host) { upgrade_ = std::move(host); }
  std::string SerialNumber() const { return serialNumber_; }
  std::int16_t GlobalInformationType() const { return globalInformationType_; }
  // The stored version rounded to the nearest integer, ties to even.
  std::int16_t ProtocoleVersion() const;
  Result Invalidate();
  // The place of the global information block is used only when both are given.
  Result ReadInfo(std::optional<std::uint8_t> aLoc = std::nullopt,
                  std::optional<std::int32_t> aAdr = std::nullopt);
  Result ReadPCInfo(bool ForceErase = true);
  Result QuickInfo(std::string& ProjectType, std::string& ProjectName, std::string& ProjectSubName,
                   std::string& Identity, std::string& Version, std::uint8_t& HardType,
                   std::uint8_t& HardVersion);
  Result ReadGlobalInformation();
  Result CreateObjectsFromInfo(std::uint8_t aFatType);
  Result ChooseFat(std::uint8_t aFatVersion);
  Result ChoosePresetFat(std::uint8_t aFatVersion);
  Result ReadVars(bool ForceRead = false);
  Result ReadVar(TB& Value, const std::string& VarName);
  Result WriteVar(TB& Value, const std::string& VarName);

  // ---- For the component's own classes ----
  std::uint8_t GlobalInformationTypeValue() const override { return globalInformationType_; }
  std::shared_ptr<DeviceLink> ObjectLink() const override;

  // ---- Beside the published interface, for hosts and tests ----
  // For a host's link that reports its own failures, from inside the call
  // that fails: the report goes through the host object as the component's
  // do, and the Machine does not report that call's code again.
  Result ReportLinkFailure(const ReportingObject& link, Result code, const std::string& text);
  double StoredProtocoleVersion() const { return protocoleVersion_; }
  std::uint8_t KernelInfoCount() const { return kernelInfoCount_; }
  std::uint8_t FlashInfoCount() const { return flashInfoCount_; }
  bool InfoRead() const { return infoRead_; }
  bool VarsRead() const { return varsRead_; }
  // Replaces the factory preset store by `store`, linked to this Machine; the
  // store it held is released without Destroy.
  void FactoryPresets(std::shared_ptr<IPreset> store);
  // Product name and sub-name of a project type ("PT04" gives "Tone Shaper",
  // "@ FM"); " in ZAQ" is added for some products on units without protocol.
  Result LookupProjectName(const std::string& projectType, std::string& name,
                           std::string& subName) const;
  // The table file key of this Machine's tables, once a host set one
  // (zaqctl --table-key); until then the process's (TableFileKey in the
  // services), so that Machines in one process keep keys of their own.
  std::string TableFileKey() const override;
  void TableFileKey(const std::string& key) { tableKey_ = key; }

 private:
  Result RaiseError(Result code, const std::string& text = "");
  // Runs the member `member`: an unexpected run-time failure becomes a
  // report of its number, and a failure after a failed link call is passed
  // on as PassLinkFailure says.
  Result Trapped(const char* member, const std::function<Result()>& body);
  // Failed link calls so far; LinkFailedSince(mark) tells whether a call
  // failed (returned a code or threw) after the count `mark` was taken.
  std::uint64_t LinkMark() const;
  bool LinkFailedSince(std::uint64_t mark) const;
  // The result of a member that ends with `r`: when a link call failed
  // since `mark` with a code it returned, that code, reported once with the
  // member and the call, whatever the sink answers; otherwise `r`.
  Result PassLinkFailure(Result r, std::uint64_t mark, const char* member);
  std::shared_ptr<MachineLink> Self();
  // The watched link (ObjectLink); run-time failure 91 when none is set.
  std::shared_ptr<DeviceLink> LinkOrFail() const;
  void ResetTablesRead();

  Result ReadProtocolInfo();
  Result GetInfoBlockLocation(std::uint8_t& Loc, std::int32_t& Adr);
  Result ReadKernelInfo();
  Result ReadKernelItems(DeviceLink& link);
  Result ReadLegacyGlobalInfo();
  Result ReadGlobalInfoType0(std::uint8_t Loc, std::int32_t Adr, std::int32_t L);
  Result ReadGlobalInfoType1(std::uint8_t Loc, std::int32_t Adr, std::int32_t L);
  Result ReadGlobalInfoType2(std::uint8_t Loc, std::int32_t Adr, std::int32_t L);
  Result ParseGlobalInfoType1(const TB& body);
  Result ParseGlobalInfoType2(const TB& body);
  Result QuickInfoLegacy(std::string& ProjectType, std::string& ProjectName,
                         std::string& ProjectSubName, std::string& Identity,
                         std::string& Version);
  Result QuickInfoNoBlock(std::string& ProjectType, std::string& ProjectName,
                          std::string& ProjectSubName);
  // The 33-byte legacy identification block at (0x18, 0xFFFF), which runs on
  // into location 0x19: the link wraps within a location, so it is read in two.
  Result ReadLegacyIdentBlock(DeviceLink& link, TB& block);
  Result ReadHostSerialNumber();
  Result ReadPCInfoFile();
  void MakeStores(bool current);

  std::string appPath_;
  bool completesCutChanges_ = true;
  std::optional<std::string> tableKey_;
  std::shared_ptr<DeviceLink> protocole_;
  std::shared_ptr<LinkWatch> watch_;
  std::shared_ptr<UpgradeHost> upgrade_;
  std::shared_ptr<::zaq::DSPVars> dspVars_;
  std::shared_ptr<::zaq::DSPVarsFile> dspVarsFile_;
  std::shared_ptr<IPreset> userPresets_;
  std::shared_ptr<IPreset> factoryPresets_;
  std::shared_ptr<IFAT> pcFiles_;
  std::shared_ptr<::zaq::PCInfo> info_;
  std::shared_ptr<PassWord> pwd_;
  std::shared_ptr<::zaq::Actions> actions_;
  std::shared_ptr<::zaq::Schedul> schedul_;
  double protocoleVersion_ = 0;
  std::uint8_t globalInformationType_ = 0;
  std::string serialNumber_;
  std::uint8_t kernelInfoCount_ = 0;
  std::uint8_t flashInfoCount_ = 0;
  bool infoRead_ = false;
  bool varsRead_ = false;
};

}  // namespace zaq
