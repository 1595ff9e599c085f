// SPDX-License-Identifier: Apache-2.0
// Variable tables: the two file formats, the model and name lookup.
// The byte and text layouts are recorded in docs/FORMATS.md, "Variable tables".
#include "zaq/vars/DSPVars.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>

#include "zaq/frame/AnsiCase.h"
#include "zaq/frame/NumberText.h"
#include "zaq/frame/PCInfo.h"
#include "zaq/frame/Variant.h"
#include "zaq/services/ResultCodes.h"
#include "zaq/services/RunTimeError.h"
#include "zaq/services/Tools.h"

namespace zaq {
namespace {

constexpr std::size_t kSignatureBytes = 16;
constexpr std::string_view kVarSignature = "KZN VTCD FILE 02";
constexpr std::string_view kHardSignature = "KZN HDCD FILE 02";
// Word (dropped), Adr, Loc, Size, attribute; the coded name follows.
constexpr std::size_t kRecordFixedBytes = 2 + 4 + 1 + 1 + 1;
constexpr std::size_t kCodedLengthBytes = 2;
// The "VUMeters" group reads the second virtual table, 256 entries further on.
constexpr std::int32_t kMeterTableOffset = 1024;
constexpr std::int32_t kEntryBytes = 4;
constexpr std::uint8_t kAppendedSetAttr = 0x40;
constexpr std::uint8_t kAppendedClearAttr = 0x20;
constexpr std::int16_t kUnsetPosition = -1;

struct FixedGroup {
  const char* name;
  std::int16_t code;
};
constexpr std::array<FixedGroup, 5> kFixedGroups{{{"VUMeters", 0x20},
                                                  {"Settings", 0x40},
                                                  {"Preset", 0x60},
                                                  {"PlugIns", 0xA0},
                                                  {"Calibration", 0xB0}}};

// Data that breaks a table's format; the loader reports it as 0x80040021.
struct TableRefused {
  std::string text;
};

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CompareNamesNoCase(a, b) == 0;
}

const FileToolsObject& FileTools() {
  const auto& tools = Tools().FileTools;
  if (!tools) throw RunTimeError(kRtObjectNotSet, "DSPVars: no file tools");
  return *tools;
}

const StandardTools& Standard() {
  const auto& tools = Tools().Standard;
  if (!tools) throw RunTimeError(kRtObjectNotSet, "DSPVars: no standard tools");
  return *tools;
}

// ---- Text table fields ----

bool IsSkippedInNumber(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// True when the text is an &H or &O number of at most 16 bits. The shared
// number reader makes such a value a signed word; unit addresses and sizes
// are never negative.
bool IsShortRadixNumber(std::string_view text) {
  std::string s;
  for (char c : text)
    if (!IsSkippedInNumber(c)) s += c;
  if (s.size() < 3 || s[0] != '&') return false;
  int radix = 0;
  if (s[1] == 'h' || s[1] == 'H') radix = 16;
  if (s[1] == 'o' || s[1] == 'O') radix = 8;
  if (radix == 0) return false;
  std::uint32_t value = 0;
  for (std::size_t i = 2; i < s.size(); ++i) {
    const char c = s[i];
    int digit = 99;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit >= radix) break;
    value = value * static_cast<std::uint32_t>(radix) + static_cast<std::uint32_t>(digit);
    if (value > 0xFFFF) return false;
  }
  return true;
}

std::int32_t AsUnsignedWord(std::string_view field, std::int32_t value) {
  if (value < 0 && value >= -0x8000 && IsShortRadixNumber(field)) return value + 0x10000;
  return value;
}

// Where a text table's reader stands, for the texts of its refusals.
class TextPlace {
 public:
  explicit TextPlace(int line) : line_(line) {}
  std::string Text(const std::string& what) const {
    return "DSPVars:CreateDspVarsV1 line " + std::to_string(line_) + ": " + what;
  }
  [[noreturn]] void Refuse(const std::string& what) const { throw TableRefused{Text(what)}; }
  [[noreturn]] void RefuseNumber(const char* field, const std::string& value, const RunTimeError& e) const {
    if (e.Number() == kRtOverflow) Refuse(std::string(field) + " " + Quoted(value) + " is out of range");
    Refuse(std::string(field) + " " + Quoted(value) + " is not a number");
  }
  int Line() const { return line_; }

