// SPDX-License-Identifier: Apache-2.0
// Identification: which unit is at the other end of the link, and where its
// tables lie. Units without protocol information sit at fixed places; units
// with it answer numbered items and carry a typed global information block.
#include <array>

#include "zaq/machine/Machine.h"
#include "zaq/frame/AnsiCase.h"
#include "zaq/frame/NumberText.h"
#include "zaq/frame/PCInfo.h"
#include "zaq/frame/IFAT.h"
#include "zaq/frame/IPreset.h"
#include "zaq/frame/LinkWatch.h"
#include "zaq/services/Tools.h"
#include "zaq/tables/Password.h"

namespace zaq {
namespace {

constexpr std::uint8_t kBlockMarker = 0x83;
constexpr std::uint8_t kLegacyLoc = 0x18;
constexpr std::int32_t kLegacyBlockAdr = -12288;  // 0xD000 sign-extended
constexpr std::int32_t kLegacyIdentAdr = 0x9000;
constexpr int kLegacyIdentBlockSize = 33;
constexpr int kLegacyIdentitySize = 128;
constexpr int kType0QuickBody = 125;
constexpr int kType1QuickBody = 134;

std::uint8_t ByteAt(const TB& tb, std::size_t index) {
  Require(index < tb.size(), kRtSubscript, "reply shorter than expected");
  return tb[index];
}

// Characters [from, from + count) of a body, cut at the first NUL.
std::string TextField(const TB& body, std::size_t from, std::size_t count) {
  Require(from + count <= body.size(), kRtSubscript, "body shorter than its layout");
  std::string text;
  for (std::size_t i = from; i < from + count && body[i] != 0; ++i)
    text.push_back(static_cast<char>(body[i]));
  return text;
}

std::string RawChars(const TB& body, std::size_t from, std::size_t count) {
  Require(from + count <= body.size(), kRtSubscript, "body shorter than its layout");
  return std::string(body.begin() + static_cast<std::ptrdiff_t>(from),
                     body.begin() + static_cast<std::ptrdiff_t>(from + count));
}

std::string VersionText(const TB& body, std::size_t from) {
  return std::to_string(ByteAt(body, from)) + "." + std::to_string(ByteAt(body, from + 1)) + "." +
         std::to_string(ByteAt(body, from + 2));
}

// The project type of the legacy identification block, when it names one.
std::optional<std::string> LegacyProjectType(const TB& block) {
  if (ByteAt(block, 8) == '.') {
    if (ByteAt(block, 3) == 0 && ByteAt(block, 2) == 1) return std::nullopt;
    return RawChars(block, 2, 4);
  }
  if (ByteAt(block, 29) == '.') return RawChars(block, 8, 4);
  return std::nullopt;
}

bool LegacyBlockValid(const TB& block) {
  return block.size() >= 2 && block[0] == 0xAA && block[1] == 0x33;
}

// The engine number of a legacy unit: the bytes of the first two characters
// of the project type in their 16-bit form, added in an 8-bit sum.
std::uint8_t LegacyEngineNumber(const std::string& projectType) {
  int sum = 0;
  for (std::size_t i = 0; i < 2 && i < projectType.size(); ++i) {
    const std::uint16_t code = Utf16OfAnsi(static_cast<std::uint8_t>(projectType[i]));
    sum += (code & 0xFF) + (code >> 8);
    Require(sum <= 255, kRtOverflow, "engine number overflow");
  }
  if (sum < 128) sum += 128;
  return static_cast<std::uint8_t>(sum);
}

const StandardTools& Std() { return *Tools().Standard; }

}  // namespace

Result Machine::ReadProtocolInfo() {
  auto link = LinkOrFail();
  protocoleVersion_ = 0;
  TB reply;
  if (Result r = link->GetInfo(reply, 0); r != 0) return r;
  if (reply.size() < 4) return 0;
  if (reply[0] == 'K' && reply[1] == 'Z' && reply[2] == 'N') {
    // major "." minor, both in decimal: 3 and 10 give 3.10, that is 3.1.
    // A reply without its fifth character is read as minor 0.
    const int major = reply[3];
    const int minor = reply.size() > 4 ? reply[4] : 0;
    protocoleVersion_ = LeadingNumber(std::to_string(major) + "." + std::to_string(minor));
  }
  TB count;
  if (Result r = link->GetInfo(count, 3); r != 0) return r;
  const int kernel = ByteAt(count, 0) + 3;
  Require(kernel <= 255, kRtOverflow, "kernel item count overflow");
  kernelInfoCount_ = static_cast<std::uint8_t>(kernel);
  if (Result r = link->GetInfo(count, 130); r != 0) return r;
  const int flash = ByteAt(count, 0) + 3;
  Require(flash <= 255, kRtOverflow, "flash item count overflow");
  flashInfoCount_ = static_cast<std::uint8_t>(flash);
  return 0;
}

Result Machine::GetInfoBlockLocation(std::uint8_t& Loc, std::int32_t& Adr) {
  auto link = LinkOrFail();
  if (Result r = link->ReadAutoError(); r != 0) return r;
  if (link->Ae().AE_TimeOut) return RaiseError(ZAQ_E_LINK_TIMEOUT, "");
  // Asked again, the items must answer again: a failure here is the link's,
  // never a unit without protocol information.
  if (Result r = ReadProtocolInfo(); r != 0) return r;
  if (protocoleVersion_ == 0) {
    Loc = kLegacyLoc;
    Adr = kLegacyBlockAdr;
    return 0;
  }
  if (link->Ae().AE_IsInKernel) return RaiseError(ZAQ_E_UNIDENTIFIED, "");
  if (flashInfoCount_ < 4) return RaiseError(ZAQ_E_UNIDENTIFIED, "");
  TB place;
  if (Result r = link->GetInfo(place, 131); r != 0) return r;
  if (place.size() != 3) return RaiseError(ZAQ_E_UNIDENTIFIED, "");
  Loc = place[0];
  Adr = Std().BytesToLong(place[1], place[2]);
  return 0;
}

Result Machine::ReadKernelItems(DeviceLink& link) {
  PCInfo& info = *info_;
  TB item;
  auto ask = [&](std::int16_t number) { return link.GetInfo(item, number); };
  if (kernelInfoCount_ != 0) {
    if (Result r = ask(1); r != 0) return r;
    info.Value("KernelType", Variant::Byte(ByteAt(item, 0)));
    if (kernelInfoCount_ >= 2) {
      if (Result r = ask(2); r != 0) return r;
      info.Value("KernelVersion", Variant::Byte(ByteAt(item, 0)));
      if (kernelInfoCount_ >= 4) {
        if (Result r = ask(4); r != 0) return r;
        info.Value("SerialNumber", Variant::Bytes(item));
        if (kernelInfoCount_ >= 5) {
          if (Result r = ask(5); r != 0) return r;
          info.Value("HardType", Variant::Byte(ByteAt(item, 0)));
          if (kernelInfoCount_ >= 6) {
            if (Result r = ask(6); r != 0) return r;
            info.Value("HardVersion", Variant::Byte(ByteAt(item, 0)));
          }
        }
      }
    }
  }
  if (flashInfoCount_ == 0) return 0;
  if (Result r = ask(128); r != 0) return r;
  info.Value("FlashType", Variant::Byte(ByteAt(item, 0)));
  if (flashInfoCount_ < 2) return 0;
  if (Result r = ask(129); r != 0) return r;
  info.Value("FlashVersion", Variant::Byte(ByteAt(item, 0)));
  if (flashInfoCount_ < 5) return 0;
  if (Result r = ask(132); r != 0) return r;
  info.Value("RelocSlotLoc", Variant::Byte(ByteAt(item, 0)));
  info.Value("RelocSlotAdr", Variant::Long(Std().BytesToLong(ByteAt(item, 1), ByteAt(item, 2))));
  return 0;
}

Result Machine::ReadKernelInfo() {
  return Trapped("ReadKernelInfo", [&]() -> Result {
    ProgressScope progress(LinkOrFail());
    ResetTablesRead();
    if (Result r = ReadProtocolInfo(); r != 0) return r;
    PCInfo& info = *info_;
    for (const char* key :
         {"KernelType", "KernelVersion", "HardType", "HardVersion", "FlashType", "FlashVersion"})
      info.Value(key, Variant::Int16(0));
    info.Value("RelocSlotLoc", Variant::Int16(24));
    info.Value("RelocSlotAdr", Variant::Int16(-19968));
    if (protocoleVersion_ != 0) return ReadKernelItems(*watch_);
    TB serial;
    if (Result r = watch_->Read(serial, 0, 0, 0, 0, 32, -24324, 1, 4, 1); r != 0) return r;
    serialNumber_ = HexText(serial);
    return 0;
  });
}

Result Machine::ReadInfo(std::optional<std::uint8_t> aLoc, std::optional<std::int32_t> aAdr) {
  return Trapped("ReadInfo", [&]() -> Result {
    ProgressScope progress(LinkOrFail());
    if (infoRead_) return 0;
    if (Result r = ReadKernelInfo(); r != 0) return r;
    ResetTablesRead();
    std::uint8_t loc = 0;
    std::int32_t adr = 0;
    if (aLoc && aAdr) {
      loc = *aLoc;
      adr = *aAdr;
    } else if (Result r = GetInfoBlockLocation(loc, adr); r != 0) {
      return r;
    }
    info_->Value("GlobalInformationLoc", Variant::Byte(loc));
    info_->Value("GlobalInformationAdr", Variant::Long(adr));
    if (Result r = ReadGlobalInformation(); r != 0) return r;
    if (Result r = ReadPCInfoFile(); r != 0) return r;
    const std::uint64_t mark = LinkMark();
    Result r = pwd_->ReadPasswords();
    // A link that failed on the way leaves the unit to identify again.
    if (r != 0 && LinkFailedSince(mark)) return r;
    if (r != 0) r = RaiseError(ZAQ_E_UNIDENTIFIED, "");
    infoRead_ = true;
    return r;
  });
}

Result Machine::ReadGlobalInformation() {
  return Trapped("ReadGlobalInformation", [&]() -> Result {
    ProgressScope progress(LinkOrFail());
    ResetTablesRead();
    // What the kernel items say is not needed here, but a link that fails
    // to answer them ends the reading.
    const std::uint64_t mark = LinkMark();
    if (Result r = ReadKernelInfo(); r != 0 && LinkFailedSince(mark)) return r;
    const std::uint8_t loc = info_->Value("GlobalInformationLoc").AsByte();
    const std::int32_t adr = info_->Value("GlobalInformationAdr").AsLong();
    info_->Value("UpgraderCompatibility", Variant::Text("0.0"));
    TB header;
    if (Result r = watch_->Read(header, 0, 0, 0, 0, loc, adr, 1, 3, 1); r != 0) return r;
    if (ByteAt(header, 0) != kBlockMarker) {
      if (protocoleVersion_ == 0) return ReadLegacyGlobalInfo();
      return RaiseError(ZAQ_E_UNIDENTIFIED, "");
    }
    const std::int32_t length = ByteAt(header, 2);
    switch (ByteAt(header, 1)) {
      case 0: return ReadGlobalInfoType0(loc, adr, length);
      case 1: return ReadGlobalInfoType1(loc, adr, length);
      case 2: return ReadGlobalInfoType2(loc, adr, length);
      default: return ZAQ_E_UNIDENTIFIED;  // an unknown block type is not reported
    }
  });
}

Result Machine::ReadGlobalInfoType1(std::uint8_t Loc, std::int32_t Adr, std::int32_t L) {
  if (L < 20) return RaiseError(ZAQ_E_UNIDENTIFIED, "");
  globalInformationType_ = 1;
  TB body;
  if (Result r = watch_->Read(body, 0, 0, 0, 0, Loc, Adr + 3, 1, L, 1); r != 0) return r;
  return ParseGlobalInfoType1(body);
}

Result Machine::ReadGlobalInfoType2(std::uint8_t Loc, std::int32_t Adr, std::int32_t L) {
  if (L < 138) return RaiseError(ZAQ_E_UNIDENTIFIED, "");
  globalInformationType_ = 2;
  TB body;
  if (Result r = watch_->Read(body, 0, 0, 0, 0, Loc, Adr + 3, 1, L, 1); r != 0) return r;
  return ParseGlobalInfoType2(body);
}

Result Machine::ParseGlobalInfoType1(const TB& body) {
  info_->Value("EngineNumRequired", Variant::Byte(ByteAt(body, 0)));
  info_->Value("ProjectType", Variant::Text(RawChars(body, 1, 4)));
  info_->Value("PCFatPage1", Variant::Byte(ByteAt(body, 5)));
  info_->Value("PresetFatPage1", Variant::Byte(ByteAt(body, 6)));
  info_->Value("FatType", Variant::Byte(ByteAt(body, 7)));
  MakeStores(info_->Value("FatType").AsByte() != 0);
  return 0;
}

Result Machine::ParseGlobalInfoType2(const TB& body) {
  if (Result r = ParseGlobalInfoType1(body); r != 0) return r;
  info_->Value("UpgraderCompatibility", Variant::Text(DottedVersion(ByteAt(body, 134), ByteAt(body, 135))));
  info_->Value("SoftwareCompatibility", Variant::Text(DottedVersion(ByteAt(body, 136), ByteAt(body, 137))));
  return 0;
}

Result Machine::ReadLegacyIdentBlock(DeviceLink& link, TB& block) {
  TB first, rest;
  if (Result r = link.Read(first, 0, 0, 0, 0, kLegacyLoc, 0xFFFF, 1, 1, 1); r != 0) return r;
  if (Result r = link.Read(rest, 0, 0, 0, 0, kLegacyLoc + 1, 0, 1, kLegacyIdentBlockSize - 1, 1);
      r != 0)
    return r;
  block = first;
  block.insert(block.end(), rest.begin(), rest.end());
  Require(block.size() == kLegacyIdentBlockSize, kRtSubscript, "short identification block");
  return 0;
}

Result Machine::ReadHostSerialNumber() {
  const std::int32_t size = info_->Value("HostSerialNumberSize").AsLong();
  const std::int32_t loc = info_->Value("KernelLoc").AsLong();
  const std::int32_t adr = info_->Value("HostSerialNumber").AsLong();
  TB serial;
  if (Result r = watch_->Read(serial, 0, 0, 0, 0, loc, adr, 1, size, 1); r != 0) return r;
  serialNumber_ = HexText(serial);
  return 0;
}

Result Machine::ReadLegacyGlobalInfo() {
  globalInformationType_ = 0;
  MakeStores(false);
  TB block;
  if (Result r = ReadLegacyIdentBlock(*watch_, block); r != 0) return r;
  const std::string projectType = LegacyProjectType(block).value_or("    ");
  info_->Value("ProjectType", Variant::Text(projectType));
  info_->Value("EngineNumRequired", Variant::Byte(LegacyEngineNumber(projectType)));
  info_->Value("PCFatPage1", Variant::Int16(8));
  pcFiles_->Loc(8);
  userPresets_->Loc(Variant::Bytes({17, 18, 19, 20}));
  factoryPresets_->Loc(Variant::Bytes({13, 14}));
  info_->Value("HostSerialNumberSize", Variant::Int16(4));
  info_->Value("KernelLoc", Variant::Int16(32));
  info_->Value("HostSerialNumber", Variant::Int16(-24324));
  info_->Value("SetUpgradeScreenLoc", Variant::Int16(22));
  info_->Value("SetUpgradeScreenAdr", Variant::Int16(1025));
  info_->Value("UpgradeScreenTextLoc", Variant::Int16(22));
  info_->Value("UpgradeScreenTextAdr", Variant::Int16(1026));
  info_->Value("UpgradeScreenTextLen", Variant::Int16(43));
  return ReadHostSerialNumber();
}

Result Machine::ReadGlobalInfoType0(std::uint8_t Loc, std::int32_t Adr, std::int32_t L) {
  globalInformationType_ = 0;
  MakeStores(false);
  if (Result r = ReadLegacyGlobalInfo(); r != 0) return r;
  if (L < 6) return RaiseError(ZAQ_E_UNIDENTIFIED, "");
  TB body;
  if (Result r = watch_->Read(body, 0, 0, 0, 0, Loc, Adr + 3, 1, L, 1); r != 0) return r;
  const std::int32_t table = Std().BytesToLong(ByteAt(body, 1), ByteAt(body, 2));
  const std::int32_t recordLength = ByteAt(body, 4);
  info_->Value("PCFatPage1", Variant::Byte(ByteAt(body, 5)));
  info_->Value("EngineNumRequired", Variant::Byte(0));
  pcFiles_->Loc(ByteAt(body, 5));
  const auto& str = *Tools().CZAQString;
  TB record;
  if (Result r = watch_->Read(record, 0, 0, 0, 0, Loc, table, 1, recordLength, 1); r != 0)
    return r;
  if (!record.empty() && record[0] == 'U')
    userPresets_->Loc(Variant::Bytes(str.MidTB(record, 2, ByteAt(record, 1))));
  if (Result r = watch_->Read(record, 0, 0, 0, 0, Loc, table + recordLength, 1, recordLength, 1);
      r != 0)
    return r;
  if (!record.empty() && record[0] == 'U')
    factoryPresets_->Loc(Variant::Bytes(str.MidTB(record, 2, ByteAt(record, 1))));
  return ReadHostSerialNumber();
}

Result Machine::QuickInfo(std::string& ProjectType, std::string& ProjectName,
                          std::string& ProjectSubName, std::string& Identity, std::string& Version,
                          std::uint8_t& HardType, std::uint8_t& HardVersion) {
  return Trapped("QuickInfo", [&]() -> Result {
    auto link = LinkOrFail();
    ProgressScope progress(link);
    TB item;
    if (Result r = link->GetInfo(item, 1); r != 0) return r;
    const std::uint8_t kernelType = item.size() == 1 ? item[0] : 0;
    std::uint8_t loc = kLegacyLoc;
    std::int32_t adr = 0xD000;
    if (kernelType != 0) {
      if (Result r = link->GetInfo(item, 5); r != 0) return r;
      HardType = ByteAt(item, 0);
      if (Result r = link->GetInfo(item, 6); r != 0) return r;
      HardVersion = ByteAt(item, 0);
      if (Result r = link->GetInfo(item, 131); r != 0) return r;
      if (item.size() == 3) {
        loc = item[0];
        adr = Std().BytesToLong(item[1], item[2]);
      } else if (HardType == 0) {
        loc = 24;
      } else if (HardType == 1) {
        loc = 64;
      } else {
        return 0;
      }
    } else {
      HardType = 0;
      HardVersion = 0;
    }
    TB header;
    if (Result r = link->Read(header, 0, 0, 0, 0, loc, adr, 1, 3, 1); r != 0) return r;
    if (ByteAt(header, 0) == kBlockMarker) {
      const int type = ByteAt(header, 1);
      const int length = ByteAt(header, 2);
      // Where the five texts lie in the body of each block type.
      struct Layout {
        int bodyLength, projectType, version, name, subName, identity;
      };
      static constexpr Layout kType0{kType0QuickBody, 6, 10, 13, 61, 77};
      static constexpr Layout kTyped{kType1QuickBody, 1, 19, 22, 70, 86};
      const Layout& layout = type == 0 ? kType0 : kTyped;
      if (length >= layout.bodyLength) {
        TB body;
        if (Result r = link->Read(body, 0, 0, 0, 0, loc, adr + 3, 1, layout.bodyLength, 1); r != 0) return r;
        ProjectType = RawChars(body, static_cast<std::size_t>(layout.projectType), 4);
        Version = VersionText(body, static_cast<std::size_t>(layout.version));
        ProjectName = TextField(body, static_cast<std::size_t>(layout.name), 48);
        ProjectSubName = TextField(body, static_cast<std::size_t>(layout.subName), 16);
        Identity = TextField(body, static_cast<std::size_t>(layout.identity), 48);
        return 0;
      }
    }
    if (kernelType != 0) return QuickInfoNoBlock(ProjectType, ProjectName, ProjectSubName);
    return QuickInfoLegacy(ProjectType, ProjectName, ProjectSubName, Identity, Version);
  });
}

Result Machine::QuickInfoNoBlock(std::string& ProjectType, std::string& ProjectName,
                                 std::string& ProjectSubName) {
  ProjectType.clear();
  return LookupProjectName("", ProjectName, ProjectSubName);
}

Result Machine::QuickInfoLegacy(std::string& ProjectType, std::string& ProjectName,
                                std::string& ProjectSubName, std::string& Identity,
                                std::string& Version) {
  ProjectType.clear();
  Identity.clear();
  Version = "0.0.0";
  TB block;
  if (Result r = ReadLegacyIdentBlock(*watch_, block); r != 0) return r;
  if (LegacyBlockValid(block)) ProjectType = LegacyProjectType(block).value_or("");
  LookupProjectName(ProjectType, ProjectName, ProjectSubName);
  TB identity;
  if (Result r = watch_->Read(identity, 0, 0, 0, 0, kLegacyLoc, kLegacyIdentAdr, 1,
                                  kLegacyIdentitySize, 1);
      r != 0)
    return r;
  if (identity.size() >= 3 && identity[0] == 'K' && identity[1] == 'Z' && identity[2] == 'N')
    Identity = TextField(identity, 3, identity.size() - 3);
  return 0;
}

Result Machine::LookupProjectName(const std::string& projectType, std::string& name,
                                  std::string& subName) const {
  struct Product {
    const char* type;
    const char* name;
    const char* subName;
    bool suffix;
  };
  static constexpr Product kProducts[] = {
      {"PT01", "Studio Engine", "@ FM", false},     {"PT02", "Studio Engine", "@ NET", false},
      {"PT03", "Studio Engine", "@ AM", false},     {"PT04", "Tone Shaper", "@ FM", true},
      {"PT05", "Tone Shaper", "@ NET", true},       {"PT06", "Tone Shaper Twin", "@ FM", true},
      {"PT07", "Tone Shaper Twin", "@ NET", true},  {"PT08", "Carrier Stamper", "@ FM", true},
      {"PT09", "Speech Polisher", "@ Broadcast", true},
  };
  for (const auto& product : kProducts) {
    if (projectType == product.type) {
      name = product.name;
      if (product.suffix && protocoleVersion_ == 0) name += " in ZAQ";
      subName = product.subName;
      return 0;
    }
  }
  name = "Unknown Product";
  subName = "Unknown Version";
  return 0;
}

}  // namespace zaq
