// SPDX-License-Identifier: Apache-2.0
// Backup of every preset of a legacy store into a PC folder, and the restore
// of such a folder (docs/FORMATS.md, "Backup folder" and "Legacy preset
// store"). The folder is the one the current store writes, with names alone
// in the list; a restore reads either form.
#include <string>
#include <vector>

#include "zaq/services/ResultCodes.h"
#include "zaq/services/Tools.h"
#include "zaq/presets/BackupFolder.h"
#include "zaq/presets/PresetOld.h"
#include "zaq/vars/DSPVars.h"

namespace zaq {

void PresetOld::SetProgress(double percent) {
  if (!progressObject_) return;
  try {
    progressObject_->CallByName(progressMethod_, percent);
  } catch (...) {
    // A display that cannot show progress does not stop the transfer.
  }
}

Result PresetOld::SaveAllToPC(const std::string& PCPath) {
  if (const Result r = RequireVariableTable(*MachineRef(), *this, "SaveAllToPC"); r != 0) return r;
  if (const Result r = EnsureRead(); r != 0) return r;
  auto link = Link();
  link->GetProgressControl(progressObject_, progressMethod_);
  ProgressScope progress(link);
  SetProgress(0);

  // Slots, not paths: a path found twice (another writer's headers) would
  // save the first preset's values for both.
  std::vector<std::size_t> inUse;
  for (std::size_t j = 0; j < slots_.size(); ++j)
    if (!slots_[j].Free) inUse.push_back(j);
  const auto& files = *Tools().FileTools;
  const std::string listPath = BackupListPath(PCPath);
  // The list stays empty until every preset is saved, so a run that stops
  // part way leaves a folder that restores nothing. Every preset gets the
  // number of its entry: none is left out, so none is renumbered.
  FolderSyncBatch folderSync;
  if (const Result r = files.FileSaveTxt(listPath, ""); r != 0) return r;
  std::string list;
  const auto count = static_cast<std::int32_t>(inUse.size());
  for (std::int32_t i = 1; i <= count; ++i) {
    const std::size_t j = inUse[static_cast<std::size_t>(i - 1)];
    const std::string name = SlotPath(slots_[j]);
    if (const Result r = SaveSlotToPC(BackupPresetPath(PCPath, i), j); r != 0) return r;
    Tools().Standard->AddToStringList(list, name);
    SetProgress(static_cast<double>(i) * 100.0 / count);
  }
  return SaveListLast(folderSync, listPath, list);
}

Result PresetOld::RestoreAllFromPC(const std::string& PCPath, bool& UseFactory) {
  if (const Result r = RequireVariableTable(*MachineRef(), *this, "RestoreAllFromPC"); r != 0) return r;
  if (const Result r = EnsureRead(); r != 0) return r;
  auto link = Link();
  link->GetProgressControl(progressObject_, progressMethod_);
  ProgressScope progress(link);
  // Slots hold no flags: flags items of a current store's backup are passed
  // over. One Specific for the whole run, as in the current store.
  TB specific(4, 0);
  return RestoreBackup(PCPath, [this](double percent) { SetProgress(percent); },
                       [&](const BackupEntry& entry, const std::string& path, bool) {
                         return AddPresetFromPC(path, entry.Name, UseFactory, 0, specific);
                       });
}

}  // namespace zaq
