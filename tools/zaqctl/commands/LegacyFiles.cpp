// SPDX-License-Identifier: Apache-2.0
#include "zaqctl/commands/LegacyFiles.h"

#include <cstdio>
#include <memory>
#include <ostream>

#include "zaq/fat/FATOld.h"
#include "zaq/fat/ObsoleteFunctions.h"
#include "zaq/frame/NumberText.h"
#include "zaq/services/ResultCodes.h"
#include "zaq/services/Tools.h"
#include "zaqctl/output/Output.h"
#include "zaqctl/output/Text.h"

namespace zaqctl::legacy {
namespace {

constexpr const char* kNoFolders = "the legacy flat file table has no folders";
constexpr const char* kEmptyHint = "zaqctl files rmdir / --yes empties the whole table";

std::shared_ptr<zaq::FATOld> PCTable(Session& session) {
  return std::dynamic_pointer_cast<zaq::FATOld>(session.Machine().PCFiles());
}

// The bare name of a unit path of the root ("\VARSTAB" -> "VARSTAB"); empty
// when the path names a folder below the root.
std::string BareName(const std::string& path) {
  if (path.size() < 2 || path.find('\\', 1) != std::string::npos) return "";
  return path.substr(1);
}

// The files of a loaded table, without the blank entry of an empty one.
Json Files(const zaq::FATOld& table) {
  Json files = Json::array();
  for (const auto& entry : table.Entries())
    if (!entry.Name.empty() || entry.Size != 0)
      files.push_back({{"name", ToUtf8(entry.Name)},
                       {"path", "\\" + ToUtf8(entry.Name)},
                       {"size", entry.Size},
                       {"adr", Address(entry.Adr)}});
  return files;
}

int Load(Session& session, zaq::FATOld& table, std::ostream& err) {
  if (zaq::Result r = table.ReadFat(); r != 0)
    return session.Fail(r, err, "loading the legacy flat file table at location " + Hex(table.Loc(), 2));
  return kExitOk;
}

// The table's own place and room, beside its files.
Json TableJson(const zaq::FATOld& table, const Json& files) {
  return {{"loc", table.Loc()},
          {"free", table.FreeSpace()},
          {"free_entries", static_cast<int>(zaq::fatold::kMaxEntries - files.size())}};
}

// The listing of `ls`, `tree` and `fat show` for people.
void Print(const zaq::FATOld& table, const Json& files, std::ostream& out) {
  out << "\\ (" << files.size() << " file" << (files.size() == 1 ? "" : "s") << ", legacy flat table at location "
      << Hex(table.Loc(), 2) << ", " << table.FreeSpace() << " bytes and "
      << zaq::fatold::kMaxEntries - files.size() << " entries free)\n";
  char line[64];
  for (const auto& f : files) {
    std::snprintf(line, sizeof line, "  %10d  at %s  ", f["size"].get<int>(), Hex(f["adr"].get<int>(), 4).c_str());
    out << line << f["name"].get<std::string>() << "\n";
  }
}

// A command that lists the PC file table: `json` is its JSON, the table's
// files given.
int Listing(Session& session, std::ostream& out, std::ostream& err, Json (*json)(const zaq::FATOld&, const Json&)) {
  auto table = PCTable(session);
  if (int s = Load(session, *table, err); s != 0) return s;
  const Json files = Files(*table);
  if (session.Options().json)
    PrintJson(out, json(*table, files));
  else
    Print(*table, files, out);
  return kExitOk;
}

// Letters, digits, '_' and '-' in Windows-1252, the code page of the unit's
// names: besides ASCII, the letters 0xC0 to 0xFF (but the multiplication and
// division signs) and s and z caron, oe and y diaeresis at 0x8A to 0x9F.
bool NameCharacter(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') return true;
  if (c == 0x8A || c == 0x8C || c == 0x8E || c == 0x9A || c == 0x9C || c == 0x9E || c == 0x9F) return true;
  return c >= 0xC0 && c != 0xD7 && c != 0xF7;
}

// The name the table stores for a path: the file name without folder and
// extension, in the table's own upper case. zaqctl checks the characters
// and the length itself, so that what it says it stored is what the unit
// keeps.
bool StoredName(const std::string& path, std::string& name, std::string& why) {
  name = zaq::Tools().FileTools->ExtractFileNameWithoutExt(path);
  if (path.find('\\', 1) != std::string::npos) {
    why = std::string(kNoFolders) + ": give a bare name such as \\NOTES";
    return false;
  }
  if (name.empty() || name.size() > zaq::fatold::kNameField) {
    why = "'" + ToUtf8(name) + "' must have 1 to 10 characters (the table's name field)";
    return false;
  }
  for (const char c : name)
    if (!NameCharacter(static_cast<unsigned char>(c))) {
      why = "'" + ToUtf8(name) + "' may hold letters, digits, '_' and '-' only";
      return false;
    }
  name = zaq::fatold::UpperName(name);
  return true;
}

}  // namespace

int List(Session& session, std::ostream& out, std::ostream& err) {
  return Listing(session, out, err, [](const zaq::FATOld& table, const Json& files) {
    Json j = {{"table", "pc"}, {"format", "legacy"}, {"folder", "\\"}, {"folders", Json::array()}, {"files", files}};
    j.update(TableJson(table, files));
    return j;
  });
}

int Tree(Session& session, std::ostream& out, std::ostream& err) {
  return Listing(session, out, err, [](const zaq::FATOld&, const Json& files) {
    const Json root = {{"name", ""}, {"path", "\\"}, {"flags", 0}, {"folders", Json::array()}, {"files", files}};
    return Json{{"table", "pc"}, {"format", "legacy"}, {"root", root}};
  });
}

int Get(Session& session, const std::string& path, const std::string& pcOut, std::ostream& out,
        std::ostream& err) {
  const std::string name = BareName(path);
  if (name.empty()) {
    err << "zaqctl files get: " << kNoFolders << ": give a bare name such as \\VARSTAB\n";
    return kExitUsage;
  }
  auto table = PCTable(session);
  if (int s = Load(session, *table, err); s != 0) return s;
  zaq::TB data;
  if (zaq::Result r = table->ReadFileToTB(name, data); r != 0) {
    if (r != zaq::ZAQ_E_NO_FILE) return session.Fail(r, err, "reading " + ToUtf8(path));
    err << "zaqctl: failed: no file " << ToUtf8(name) << " in the legacy flat table: "
        << zaq::DescribeCode(r) << "\n  names are exact and upper case (zaqctl files ls lists them)\n";
    return kExitFailure;
  }
  const bool toStdout = pcOut.empty() || pcOut == "-";
  if (!toStdout)
    if (zaq::Result w = zaq::Tools().FileTools->FileSaveBin(pcOut, data); w != 0) {
      err << "zaqctl: failed: writing " << pcOut << ": " << zaq::DescribeCode(w) << "\n";
      return kExitFailure;
    }
  if (toStdout && !session.Options().json) {
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return kExitOk;
  }
  // The flat table stores files as given: no flags, no encryption.
  if (session.Options().json)
    PrintJson(out, {{"table", "pc"},
                    {"path", ToUtf8(path)},
                    {"size", data.size()},
                    {"stored_size", data.size()},
                    {"flags", 0},
                    {"raw", false},
                    {"hex", toStdout ? Json(zaq::HexText(data)) : Json(nullptr)},
                    {"pc_file", toStdout ? Json(nullptr) : Json(pcOut)}});
  else
    out << ToUtf8(path) << " -> " << pcOut << " (" << data.size() << " bytes)\n";
  return kExitOk;
}

int Put(Session& session, const std::string& local, const std::string& path, bool replace, std::ostream& out,
        std::ostream& err) {
  std::string name, why;
  if (!StoredName(path, name, why)) {
    err << "zaqctl files put: " << why << "\n";
    return kExitUsage;
  }
  zaq::TB data;
  if (zaq::Result r = zaq::Tools().FileTools->FullFileReadBin(local, data); r != 0) {
    err << "zaqctl: failed: reading " << local << ": " << zaq::DescribeCode(r) << "\n";
    return kExitFailure;
  }
  if (data.empty()) {
    err << "zaqctl files put: " << local << " is empty, and a file table keeps no empty file\n";
    return kExitFailure;
  }
  auto table = PCTable(session);
  if (int s = Load(session, *table, err); s != 0) return s;
  bool exists = false;
  for (const auto& entry : table->Entries()) exists = exists || entry.Name == name;
  if (exists && !replace) {
    err << "zaqctl files put: the table already holds " << ToUtf8(name)
        << "; --replace replaces it (the table checks the room before it removes the old file)\n";
    return kExitFailure;
  }
  zaq::TB specific(4, 0);
  if (zaq::Result r = table->AddFile(path, 0, specific, data); r != 0)
    return session.Fail(r, err, "adding \\" + ToUtf8(name) + " to the legacy flat table");
  std::int32_t adr = 0;
  for (const auto& entry : table->Entries())
    if (entry.Name == name) adr = entry.Adr;
  if (session.Options().json) {
    PrintJson(out, {{"table", "pc"},
                    {"path", "\\" + ToUtf8(name)},
                    {"size", data.size()},
                    {"stored_size", data.size()},
                    {"flags", 0},
                    {"parts", 1},
                    {"loc", table->Loc()},
                    {"adr", Address(adr)},
                    {"replaced", exists}});
    return kExitOk;
  }
  out << (exists ? "replaced " : "stored ") << "\\" << ToUtf8(name) << " (" << data.size() << " bytes at "
      << Hex(adr, 4) << "; " << table->FreeSpace() << " bytes free)\n";
  return kExitOk;
}

int RemoveFile(Session& session, const std::string& path, std::ostream& err) {
  const std::string name = BareName(path);
  if (name.empty()) {
    err << "zaqctl files rm: " << kNoFolders << "\n";
    return kExitUsage;
  }
  auto table = PCTable(session);
  if (int s = Load(session, *table, err); s != 0) return s;
  const zaq::Result r = table->DeleteFile(name);
  if (r == zaq::ZAQ_E_NO_FILE) {
    err << "zaqctl: failed: no file " << ToUtf8(name) << " in the legacy flat table: " << zaq::DescribeCode(r)
        << "\n";
    return kExitFailure;
  }
  session.Fail(r, err, "removing " + ToUtf8(path));
  err << "  a single file cannot be deleted from the legacy flat table; " << kEmptyHint << "\n";
  return kExitFailure;
}

int MakeFolder(Session& session, const std::string& path, std::ostream& out, std::ostream& err) {
  auto table = PCTable(session);
  if (zaq::Result r = table->AddFolder(path, 0); r != 0) {
    session.Fail(r, err, "making folder " + ToUtf8(path));
    err << "  " << kNoFolders << "\n";
    return kExitFailure;
  }
  if (session.Options().json)
    PrintJson(out, {{"table", "pc"}, {"command", "mkdir"}, {"path", "\\"}});
  else
    out << "\\ is the table itself: nothing to make\n";
  return kExitOk;
}

int RemoveFolder(Session& session, const std::string& path, std::ostream& out, std::ostream& err) {
  auto table = PCTable(session);
  if (zaq::Result r = table->DeleteFolder(path); r != 0) {
    session.Fail(r, err, "removing folder " + ToUtf8(path));
    err << "  " << kNoFolders << "; " << kEmptyHint << "\n";
    return kExitFailure;
  }
  if (session.Options().json)
    PrintJson(out, {{"table", "pc"}, {"command", "rmdir"}, {"path", "\\"}});
  else
    out << "emptied the legacy flat table at location " << Hex(table->Loc(), 2)
        << " (the file data stays in place until it is written over)\n";
  return kExitOk;
}

int Check(Session& session, std::ostream& out, std::ostream& err) {
  auto table = PCTable(session);
  if (int s = Load(session, *table, err); s != 0) return s;
  // The data of each file starts where the data of the one before ends.
  std::vector<std::string> faults;
  std::int32_t next = zaq::fatold::kDataAdr;
  for (const auto& entry : table->Entries()) {
    if (entry.Name.empty() && entry.Size == 0) continue;
    if (entry.Adr != next)
      faults.push_back(ToUtf8(entry.Name) + " starts at " + Hex(entry.Adr, 4) + ", not at " + Hex(next, 4));
    next = entry.Adr + entry.Size;
  }
  auto checks = table->Obsolete();
  const bool configured = checks->CheckPCFilesInFat();
  const Json j = {{"table", "pc"},
                          {"format", "legacy"},
                          {"loc", table->Loc()},
                          {"packed", faults.empty()},
                          {"faults", faults},
                          {"free", table->FreeSpace()},
                          {"configuration_files", configured},
                          {"versions",
                           {{"VARSTAB", ToUtf8(checks->VARTABBINARY())},
                            {"AFFICHAGE", ToUtf8(checks->AFFICHAGEBINARY())},
                            {"HARDREGS", ToUtf8(checks->HOSTTABBINARY())}}},
                          {"cfg_folder", TextOrNull(checks->CFGFilesFolder())}};
  if (session.Options().json) {
    PrintJson(out, j);
  } else {
    out << "Legacy flat table at location " << Hex(table->Loc(), 2) << ": " << (faults.empty() ? "packed" : "NOT packed")
        << ", " << table->FreeSpace() << " bytes free\n";
    for (const std::string& fault : faults) out << "  " << fault << "\n";
    out << "Configuration files: " << (configured ? "all three present and well formed" : "a check FAILED") << "\n";
    for (const auto& [file, version] : j["versions"].items())
      out << "  " << file << ": " << (version.get<std::string>().empty() ? "-" : version.get<std::string>()) << "\n";
    if (!checks->CFGFilesFolder().empty()) out << "  host folder: " << checks->CFGFilesFolder() << "\n";
  }
  return faults.empty() && configured ? kExitOk : kExitFailure;
}

int Show(Session& session, std::uint8_t loc, std::ostream& out, std::ostream& err) {
  auto table = std::make_shared<zaq::FATOld>();
  table->SetLink(session.Machine().shared_from_this());
  table->Loc(loc);
  if (int s = Load(session, *table, err); s != 0) return s;
  const Json files = Files(*table);
  if (session.Options().json) {
    Json j = {{"format", "legacy"}, {"files", files}};
    j.update(TableJson(*table, files));
    PrintJson(out, j);
  } else {
    Print(*table, files, out);
  }
  return kExitOk;
}

int Format(Session& session, std::uint8_t loc, std::ostream& out, std::ostream& err) {
  auto table = std::make_shared<zaq::FATOld>();
  table->SetLink(session.Machine().shared_from_this());
  std::uint8_t version = 0, defVersion = 0, flags = 0;
  zaq::TB locs{loc}, temp{loc};
  std::int32_t nbDir = 0, nbFile = 0, fixed = 0;
  std::int16_t userDir = 0, userFile = 0;
  if (zaq::Result r = table->CreateEmpty(version, locs, temp, nbDir, nbFile, defVersion, flags, "", userDir,
                                         userFile, fixed);
      r != 0)
    return session.Fail(r, err, "writing an empty legacy flat table at location " + Hex(loc, 2));
  // What is now there, as fat show --legacy gives it.
  if (session.Options().json) return Show(session, loc, out, err);
  out << "wrote an empty legacy flat table at location " << Hex(loc, 2) << "\n";
  return kExitOk;
}

}  // namespace zaqctl::legacy