 private:
  int line_;
};

// Fields that must be a number as a whole.
std::int16_t WholeInt16(const std::string& field, const char* what, const TextPlace& place) {
  try {
    return Variant::Text(field).AsInt16();
  } catch (const RunTimeError& e) {
    place.RefuseNumber(what, field, e);
  }
}

std::int32_t WholeAddress(const std::string& field, const char* what, const TextPlace& place) {
  try {
    return AsUnsignedWord(field, Variant::Text(field).AsLong());
  } catch (const RunTimeError& e) {
    place.RefuseNumber(what, field, e);
  }
}

// A variable's size: 0..32767, with four hexadecimal digits unsigned, so that
// &HC000 is out of range rather than a negative size.
std::int16_t WholeSize(const std::string& field, const char* what, const TextPlace& place) {
  const std::int32_t value = WholeAddress(field, what, place);
  if (value < 0) place.Refuse(std::string(what) + " " + std::to_string(value) + " is negative");
  if (value > 0x7FFF) place.Refuse(std::string(what) + " " + Quoted(field) + " is out of range");
  return static_cast<std::int16_t>(value);
}

std::uint8_t WholeByte(const std::string& field, const char* what, const TextPlace& place) {
  try {
    return Variant::Text(field).AsByte();
  } catch (const RunTimeError& e) {
    place.RefuseNumber(what, field, e);
  }
}

// Group fields: the leading number counts, an empty field is 0.
std::uint8_t LenientLocation(const std::string& field, const TextPlace& place) {
  try {
    return RoundToByte(LeadingNumber(field));
  } catch (const RunTimeError&) {
    place.Refuse("group Loc " + Quoted(field) + " is outside 0..255");
  }
}

// Group Adr and Size: unsigned as four hexadecimal digits.
std::int32_t LenientUnsigned(const std::string& field, const char* what, const TextPlace& place) {
  try {
    return AsUnsignedWord(field, RoundToLong(LeadingNumber(field)));
  } catch (const RunTimeError& e) {
    place.RefuseNumber(what, field, e);
  }
}

// The text of a table handed over as 2-byte characters, low byte first. An
// odd last byte is a character of its own.
std::string FromWideChars(const TB& wide) {
  std::string text;
  text.reserve((wide.size() + 1) / 2);
  for (std::size_t i = 0; i < wide.size(); i += 2) {
    const std::uint16_t high = i + 1 < wide.size() ? wide[i + 1] : 0;
    text += AnsiOfUtf16(static_cast<std::uint16_t>(wide[i] | (high << 8)));
  }
  return text;
}

bool IsBreak(char c) { return c == '\r' || c == '\n'; }

// Line breaks in text[from, to): CR LF counts once, as the line reader takes it.
int CountBreaks(const std::string& text, std::size_t from, std::size_t to) {
  int breaks = 0;
  for (std::size_t i = from; i < to; ++i) {
    if (!IsBreak(text[i])) continue;
    ++breaks;
    if (text[i] == '\r' && i + 1 < to && text[i + 1] == '\n') ++i;
  }
  return breaks;
}

std::string UpperAscii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

}  // namespace

