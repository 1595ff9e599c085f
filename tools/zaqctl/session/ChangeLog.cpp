// SPDX-License-Identifier: Apache-2.0
#include "zaqctl/session/ChangeLog.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "zaqctl/snapshot/SnapshotFolder.h"

namespace zaqctl {
namespace {

// A lock is held only while one line is written: a run that cannot have it
// this long finds something wrong with the file, not a busy writer.
constexpr auto kLockWait = std::chrono::seconds(10);
// Longer serial numbers are cut in the file name, with a hash of the whole.
constexpr std::size_t kNameLimit = 96;
// An argument a record keeps whole when it must be cut to fit a line.
constexpr std::size_t kArgumentKept = 200;
// The longest last-copy record read: a folder's path and a few names.
constexpr std::size_t kLastCopyLimit = 64u * 1024u;

// Call it straight after the call that failed, since a later one may overwrite errno.
std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

Json TextOrNullJson(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

// Indent -1 keeps the document on one line, as a log with one record per line needs; line breaks
// inside a text are escaped. Bytes that are not UTF-8 are replaced, where the default handler
// would throw.
std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Builds the record with at most the first `changes` changes and `arguments` arguments. RecordLine
// calls it again with smaller numbers until the line fits.
Json RecordJson(const ChangeRecord& r, const std::string& time, std::size_t changes, std::size_t arguments,
                bool cutArguments) {
  // Set up as an array, so that a record without arguments shows [] and not null.
  Json args = Json::array();
  for (std::size_t i = 0; i < arguments && i < r.arguments.size(); ++i)
    args.push_back(cutArguments && r.arguments[i].size() > kArgumentKept ? r.arguments[i].substr(0, kArgumentKept)
                                                                         : r.arguments[i]);
  Json calls = Json::object();
  for (const auto& [member, n] : r.calls) calls[member] = n;
  // What is cut to fit a line is counted in a last item, so every record
  // keeps the same keys.
  if (arguments < r.arguments.size())
    args.push_back("(" + std::to_string(r.arguments.size() - arguments) + " more not kept)");
  Json changed = Json::array();
  for (std::size_t i = 0; i < changes && i < r.changed.size(); ++i) changed.push_back(r.changed[i]);
  // With ten changes and room for two, the last item reads "8 not named".
  if (changes < r.changed.size())
    changed.push_back({{"what", "more"}, {"name", std::to_string(r.changed.size() - changes) + " not named"}});
  Json j = {{"time", time},
            {"user", r.user},
            {"host", TextOrNullJson(r.host)},
            {"peer", TextOrNullJson(r.peer)},
            {"unit", r.unit},
            {"serial", TextOrNullJson(r.serial)},
            {"product", TextOrNullJson(r.product)},
            {"command", r.command},
            {"arguments", args},
            {"status", r.status},
            {"calls", calls},
            {"changed", changed}};
  return j;
}

// Reads exactly `count` decimal digits from `at`. False when the text ends too soon or another
// character comes up; value may then hold part of the number.
bool Digits(const std::string& text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// Days from 1970-01-01 to the date (the proleptic Gregorian calendar).
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  // The year is taken to start in March, which puts the leap day at its end: January and February
  // belong to the year before. For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080;
  // 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  // Rounds down for negative years too. January of year 0 has y = -1, which gives era -1 and yoe
  // 399; plain division would give era 0 and a negative yoe.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The month must be 1 to 12, as it indexes the table.
int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// One line of a log file: the record, or why it is none.
std::string ParseLine(const std::string& line, const std::int64_t* since, Json& record, bool& keep) {
  keep = false;
  // Parsing with exceptions off marks a damaged line as discarded, so one bad line does not end
  // the reading of the log.
  record = Json::parse(line, nullptr, false);
  if (record.is_discarded()) return "it is not a JSON object (damaged)";
  std::int64_t seconds = 0;
  if (!record.is_object() || !record.contains("time") || !record["time"].is_string() ||
      !ParseIsoTime(record["time"].get<std::string>(), seconds) || !record.contains("command") ||
      !record["command"].is_string())
    return "it is not a change record (no time or command)";
  // The bound is inclusive, and a null since keeps every record. A record that is too old is no
  // error: the reason stays empty and only keep is false.
  keep = since == nullptr || seconds >= *since;
  return "";
}

// The name of a unit's files in the log folder: its serial as a safe file
// name, cut when long.
std::string LogName(const std::string& serial) {
  std::string name = serial.empty() ? kUnnamedUnitLog : ItemName(serial);
  // The cut name has 48 characters, a dash and 16 of the hash. The hash is taken from the serial
  // itself, so long serials that start alike still get different files.
  if (name.size() > kNameLimit) name = name.substr(0, kNameLimit / 2) + "-" + Sha256Hex(serial).substr(0, 16);
  return name;
}

// Makes the folder of the log file `path` (0700 when made here).
bool MakeLogFolder(const std::string& path, std::string& why) {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  // create_directories is true only when it made the folder, so a folder that was already there
  // keeps its mode.
  if (std::filesystem::create_directories(folder, ec)) ::chmod(folder.c_str(), 0700);
  if (ec) {
    why = "cannot make the log folder " + folder.string() + ": " + ec.message();
    return false;
  }
  return true;
}

}  // namespace

std::string LogFileOf(const std::string& appDir, const std::string& serial) {
  return appDir + "/log/" + LogName(serial) + ".jsonl";
}

std::string LastCopyFileOf(const std::string& appDir, const std::string& serial) {
  return appDir + "/log/" + LogName(serial) + ".last-copy.json";
}

// Writes the record to a temporary file and renames it over the old one, so a reader finds either
// the old record or the new one, not half of one. On failure the old record stays. The caller must
// pass why empty, because its being empty is what lets the rename go ahead.
bool WriteLastCopy(const std::string& appDir, const std::string& serial, const std::string& kind,
                   const std::string& pcFolder, std::string& why) {
  if (appDir.empty()) {
    why = "no host folder (--app-dir, ZAQ_HOME, XDG_DATA_HOME or HOME)";
    return false;
  }
  const std::string path = LastCopyFileOf(appDir, serial);
  if (!MakeLogFolder(path, why)) return false;
  std::error_code ec;
  // Made absolute, so the record still names the same folder when a later run starts in another
  // directory.
  std::filesystem::path folder = std::filesystem::absolute(pcFolder, ec);
  if (ec) folder = pcFolder;
  const std::string host = LocalHost();
  const std::string text = Dump(Json{{"kind", kind},
                                     {"pc_folder", folder.lexically_normal().string()},
                                     {"time", UtcNow()},
                                     {"user", LocalUser()},
                                     {"host", TextOrNullJson(host)}}) +
                           "\n";
  // mkstemp makes the file 0600, its owner's alone, as the log is.
  std::string temporary = path + ".XXXXXX";
  // mkstemp writes the chosen name into temporary. The file lies in the same folder as its target,
  // since rename cannot cross file systems.
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    why = Errno("cannot make a file beside " + path);
    return false;
  }
  const ssize_t written = ::write(fd, text.data(), text.size());
  // Flushed to disk before the rename, so that the final name is not given to contents that are
  // still unwritten.
  const bool whole = written == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  if (!whole) why = written < 0 ? Errno("cannot write " + temporary) : "a short write to " + temporary;
  // The close comes first in the test so that it happens whatever went before; whole keeps an
  // earlier reason from being overwritten.
  if (::close(fd) != 0 && whole) why = Errno("cannot write " + temporary);
  if (!why.empty() || ::rename(temporary.c_str(), path.c_str()) != 0) {
    if (why.empty()) why = Errno("cannot put the record in place of " + path);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

// Null stands for no usable record, whether the file is absent, too long, damaged or of an unknown
// kind; the caller is not told which.
Json ReadLastCopy(const std::string& appDir, const std::string& serial, std::int64_t now) {
  if (appDir.empty()) return nullptr;
  // The file is read as outside input: at most a record's size, and only
  // the fields of a record.
  std::ifstream in(LastCopyFileOf(appDir, serial), std::ios::binary);
  if (!in) return nullptr;
  // One byte more than the limit is asked for, so a file that is too long shows by its size
  // without being read whole.
  std::string text(kLastCopyLimit + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kLastCopyLimit) return nullptr;
  const Json record = Json::parse(text, nullptr, false);
  std::int64_t time = 0;
  // The key is looked for first, because [] on a const document requires that it exists.
  const auto isText = [&](const char* key) { return record.contains(key) && record[key].is_string(); };
  if (!record.is_object() || !isText("kind") || !isText("pc_folder") || !isText("time") ||
      !ParseIsoTime(record["time"].get<std::string>(), time))
    return nullptr;
  const std::string kind = record["kind"].get<std::string>();
  if (kind != "presets backup" && kind != "snapshot save") return nullptr;
  // A time later than now, as after a clock was set back, gives an age of 0; a negative one would
  // turn huge as an unsigned number.
  return {{"kind", kind},
          {"pc_folder", record["pc_folder"]},
          {"time", record["time"]},
          {"user", isText("user") ? record["user"] : Json(nullptr)},
          {"age_s", static_cast<std::uint64_t>(std::max<std::int64_t>(0, now - time))}};
}

// Takes USER when it is set and not empty, then the password entry of the effective user, then the
// bare number, so there is always a name to record.
std::string LocalUser() {
  if (const char* user = std::getenv("USER"); user != nullptr && *user != '\0') return user;
  char buffer[4096];
  passwd entry{}, *found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry; only found tells the two apart.
  if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
    return found->pw_name;
  return "uid " + std::to_string(::geteuid());
}

std::string LocalHost() {
  // The last byte is kept out of the call and stays zero, so a name that fills the buffer still
  // ends.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return "";
  return host;
}

// The trailing Z marks UTC, and ParseIsoTime reads this form back when the log is listed.
std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// The time is taken once, so the shortened attempts all carry the same one.
std::string RecordLine(const ChangeRecord& record) {
  const std::string time = UtcNow();
  std::size_t changes = record.changed.size();
  std::string line = Dump(RecordJson(record, time, changes, record.arguments.size(), false));
  // Fewer changes named, then the arguments cut, then fewer of them: the
  // line always fits.
  while (line.size() > kLogLineLimit && changes > 0) {
    // Ten changes go to 5, 2, 1 and 0, each try building the line anew.
    changes /= 2;
    line = Dump(RecordJson(record, time, changes, record.arguments.size(), false));
  }
  // The first round keeps all the arguments but cuts the long ones; then their number is halved,
  // five going to 2, 1 and 0. The round with none is the last.
  for (std::size_t arguments = record.arguments.size(); line.size() > kLogLineLimit;) {
    line = Dump(RecordJson(record, time, 0, arguments, true));
    if (arguments == 0) break;
    arguments /= 2;
  }
  return line;
}

// Appends one record under an exclusive lock. The lock is taken before the end of the file is
// looked at and held through the write, so no other run that takes it can append in between.
bool AppendRecord(const std::string& appDir, const ChangeRecord& record, std::string& why) {
  if (appDir.empty()) {
    why = "no host folder (--app-dir, ZAQ_HOME, XDG_DATA_HOME or HOME)";
    return false;
  }
  const std::string path = LogFileOf(appDir, record.serial);
  if (!MakeLogFolder(path, why)) return false;
  std::string line = RecordLine(record) + "\n";
  // The file holds who changed what: its owner's alone.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    why = Errno("cannot open " + path);
    return false;
  }
  // Closes the file on every return below, which also gives up the lock.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  (void)::fchmod(fd, 0600);
  // The lock is tried without blocking, every 5 ms, because a blocking flock could not be given a
  // time limit.
  for (const auto until = std::chrono::steady_clock::now() + kLockWait; ::flock(fd, LOCK_EX | LOCK_NB) != 0;) {
    // Only a lock held elsewhere or an interrupted call is worth another try.
    if (errno != EWOULDBLOCK && errno != EINTR) {
      why = Errno("cannot lock " + path);
      return false;
    }
    if (std::chrono::steady_clock::now() >= until) {
      why = path + " stayed locked by another run for " + std::to_string(kLockWait.count()) + " seconds";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A line cut short by a run that died in its write stays a line of its
  // own: the record goes on the next.
  struct stat st {};
  // Starts as a line end, so an empty file or a failed read adds no extra break.
  char last = '\n';
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    // fd is open for writing only, so the last byte needs a second descriptor. Closing that one
    // leaves the lock alone, since flock ties it to the open file of fd.
    const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (reader >= 0) {
      if (::pread(reader, &last, 1, st.st_size - 1) != 1) last = '\n';
      ::close(reader);
    }
  }
  // The break goes into the same write as the record.
  if (last != '\n') line.insert(line.begin(), '\n');
  const ssize_t written = ::write(fd, line.data(), line.size());
  if (written != static_cast<ssize_t>(line.size())) {
    why = written < 0 ? Errno("cannot write " + path) : "a short write to " + path + " (the disk may be full)";
    return false;
  }
  return true;
}

// Accepts a date alone or with hours and minutes, then optional seconds and a zone. Without a zone
// the time counts as UTC. seconds is set only on success.
bool ParseIsoTime(const std::string& text, std::int64_t& seconds) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The length is tested before text[4] and text[7] are read, so the order of these tests matters.
  if (!Digits(text, 0, 4, year) || text.size() < 10 || text[4] != '-' || !Digits(text, 5, 2, month) ||
      text[7] != '-' || !Digits(text, 8, 2, day))
    return false;
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  std::size_t at = 10;
  if (at < text.size() && (text[at] == 'T' || text[at] == ' ')) {
    if (!Digits(text, at + 1, 2, hour) || at + 3 >= text.size() || text[at + 3] != ':' ||
        !Digits(text, at + 4, 2, minute))
      return false;
    // From 10, this moves past "T06:15" to 16; seconds take it on to 19.
    at += 6;
    if (at < text.size() && text[at] == ':') {
      if (!Digits(text, at + 1, 2, second)) return false;
      at += 3;
      // Fractions of a second are allowed and ignored.
      if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
        const std::size_t start = ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        if (at == start) return false;
      }
    }
    if (hour > 23 || minute > 59 || second > 59) return false;
  }
  int offset = 0;
  // at > 10 below admits an offset only after a time of day: "2025-02-03+01:00" is refused at the
  // end, while a Z may follow a bare date.
  if (at < text.size() && text[at] == 'Z') {
    ++at;
  } else if (at < text.size() && at > 10 && (text[at] == '+' || text[at] == '-')) {
    int zoneHours = 0, zoneMinutes = 0;
    const int sign = text[at] == '+' ? 1 : -1;
    if (!Digits(text, at + 1, 2, zoneHours)) return false;
    at += 3;
    // The colon is optional: "+0130" and "+01:30" are the same offset.
    if (at < text.size() && text[at] == ':') ++at;
    if (!Digits(text, at, 2, zoneMinutes) || zoneHours > 23 || zoneMinutes > 59) return false;
    at += 2;
    offset = sign * (zoneHours * 3600 + zoneMinutes * 60);
  }
  // Whatever is left over makes the text invalid.
  if (at != text.size()) return false;
  // The offset is subtracted to reach UTC. "2025-02-03T06:15:00+01:00" is day 20122: 20122 * 86400
  // + 22500 - 3600 = 1738559700.
  seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  return true;
}

// Splits the file into lines and sorts them into records and skipped, each skipped one with its
// line number and reason. False is left for a file that cannot be read; damaged lines do not cause
// it.
bool ReadLog(const std::string& path, const std::int64_t* since, Json& records, Json& skipped, std::string& why) {
  records = Json::array();
  skipped = Json::array();
  std::error_code ec;
  // A unit without a log has had nothing recorded: that is an empty result, not a failure.
  if (!std::filesystem::exists(path, ec)) return true;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = "cannot read " + path;
    return false;
  }
  std::string line;
  bool tooLong = false;
  std::size_t number = 0;
  // Finishes one line and resets line and tooLong for the next. Blank lines are counted too, so
  // the numbers match the file, but they are not reported.
  const auto take = [&] {
    ++number;
    if (tooLong) {
      skipped.push_back({{"line", number}, {"why", "it is longer than any record (" +
                                                       std::to_string(kLogLineLimit) + " bytes)"}});
    } else if (line.find_first_not_of(" \t\r") != std::string::npos) {
      Json record;
      bool keep = false;
      const std::string wrong = ParseLine(line, since, record, keep);
      if (!wrong.empty())
        skipped.push_back({{"line", number}, {"why", wrong}});
      else if (keep)
        records.push_back(std::move(record));
    }
    line.clear();
    tooLong = false;
  };
  char buffer[64 * 1024];
  while (in) {
    in.read(buffer, sizeof buffer);
    // The last read usually comes up short and ends the loop, yet the bytes it did get are still
    // handled here.
    const std::streamsize got = in.gcount();
    for (std::streamsize i = 0; i < got; ++i) {
      if (buffer[i] == '\n') {
        take();
      } else if (!tooLong) {
        line += buffer[i];
        // The text is dropped as soon as it passes the limit and the rest of the line is ignored,
        // so memory stays bounded even without a line end. RecordLine measures its line without
        // the line end as well, so both use the same limit.
        if (line.size() > kLogLineLimit) {
          tooLong = true;
          line.clear();
        }
      }
    }
  }
  // Reaching the end of the file also stops the loop; only bad() means that reading failed.
  if (in.bad()) {
    why = "cannot read " + path;
    return false;
  }
  // A last line without its end: a record a writer did not finish.
  if (!line.empty() || tooLong) take();
  return true;
}

}  // namespace zaqctl
