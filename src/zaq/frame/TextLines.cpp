// SPDX-License-Identifier: Apache-2.0
#include "zaq/frame/TextLines.h"

namespace zaq {

bool NextLine(std::string& buffer, std::string& line) {
  line.clear();
  if (buffer.empty()) return false;
  const std::size_t cr = buffer.find('\r');
  if (cr == std::string::npos) {
    line.swap(buffer);
    buffer.clear();
  } else {
    std::size_t rest = cr + 1;
    if (rest < buffer.size() && buffer[rest] == '\n') ++rest;
    line.assign(buffer, 0, cr);
    buffer.erase(0, rest);
  }
  const std::size_t first = line.find_first_not_of(' ');
  if (first == std::string::npos) {
    line.clear();
  } else {
    line.erase(line.find_last_not_of(' ') + 1);
    line.erase(0, first);
  }
  return true;
}

}  // namespace zaq