int CompareNamesNoCase(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t x = UpperAnsi(static_cast<std::uint8_t>(a[i]));
    const std::uint8_t y = UpperAnsi(static_cast<std::uint8_t>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// ---------------------------------------------------------------- the model

void DSPVars::StartTables(std::int16_t kind) {
  tableKind_ = kind;
  sorted_ = true;
  vars_.assign(1, tDspVar{});
  groups_.clear();
  pointers_.clear();
  hasTable_ = true;
}

void DSPVars::AddVar(tDspVar record) {
  std::int16_t index = 0;
  if (vars_.size() == 1 && vars_[0].Name.empty()) {
    vars_[0] = std::move(record);
  } else {
    index = static_cast<std::int16_t>(vars_.size());
    vars_.push_back(std::move(record));
  }
  const tDspVar& added = vars_[static_cast<std::size_t>(index)];
  if (added.Group >= 0) RegisterInGroup(added, index);
}

void DSPVars::RegisterInGroup(const tDspVar& record, std::int16_t index) {
  tDspGroup& group = groups_[static_cast<std::size_t>(record.Group)];
  if (tableKind_ == kBinaryTable) {
    group.VarIdx.push_back(index);
    group.LastPos = static_cast<std::int16_t>(group.VarIdx.size() - 1);
    return;
  }
  const auto pos = static_cast<std::size_t>(record.Pos);
  if (group.VarIdx.size() <= pos) group.VarIdx.resize(pos + 1, kUnsetPosition);
  if (record.Pos > group.LastPos) group.LastPos = record.Pos;
  group.VarIdx[pos] = index;
  if (group.VirtualLoc < 0 || record.Loc < group.VirtualLoc) group.VirtualLoc = record.Loc;
}

Result DSPVars::FinishTables() {
  if (tableKind_ == kTextTable) {
    // A group may be declared, or declared again under another name, after
    // its variables: they take the name it has at the end.
    for (tDspVar& var : vars_)
      if (var.Group >= 0) var.GroupName = groups_[static_cast<std::size_t>(var.Group)].Name;
    for (tDspGroup& group : groups_) AssignOffsets(group);
    return kOk;
  }
  // VarIdx of a group resolved by an earlier load holds its placed variables
  // only: membership is the variables' own Group.
  std::vector<bool> holds(groups_.size(), false);
  for (const tDspVar& var : vars_)
    if (var.Group >= 0 && static_cast<std::size_t>(var.Group) < holds.size())
      holds[static_cast<std::size_t>(var.Group)] = true;
  for (std::size_t g = 0; g < groups_.size(); ++g) {
    if (!holds[g])
      return RaiseError(ZAQ_E_BAD_VAR_TABLE,
                        "DSPVars:FinishTables group " + Quoted(groups_[g].Name) + " holds no variable");
  }
  // The areas of the virtual locations are found through the unit's virtual
  // table, whose place only the device description knows.
  const auto info = MachineRef()->Info();
  if (!info) throw RunTimeError(kRtObjectNotSet, "DSPVars: no device description");
  const Variant locValue = info->Value("VirtualTableLoc");
  const Variant adrValue = info->Value("VirtualTableAdr");
  for (const auto& [key, value] : {std::pair{"VirtualTableLoc", &locValue}, std::pair{"VirtualTableAdr", &adrValue}}) {
    if (value->IsNull() || value->IsEmpty())
      return RaiseError(ZAQ_E_BAD_VAR_TABLE,
                        std::string("DSPVars:FinishTables the device description has no ") + key);
  }
  std::uint8_t vtLoc = 0;
  std::int32_t vtAdr = 0;
  try {
    vtLoc = locValue.AsByte();
    vtAdr = adrValue.AsLong();
  } catch (const RunTimeError&) {
    return RaiseError(ZAQ_E_BAD_VAR_TABLE, "DSPVars:FinishTables the virtual table place " + locValue.Describe() +
                                               ", " + adrValue.Describe() + " is not a unit address");
  }
  if (const Result r = FetchPointers(vtLoc, vtAdr); r != kOk) return r;
  for (std::size_t g = 0; g < groups_.size(); ++g) {
    const Result r = ResolveVirtualGroup(g, vtLoc, vtAdr);
    if (r != kOk) return r;
  }
  return kOk;
}

Result DSPVars::FetchPointers(std::uint8_t vtLoc, std::int32_t vtAdr) {
  // The codes each table's groups look up: the main table's, and the meter
  // table's for "VUMeters".
  std::map<std::int32_t, std::pair<std::int16_t, std::int16_t>> wanted;
  for (const tDspVar& var : vars_) {
    if (var.Group < 0 || static_cast<std::size_t>(var.Group) >= groups_.size()) continue;
    const std::int32_t tableAdr =
        vtAdr + (groups_[static_cast<std::size_t>(var.Group)].Name == "VUMeters" ? kMeterTableOffset : 0);
    if (pointers_.count({vtLoc, tableAdr + kEntryBytes * var.Loc + 1}) != 0) continue;
    auto [it, fresh] = wanted.try_emplace(tableAdr, var.Loc, var.Loc);
    if (!fresh) {
      it->second.first = std::min(it->second.first, var.Loc);
      it->second.second = std::max(it->second.second, var.Loc);
    }
  }
  for (const auto& [tableAdr, codes] : wanted) {
    const std::int32_t from = tableAdr + kEntryBytes * codes.first + 1;
    const std::int32_t count = kEntryBytes * (codes.second - codes.first) + 3;
    // A run longer than a table is no table's: its entries are read one by
    // one when a group needs them.
    if (count > kMeterTableOffset || from < 0 || from + count > 0x10000) continue;
    TB run;
    if (const Result r = Link()->Read(run, 0, 0, 0, 0, vtLoc, from, 1, count, 1); r != kOk) return r;
    Require(run.size() >= static_cast<std::size_t>(count), kRtSubscript, "DSPVars: virtual table run cut short");
    for (std::int32_t at = 0; at + 3 <= count; at += kEntryBytes)
      pointers_[{vtLoc, from + at}] = TB(run.begin() + at, run.begin() + at + 3);
  }
  return kOk;
}

Result DSPVars::PointerEntry(std::uint8_t vtLoc, std::int32_t tableAdr, std::int16_t s, TB& entry) {
  const std::pair<std::uint8_t, std::int32_t> key{vtLoc, tableAdr + kEntryBytes * s + 1};
  if (const auto found = pointers_.find(key); found != pointers_.end()) {
    entry = found->second;
    return kOk;
  }
  if (const Result r = Link()->Read(entry, 0, 0, 0, 0, vtLoc, key.second, 1, 3, 1); r != kOk) return r;
  Require(entry.size() >= 3, kRtSubscript, "DSPVars: virtual table entry shorter than 3 bytes");
  pointers_[key] = entry;
  return kOk;
}

void DSPVars::AssignOffsets(tDspGroup& group) {
  std::int32_t offset = 0;
  for (std::size_t p = 0; p <= static_cast<std::size_t>(group.LastPos) && p < group.VarIdx.size(); ++p) {
    const std::int16_t index = group.VarIdx[p];
    if (index < 0) continue;
    tDspVar& var = vars_[static_cast<std::size_t>(index)];
    var.Offset = offset;
    offset += var.Size;
  }
}

Result DSPVars::ResolveVirtualGroup(std::size_t groupIndex, std::uint8_t vtLoc, std::int32_t vtAdr) {
  tDspGroup& group = groups_[groupIndex];
  // The group's variables keyed by (virtual location, address), ties kept in
  // load order, so that each chain step is one search. They are gathered from
  // the list rather than VarIdx, which an earlier resolve left holding the
  // placed ones only: an appended variable may complete a chain.
  struct Member {
    std::int16_t loc;
    std::int32_t adr;
    std::int16_t index;
  };
  std::vector<Member> members;
  for (std::size_t i = 0; i < vars_.size(); ++i) {
    tDspVar& var = vars_[i];
    if (var.Group != static_cast<std::int16_t>(groupIndex)) continue;
    // Unplaced until a chain reaches it.
    var.Pos = kNoPosition;
    var.Offset = kNoOffset;
    members.push_back({var.Loc, var.Adr, static_cast<std::int16_t>(i)});
  }
  if (members.empty()) return kOk;
  std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
    return a.loc != b.loc ? a.loc < b.loc : a.adr < b.adr;
  });
  std::vector<std::int16_t> locations;
  for (const Member& m : members)
    if (locations.empty() || locations.back() != m.loc) locations.push_back(m.loc);

  const std::int32_t tableAdr = vtAdr + (group.Name == "VUMeters" ? kMeterTableOffset : 0);
  auto readEntry = [&](std::int16_t s, std::uint8_t& areaLoc, std::int32_t& areaAdr) {
    TB entry;
    if (const Result r = PointerEntry(vtLoc, tableAdr, s, entry); r != kOk) return r;
    areaLoc = entry[0];
    areaAdr = Standard().BytesToLong(entry[2], entry[1]);
    return kOk;
  };

  std::uint8_t areaLoc = 0;
  std::int32_t areaAdr = 0;
  Result r = readEntry(locations.front(), areaLoc, areaAdr);
  if (r != kOk) return r;
  group.Loc = areaLoc;
  group.Adr = areaAdr;

  // A variable is placed once: the next one searched for starts where it
  // ends, and a zero-size one must not be found again at the same address.
  // Those no chain reaches stay out of VarIdx, so that no position repeats
  // a variable or holds one without an offset.
  std::vector<std::size_t> nextUnplaced(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) nextUnplaced[i] = i;
  std::vector<std::int16_t> placed;
  std::int32_t base = 0;
  for (const std::int16_t s : locations) {
    r = readEntry(s, areaLoc, areaAdr);
    if (r != kOk) return r;
    base = areaAdr - group.Adr;
    std::int32_t local = 0;
    for (;;) {
      const auto first = std::lower_bound(members.begin(), members.end(), std::pair{s, local},
                                          [](const Member& m, const std::pair<std::int16_t, std::int32_t>& key) {
                                            return m.loc != key.first ? m.loc < key.first : m.adr < key.second;
                                          });
      if (first == members.end() || first->loc != s || first->adr != local) break;
      const std::size_t start = static_cast<std::size_t>(first - members.begin());
      const std::size_t take = nextUnplaced[start];
      if (take >= members.size() || members[take].loc != s || members[take].adr != local) break;
      nextUnplaced[start] = take + 1;
      tDspVar& var = vars_[static_cast<std::size_t>(members[take].index)];
      var.Pos = static_cast<std::int16_t>(placed.size());
      var.Offset = base;
      placed.push_back(members[take].index);
      local += var.Size;
      base += var.Size;
    }
  }
  group.VarIdx = std::move(placed);
  group.LastPos = static_cast<std::int16_t>(group.VarIdx.empty() ? 0 : group.VarIdx.size() - 1);
  group.Size = base;
  return kOk;
}

