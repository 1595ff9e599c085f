// SPDX-License-Identifier: Apache-2.0
// Preset and settings buffers: the kind line, the preset header with its
// password block, and the choice of how the records are decoded.
#include "zaq/vars/DSPVarsFile.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "zaq/frame/IPreset.h"
#include "zaq/frame/IPresetPassword.h"
#include "zaq/services/ResultCodes.h"
#include "zaq/services/RunTimeError.h"
#include "zaq/services/Tools.h"
#include "zaq/vars/DSPVars.h"

namespace zaq {
namespace {

constexpr std::string_view kPresetKindLine = "UPGVAR VERSION 03";
constexpr std::string_view kSettingKindLine = "UPGVAR SETTING 02";
constexpr std::size_t kKindLineBytes = 17;
// Offsets 7 to 14 of the kind line name the kind, 15 and 16 the version;
// offsets 0 to 6 are not looked at.
constexpr std::size_t kKindAt = 7;
constexpr std::size_t kKindBytes = 8;
constexpr std::size_t kVersionAt = 15;
constexpr std::size_t kVersionBytes = 2;
constexpr std::string_view kSettingKind = "SETTING ";
constexpr std::string_view kVersionKind = "VERSION ";
constexpr std::size_t kShortestBuffer = 10;

constexpr std::uint8_t kNoPassword = 0xAA;
constexpr std::uint8_t kWithPassword = 0xAB;
constexpr char kPresetGroup[] = "Preset";

const CodeTools& Code() {
  const auto& tools = Tools().Standard;
  if (!tools) throw RunTimeError(kRtObjectNotSet, "DSPVarsFile: no standard tools");
  return tools->Code();
}

void Append(TB& out, const TB& item) { out.insert(out.end(), item.begin(), item.end()); }

// The version digits as a decimal number; blanks are passed over. -1 when
// they are not a number, which no version check accepts.
int VersionOf(std::string_view digits) {
  int version = 0;
  bool any = false;
  for (char c : digits) {
    if (c == ' ') continue;
    if (c < '0' || c > '9') return -1;
    version = version * 10 + (c - '0');
    any = true;
  }
  return any ? version : -1;
}

// The first four characters of the password as two bytes of two decimal
// digits each; a character that is not a digit, or is missing, counts 0.
std::string PackPassword(const std::string& text) {
  auto digit = [&](std::size_t i) -> int {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return 0;
    return text[i] - '0';
  };
  return {static_cast<char>(16 * digit(0) + digit(1)), static_cast<char>(16 * digit(2) + digit(3))};
}

}  // namespace

Result DSPVarsFile::GetPresetPassword(std::string& aPwd) const {
  const auto pwd = MachineRef()->PresetPassword();
  if (!pwd) throw RunTimeError(kRtObjectNotSet, "DSPVarsFile: no password table");
  // A unit of the legacy generation keeps a password table this system does
  // not read, so it has no preset password to apply: its buffers are
  // written unprotected, and a protected buffer never matches on it.
  if (pwd->LegacyTable()) {
    aPwd.clear();
    return kOk;
  }
  std::string text;
  std::string id = kPresetGroup;
  const Result r = pwd->GetPassword(text, id);
  if (r == kOk && !text.empty()) text = PackPassword(text);
  aPwd = std::move(text);
  return r;
}

Result DSPVarsFile::WriteHeader(TB& out, const std::shared_ptr<PresetHeaderInfo>& HeaderInfo,
                                bool& hasPassword) const {
  if (!HeaderInfo) return kOk;
  const CodeTools& code = Code();
  TB header;
  for (const std::string* field :
       {&HeaderInfo->Factory, &HeaderInfo->DateC, &HeaderInfo->DateM, &HeaderInfo->HeureC, &HeaderInfo->HeureM})
    Append(header, code.CodeText(*field));
  std::string packed;
  if (const Result r = GetPresetPassword(packed); r != kOk) return r;
  TB block;
  block.reserve(1 + packed.size());
  block.push_back(packed.empty() ? kNoPassword : kWithPassword);
  block.insert(block.end(), packed.begin(), packed.end());
  Append(header, code.CodeTB(block));
  Append(out, header);
  // Set whichever block was written: the header now says how it is protected.
  hasPassword = true;
  return kOk;
}

Result DSPVarsFile::ReadHeader(const std::string& buffer, std::int32_t& position,
                               std::shared_ptr<PresetHeaderInfo>& HeaderInfo, bool& ok) const {
  const CodeTools& code = Code();
  auto header = std::make_shared<PresetHeaderInfo>();
  std::int32_t at = position;
  for (std::string* field : {&header->Factory, &header->DateC, &header->DateM, &header->HeureC, &header->HeureM})
    *field = code.BufferDecodeChaineZAQASCII(buffer, at);
  const TB block = code.BufferDecodeTBasTB(buffer, at);
  bool accepted = true;
  if (!block.empty() && block[0] == kWithPassword) {
    header->HasPassword = true;
    std::string packed;
    const Result r = GetPresetPassword(packed);
    accepted = r == kOk && packed == std::string(block.begin() + 1, block.end());
  }
  HeaderInfo = std::move(header);
  position = at;
  ok = accepted;
  return kOk;
}

Result DSPVarsFile::SaveToBuffer(const TB& Vars, TB& BufTB, const std::string& GroupName,
                                 const std::shared_ptr<PresetHeaderInfo>& HeaderInfo, const Variant& VarFactory) {
  const auto machine = MachineRef();
  if (const Result r = RequireVariableTable(*machine, *this, "SaveToBuffer"); r != kOk) return r;
  const auto vars = machine->DSPVars();
  const bool preset = GroupName == kPresetGroup;
  TB factory;
  if (preset) {
    if (VarFactory.IsEmpty())
      throw RunTimeError(kRtInvalidCall,
                         "DSPVarsFile:SaveToBuffer the group \"Preset\" needs the factory preset's values (VarFactory)");
    factory = VarFactory.AsBytes();
  }
  const std::string_view kind = preset ? kPresetKindLine : kSettingKindLine;
  TB out(kind.begin(), kind.end());
  out.push_back(0);
  bool hasPassword = false;
  if (preset) {
    if (const Result r = WriteHeader(out, HeaderInfo, hasPassword); r != kOk) return r;
  }
  if (const Result r = vars->EncodeGroup(Vars, out, GroupName, preset, factory); r != kOk) return r;
  BufTB = std::move(out);
  if (hasPassword) HeaderInfo->HasPassword = true;
  return kOk;
}

bool DSPVarsFile::BaseNameOf(const TB& BufTB, std::string& Name) {
  const std::string buffer(BufTB.begin(), BufTB.end());
  if (buffer.size() < kShortestBuffer || buffer.find('\0') != kKindLineBytes) return false;
  const std::string_view line = std::string_view(buffer).substr(0, kKindLineBytes);
  const int version = VersionOf(line.substr(kVersionAt, kVersionBytes));
  if (line.substr(kKindAt, kKindBytes) != kVersionKind || (version != 2 && version != 3)) return false;
  std::int32_t position = static_cast<std::int32_t>(kKindLineBytes) + 2;  // 1-based, past the 0x00
  try {
    Name = Code().BufferDecodeChaineZAQASCII(buffer, position);
  } catch (const RunTimeError&) {
    return false;
  }
  return true;
}

Result DSPVarsFile::ReloadFromBuffer(TB& Vars, const TB& BufTB, const std::string& GroupName,
                                     std::shared_ptr<PresetHeaderInfo>& HeaderInfo, bool UseFactory) {
  return Reload(Vars, nullptr, BufTB, GroupName, HeaderInfo, UseFactory, "ReloadFromBuffer");
}

Result DSPVarsFile::ReloadSettingsFromBuffer(TB& Vars, std::vector<bool>& State, const TB& BufTB,
                                             const std::string& GroupName,
                                             std::shared_ptr<PresetHeaderInfo>& HeaderInfo, bool UseFactory) {
  return Reload(Vars, &State, BufTB, GroupName, HeaderInfo, UseFactory, "ReloadSettingsFromBuffer");
}

Result DSPVarsFile::Reload(TB& Vars, std::vector<bool>* State, const TB& BufTB, const std::string& GroupName,
                           std::shared_ptr<PresetHeaderInfo>& HeaderInfo, bool UseFactory,
                           const char* operation) {
  const auto machine = MachineRef();
  // Before the buffer is looked at: without the table no buffer is
  // acceptable or not, and a refusal would say the wrong thing.
  if (const Result r = RequireVariableTable(*machine, *this, operation); r != kOk) return r;
  const auto vars = machine->DSPVars();
  const std::string buffer(BufTB.begin(), BufTB.end());
  if (buffer.size() < kShortestBuffer) return RaiseError(ZAQ_E_BAD_BUFFER, "");
  const std::size_t end = buffer.find('\0');
  if (end == std::string::npos)
    throw RunTimeError(kRtSubscript, std::string("DSPVarsFile:") + operation +
                                         " the kind line has no end: the buffer holds no 0x00 byte");
  if (end != kKindLineBytes) return RaiseError(ZAQ_E_BAD_BUFFER, "");
  const std::string_view line = std::string_view(buffer).substr(0, end);
  const std::string_view kind = line.substr(kKindAt, kKindBytes);
  const int version = VersionOf(line.substr(kVersionAt, kVersionBytes));
  std::int32_t position = static_cast<std::int32_t>(end) + 2;  // 1-based, past the 0x00

  // Outputs are built aside and handed over only when the whole call succeeds.
  std::shared_ptr<PresetHeaderInfo> header = HeaderInfo;
  if (kind == kSettingKind) {
    if (GroupName == kPresetGroup || version != 2) return RaiseError(ZAQ_E_BAD_BUFFER, "");
  } else if (kind == kVersionKind) {
    bool ok = false;
    if (version == 2 || version == 3) {
      if (const Result r = ReadHeader(buffer, position, header, ok); r != kOk) return r;
    } else {
      // A later version may lay its header out differently: a header this
      // reader cannot decode still says "version not supported".
      try {
        if (const Result r = ReadHeader(buffer, position, header, ok); r != kOk) return r;
      } catch (const RunTimeError&) {
        return RaiseError(ZAQ_E_BUFFER_VERSION, "");
      }
    }
    if (!ok) return RaiseError(ZAQ_E_BAD_BUFFER, "");
  } else {
    return RaiseError(ZAQ_E_BAD_BUFFER, "");
  }

  bool flags = false;
  std::optional<TB> base;
  if (version == 3) {
    flags = true;
    if (UseFactory) {
      const auto store = machine->FactoryPresets();
      if (!store) throw RunTimeError(kRtObjectNotSet, "DSPVarsFile: no factory preset store");
      TB values;
      if (store->GetValues(header->Factory, values, false) == kOk)
        base = std::move(values);
      else if (header->HasPassword)
        return RaiseError(ZAQ_E_NO_FACTORY, "");
    }
  } else if (version != 2) {
    return RaiseError(ZAQ_E_BUFFER_VERSION, "");
  }

  TB values;
  std::vector<bool> stored;
  const Result r = State != nullptr
                       ? vars->DecodeSettings(values, stored, buffer, position, flags, base, GroupName)
                       : vars->DecodeGroup(values, buffer, position, flags, base, GroupName);
  if (r != kOk) return r;
  Vars = std::move(values);
  if (State != nullptr) *State = std::move(stored);
  HeaderInfo = std::move(header);
  return kOk;
}

}  // namespace zaq
