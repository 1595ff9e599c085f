// SPDX-License-Identifier: Apache-2.0
#include "zaq/frame/PCInfo.h"

#include <cstdint>
#include <utility>

#include "zaq/frame/MachineLink.h"
#include "zaq/frame/NumberText.h"
#include "zaq/services/RunTimeError.h"
#include "zaq/services/Tools.h"

namespace zaq {
namespace {

const FileToolsObject& FileTools() {
  const auto& tools = Tools().FileTools;
  if (!tools) throw RunTimeError(kRtObjectNotSet, "PCInfo: no file tools");
  return *tools;
}

}  // namespace

void PCInfo::Destroy() { machine_.reset(); }

Result PCInfo::Clear() {
  entries_.assign(1, TPCFileVar{});
  index_.clear();
  return kOk;
}

void PCInfo::LinkMachine(const std::shared_ptr<MachineLink>& aMachine) { machine_ = aMachine; }

int PCInfo::FindIndex(const std::string& name) const {
  if (name.empty()) return 0;
  auto it = index_.find(name);
  return it == index_.end() ? -1 : it->second;
}

Variant PCInfo::Value(const std::string& VarName) const {
  int i = FindIndex(VarName);
  return i < 0 ? Variant::MakeNull() : entries_[static_cast<std::size_t>(i)].Value;
}

void PCInfo::Value(const std::string& VarName, const Variant& value) {
  auto it = index_.find(VarName);
  if (it != index_.end()) {
    entries_[static_cast<std::size_t>(it->second)].Value = value;
    return;
  }
  index_.emplace(VarName, static_cast<int>(entries_.size()));
  entries_.push_back(TPCFileVar{VarName, value});
}

std::vector<TPCFileVar> PCInfo::GetAll() const { return entries_; }

void PCInfo::CopyFrom(const PCInfo& aSource) {
  if (&aSource == this) return;
  entries_ = aSource.entries_;
  index_ = aSource.index_;
}

int PCInfo::FindSeparator(const std::string& text, char separator) {
  bool quoted = false;
  int parens = 0;
  int brackets = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (quoted) continue;
    if (c == separator && parens == 0 && brackets == 0) return static_cast<int>(i + 1);
    if (c == '(') {
      ++parens;
    } else if (c == ')') {
      if (parens > 0) --parens;
    } else if (c == '[') {
      ++brackets;
    } else if (c == ']') {
      if (brackets > 0) --brackets;
    }
  }
  if (quoted) return -1;
  if (parens > 0) return -2;
  if (brackets > 0) return -3;
  return 0;
}

Variant PCInfo::ParseValue(const std::string& text) {
  std::string t = FileTools().ClearStartEndSpaces(text);
  if (!t.empty() && t.front() == '"') {
    // Only the outer quotes are taken off: a quote inside belongs to the text.
    if (t.size() >= 3 && t.back() == '"') return Variant::Text(t.substr(1, t.size() - 2));
    return Variant::MakeNull();
  }
  if (t.size() >= 2 && t[0] == '0' && t[1] == 'x') t.replace(0, 2, "&h");
  return Variant::Long(RoundToLong(LeadingNumber(t)));
}

bool PCInfo::AddFromBuffer(const std::string& InputBuffer) {
  const FileToolsObject& tools = FileTools();
  std::string stripped;
  if (!tools.VirerComment(InputBuffer, stripped)) return false;

  std::int32_t position = 1;
  std::string line;
  while (tools.GetLine(stripped, position, line)) {
    auto equals = line.find('=');
    if (equals == std::string::npos || equals == 0) return false;
    std::string name = tools.ClearStartEndSpaces(line.substr(0, equals));
    std::string value = tools.ClearStartEndSpaces(line.substr(equals + 1));

    if (name.find('[') == std::string::npos) {
      Value(name, ParseValue(value));
      continue;
    }

    // Skipped rather than failed: one list written wrongly should not cost
    // the unit the rest of its description.
    if (value.size() < 2 || value.front() != '[' || value.back() != ']') continue;
    std::string rest = value.substr(1, value.size() - 2);
    Variant::List items;
    if (rest.empty()) items.emplace_back();
    while (!rest.empty()) {
      int at = FindSeparator(rest, ',');
      if (at < 0) return false;
      if (at == 0) {
        items.push_back(ParseValue(rest));
        break;
      }
      items.push_back(ParseValue(rest.substr(0, static_cast<std::size_t>(at) - 1)));
      rest.erase(0, static_cast<std::size_t>(at));
    }
    Value(name, Variant::ListOf(std::move(items)));
  }
  return true;
}

}  // namespace zaq
