// SPDX-License-Identifier: Apache-2.0
// zaqctl info: what identification found.
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <ostream>
#include <vector>

#include "zaq/frame/NumberText.h"
#include "zaq/frame/IFAT.h"
#include "zaq/frame/IPreset.h"
#include "zaq/frame/PCInfo.h"
#include "zaqctl/commands/Commands.h"
#include "zaqctl/output/Text.h"

namespace zaqctl {
namespace {

// A description key as JSON: numbers as numbers (a 16-bit pattern as the
// unsigned number it stands for, 0x93C0 as 37824), texts as UTF-8, byte
// arrays as hexadecimal text, lists as arrays; absent keys as null.
Json KeyJson(const zaq::Variant& value) {
  using Kind = zaq::Variant::Kind;
  switch (value.kind()) {
    case Kind::Empty:
    case Kind::Null: return nullptr;
    case Kind::Byte: return value.AsLong();
    case Kind::Int16: return static_cast<std::uint16_t>(value.AsInt16());
    case Kind::Int32: return Unsigned16(value.AsLong());
    case Kind::Text: return ToUtf8(value.AsText());
    case Kind::Bytes: return zaq::HexText(value.AsBytes());
    case Kind::List: {
      Json list = Json::array();
      for (const auto& item : value.AsList()) list.push_back(KeyJson(item));
      return list;
    }
  }
  return nullptr;
}

// A key that holds a number (a 16-bit pattern unsigned); null otherwise.
Json NumberJson(const zaq::Variant& value) {
  return value.IsNumber() ? KeyJson(value) : Json(nullptr);
}

// A key that holds an address, as the device link takes it; null otherwise.
Json AdrJson(const zaq::Variant& value) { return value.IsNumber() ? Json(Address(value.AsLong())) : Json(nullptr); }

// A version key: its text, or its number in decimal; null when absent.
Json VersionJson(const zaq::Variant& value) {
  if (value.kind() == zaq::Variant::Kind::Text) return ToUtf8(value.AsText());
  if (value.IsNumber()) return std::to_string(value.AsLong());
  return nullptr;
}

Json PagesJson(const zaq::Variant& pages) {
  Json list = Json::array();
  for (const std::uint8_t page : pages.AsBytes()) list.push_back(page);
  return list;
}

std::string PagesText(const Json& pages) {
  std::string text;
  for (const auto& page : pages) text += (text.empty() ? "" : ", ") + page.dump();
  return text.empty() ? "none" : text;
}

Json InfoJson(Session& session) {
  zaq::Machine& machine = session.Machine();
  zaq::PCInfo& info = *machine.Info();
  auto key = [&](const char* name) { return NumberJson(info.Value(name)); };
  auto version = [&](const char* name) { return VersionJson(info.Value(name)); };
  std::string name, subName;
  const zaq::Variant projectType = info.Value("ProjectType");
  machine.LookupProjectName(projectType.IsNull() ? "" : projectType.AsText(), name, subName);
  std::string serial = machine.SerialNumber();
  if (serial.empty() && info.Value("SerialNumber").kind() == zaq::Variant::Kind::Bytes)
    serial = zaq::HexText(info.Value("SerialNumber").AsBytes());
  Json j;
  j["product"] = ToUtf8(name);
  j["sub_name"] = ToUtf8(subName);
  j["project_type"] = projectType.kind() == zaq::Variant::Kind::Text ? Json(ToUtf8(projectType.AsText())) : Json(nullptr);
  j["serial_number"] = TextOrNull(serial);
  // A legacy unit has no protocol information: stored as 0.
  char protocol[32];
  std::snprintf(protocol, sizeof protocol, "%g", machine.StoredProtocoleVersion());
  j["protocol_version"] = machine.StoredProtocoleVersion() == 0 ? Json(nullptr) : Json(protocol);
  j["kernel"] = {{"type", key("KernelType")}, {"version", version("KernelVersion")}};
  j["hardware"] = {{"type", key("HardType")}, {"version", version("HardVersion")}};
  j["flash"] = {{"type", key("FlashType")}, {"version", version("FlashVersion")}};
  j["kernel_items"] = machine.KernelInfoCount();
  j["flash_items"] = machine.FlashInfoCount();
  j["global_information"] = {{"type", machine.GlobalInformationType()},
                             {"loc", key("GlobalInformationLoc")},
                             {"adr", AdrJson(info.Value("GlobalInformationAdr"))}};
  j["compatibility"] = {{"upgrader", version("UpgraderCompatibility")},
                        {"software", version("SoftwareCompatibility")}};
  j["engine_required"] = key("EngineNumRequired");
  j["relocation_slot"] = {{"loc", key("RelocSlotLoc")}, {"adr", AdrJson(info.Value("RelocSlotAdr"))}};
  j["pc_file_table_page"] = key("PCFatPage1");
  j["preset_file_table_page"] = key("PresetFatPage1");
  j["file_table_format"] = key("FatType");
  j["pc_files"] = machine.PCFiles() ? machine.PCFiles()->TypeName() : "";
  j["user_presets"] = machine.UserPresets() ? machine.UserPresets()->TypeName() : "";
  j["factory_presets"] = machine.FactoryPresets() ? machine.FactoryPresets()->TypeName() : "";
  j["pc_files_loc"] = machine.PCFiles() ? machine.PCFiles()->Loc() : 0;
  j["user_preset_pages"] = machine.UserPresets() ? PagesJson(machine.UserPresets()->Loc()) : Json::array();
  j["factory_preset_pages"] = machine.FactoryPresets() ? PagesJson(machine.FactoryPresets()->Loc()) : Json::array();
  // A legacy unit keeps no description file, and a current one may have
  // lost it; the host's description stands in for it.
  j["description_file"] = session.HostDescription().empty() ? Json(ToUtf8(kDescriptionPath)) : Json(nullptr);
  j["host_description"] = TextOrNull(session.HostDescription());
  return j;
}

void Row(std::ostream& out, int width, const std::string& label, const std::string& value) {
  char line[256];
  std::snprintf(line, sizeof line, "%-*s %s\n", width, label.c_str(), value.c_str());
  out << line;
}

// What kind of store a store is, in words, from the name of its class
// (which the JSON keeps: peers read it).
std::string StoreKind(const Json& type) {
  const std::string name = type.is_string() ? type.get<std::string>() : "";
  if (name == "FAT") return "a file table";
  if (name == "FATOld") return "a legacy flat file table";
  if (name == "Preset") return "a preset file table";
  if (name == "PresetOld") return "a legacy preset grid";
  return name.empty() ? "no store" : name;
}

std::string StoresText(const Json& j) {
  const std::string user = StoreKind(j["user_presets"]), factory = StoreKind(j["factory_presets"]);
  return "PC files in " + StoreKind(j["pc_files"]) + "; " +
         (user == factory ? "user and factory presets each in " + user
                          : "user presets in " + user + ", factory presets in " + factory);
}

void PrintInfo(const Json& j, std::ostream& out) {
  auto row = [&](const char* label, const std::string& value) { Row(out, 26, label, value); };
  auto pair = [&](const Json& node) { return HexOf(node["type"], 2) + " / " + JsonText(node["version"]); };
  row("Product", JsonText(j["product"]) + " " + JsonText(j["sub_name"]));
  row("Project type", JsonText(j["project_type"]));
  row("Serial number", JsonText(j["serial_number"]));
  row("Protocol version", j["protocol_version"].is_null() ? "none (legacy unit)" : JsonText(j["protocol_version"]));
  row("Kernel type / version", pair(j["kernel"]));
  row("Hardware type / version", pair(j["hardware"]));
  row("Flash type / version", pair(j["flash"]));
  row("Kernel / flash items", JsonText(j["kernel_items"]) + " / " + JsonText(j["flash_items"]));
  const auto& place = j["global_information"];
  row("Global information", "type " + JsonText(place["type"]) + " at " + HexOf(place["loc"], 2) + ":" +
                                HexOf(place["adr"], 4));
  row("Upgrader compatibility", JsonText(j["compatibility"]["upgrader"]));
  row("Software compatibility", JsonText(j["compatibility"]["software"]));
  row("Engine required", JsonText(j["engine_required"]));
  row("Relocation slot", HexOf(j["relocation_slot"]["loc"], 2) + ":" + HexOf(j["relocation_slot"]["adr"], 4));
  row("PC file table page", HexOf(j["pc_file_table_page"], 2));
  row("Preset file table page", HexOf(j["preset_file_table_page"], 2));
  row("File table format", JsonText(j["file_table_format"]));
  row("Stores", StoresText(j));
  row("Store places", "PC files at location " + JsonText(j["pc_files_loc"]) + ", user presets at " +
                          PagesText(j["user_preset_pages"]) + ", factory presets at " +
                          PagesText(j["factory_preset_pages"]));
  row("Description file",
      j["description_file"].is_null() ? "none (legacy flat file table)" : JsonText(j["description_file"]));
  if (!j["host_description"].is_null()) row("Host description", JsonText(j["host_description"]));
}

int ShowInfo(Session& session, std::ostream& out, std::ostream& err) {
  zaq::Machine& machine = session.Machine();
  const int status = session.Identify(err);
  // When identification stopped after the unit named itself (at its
  // description file, say), what it found is still shown beside the failure.
  if (status == 0 || !machine.Info()->Value("ProjectType").IsNull()) {
    const Json j = InfoJson(session);
    if (session.Options().json)
      PrintJson(out, j);
    else
      PrintInfo(j, out);
  }
  return status;
}

const char* KindName(zaq::Variant::Kind kind) {
  using Kind = zaq::Variant::Kind;
  switch (kind) {
    case Kind::Empty: return "empty";
    case Kind::Null: return "null";
    case Kind::Byte: return "byte";
    case Kind::Int16: return "int16";
    case Kind::Int32: return "int32";
    case Kind::Text: return "text";
    case Kind::Bytes: return "bytes";
    case Kind::List: return "list";
  }
  return "";
}

// A text as a quoted UTF-8 literal; quotes, backslashes and control
// characters escaped so that every key stays on one line.
std::string Quoted(const std::string& cp1252) {
  std::string text = "\"";
  for (const char c : ToUtf8(cp1252)) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      text += '\\';
      text += c;
    } else if (c == '\r') {
      text += "\\r";
    } else if (c == '\n') {
      text += "\\n";
    } else if (c == '\t') {
      text += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      text += escaped;
    } else {
      text += c;
    }
  }
  return text + "\"";
}

