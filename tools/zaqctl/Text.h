// Text at the edges of zaqctl: the component's texts are Windows-1252 byte
// strings, the terminal and JSON speak UTF-8.
#pragma once

#include <string>

namespace zaqctl {

std::string ToUtf8(const std::string& cp1252);
// Characters that Windows-1252 cannot hold become '?'.
std::string FromUtf8(const std::string& utf8);

}  // namespace zaqctl