std::string DSPVars::NextField(std::string& line) {
  const auto cut = line.find(';');
  if (cut == std::string::npos) return std::exchange(line, std::string());
  std::string field = line.substr(0, cut);
  line.erase(0, cut + 1);
  return field;
}

// ------------------------------------------------------------------ lookup

int DSPVars::SearchSorted(const std::string& name, bool ignoreCase) const {
  const int n = static_cast<int>(vars_.size());
  if (n == 0) return -1;
  int mid = n / 2;
  int step = 1;
  while (step < n) step *= 2;
  for (;;) {
    step = std::max(step / 2, 1);
    const int c = CompareNamesNoCase(vars_[static_cast<std::size_t>(mid)].Name, name);
    if (c == 0) break;
    mid = c < 0 ? std::min(mid + step, n - 1) : std::max(mid - step, 0);
    if (step == 1) break;
  }
  const std::string& found = vars_[static_cast<std::size_t>(mid)].Name;
  return (ignoreCase ? EqualNoCase(found, name) : found == name) ? mid : -1;
}

int DSPVars::FindVar(const std::string& name) const { return FindVarEx(name, false); }

int DSPVars::FindVarEx(const std::string& name, bool ignoreCase) const {
  if (sorted_) return SearchSorted(name, ignoreCase);
  for (std::size_t i = 0; i < vars_.size(); ++i) {
    const std::string& candidate = vars_[i].Name;
    if (ignoreCase ? EqualNoCase(candidate, name) : candidate == name) return static_cast<int>(i);
  }
  return -1;
}