// A description value for reading: numbers in decimal with their
// hexadecimal form beside, a 16-bit pattern as the unsigned number it
// stands for (0x93C0, as the description writes it, is 37824, never -27712).
std::string Readable(const zaq::Variant& value) {
  using Kind = zaq::Variant::Kind;
  switch (value.kind()) {
    case Kind::Empty: return "<empty>";
    case Kind::Null: return "<null>";
    case Kind::Byte: return std::to_string(value.AsLong());
    case Kind::Int16:
    case Kind::Int32: {
      const long long number = KeyJson(value).get<long long>();
      return std::to_string(number) + " (" + Hex(number, number > 0xFF ? 4 : 2) + ")";
    }
    case Kind::Text: return Quoted(value.AsText());
    case Kind::Bytes: return value.AsBytes().empty() ? "bytes (none)" : "bytes " + zaq::HexText(value.AsBytes());
    case Kind::List: {
      std::string text = "[";
      for (const auto& item : value.AsList()) text += (text.size() > 1 ? ", " : "") + Readable(item);
      return text + "]";
    }
  }
  return "";
}

// The description store key by key, in store order (entry 0, the store's
// unnamed placeholder, left out).
int ShowKeys(Session& session, std::ostream& out, std::ostream& err) {
  zaq::Machine& machine = session.Machine();
  const int status = session.Identify(err);
  const std::vector<zaq::TPCFileVar> entries = machine.Info()->GetAll();
  if (session.Options().json) {
    Json j = Json::array();
    for (std::size_t i = 1; i < entries.size(); ++i)
      j.push_back({{"index", i},
                   {"name", ToUtf8(entries[i].Name)},
                   {"kind", KindName(entries[i].Value.kind())},
                   {"value", KeyJson(entries[i].Value)}});
    PrintJson(out, j);
  } else {
    std::size_t width = 4;
    for (std::size_t i = 1; i < entries.size(); ++i) width = std::max(width, ToUtf8(entries[i].Name).size());
    for (std::size_t i = 1; i < entries.size(); ++i) {
      std::string name = ToUtf8(entries[i].Name);
      name.resize(width, ' ');
      char index[32];
      std::snprintf(index, sizeof index, "%4zu  ", i);
      out << index << name << "  " << Readable(entries[i].Value) << "\n";
    }
  }
  return status;
}

