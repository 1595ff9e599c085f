// SPDX-License-Identifier: Apache-2.0
// Backup of every preset of a store into a PC folder, and the restore of such
// a folder. The folder is a list file naming the presets and one preset file
// per list entry; docs/FORMATS.md, "Preset store and backup folder".
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "zaq/services/ResultCodes.h"
#include "zaq/services/Tools.h"
#include "zaq/presets/BackupFolder.h"
#include "zaq/frame/Paths.h"
#include "zaq/presets/Preset.h"
#include "zaq/vars/DSPVars.h"

namespace zaq {
std::string Preset::BackupListPath(const std::string& PCPath) { return ::zaq::BackupListPath(PCPath); }

std::string Preset::BackupPresetPath(const std::string& PCPath, std::int32_t n) {
  return ::zaq::BackupPresetPath(PCPath, n);
}

void Preset::SetProgress(double percent) const {
  if (!progressObject_) return;
  try {
    progressObject_->CallByName(progressMethod_, percent);
  } catch (...) {
    // A display that cannot show progress does not stop the transfer.
  }
}

Result Preset::SaveAllToPC(const std::string& PCPath) {
  // Asked first, before the list file is emptied and the old preset files go.
  if (const Result r = RequireVariableTable(*MachineRef(), *this, "SaveAllToPC"); r != 0) return r;
  auto link = Link();
  link->GetProgressControl(progressObject_, progressMethod_);
  ProgressScope progress(link);
  SetProgress(0);

  FAT& table = Table();
  std::string presets;
  std::int32_t count = 0;
  if (const Result r = table.GetFileList(presets, count); r != 0) return r;
  const auto& files = *Tools().FileTools;
  const auto& standard = *Tools().Standard;
  const std::string listPath = BackupListPath(PCPath);
  // Each file is synced as it is written, the folder once for them all.
  FolderSyncBatch folderSync;
  // Until the run ends well the list is empty, so a half-written folder
  // restores nothing rather than a mix of old and new files.
  if (const Result r = files.FileSaveTxt(listPath, ""); r != 0) return r;
  const std::string listName = std::filesystem::path(listPath).filename().string();
  std::error_code ec;
  for (std::filesystem::directory_iterator it(PCPath, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Preset files of an earlier backup; the list stays, empty until the
    // run ends well.
    if (IsBackupFileName(name) && name != listName) {
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);
    }
  }

  // The values of every preset and of the factory presets they derive
  // from come in one transfer per page; a preset whose values do not is read
  // on its own below, as before.
  Prefetch(presets);

  // Files are numbered by their entry in the list written, so a preset left
  // out takes no number and every entry is read back from its own file.
  std::string list;
  std::int32_t saved = 0;
  for (std::int32_t i = 1; i <= count; ++i) {
    std::string name;
    standard.GetFromStringList(presets, name);
    const Result r = SavePresetToPC(BackupPresetPath(PCPath, saved + 1), name);
    if (r == 0) {
      ++saved;
      standard.AddToStringList(list, name);
      standard.AddToStringList(list, std::to_string(table.Flag(name)));
    } else if (r != ZAQ_E_NO_FACTORY) {
      return r;
    }
    SetProgress(static_cast<double>(i) * 100.0 / count);
  }
  return SaveListLast(folderSync, listPath, list);
}

void Preset::Prefetch(const std::string& presetList) {
  const auto& standard = *Tools().Standard;
  std::vector<std::string> names;
  for (std::string list = presetList, name; !list.empty();) {
    standard.GetFromStringList(list, name);
    names.push_back(name);
  }
  PrefetchValues(names, true);
  auto factory = std::dynamic_pointer_cast<Preset>(Factory());
  if (!factory) return;
  // The factory presets named as bases, and the first of the store, which
  // stands in for a base that is gone.
  std::vector<std::string> bases;
  std::string first;
  std::int32_t count = 0;
  if (std::string list; factory->GetFileList(list, count) == 0 && !list.empty()) {
    standard.GetFromStringList(list, first);
    bases.push_back(PathFileName(first));
  }
  FAT& table = Table();
  for (const std::string& name : names) {
    TB info;
    if (table.GetFileOtherInfo(name, info) != 0 || info.size() < kPresetOtherInfoSize) continue;
    std::string base;
    if (factory->FindWithLocAdr(base, info[12], standard.BytesToLong(info[13], info[14])) == 0) bases.push_back(base);
  }
  std::sort(bases.begin(), bases.end());
  bases.erase(std::unique(bases.begin(), bases.end()), bases.end());
  factory->PrefetchValues(bases, false);
}

Result Preset::RestoreAllFromPC(const std::string& PCPath, bool& UseFactory) {
  if (const Result r = RequireVariableTable(*MachineRef(), *this, "RestoreAllFromPC"); r != 0) return r;
  auto link = Link();
  link->GetProgressControl(progressObject_, progressMethod_);
  ProgressScope progress(link);
  // One Specific for the whole run, as each add may set its input byte.
  TB specific(4, 0);
  // Every preset is planned on the table in memory and the whole folder
  // goes to the unit as one change: the data of each page in one transfer,
  // the table's entries, then the bitmaps. What was planned before a preset
  // that fails is written all the same, as one by one it would have been.
  FAT& table = Table();
  table.BeginBatch();
  auto commit = [&](Result result) {
    const Result written = table.CommitBatch();
    return result != 0 ? result : written;
  };
  Result result = 0;
  try {
    result = RestoreBackup(
      PCPath, [this](double percent) { SetProgress(percent); },
      [&](const BackupEntry& entry, const std::string& path, bool withFlags) -> Result {
        std::uint8_t flags = 0;
        if (withFlags && !BackupFlagsByte(entry.Flags, flags))
          return RaiseError(ZAQ_E_BAD_TEXT, "Restore presets: the flags \"" + entry.Flags + "\" of " + entry.Name +
                                                " in " + BackupListPath(PCPath) + " are not a byte");
        // A preset whose factory base cannot be read is passed over.
        const Result added = AddPresetFromPC(path, entry.Name, UseFactory, flags, specific);
        return added == ZAQ_E_NO_FACTORY ? 0 : added;
      });
  } catch (...) {
    (void)commit(0);
    throw;
  }
  return commit(result);
}

}  // namespace zaq
