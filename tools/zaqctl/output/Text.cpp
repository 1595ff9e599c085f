// SPDX-License-Identifier: Apache-2.0
#include "zaqctl/output/Text.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace zaqctl {
namespace {

// Converts with iconv; an input byte that cannot be converted is replaced.
std::string Convert(const std::string& input, const char* to, const char* from,
                    const std::string& replacement) {
  iconv_t cd = iconv_open(to, from);
  // Without a converter for this pair the text is handed back unconverted.
  if (cd == reinterpret_cast<iconv_t>(-1)) return input;
  std::string output;
  std::vector<char> buffer(4 * input.size() + 16);
  char* in = const_cast<char*>(input.data());
  std::size_t inLeft = input.size();
  while (inLeft > 0) {
    char* out = buffer.data();
    std::size_t outLeft = buffer.size();
    const std::size_t r = iconv(cd, &in, &inLeft, &out, &outLeft);
    output.append(buffer.data(), buffer.size() - outLeft);
    // E2BIG only means that the buffer is full: what it holds is already appended, and the next
    // round goes on from where in stands.
    if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
      // Undefined or malformed input: replace one byte and go on.
      output += replacement;
      ++in;
      --inLeft;
      // The continuation bytes of the refused character go with it, so a three-byte character
      // becomes one replacement and not three.
      if (from == std::string("UTF-8"))
        while (inLeft > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80) {
          ++in;
          --inLeft;
        }
    }
  }
  iconv_close(cd);
  return output;
}

}  // namespace

std::string ToUtf8(const std::string& cp1252) { return Convert(cp1252, "UTF-8", "CP1252", "\xEF\xBF\xBD"); }

std::string FromUtf8(const std::string& utf8) { return Convert(utf8, "CP1252", "UTF-8", "?"); }

// The result is never empty: "" gives the root "\". Slashes are turned before the first character
// is tested, so "/Morning" does not get a second backslash.
std::string UnitPathFromUtf8(const std::string& utf8) {
  std::string path = FromUtf8(utf8);
  std::replace(path.begin(), path.end(), '/', '\\');
  if (path.empty() || path[0] != '\\') path.insert(path.begin(), '\\');
  return path;
}

}  // namespace zaqctl