int ShowQuickInfo(Session& session, std::ostream& out, std::ostream& err) {
  std::string projectType, projectName, projectSubName, identity, version;
  std::uint8_t hardType = 0, hardVersion = 0;
  if (zaq::Result r = session.Machine().QuickInfo(projectType, projectName, projectSubName,
                                                  identity, version, hardType, hardVersion);
      r != 0)
    return session.Fail(r, err, "the quick identification of the unit");
  const Json j = {{"project_type", ToUtf8(projectType)},
                  {"product", ToUtf8(projectName)},
                  {"sub_name", ToUtf8(projectSubName)},
                  {"identity", ToUtf8(identity)},
                  {"version", ToUtf8(version)},
                  {"hardware", {{"type", hardType}, {"version", std::to_string(hardVersion)}}}};
  if (session.Options().json) {
    PrintJson(out, j);
    return kExitOk;
  }
  auto row = [&](const char* label, const std::string& value) { Row(out, 24, label, value); };
  row("Project type", j["project_type"].get<std::string>());
  row("Product", j["product"].get<std::string>() + " " + j["sub_name"].get<std::string>());
  row("Identity", j["identity"].get<std::string>());
  row("Version", j["version"].get<std::string>());
  row("Hardware type / version", Hex(hardType, 2) + " / " + std::to_string(hardVersion));
  return kExitOk;
}

}  // namespace

void AddInfoCommand(CLI::App& app, Context& context) {
  auto* info = app.add_subcommand("info", "identify the unit: product, versions, serial number, "
                                          "global information block and compatibility");
  auto quick = std::make_shared<bool>(false);
  info->add_flag("--quick", *quick,
                 "fast product identification only (changes nothing on the unit or in the session)");
  auto keys = std::make_shared<bool>(false);
  info->add_flag("--keys", *keys,
                 "after identification, list the unit's description key by key: index, name and value "
                 "(texts quoted, numbers in decimal with their hexadecimal form, 16-bit addresses unsigned "
                 "as the description writes them, byte arrays in hexadecimal, lists in brackets); with "
                 "--json an array of {index, name, kind, value}")
      ->excludes("--quick");
  info->footer(
      "Examples:\n  zaqctl info\n  zaqctl --unit demo-legacy info --quick --json\n  zaqctl info --keys");
  info->callback([&context, quick, keys] {
    context.WithSession([&](Session& session) {
      if (*keys) return ShowKeys(session, *context.out, *context.err);
      return *quick ? ShowQuickInfo(session, *context.out, *context.err)
                    : ShowInfo(session, *context.out, *context.err);
    });
  });
}

}  // namespace zaqctl
