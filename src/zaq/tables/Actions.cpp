// SPDX-License-Identifier: Apache-2.0
#include "zaq/tables/Actions.h"
#include "zaq/tables/TableSupport.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include "zaq/frame/IPreset.h"
#include "zaq/frame/NumberText.h"
#include "zaq/frame/PCInfo.h"
#include "zaq/services/ResultCodes.h"
#include "zaq/services/Tools.h"
#include "zaq/vars/DSPVars.h"
#include "zaq/frame/TextLines.h"

namespace zaq {
namespace {

struct Named {
  std::int32_t value;
  const char* text;
};

constexpr std::array<Named, 4> kTypes{{{AT_None, "None"}, {AT_Action, "Action"}, {AT_Test, "Test"}, {AT_NotTest, "NotTest"}}};

constexpr std::array<Named, 16> kOpers{{{AOp_Commut, "Commut"},
                                        {AOp_WriteVar, "WriteVar"},
                                        {AOp_AddVar, "AddVar"},
                                        {AOp_SubVar, "SubVar"},
                                        {AOp_AnlVar, "AnlVar"},
                                        {AOp_OrlVar, "OrlVar"},
                                        {AOp_XrlVar, "XrlVar"},
                                        {AOp_TstBitVar, "TstBitVar"},
                                        {AOp_EqualVar, "EqualVar"},
                                        {AOp_GreaterVar, "GreaterVar"},
                                        {AOp_LessVar, "LessVar"},
                                        {AOp_Equal2Var, "Equal2Var"},
                                        {AOp_Greater2Var, "Greater2Var"},
                                        {AOp_Less2Var, "Less2Var"},
                                        {AOp_TstBitNum, "TstBitNum"},
                                        {AOp_SetBitNum, "SetBitNum"}}};

// The unit's address space is 16 bits; the description may hold an address
// as a sign-extended 16-bit number, which the device link takes as it is.
constexpr std::int32_t kLowestAddress = std::numeric_limits<std::int16_t>::min();
constexpr std::int32_t kHighestAddress = 0xFFFF;

[[noreturn]] void BadDescription(const std::string& what) {
  throw RunTimeError(kRtInvalidCall, "Actions: invalid description: " + what);
}

std::uint8_t ByteField(const std::string& text, const char* what) {
  const double value = LeadingNumber(text);
  if (!(value >= 0 && value <= 255))
    throw RunTimeError(kRtOverflow, std::string("Actions: ") + what + " '" + text + "' does not fit a byte");
  return RoundToByte(value);
}

std::uint8_t StoredByte(std::int32_t value, const char* what) {
  if (value < 0 || value > 255)
    throw RunTimeError(kRtOverflow, std::string("Actions: ") + what + " " + std::to_string(value) + " does not fit a byte");
  return static_cast<std::uint8_t>(value);
}

}  // namespace

std::string LinkNameFault(const tAction& aAction) {
  if (aAction.Type == AT_None) return {};
  const std::string why = tables::LineFault(aAction.LinkName, true);
  return why.empty() ? why : "the target '" + aAction.LinkName + "' " + why;
}

Result ParseActionLine(const std::string& line, tAction& aAction) {
  const std::vector<std::string> parts = tables::SplitFields(line, 5);
  const auto type = std::find_if(kTypes.begin(), kTypes.end(), [&](const Named& n) { return parts[0] == n.text; });
  if (type == kTypes.end()) return ZAQ_E_BAD_TEXT;
  if (type->value == AT_None) {
    aAction.Type = AT_None;
    return 0;
  }
  tAction parsed = aAction;
  parsed.Type = static_cast<tActionType>(type->value);
  const auto oper = std::find_if(kOpers.begin(), kOpers.end(), [&](const Named& n) { return parts[1] == n.text; });
  parsed.Oper = static_cast<tActionOp>(oper != kOpers.end() ? oper->value : ByteField(parts[1], "operation"));
  parsed.LinkName = parts[2];
  parsed.Data = ByteField(parts[3], "data");
  parsed.Option = ByteField(parts[4], "option");
  aAction = std::move(parsed);
  return 0;
}

const char* Actions::TypeText(tActionType type) {
  for (const Named& n : kTypes)
    if (n.value == type) return n.text;
  return "";
}

std::string Actions::OperText(tActionOp oper) {
  for (const Named& n : kOpers)
    if (n.value == oper) return n.text;
  return std::to_string(static_cast<std::int32_t>(oper));
}

void Actions::SetLink(const std::shared_ptr<MachineLink>& aMachine) {
  AttachMachine(aMachine);
  ResetRead();
}

Result Actions::ResetRead() {
  isRead_ = false;
  inputNb_ = 0;
  outputNb_ = 0;
  inputs_.assign(1, tAction{});
  outputs_.assign(1, tAction{});
  return 0;
}

Result Actions::EnsureRead() { return isRead_ ? 0 : ReadActions(); }

Actions::Layout Actions::ReadLayout() const {
  const auto info = tables::DescriptionOf(*MachineRef(), TypeName());
  Layout l;
  l.loc = info->Value("ActionsLoc").AsByte();
  l.inputAdr = info->Value("ActionsInputAdr").AsLong();
  l.outputAdr = info->Value("ActionsOutputAdr").AsLong();
  l.size = info->Value("ActionsSize").AsLong();
  l.inputNb = info->Value("Actions_InputNb").AsInt16();
  l.outputNb = info->Value("Actions_OutputNb").AsInt16();
  if (l.size < kActionBytes) BadDescription("ActionsSize is below 7");
  for (const std::int32_t adr : {l.inputAdr, l.outputAdr})
    if (adr < kLowestAddress || adr > kHighestAddress) BadDescription("an address outside 16 bits");
  for (const std::int16_t count : {l.inputNb, l.outputNb})
    if (std::int64_t{count} * l.size > kHighestAddress + 1) BadDescription("a list larger than the address space");
  return l;
}

Result Actions::ReadActions() {
  if (Result r = tables::ChooseVersion(*tables::DescriptionOf(*MachineRef(), TypeName()), "ActionsVersion", version_,
                                       [this] { return DefaultInitV0(); }, [this] { return DefaultInitV1(); });
      r != 0)
    return r;
  Result r = 0;
  switch (version_) {
    case 0:
      r = ReadActionsV0();
      break;
    case 1:
      r = ReadActionsV1();
      break;
    default:
      return RaiseError(ZAQ_E_UNSUPPORTED, std::string(TypeName()) + ":ReadActions unsupported version");
  }
  if (r == 0) isRead_ = true;
  return r;
}

Result Actions::EntryLists(std::vector<tEntryList>& lists) {
  lists.clear();
  if (Result r = tables::RequireVersionOne(*tables::DescriptionOf(*MachineRef(), TypeName()), "ActionsVersion",
                                           [this] { return DefaultInitV1(); });
      r != 0)
    return r;
  const Layout l = ReadLayout();
  lists.push_back({"input action", l.loc, l.inputAdr, l.inputNb, l.size, 0});
  lists.push_back({"output action", l.loc, l.outputAdr, l.outputNb, l.size, 0});
  return 0;
}

Result Actions::DefaultInitV0() { return RaiseError(ZAQ_E_UNSUPPORTED, std::string(TypeName()) + ":DefaultInitV0"); }

Result Actions::DefaultInitV1() {
  const auto info = tables::DescriptionOf(*MachineRef(), TypeName());
  info->Value("ActionsVersion", Variant::Int16(1));
  info->Value("ActionsLoc", Variant::Int16(64));
  info->Value("ActionsInputAdr", Variant::Int16(0x4000));
  info->Value("ActionsOutputAdr", Variant::Int16(0x4100));
  info->Value("ActionsSize", Variant::Int16(7));
  info->Value("Actions_InputNb", Variant::Int16(24));
  info->Value("Actions_OutputNb", Variant::Int16(0));
  return 0;
}

Result Actions::ReadActionsV0() { return RaiseError(ZAQ_E_UNSUPPORTED, std::string(TypeName()) + ":ReadActionsV0"); }

Result Actions::ReadActionsV1() {
  const Layout l = ReadLayout();
  version_ = tables::DescriptionOf(*MachineRef(), TypeName())->Value("ActionsVersion").AsInt16();
  const std::pair<std::int16_t, std::int32_t> lists[] = {{l.inputNb, l.inputAdr}, {l.outputNb, l.outputAdr}};
  // A read that stops part way leaves the table as it was: a list half
  // replaced would show, and could be saved, as the unit's.
  std::vector<tAction> read[] = {inputs_, outputs_};
  for (std::size_t k = 0; k < 2; ++k) {
    const auto [count, adr] = lists[k];
    if (count <= 0) continue;
    const std::int32_t bytes = count * l.size;
    TB table;
    if (Result r = Link()->Read(table, 0, 0, 0, 0, l.loc, adr, 1, bytes, 1); r != 0) return r;
    if (table.size() < static_cast<std::size_t>(bytes))
      throw RunTimeError(kRtSubscript, "Actions: the unit's answer is shorter than the list");
    if (Result r = MapActions(table, count, l.size, read[k]); r != 0) return r;
  }
  inputNb_ = l.inputNb;
  outputNb_ = l.outputNb;
  inputs_ = std::move(read[0]);
  outputs_ = std::move(read[1]);
  return 0;
}

Result Actions::MapActions(const TB& tb, std::int16_t count, std::int32_t size, std::vector<tAction>& list) {
  list.assign(static_cast<std::size_t>(count), tAction{});
  for (std::int16_t i = 0; i < count; ++i)
    if (Result r = MapOneAction(tb, i * size, list[static_cast<std::size_t>(i)]); r != 0) return r;
  return 0;
}

Result Actions::MapOneAction(const TB& tb, std::int32_t Offset, tAction& aAction) {
  if (Offset < 0 || static_cast<std::size_t>(Offset) >= tb.size())
    throw RunTimeError(kRtSubscript, "Actions: entry offset outside the buffer");
  const std::size_t p = static_cast<std::size_t>(Offset);
  const std::uint8_t t = tb[p];
  if (t != AT_Action && t != AT_Test && t != AT_NotTest) {
    aAction.Type = AT_None;
    return 0;
  }
  if (p + kActionBytes > tb.size()) throw RunTimeError(kRtSubscript, "Actions: entry runs past the buffer");
  // Filled aside: a look-up that fails leaves the caller's record as it was.
  tAction read = aAction;
  read.Type = static_cast<tActionType>(t);
  read.Oper = static_cast<tActionOp>(tb[p + 1]);
  read.Loc = tb[p + 2];
  read.Adr = tb[p + 3] + 256 * tb[p + 4];
  read.Data = tb[p + 5];
  read.Option = tb[p + 6];
  const auto machine = MachineRef();
  Result r = 0;
  if (read.Oper == AOp_Commut) {
    const auto presets = machine->UserPresets();
    if (!presets) throw RunTimeError(kRtObjectNotSet, "Actions: no user preset store");
    r = presets->FindWithLocAdr(read.LinkName, read.Loc, read.Adr);
  } else {
    const auto vars = machine->DSPVars();
    if (!vars) throw RunTimeError(kRtObjectNotSet, "Actions: no variable table");
    r = vars->FindVarFromLocAdr(read.Loc, read.Adr, read.LinkName);
    // Without a loaded table the answer is "no variable" too, yet it says
    // nothing of the place: dropping the entry would erase it from the unit
    // at the next write. The caller learns that the variables are missing.
    if (r == ZAQ_E_NO_VARIABLE && !vars->HasTable()) return r;
  }
  // Nothing at that place: the preset store answers "no file", the variable
  // table "no variable". Either way the entry points nowhere and is dropped.
  if (r == ZAQ_E_NO_FILE || r == ZAQ_E_NO_VARIABLE) {
    read.Type = AT_None;
    r = 0;
  }
  if (r == 0) aAction = std::move(read);
  return r;
}

Result Actions::GetOneActionString(tAction& aAction, std::string& aStr) {
  const char* type = TypeText(aAction.Type);
  if (*type == '\0') {
    aStr.clear();
    return RaiseError(ZAQ_E_INCONSISTENT, "");
  }
  if (aAction.Type == AT_None) {
    aStr = "None;;;;";
    return 0;
  }
  if (const std::string fault = LinkNameFault(aAction); !fault.empty()) {
    aStr.clear();
    return RaiseError(ZAQ_E_INCONSISTENT, std::string(TypeName()) + ":GetOneActionString " + fault);
  }
  aStr = std::string(type) + ';' + OperText(aAction.Oper) + ';' + aAction.LinkName + ';' +
         std::to_string(aAction.Data) + ';' + std::to_string(aAction.Option);
  return 0;
}

Result Actions::ReadOneActionString(tAction& aAction, std::string& aStr) {
  const Result r = ParseActionLine(aStr, aAction);
  return r == 0 ? 0 : RaiseError(r, "");
}

Result Actions::CreateBufForAction(tAction& aAction, TB& aBuf, std::int16_t Size) {
  if (Size < 0) throw RunTimeError(kRtInvalidCall, "Actions: negative entry size");
  aBuf.assign(1, StoredByte(aAction.Type, "type"));
  if (aAction.Type != AT_None) {
    const std::uint8_t oper = StoredByte(aAction.Oper, "operation");
    const auto machine = MachineRef();
    Result r = 0;
    if (aAction.Oper == AOp_Commut) {
      const auto presets = machine->UserPresets();
      if (!presets) throw RunTimeError(kRtObjectNotSet, "Actions: no user preset store");
      r = presets->GetFatLocAdr(aAction.LinkName, aAction.Loc, aAction.Adr, false);
    } else {
      const auto vars = machine->DSPVars();
      if (!vars) throw RunTimeError(kRtObjectNotSet, "Actions: no variable table");
      r = vars->GetLocAdr(aAction.LinkName, aAction.Loc, aAction.Adr);
    }
    if (r != 0) return r;
    if (aAction.Adr < 0 || aAction.Adr > kHighestAddress)
      throw RunTimeError(kRtOverflow, "Actions: address of '" + aAction.LinkName + "' does not fit 16 bits");
    const auto& standard = *Tools().Standard;
    aBuf.insert(aBuf.end(), {oper, aAction.Loc, standard.Low(aAction.Adr), standard.High(aAction.Adr), aAction.Data,
                             aAction.Option});
  }
  aBuf.resize(static_cast<std::size_t>(Size), 0);
  return 0;
}

Result Actions::ClearActions() {
  for (auto* list : {&inputs_, &outputs_})
    for (tAction& a : *list) a.Type = AT_None;
  return 0;
}

Result Actions::BuildList(std::vector<tAction>& list, std::int16_t count, std::int32_t size, TB& bytes) {
  if (list.size() < static_cast<std::size_t>(count))
    throw RunTimeError(kRtSubscript, "Actions: the list in memory is shorter than the description's");
  bytes.clear();
  TB one;
  for (std::int16_t i = 0; i < count; ++i) {
    if (Result r = CreateBufForAction(list[static_cast<std::size_t>(i)], one, static_cast<std::int16_t>(size)); r != 0)
      return r;
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  return 0;
}

Result Actions::SendDataToProcessorV0() {
  return RaiseError(ZAQ_E_UNSUPPORTED, std::string(TypeName()) + ":SendDataToProcessorV0");
}

Result Actions::SendDataToProcessorV1() {
  const Layout l = ReadLayout();
  version_ = tables::DescriptionOf(*MachineRef(), TypeName())->Value("ActionsVersion").AsInt16();
  inputNb_ = l.inputNb;
  outputNb_ = l.outputNb;
  Result r = 0;
  TB bytes;
  if (l.inputNb >= 1) {
    if (r = BuildList(inputs_, l.inputNb, l.size, bytes); r != 0) return r;
    if (r = Link()->WWrite(0, 0, 0, 1, l.loc, l.inputAdr, 1, bytes); r != 0) return r;
  }
  if (l.outputNb >= 1) {
    if (r = BuildList(outputs_, l.outputNb, l.size, bytes); r != 0) return r;
    r = Link()->WWrite(0, 0, 0, 1, l.loc, l.outputAdr, 1, bytes);
  }
  return r;
}

Result Actions::ImageText(std::string& text) {
  text.clear();
  std::string line;
  const std::pair<std::int16_t, std::vector<tAction>*> lists[] = {{inputNb_, &inputs_}, {outputNb_, &outputs_}};
  const char* names[] = {"input", "output"};
  for (std::size_t k = 0; k < 2; ++k) {
    const auto& [count, list] = lists[k];
    text += std::to_string(count) + '\r';
    const std::size_t n = std::min(list->size(), static_cast<std::size_t>(std::max<std::int16_t>(count, 0)));
    for (std::size_t i = 0; i < n; ++i) {
      if (const std::string fault = LinkNameFault((*list)[i]); !fault.empty()) {
        text.clear();
        return RaiseError(ZAQ_E_INCONSISTENT, std::string(TypeName()) + ":BuildFileImage " + names[k] + " entry " +
                                                  std::to_string(i + 1) + ": " + fault);
      }
      if (Result r = GetOneActionString((*list)[i], line); r != 0) {
        text.clear();
        return r;
      }
      text += line + '\r';
    }
  }
  return 0;
}

Result Actions::BuildFileImage(TB& tb) {
  const std::string key = MachineRef()->TableFileKey();
  return tables::SealImage([this](std::string& text) { return ImageText(text); }, key, tb);
}

Result Actions::ParseFileImage(TB& tb) {
  ClearActions();
  return ApplyImageText(tables::OpenImageText(tb, MachineRef()->TableFileKey()));
}

Result Actions::ApplyImageText(std::string text) {
  ClearActions();
  return tables::ReadImageText(
      std::move(text),
      [this](tables::ImageLines& lines) -> Result {
        const std::pair<std::int16_t, std::vector<tAction>*> lists[] = {{inputNb_, &inputs_}, {outputNb_, &outputs_}};
        for (std::size_t k = 0; k < 2; ++k) {
          const double n = LeadingNumber(lines.Next());
          if (k == 1 && n < 1) return 0;
          const std::size_t room = std::min(lists[k].second->size(),
                                            static_cast<std::size_t>(std::max<std::int16_t>(lists[k].first, 0)));
          for (std::size_t i = 0; static_cast<double>(i) < n && i < room; ++i)
            if (Result r = ReadOneActionString((*lists[k].second)[i], lines.Next()); r != 0) return r;
        }
        return 0;
      },
      [this](Result code, const std::string& what) { return RaiseError(code, what); });
}

Result Actions::SendByVersion(const char* operation) {
  switch (version_) {
    case 0:
      return SendDataToProcessorV0();
    case 1:
      return SendDataToProcessorV1();
    default:
      return RaiseError(ZAQ_E_UNSUPPORTED, std::string(TypeName()) + ":" + operation + " unsupported version");
  }
}

Result Actions::SaveToFile(TB& tb) {
  if (Result r = EnsureRead(); r != 0) return r;
  return BuildFileImage(tb);
}

Result Actions::LoadFromFile(TB& tb) {
  if (Result r = EnsureRead(); r != 0) return r;
  if (Result r = ParseFileImage(tb); r != 0) return r;
  return SendByVersion("LoadFromFile");
}

Result Actions::ReplaceAll(const std::vector<std::string>& inputLines, const std::vector<std::string>& outputLines,
                           std::string& failure) {
  failure.clear();
  if (Result r = EnsureRead(); r != 0) {
    failure = "the table could not be read";
    return r;
  }
  struct List {
    const char* name;
    const std::vector<std::string>* lines;
    std::int16_t count;
    std::vector<tAction> entries;
  };
  List lists[] = {{"input", &inputLines, inputNb_, inputs_}, {"output", &outputLines, outputNb_, outputs_}};
  for (List& list : lists) {
    const std::size_t room = static_cast<std::size_t>(std::max<std::int16_t>(list.count, 0));
    if (list.lines->size() > room) {
      failure = std::to_string(list.lines->size()) + " " + list.name + " lines for a table of " +
                std::to_string(room) + " entries";
      return ZAQ_E_BAD_TEXT;
    }
    list.entries.resize(std::max<std::size_t>(room, 1));
    for (tAction& a : list.entries) a.Type = AT_None;
    TB scratch;
    for (std::size_t i = 0; i < list.lines->size(); ++i) {
      const std::string& line = (*list.lines)[i];
      const std::string where = std::string(list.name) + " " + std::to_string(i + 1) + " '" + line + "': ";
      tAction& entry = list.entries[i];
      try {
        if (ParseActionLine(line, entry) != 0) {
          failure = where + "unknown type (None, Action, Test or NotTest)";
          return ZAQ_E_BAD_TEXT;
        }
        // Resolving the target here is what lets a bad name stop the whole
        // replacement before the unit sees any of it.
        if (Result r = CreateBufForAction(entry, scratch, kActionBytes); r != 0) {
          failure = where + "no variable or user preset named '" + entry.LinkName + "'";
          return r;
        }
      } catch (const RunTimeError& e) {
        failure = where + e.what();
        return e.Number();
      }
    }
  }
  inputs_ = std::move(lists[0].entries);
  outputs_ = std::move(lists[1].entries);
  return SendByVersion("ReplaceAll");
}

Result Actions::SaveToPCFile(const std::string& path) { return tables::SaveImageToPCFile(*this, path); }

Result Actions::LoadFromPCFile(const std::string& path) { return tables::LoadImageFromPCFile(*this, path); }

}  // namespace zaq
