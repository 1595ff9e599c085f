// SPDX-License-Identifier: Apache-2.0
// The text helpers of FileToolsObject: comment removal and line reading for
// description texts. The syntax is recorded in docs/FORMATS.md.
#include <cstddef>
#include <string>
#include <utility>

#include "zaq/services/Tools.h"

namespace zaq {
namespace {

bool IsBreak(char c) { return c == '\r' || c == '\n'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// There is no malformed input for this syntax, so the result is always true;
// the bool stays so that callers keep treating comment removal as a step that
// could refuse a text.
bool FileToolsObject::VirerComment(const std::string& input, std::string& output) const {
  std::string out;
  out.reserve(input.size());
  bool quoted = false;
  std::size_t i = 0;
  while (i < input.size()) {
    char c = input[i];
    if (IsBreak(c)) {
      // A quote left open ends with its line, so a bad value cannot hide the
      // lines after it from the reader.
      quoted = false;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == '/' && i + 1 < input.size() && input[i + 1] == '/') {
      while (i < input.size() && !IsBreak(input[i])) ++i;
      continue;
    }
    out += c;
    ++i;
  }
  output = std::move(out);
  return true;
}

bool FileToolsObject::GetLine(const std::string& text, std::int32_t& position, std::string& line) const {
  std::size_t i = position < 1 ? 0 : static_cast<std::size_t>(position) - 1;
  while (i < text.size()) {
    std::size_t end = i;
    while (end < text.size() && !IsBreak(text[end])) ++end;
    std::size_t next = end;
    if (next < text.size()) {
      // CR LF is one break; a lone CR or LF is one too.
      next += (text[next] == '\r' && next + 1 < text.size() && text[next + 1] == '\n') ? 2 : 1;
    }
    bool blank = true;
    for (std::size_t k = i; k < end && blank; ++k) blank = IsBlank(text[k]);
    if (!blank) {
      line.assign(text, i, end - i);
      position = static_cast<std::int32_t>(next + 1);
      return true;
    }
    i = next;
  }
  return false;
}

std::string FileToolsObject::ConvertSpaceTab(const std::string& text) const {
  std::string out = text;
  for (char& c : out) {
    if (c == '\t') c = ' ';
  }
  return out;
}

std::string FileToolsObject::ClearStartEndSpaces(const std::string& text) const {
  static constexpr const char* kTrimmed = " \t\r\n";
  auto first = text.find_first_not_of(kTrimmed);
  if (first == std::string::npos) return {};
  auto last = text.find_last_not_of(kTrimmed);
  return text.substr(first, last - first + 1);
}

}  // namespace zaq
