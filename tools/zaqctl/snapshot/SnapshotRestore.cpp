// SPDX-License-Identifier: Apache-2.0
// zaqctl snapshot restore: brings the unit to the state a snapshot folder
// keeps, in one contact, area by area, writing only what differs from what
// the unit holds. The folder is read and checked whole before the unit is
// opened; everything is compared before the first write. The order of the
// writes (docs/FORMATS.md, "Snapshot restore") keeps every action and
// scheduled entry recalling a preset that exists, however far a cut run got.
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>

#include "zaq/fat/FAT.h"
#include "zaq/frame/NumberText.h"
#include "zaq/frame/PCInfo.h"
#include "zaq/frame/Paths.h"
#include "zaq/machine/Machine.h"
#include "zaq/presets/BackupFolder.h"
#include "zaq/presets/Preset.h"
#include "zaq/services/ResultCodes.h"
#include "zaq/services/Tools.h"
#include "zaq/tables/Password.h"
#include "zaq/tables/TableSupport.h"
#include "zaq/vars/DSPVars.h"
#include "zaq/vars/DSPVarsFile.h"
#include "zaq/vars/PresetHeaderInfo.h"
#include "zaqctl/commands/Commands.h"
#include "zaqctl/commands/FilesSupport.h"
#include "zaqctl/commands/TableCommands.h"
#include "zaqctl/output/Text.h"
#include "zaqctl/session/Interrupt.h"
#include "zaqctl/snapshot/SnapshotFolder.h"

