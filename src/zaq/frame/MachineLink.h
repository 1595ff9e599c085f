// SPDX-License-Identifier: Apache-2.0
// The narrow view of a Machine that its sub-objects hold (their machine link):
// the device link, the host object, the description store and the siblings.
// Sub-objects include this header only, never Machine.h, so the objects can
// refer to each other while the include graph stays free of cycles.
#pragma once

#include <memory>
#include <string>

#include "zaq/Export.h"
#include "zaq/services/DeviceLink.h"
#include "zaq/services/HostObject.h"
#include "zaq/services/ResultCodes.h"
#include "zaq/services/RunTimeError.h"

namespace zaq {

class PCInfo;
class IFAT;
class IPreset;
class DSPVars;
class DSPVarsFile;
class PassWord;
class IPresetPassword;
class Actions;
class Schedul;

class ZAQ_API MachineLink : public ReportingObject {
 public:
  // ---- For the component's own classes ----
  virtual std::shared_ptr<DeviceLink> Protocole() const = 0;
  // The device link as the component's objects call it: the host's link,
  // watched by the Machine so that it knows which codes the link returned.
  virtual std::shared_ptr<DeviceLink> ObjectLink() const = 0;
  virtual std::shared_ptr<UpgradeHost> Upgrade() const = 0;
  virtual std::shared_ptr<::zaq::PCInfo> Info() const = 0;
  virtual std::shared_ptr<IFAT> PCFiles() const = 0;
  virtual std::shared_ptr<IPreset> UserPresets() const = 0;
  virtual std::shared_ptr<IPreset> FactoryPresets() const = 0;
  virtual std::shared_ptr<::zaq::DSPVars> DSPVars() const = 0;
  virtual std::shared_ptr<::zaq::DSPVarsFile> DSPVarsFile() const = 0;
  virtual std::shared_ptr<PassWord> Pwd() const = 0;
  // The password table, as the variables' buffers ask it for the preset password.
  virtual std::shared_ptr<IPresetPassword> PresetPassword() const = 0;
  virtual std::shared_ptr<::zaq::Actions> Actions() const = 0;
  virtual std::shared_ptr<::zaq::Schedul> Schedul() const = 0;
  virtual std::string AppPath() const = 0;
  // A file table that finds a change of this host cut short completes it
  // from the host's record when it loads (a host that only reads says no).
  virtual bool CompletesCutChanges() const = 0;
  // The key that seals and opens the file images of the password, action
  // and scheduler tables.
  virtual std::string TableFileKey() const = 0;
  // The type of the unit's global information block (0 until identified).
  virtual std::uint8_t GlobalInformationTypeValue() const = 0;
};

// Calls the host's error sink with `source`, `code` and `text` and returns
// what the sink hands back. A missing host object or sink is a run-time
// failure (91), as the component has nowhere to report.
ZAQ_API Result ReportThrough(const std::shared_ptr<UpgradeHost>& upgrade, const ReportingObject& source,
                     Result code, const std::string& text);

// Base of every class that holds a machine link. The link is non-owning: the
// Machine owns its sub-objects, so a host that drops a Machine without
// Destroy leaks nothing.
class ZAQ_API LinkedObject : public virtual ReportingObject {
 protected:
  void AttachMachine(const std::shared_ptr<MachineLink>& aMachine) { machine_ = aMachine; }
  void DetachMachine() { machine_.reset(); }
  bool IsLinked() const { return !machine_.expired(); }
  // The linked Machine; run-time failure 91 when there is none.
  std::shared_ptr<MachineLink> MachineRef() const;
  // The device link of the linked Machine; run-time failure 91 when unset.
  std::shared_ptr<DeviceLink> Link() const;
  // Reports through the linked Machine's host object.
  Result RaiseError(Result code, const std::string& text) const;

 private:
  std::weak_ptr<MachineLink> machine_;
};

// Brackets a lengthy operation with ProgressEnter / ProgressLeave; leaves
// exactly once on every path, exceptions included.
class ZAQ_API ProgressScope {
 public:
  explicit ProgressScope(std::shared_ptr<DeviceLink> link);
  ~ProgressScope();
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;

 private:
  std::shared_ptr<DeviceLink> link_;
};

}  // namespace zaq
