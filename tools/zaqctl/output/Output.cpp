// SPDX-License-Identifier: Apache-2.0
#include "zaqctl/output/Output.h"

#include <cstdio>
#include <ostream>

#include "zaq/services/ResultCodes.h"
#include "zaqctl/output/Text.h"

namespace zaqctl {

// Turns numbers, bytes, dates and result codes into the text and JSON that commands print. The
// functions keep no state, so they can be called in any order. Null carries "no value" through
// them: IntegerReadings gives null for a size it cannot read, and IntegerReadingsText turns that
// null into empty text. HexOf hands whatever is not an integer to JsonText.
std::string Hex(long long value, int digits) {
  char text[24];
  // A negative value is narrowed to 32 bits first, so -1 gives 0xFFFFFFFF and not sixteen digits.
  std::snprintf(text, sizeof text, "0x%0*llX", digits,
                value < 0 ? static_cast<unsigned long long>(static_cast<std::uint32_t>(value))
                          : static_cast<unsigned long long>(value));
  return text;
}

std::string JsonText(const Json& value) {
  if (value.is_null()) return "-";
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

std::string HexOf(const Json& value, int digits) {
  return value.is_number_integer() ? Hex(value.get<long long>(), digits) : JsonText(value);
}

std::string HexBytes(const zaq::TB& bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
    if (i > 0) text += ' ';
    text += pair;
  }
  return text;
}

std::string IntegerReadingsText(const Json& readings) {
  if (readings.is_null()) return "";
  const auto& le = readings["little_endian"];
  const auto& be = readings["big_endian"];
  return "little-endian " + std::to_string(le["unsigned"].get<std::uint64_t>()) + " / " +
         std::to_string(le["signed"].get<long long>()) + ", big-endian " +
         std::to_string(be["unsigned"].get<std::uint64_t>()) + " / " + std::to_string(be["signed"].get<long long>());
}

void PrintJson(std::ostream& out, const Json& document) { out << document.dump(2) << "\n"; }

// -12288 + 65536 is 53248, which is 0xD000.
std::int64_t Unsigned16(std::int64_t value) { return value >= -32768 && value < 0 ? value + 0x10000 : value; }

std::uint16_t Address(std::int64_t value) { return static_cast<std::uint16_t>(value & 0xFFFF); }

Json IsoDateTime(int year, int month, int day, int hour, int minute, int second) {
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it indexes kDays. February counts 29 days there, and the leap year
  // test below takes the 29th back for common years.
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return nullptr;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return nullptr;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return nullptr;
  if (year < 0 || year > 9999) return nullptr;
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute, second);
  return text;
}

Json IntegerReadings(const zaq::TB& value) {
  if (value.size() != 1 && value.size() != 2 && value.size() != 4) return nullptr;
  Json j;
  std::uint64_t little = 0, big = 0;
  // The bytes 01 00 give little = 1 and big = 256.
  for (std::size_t i = 0; i < value.size(); ++i) {
    little |= static_cast<std::uint64_t>(value[i]) << (8 * i);
    big = (big << 8) | value[i];
  }
  const int bits = static_cast<int>(value.size() * 8);
  auto sign = [bits](std::uint64_t v) {
    // The top bit is the sign. For the single byte FF, top is 128, and 255 - 256 wraps to the
    // pattern of -1.
    const std::uint64_t top = std::uint64_t{1} << (bits - 1);
    return static_cast<long long>(v & top ? v - (top << 1) : v);
  };
  j["little_endian"] = {{"unsigned", little}, {"signed", sign(little)}};
  j["big_endian"] = {{"unsigned", big}, {"signed", sign(big)}};
  return j;
}

Json TextOrNull(const std::string& utf8) { return utf8.empty() ? Json(nullptr) : Json(utf8); }

Json ResultJson(zaq::Result result, const std::vector<zaq::ErrorReport>& reports) {
  Json j;
  j["code"] = static_cast<std::uint32_t>(result);
  const zaq::CodeInfo* info = zaq::FindCodeInfo(result);
  j["name"] = result == 0 ? Json("OK") : info != nullptr ? Json(info->name) : Json(nullptr);
  j["source"] = nullptr;
  j["text"] = nullptr;
  if (result == 0) return j;
  // Searched from the back, so the last report made with this code wins. Without a match, source
  // and text stay null.
  for (auto it = reports.rbegin(); it != reports.rend(); ++it)
    if (it->code == result) {
      j["source"] = it->source;
      j["text"] = TextOrNull(ToUtf8(it->text));
      break;
    }
  return j;
}

}  // namespace zaqctl
