// SPDX-License-Identifier: Apache-2.0
// Text at the edges of zaqctl: the component's texts are Windows-1252 byte
// strings, the terminal and JSON speak UTF-8.
#pragma once

#include <string>

namespace zaqctl {

std::string ToUtf8(const std::string& cp1252);
// Characters that Windows-1252 cannot hold become '?'.
std::string FromUtf8(const std::string& utf8);
// A path on the unit from the user's text: Windows-1252, forward slashes
// taken as the unit's backslashes, and the leading backslash of the root
// added when left out ("Morning/Drive Time" is "\Morning\Drive Time").
std::string UnitPathFromUtf8(const std::string& utf8);

}  // namespace zaqctl
