// SPDX-License-Identifier: Apache-2.0
#include "zaq/frame/MachineLink.h"

namespace zaq {

Result ReportThrough(const std::shared_ptr<UpgradeHost>& upgrade, const ReportingObject& source,
                     Result code, const std::string& text) {
  if (!upgrade) throw RunTimeError(kRtObjectNotSet, "no host object to report to");
  ErrorSink* sink = upgrade->Error();
  if (sink == nullptr) throw RunTimeError(kRtObjectNotSet, "the host object has no error sink");
  Result passedCode = code;
  std::string passedText = text;
  return sink->SetError(source, passedCode, passedText);
}

std::shared_ptr<MachineLink> LinkedObject::MachineRef() const {
  auto machine = machine_.lock();
  if (!machine) throw RunTimeError(kRtObjectNotSet, std::string(TypeName()) + ": no machine link");
  return machine;
}

std::shared_ptr<DeviceLink> LinkedObject::Link() const {
  auto link = MachineRef()->ObjectLink();
  if (!link) throw RunTimeError(kRtObjectNotSet, std::string(TypeName()) + ": no device link");
  return link;
}

Result LinkedObject::RaiseError(Result code, const std::string& text) const {
  return ReportThrough(MachineRef()->Upgrade(), *this, code, text);
}

ProgressScope::ProgressScope(std::shared_ptr<DeviceLink> link) : link_(std::move(link)) {
  if (!link_) throw RunTimeError(kRtObjectNotSet, "no device link");
  link_->ProgressEnter(nullptr, "");
}

ProgressScope::~ProgressScope() {
  try {
    link_->ProgressLeave();
  } catch (...) {
    // A link that fails to close its display must not end the program.
  }
}

}  // namespace zaq