namespace zaqctl {
namespace {

namespace fs = std::filesystem;

// The line text of a table as the unit holds it now: read, then written
// as `actions lines` and `schedule lines` write it.
int ReadActionLines(Session& session, std::string& text, std::ostream& err) {
  if (int s = ReadActionTable(session, err); s != 0) return s;
  return ActionLinesText(session, text, err);
}
int ReadScheduleLines(Session& session, std::string& text, std::ostream& err) {
  if (int s = ReadSchedule(session, err); s != 0) return s;
  return ScheduleLinesText(session, text, err);
}

// The areas in the order they are restored.
const std::vector<std::string> kAreas = {"presets", "tables", "settings", "passwords", "files"};

// The file the variable table is read from; with the description, what a
// run needs before it can do anything else.
const std::string kVariableTablePath = "\\PCBin\\Vars.csv";

zaq::TB Bytes(const std::string& text) { return zaq::TB(text.begin(), text.end()); }
std::string Text(const zaq::TB& bytes) { return std::string(bytes.begin(), bytes.end()); }

bool WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// One change the restore makes (or, with --dry-run, would make).
struct Change {
  std::string area, name, change, detail;
};

// ---- The snapshot's items, checked before the unit is opened ----

// One line of files.lines: a folder, or a file with what is stored of it.
struct FileItem {
  std::string path;  // on the unit, "\PCInfo\PCInfo.txt"
  bool folder = false;
  std::uint8_t flags = 0;
  std::array<std::uint8_t, 4> specific{};
  std::string bytes;  // as stored
};

struct Items {
  std::map<std::string, std::string> presets;  // file name in presets/ -> bytes
  std::optional<std::string> actions, schedule, passwords;
  std::vector<std::pair<std::string, std::string>> settings;  // group, buffer
  bool files = false;
  std::vector<FileItem> table;  // in the order of files.lines
};

// "files/PCInfo/PCInfo.txt" -> "\PCInfo\PCInfo.txt"; false when a name is
// not one ItemName writes.
bool UnitPathOf(const std::string& itemPath, std::string& path) {
  const std::string prefix = "files/";
  if (itemPath.rfind(prefix, 0) != 0) return false;
  path.clear();
  std::size_t start = prefix.size();
  while (start <= itemPath.size()) {
    std::size_t end = itemPath.find('/', start);
    if (end == std::string::npos) end = itemPath.size();
    std::string name;
    if (!UnitName(itemPath.substr(start, end - start), name)) return false;
    path += "\\" + name;
    start = end + 1;
  }
  return true;
}

bool HexSpecific(const std::string& text, std::array<std::uint8_t, 4>& specific) {
  specific.fill(0);
  if (text.size() % 2 != 0 || text.size() > 8) return false;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int value = 0;
    for (std::size_t k = i; k < i + 2; ++k) {
      const char c = text[k];
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (digit < 0) return false;
      value = value * 16 + digit;
    }
    specific[i / 2] = static_cast<std::uint8_t>(value);
  }
  return true;
}

// The lines of files.lines, each checked against the items the folder holds.
void ReadFileTable(const Snapshot& snapshot, Items& items, std::vector<std::string>& problems) {
  std::set<std::string> named;
  std::size_t number = 0;
  for (const std::string& line : SplitLines(snapshot.items.at("files.lines"))) {
    ++number;
    if (line.empty()) continue;
    const std::string where = "files.lines line " + std::to_string(number) + ": ";
    std::vector<std::string> fields;
    for (std::size_t start = 0;;) {
      const std::size_t tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    FileItem item;
    // The root is where every path starts: there is nothing to make of it.
    if (fields.size() == 2 && fields[0] == "folder" && fields[1] == "files") continue;
    if (!(fields.size() == 2 && fields[0] == "folder") && !(fields.size() == 4 && fields[0] == "file")) {
      problems.push_back(where + "not a folder line (folder, path) nor a file line (file, path, flags, specific)");
      continue;
    }
    if (!UnitPathOf(fields[1], item.path)) {
      problems.push_back(where + "'" + fields[1] + "' is no path of the files/ folder");
      continue;
    }
    item.folder = fields[0] == "folder";
    if (!item.folder) {
      const std::string& flags = fields[2];
      const bool digits = !flags.empty() && flags.size() <= 3 &&
                          std::all_of(flags.begin(), flags.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (!digits || std::stoi(flags) > 255 || (std::stoi(flags) & zaq::kFileFlagPart) != 0) {
        problems.push_back(where + "the flags '" + flags + "' are not those of a file (0 to 255, without 16)");
        continue;
      }
      item.flags = static_cast<std::uint8_t>(std::stoi(flags));
      if (!HexSpecific(fields[3], item.specific)) {
        problems.push_back(where + "the specific bytes '" + fields[3] + "' are not up to 4 bytes in hexadecimal");
        continue;
      }
      const auto bytes = snapshot.items.find(fields[1]);
      if (bytes == snapshot.items.end()) {
        problems.push_back(where + "names " + fields[1] + ", which the snapshot lacks");
        continue;
      }
      if (bytes->second.empty()) {
        problems.push_back(fields[1] + ": empty, and a file table keeps no empty file");
        continue;
      }
      item.bytes = bytes->second;
    }
    if (!named.insert(fields[1]).second) {
      problems.push_back(where + fields[1] + " is named twice");
      continue;
    }
    items.table.push_back(std::move(item));
  }
  for (const auto& [path, bytes] : snapshot.items)
    if (path.rfind("files/", 0) == 0 && named.count(path) == 0)
      problems.push_back(path + ": a file files.lines does not name");
}

// Sorts the items by area; false with every item that is none a snapshot
// holds, or that does not read as its kind, in `problems`.
bool ReadItems(const Snapshot& snapshot, Items& items, std::vector<std::string>& problems) {
  const std::size_t before = problems.size();
  const auto under = [](const std::string& path, const std::string& folder, const std::string& ending,
                        std::string& name) {
    if (path.rfind(folder, 0) != 0 || path.size() <= folder.size() + ending.size() ||
        path.compare(path.size() - ending.size(), ending.size(), ending) != 0)
      return false;
    name = path.substr(folder.size(), path.size() - folder.size() - ending.size());
    return name.find('/') == std::string::npos;
  };
  for (const auto& [path, bytes] : snapshot.items) {
    std::string name, unitName;
    if (path == "actions.lines") {
      items.actions = bytes;
    } else if (path == "schedule.lines") {
      items.schedule = bytes;
    } else if (path == "passwords.img") {
      items.passwords = bytes;
    } else if (path == "files.lines") {
      items.files = true;
    } else if (path.rfind("files/", 0) == 0) {
      // Read with files.lines, below.
    } else if (under(path, "presets/", "", name) && UnitName(name, unitName)) {
      items.presets[unitName] = bytes;
    } else if (under(path, "preset-values/", ".txt", name) || under(path, "settings/", ".txt", name)) {
      // The values as text are for people and version-control histories;
      // the buffers beside them are what is restored.
    } else if (under(path, "settings/", ".set", name) && UnitName(name, unitName)) {
      items.settings.emplace_back(unitName, bytes);
    } else {
      problems.push_back(path + ": not an item a snapshot holds");
    }
  }
  if (!items.presets.empty() && items.presets.count("PresetList.$$$") == 0)
    problems.push_back("presets/PresetList.$$$: missing, and the presets' backup is read from it");
  if (items.files) {
    ReadFileTable(snapshot, items, problems);
  } else if (std::any_of(snapshot.items.begin(), snapshot.items.end(),
                         [](const auto& item) { return item.first.rfind("files/", 0) == 0; })) {
    problems.push_back("files.lines: missing, and the files/ folder is read from it");
  }
  return problems.size() == before;
}

// ---- The restore ----

struct Options {
  std::string dir;
  bool dryRun = false;
  std::set<std::string> areas;
  bool only = false;  // the areas were named (--only)
};

// What a backup folder lists: each preset's name, its flags and its file's bytes.
struct BackupPreset {
  zaq::BackupEntry entry;
  std::uint8_t flags = 0;
  std::string bytes;
};

// The presets of the backup folder `dir`, in the order of its list; a
// folder whose list names no preset holds none. False, with `why`, when a
// listed file cannot be read.
bool ReadBackup(const std::string& dir, std::vector<BackupPreset>& presets, std::string& why) {
  std::vector<zaq::BackupEntry> entries;
  bool withFlags = false;
  if (zaq::ReadBackupList(dir, entries, withFlags) != 0) return true;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    BackupPreset preset{entries[i], 0, ""};
    if (withFlags && !zaq::BackupFlagsByte(entries[i].Flags, preset.flags)) {
      why = "the flags \"" + entries[i].Flags + "\" of " + ToUtf8(entries[i].Name) + " are not a byte";
      return false;
    }
    zaq::TB bytes;
    const std::string file = zaq::BackupPresetPath(dir, static_cast<std::int32_t>(i + 1));
    if (zaq::Tools().FileTools->FullFileReadBin(file, bytes) != 0) {
      why = "the file " + fs::path(file).filename().string() + " of " + ToUtf8(entries[i].Name) + " is missing";
      return false;
    }
    preset.bytes = Text(bytes);
    presets.push_back(std::move(preset));
  }
  return true;
}

// A backup folder in `dir` of the presets given, in their order.
bool WriteBackup(const std::string& dir, const std::vector<const BackupPreset*>& presets) {
  std::string list;
  for (std::size_t i = 0; i < presets.size(); ++i) {
    zaq::Tools().Standard->AddToStringList(list, presets[i]->entry.Name);
    zaq::Tools().Standard->AddToStringList(list, std::to_string(presets[i]->flags));
    if (!WriteBytes(zaq::BackupPresetPath(dir, static_cast<std::int32_t>(i + 1)), presets[i]->bytes)) return false;
  }
  return zaq::Tools().FileTools->FileSaveTxt(zaq::BackupListPath(dir), list) == 0;
}

std::vector<std::string> StorePaths(zaq::IPreset& store) {
  std::string list, item;
  std::int32_t count = 0;
  std::vector<std::string> paths;
  if (store.GetFileList(list, count) != 0) return paths;
  while (!list.empty()) {
    zaq::Tools().Standard->GetFromStringList(list, item);
    paths.push_back(item);
  }
  return paths;
}

class Restore {
 public:
  Restore(Session& session, const Snapshot& snapshot, const Items& items, const ScratchFolder& work,
          const Options& options, std::ostream& out, std::ostream& err)
      : session_(session), snapshot_(snapshot), items_(items), work_(work), options_(options), out_(out),
        err_(err) {}

  int Run() {
    if (int s = session_.IdentifyWithVars(err_); s != 0) return s;
    if (int s = CheckUnit(); s != 0) return s;
    // Everything is read and compared before the first write.
    for (const auto& [area, plan] : std::vector<std::pair<std::string, int (Restore::*)()>>{
             {"presets", &Restore::PlanPresets},
             {"tables", &Restore::PlanTables},
             {"settings", &Restore::PlanSettings},
             {"passwords", &Restore::PlanPasswords},
             {"files", &Restore::PlanFiles}})
      if (options_.areas.count(area) > 0)
        if (int s = (this->*plan)(); s != 0) return s;
    if (options_.dryRun || changes_.empty()) return Report();
    // An image is saved when the command ends; a served unit keeps each
    // write as it is answered.
    const std::string unchanged = session_.UnchangedNote();
    SetInterruptNote("snapshot restore from " + options_.dir + " stopped before its end: " +
                     (session_.Served() ? "the changes made before it are on the served unit; the restore run "
                                          "again completes it"
                                        : unchanged.empty() ? "the built-in unit keeps no change" : unchanged));
    const std::uint64_t before = Writes();
    for (const auto apply : {&Restore::ApplyPresets, &Restore::ApplyTables, &Restore::ApplySettings,
                             &Restore::ApplyPasswords, &Restore::ApplyFiles})
      if (int s = (this->*apply)(); s != 0) {
        if (Writes() != before)
          err_ << "  the changes before this one are on the unit; zaqctl snapshot restore " << options_.dir
               << " run again completes the restore\n";
        return s;
      }
    SetInterruptNote(unchanged);
    return Report();
  }

  // What the restore planned, and, once it ran, did.
  const std::vector<Change>& Changes() const { return changes_; }

 private:
  // Whether this run writes the snapshot's action table or scheduler.
  bool RestoresTables() const { return options_.areas.count("tables") > 0 && Holds("tables"); }

  // Whether the snapshot keeps anything of `area`.
  bool Holds(const std::string& area) const {
    if (area == "presets") return !items_.presets.empty();
    if (area == "tables") return items_.actions || items_.schedule;
    if (area == "settings") return !items_.settings.empty();
    if (area == "passwords") return items_.passwords.has_value();
    return items_.files;
  }

  // The writes the link has carried in this run.
  std::uint64_t Writes() const {
    std::uint64_t calls = 0;
    for (const char* member : {"WWrite", "Copy", "CopyTBToZAQData"}) calls += session_.Counters(member).calls;
    return calls;
  }

  // ---- The unit and the snapshot's ----

  // A snapshot of another product is refused, and one of the other
  // generation but for its presets (--only presets), which carry across
  // generations, and products, by variable name.
  int CheckUnit() {
    zaq::Machine& machine = session_.Machine();
    const zaq::Variant type = machine.Info()->Value("ProjectType");
    const std::string projectType = type.kind() == zaq::Variant::Kind::Text ? ToUtf8(type.AsText()) : "";
    std::string name, subName;
    machine.LookupProjectName(type.kind() == zaq::Variant::Kind::Text ? type.AsText() : "", name, subName);
    const std::string generation = session_.LegacyFiles() ? "legacy" : "current";
    const auto kept = [this](const char* key) {
      const auto it = snapshot_.unit.find(key);
      return it != snapshot_.unit.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const auto refuse = [this](const std::string& why) {
      err_ << "zaqctl snapshot restore: refused: " << why << "; nothing was written\n";
      return kExitSnapshotRefused;
    };
    otherGeneration_ = kept("generation") != generation;
    if (otherGeneration_) {
      if (options_.areas != std::set<std::string>{"presets"})
        return refuse("the snapshot " + options_.dir + " keeps a unit of the " + kept("generation") +
                      " generation, and this unit is of the " + generation +
                      " one: only presets carry across generations (--only presets)");
    } else if (kept("product") != ToUtf8(name) || kept("project_type") != projectType) {
      return refuse("the snapshot " + options_.dir + " keeps a " + kept("product") + " (project type " +
                    kept("project_type") + "), and this unit is a " + ToUtf8(name) + " (project type " +
                    projectType + ")");
    }
    // Another unit of the product takes the snapshot: a replacement, say.
    std::string serial = machine.SerialNumber();
    if (const zaq::Variant item = machine.Info()->Value("SerialNumber");
        serial.empty() && item.kind() == zaq::Variant::Kind::Bytes)
      serial = zaq::HexText(item.AsBytes());
    if (!kept("serial").empty() && !serial.empty() && kept("serial") != serial && !session_.Options().json)
      err_ << "zaqctl: note: the snapshot was saved from serial number " << kept("serial") << "; this unit is "
           << serial << "\n";
    return kExitOk;
  }

  // ---- Presets ----

  int PlanPresets() {
    if (items_.presets.empty()) return kExitOk;
    store_ = session_.Machine().UserPresets();
    if (!store_) {
      err_ << "zaqctl: failed: the unit has no user preset store, and the snapshot keeps presets\n";
      return kExitFailure;
    }
    const std::string snapDir = work_.Folder("snapshot-presets"), unitDir = work_.Folder("unit-presets");
    if (snapDir.empty() || unitDir.empty()) return NoWorkspace();
    for (const auto& [name, bytes] : items_.presets)
      if (!WriteBytes((fs::path(snapDir) / name).string(), bytes)) return NoWorkspace();
    std::string why;
    if (!ReadBackup(snapDir, snapshotPresets_, why)) {
      err_ << "zaqctl snapshot restore: refused: the presets of " << options_.dir << " are damaged: " << why
           << "; nothing was written\n";
      return kExitSnapshotRefused;
    }
    // The unit's presets as a backup of them gives them, to compare byte for byte.
    std::vector<BackupPreset> held;
    if (!StorePaths(*store_).empty()) {
      if (zaq::Result r = store_->SaveAllToPC(unitDir); r != 0)
        return session_.Fail(r, err_, "reading the user presets to compare them");
      if (!ReadBackup(unitDir, held, why)) {
        err_ << "zaqctl: failed: reading the user presets to compare them: " << why << "\n";
        return kExitFailure;
      }
    }
    std::map<std::string, const BackupPreset*> onUnit, inSnapshot;
    for (const BackupPreset& p : held) onUnit[p.entry.Name] = &p;
    for (const BackupPreset& p : snapshotPresets_) inSnapshot[p.entry.Name] = &p;
    for (const BackupPreset& p : snapshotPresets_) {
      const auto it = onUnit.find(p.entry.Name);
      if (it == onUnit.end()) {
        adding_.push_back(&p);
        Add("presets", p.entry.Name, "add");
      } else if (otherGeneration_) {
        // Another generation's preset file is not this one's: the unit's is kept.
        kept_.push_back(p.entry.Name);
      } else if (it->second->bytes != p.bytes || it->second->flags != p.flags) {
        replacing_.push_back(&p);
        Add("presets", p.entry.Name, "replace", it->second->bytes != p.bytes ? "" : "its flags");
      }
    }
    if (otherGeneration_) return kExitOk;
    for (const BackupPreset& p : held)
      if (inSnapshot.count(p.entry.Name) == 0) {
        removing_.push_back(p.entry.Name);
        Add("presets", p.entry.Name, "remove");
      }
    // A current store adds after the presets it holds: the snapshot's order
    // comes back when every preset after the first that differs from the
    // snapshot's list, place by place, is added again in that order.
    // Without the snapshot's tables, the entries that recall a preset are
    // not emptied for its place alone.
    if (!std::dynamic_pointer_cast<zaq::Preset>(store_) || !RestoresTables()) return kExitOk;
    std::size_t same = 0;
    while (same < held.size() && same < snapshotPresets_.size() &&
           held[same].entry.Name == snapshotPresets_[same].entry.Name &&
           held[same].bytes == snapshotPresets_[same].bytes && held[same].flags == snapshotPresets_[same].flags)
      ++same;
    for (std::size_t i = same; i < held.size(); ++i) {
      const auto it = inSnapshot.find(held[i].entry.Name);
      if (it == inSnapshot.end() || it->second->bytes != held[i].bytes || it->second->flags != held[i].flags) continue;
      reordering_.push_back(it->second);
      Add("presets", held[i].entry.Name, "reorder", "added again, after the presets before it in the snapshot");
    }
    return kExitOk;
  }

  // Presets the snapshot lacks or holds otherwise go first: the library
  // empties every entry that recalls one before it goes (and makes those of
  // presets that move follow them), so no entry recalls a preset that is
  // not the snapshot's or the unit's own. Then the snapshot's presets the
  // unit lacks are added, in one change.
  int ApplyPresets() {
    if (!store_ || (adding_.empty() && replacing_.empty() && removing_.empty() && reordering_.empty())) return kExitOk;
    std::vector<const BackupPreset*> add = adding_;
    if (auto current = std::dynamic_pointer_cast<zaq::Preset>(store_)) {
      add.insert(add.end(), replacing_.begin(), replacing_.end());
      add.insert(add.end(), reordering_.begin(), reordering_.end());
      for (const std::string& name : Going()) {
        if (zaq::Result r = current->Table().DeleteFile(name); r != 0)
          return session_.Fail(r, err_, "removing preset " + ToUtf8(name));
        // The snapshot's tables put them back; without them, the entries
        // stay empty, and are named.
        if (!RestoresTables())
          for (const zaq::tRecallChange& change : current->RecallChanges())
            if (change.Emptied)
              err_ << "zaqctl: note: emptied " << change.List << " " << change.Number
                   << (change.When.empty() ? "" : " (" + change.When + ")") << ": it recalled "
                   << ToUtf8(change.Preset) << "\n";
      }
    } else {
      // A legacy store removes presets by folder only: each folder that
      // holds a preset to remove or replace goes with its presets, and the
      // snapshot's presets of that folder come back.
      std::set<std::string> folders;
      for (const std::string& name : removing_) folders.insert(zaq::PathDir(name));
      for (const BackupPreset* p : replacing_) folders.insert(zaq::PathDir(p->entry.Name));
      const bool all = folders.count("\\") > 0 || folders.count("") > 0;
      for (const std::string& folder : all ? std::set<std::string>{"\\"} : folders)
        if (zaq::Result r = store_->DeleteFolder(folder); r != 0)
          return session_.Fail(r, err_, "removing folder " + ToUtf8(folder) + " of the user store");
      for (const BackupPreset& p : snapshotPresets_)
        if (std::find(adding_.begin(), adding_.end(), &p) == adding_.end() &&
            (all || folders.count(zaq::PathDir(p.entry.Name)) > 0))
          add.push_back(&p);
    }
    store_->Invalidate();
    if (add.empty()) return kExitOk;
    // In the snapshot's order, as its backup lists them (the pointers are
    // into that list).
    std::sort(add.begin(), add.end());
    const std::string dir = work_.Folder("adding");
    if (dir.empty() || !WriteBackup(dir, add)) return NoWorkspace();
    bool useFactory = true;
    if (zaq::Result r = store_->RestoreAllFromPC(dir, useFactory); r != 0)
      return session_.Fail(r, err_, "adding the presets of " + options_.dir);
    store_->Invalidate();
    const std::vector<std::string> now = StorePaths(*store_);
    std::string missing;
    for (const BackupPreset* p : add)
      if (std::find(now.begin(), now.end(), p->entry.Name) == now.end())
        missing += (missing.empty() ? "" : ", ") + ToUtf8(p->entry.Name);
    if (!missing.empty()) {
      err_ << "zaqctl: failed: " << missing << " of the snapshot could not be added (their factory base is not "
           << "on this unit)\n";
      return kExitFailure;
    }
    return kExitOk;
  }

  // ---- The action table and the scheduler ----

  // The entries of two line texts that differ, as "3 entries".
  static std::string Entries(const std::string& now, const std::string& wanted) {
    const std::vector<std::string> a = SplitLines(now), b = SplitLines(wanted);
    std::size_t differ = std::max(a.size(), b.size()) - std::min(a.size(), b.size());
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) differ += a[i] != b[i];
    return std::to_string(differ) + (differ == 1 ? " entry" : " entries");
  }

  // The presets the restore removes from a current store, to add again or
  // not.
  std::vector<std::string> Going() const {
    std::vector<std::string> going = removing_;
    for (const auto* list : {&replacing_, &reordering_})
      for (const BackupPreset* p : *list) going.push_back(p->entry.Name);
    return going;
  }

  // A table is written when its lines differ from the snapshot's, or when
  // it recalls a preset the restore removes and adds again: the removal
  // empties those entries.
  int PlanTables() {
    std::set<std::string> touched;  // "input action", "scheduled action", ...
    if (auto current = std::dynamic_pointer_cast<zaq::Preset>(store_))
      for (const std::string& name : Going()) {
        std::vector<zaq::tRecallChange> changes;
        if (current->PreviewRecalls(name, false, changes) == 0)
          for (const zaq::tRecallChange& change : changes) touched.insert(change.List);
      }
    const auto plan = [&](const std::optional<std::string>& wanted, int (*read)(Session&, std::string&, std::ostream&),
                          bool recalled, const std::string& table, bool& write) {
      if (!wanted) return kExitOk;
      std::string now;
      if (int s = read(session_, now, err_); s != 0) return s;
      write = now != *wanted || recalled;
      if (write) Add("tables", table, "write", now != *wanted ? Entries(now, *wanted) : "entries of presets added again");
      return kExitOk;
    };
    if (int s = plan(items_.actions, ReadActionLines, touched.count("input action") + touched.count("output action") > 0,
                     "action table", writeActions_);
        s != 0)
      return s;
    return plan(items_.schedule, ReadScheduleLines, touched.count("scheduled action") > 0, "scheduler", writeSchedule_);
  }

  LineFile Lines(const std::string& item, const std::string& text) const {
    const std::string path = (fs::path(options_.dir) / item).string();
    return {path, path, SplitLines(text)};
  }

  // After the presets, so that every preset the lines name is there. The
  // snapshot is the state wanted: lines that leave a table empty are taken.
  int ApplyTables() {
    if (writeActions_)
      if (int s = ReplaceActionLines(session_, Lines("actions.lines", *items_.actions), true, err_); s != 0) return s;
    if (writeSchedule_)
      if (int s = ReplaceScheduleLines(session_, Lines("schedule.lines", *items_.schedule), true, err_); s != 0)
        return s;
    return kExitOk;
  }

  // ---- Settings groups ----

  int PlanSettings() {
    zaq::DSPVars& vars = *session_.Machine().DSPVars();
    for (const auto& [group, buffer] : items_.settings) {
      const std::string what = "settings/" + ItemName(group) + ".set";
      const auto& groups = vars.Groups();
      if (group == "Preset" || std::none_of(groups.begin(), groups.end(), [&](const auto& g) { return g.Name == group; })) {
        err_ << "zaqctl: failed: the snapshot keeps settings of group " << ToUtf8(group)
             << ", which this unit's variable table has not (see zaqctl vars groups)\n";
        return kExitFailure;
      }
      zaq::TB current, loaded;
      if (zaq::Result r = vars.ReadVarsFromMachine(current, group); r != 0)
        return session_.Fail(r, err_, "reading group " + ToUtf8(group));
      std::vector<bool> state;
      std::shared_ptr<zaq::PresetHeaderInfo> header;
      try {
        if (zaq::Result r = session_.Machine().DSPVarsFile()->ReloadSettingsFromBuffer(loaded, state, Bytes(buffer),
                                                                                       group, header);
            r != 0)
          return session_.Fail(r, err_, "reading " + what + " of the snapshot");
      } catch (const zaq::RunTimeError& e) {
        return RunTimeFailure(e, err_, "reading " + what + " of the snapshot");
      }
      // Bytes the buffer does not mention keep the unit's values.
      zaq::TB merged = current;
      std::set<std::size_t> changed;
      for (std::size_t i = 0; i < merged.size() && i < loaded.size() && i < state.size(); ++i)
        if (state[i] && merged[i] != loaded[i]) {
          changed.insert(i);
          merged[i] = loaded[i];
        }
      if (changed.empty()) continue;
      std::string names;
      for (const auto& v : vars.Vars()) {
        if (v.GroupName != group) continue;
        const auto first = changed.lower_bound(static_cast<std::size_t>(v.Offset));
        if (first != changed.end() && *first < static_cast<std::size_t>(v.Offset + v.Size))
          names += (names.empty() ? "" : ", ") + ToUtf8(v.Name);
      }
      groups_.emplace_back(group, merged);
      Add("settings", group, "write", names);
    }
    return kExitOk;
  }

  int ApplySettings() {
    for (const auto& [group, values] : groups_)
      if (zaq::Result r = session_.Machine().DSPVars()->SendVarsToMachine(values, group); r != 0)
        return session_.Fail(r, err_, "writing group " + ToUtf8(group));
    return kExitOk;
  }

  // ---- The password table ----

  int PlanPasswords() {
    if (!items_.passwords) return kExitOk;
    zaq::PassWord& pwd = *session_.Machine().Pwd();
    if (!pwd.IsRead())
      if (zaq::Result r = pwd.ReadPasswords(); r != 0) return session_.Fail(r, err_, "reading the password table");
    zaq::TB image = Bytes(*items_.passwords);
    std::string wanted = zaq::tables::OpenImageText(image, session_.Machine().TableFileKey());
    zaq::tables::RemoveLineFeeds(wanted);
    imagePath_ = work_.Path().empty() ? "" : (fs::path(work_.Path()) / "passwords.img").string();
    if (imagePath_.empty() || !WriteBytes(imagePath_, *items_.passwords)) return NoWorkspace();
    if (wanted.empty()) {
      // The table's own load of it says why.
      session_.Fail(pwd.LoadFromPCFile(imagePath_), err_,
                    "opening passwords.img of " + options_.dir + " (nothing was written)");
      ImageHint(zaq::ZAQ_E_BAD_TEXT, "the password table", err_);
      return kExitFailure;
    }
    std::string now;
    if (zaq::Result r = pwd.ImageText(now); r != 0) return session_.Fail(r, err_, "reading the password table");
    zaq::tables::RemoveLineFeeds(now);
    writePasswords_ = now != wanted;
    // Names only: no password text is ever shown.
    if (writePasswords_) Add("passwords", "password table", "write");
    return kExitOk;
  }

  int ApplyPasswords() {
    if (!writePasswords_) return kExitOk;
    if (zaq::Result r = session_.Machine().Pwd()->LoadFromPCFile(imagePath_); r != 0)
      return session_.Fail(r, err_, "loading passwords.img of " + options_.dir + " into the password table");
    return kExitOk;
  }

  // ---- The PC file table ----

  // The folders and files of the table below `folder`, in the order files
  // tree walks them, each file with what is stored of it.
  zaq::Result Walk(const std::string& folder, std::vector<FileItem>& found, std::set<std::string>& seen) {
    if (!seen.insert(folder).second) return 0;
    std::vector<std::string> folders, files;
    if (zaq::Result r = table_->List(folder, folders, files); r != 0) return r;
    for (const std::string& path : files) {
      files::Table::FileInfo info;
      if (zaq::Result r = table_->Find(path, info); r != 0) return r;
      FileItem item{path, false, static_cast<std::uint8_t>(info.flags), {}, ""};
      const auto& slots = table_->Model().Files;
      std::copy(slots[static_cast<std::size_t>(info.slot)].Specific.begin(),
                slots[static_cast<std::size_t>(info.slot)].Specific.end(), item.specific.begin());
      auto& link = session_.Machine().Protocole()->Extend();
      for (int p = 0; p < info.parts; ++p) {
        const zaq::tFatFile& part = slots[static_cast<std::size_t>(info.slot + p)];
        zaq::TB piece;
        if (zaq::Result r = link.CopyZAQDataToTB(piece, part.Loc, part.Adr, part.Size, false); r != 0) return r;
        item.bytes += Text(piece);
      }
      found.push_back(std::move(item));
    }
    for (const std::string& path : folders) {
      found.push_back(FileItem{path, true, 0, {}, ""});
      if (zaq::Result r = Walk(path, found, seen); r != 0) return r;
    }
    return 0;
  }

  int PlanFiles() {
    if (!items_.files) return kExitOk;
    if (session_.LegacyFiles() && !options_.only) {
      // Every area asked for, and the flat table cannot be one of them: it
      // is left as it is, and that is said.
      err_ << "zaqctl snapshot restore: the legacy flat file table is left as it is (it removes no single file; "
              "its files are not restored from a snapshot)\n";
      return kExitOk;
    }
    if (session_.LegacyFiles()) {
      // It removes no single file, only the whole table, variable table
      // included.
      std::string others;
      for (const std::string& area : kAreas)
        if (area != "files" && options_.areas.count(area) > 0 && Holds(area))
          others += (others.empty() ? "" : ",") + area;
      err_ << "zaqctl snapshot restore: failed: the legacy flat file table is not restored from a snapshot (it "
              "removes no single file); nothing was written"
           << (others.empty() ? "" : "; --only " + others + " leaves it out") << "\n";
      return kExitFailure;
    }
    table_ = std::make_unique<files::Table>(session_, err_);
    if (int s = table_->Open("pc"); s != 0) return s;
    table_->Mark();
    std::vector<FileItem>& found = unitFiles_;
    std::set<std::string> seen;
    if (zaq::Result r = Walk("\\", found, seen); r != 0) return table_->Fail(r, "reading the PC file table");
    std::map<std::string, const FileItem*> onUnit, inSnapshot;
    for (const FileItem& f : found) onUnit[f.path] = &f;
    for (const FileItem& f : items_.table) inSnapshot[f.path] = &f;
    // What differs of a file the unit holds under the snapshot's path.
    const auto differs = [](const FileItem& now, const FileItem& wanted) {
      std::string what;
      for (const auto& [different, name] : {std::pair{now.bytes != wanted.bytes, "bytes"},
                                            std::pair{now.flags != wanted.flags, "flags"},
                                            std::pair{now.specific != wanted.specific, "specific bytes"}})
        if (different) what += (what.empty() ? "its " : ", ") + std::string(name);
      return what;
    };
    // A folder lists its files in the table's order, and a file added goes
    // after every other: the files of a folder after the first place where
    // its list and the snapshot's differ are added again in the snapshot's
    // order, but for what identification reads, which is never taken away
    // for its place alone.
    std::map<std::string, std::vector<const FileItem*>> unitLists, snapshotLists;
    for (const FileItem& f : found)
      if (!f.folder) unitLists[zaq::PathDir(f.path)].push_back(&f);
    for (const FileItem& f : items_.table)
      if (!f.folder) snapshotLists[zaq::PathDir(f.path)].push_back(&f);
    std::set<std::string> reordered;
    for (const auto& [folder, list] : unitLists) {
      const std::vector<const FileItem*>& wanted = snapshotLists[folder];
      std::size_t same = 0;
      while (same < list.size() && same < wanted.size() && list[same]->path == wanted[same]->path &&
             differs(*list[same], *wanted[same]).empty())
        ++same;
      for (std::size_t i = same; i < list.size(); ++i)
        if (list[i]->path != kDescriptionPath && list[i]->path != kVariableTablePath) reordered.insert(list[i]->path);
    }
    std::vector<std::pair<const FileItem*, bool>> last;  // what identification reads
    for (const FileItem& f : items_.table) {
      const auto it = onUnit.find(f.path);
      if (it == onUnit.end()) {
        fileWrites_.emplace_back(&f, false);
        Add("files", f.path, "add", f.folder ? "folder" : "");
      } else if (it->second->folder != f.folder) {
        err_ << "zaqctl: failed: " << ToUtf8(f.path) << " is a " << (f.folder ? "folder" : "file")
             << " in the snapshot and a " << (f.folder ? "file" : "folder") << " on the unit\n";
        return kExitFailure;
      } else if (const std::string what = f.folder ? "" : differs(*it->second, f); !what.empty()) {
        (f.path == kDescriptionPath || f.path == kVariableTablePath ? last : fileWrites_).emplace_back(&f, true);
        Add("files", f.path, "replace", what);
      } else if (reordered.count(f.path) > 0) {
        fileWrites_.emplace_back(&f, true);
        Add("files", f.path, "reorder", "added again, after the files before it in the snapshot's folder");
      }
    }
    // The variable table, then the description.
    std::stable_partition(last.begin(), last.end(), [](const auto& w) { return w.first->path == kVariableTablePath; });
    fileWrites_.insert(fileWrites_.end(), last.begin(), last.end());
    // Removed deepest first: a folder's files and folders before it.
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
      if (inSnapshot.count(it->path) > 0) continue;
      if (it->path == kDescriptionPath || (it->folder && kDescriptionPath.rfind(it->path + "\\", 0) == 0)) {
        // Without it the unit could not be identified again.
        if (!it->folder && !session_.Options().json)
          err_ << "zaqctl: note: the snapshot has no " << ToUtf8(kDescriptionPath)
               << "; the unit's own description is kept\n";
        continue;
      }
      fileRemoves_.push_back(&*it);
      Add("files", it->path, "remove", it->folder ? "folder" : "");
    }
    return kExitOk;
  }

  int AddFile(const FileItem& f) {
    zaq::TB specific(f.specific.begin(), f.specific.end()), data = Bytes(f.bytes);
    table_->Mark();
    if (zaq::Result r = table_->Fat().AddStoredFile(f.path, f.flags, specific, data); r != 0)
      return table_->Fail(r, "adding " + ToUtf8(f.path));
    return kExitOk;
  }

  // Removals first, which make room; then, in the snapshot's order, the
  // folders and files the unit lacks and the files that differ or stand in
  // another place, each of these removed and added again; the variable
  // table and the description last.
  int ApplyFiles() {
    if (!table_) return kExitOk;
    for (const FileItem* f : fileRemoves_) {
      table_->Mark();
      const zaq::Result r = f->folder ? table_->Fat().DeleteFolder(f->path) : table_->Fat().DeleteFile(f->path);
      if (r != 0) return table_->Fail(r, "removing " + ToUtf8(f->path));
    }
    for (const auto& [f, again] : fileWrites_) {
      if (f->folder) {
        // A file added before may have made it.
        int slot = -1;
        if (table_->Fat().FindFolder(f->path, slot) == 0 && slot >= 0) continue;
        table_->Mark();
        if (zaq::Result r = table_->Fat().AddFolder(f->path, 0); r != 0)
          return table_->Fail(r, "making folder " + ToUtf8(f->path));
        continue;
      }
      if (again) {
        table_->Mark();
        if (zaq::Result r = table_->Fat().DeleteFile(f->path); r != 0)
          return table_->Fail(r, "removing " + ToUtf8(f->path) + " to add it again");
      }
      if (int s = AddFile(*f); s != 0) {
        if (f->path == kDescriptionPath)
          err_ << "  the unit has no description now: zaqctl --describe "
               << (fs::path(options_.dir) / "files" / "PCInfo" / "PCInfo.txt").string() << " snapshot restore "
               << options_.dir << " gives it back\n";
        return s;
      }
    }
    return kExitOk;
  }

  // ---- What is said ----

  void Add(const std::string& area, const std::string& name, const std::string& change,
           const std::string& detail = "") {
    changes_.push_back({area, name, change, detail});
  }

  int NoWorkspace() const {
    err_ << "zaqctl: failed: cannot write the temporary files the restore compares with\n";
    return kExitFailure;
  }

  int Report() const {
    if (session_.Options().json) {
      Json changes = Json::array(), areas = Json::array(), kept = Json::array();
      for (const std::string& area : kAreas)
        if (options_.areas.count(area) > 0) areas.push_back(area);
      for (const Change& c : changes_)
        changes.push_back({{"area", c.area}, {"name", ToUtf8(c.name)}, {"change", c.change}, {"detail", TextOrNull(c.detail)}});
      for (const std::string& name : kept_) kept.push_back(ToUtf8(name));
      PrintJson(out_, {{"snapshot", options_.dir},
                       {"dry_run", options_.dryRun},
                       {"areas", areas},
                       {"changes", changes},
                       {"kept", kept}});
      return kExitOk;
    }
    if (changes_.empty()) {
      out_ << "the unit holds what " << options_.dir << " keeps: nothing to change\n";
    } else {
      out_ << (options_.dryRun ? "would change " : "restored from " + options_.dir + ": ") << changes_.size()
           << (changes_.size() == 1 ? " item" : " items") << (options_.dryRun ? " (nothing was written)" : "")
           << "\n";
      for (const Change& c : changes_) {
        char line[64];
        std::snprintf(line, sizeof line, "  %-10s %-8s ", c.area.c_str(), c.change.c_str());
        out_ << line << ToUtf8(c.name) << (c.detail.empty() ? "" : " (" + c.detail + ")") << "\n";
      }
    }
    for (const std::string& name : kept_)
      out_ << "  kept " << ToUtf8(name) << ": the unit's own, as a preset of the other generation is not compared\n";
    return kExitOk;
  }

  Session& session_;
  const Snapshot& snapshot_;
  const Items& items_;
  const ScratchFolder& work_;
  const Options& options_;
  std::ostream& out_;
  std::ostream& err_;
  bool otherGeneration_ = false;
  std::vector<Change> changes_;

  std::shared_ptr<zaq::IPreset> store_;
  std::vector<BackupPreset> snapshotPresets_;
  std::vector<const BackupPreset*> adding_, replacing_, reordering_;
  std::vector<std::string> removing_, kept_;
  bool writeActions_ = false, writeSchedule_ = false, writePasswords_ = false;
  std::vector<std::pair<std::string, zaq::TB>> groups_;
  std::string imagePath_;
  std::unique_ptr<files::Table> table_;
  std::vector<FileItem> unitFiles_;  // what the table held before the restore
  std::vector<const FileItem*> fileRemoves_;
  std::vector<std::pair<const FileItem*, bool>> fileWrites_;  // the item, and whether it is removed first
};

}  // namespace

