// SPDX-License-Identifier: Apache-2.0
// The backup folder of a preset store as both stores read and write it: the
// list file and the numbered preset files (docs/FORMATS.md, "Backup folder").
// The current store lists each preset with its flags; the legacy store lists
// names alone; a restore of either store reads both forms.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zaq/services/Tools.h"
#include "zaq/services/Types.h"

namespace zaq {

// The two files a backup folder holds, for a folder given without a
// trailing separator: the list file and the file of list entry n (from 1).
std::string BackupListPath(const std::string& PCPath);
std::string BackupPresetPath(const std::string& PCPath, std::int32_t n);

// The end of a backup run whose writes `batch` holds: the preset files'
// names are made durable, then the list that names them is written and
// made durable in turn, so no crash leaves a list naming a file the folder
// lost. 0 or a ZAQ_E_PC_* code.
Result SaveListLast(FolderSyncBatch& batch, const std::string& listPath, const std::string& list);

// A file name of a backup folder's own: its list file or a preset file
// ("P", anything, ".$$$"; a backup removes the preset files of the one
// before).
bool IsBackupFileName(const std::string& name);

// One entry of a list file: the preset's name and, in a list with flags
// items, the item after it as written (empty when the list ends first).
struct BackupEntry {
  std::string Name;
  std::string Flags;
};

// The entries of the list file of `PCPath`, up to the first empty name. A
// list whose second item is a number holds flags items. 0x80040016 when
// there is no list file or it names no preset; any other failure of the
// reader reads as an empty list. Nothing is reported.
Result ReadBackupList(const std::string& PCPath, std::vector<BackupEntry>& entries,
                      bool& withFlags);

// The flags byte an item gives; false when it is no whole number 0..255.
bool BackupFlagsByte(const std::string& item, std::uint8_t& flags);

// The restore run of both stores: reads the list of `PCPath` and calls
// `add` for entry n (from 1) with its preset file and whether the list holds
// flags items. `progress` gets 0 at the start, n × 100 / count after entry n
// and 100 at the end. The first failure of `add` ends the run and is the
// result; otherwise the list reader's result is. The preset files are
// outside input: a run-time failure while adding one says which file and
// which entry it came from.
Result RestoreBackup(const std::string& PCPath, const std::function<void(double)>& progress,
                     const std::function<Result(const BackupEntry& entry, const std::string& path,
                                                bool withFlags)>& add);

}  // namespace zaq
