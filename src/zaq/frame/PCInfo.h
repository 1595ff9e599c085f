// SPDX-License-Identifier: Apache-2.0
// The description store: a small ordered store of named values describing one
// unit (where its tables lie, its page lists, versions and identity). Entry 0
// is always an unnamed placeholder. Identification writes keys into it and the
// unit's description file adds and overrides them.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "zaq/Export.h"
#include "zaq/frame/Variant.h"
#include "zaq/services/HostObject.h"

namespace zaq {

class MachineLink;

struct ZAQ_API TPCFileVar {
  std::string Name;
  Variant Value;
};

class ZAQ_API PCInfo : public ReportingObject {
 public:
  const char* TypeName() const override { return "PCInfo"; }

  // ---- Published interface ----
  void Destroy();
  Result Clear();
  bool AddFromBuffer(const std::string& InputBuffer);
  Variant Value(const std::string& VarName) const;
  void Value(const std::string& VarName, const Variant& value);
  void CopyFrom(const PCInfo& aSource);

  // ---- For the component's own classes ----
  void LinkMachine(const std::shared_ptr<MachineLink>& aMachine);

  // ---- Beside the published interface, for hosts and tests ----
  std::vector<TPCFileVar> GetAll() const;
  int FindIndex(const std::string& name) const;
  // One value text to a stored value (null, text or 32-bit number).
  static Variant ParseValue(const std::string& text);
  // 1-based position of the first separator outside quotes, parentheses and
  // brackets; 0 when none; -1, -2, -3 for an open quote, parenthesis, bracket.
  static int FindSeparator(const std::string& text, char separator = ',');

 private:
  std::weak_ptr<MachineLink> machine_;
  std::vector<TPCFileVar> entries_{TPCFileVar{}};
  // Name -> first index among entries 1 and up; the placeholder at 0 is not
  // in it, so a put of the empty name finds only later unnamed entries.
  std::unordered_map<std::string, int> index_;
};

}  // namespace zaq
