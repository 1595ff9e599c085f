// SPDX-License-Identifier: Apache-2.0
// The date and time texts of preset headers and the bytes the preset stores
// keep them in: "dd/mm/yyyy" as day, month and year - 1980, "hh:mm:ss" as
// hours, minutes and seconds. One implementation for both stores.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "zaq/vars/PresetHeaderInfo.h"

namespace zaq {

// Years are kept as one byte above this one.
constexpr int kPresetYearBase = 1980;

// Day, month and year - 1980 of a date text into out[0..2]; false, with out
// untouched, when characters 1-2, 4-5 or 7-10 are not digits or the year lies
// outside 1980..2235. The characters between them are not looked at.
bool DateBytes(const std::string& text, std::uint8_t* out);
// Hours, minutes and seconds of a time text into out[0..2]; false, with out
// untouched, when characters 1-2, 4-5 or 7-8 are not digits.
bool TimeBytes(const std::string& text, std::uint8_t* out);

// The texts back from the bytes: two digits for day, month, hours, minutes
// and seconds (the last two of a larger number), four for the year.
std::string DateText(std::uint8_t day, std::uint8_t month, std::uint8_t year);
std::string TimeText(std::uint8_t hour, std::uint8_t minute, std::uint8_t second);

// One text of a header and the three bytes it goes to.
struct DateTimeField {
  const std::string* text;
  bool date;
  std::uint8_t* out;
  const char* what;  // "creation date", ...
};
// Converts every field. Gives "" when all fit, else a phrase naming the first
// that does not, its text and the preset `name`:
//   the creation date "1/02/2003" of \Rock is not dd/mm/yyyy from 1980 to 2235
std::string ConvertDateTimes(std::initializer_list<DateTimeField> fields, const std::string& name);

// The header of a preset added without one: both dates and times are the
// present ones (from the clock of the tool set), and it derives from itself.
std::shared_ptr<PresetHeaderInfo> HeaderDatedNow(const std::string& name);

}  // namespace zaq
