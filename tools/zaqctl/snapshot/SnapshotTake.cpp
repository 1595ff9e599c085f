// SPDX-License-Identifier: Apache-2.0
#include "zaqctl/snapshot/SnapshotTake.h"

#include <sodium.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <set>
#include <system_error>

#include "zaq/fat/FAT.h"
#include "zaq/fat/FATOld.h"
#include "zaq/frame/IPreset.h"
#include "zaq/frame/NumberText.h"
#include "zaq/frame/PCInfo.h"
#include "zaq/machine/Machine.h"
#include "zaq/presets/BackupFolder.h"
#include "zaq/services/ResultCodes.h"
#include "zaq/services/Tools.h"
#include "zaq/tables/Actions.h"
#include "zaq/tables/Password.h"
#include "zaq/tables/Schedul.h"
#include "zaq/vars/DSPVarsFile.h"
#include "zaqctl/commands/FilesSupport.h"
#include "zaqctl/commands/TableCommands.h"
#include "zaqctl/output/Text.h"

namespace zaqctl {
namespace {

namespace fs = std::filesystem;

std::string TextOf(const zaq::TB& bytes) { return std::string(bytes.begin(), bytes.end()); }

bool ReadWhole(const fs::path& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

std::string VersionText(const zaq::Variant& value) {
  if (value.kind() == zaq::Variant::Kind::Text) return ToUtf8(value.AsText());
  if (value.IsNumber()) return std::to_string(value.AsLong());
  return "";
}

Json Identity(Session& session) {
  zaq::Machine& machine = session.Machine();
  zaq::PCInfo& info = *machine.Info();
  const zaq::Variant projectType = info.Value("ProjectType");
  const std::string type = projectType.kind() == zaq::Variant::Kind::Text ? projectType.AsText() : "";
  std::string name, subName;
  machine.LookupProjectName(type, name, subName);
  std::string serial = machine.SerialNumber();
  if (serial.empty() && info.Value("SerialNumber").kind() == zaq::Variant::Kind::Bytes)
    serial = zaq::HexText(info.Value("SerialNumber").AsBytes());
  Json versions = Json::object();
  const std::pair<const char*, const char*> keys[] = {
      {"kernel", "KernelVersion"}, {"hardware", "HardVersion"}, {"flash", "FlashVersion"}};
  for (const auto& [label, key] : keys) versions[label] = VersionText(info.Value(key));
  return {{"product", ToUtf8(name)},
          {"project_type", ToUtf8(type)},
          {"serial", ToUtf8(serial)},
          {"generation", session.LegacyFiles() ? "legacy" : "current"},
          {"versions", versions}};
}

// The presets backup, read back from a folder of its own, and each preset's
// values as text: `presets/` and `preset-values/`.
int TakePresets(Session& session, Snapshot& out, std::ostream& err) {
  auto store = session.Machine().UserPresets();
  if (!store) return kExitOk;
  ScratchFolder scratch;
  if (scratch.Path().empty()) {
    err << "zaqctl: failed: cannot make a folder for the presets backup in the temporary folder\n";
    return kExitFailure;
  }
  if (zaq::Result r = store->SaveAllToPC(scratch.Path()); r != 0)
    return session.Fail(r, err, "backing up the user presets");
  std::error_code ec;
  for (fs::directory_iterator it(scratch.Path(), ec), end; !ec && it != end; it.increment(ec)) {
    std::string bytes;
    const std::string name = it->path().filename().string();
    if (!ReadWhole(it->path(), bytes)) {
      err << "zaqctl: failed: cannot read the presets backup's file " << name << "\n";
      return kExitFailure;
    }
    out.items["presets/" + ItemName(name)] = std::move(bytes);
  }
  std::vector<zaq::BackupEntry> entries;
  bool withFlags = false;
  // A store without presets backs up an empty list.
  if (zaq::ReadBackupList(scratch.Path(), entries, withFlags) != 0) return kExitOk;
  zaq::DSPVarsFile& buffers = *session.Machine().DSPVarsFile();
  const zaq::DSPVars& table = *session.Machine().DSPVars();
  for (std::size_t n = 1; n <= entries.size(); ++n) {
    const std::string file = zaq::BackupPresetPath(scratch.Path(), static_cast<std::int32_t>(n));
    const std::string name = fs::path(file).filename().string();
    const auto item = out.items.find("presets/" + ItemName(name));
    if (item == out.items.end()) continue;
    const zaq::TB buffer(item->second.begin(), item->second.end());
    zaq::TB values;
    auto header = std::make_shared<zaq::PresetHeaderInfo>();
    if (zaq::Result r = buffers.ReloadFromBuffer(values, buffer, "Preset", header, false); r != 0)
      return session.Fail(r, err, "reading the values of preset " + ToUtf8(entries[n - 1].Name));
    const std::string stem = name.substr(0, name.rfind('.'));
    out.items["preset-values/" + ItemName(stem) + ".txt"] = "preset = " + ToUtf8(entries[n - 1].Name) +
                                                            "\nbase = " + ToUtf8(header->Factory) + "\n" +
                                                            ValuesText(table, "Preset", values);
  }
  return kExitOk;
}

// The two tables in their line forms; a unit that keeps none has neither.
int TakeTables(Session& session, Snapshot& out, std::ostream& err) {
  zaq::Actions& actions = *session.Machine().Actions();
  if (zaq::Result r = actions.ReadActions(); r != 0) {
    if (NoSuchTable(r, actions.Version())) return kExitOk;
    return session.Fail(r, err, "reading the action table");
  }
  std::string text;
  if (int s = ActionLinesText(session, text, err); s != 0) return s;
  out.items["actions.lines"] = text;
  zaq::Schedul& schedul = *session.Machine().Schedul();
  if (zaq::Result r = schedul.ReadSchedul(); r != 0) {
    if (NoSuchTable(r, schedul.Version())) return kExitOk;
    return session.Fail(r, err, "reading the scheduler");
  }
  if (int s = ScheduleLinesText(session, text, err); s != 0) return s;
  out.items["schedule.lines"] = text;
  return kExitOk;
}

int TakeSettings(Session& session, Snapshot& out, std::ostream& err) {
  zaq::DSPVars& vars = *session.Machine().DSPVars();
  for (const auto& group : vars.Groups()) {
    if (group.Name == "Preset") continue;
    zaq::TB values, buffer;
    if (zaq::Result r = vars.ReadVarsFromMachine(values, group.Name); r != 0)
      return session.Fail(r, err, "reading group " + ToUtf8(group.Name));
    if (zaq::Result r = session.Machine().DSPVarsFile()->SaveToBuffer(values, buffer, group.Name, nullptr); r != 0)
      return session.Fail(r, err, "making the settings buffer of group " + ToUtf8(group.Name));
    const std::string stem = "settings/" + ItemName(group.Name);
    out.items[stem + ".set"] = TextOf(buffer);
    out.items[stem + ".txt"] = ValuesText(vars, group.Name, values);
  }
  return kExitOk;
}

// The password table sealed with the table file key, repeatably: the same
// table gives the same image. Its plain text never leaves this function.
int TakePasswords(Session& session, Snapshot& out, std::ostream& err) {
  zaq::PassWord& pwd = *session.Machine().Pwd();
  if (!pwd.IsRead())
    if (zaq::Result r = pwd.ReadPasswords(); r != 0) {
      if (pwd.LegacyTable()) return kExitOk;
      return session.Fail(r, err, "reading the password table");
    }
  std::string text;
  if (zaq::Result r = pwd.ImageText(text); r != 0) return session.Fail(r, err, "making the password image");
  zaq::TB plain(text.begin(), text.end());
  sodium_memzero(text.data(), text.size());
  const zaq::TB image =
      zaq::Tools().FileTools->ZipAndCryptRepeatable(plain, session.Machine().TableFileKey());
  sodium_memzero(plain.data(), plain.size());
  out.items["passwords.img"] = TextOf(image);
  return kExitOk;
}

std::string HexRun(const std::uint8_t* bytes, std::size_t n) {
  static const char* const kDigits = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < n; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

// The folders and files of a current table, in the order files tree walks
// it: a folder's files, then each of its folders with all below it. A
// folder met twice (a damaged table's loop) is not entered again.
zaq::Result Walk(files::Table& table, const std::string& folder, std::set<std::string>& seen, std::string& lines,
                 std::vector<std::string>& paths) {
  if (!seen.insert(folder).second) return 0;
  std::vector<std::string> folders, names;
  if (zaq::Result r = table.List(folder, folders, names); r != 0) return r;
  for (const std::string& path : names) {
    files::Table::FileInfo info;
    if (zaq::Result r = table.Find(path, info); r != 0) return r;
    const zaq::tFatFile& entry = table.Model().Files[static_cast<std::size_t>(info.slot)];
    lines += "file\t" + FileItemPath(path) + "\t" + std::to_string(info.flags) + "\t" +
             HexRun(entry.Specific.data(), entry.Specific.size()) + "\n";
    paths.push_back(path);
  }
  for (const std::string& path : folders) {
    lines += "folder\t" + FileItemPath(path) + "\n";
    if (zaq::Result r = Walk(table, path, seen, lines, paths); r != 0) return r;
  }
  return 0;
}

int TakeFiles(Session& session, Snapshot& out, std::ostream& err) {
  std::string lines;
  if (auto legacy = std::dynamic_pointer_cast<zaq::FATOld>(session.Machine().PCFiles())) {
    if (zaq::Result r = legacy->ReadFat(); r != 0)
      return session.Fail(r, err, "loading the legacy flat file table");
    for (const auto& entry : legacy->Entries()) {
      if (entry.Name.empty() && entry.Size == 0) continue;
      zaq::TB data;
      if (zaq::Result r = legacy->ReadFileToTB(entry.Name, data); r != 0)
        return session.Fail(r, err, "reading \\" + ToUtf8(entry.Name));
      const std::string item = FileItemPath("\\" + entry.Name);
      lines += "file\t" + item + "\t0\t\n";
      out.items[item] = TextOf(data);
    }
    out.items["files.lines"] = lines;
    return kExitOk;
  }
  files::Table table(session, err);
  if (int s = table.Open("pc", true); s != 0) return s;
  table.Mark();
  std::set<std::string> seen;
  std::vector<std::string> paths;
  if (zaq::Result r = Walk(table, "\\", seen, lines, paths); r != 0)
    return table.Fail(r, "walking the pc file table");
  std::vector<zaq::TB> data;
  if (zaq::Result r = table.Fat().ReadFilesToTB(paths, data, true); r != 0)
    return table.Fail(r, "reading the files of the pc file table");
  for (std::size_t i = 0; i < paths.size() && i < data.size(); ++i) out.items[FileItemPath(paths[i])] = TextOf(data[i]);
  out.fileKey = table.Model().CryptKey;
  out.items["files.lines"] = lines;
  return kExitOk;
}

}  // namespace

std::string ValuesText(const zaq::DSPVars& table, const std::string& group, const zaq::TB& values) {
  std::string text;
  for (const auto& g : table.Groups()) {
    if (g.Name != group) continue;
    for (std::int16_t index : g.VarIdx) {
      if (index < 0 || static_cast<std::size_t>(index) >= table.Vars().size()) continue;
      const auto& v = table.Vars()[static_cast<std::size_t>(index)];
      const auto begin = static_cast<std::size_t>(v.Offset), end = begin + static_cast<std::size_t>(v.Size);
      if (v.Offset < 0 || end > values.size()) continue;
      text += ToUtf8(v.Name) + " = " +
              HexBytes(zaq::TB(values.begin() + static_cast<std::ptrdiff_t>(begin),
                               values.begin() + static_cast<std::ptrdiff_t>(end))) +
              "\n";
    }
  }
  return text;
}

std::string FileItemPath(const std::string& unitPath) {
  std::string item = "files";
  std::size_t start = unitPath.empty() || unitPath[0] != '\\' ? 0 : 1;
  while (start <= unitPath.size()) {
    const std::size_t end = std::min(unitPath.find('\\', start), unitPath.size());
    if (end > start) item += "/" + ItemName(unitPath.substr(start, end - start));
    start = end + 1;
  }
  return item;
}

bool UnitPathOfItem(const std::string& itemPath, std::string& unitPath) {
  if (itemPath.rfind("files/", 0) != 0 || !IsItemPath(itemPath)) return false;
  std::string path;
  std::size_t start = 6;
  while (start <= itemPath.size()) {
    const std::size_t end = std::min(itemPath.find('/', start), itemPath.size());
    std::string name;
    if (!UnitName(itemPath.substr(start, end - start), name)) return false;
    path += "\\" + name;
    start = end + 1;
  }
  unitPath = std::move(path);
  return true;
}

int TakeSnapshot(Session& session, Snapshot& out, std::ostream& err) {
  out = Snapshot();
  if (int s = session.IdentifyWithVars(err); s != 0) return s;
  out.unit = Identity(session);
  for (auto* take : {TakePresets, TakeTables, TakeSettings, TakePasswords, TakeFiles})
    if (int s = take(session, out, err); s != 0) return s;
  return kExitOk;
}

}  // namespace zaqctl
