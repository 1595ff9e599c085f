// SPDX-License-Identifier: Apache-2.0
// The change log: the station's maintenance record. Every command that
// writes to a unit appends one record, one JSON object a line, to
// <host folder>/log/<serial>.jsonl (docs/FORMATS.md, "Change log").
//
// Appending takes the file's lock and writes the whole line in one write
// with O_APPEND, so two runs at once never mix their records. Reading
// skips a line that is damaged or longer than any record is written, with
// a note; it never trusts the file's contents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "zaqctl/output/Output.h"

namespace zaqctl {

// The longest line a record is written in; a longer line is never one.
inline constexpr std::size_t kLogLineLimit = 256u * 1024u;
// A log file's name for a unit that gives no serial number.
inline constexpr const char* kUnnamedUnitLog = "unidentified";

// The file the records of the unit `serial` go to in the host folder
// `appDir`: log/<serial>.jsonl, the serial as a safe file name.
std::string LogFileOf(const std::string& appDir, const std::string& serial);

// What a record holds, filled by whoever made the change.
struct ChangeRecord {
  std::string user, host;       // who made it (the handshake's for a served session)
  std::string peer;             // the client's address, for a session of zaqctl serve
  std::string unit;             // the unit as given (--unit), never a key
  std::string serial, product;  // of the unit
  std::string command;          // "presets rm"
  std::vector<std::string> arguments;  // the command's own, no global option
  int status = 0;                      // the command's exit status
  std::map<std::string, std::uint64_t> calls;  // the link calls by member
  Json changed = Json::array();                // [{"what": "preset", "name": "\\Evening Jazz"}]
};

// The record of the last copy of a unit to the PC, beside its log:
// log/<serial>.last-copy.json, one JSON object that each successful presets
// backup or snapshot save replaces (docs/FORMATS.md, "Last copy").
std::string LastCopyFileOf(const std::string& appDir, const std::string& serial);
// Replaces the record of the unit `serial` in `appDir`: `kind` ("presets
// backup", "snapshot save") went to the folder `pcFolder` (made absolute),
// now, by this process's user. The file is written whole under another name,
// then renamed over the old one. False with why not.
bool WriteLastCopy(const std::string& appDir, const std::string& serial, const std::string& kind,
                   const std::string& pcFolder, std::string& why);
// The record as its file holds it, with its age in seconds at `now`
// (seconds since 1970; never below 0): {"kind", "pc_folder", "time", "user",
// "age_s"}. Null when there is none or the file is no such record.
Json ReadLastCopy(const std::string& appDir, const std::string& serial, std::int64_t now);

// This process's user and host name, as a record names them.
std::string LocalUser();
std::string LocalHost();
// "2027-01-02T23:59:00Z": now, in UTC.
std::string UtcNow();

// The record as its line of the log (without the line end): keys in a
// fixed order, the time now. A record that would be longer than
// kLogLineLimit names fewer changes, then keeps fewer arguments, and
// counts what it left out in a last item of each.
std::string RecordLine(const ChangeRecord& record);

// Appends `record` to the log of its unit in `appDir`. False with why not.
bool AppendRecord(const std::string& appDir, const ChangeRecord& record, std::string& why);

// The seconds since 1970 (UTC) of an ISO 8601 date ("2027-01-02"), date and
// time ("2027-01-02T23:59", "...:30", a space for the T), with a zone
// ("Z", "+01:00") or none (UTC). False when it is none of those.
bool ParseIsoTime(const std::string& text, std::int64_t& seconds);

// The records of a log file, oldest first, from `since` on (seconds; none
// when `since` is null). A line that is no record is skipped and named in
// `skipped` ({"line": 3, "why": "..."}). False when the file cannot be
// read (a missing file is an empty log).
bool ReadLog(const std::string& path, const std::int64_t* since, Json& records, Json& skipped, std::string& why);

}  // namespace zaqctl
