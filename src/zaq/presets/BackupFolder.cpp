// SPDX-License-Identifier: Apache-2.0
#include "zaq/presets/BackupFolder.h"

#include <cstdlib>
#include <string_view>

#include "zaq/services/ResultCodes.h"
#include "zaq/services/RunTimeError.h"
#include "zaq/services/Tools.h"

namespace zaq {
namespace {

// A decimal number, as the list's flags items are written; blanks around it
// are allowed.
bool IsNumericItem(const std::string& item) {
  const std::size_t first = item.find_first_not_of(" \t");
  // An empty or blank item is no number, and body[0] below needs at least one character.
  if (first == std::string::npos) return false;
  const std::size_t last = item.find_last_not_of(" \t");
  const std::string body = item.substr(first, last - first + 1);
  std::size_t i = (body[0] == '+' || body[0] == '-') ? 1 : 0;
  bool digits = false, point = false;
  for (; i < body.size(); ++i) {
    if (body[i] >= '0' && body[i] <= '9') {
      digits = true;
    } else if (body[i] == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  // "5", "-5", ".5" and "5." pass. A lone sign or point has no digit and fails, and "1e3" already
  // failed at the letter.
  return digits;
}

}  // namespace

std::string BackupListPath(const std::string& PCPath) { return PCPath + "/PresetList.$$$"; }

std::string BackupPresetPath(const std::string& PCPath, std::int32_t n) {
  // A preset file is found by its place in the list alone: entry 3 is P3.$$$. The order of the
  // list must therefore match the numbering.
  return PCPath + "/P" + std::to_string(n) + ".$$$";
}

bool IsBackupFileName(const std::string& name) {
  constexpr std::string_view kExt = ".$$$";
  // At least one character must stand between "P" and the extension, so "P1.$$$" passes and
  // "P.$$$" does not. "PresetList.$$$" starts with P too, so this one test covers the list file.
  return name.size() > 1 + kExt.size() && name[0] == 'P' &&
         name.compare(name.size() - kExt.size(), kExt.size(), kExt) == 0;
}

Result SaveListLast(FolderSyncBatch& batch, const std::string& listPath, const std::string& list) {
  // A failure here returns before the list is touched.
  if (const Result r = batch.Sync(); r != 0) return r;
  if (const Result r = Tools().FileTools->FileSaveTxt(listPath, list); r != 0) return r;
  return batch.Sync();
}

Result ReadBackupList(const std::string& PCPath, std::vector<BackupEntry>& entries, bool& withFlags) {
  entries.clear();
  withFlags = false;
  std::string text;
  const Result r = Tools().FileTools->FullFileReadText(BackupListPath(PCPath), text);
  if (r == ZAQ_E_NO_FILE) return ZAQ_E_NO_FILE;
  if (r != 0) text.clear();
  const auto& standard = *Tools().Standard;
  // GetFromStringList takes the item it returns off the string, so the look ahead works on a copy
  // and the loop below still starts at the first name.
  std::string probe = text, first, second;
  standard.GetFromStringList(probe, first);
  standard.GetFromStringList(probe, second);
  withFlags = IsNumericItem(second);
  for (;;) {
    BackupEntry entry;
    standard.GetFromStringList(text, entry.Name);
    if (entry.Name.empty()) break;
    // The flags item must be taken along with its name, or it would be read as the next name.
    if (withFlags) standard.GetFromStringList(text, entry.Flags);
    entries.push_back(std::move(entry));
  }
  return entries.empty() ? ZAQ_E_NO_FILE : 0;
}

bool BackupFlagsByte(const std::string& item, std::uint8_t& flags) {
  // Keeps out forms that strtod would accept, such as "0x10" or "nan".
  if (!IsNumericItem(item)) return false;
  const double value = std::strtod(item.c_str(), nullptr);
  // The range is tested first, so the conversion to int cannot overflow. "7.0" gives 7, while
  // "7.5" and "256" are refused and leave flags unchanged.
  if (value < 0 || value > 255 || value != static_cast<double>(static_cast<int>(value))) return false;
  flags = static_cast<std::uint8_t>(value);
  return true;
}

Result RestoreBackup(const std::string& PCPath, const std::function<void(double)>& progress,
                     const std::function<Result(const BackupEntry& entry, const std::string& path,
                                                bool withFlags)>& add) {
  progress(0);
  std::vector<BackupEntry> entries;
  bool withFlags = false;
  // Kept and not returned at once: without entries the loop is skipped, progress still reaches
  // 100, and the reader's code is returned last.
  const Result result = ReadBackupList(PCPath, entries, withFlags);
  const auto count = static_cast<std::int32_t>(entries.size());
  for (std::int32_t i = 1; i <= count; ++i) {
    const BackupEntry& entry = entries[static_cast<std::size_t>(i - 1)];
    const std::string path = BackupPresetPath(PCPath, i);
    Result added = 0;
    try {
      added = add(entry, path, withFlags);
    } catch (const RunTimeError& failure) {
      throw RunTimeError(failure.Number(), "Restore presets: " + path + " (" + entry.Name + "): " + failure.what());
    }
    // Entries added before the failure stay added, and the final progress of 100 is not sent.
    if (added != 0) return added;
    progress(static_cast<double>(i) * 100.0 / count);
  }
  progress(100);
  return result;
}

}  // namespace zaq
