// Backup of every preset of a store into a PC folder, and the restore of such
// a folder. The folder is a list file naming the presets and one preset file
// per list entry; docs/FORMATS.md, "Preset store and backup folder".
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "frame/services/ResultCodes.h"
#include "frame/services/RunTimeError.h"
#include "frame/services/Tools.h"
#include "presets/Preset.h"

namespace zaq {
namespace {

// A decimal number, as the list's flags items are written; blanks around it
// are allowed.
bool IsNumericItem(const std::string& item) {
  const std::size_t first = item.find_first_not_of(" \t");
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
  return digits;
}

// The flags byte of a list entry; false when the item is no byte.
bool FlagsItem(const std::string& item, std::uint8_t& flags) {
  if (!IsNumericItem(item)) return false;
  const double value = std::strtod(item.c_str(), nullptr);
  if (value < 0 || value > 255 || value != static_cast<double>(static_cast<int>(value))) return false;
  flags = static_cast<std::uint8_t>(value);
  return true;
}

// Preset files of an earlier backup: "P", anything, ".$$$".
bool IsPresetFileName(const std::string& name) {
  constexpr std::string_view kExt = ".$$$";
  return name.size() > 1 + kExt.size() && name[0] == 'P' &&
         name.compare(name.size() - kExt.size(), kExt.size(), kExt) == 0;
}

}  // namespace

std::string Preset::BackupListPath(const std::string& PCPath) { return PCPath + "/PresetList.$$$"; }

std::string Preset::BackupPresetPath(const std::string& PCPath, std::int32_t n) {
  return PCPath + "/P" + std::to_string(n) + ".$$$";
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
  // Until the run ends well the list is empty, so a half-written folder
  // restores nothing rather than a mix of old and new files.
  if (const Result r = files.FileSaveTxt(listPath, ""); r != 0) return r;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(PCPath, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (IsPresetFileName(name)) {
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);
    }
  }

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
  return files.FileSaveTxt(listPath, list);
}

Result Preset::RestoreAllFromPC(const std::string& PCPath, bool& UseFactory) {
  auto link = Link();
  link->GetProgressControl(progressObject_, progressMethod_);
  ProgressScope progress(link);
  SetProgress(0);

  const auto& standard = *Tools().Standard;
  std::string text;
  Result result = 0;
  if (const Result r = Tools().FileTools->FullFileReadText(BackupListPath(PCPath), text); r == ZAQ_E_NO_FILE) {
    result = ZAQ_E_NO_FILE;
  } else {
    if (r != 0) text.clear();
    std::string probe = text, first, second;
    standard.GetFromStringList(probe, first);
    standard.GetFromStringList(probe, second);
    const bool withFlags = IsNumericItem(second);

    std::int32_t count = 0;
    probe = text;
    for (;;) {
      std::string name, flags;
      standard.GetFromStringList(probe, name);
      if (name.empty()) break;
      if (withFlags) standard.GetFromStringList(probe, flags);
      ++count;
    }
    if (count == 0) result = ZAQ_E_NO_FILE;

    // One Specific for the whole run, as each add may set its input byte.
    TB specific(4, 0);
    std::string entries = text;
    for (std::int32_t i = 1; i <= count; ++i) {
      std::string name, flagsText;
      standard.GetFromStringList(entries, name);
      std::uint8_t flags = 0;
      if (withFlags) {
        standard.GetFromStringList(entries, flagsText);
        if (!FlagsItem(flagsText, flags))
          return RaiseError(ZAQ_E_BAD_TEXT, "Restore presets: the flags \"" + flagsText + "\" of " + name +
                                                " in " + BackupListPath(PCPath) + " are not a byte");
      }
      const std::string path = BackupPresetPath(PCPath, i);
      Result added = 0;
      try {
        added = AddPresetFromPC(path, name, UseFactory, flags, specific);
      } catch (const RunTimeError& failure) {
        // The file is outside input: say which one could not be restored.
        throw RunTimeError(failure.Number(), "Restore presets: " + path + " (" + name + "): " + failure.what());
      }
      if (added != 0 && added != ZAQ_E_NO_FACTORY) return added;
      SetProgress(static_cast<double>(i) * 100.0 / count);
    }
  }
  SetProgress(100);
  return result;
}

}  // namespace zaq