int DSPVars::FindGroupByName(const std::string& name) const {
  for (std::size_t g = 0; g < groups_.size(); ++g)
    if (groups_[g].Name == name) return static_cast<int>(g);
  return -1;
}

int DSPVars::FindGroupByCode(int loc) const {
  const int code = loc & 0xF0;
  for (std::size_t g = 0; g < groups_.size(); ++g)
    if (groups_[g].VirtualLoc == code) return static_cast<int>(g);
  return -1;
}

// ------------------------------------------------------------ binary table

Result DSPVars::CreateDspVarsV0(const TB& BufTB, bool ReInit) {
  if (!ReInit && !hasTable_) return NoTable("CreateDspVarsV0");
  if (ReInit) {
    StartTables(kBinaryTable);
    for (const FixedGroup& fixed : kFixedGroups) {
      tDspGroup group;
      group.Name = fixed.name;
      group.VirtualLoc = fixed.code;
      groups_.push_back(std::move(group));
    }
  } else {
    tableKind_ = kBinaryTable;
    sorted_ = false;
  }

  const std::string buffer(BufTB.begin(), BufTB.end());
  const std::size_t length = buffer.size();
  if (length < kSignatureBytes) return RaiseError(ZAQ_E_BAD_VAR_TABLE, "");
  const std::string_view signature = std::string_view(buffer).substr(0, kSignatureBytes);
  if (signature != kVarSignature && signature != kHardSignature) return RaiseError(ZAQ_E_BAD_VAR_TABLE, "");

  const CodeTools& code = Standard().Code();
  // Positions count from 1; a coded string is checked to fit before it is
  // decoded, so a damaged table is refused rather than read past its end.
  auto codedFits = [&](std::size_t position) {
    if (position + kCodedLengthBytes - 1 > length) return false;
    const std::size_t size = BufTB[position - 1] | (static_cast<std::size_t>(BufTB[position]) << 8);
    return position + kCodedLengthBytes + size - 1 <= length;
  };
  auto cutShort = [](std::size_t start, const char* what) {
    return "DSPVars:CreateDspVarsV0 " + std::string(what) + " at byte " + std::to_string(start) + " cut short";
  };

  std::size_t position = kSignatureBytes + 1;
  if (!codedFits(position)) return RaiseError(ZAQ_E_BAD_VAR_TABLE, cutShort(position, "description"));
  std::int32_t cursor = static_cast<std::int32_t>(position);
  code.BufferDecodeChaine(buffer, cursor);
  position = static_cast<std::size_t>(cursor);

  while (position < length) {
    const std::size_t start = position;
    if (start + kRecordFixedBytes - 1 > length || !codedFits(start + kRecordFixedBytes))
      return RaiseError(ZAQ_E_BAD_VAR_TABLE, cutShort(start, "record"));
    const std::size_t at = start - 1;
    tDspVar var;
    var.Adr = TBtoLong(TB(BufTB.begin() + static_cast<std::ptrdiff_t>(at + 2),
                          BufTB.begin() + static_cast<std::ptrdiff_t>(at + 6)));
    var.Loc = BufTB[at + 6];
    var.Size = BufTB[at + 7];
    const std::uint8_t attr = BufTB[at + 8];
    cursor = static_cast<std::int32_t>(start + kRecordFixedBytes);
    var.Name = code.BufferDecodeChaine(buffer, cursor);
    position = static_cast<std::size_t>(cursor);
    if (var.Name.empty()) continue;

    if (!(vars_.size() == 1 && vars_[0].Name.empty()) && vars_.size() >= kMaxVars)
      return RaiseError(ZAQ_E_BAD_VAR_TABLE, "DSPVars:CreateDspVarsV0 record at byte " + std::to_string(start) +
                                                 ": more than " + std::to_string(kMaxVars) + " variables");
    var.Attr = ReInit ? attr : (attr != 0 ? kAppendedSetAttr : kAppendedClearAttr);
    var.Group = static_cast<std::int16_t>(FindGroupByCode(var.Loc));
    if (var.Group >= 0) var.GroupName = groups_[static_cast<std::size_t>(var.Group)].Name;
    // In no group is in no group buffer; the others are placed when their
    // group is resolved.
    var.Pos = kNoPosition;
    var.Offset = kNoOffset;
    AddVar(std::move(var));
  }
  return FinishTables();
}

