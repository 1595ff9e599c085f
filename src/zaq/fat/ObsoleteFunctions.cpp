// SPDX-License-Identifier: Apache-2.0
#include "zaq/fat/ObsoleteFunctions.h"

#include "zaq/fat/FATOld.h"
#include "zaq/frame/NumberText.h"
#include "zaq/services/RunTimeError.h"
#include "zaq/services/Tools.h"

namespace zaq {
namespace {

// The head of a configuration file: identifier, separator, two digits of
// format version, then the version text as a coded string.
constexpr std::int32_t kHeadBytes = 66;
constexpr std::size_t kIdentifierChars = 13;
constexpr std::size_t kFormatAt = 14;
constexpr std::int32_t kVersionTextPosition = 17;  // 1-based, as the decoder counts
const char* const kVersionBreaks = ".,;:\\/!";

}  // namespace

FATOld& ObsoleteFunctions::Table() const {
  if (table_ == nullptr) throw RunTimeError(kRtObjectNotSet, "ObsoleteFunctions: no file table link");
  return *table_;
}

std::string ObsoleteFunctions::CFGFilesFolder() const {
  // Only the installation folder the host gives: never a path from the unit.
  const std::string appPath = Table().MachineRef()->AppPath();
  if (appPath.empty()) return "";
  const char last = appPath.back();
  return appPath + (last == '/' || last == '\\' ? "" : "/") + "CFGFiles";
}

bool ObsoleteFunctions::GetPCFileVersion(const std::string& ZAQFileName, const std::string& Identif,
                                         std::string& Version) {
  TB head;
  std::int32_t length = kHeadBytes;
  if (Table().ReadFileToTB(ZAQFileName, head, &length) != 0) return false;
  const std::string text = TextOf(head);
  if (text.substr(0, kIdentifierChars) != Identif) return false;
  const double format = text.size() > kFormatAt ? LeadingNumber(text.substr(kFormatAt, 2)) : 0;
  if (format != 1 && format != 2) return false;
  std::string decoded;
  try {
    std::int32_t position = kVersionTextPosition;
    decoded = Tools().Standard->Code().BufferDecodeChaine(text, position);
  } catch (const RunTimeError&) {
    // A version text missing or cut short by the head's 66 bytes fails the
    // check like any other fault of the file.
    return false;
  }
  Version = Tools().CZAQString->ReplaceChr(decoded, kVersionBreaks);
  return true;
}

bool ObsoleteFunctions::CheckPCFilesInFat() {
  bool result = true;
  // The table is loaded again where it is: the place identification gave the
  // Machine's PC file table, which is not location 8 on every unit. Loading
  // it anywhere else would move that table away from the unit's files.
  // A table that does not load fails each file's check below.
  std::uint8_t loc = Table().Loc();
  Table().ReadFromOne(loc);
  const std::string folder = CFGFilesFolder();
  const auto& files = *Tools().FileTools;
  if (!folder.empty() && !files.DirExists(folder)) files.MakeDir(folder);
  if (!GetPCFileVersion("VARSTAB", "KZN VTCD FILE", vartabBinary_)) result = false;
  if (!GetPCFileVersion("AFFICHAGE", "KZN AFCD FILE", affichageBinary_)) result = false;
  if (!GetPCFileVersion("HARDREGS", "KZN HDCD FILE", hostTabBinary_)) result = false;
  return result;
}

}  // namespace zaq
