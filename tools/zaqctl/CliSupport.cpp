// SPDX-License-Identifier: Apache-2.0
// Pieces every command group of zaqctl shares.
#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>

#include "zaq/services/ResultCodes.h"
#include "zaqctl/commands/Commands.h"
#include "zaqctl/output/Output.h"

namespace zaqctl {

// Numbers on the command line are decimal or 0x-hexadecimal. CLI11 alone
// would read a leading 0 as octal ("010" is 8), which no user of a location
// list means; this transform hands CLI11 the decimal form, range-checked.
CLI::Validator NumberIn(long long min, long long max) {
  const std::string range = std::to_string(min) + ".." + std::to_string(max);
  return CLI::Validator(
      [min, max, range](std::string& input) -> std::string {
        const bool hex = input.size() > 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X');
        const std::string digits = hex ? input.substr(2) : input;
        const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
        if (digits.empty() || digits.size() > 12 ||
            digits.find_first_not_of(allowed) != std::string::npos)
          return "'" + input + "' is not a number (decimal, or hexadecimal with 0x)";
        const long long value = std::stoll(digits, nullptr, hex ? 16 : 10);
        if (value < min || value > max) return "'" + input + "' is outside " + range;
        input = std::to_string(value);
        return "";
      },
      range + ", decimal or 0x-hex", "NUMBER");
}

std::string NearestName(const std::string& name, const std::vector<std::string>& names) {
  auto fold = [](unsigned char c) { return std::tolower(c); };
  std::string best;
  std::size_t bestDistance = std::string::npos;
  std::vector<std::size_t> row, previous;
  for (const std::string& candidate : names) {
    // Edit distance, one row at a time.
    previous.resize(candidate.size() + 1);
    for (std::size_t j = 0; j <= candidate.size(); ++j) previous[j] = j;
    for (std::size_t i = 1; i <= name.size(); ++i) {
      row.assign(candidate.size() + 1, i);
      for (std::size_t j = 1; j <= candidate.size(); ++j) {
        const bool same = fold(static_cast<unsigned char>(name[i - 1])) ==
                          fold(static_cast<unsigned char>(candidate[j - 1]));
        row[j] = std::min({previous[j] + 1, row[j - 1] + 1, previous[j - 1] + (same ? 0 : 1)});
      }
      previous.swap(row);
    }
    if (previous[candidate.size()] < bestDistance) {
      bestDistance = previous[candidate.size()];
      best = candidate;
    }
  }
  if (best.empty() || bestDistance > std::max<std::size_t>(2, best.size() / 3)) return "";
  return best;
}

void ImageHint(zaq::Result result, const std::string& table, std::ostream& err) {
  if (result != zaq::ZAQ_E_BAD_TEXT) return;
  err << "  an image that does not open may be sealed with another table file key (--table-key, or "
         "ZAQ_TABLE_KEY), or not be an image of "
      << table << "\n";
}

// A run-time failure that escaped the component: its number, name and
// meaning, and what the component said.
int RunTimeFailure(const zaq::RunTimeError& e, std::ostream& err, const std::string& what) {
  std::string described = zaq::DescribeCode(e.Number());
  if (const zaq::CodeInfo* info = zaq::FindCodeInfo(e.Number())) {
    std::string meaning = info->meaning;
    const std::string prefix = "run-time failure: ";
    if (meaning.rfind(prefix, 0) == 0) meaning.erase(0, prefix.size());
    described = std::string(info->name) + ": " + meaning;
  }
  err << "zaqctl: failed: " << (what.empty() ? "" : what + ": ") << "run-time failure " << e.Number() << " ("
      << described << "): " << e.what() << "\n";
  return kExitFailure;
}

}  // namespace zaqctl