void AddSnapshotRestoreCommand(CLI::App& group, Context& context) {
  auto options = std::make_shared<Options>();
  auto only = std::make_shared<std::vector<std::string>>();
  auto* restore = group.add_subcommand(
      "restore", "bring the unit to the state a snapshot folder keeps, writing only what differs");
  restore->add_option("DIR", options->dir, "snapshot folder")->required();
  restore->add_flag("--dry-run", options->dryRun, "list what the restore would change, and write nothing");
  restore->add_option("--only", *only, "restore these areas alone: presets, tables, settings, passwords, files")
      ->delimiter(',')
      ->check(CLI::IsMember(kAreas))
      ->type_name("AREA,...");
  restore->footer(
      "The areas go in this order: presets (added, replaced or removed), the action table and the scheduler, "
      "the settings groups, the password table, the PC file table. Presets come before the tables that recall "
      "them: whenever a run is cut, every entry recalls a preset of the snapshot or the unit's own, and the "
      "restore run again completes it.\n"
      "A snapshot that is damaged, of another product, or of the other generation is refused with status 3 "
      "and nothing is written; of the other generation the presets alone carry across, with --only presets "
      "(those the unit lacks are added; those it holds are kept). A legacy unit's flat file table is not "
      "restored: it is left as it is, and --only with files is refused.\n"
      "Exit status: 0 done, or nothing to change; 1 failed; 2 the command line is wrong; 3 refused.\n\n"
      "Examples:\n"
      "  zaqctl --unit my.zaqunit snapshot restore ./studio-a --dry-run\n"
      "  zaqctl --unit my.zaqunit snapshot restore ./studio-a\n"
      "  zaqctl --unit my.zaqunit snapshot restore ./studio-a --only presets,tables");
  restore->callback([&context, options, only] {
    options->areas = only->empty() ? std::set<std::string>(kAreas.begin(), kAreas.end())
                                   : std::set<std::string>(only->begin(), only->end());
    options->only = !only->empty();
    // The folder is read and checked before the unit is opened.
    Snapshot snapshot;
    std::vector<std::string> problems;
    Items items;
    if (LoadSnapshot(options->dir, snapshot, problems)) ReadItems(snapshot, items, problems);
    if (!problems.empty()) {
      *context.err << "zaqctl snapshot restore: refused: " << options->dir << " is not a whole snapshot:\n";
      for (const std::string& problem : problems) *context.err << "  " << problem << "\n";
      *context.err << "  nothing was written\n";
      context.status = kExitSnapshotRefused;
      return;
    }
    ScratchFolder work;
    if (work.Path().empty()) {
      *context.err << "zaqctl: failed: cannot make a temporary folder for the restore\n";
      context.status = kExitFailure;
      return;
    }
    // A dry run only reads: it shares the image, and a write would be refused.
    if (options->dryRun) context.options.readOnly = true;
    context.WithSession([&](Session& s) {
      Restore run(s, snapshot, items, work, *options, *context.out, *context.err);
      const int status = run.Run();
      // The change log names what a whole restore changed.
      if (status == kExitOk && !options->dryRun)
        for (const Change& c : run.Changes()) {
          static const std::map<std::string, std::string> kWhat = {
              {"presets", "preset"}, {"tables", "table"}, {"settings", "settings group"}, {"passwords", "table"}};
          const auto what = kWhat.find(c.area);
          context.Changed(what != kWhat.end() ? what->second : c.detail == "folder" ? "folder" : "file", c.name);
        }
      return status;
    });
  });
}

}  // namespace zaqctl
