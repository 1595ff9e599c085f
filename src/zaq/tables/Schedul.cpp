// SPDX-License-Identifier: Apache-2.0
#include "zaq/tables/Schedul.h"
#include "zaq/tables/TableSupport.h"

#include <algorithm>
#include <array>
#include <limits>

#include "zaq/frame/NumberText.h"
#include "zaq/frame/PCInfo.h"
#include "zaq/services/ResultCodes.h"
#include "zaq/frame/TextLines.h"

namespace zaq {
namespace {

constexpr std::array<const char*, 7> kDays{"Monday", "Tuesday", "Wednesday", "Thursday",
                                           "Friday", "Saturday", "Sunday"};
constexpr int kHeadBytes = 4;  // flags, day and hour, minute, second
constexpr std::int32_t kLowestAddress = std::numeric_limits<std::int16_t>::min();
constexpr std::int32_t kHighestAddress = 0xFFFF;

[[noreturn]] void BadDescription(const std::string& what) {
  throw RunTimeError(kRtInvalidCall, "Schedul: invalid description: " + what);
}

// Minutes and seconds are digits only (blanks around them allowed): "30.5",
// "" or "half" is not a time the unit can hold.
std::uint8_t WholeByte(const std::string& text, const char* what) {
  const std::size_t first = text.find_first_not_of(" \t");
  const std::size_t last = text.find_last_not_of(" \t");
  const std::string digits = first == std::string::npos ? std::string{} : text.substr(first, last - first + 1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
    throw RunTimeError(kRtTypeMismatch, std::string("Schedul: ") + what + " '" + text + "' is not a whole number");
  if (digits.size() > 3 || std::stoi(digits) > 255)
    throw RunTimeError(kRtOverflow, std::string("Schedul: ") + what + " '" + text + "' does not fit a byte");
  return static_cast<std::uint8_t>(std::stoi(digits));
}

std::uint8_t LeadingByte(const std::string& text, const char* what) {
  const double value = LeadingNumber(text);
  if (!(value >= 0 && value <= 255))
    throw RunTimeError(kRtOverflow, std::string("Schedul: ") + what + " '" + text + "' does not fit a byte");
  return RoundToByte(value);
}

}  // namespace

Result ParseSchedulLine(const std::string& line, tSchedulAction& entry) {
  const std::vector<std::string> parts = tables::SplitFields(line, 7);
  entry = tSchedulAction{};
  entry.InUse = LeadingNumber(parts[0]) != 0;
  entry.Flag = LeadingNumber(parts[1]) != 0;
  if (!entry.InUse) return 0;
  const auto day = std::find_if(kDays.begin(), kDays.end(), [&](const char* name) { return parts[2] == name; });
  if (day == kDays.end()) return ZAQ_E_BAD_TEXT;
  entry.Day = static_cast<std::int32_t>(day - kDays.begin()) + 1;
  entry.Hour = LeadingByte(parts[3], "hour");
  entry.Minute = WholeByte(parts[4], "minute");
  entry.Second = WholeByte(parts[5], "second");
  if (entry.Minute > 59 || entry.Hour > 23 || entry.Second > 59) return ZAQ_E_BAD_TEXT;
  return ParseActionLine(parts[6], entry.Action);
}

const char* Schedul::DayName(std::int32_t day) {
  return day >= 1 && day <= 7 ? kDays[static_cast<std::size_t>(day - 1)] : "";
}

void Schedul::SetLink(const std::shared_ptr<MachineLink>& aMachine) {
  AttachMachine(aMachine);
  ResetRead();
}

Result Schedul::ResetRead() {
  isRead_ = false;
  actionNb_ = 0;
  entries_.assign(1, tSchedulAction{});
  return 0;
}

Result Schedul::EnsureRead() { return isRead_ ? 0 : ReadSchedul(); }

std::shared_ptr<::zaq::Actions> Schedul::ActionTable() const {
  auto actions = MachineRef()->Actions();
  if (!actions) throw RunTimeError(kRtObjectNotSet, "Schedul: no action table");
  return actions;
}

Schedul::Layout Schedul::ReadLayout() const {
  const auto info = tables::DescriptionOf(*MachineRef(), TypeName());
  Layout l;
  l.loc = info->Value("SchedulLoc").AsByte();
  l.adr = info->Value("SchedulAdr").AsLong();
  l.count = info->Value("SchedulActionNb").AsInt16();
  l.entrySize = info->Value("SchedulActionSize").AsLong();
  l.actionSize = info->Value("ActionsSize").AsLong();
  if (l.actionSize < kActionBytes) BadDescription("ActionsSize is below 7");
  if (l.entrySize < kHeadBytes + l.actionSize) BadDescription("SchedulActionSize is below 4 + ActionsSize");
  if (l.adr < kLowestAddress || l.adr > kHighestAddress) BadDescription("SchedulAdr outside 16 bits");
  if (std::int64_t{l.count} * l.entrySize > kHighestAddress + 1) BadDescription("a table larger than the address space");
  return l;
}

Result Schedul::ReadSchedul() {
  if (Result r = tables::ChooseVersion(*tables::DescriptionOf(*MachineRef(), TypeName()), "SchedulVersion", version_,
                                       [this] { return DefaultInitV0(); }, [this] { return DefaultInitV1(); });
      r != 0)
    return r;
  Result r = 0;
  switch (version_) {
    case 0:
      r = ReadSchedulV0();
      break;
    case 1:
      r = ReadSchedulV1();
      break;
    default:
      return RaiseError(ZAQ_E_UNSUPPORTED, std::string(TypeName()) + ":ReadSchedul unsupported version");
  }
  if (r == 0) isRead_ = true;
  return r;
}

Result Schedul::EntryLists(std::vector<tEntryList>& lists) {
  lists.clear();
  if (Result r = tables::RequireVersionOne(*tables::DescriptionOf(*MachineRef(), TypeName()), "SchedulVersion",
                                           [this] { return DefaultInitV1(); });
      r != 0)
    return r;
  const Layout l = ReadLayout();
  lists.push_back({"scheduled action", l.loc, l.adr, l.count, l.entrySize, kHeadBytes});
  return 0;
}

Result Schedul::DefaultInitV0() { return RaiseError(ZAQ_E_UNSUPPORTED, std::string(TypeName()) + ":DefaultInitV0"); }

Result Schedul::DefaultInitV1() {
  const auto info = tables::DescriptionOf(*MachineRef(), TypeName());
  info->Value("SchedulVersion", Variant::Int16(1));
  info->Value("SchedulLoc", Variant::Int16(64));
  info->Value("SchedulAdr", Variant::Int16(std::numeric_limits<std::int16_t>::min()));  // the pattern 0x8000
  info->Value("SchedulActionNb", Variant::Int16(350));
  info->Value("SchedulActionSize", Variant::Int16(11));
  info->Value("SchedulStateAdr", Variant::Long(0xFFF4));
  info->Value("ActionsSize", Variant::Int16(7));
  return 0;
}

Result Schedul::ReadSchedulV0() { return RaiseError(ZAQ_E_UNSUPPORTED, std::string(TypeName()) + ":ReadSchedulV0"); }

Result Schedul::ReadSchedulV1() {
  const Layout l = ReadLayout();
  version_ = tables::DescriptionOf(*MachineRef(), TypeName())->Value("SchedulVersion").AsInt16();
  if (l.count < 1) {
    actionNb_ = l.count;
    return 0;
  }
  const std::int32_t bytes = l.count * l.entrySize;
  TB table;
  if (Result r = Link()->Extend().CopyZAQDataToTB(table, l.loc, l.adr, bytes, false); r != 0) return r;
  if (table.size() < static_cast<std::size_t>(bytes))
    throw RunTimeError(kRtSubscript, "Schedul: the unit's answer is shorter than the table");
  const auto actions = ActionTable();
  // Read aside, so that a read that stops part way leaves the table as it was.
  std::vector<tSchedulAction> read(static_cast<std::size_t>(l.count));
  for (std::size_t i = 0; i < read.size(); ++i) {
    tSchedulAction& e = read[i];
    const std::size_t p = i * static_cast<std::size_t>(l.entrySize);
    e.InUse = (table[p] & 1) != 0;
    e.Flag = (table[p] & 2) != 0;
    if (!e.InUse) continue;
    e.Day = std::max(table[p + 1] >> 5, 1);
    e.Hour = static_cast<std::uint8_t>(std::min(table[p + 1] & 0x1F, 23));
    e.Minute = std::min<std::uint8_t>(table[p + 2], 59);
    e.Second = std::min<std::uint8_t>(table[p + 3], 59);
    if (Result r = actions->MapOneAction(table, static_cast<std::int32_t>(p) + kHeadBytes, e.Action); r != 0) return r;
  }
  actionNb_ = l.count;
  entries_ = std::move(read);
  return 0;
}

Result Schedul::ClearSchedul() {
  for (tSchedulAction& e : entries_) e = tSchedulAction{};
  return 0;
}

Result Schedul::GetOneSchedulString(tSchedulAction& entry, std::string& line) {
  line.clear();
  std::string head = std::string(entry.InUse ? "1" : "0") + ';' + (entry.Flag ? "1" : "0") + ';';
  if (entry.InUse) {
    const char* day = DayName(entry.Day);
    if (*day == '\0') return RaiseError(ZAQ_E_INCONSISTENT, "");
    head += std::string(day) + ';' + std::to_string(entry.Hour) + ';' + std::to_string(entry.Minute) + ';' +
            std::to_string(entry.Second) + ';';
  } else {
    head += ";;;;";
  }
  std::string action;
  if (Result r = ActionTable()->GetOneActionString(entry.Action, action); r != 0) return r;
  line = head + action;
  return 0;
}

Result Schedul::ReadOneSchedulString(tSchedulAction& entry, std::string& line) {
  entry = tSchedulAction{};
  const std::vector<std::string> parts = tables::SplitFields(line, 7);
  // The head is parsed with an empty action: the action part is the action
  // table's to parse and to report. The flags are leading numbers, so a
  // line with nothing in its first field ("", "0", "x;...") is an entry not
  // in use, whatever follows.
  std::string head;
  for (std::size_t k = 0; k < 6; ++k) head += parts[k] + ';';
  tSchedulAction parsed;
  if (const Result r = ParseSchedulLine(head + "None", parsed); r != 0) return RaiseError(r, "");
  entry = parsed;
  if (!entry.InUse) return 0;
  std::string action = parts[6];
  return ActionTable()->ReadOneActionString(entry.Action, action);
}

Result Schedul::CreateBufForSchedul(tSchedulAction& entry, TB& buffer, std::int32_t actionSize,
                                    std::int32_t entrySize) {
  if (entrySize < 0 || actionSize < 0 || actionSize > std::numeric_limits<std::int16_t>::max())
    throw RunTimeError(kRtInvalidCall, "Schedul: invalid entry size");
  buffer.assign(1, static_cast<std::uint8_t>((entry.InUse ? 1 : 0) | (entry.Flag ? 2 : 0)));
  if (entry.InUse) {
    if (entry.Day < 0 || entry.Day > 7)
      throw RunTimeError(kRtOverflow, "Schedul: day " + std::to_string(entry.Day) + " is not a day of the week");
    buffer.push_back(static_cast<std::uint8_t>(entry.Day * 32 | (entry.Hour & 0x1F)));
    buffer.push_back(entry.Minute);
    buffer.push_back(entry.Second);
    TB action;
    if (Result r = ActionTable()->CreateBufForAction(entry.Action, action, static_cast<std::int16_t>(actionSize)); r != 0)
      return r;
    buffer.insert(buffer.end(), action.begin(), action.end());
  }
  buffer.resize(static_cast<std::size_t>(entrySize), 0);
  return 0;
}

Result Schedul::SendDataToProcessorV0() {
  return RaiseError(ZAQ_E_UNSUPPORTED, std::string(TypeName()) + ":SendDataToProcessorV0");
}

Result Schedul::SendDataToProcessorV1() {
  const Layout l = ReadLayout();
  version_ = tables::DescriptionOf(*MachineRef(), TypeName())->Value("SchedulVersion").AsInt16();
  actionNb_ = l.count;
  if (l.count < 1) return 0;
  if (entries_.size() < static_cast<std::size_t>(l.count))
    throw RunTimeError(kRtSubscript, "Schedul: the table in memory is shorter than the description's");
  TB bytes;
  TB one;
  for (std::size_t i = 0; i < static_cast<std::size_t>(l.count); ++i) {
    if (Result r = CreateBufForSchedul(entries_[i], one, l.actionSize, l.entrySize); r != 0) return r;
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  return Link()->Extend().CopyTBToZAQData(l.loc, l.adr, bytes, 0xFFFF, false);
}

Result Schedul::ImageText(std::string& text) {
  text = std::to_string(actionNb_) + '\r';
  const std::size_t n = std::min(entries_.size(), static_cast<std::size_t>(std::max<std::int16_t>(actionNb_, 0)));
  std::string line;
  for (std::size_t i = 0; i < n; ++i) {
    if (const std::string fault = LinkNameFault(entries_[i].Action); !fault.empty()) {
      text.clear();
      return RaiseError(ZAQ_E_INCONSISTENT,
                        std::string(TypeName()) + ":BuildFileImage entry " + std::to_string(i + 1) + ": " + fault);
    }
    if (Result r = GetOneSchedulString(entries_[i], line); r != 0) {
      text.clear();
      return r;
    }
    text += line + '\r';
  }
  return 0;
}

Result Schedul::BuildFileImage(TB& tb) {
  const std::string key = MachineRef()->TableFileKey();
  return tables::SealImage([this](std::string& text) { return ImageText(text); }, key, tb);
}

Result Schedul::ParseFileImage(TB& tb) {
  ClearSchedul();
  return ApplyImageText(tables::OpenImageText(tb, MachineRef()->TableFileKey()));
}

Result Schedul::ApplyImageText(std::string text) {
  ClearSchedul();
  return tables::ReadImageText(
      std::move(text),
      [this](tables::ImageLines& lines) -> Result {
        const double n = LeadingNumber(lines.Next());
        if (n < 1) return 0;
        const std::size_t room =
            std::min(entries_.size(), static_cast<std::size_t>(std::max<std::int16_t>(actionNb_, 0)));
        for (std::size_t i = 0; static_cast<double>(i) < n && i < room; ++i)
          if (Result r = ReadOneSchedulString(entries_[i], lines.Next()); r != 0) return r;
        return 0;
      },
      [this](Result code, const std::string& what) { return RaiseError(code, what); });
}

Result Schedul::SendByVersion(const char* operation) {
  switch (version_) {
    case 0:
      return SendDataToProcessorV0();
    case 1:
      return SendDataToProcessorV1();
    default:
      return RaiseError(ZAQ_E_UNSUPPORTED, std::string(TypeName()) + ":" + operation + " unsupported version");
  }
}

Result Schedul::SaveToFile(TB& tb) {
  if (Result r = EnsureRead(); r != 0) return r;
  return BuildFileImage(tb);
}

Result Schedul::LoadFromFile(TB& tb) {
  if (Result r = EnsureRead(); r != 0) return r;
  if (Result r = ParseFileImage(tb); r != 0) return r;
  return SendByVersion("LoadFromFile");
}

Result Schedul::ParseAll(const std::vector<std::string>& lines, std::vector<tSchedulAction>& entries,
                         std::string& failure) {
  failure.clear();
  if (Result r = EnsureRead(); r != 0) {
    failure = "the table could not be read";
    return r;
  }
  const std::size_t room = static_cast<std::size_t>(std::max<std::int16_t>(actionNb_, 0));
  if (lines.size() > room) {
    failure = std::to_string(lines.size()) + " lines for a table of " + std::to_string(room) + " entries";
    return ZAQ_E_BAD_TEXT;
  }
  entries.assign(std::max<std::size_t>(room, 1), tSchedulAction{});
  const auto actions = ActionTable();
  TB scratch;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string where = "line " + std::to_string(i + 1) + " '" + lines[i] + "': ";
    tSchedulAction& entry = entries[i];
    try {
      if (ParseSchedulLine(lines[i], entry) != 0) {
        failure = where + "unknown day name, time out of range or unknown action type";
        return ZAQ_E_BAD_TEXT;
      }
      if (!entry.InUse) continue;
      if (entry.Day > 7) throw RunTimeError(kRtOverflow, "day above 7");
      if (Result r = actions->CreateBufForAction(entry.Action, scratch, kActionBytes); r != 0) {
        failure = where + "no variable or user preset named '" + entry.Action.LinkName + "'";
        return r;
      }
    } catch (const RunTimeError& e) {
      failure = where + e.what();
      return e.Number();
    }
  }
  return 0;
}

Result Schedul::ReplaceAll(const std::vector<std::string>& lines, std::string& failure) {
  std::vector<tSchedulAction> entries;
  if (Result r = ParseAll(lines, entries, failure); r != 0) return r;
  entries_ = std::move(entries);
  return SendByVersion("ReplaceAll");
}

Result Schedul::CheckAll(const std::vector<std::string>& lines, std::string& failure) {
  std::vector<tSchedulAction> entries;
  return ParseAll(lines, entries, failure);
}

Result Schedul::SaveToPCFile(const std::string& path) { return tables::SaveImageToPCFile(*this, path); }

Result Schedul::LoadFromPCFile(const std::string& path) { return tables::LoadImageFromPCFile(*this, path); }

}  // namespace zaq
