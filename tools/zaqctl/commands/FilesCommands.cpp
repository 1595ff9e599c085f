// SPDX-License-Identifier: Apache-2.0
// zaqctl files: the folders and files of the unit's file tables (the PC file
// table, the user and the factory preset tables): listing, transfer between
// the PC and the unit, and the table's integrity check.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "zaq/fat/FAT.h"
#include "zaq/presets/Preset.h"
#include "zaq/machine/Machine.h"
#include "zaq/frame/NumberText.h"
#include "zaq/frame/PCInfo.h"
#include "zaq/services/ResultCodes.h"
#include "zaq/services/RunTimeError.h"
#include "zaq/services/Tools.h"
#include "zaqctl/commands/Commands.h"
#include "zaqctl/commands/FilesSupport.h"
#include "zaqctl/commands/LegacyFiles.h"
#include "zaqctl/commands/PcFile.h"
#include "zaqctl/output/Text.h"

namespace zaqctl {
namespace {

using namespace files;

constexpr std::uint8_t kEncrypted = zaq::kFileFlagEncrypted;

// ---- ls and tree ----

Json FileJson(const std::string& path, const Table::FileInfo& info) {
  return {{"name", LastName(path)},
          {"path", ToUtf8(path)},
          {"size", info.size},
          {"flags", info.flags},
          {"parts", info.parts}};
}

int FolderFlags(Table& table, const std::string& path) {
  int slot = -1;
  if (table.Fat().FindFolder(path, slot) != 0 || slot < 0) return 0;
  return table.Model().Dirs[static_cast<std::size_t>(slot)].Flags;
}

int Ls(Session& session, const TableOptions& o, const std::string& folderArg, std::ostream& out,
       std::ostream& err) {
  std::string why;
  const std::string folder = UnitPath(folderArg, true, false, why);
  if (folder.empty()) {
    err << "zaqctl files ls: " << why << "\n";
    return kExitUsage;
  }
  bool legacy = false;
  if (int status = RouteLegacy(session, o.table, err, legacy); legacy) {
    if (status != 0) return status;
    if (folder != "\\") {
      err << "zaqctl files ls: the legacy flat file table has no folders\n";
      return kExitFailure;
    }
    return legacy::List(session, out, err);
  }
  Table table(session, err);
  if (int status = table.Open(o.table, true); status != 0) return status;
  table.Mark();
  std::vector<std::string> folders, files;
  if (zaq::Result r = table.List(folder, folders, files); r != 0) return NoFolder(table, r, folder);
  Json j;
  j["table"] = o.table;
  j["format"] = "current";
  j["folder"] = ToUtf8(folder);
  j["folders"] = Json::array();
  j["files"] = Json::array();
  for (const std::string& path : folders)
    j["folders"].push_back({{"name", LastName(path)}, {"path", ToUtf8(path)}, {"flags", FolderFlags(table, path)}});
  for (const std::string& path : files) {
    Table::FileInfo info;
    table.Mark();
    if (zaq::Result r = table.Find(path, info); r != 0) return NoFile(table, r, path);
    j["files"].push_back(FileJson(path, info));
  }
  if (session.Options().json) {
    PrintJson(out, j);
    return kExitOk;
  }
  out << j["folder"].get<std::string>() << " (" << folders.size() << " folder"
      << (folders.size() == 1 ? "" : "s") << ", " << files.size() << " file" << (files.size() == 1 ? "" : "s")
      << ", table " << o.table << ")\n";
  char line[96];
  for (const auto& f : j["folders"]) {
    std::snprintf(line, sizeof line, "  %10s  %-5s  ", "<folder>", Hex2(f["flags"].get<int>()).c_str());
    out << line << f["name"].get<std::string>() << "\\\n";
  }
  for (const auto& f : j["files"]) {
    std::snprintf(line, sizeof line, "  %10lld  %-5s  ", f["size"].get<long long>(),
                  Hex2(f["flags"].get<int>()).c_str());
    out << line << f["name"].get<std::string>() << "\n";
  }
  return kExitOk;
}

// The folder and all below it; a folder already visited (a damaged table
// may link folders in a loop) is not entered again.
zaq::Result TreeOf(Table& table, const std::string& folder, std::set<std::string>& seen, Json& node) {
  node = {{"name", folder == "\\" ? "" : LastName(folder)},
          {"path", ToUtf8(folder)},
          {"flags", FolderFlags(table, folder)},
          {"folders", Json::array()},
          {"files", Json::array()}};
  if (!seen.insert(folder).second) return 0;
  std::vector<std::string> folders, files;
  if (zaq::Result r = table.List(folder, folders, files); r != 0) return r;
  for (const std::string& path : files) {
    Table::FileInfo info;
    if (zaq::Result r = table.Find(path, info); r != 0) return r;
    node["files"].push_back(FileJson(path, info));
  }
  for (const std::string& path : folders) {
    Json sub;
    if (zaq::Result r = TreeOf(table, path, seen, sub); r != 0) return r;
    node["folders"].push_back(std::move(sub));
  }
  return 0;
}

void PrintTree(const Json& node, int depth, std::ostream& out) {
  const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
  out << indent << (depth == 0 ? "\\" : node["name"].get<std::string>() + "\\") << "\n";
  for (const auto& f : node["files"]) {
    out << indent << "  " << f["name"].get<std::string>() << "  (" << f["size"].get<long long>() << " bytes";
    if (f["flags"].get<int>() != 0) out << ", flags " << Hex2(f["flags"].get<int>());
    out << ")\n";
  }
  for (const auto& sub : node["folders"]) PrintTree(sub, depth + 1, out);
}

int Tree(Session& session, const TableOptions& o, std::ostream& out, std::ostream& err) {
  bool legacy = false;
  if (int status = RouteLegacy(session, o.table, err, legacy); legacy)
    return status != 0 ? status : legacy::Tree(session, out, err);
  Table table(session, err);
  if (int status = table.Open(o.table, true); status != 0) return status;
  table.Mark();
  std::set<std::string> seen;
  Json root;
  if (zaq::Result r = TreeOf(table, "\\", seen, root); r != 0)
    return table.Fail(r, "walking the " + o.table + " file table");
  if (session.Options().json)
    PrintJson(out, {{"table", o.table}, {"format", "current"}, {"root", root}});
  else
    PrintTree(root, 0, out);
  return kExitOk;
}

// ---- get ----

struct GetOptions {
  TableOptions table;
  std::string path, pcOut;
  bool raw = false;
};

int Get(Session& session, const GetOptions& o, std::ostream& out, std::ostream& err) {
  std::string why;
  const std::string path = UnitPath(o.path, false, false, why);
  if (path.empty()) {
    err << "zaqctl files get: " << why << "\n";
    return kExitUsage;
  }
  bool legacy = false;
  if (int status = RouteLegacy(session, o.table.table, err, legacy); legacy)
    return status != 0 ? status : legacy::Get(session, path, o.pcOut, out, err);
  const bool toStdout = o.pcOut.empty() || o.pcOut == "-";
  Table table(session, err);
  if (int status = table.Open(o.table.table, true); status != 0) return status;
  table.Mark();
  Table::FileInfo info;
  if (zaq::Result r = table.Find(path, info); r != 0) return NoFile(table, r, path);
  const auto& files = *zaq::Tools().FileTools;
  zaq::TB data;
  table.Mark();
  if (o.raw && !toStdout) {
    if (zaq::Result r = table.Fat().SaveFileToPC(path, o.pcOut); r != 0)
      return table.Fail(r, "saving " + ToUtf8(path) + " to " + o.pcOut);
  } else if (o.raw) {
    // The stored bytes, part by part, as the table places them.
    auto& link = session.Machine().Protocole()->Extend();
    for (int p = 0; p < info.parts; ++p) {
      const zaq::tFatFile& part = table.Model().Files[static_cast<std::size_t>(info.slot + p)];
      zaq::TB piece;
      if (zaq::Result r = link.CopyZAQDataToTB(piece, part.Loc, part.Adr, part.Size, false); r != 0)
        return table.Fail(r, "reading " + ToUtf8(path));
      data.insert(data.end(), piece.begin(), piece.end());
    }
  } else {
    const zaq::Result r = table.Fat().ReadFileToTB(path, data);
    if (r == zaq::ZAQ_E_UNIDENTIFIED && (info.flags & kEncrypted) != 0)
      return table.Fail(r,
                        ToUtf8(path) + " is stored encrypted and cannot be decrypted " +
                            (table.Model().CryptKey.empty()
                                 ? "(the " + o.table.table + " table has no key text)"
                                 : "with the " + o.table.table + " table's key text"),
                        "--raw gives the stored bytes");
    if (r != 0) return table.Fail(r, "reading " + ToUtf8(path));
    if (!toStdout)
      if (zaq::Result w = files.FileSaveBin(o.pcOut, data); w != 0)
        return table.Fail(w, "writing " + o.pcOut);
  }
  if (toStdout && !session.Options().json) {
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return kExitOk;
  }
  // The table's own save hands back no bytes: what it wrote is the stored size.
  const long long size = o.raw && !toStdout ? info.size : static_cast<long long>(data.size());
  if (session.Options().json)
    PrintJson(out, {{"table", o.table.table},
                    {"path", ToUtf8(path)},
                    {"size", size},
                    {"stored_size", info.size},
                    {"flags", info.flags},
                    {"raw", o.raw},
                    {"hex", toStdout ? Json(zaq::HexText(data)) : Json(nullptr)},
                    {"pc_file", toStdout ? Json(nullptr) : Json(o.pcOut)}});
  else
    out << ToUtf8(path) << " -> " << o.pcOut << " (" << size << " bytes" << (o.raw ? ", as stored" : "")
        << ")\n";
  return kExitOk;
}

// ---- put ----

struct PutOptions {
  TableOptions table;
  std::string local, path;
  int flags = 0;
  bool encrypt = false, replace = false;
};

int Put(Session& session, const PutOptions& o, const PcFile& local, std::ostream& out, std::ostream& err) {
  std::string why;
  const std::string path = UnitPath(o.path, false, true, why);
  if (path.empty()) {
    err << "zaqctl files put: " << why << "\n";
    return kExitUsage;
  }
  bool legacy = false;
  if (int status = RouteLegacy(session, o.table.table, err, legacy); legacy) {
    if (status != 0) return status;
    if (o.flags != 0 || o.encrypt) {
      err << "zaqctl files put: the legacy flat file table keeps no flags and stores no file encrypted\n";
      return kExitUsage;
    }
    return legacy::Put(session, local.Path(), path, o.replace, out, err);
  }
  if ((o.flags & zaq::kFileFlagPart) != 0) {
    err << "zaqctl files put: flag 0x10 marks the later parts of a split file and belongs to the table\n";
    return kExitUsage;
  }
  zaq::TB data;
  if (zaq::Result r = zaq::Tools().FileTools->FullFileReadBin(local.Path(), data); r != 0) {
    err << "zaqctl: failed: reading " << local.Shown() << ": " << zaq::DescribeCode(r) << "\n";
    return kExitFailure;
  }
  if (data.empty()) {
    err << "zaqctl files put: " << local.Shown() << " is empty, and a file table keeps no empty file\n";
    return kExitFailure;
  }
  Table table(session, err);
  if (int status = table.Open(o.table.table); status != 0) return status;
  const std::uint8_t flags = static_cast<std::uint8_t>(o.flags | (o.encrypt ? kEncrypted : 0));
  if ((flags & kEncrypted) != 0 && table.Model().CryptKey.empty())
    err << "zaqctl files put: warning: the " << o.table.table
        << " table has no key text, so the data is stored plain (with flag 0x20: reading it back needs "
           "get --raw)\n";
  Table::FileInfo old;
  table.Mark();
  const bool exists = table.Find(path, old) == 0;
  if (exists && o.replace) {
    table.Mark();
    if (zaq::Result r = table.Fat().DeleteFile(path); r != 0)
      return table.Fail(r, "deleting " + ToUtf8(path) + " to replace it");
  }
  const std::size_t plainSize = data.size();
  zaq::TB specific(4, 0);
  table.Mark();
  if (zaq::Result r = table.Fat().AddFile(path, flags, specific, data); r != 0)
    return table.Fail(r, "adding " + ToUtf8(path),
                      r == zaq::ZAQ_E_FILE_EXISTS ? "--replace replaces it (a delete, then an add)"
                      : exists && o.replace       ? "the old file was deleted before the add failed"
                                                  : "");
  Table::FileInfo info;
  table.Mark();
  if (zaq::Result r = table.Find(path, info); r != 0) return NoFile(table, r, path);
  if (session.Options().json) {
    const zaq::tFatFile& first = table.Model().Files[static_cast<std::size_t>(info.slot)];
    PrintJson(out, {{"table", o.table.table},
                    {"path", ToUtf8(path)},
                    {"size", plainSize},
                    {"stored_size", info.size},
                    {"flags", info.flags},
                    {"parts", info.parts},
                    {"loc", first.Loc},
                    {"adr", Address(first.Adr)},
                    {"replaced", exists && o.replace}});
    return kExitOk;
  }
  out << (exists ? "replaced " : "stored ") << ToUtf8(path) << " (" << plainSize << " bytes, " << info.size
      << " stored in " << info.parts << " part" << (info.parts == 1 ? "" : "s") << ", flags "
      << Hex2(info.flags) << ")\n";
  return kExitOk;
}

// ---- rm, mkdir, rmdir ----

enum class Change { RemoveFile, MakeFolder, RemoveFolder };

struct ChangeOptions {
  TableOptions table;
  std::string path;
  bool yes = false;
};

// Everything in the root goes, folder by folder and file by file; the root
// itself stays, as every later path starts there.
int Empty(Table& table) {
  // A damaged table is emptied whole, the one change it still takes; the
  // root comes back with its flags.
  if (!table.Fat().ContiguityFaults().empty()) {
    const std::uint8_t rootFlags = table.Model().Dirs.empty() ? 0 : table.Model().Dirs[0].Flags;
    table.Mark();
    if (zaq::Result r = table.Fat().DeleteFolder("\\"); r != 0) return table.Fail(r, "emptying the table");
    int root = -1;
    if (table.Fat().FindFolder("\\", root) != 0)
      if (zaq::Result r = table.Fat().AddFolder("\\", rootFlags); r != 0) return table.Fail(r, "making the root");
    return kExitOk;
  }
  std::vector<std::string> folders, files;
  if (zaq::Result r = table.List("\\", folders, files); r != 0) return NoFolder(table, r, "\\");
  for (const std::string& folder : folders) {
    table.Mark();
    if (zaq::Result r = table.Fat().DeleteFolder(folder); r != 0)
      return table.Fail(r, "removing folder " + ToUtf8(folder));
  }
  for (const std::string& file : files) {
    table.Mark();
    if (zaq::Result r = table.Fat().DeleteFile(file); r != 0) return table.Fail(r, "removing " + ToUtf8(file));
  }
  return kExitOk;
}

int Apply(Session& session, Change change, const ChangeOptions& o, std::ostream& out, std::ostream& err) {
  const char* command = change == Change::RemoveFile ? "rm" : change == Change::MakeFolder ? "mkdir" : "rmdir";
  std::string why;
  const std::string path = UnitPath(o.path, change != Change::RemoveFile, change == Change::MakeFolder, why);
  if (path.empty()) {
    err << "zaqctl files " << command << ": " << why << "\n";
    return kExitUsage;
  }
  if (change == Change::RemoveFolder && path == "\\" && !o.yes) {
    err << "zaqctl files rmdir: removing \\ empties the whole " << o.table.table
        << " file table; nothing was changed. Add --yes to do it.\n";
    return kExitUsage;
  }
  bool legacy = false;
  if (int status = RouteLegacy(session, o.table.table, err, legacy); legacy) {
    if (status != 0) return status;
    switch (change) {
      case Change::RemoveFile: return legacy::RemoveFile(session, path, err);
      case Change::MakeFolder: return legacy::MakeFolder(session, path, out, err);
      case Change::RemoveFolder: return legacy::RemoveFolder(session, path, out, err);
    }
  }
  Table table(session, err);
  if (int status = table.Open(o.table.table, change == Change::RemoveFolder && path == "\\"); status != 0)
    return status;
  table.Mark();
  zaq::Result r = 0;
  std::string done;
  switch (change) {
    case Change::RemoveFile:
      r = table.Fat().DeleteFile(path);
      if (r != 0) return NoFile(table, r, path);
      done = "removed ";
      break;
    case Change::MakeFolder: {
      // As mkdir -p: a folder that is there already is what was asked for.
      int slot = -1;
      if (table.Fat().FindFolder(path, slot) == 0 && slot >= 0) {
        done = "folder exists: ";
        break;
      }
      table.Mark();
      r = table.Fat().AddFolder(path, 0);
      if (r != 0) return table.Fail(r, "making folder " + ToUtf8(path));
      done = "made folder ";
      break;
    }
    case Change::RemoveFolder:
      if (path == "\\") {
        if (int status = Empty(table); status != 0) return status;
        done = "emptied ";
        break;
      }
      r = table.Fat().DeleteFolder(path);
      if (r != 0) return NoFolder(table, r, path);
      done = "removed folder ";
      break;
  }
  if (session.Options().json)
    PrintJson(out, {{"table", o.table.table}, {"command", command}, {"path", ToUtf8(path)}});
  else
    out << done << ToUtf8(path) << "\n";
  return kExitOk;
}

// ---- check ----

int Check(Session& session, const TableOptions& o, std::ostream& out, std::ostream& err) {
  bool legacy = false;
  if (int status = RouteLegacy(session, o.table, err, legacy); legacy)
    return status != 0 ? status : legacy::Check(session, out, err);
  Table table(session, err);
  if (int status = table.Open(o.table, true); status != 0) return status;
  table.Mark();
  const zaq::Result r = table.Fat().CheckContiguity();
  std::vector<std::string> faults;
  for (const zaq::ErrorReport& report : table.ReportsSinceMark()) faults.push_back(ToUtf8(report.text));
  if (r != 0 && faults.empty()) faults.push_back(zaq::DescribeCode(r));
  const zaq::FatModel& m = table.Model();
  Json pages = Json::array();
  for (const zaq::tFatPage& page : m.Pages) {
    Json p = {{"page", page.PageNo}, {"loc", page.Loc}, {"free", nullptr}, {"free_slots", nullptr}};
    if (m.Fixed()) {
      int free = 0;
      for (std::size_t i = 0; i < m.Files.size() && i < m.FileUsed.size(); ++i)
        if (m.Files[i].PageNo == page.PageNo && !m.FileUsed[i]) ++free;
      p["free_slots"] = free;
    } else {
      p["free"] = std::max(0, page.DataLimitAdr - page.NextFreeAdr + 1);
    }
    pages.push_back(p);
  }
  const auto freeOf = [](const std::vector<bool>& used) {
    return static_cast<long long>(std::count(used.begin(), used.end(), false));
  };
  const Json j = {{"table", o.table},
                  {"format", "current"},
                  {"loc", table.Fat().Loc()},
                  {"packed", faults.empty()},
                  {"faults", faults},
                  {"pages", pages},
                  {"file_slots", m.NbFile},
                  {"free_file_slots", freeOf(m.FileUsed)},
                  {"folder_slots", m.NbDir},
                  {"free_folder_slots", freeOf(m.DirUsed)},
                  {"change", ChangeState(table.Fat())}};
  if (session.Options().json) {
    PrintJson(out, j);
  } else {
    out << "Table " << o.table << " at location " << Hex2(table.Fat().Loc()) << ": "
        << (faults.empty() ? "packed" : "NOT packed") << "\n";
    for (const std::string& fault : faults) out << "  " << fault << "\n";
    PrintChangeState(j["change"], out);
    for (const auto& p : pages) {
      out << "  page " << Hex2(p["page"].get<int>()) << " at " << Hex2(p["loc"].get<int>()) << ": ";
      if (m.Fixed())
        out << p["free_slots"].get<int>() << " free slots\n";
      else
        out << p["free"].get<int>() << " bytes free\n";
    }
    out << "  file slots free: " << freeOf(m.FileUsed) << " of " << m.NbFile << "\n"
        << "  folder slots free: " << freeOf(m.DirUsed) << " of " << m.NbDir << "\n";
  }
  return faults.empty() ? kExitOk : kExitFailure;
}

// ---- complete ----

struct CompleteOptions {
  TableOptions table;
  std::string record;
  zaq::TB recordBytes;  // read before the unit is opened
};

int Complete(Session& session, const CompleteOptions& o, std::ostream& out, std::ostream& err) {
  Table table(session, err);
  if (int status = table.Open(o.table.table, true); status != 0) return status;
  zaq::FAT& fat = table.Fat();
  const bool json = session.Options().json;
  auto done = [&](const std::string& text) {
    if (json)
      PrintJson(out, {{"table", o.table.table}, {"loc", fat.Loc()}, {"completed", !fat.ChangeNote().empty()},
                      {"change", ChangeState(fat)}});
    else
      out << text << "\n";
    return kExitOk;
  };
  if (!fat.CutShort()) {
    // The load has completed it from this host's record, or there was none.
    return done(fat.ChangeNote().empty() ? "the " + o.table.table + " file table carries no change cut short"
                                         : fat.ChangeNote());
  }
  if (o.record.empty()) {
    err << "zaqctl: failed: the " << o.table.table << " file table at location " << Hex2(fat.Loc())
        << " was cut short in a change that this host keeps no record of"
        << (fat.ChangeNote().empty() ? "" : " (" + fat.ChangeNote() + ")")
        << ": give the record of the host that made the change with --record FILE\n  "
        << table.DamagedHint() << "\n";
    return kExitFailure;
  }
  table.Mark();
  if (zaq::Result r = fat.CompleteChange(o.recordBytes, FromUtf8(o.record)); r != 0)
    return table.Fail(r, "completing the change of the " + o.table.table + " file table from " + o.record);
  return done(fat.ChangeNote());
}

}  // namespace

void AddFilesCommands(CLI::App& app, Context& context) {
  auto* files = app.add_subcommand(
      "files", "folders and files of the unit's file tables: list, copy to and from the PC, remove, check");
  files->require_subcommand(1);
  files->footer(
      "Paths on the unit use backslashes (\\ is the root); forward slashes are taken as backslashes.\n"
      "Changes are saved back when the unit is a unit image file.\n\n"
      "Examples:\n"
      "  zaqctl files ls /PCInfo\n"
      "  zaqctl --unit my.zaqunit files put notes.txt /Notes/notes.txt\n"
      "  zaqctl files get /Secure/Licence.txt");

  auto lsTable = std::make_shared<TableOptions>();
  auto lsFolder = std::make_shared<std::string>("\\");
  auto* ls = files->add_subcommand(
      "ls", "list a folder: its sub-folders, then its files with their stored size (all parts) and flags, "
            "in table order");
  ls->add_option("FOLDER", *lsFolder, "folder on the unit")->capture_default_str();
  AddTableOption(ls, *lsTable);
  ls->footer(
      "Example:\n"
      "  zaqctl files ls\n"
      "  zaqctl files ls /PCInfo\n"
      "  zaqctl --unit my.zaqunit --json files ls --table user");
  ls->callback([&context, lsTable, lsFolder] {
    context.WithSession([&](Session& s) { return Ls(s, *lsTable, *lsFolder, *context.out, *context.err); });
  });

  auto treeTable = std::make_shared<TableOptions>();
  auto* tree = files->add_subcommand("tree", "show the whole table: every folder and file, indented");
  AddTableOption(tree, *treeTable);
  tree->footer("Example:\n  zaqctl files tree\n  zaqctl --json files tree --table factory");
  tree->callback([&context, treeTable] {
    context.WithSession([&](Session& s) { return Tree(s, *treeTable, *context.out, *context.err); });
  });

  auto get = std::make_shared<GetOptions>();
  auto* getCmd = files->add_subcommand(
      "get", "copy a file of the unit to the PC, or to standard output; a file stored encrypted (flag "
             "0x20) is decrypted with the table's key text");
  getCmd->add_option("PATH", get->path, "file on the unit")->required();
  getCmd->add_option("OUT", get->pcOut, "PC file to write (default, or -: standard output)");
  getCmd->add_flag("--raw", get->raw,
                   "the bytes as stored on the unit, not decrypted (to a PC file through the table's own "
                   "save, to standard output read part by part from the unit)");
  AddTableOption(getCmd, get->table);
  getCmd->footer(
      "With --json and no OUT, the bytes are printed as hexadecimal in a JSON object.\n\n"
      "Example:\n"
      "  zaqctl files get /PCInfo/PCInfo.txt\n"
      "  zaqctl --unit my.zaqunit files get /Secure/Licence.txt licence.txt\n"
      "  zaqctl --unit my.zaqunit files get /Secure/Licence.txt sealed.bin --raw");
  getCmd->callback([&context, get] {
    context.WithSession([&](Session& s) { return Get(s, *get, *context.out, *context.err); });
  });

  auto put = std::make_shared<PutOptions>();
  auto* putCmd = files->add_subcommand(
      "put", "copy a PC file to the unit; missing folders are made, and data larger than the room left in "
             "a page is split over the following pages");
  putCmd->add_option("LOCAL", put->local, "PC file to read (- for standard input)")->required();
  putCmd->add_option("PATH", put->path,
                     "file on the unit (names of at most 38 characters, folders of at most 24)")
      ->required();
  putCmd->add_option("--flags", put->flags, "flags of the file (bit 0x10 belongs to the table)")
      ->transform(NumberIn(0, 255))
      ->capture_default_str();
  putCmd->add_flag("--encrypt", put->encrypt,
                   "store the file compressed and encrypted with the table's key text (adds flag 0x20; "
                   "a table without key text stores the data plain, with a warning)");
  putCmd->add_flag("--replace", put->replace,
                   "replace a file of that path: it is deleted, then the new one added, so when the add "
                   "fails (no room, say) the old file is gone");
  AddTableOption(putCmd, put->table);
  putCmd->footer(
      "Example:\n"
      "  zaqctl --unit my.zaqunit files put notes.txt /Notes/notes.txt\n"
      "  zaqctl --unit my.zaqunit files put terms.txt /Secure/Terms.txt --encrypt\n"
      "  echo hello | zaqctl --unit my.zaqunit files put - /Notes/hello.txt\n"
      "  zaqctl --unit my.zaqunit files put preset.bin /Mine/Warm.pre --table user --flags 0x01 --replace");
  putCmd->callback([&context, put] {
    PcFile local(put->local, PcFile::Use::Read);
    if (!local.Take(*context.in, *context.err)) {
      context.status = 1;
      return;
    }
    context.Changed("file", ToUtf8(UnitPathFromUtf8(put->path)));
    context.WithSession([&](Session& s) { return Put(s, *put, local, *context.out, *context.err); });
  });

  struct ChangeCommand {
    const char* name;
    Change change;
    const char* description;
    const char* argument;
    const char* example;
  };
  const ChangeCommand changes[] = {
      {"rm", Change::RemoveFile, "remove a file (the later data of the table moves down to keep it packed)",
       "file on the unit", "Example:\n  zaqctl --unit my.zaqunit files rm /Logs/Service.log"},
      {"mkdir", Change::MakeFolder, "make a folder, and its missing parents (a folder that exists is left as it is)",
       "folder on the unit (names of at most 24 characters)",
       "Example:\n  zaqctl --unit my.zaqunit files mkdir /Studio/Evening"},
      {"rmdir", Change::RemoveFolder, "remove a folder with everything in it",
       "folder on the unit (\\ removes everything in the table but the root folder, and needs --yes)",
       "Example:\n  zaqctl --unit my.zaqunit files rmdir /Logs\n"
       "  zaqctl --unit my.zaqunit files rmdir / --table user --yes"},
  };
  for (const ChangeCommand& c : changes) {
    auto o = std::make_shared<ChangeOptions>();
    auto* command = files->add_subcommand(c.name, c.description);
    command->add_option("PATH", o->path, c.argument)->required();
    if (c.change == Change::RemoveFolder)
      command->add_flag("--yes", o->yes,
                        "allow removing \\, which empties the whole table (the PC file table holds the "
                        "unit's description: without it the unit is no longer identified)");
    AddTableOption(command, o->table);
    command->footer(c.example);
    const Change change = c.change;
    command->callback([&context, o, change] {
      context.Changed(change == Change::RemoveFile ? "file" : "folder", ToUtf8(UnitPathFromUtf8(o->path)));
      context.WithSession([&](Session& s) { return Apply(s, change, *o, *context.out, *context.err); });
    });
  }

  auto checkTable = std::make_shared<TableOptions>();
  auto* check = files->add_subcommand(
      "check", "check that the table's data is packed, and show the free room of each page and the free "
               "file and folder slots; exit status 1 when it is not packed");
  AddTableOption(check, *checkTable);
  check->footer("Example:\n  zaqctl files check\n  zaqctl --unit my.zaqunit --json files check --table user");
  check->callback([&context, checkTable] {
    context.WithSession([&](Session& s) { return Check(s, *checkTable, *context.out, *context.err); });
  });

  auto completeOptions = std::make_shared<CompleteOptions>();
  auto* complete = files->add_subcommand(
      "complete", "complete a change of a file table that a power loss or a dropped link cut short: from this "
                  "host's own record (any command that changes the unit does that first), or from the record "
                  "of the host that made the change (--record)");
  complete->add_option("--record", completeOptions->record,
                       "the change record of the host that made the change (a .zaqchange file of its "
                       "<app-dir>/Changes folder)")
      ->check(CLI::ExistingFile);
  AddTableOption(complete, completeOptions->table);
  complete->footer("Example:\n  zaqctl --unit my.zaqunit files complete\n  zaqctl --unit my.zaqunit files complete --table user");
  complete->callback([&context, completeOptions] {
    // The record is read whole before the unit is opened or its image locked.
    if (!completeOptions->record.empty())
      if (zaq::Result r = zaq::Tools().FileTools->FullFileReadBin(FromUtf8(completeOptions->record),
                                                                  completeOptions->recordBytes);
          r != 0) {
        *context.err << "zaqctl: failed: cannot read the change record '" << completeOptions->record
                     << "': " << zaq::DescribeCode(r) << "\n";
        context.status = kExitFailure;
        return;
      }
    context.Changed("file table", "change completed");
    context.WithSession([&](Session& s) { return Complete(s, *completeOptions, *context.out, *context.err); });
  });
}

}  // namespace zaqctl
