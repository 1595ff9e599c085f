// SPDX-License-Identifier: Apache-2.0
// What zaqctl hands back: text and JSON on standard output, and its exit
// status. Every command formats numbers, bytes, addresses, dates and result
// codes through these, so that one concept reads the same in every command;
// docs/JSON.md gives the JSON shape of each command.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zaq/services/HostObject.h"
#include "zaq/services/Types.h"

namespace zaqctl {

using Json = nlohmann::ordered_json;

// The exit statuses of a run (plain ints, as every command returns one).
constexpr int kExitOk = 0;
// The command failed, or a check it ran did not pass (files check).
constexpr int kExitFailure = 1;
// The command line asks for something the command does not take; nothing
// was done.
constexpr int kExitUsage = 2;

// ---- Text for people ----

// "0x00C0": the value in upper-case hexadecimal, at least `digits` digits.
// A negative value shows as its two's complement of 32 bits.
std::string Hex(long long value, int digits);
// "0A 1B 2C": bytes in hexadecimal, a blank between two.
std::string HexBytes(const zaq::TB& bytes);
// A value of a command's JSON document, for its text form: "-" for none
// (null), a text as itself, anything else as the document writes it.
std::string JsonText(const Json& value);
// An integer of a command's JSON document in hexadecimal (Hex); any other
// value as JsonText gives it.
std::string HexOf(const Json& value, int digits);

// "little-endian 1 / 1, big-endian 256 / 256": the integer readings of a
// value (IntegerReadings), unsigned / signed; "" for none (null).
std::string IntegerReadingsText(const Json& readings);

// ---- JSON ----

// The whole output of a command under --json: one document, on its own.
void PrintJson(std::ostream& out, const Json& document);

// A 16-bit pattern as the unsigned number it stands for: the component
// keeps some in signed 16-bit numbers (0xD000 as -12288, a hexadecimal
// number of a description that fits 16 bits); a value outside -32768..-1 is
// left as it is.
std::int64_t Unsigned16(std::int64_t value);
// An address inside a location, 0 to 0xFFFF, as the device link takes it
// (modulo 0x10000).
std::uint16_t Address(std::int64_t value);

// "2025-02-03T06:15:00" (ISO 8601, the unit's local time, no zone), or null
// when the fields make no date and time of day: a month outside 1..12, a day
// outside the month, an hour past 23, a minute or second past 59.
Json IsoDateTime(int year, int month, int day, int hour, int minute, int second);

// The integer readings of a value of 1, 2 or 4 bytes, in both byte orders:
//   {"little_endian": {"unsigned": 1, "signed": 1}, "big_endian": {...}}
// Null for other sizes.
Json IntegerReadings(const zaq::TB& value);

// A text, or null when it is empty.
Json TextOrNull(const std::string& utf8);

// A result code as a number with its name beside, and the component's
// report of it when it made one:
//   {"code": 2147745817, "name": "ZAQ_E_UNIDENTIFIED", "source": "Machine", "text": "..."}
// 0 is named "OK"; a code this system does not know has the name null.
Json ResultJson(zaq::Result result, const std::vector<zaq::ErrorReport>& reports);

}  // namespace zaqctl
