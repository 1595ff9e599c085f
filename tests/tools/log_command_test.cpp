// SPDX-License-Identifier: Apache-2.0
// The change log: one record for every command that wrote to a unit, and
// zaqctl log, which shows them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "ImageTest.h"
#include "Process.h"
#include "zaqctl/session/ChangeLog.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using zaq::testing::Args;
using zaq::testing::Process;
using zaq::testing::ZaqctlBinary;
using json = nlohmann::json;

// The demo unit's serial number, as info gives it.
constexpr const char* kSerial = "5A5104002E91";

class LogTest : public zaq::testing::ImageTest {
 protected:
  std::filesystem::path LogFile() const { return dir / "home" / "log" / (std::string(kSerial) + ".jsonl"); }
  std::string LogText() const {
    std::ifstream in(LogFile(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Every line of the log, each of which must be a whole record.
  std::vector<json> Records() const {
    std::vector<json> records;
    std::istringstream lines(LogText());
    for (std::string line; std::getline(lines, line);) {
      records.push_back(json::parse(line, nullptr, false));
      EXPECT_TRUE(records.back().is_object()) << line;
    }
    return records;
  }
  void WriteLog(const std::string& text) {
    std::filesystem::create_directories(LogFile().parent_path());
    std::ofstream(LogFile(), std::ios::binary) << text;
  }
  std::string File(const std::string& name, const std::string& text) {
    const std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
};

// Each command that writes leaves one record naming what it changed; one
// that only reads, or one on a built-in unit (which keeps no change),
// leaves none. Secrets given on the line or typed never reach the log.
TEST_F(LogTest, EveryWritingCommandLeavesOneRecordNamingWhatItChanged) {
  const std::string saved = (dir / "calibration.set").string(), week = (dir / "week.txt").string();
  struct Case {
    Args args;
    std::string input;
    const char* command;  // nullptr: no record
    json changed;
  };
  const Case cases[] = {
      {{"vars", "set", "Output_Level", "0C80"}, "", "vars set", {{{"what", "variable"}, {"name", "Output_Level"}}}},
      {{"--unit", "demo", "vars", "set", "Output_Level", "0C80"}, "", nullptr, {}},
      {{"files", "mkdir", "/Studio/Evening"}, "", "files mkdir", {{{"what", "folder"}, {"name", "\\Studio\\Evening"}}}},
      {{"presets", "rm", "Evening Jazz"}, "", "presets rm", {{{"what", "preset"}, {"name", "\\Evening Jazz"}}}},
      {{"presets", "rm", "\\Morning\\Drive Time", "--dry-run"}, "", nullptr, {}},
      {{"settings", "save", "Calibration", saved}, "", nullptr, {}},
      {{"settings", "load", saved, "Calibration"}, "", "settings load",
       {{{"what", "settings group"}, {"name", "Calibration"}}}},
      {{"schedule", "lines", week}, "", nullptr, {}},
      {{"schedule", "load-lines", week}, "", "schedule load-lines", {{{"what", "table"}, {"name", "the scheduler"}}}},
      {{"--table-key", "TopSecretKey", "passwords", "set", "User", "--stdin"}, "4711\n", "passwords set",
       {{{"what", "password"}, {"name", "User"}}}},
      {{"fat", "format", "--loc", "0xC0", "--dirs", "4", "--files", "8", "--key", "FatKeyText", "--yes"}, "",
       "fat format", {{{"what", "file table"}, {"name", "location 0xC0"}}}},
  };
  std::size_t expected = 0;
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    // A line that names its unit runs on it; the others on the image.
    const bool builtIn = c.args[0] == "--unit";
    const auto r = Zaqctl(c.args, !builtIn, c.input);
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.command != nullptr) ++expected;
    const std::vector<json> records = Records();
    ASSERT_EQ(records.size(), expected);
    if (c.command == nullptr) continue;
    const json& last = records.back();
    EXPECT_EQ(last["command"], c.command);
    EXPECT_EQ(last["changed"], c.changed);
    EXPECT_EQ(last["status"], 0);
    EXPECT_EQ(last["unit"], image);
    EXPECT_EQ(last["serial"], kSerial);
    EXPECT_EQ(last["product"], "Tone Shaper @ FM");
    EXPECT_FALSE(last["user"].get<std::string>().empty());
    EXPECT_GT(last["calls"].value("WWrite", 0) + last["calls"].value("CopyTBToZAQData", 0), 0) << last;
  }
  const std::vector<json> records = Records();
  // The command's own words are kept, but for the keys.
  EXPECT_EQ(records[0]["arguments"], json({"Output_Level", "0C80"}));
  EXPECT_EQ(records[5]["arguments"], json({"User", "--stdin"}));
  EXPECT_THAT(records[6]["arguments"].dump(), HasSubstr("\"--key\",\"(not kept)\""));
  const std::string text = LogText();
  for (const char* secret : {"4711", "TopSecretKey", "FatKeyText", "--table-key"})
    EXPECT_THAT(text, Not(HasSubstr(secret))) << secret;
  // The time is ISO 8601, in UTC.
  EXPECT_THAT(records[0]["time"].get<std::string>(), ::testing::MatchesRegex("20[0-9-]{8}T[0-9:]{8}Z"));
  // Its owner's alone.
  struct stat st {};
  ASSERT_EQ(::stat(LogFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A command that wrote and then failed is recorded with its exit status,
// naming what it did change: a restore that adds four presets of five.
TEST_F(LogTest, ACommandThatFailsAfterWritingIsRecordedWithItsStatus) {
  const std::string locked = (dir / "locked").string();
  ASSERT_EQ(Zaqctl({"passwords", "set", "Preset", "--stdin"}, true, "1234\n").status, 0);
  ASSERT_EQ(Zaqctl({"presets", "backup", locked}).status, 0);
  ASSERT_EQ(Zaqctl({"presets", "format", "--yes"}).status, 0);
  ASSERT_EQ(Zaqctl({"files", "rm", "--table", "factory", "\\Jazz"}).status, 0);
  const auto r = Zaqctl({"presets", "restore", locked});
  ASSERT_EQ(r.status, 1) << r.err;
  const std::vector<json> records = Records();
  ASSERT_EQ(records.size(), 4u);
  const json& last = records.back();
  EXPECT_EQ(last["command"], "presets restore");
  EXPECT_EQ(last["status"], 1);
  std::vector<std::string> restored;
  for (const auto& change : last["changed"]) restored.push_back(change["name"]);
  EXPECT_EQ(restored.size(), 4u) << last;
  EXPECT_EQ(std::count(restored.begin(), restored.end(), "\\Evening Jazz"), 0) << last;
}

// A batch records each line that wrote, as it runs; the line that only
// read has none.
TEST_F(LogTest, ABatchRecordsEachLineThatWrote) {
  const auto r = Zaqctl({"batch", "-"}, true,
                        "vars set Output_Level 0C80\npresets ls\nfiles mkdir '/Late Show'\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<json> records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["command"], "vars set");
  EXPECT_EQ(records[1]["command"], "files mkdir");
  EXPECT_EQ(records[1]["arguments"], json({"/Late Show"}));
  EXPECT_EQ(records[1]["changed"][0]["name"], "\\Late Show");
  // The batch's --json holds for its log line as for every other.
  const auto shown = Zaqctl({"--json", "batch", "-"}, true, "log --user \"" + records[1]["user"].get<std::string>() + "\"\n");
  ASSERT_EQ(shown.status, 0) << shown.err;
  const json document = json::parse(shown.out, nullptr, false);
  ASSERT_TRUE(document.is_object()) << shown.out;
  EXPECT_EQ(document["lines"][0]["document"]["records"].size(), 2u) << shown.out;
}

// zaqctl log: by the unit (identified) or by its serial, --since, and
// lines that are no record skipped with a note.
TEST_F(LogTest, TheLogShowsTheRecordsBetweenDatesOfAUserAndSkipsDamagedLines) {
  auto record = [](const std::string& time, const std::string& name, const std::string& user = "ana") {
    return json{{"time", time},          {"user", user},    {"host", "studio"}, {"peer", nullptr},
                {"unit", "u.zaqunit"},   {"serial", kSerial}, {"product", "Tone Shaper @ FM"},
                {"command", "presets rm"}, {"arguments", {name}}, {"status", 0},
                {"calls", {{"WWrite", 2}}}, {"changed", {{{"what", "preset"}, {"name", name}}}}}
        .dump();
  };
  WriteLog(record("2027-01-01T10:00:00Z", "\\Old") + "\n{\"time\": \"2027-01-01T11:00:00Z\", \"comm\n" +
           std::string(300 * 1024, 'x') + "\n" + record("2027-01-02T09:30:00Z", "\\New") + "\n" +
           "[1, 2]\n" + record("2027-01-02T23:59:59Z", "\\Late", "ben") + "\n" +
           record("2027-01-03T08:00:00Z", "\\Cut").substr(0, 60));
  struct Case {
    Args args;  // after --json and, unless it gives --serial, --unit IMAGE
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {{"log"}, {"\\Old", "\\New", "\\Late"}},
      {{"log", "--serial", kSerial}, {"\\Old", "\\New", "\\Late"}},
      {{"log", "--serial", kSerial, "--since", "2027-01-02"}, {"\\New", "\\Late"}},
      {{"log", "--serial", kSerial, "--since", "2027-01-02T09:30:00Z"}, {"\\New", "\\Late"}},
      {{"log", "--serial", kSerial, "--since", "2027-01-02T10:30+01:00"}, {"\\New", "\\Late"}},
      {{"log", "--serial", kSerial, "--since", "2027-01-03T00:00"}, {}},
      // --until takes its moment in, and a date alone to the end of its day.
      {{"log", "--serial", kSerial, "--until", "2027-01-02"}, {"\\Old", "\\New", "\\Late"}},
      {{"log", "--serial", kSerial, "--until", "2027-01-01Z"}, {"\\Old"}},
      {{"log", "--serial", kSerial, "--until", "2027-01-02T09:30:00Z"}, {"\\Old", "\\New"}},
      {{"log", "--serial", kSerial, "--until", "2027-01-02T10:29:59+01:00"}, {"\\Old"}},
      {{"log", "--since", "2027-01-02", "--until", "2027-01-02T12:00"}, {"\\New"}},
      {{"log", "--serial", kSerial, "--since", "2027-01-02", "--until", "2027-01-01"}, {}},
      // --user is the record's user, exactly.
      {{"log", "--serial", kSerial, "--user", "ben"}, {"\\Late"}},
      {{"log", "--user", "ana", "--since", "2027-01-02"}, {"\\New"}},
      {{"log", "--serial", kSerial, "--user", "Ana"}, {}},
      {{"log", "--serial", kSerial, "--user", ""}, {}},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    Args args = c.args;
    args.insert(args.begin(), "--json");
    const bool bySerial = std::find(args.begin(), args.end(), "--serial") != args.end();
    const auto r = bySerial ? zaq::testing::RunZaqctl(args) : Zaqctl(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const json document = json::parse(r.out);
    EXPECT_EQ(document["file"], LogFile().string());
    std::vector<std::string> names;
    for (const auto& shown : document["records"]) names.push_back(shown["changed"][0]["name"]);
    EXPECT_EQ(names, c.names);
    std::vector<int> skipped;
    for (const auto& s : document["skipped"]) skipped.push_back(s["line"]);
    EXPECT_EQ(skipped, std::vector<int>({2, 3, 5, 7}));
    EXPECT_THAT(r.err, HasSubstr("line 3 of "));
  }
  // On a terminal: one line a record, the changes below it.
  const auto text = Zaqctl({"log", "--since", "2027-01-02"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_THAT(text.out, HasSubstr("2027-01-02T09:30:00Z  ana@studio  presets rm '\\New'\n    preset \\New\n"));
  EXPECT_THAT(text.out, Not(HasSubstr("Old")));
  const auto none = Zaqctl({"log", "--user", "carl", "--until", "2027-01-02"});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_THAT(none.out, HasSubstr("no change recorded by carl until 2027-01-02 for the unit " + std::string(kSerial)));
  // A date that is none, and a serial with a unit: the line is wrong.
  for (const char* option : {"--since", "--until"}) {
    const auto wrong = Zaqctl({"log", option, "2027-02-30"});
    EXPECT_EQ(wrong.status, 2) << option;
    EXPECT_THAT(wrong.err, HasSubstr(std::string(option) + " takes an ISO 8601 date")) << option;
  }
  const auto both = Zaqctl({"log", "--serial", kSerial});
  EXPECT_EQ(both.status, 2);
  EXPECT_THAT(both.err, HasSubstr("not both"));
}

// A log that cannot be written: the change stands, its exit status too,
// and stderr says it was not logged.
TEST_F(LogTest, AChangeThatCannotBeLoggedIsMadeAndSaidSo) {
  // A folder where the log file would go: no user, root included, can open it to append.
  std::filesystem::create_directories(LogFile());
  const auto r = Zaqctl({"vars", "set", "Output_Level", "0C80"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("zaqctl: the change was made but not logged: cannot open "));
  EXPECT_THAT(Zaqctl({"vars", "get", "Output_Level"}).out, HasSubstr("0C 80"));
}

// Two runs appending at once, each on its own image of the same unit: every
// line is one whole record.
TEST_F(LogTest, TwoRunsAtOnceWriteWholeRecords) {
  const std::string second = (dir / "second.zaqunit").string();
  ASSERT_EQ(Zaqctl({"unit", "create", "--from", "demo", second}, false).status, 0);
  std::string lines;
  for (int i = 0; i < 30; ++i) lines += "vars set Output_Level 0C" + std::to_string(10 + i) + "\n";
  const std::string batch = File("lines.txt", lines);
  const std::vector<std::string> environment = {"ZAQ_HOME=" + (dir / "home").string()};
  Process first({ZaqctlBinary(), "--unit", image, "batch", batch}, dir.string(), false, environment);
  Process other({ZaqctlBinary(), "--unit", second, "batch", batch}, dir.string(), false, environment);
  EXPECT_EQ(first.Wait(), 0) << first.Error();
  EXPECT_EQ(other.Wait(), 0) << other.Error();
  const std::vector<json> records = Records();
  ASSERT_EQ(records.size(), 60u);
  std::size_t fromSecond = 0;
  for (const json& record : records) {
    EXPECT_EQ(record["command"], "vars set");
    if (record["unit"] == second) ++fromSecond;
  }
  EXPECT_EQ(fromSecond, 30u);
}

}  // namespace

namespace zaqctl {
namespace {

// Names from the unit (its serial) stay one file name inside log/.
TEST(ChangeLogFile, ASerialIsAlwaysOneNameInTheLogFolder) {
  EXPECT_EQ(LogFileOf("/h", "5A5104002E91"), "/h/log/5A5104002E91.jsonl");
  EXPECT_EQ(LogFileOf("/h", ""), "/h/log/unidentified.jsonl");
  EXPECT_EQ(LogFileOf("/h", "../x"), "/h/log/%2E.%2Fx.jsonl");
  const std::string name = std::filesystem::path(LogFileOf("/h", std::string(300, 'A'))).filename();
  EXPECT_EQ(name.size(), 48 + 1 + 16 + 6u) << name;
  EXPECT_NE(LogFileOf("/h", std::string(300, 'A')), LogFileOf("/h", std::string(301, 'A')));
}

// Dates and times --since takes, and what it refuses.
TEST(ChangeLogTime, IsoDatesAndTimesAreReadWithTheirZone) {
  struct Case {
    const char* text;
    bool valid;
    std::int64_t seconds;
  };
  for (const Case& c : {Case{"1970-01-01", true, 0}, Case{"2027-01-02T23:59:00Z", true, 1798934340},
                        Case{"2027-01-03T00:59:00+01:00", true, 1798934340}, Case{"2027-01-02 23:59", true, 1798934340},
                        Case{"2027-01-02T22:29:00.5-01:30", true, 1798934340}, Case{"2028-02-29", true, 1835395200},
                        Case{"2027-02-29", false, 0}, Case{"2027-13-01", false, 0}, Case{"2027-01-02T24:00", false, 0},
                        Case{"2027-01-02T10", false, 0}, Case{"2027-01-02+01:00", false, 0},
                        Case{"2027-01-02T10:00Zx", false, 0}, Case{"27-01-02", false, 0}, Case{"", false, 0}}) {
    std::int64_t seconds = -1;
    EXPECT_EQ(ParseIsoTime(c.text, seconds), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(seconds, c.seconds) << c.text;
    }
  }
}

// A record longer than a line may be names fewer changes and keeps fewer
// arguments, and says how many it left out; it stays one JSON line.
TEST(ChangeLogRecord, ARecordTooLongForALineIsCutAndSaysSo) {
  ChangeRecord many;
  many.command = "presets restore";
  for (int i = 0; i < 20000; ++i) many.changed.push_back({{"what", "preset"}, {"name", "\\Preset " + std::to_string(i)}});
  ChangeRecord wide;
  wide.command = "files put";
  wide.arguments.assign(5000, std::string(1000, 'a'));
  for (const ChangeRecord& record : {many, wide}) {
    const std::string line = RecordLine(record);
    EXPECT_LE(line.size(), kLogLineLimit);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    const json parsed = json::parse(line);
    const bool cutChanges = !record.changed.empty();
    const json& cut = parsed[cutChanges ? "changed" : "arguments"];
    ASSERT_FALSE(cut.empty());
    const std::string said = cutChanges ? cut.back()["name"].get<std::string>() : cut.back().get<std::string>();
    const std::size_t kept = cut.size() - 1;
    const std::size_t total = cutChanges ? record.changed.size() : record.arguments.size();
    EXPECT_LT(kept, total);
    EXPECT_THAT(said, HasSubstr(std::to_string(total - kept)));
  }
}

}  // namespace
}  // namespace zaqctl
