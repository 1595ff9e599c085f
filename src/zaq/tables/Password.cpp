// SPDX-License-Identifier: Apache-2.0
#include "zaq/tables/Password.h"
#include "zaq/tables/TableSupport.h"

#include <algorithm>
#include <limits>

#include "zaq/frame/IFAT.h"
#include "zaq/frame/NumberText.h"
#include "zaq/frame/PCInfo.h"
#include "zaq/services/Tools.h"
#include "zaq/frame/TextLines.h"

namespace zaq {
namespace {

// The derogations of the built-in description, in bit order, joined by ":".
constexpr const char* kBuiltInDerogs =
    "Derog_AnaIn;Analog Input Level:Derog_DigIn;Digital Input Level:"
    "Derog_AnaOut;Analog Output Level:Derog_DigOut;Digital Output Level:"
    "Derog_TX1;TX1 Output Level:Derog_TX2;TX2 Output Level:Derog_TX;Master TX Level:"
    "Derog_19k;Pilot Level:Derog_TX2Mode;TX2 Output Mode";

constexpr std::uint8_t kValidMark = 0xAA;
// The reader takes this many bytes of each slot, whatever the slot size.
constexpr int kReadChars = 4;

[[noreturn]] void BadDescription(const std::string& what) {
  throw RunTimeError(kRtInvalidCall, "Password: invalid description: " + what);
}

// The table's size is a 16-bit count: a sum that leaves 16 bits is refused
// rather than wrapped into a block of the wrong size.
std::int16_t Fit16(std::int32_t value) {
  if (value < std::numeric_limits<std::int16_t>::min() || value > std::numeric_limits<std::int16_t>::max())
    throw RunTimeError(kRtOverflow, "Password: the table size does not fit 16 bits");
  return static_cast<std::int16_t>(value);
}

std::uint8_t InForceMask(std::size_t index) {
  return index < 8 ? static_cast<std::uint8_t>(0x80u >> index) : 0;
}

// A record whose type or text breaks its image line would put every later
// line out of step when the image is loaded, taking other passwords out of
// force with result 0. The fault names the type, never the text.
std::string ImageLineFault(const tPassword& pw) {
  if (const std::string why = tables::LineFault(pw.Name, false); !why.empty())
    return "the password type '" + pw.Name + "' " + why;
  if (const std::string why = tables::LineFault(pw.Value, false); pw.Active && !why.empty())
    return "the text of " + pw.Name + " " + why;
  return {};
}

}  // namespace

void PassWord::SetLink(const std::shared_ptr<MachineLink>& aMachine) {
  AttachMachine(aMachine);
  ResetRead();
}

Result PassWord::ResetRead() {
  isRead_ = false;
  pwdCount_ = 0;
  passwords_.assign(1, tPassword{});
  derogTexts_.assign(1, std::string{});
  return 0;
}

PassWord::Layout PassWord::ReadLayout(bool withTypes) const {
  const auto info = tables::DescriptionOf(*MachineRef(), TypeName());
  Layout l;
  l.loc = info->Value("PwdLoc").AsByte();
  l.adr = info->Value("PwdAdr").AsLong();
  l.securitySize = info->Value("PwdSecuritySize").AsInt16();
  l.count = info->Value("PwdCount").AsInt16();
  l.size = info->Value("PwdSize").AsInt16();
  l.derogCount = info->Value("PwdDerogCount").AsInt16();
  l.derogSize = info->Value("PwdDerogSize").AsInt16();
  l.validSize = info->Value("PwdValidSize").AsInt16();

  if (l.count < 1) BadDescription("PwdCount is below 1");
  if (l.securitySize < 1) BadDescription("PwdSecuritySize is below 1");
  if (l.validSize < 1) BadDescription("PwdValidSize is below 1");
  if (l.size < 0) BadDescription("PwdSize is negative");
  if (l.derogCount < 0) BadDescription("PwdDerogCount is negative");
  if (l.derogSize < 0) BadDescription("PwdDerogSize is negative");

  if (withTypes) {
    const Variant types = info->Value("PwdType[]");
    if (types.kind() != Variant::Kind::List) BadDescription("PwdType[] is not a list");
    const auto& list = types.AsList();
    if (list.size() < static_cast<std::size_t>(l.count)) BadDescription("PwdType[] is shorter than PwdCount");
    for (std::int16_t i = 0; i < l.count; ++i) l.types.push_back(list[static_cast<std::size_t>(i)].AsText());
  }
  if (l.derogCount > 0) {
    const Variant owners = info->Value("PwdDerogType[]");
    if (owners.kind() != Variant::Kind::List) BadDescription("PwdDerogType[] is not a list");
    const auto& list = owners.AsList();
    if (list.size() < static_cast<std::size_t>(l.derogCount))
      BadDescription("PwdDerogType[] is shorter than PwdDerogCount");
    for (std::int16_t j = 0; j < l.derogCount; ++j) {
      const std::int16_t owner = list[static_cast<std::size_t>(j)].AsInt16();
      if (owner < 0 || owner >= l.count)
        BadDescription("PwdDerogType[] entry " + std::to_string(j) + " is not a password index");
      l.derogTypes.push_back(owner);
    }
  }

  std::int16_t total = Fit16(std::int32_t{l.count} * l.size);
  total = Fit16(std::int32_t{total} + l.securitySize);
  total = Fit16(std::int32_t{total} + Fit16(std::int32_t{l.derogCount} * l.derogSize));
  l.total = Fit16(std::int32_t{total} + l.validSize);
  return l;
}

bool PassWord::LegacyTable() const {
  const auto machine = MachineRef();
  const auto info = tables::DescriptionOf(*machine, TypeName());
  if (machine->GlobalInformationTypeValue() >= 2 && !info->Value("PwdVersion").IsNull()) return false;
  return tables::IsZero(info->Value("HardType"));
}

Result PassWord::ReadPasswords() {
  const auto machine = MachineRef();
  const auto info = tables::DescriptionOf(*machine, TypeName());
  const Variant v = info->Value("PwdVersion");
  Result r = 0;
  if (machine->GlobalInformationTypeValue() >= 2 && !v.IsNull()) {
    const double number = LeadingNumber(v.AsText());
    if (number == 1) {
      version_ = 2;
      r = DefaultInitV2();
    } else {
      version_ = RoundToInt16(number);
    }
  } else if (tables::IsZero(info->Value("HardType"))) {
    version_ = 0;
    r = DefaultInitV0();
  } else {
    version_ = 2;
    r = DefaultInitV2();
  }
  if (r != 0) return r;

  switch (version_) {
    case 0:
      r = ReadPasswordV0();
      break;
    case 2:
      r = ReadPasswordV2();
      break;
    default:
      return RaiseError(ZAQ_E_UNSUPPORTED, std::string(TypeName()) + ":ReadPassword unsupported version");
  }
  if (r == 0) isRead_ = true;
  return r;
}

Result PassWord::DefaultInitV0() { return 0; }

Result PassWord::DefaultInitV2() {
  const auto info = tables::DescriptionOf(*MachineRef(), TypeName());
  info->Value("PwdVersion", Variant::Int16(2));
  info->Value("PwdLoc", Variant::Int16(64));
  info->Value("PwdAdr", Variant::Int16(static_cast<std::int16_t>(0x93C0)));
  info->Value("PwdSecuritySize", Variant::Int16(1));
  info->Value("PwdCount", Variant::Int16(3));
  info->Value("PwdType[]", Variant::ListOf({Variant::Text("Broadcaster"), Variant::Text("User"),
                                            Variant::Text("Preset")}));
  info->Value("PwdSize", Variant::Int16(4));
  info->Value("PwdDerogCount", Variant::Int16(1));
  info->Value("PwdDerogType[]", Variant::ListOf({Variant::Int16(0)}));
  info->Value("PwdDerogSize", Variant::Int16(4));
  info->Value("PwdValidSize", Variant::Int16(1));
  version_ = 2;
  std::string derogs = kBuiltInDerogs;
  std::replace(derogs.begin(), derogs.end(), ':', '\r');
  derogTexts_.assign(1, derogs);
  return 0;
}

Result PassWord::ReadPasswordV0() {
  return RaiseError(ZAQ_E_UNSUPPORTED, std::string(TypeName()) + ":ReadPasswordV0");
}

Result PassWord::ReadPasswordV2() {
  const Layout l = ReadLayout(true);
  const std::size_t total = static_cast<std::size_t>(l.total);
  const std::size_t security = static_cast<std::size_t>(l.securitySize);
  const std::size_t slot = static_cast<std::size_t>(l.size);
  const std::size_t count = static_cast<std::size_t>(l.count);
  if (security + (count - 1) * slot + kReadChars > total)
    BadDescription("the last password slot runs past the end of the table");
  pwdCount_ = l.count;

  TB table;
  if (Result r = Link()->Read(table, 0, 0, 0, 0, l.loc, l.adr, 1, l.total, 1); r != 0) return r;
  if (table.size() < total) throw RunTimeError(kRtSubscript, "Password: the unit's answer is shorter than the table");
  const std::size_t derogStart = security + count * slot;
  const std::size_t derogSize = static_cast<std::size_t>(l.derogSize);

  const bool valid = table[total - 1] == kValidMark;
  passwords_.assign(count, tPassword{});
  derogTexts_.resize(static_cast<std::size_t>(std::max<std::int16_t>(l.derogCount, 1)));

  for (std::size_t i = 0; i < count; ++i) {
    tPassword& pw = passwords_[i];
    pw.Name = l.types[i];
    pw.Active = valid && (table[0] & InForceMask(i)) != 0;
    const auto first = table.begin() + static_cast<std::ptrdiff_t>(security + i * slot);
    pw.Value.assign(first, first + kReadChars);
    for (std::size_t j = 0; j < l.derogTypes.size(); ++j) {
      if (static_cast<std::size_t>(l.derogTypes[j]) != i) continue;
      std::string& text = derogTexts_[j];
      if (text.empty()) {
        const auto files = MachineRef()->PCFiles();
        if (!files) throw RunTimeError(kRtObjectNotSet, "Password: no PC file table");
        TB data;
        if (Result r = files->ReadFileToTB("\\PCInfo\\" + pw.Name + ".txt", data); r != 0) return r;
        text = TextOf(data);
      }
      if (Result r = ParseDerogList(text, pw.Derogs, pw.DerogCount); r != 0) return r;
      const std::size_t flags = derogStart + j * derogSize;
      for (std::size_t k = 0; k < static_cast<std::size_t>(pw.DerogCount); ++k) {
        // Derogations past the table's bytes have no flag: never granted.
        pw.Derogs[k].Allowed = k / 8 < derogSize && (table[flags + k / 8] >> (k % 8) & 1) != 0;
      }
    }
  }
  return 0;
}

Result PassWord::ParseDerogList(std::string text, std::vector<tDerog>& derogs, std::int16_t& count) const {
  tables::RemoveLineFeeds(text);
  std::vector<tDerog> parsed;
  const auto& standard = *Tools().Standard;
  std::string entry;
  while (!text.empty()) {
    standard.GetFromStringList(text, entry);
    if (entry.empty()) continue;
    if (parsed.size() >= static_cast<std::size_t>(std::numeric_limits<std::int16_t>::max()))
      throw RunTimeError(kRtOverflow, "Password: too many derogations");
    tDerog derog;
    const std::size_t semicolon = entry.find(';');
    derog.Name = entry.substr(0, semicolon);
    if (semicolon != std::string::npos) {
      const std::string rest = entry.substr(semicolon + 1);
      derog.Caption = rest.substr(0, rest.find(';'));
    }
    parsed.push_back(std::move(derog));
  }
  count = static_cast<std::int16_t>(parsed.size());
  if (parsed.empty()) parsed.emplace_back();
  derogs = std::move(parsed);
  return 0;
}

Result PassWord::SendDataToProcessorV0() {
  return RaiseError(ZAQ_E_UNSUPPORTED, std::string(TypeName()) + ":SendDataToProcessorV0");
}

Result PassWord::SendDataToProcessorV2() {
  const Layout l = ReadLayout(false);
  const std::size_t count = static_cast<std::size_t>(l.count);
  if (passwords_.size() < count)
    throw RunTimeError(kRtSubscript, "Password: the table in memory has fewer passwords than the description");
  pwdCount_ = l.count;

  TB table(static_cast<std::size_t>(l.total), 0);
  for (std::size_t i = 0; i < count; ++i)
    if (passwords_[i].Active) table[0] |= InForceMask(i);

  std::size_t p = static_cast<std::size_t>(l.securitySize);
  const std::size_t slot = static_cast<std::size_t>(l.size);
  for (std::size_t i = 0; i < count; ++i) {
    tPassword& pw = passwords_[i];
    // Memory keeps the padding, so it holds what a later read gives back.
    if (pw.Active && pw.Value.size() < slot) pw.Value.resize(slot, '\0');
    for (std::size_t b = 0; b < slot; ++b) table[p++] = pw.Active ? static_cast<std::uint8_t>(pw.Value[b]) : 0;
  }
  const std::size_t derogSize = static_cast<std::size_t>(l.derogSize);
  for (const std::int16_t owner : l.derogTypes) {
    const tPassword& pw = passwords_[static_cast<std::size_t>(owner)];
    const std::size_t valid = std::min(static_cast<std::size_t>(std::max<std::int16_t>(pw.DerogCount, 0)), pw.Derogs.size());
    for (std::size_t byte = 0; byte < derogSize; ++byte, ++p) {
      for (std::size_t bit = 0; bit < 8; ++bit) {
        const std::size_t k = byte * 8 + bit;
        if (pw.Active && k < valid && pw.Derogs[k].Allowed) table[p] |= static_cast<std::uint8_t>(1u << bit);
      }
    }
  }
  table[p + static_cast<std::size_t>(l.validSize) - 1] = kValidMark;
  return Link()->WWrite(0, 0, 0, 1, l.loc, l.adr, 1, table);
}

Result PassWord::ClearPasswords() {
  for (auto& pw : passwords_) {
    pw.Active = false;
    pw.Value.clear();
    for (auto& derog : pw.Derogs) derog.Allowed = false;
  }
  return 0;
}

Result PassWord::ImageText(std::string& text) const {
  text = std::to_string(pwdCount_) + '\r';
  const std::size_t count = std::min(passwords_.size(), static_cast<std::size_t>(std::max<std::int16_t>(pwdCount_, 0)));
  for (std::size_t i = 0; i < count; ++i) {
    const tPassword& pw = passwords_[i];
    if (const std::string fault = ImageLineFault(pw); !fault.empty()) {
      text.clear();
      return RaiseError(ZAQ_E_INCONSISTENT, std::string(TypeName()) + ":BuildFileImage " + fault);
    }
    const std::size_t derogs = std::min(static_cast<std::size_t>(std::max<std::int16_t>(pw.DerogCount, 0)), pw.Derogs.size());
    text += pw.Name + '\r';
    text += (pw.Active ? pw.Value : std::string{}) + '\r';
    text += std::to_string(derogs) + '\r';
    for (std::size_t k = 0; k < derogs; ++k) text += pw.Derogs[k].Name + (pw.Derogs[k].Allowed ? ";1\r" : ";0\r");
  }
  return 0;
}

Result PassWord::BuildFileImage(TB& tb) const {
  const std::string key = MachineRef()->TableFileKey();
  return tables::SealImage([this](std::string& text) { return ImageText(text); }, key, tb);
}

Result PassWord::ParseFileImage(TB& tb) {
  if (pwdCount_ < 1) return 0;
  ClearPasswords();
  // The caller's image stays sealed: its plain text holds the passwords.
  TB plain = tb;
  return ParseImageLines(tables::OpenImageText(plain, MachineRef()->TableFileKey()));
}

Result PassWord::ApplyImageText(const std::string& text) {
  if (pwdCount_ < 1) return 0;
  ClearPasswords();
  return ParseImageLines(text);
}

Result PassWord::ParseImageLines(std::string text) {
  std::vector<tPassword> loaded;
  const Result read = tables::ReadImageText(
      std::move(text),
      [&loaded](tables::ImageLines& lines) -> Result {
        try {
          auto number = [&]() { return RoundToInt16(LeadingNumber(lines.Next())); };
          const std::int16_t n = number();
          if (n < 1) throw tables::MalformedImage{};
          for (std::int16_t r = 0; r < n; ++r) {
            tPassword rec;
            rec.Name = lines.Next();
            rec.Value = lines.Next();
            rec.Active = !rec.Value.empty();
            rec.DerogCount = number();
            if (rec.DerogCount < 0) throw tables::MalformedImage{};
            rec.Derogs.clear();
            for (std::int16_t k = 0; k < rec.DerogCount; ++k) {
              const std::string& entry = lines.Next();
              const std::size_t semicolon = entry.find(';');
              if (semicolon == std::string::npos) throw tables::MalformedImage{};
              tDerog derog;
              derog.Name = entry.substr(0, semicolon);
              derog.Allowed = LeadingNumber(std::string_view(entry).substr(semicolon + 1)) == 1;
              rec.Derogs.push_back(std::move(derog));
            }
            if (rec.Derogs.empty()) rec.Derogs.emplace_back();
            loaded.push_back(std::move(rec));
          }
        } catch (const RunTimeError&) {
          // A number that does not convert is a malformed image, not a fault of ours.
          throw tables::MalformedImage{};
        }
        return 0;
      },
      [this](Result code, const std::string& what) { return RaiseError(code, what); });
  if (read != 0) return read;

  for (const tPassword& rec : loaded) {
    auto target = std::find_if(passwords_.begin(), passwords_.end(),
                               [&](const tPassword& pw) { return pw.Name == rec.Name; });
    if (target == passwords_.end()) continue;
    target->Active = rec.Active;
    target->Value = rec.Value;
    if (target->DerogCount <= 0 || rec.DerogCount <= 0) continue;
    const auto begin = target->Derogs.begin();
    const auto end = begin + std::min(static_cast<std::ptrdiff_t>(target->DerogCount),
                                      static_cast<std::ptrdiff_t>(target->Derogs.size()));
    for (std::int16_t k = 0; k < rec.DerogCount; ++k) {
      const tDerog& derog = rec.Derogs[static_cast<std::size_t>(k)];
      auto found = std::find_if(begin, end, [&](const tDerog& d) { return d.Name == derog.Name; });
      if (found != end) found->Allowed = derog.Allowed;
    }
  }
  return 0;
}

Result PassWord::SaveToFile(TB& tb) {
  if (!isRead_) {
    if (Result r = ReadPasswords(); r != 0) return r;
  }
  return BuildFileImage(tb);
}

Result PassWord::LoadFromFile(TB& tb) {
  if (!isRead_) {
    if (Result r = ReadPasswords(); r != 0) return r;
  }
  if (Result r = ParseFileImage(tb); r != 0) return r;
  switch (version_) {
    case 0:
      return SendDataToProcessorV0();
    case 2:
      return SendDataToProcessorV2();
    default:
      return RaiseError(ZAQ_E_UNSUPPORTED, std::string(TypeName()) + ":LoadFromFile unsupported version");
  }
}

Result PassWord::GetPassword(std::string& aPwd, const std::string& aPwdID) {
  if (!isRead_) {
    if (Result r = ReadPasswords(); r != 0) return r;
  }
  for (const tPassword& pw : passwords_) {
    if (pw.Name != aPwdID) continue;
    aPwd = pw.Active ? pw.Value : std::string{};
    return 0;
  }
  return RaiseError(ZAQ_E_NO_PASSWORD, "password not defined");
}

Result PassWord::SetPassword(const std::string& aPwdID, const std::string& aValue) {
  if (!isRead_) {
    if (Result r = ReadPasswords(); r != 0) return r;
  }
  const auto target = std::find_if(passwords_.begin(), passwords_.end(),
                                   [&](const tPassword& pw) { return pw.Name == aPwdID; });
  if (target == passwords_.end()) return RaiseError(ZAQ_E_NO_PASSWORD, "password not defined");
  if (const std::string fault = tables::LineFault(aValue, false); !fault.empty())
    return RaiseError(ZAQ_E_BAD_TEXT, std::string(TypeName()) + ":SetPassword the text for " + aPwdID + " " + fault);
  target->Value = aValue;
  target->Active = !aValue.empty();
  return 0;
}

Result PassWord::SaveToPCFile(const std::string& path) { return tables::SaveImageToPCFile(*this, path); }

Result PassWord::LoadFromPCFile(const std::string& path) { return tables::LoadImageFromPCFile(*this, path); }

}  // namespace zaq
