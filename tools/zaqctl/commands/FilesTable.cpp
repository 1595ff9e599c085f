// SPDX-License-Identifier: Apache-2.0
// zaqctl files: the table a command works on (the PC file table, or a preset
// table at the page the unit's description names), and its failures.
#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "zaq/fat/FAT.h"
#include "zaq/frame/PCInfo.h"
#include "zaq/machine/Machine.h"
#include "zaq/presets/Preset.h"
#include "zaq/services/ResultCodes.h"
#include "zaqctl/commands/Commands.h"
#include "zaqctl/commands/FilesSupport.h"
#include "zaqctl/output/Text.h"

namespace zaqctl::files {

void AddTableOption(CLI::App* command, TableOptions& o) {
  command
      ->add_option("--table", o.table,
                   "file table: pc (the PC file table), user or factory (the preset tables at the "
                   "pages the unit's description names in PagePreset[] and PageFactory[])")
      ->check(CLI::IsMember({"pc", "user", "factory"}))
      ->capture_default_str();
}

int Table::Open(const std::string& which, bool allowUnpacked) {
  zaq::Machine& machine = session_.Machine();
  name_ = which;
  if (int status = session_.Identify(err_); status != 0) return status;
  if (which == "pc") {
    fat_ = std::dynamic_pointer_cast<zaq::FAT>(machine.PCFiles());
    if (!fat_) {
      err_ << "zaqctl: failed: the PC file table of this unit is not in the current format\n";
      return kExitFailure;
    }
  } else {
    if (!std::dynamic_pointer_cast<zaq::Preset>(which == "user" ? machine.UserPresets() : machine.FactoryPresets())) {
      err_ << "zaqctl: the " << which
           << " presets of this unit are in the legacy layout, fixed grids of slots without a file table: "
              "zaqctl presets works on them\n";
      return kExitFailure;
    }
    const std::string key = which == "user" ? "PagePreset[]" : "PageFactory[]";
    const zaq::Variant pages = machine.Info()->Value(key);
    zaq::Variant first = pages;
    if (pages.kind() == zaq::Variant::Kind::List)
      first = pages.AsList().empty() ? zaq::Variant() : pages.AsList().front();
    if (!first.IsNumber()) {
      err_ << "zaqctl: the unit's description names no page for the " << which
           << " preset table (key " << key << ")\n";
      return kExitFailure;
    }
    const std::int32_t loc = first.AsLong();
    if (loc < 0 || loc > 255) {
      err_ << "zaqctl: the unit's description names page " << loc << " for the " << which
           << " preset table (key " << key << "), which is no location\n";
      return kExitFailure;
    }
    fat_ = std::make_shared<zaq::FAT>();
    fat_->SetLink(machine.shared_from_this());
    fat_->Loc(static_cast<std::uint8_t>(loc));
  }
  Mark();
  const zaq::Result r = fat_->ReadFat();
  const std::string what = "loading the " + which + " file table at location " + Hex2(fat_->Loc());
  if (r != 0 && !(allowUnpacked && r == zaq::ZAQ_E_INCONSISTENT && fat_->IsRead()))
    return Fail(r, what, r == zaq::ZAQ_E_INCONSISTENT ? DamagedHint() : "");
  // The PC table was loaded by identification, which reported its faults:
  // a change still needs a sound table, and a reader is told what it reads.
  const std::vector<std::string> faults = r == 0 ? fat_->ContiguityFaults() : std::vector<std::string>{};
  if (!faults.empty() && !allowUnpacked)
    return Fail(zaq::ZAQ_E_INCONSISTENT, what + " (" + ToUtf8(faults.front()) + ")", DamagedHint());
  if ((r != 0 || !faults.empty()) && allowUnpacked)
    err_ << "zaqctl: note: the " << which << " file table is damaged"
         << (fat_->CutShort() ? " (a change of it was cut short: zaqctl files check tells more)" : "") << "\n";
  return kExitOk;
}

std::string Table::DamagedHint() const {
  return "the " + name_ + " file table is damaged and is not changed in place: " +
         (fat_ && fat_->CutShort() ? "zaqctl files complete --table " + name_ +
                                         " --record FILE completes the change that was cut short, "
                                   : std::string()) +
         "zaqctl files rmdir / --table " + name_ + " --yes empties it, zaqctl fat format formats it";
}

int Table::Fail(zaq::Result r, const std::string& what, const std::string& hint) const {
  err_ << RenderFailure(r, ReportsSinceMark(), what);
  if (!hint.empty()) err_ << "  " << hint << "\n";
  return kExitFailure;
}

zaq::Result Table::Find(const std::string& path, FileInfo& info) {
  info = FileInfo{};
  if (zaq::Result r = fat_->FindFile(path, false, info.slot); r != 0) return r;
  const zaq::FatModel& m = fat_->Model();
  info.parts = fat_->PartCount(info.slot);
  for (int p = 0; p < info.parts; ++p) info.size += m.Files[static_cast<std::size_t>(info.slot + p)].Size;
  info.flags = m.Files[static_cast<std::size_t>(info.slot)].Flags;
  return 0;
}

zaq::Result Table::List(const std::string& folder, std::vector<std::string>& folders,
                        std::vector<std::string>& files) {
  // The sub-folder enumeration lists the folders in the folder part of its
  // argument: a trailing backslash makes that the folder itself.
  if (zaq::Result r = fat_->GotoFirstSubFolder(folder == "\\" ? "\\\\" : folder + "\\"); r != 0) return r;
  // The end of the enumeration is reported (0x80040016); it ends the loop
  // and is no failure.
  for (std::string name; fat_->GetNextSubFolder(name) == 0;) folders.push_back(name);
  if (zaq::Result r = fat_->GotoFirstFile(folder); r != 0) return r;
  for (std::string name; fat_->GetNextFile(name) == 0;) files.push_back(name);
  return 0;
}

int NoFolder(const Table& table, zaq::Result r, const std::string& folder) {
  return table.Fail(r, "no folder " + ToUtf8(folder) + " in the " + table.Name() + " file table");
}

int NoFile(const Table& table, zaq::Result r, const std::string& path) {
  return table.Fail(r, "no file " + ToUtf8(path) + " in the " + table.Name() + " file table");
}

int RouteLegacy(Session& session, const std::string& table, std::ostream& err, bool& legacy) {
  legacy = false;
  if (table != "pc") return kExitOk;
  if (int status = session.Identify(err); status != 0) {
    legacy = true;  // nothing more to do: the failure is printed
    return status;
  }
  legacy = session.LegacyFiles();
  return kExitOk;
}

}  // namespace zaqctl::files