// -------------------------------------------------------------- text table

Result DSPVars::CreateDspVarsV1(const TB& BufTB) {
  StartTables(kTextTable);
  groups_.assign(1, tDspGroup{});
  std::string text = FromWideChars(BufTB);
  const FileToolsObject& files = FileTools();
  if (!files.VirerComment(text, text)) return kOk;

  enum class Section { None, Groups, Vars };
  Section section = Section::None;
  bool sawSection = false;
  // Group 0 exists without a declaration; its line stays 0 until declared.
  std::vector<bool> declared{true};
  std::vector<int> declaredAt{0};
  // The line of the variable at each position of each group, and of each
  // name, for repeats.
  std::vector<std::vector<int>> positionLines(1);
  std::unordered_map<std::string, int> nameLines;

  std::int32_t position = 1;
  std::size_t counted = 0;  // breaks counted up to here (0-based)
  int breaks = 0;
  std::string raw;
  try {
    while (files.GetLine(text, position, raw)) {
      const std::size_t next = static_cast<std::size_t>(position) - 1;
      breaks += CountBreaks(text, counted, next);
      counted = next;
      const bool ownBreak = next > 0 && IsBreak(text[next - 1]);
      const TextPlace place(ownBreak ? breaks : breaks + 1);

      std::string line = files.ClearStartEndSpaces(files.ConvertSpaceTab(raw));
      if (line.rfind("//", 0) == 0) continue;

      if (!line.empty() && line[0] == ':') {
        const std::string name = UpperAscii(NextField(line).substr(1));
        if (name == "FILETYPE") {
          const std::string version = NextField(line);
          double value = 0;
          try {
            value = LeadingNumber(version);
          } catch (const RunTimeError&) {
            return RaiseError(ZAQ_E_BAD_VAR_TABLE, "");
          }
          if (value > 1) return RaiseError(ZAQ_E_BAD_VAR_TABLE, "");
        } else if (name == "GROUPS") {
          section = Section::Groups;
          sawSection = true;
        } else if (name == "VARS") {
          section = Section::Vars;
          sawSection = true;
        } else {
          return RaiseError(ZAQ_E_BAD_VAR_TABLE, "");
        }
        continue;
      }

      if (section == Section::Groups) {
        const std::int16_t index = WholeInt16(NextField(line), "group index", place);
        if (index < 0) place.Refuse("group index " + std::to_string(index) + " is negative");
        const auto g = static_cast<std::size_t>(index);
        if (g >= groups_.size()) {
          groups_.resize(g + 1);
          declared.resize(g + 1, false);
          declaredAt.resize(g + 1, 0);
          positionLines.resize(g + 1);
          groups_[g].VirtualLoc = -1;
        }
        tDspGroup& group = groups_[g];
        group.Name = NextField(line);
        group.Loc = LenientLocation(NextField(line), place);
        group.Adr = LenientUnsigned(NextField(line), "group Adr", place);
        group.Size = LenientUnsigned(NextField(line), "group Size", place);
        if (group.Size < 0) place.Refuse("group Size " + std::to_string(group.Size) + " is negative");
        declared[g] = true;
        declaredAt[g] = place.Line();
      } else if (section == Section::Vars) {
        tDspVar var;
        var.Name = NextField(line);
        if (var.Name.empty()) continue;
        var.Size = WholeSize(NextField(line), "Size", place);
        var.Loc = WholeInt16(NextField(line), "Loc", place);
        var.Adr = WholeAddress(NextField(line), "Adr", place);
        var.Group = WholeInt16(NextField(line), "group index", place);
        if (var.Group < 0 || static_cast<std::size_t>(var.Group) >= groups_.size() ||
            !declared[static_cast<std::size_t>(var.Group)])
          place.Refuse("group " + std::to_string(var.Group) + " of " + Quoted(var.Name) + " is not declared");
        var.Pos = WholeInt16(NextField(line), "position", place);
        if (var.Pos < 0) place.Refuse("position " + std::to_string(var.Pos) + " is negative");
        if (!line.empty()) var.Attr = WholeByte(NextField(line), "attribute", place);

        // A second variable of one name could never be reached by name, and
        // a buffer of its group would carry two records that read back as one.
        const auto [named, fresh] = nameLines.try_emplace(var.Name, place.Line());
        if (!fresh)
          place.Refuse("variable " + Quoted(var.Name) + " is already declared on line " +
                       std::to_string(named->second));
        const auto g = static_cast<std::size_t>(var.Group);
        const auto pos = static_cast<std::size_t>(var.Pos);
        std::vector<int>& lines = positionLines[g];
        if (pos < lines.size() && lines[pos] != 0)
          place.Refuse("position " + std::to_string(pos) + " of group " + std::to_string(g) +
                       " is already taken on line " + std::to_string(lines[pos]));
        if (!(vars_.size() == 1 && vars_[0].Name.empty()) && vars_.size() >= kMaxVars)
          place.Refuse("more than " + std::to_string(kMaxVars) + " variables");
        if (lines.size() <= pos) lines.resize(pos + 1, 0);
        lines[pos] = place.Line();
        var.GroupName = groups_[g].Name;
        AddVar(std::move(var));
      }
    }

    if (!sawSection) return RaiseError(ZAQ_E_BAD_VAR_TABLE, "");
    // Every group up to the highest declared holds variables at positions
    // 0, 1, ... without gaps, so that the group buffer is laid out in full.
    for (std::size_t g = 0; g < groups_.size(); ++g) {
      const std::string group = "group " + std::to_string(g) + " " + Quoted(groups_[g].Name) +
                                (declaredAt[g] > 0 ? " (line " + std::to_string(declaredAt[g]) + ")" : "");
      const std::vector<std::int16_t>& slots = groups_[g].VarIdx;
      if (slots.empty()) throw TableRefused{"DSPVars:CreateDspVarsV1 " + group + " holds no variable"};
      const auto gap = std::find(slots.begin(), slots.end(), kUnsetPosition);
      if (gap != slots.end())
        throw TableRefused{"DSPVars:CreateDspVarsV1 " + group + " has no variable at position " +
                           std::to_string(gap - slots.begin())};
    }
  } catch (const TableRefused& refused) {
    return RaiseError(ZAQ_E_BAD_VAR_TABLE, refused.text);
  }
  return FinishTables();
}

// ------------------------------------------------------------------ failures

namespace {

std::string NoTableText(const ReportingObject& source, const char* member) {
  return std::string(source.TypeName()) + ":" + member + " no variable table loaded";
}

}  // namespace

Result RequireVariableTable(const MachineLink& machine, const ReportingObject& source, const char* member) {
  const auto vars = machine.DSPVars();
  if (!vars) throw RunTimeError(kRtObjectNotSet, std::string(source.TypeName()) + ": no variable table object");
  if (vars->HasTable()) return kOk;
  return ReportThrough(machine.Upgrade(), source, ZAQ_E_NO_VARIABLE, NoTableText(source, member));
}

Result DSPVars::NoTable(const char* operation) const {
  return RaiseError(ZAQ_E_NO_VARIABLE, NoTableText(*this, operation));
}

Result DSPVars::NoGroup(const char* operation, const std::string& name) const {
  return RaiseError(ZAQ_E_NO_VARIABLE, std::string("DSPVars:") + operation + " no group " + Quoted(name));
}

}  // namespace zaq
