// SPDX-License-Identifier: Apache-2.0
// zaqctl files: unit paths from the user's text.
#include <cstddef>
#include <string>

#include "zaq/frame/PCInfo.h"
#include "zaqctl/commands/FilesSupport.h"
#include "zaqctl/output/Text.h"

namespace zaqctl::files {
namespace {

// Longest names the table's entries hold (their fields keep one NUL).
constexpr std::size_t kFolderNameChars = 24;
constexpr std::size_t kFileNameChars = 38;

}  // namespace

std::string UnitPath(const std::string& input, bool folder, bool creating, std::string& why) {
  if (ToUtf8(FromUtf8(input)) != input) {
    why = "'" + input + "' has characters that Windows-1252 cannot hold";
    return "";
  }
  std::string path = UnitPathFromUtf8(input);
  if (folder) {
    while (path.size() > 1 && path.back() == '\\') path.pop_back();
  } else if (path.back() == '\\') {
    why = "'" + input + "' names a folder, not a file";
    return "";
  }
  if (path == "\\") return path;
  std::size_t start = 1;
  for (;;) {
    const std::size_t end = path.find('\\', start);
    const bool last = end == std::string::npos;
    const std::string name = path.substr(start, last ? std::string::npos : end - start);
    if (name.empty()) {
      why = "'" + input + "' has an empty name between two separators";
      return "";
    }
    const std::size_t limit = last && !folder ? kFileNameChars : kFolderNameChars;
    if (creating && name.size() > limit) {
      why = "'" + ToUtf8(name) + "' is longer than the " + std::to_string(limit) + " characters a " +
            (last && !folder ? "file" : "folder") + " name may have";
      return "";
    }
    if (last) return path;
    start = end + 1;
  }
}

std::string LastName(const std::string& path) {
  const std::size_t cut = path.rfind('\\');
  return ToUtf8(cut == std::string::npos ? path : path.substr(cut + 1));
}

}  // namespace zaqctl::files
