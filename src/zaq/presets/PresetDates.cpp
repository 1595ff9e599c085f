// SPDX-License-Identifier: Apache-2.0
#include "zaq/presets/PresetDates.h"

#include "zaq/services/Tools.h"

namespace zaq {
namespace {

bool DigitsAt(const std::string& text, std::size_t start, std::size_t count) {
  if (text.size() < start + count) return false;
  for (std::size_t i = start; i < start + count; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

int NumberAt(const std::string& text, std::size_t start, std::size_t count) {
  return std::stoi(text.substr(start, count));
}

std::string TwoDigits(int value) {
  return Tools().CZAQString->RightUniversel(std::string("0").append(std::to_string(value)), 2);
}

}  // namespace

bool DateBytes(const std::string& text, std::uint8_t* out) {
  if (!DigitsAt(text, 0, 2) || !DigitsAt(text, 3, 2) || !DigitsAt(text, 6, 4)) return false;
  const int year = NumberAt(text, 6, 4);
  if (year < kPresetYearBase || year > kPresetYearBase + 255) return false;
  out[0] = static_cast<std::uint8_t>(NumberAt(text, 0, 2));
  out[1] = static_cast<std::uint8_t>(NumberAt(text, 3, 2));
  out[2] = static_cast<std::uint8_t>(year - kPresetYearBase);
  return true;
}

bool TimeBytes(const std::string& text, std::uint8_t* out) {
  if (!DigitsAt(text, 0, 2) || !DigitsAt(text, 3, 2) || !DigitsAt(text, 6, 2)) return false;
  out[0] = static_cast<std::uint8_t>(NumberAt(text, 0, 2));
  out[1] = static_cast<std::uint8_t>(NumberAt(text, 3, 2));
  out[2] = static_cast<std::uint8_t>(NumberAt(text, 6, 2));
  return true;
}

std::string DateText(std::uint8_t day, std::uint8_t month, std::uint8_t year) {
  return TwoDigits(day) + "/" + TwoDigits(month) + "/" + std::to_string(year + kPresetYearBase);
}

std::string TimeText(std::uint8_t hour, std::uint8_t minute, std::uint8_t second) {
  return TwoDigits(hour) + ":" + TwoDigits(minute) + ":" + TwoDigits(second);
}

std::string ConvertDateTimes(std::initializer_list<DateTimeField> fields, const std::string& name) {
  for (const DateTimeField& f : fields) {
    const bool fits = f.date ? DateBytes(*f.text, f.out) : TimeBytes(*f.text, f.out);
    if (!fits)
      return std::string("the ") + f.what + " \"" + *f.text + "\" of " + name +
             (f.date ? " is not dd/mm/yyyy from 1980 to 2235" : " is not hh:mm:ss");
  }
  return {};
}

std::shared_ptr<PresetHeaderInfo> HeaderDatedNow(const std::string& name) {
  const ZAQDateTime now = Tools().CZAQTime->Now();
  auto header = std::make_shared<PresetHeaderInfo>();
  header->DateC = TwoDigits(now.Day) + "/" + TwoDigits(now.Month) + "/" + std::to_string(now.Year);
  header->HeureC = TwoDigits(now.Hour) + ":" + TwoDigits(now.Minute) + ":" + TwoDigits(now.Second);
  header->DateM = header->DateC;
  header->HeureM = header->HeureC;
  header->HasPassword = false;
  header->Factory = name;
  return header;
}

}  // namespace zaq
