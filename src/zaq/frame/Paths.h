// SPDX-License-Identifier: Apache-2.0
// Backslash paths of the unit's file tables.
#pragma once

#include <string>

namespace zaq {

// The text before the last backslash ("\PCInfo\PCInfo.txt" gives "\PCInfo",
// "\X" gives ""), or "\" when the path holds no backslash.
std::string PathDir(const std::string& path);
// The text after the last backslash, or the whole path when it holds none.
std::string PathFileName(const std::string& path);

}  // namespace zaq
