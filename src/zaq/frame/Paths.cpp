// SPDX-License-Identifier: Apache-2.0
#include "zaq/frame/Paths.h"

namespace zaq {

std::string PathDir(const std::string& path) {
  const auto last = path.rfind('\\');
  if (last == std::string::npos) return "\\";
  return path.substr(0, last);
}

std::string PathFileName(const std::string& path) {
  const auto last = path.rfind('\\');
  if (last == std::string::npos) return path;
  return path.substr(last + 1);
}

}  // namespace zaq
