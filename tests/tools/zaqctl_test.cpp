// SPDX-License-Identifier: Apache-2.0
// zaqctl end to end: commands, output, unit image files and failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "zaq/sim/SimUnit.h"
#include "ImageTest.h"
#include "zaqctl/App.h"
#include "zaqctl/commands/Commands.h"
#include "zaqctl/output/Output.h"
#include "zaqctl/session/Session.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using zaq::testing::RunResult;

// Runs zaqctl command lines through RunZaqctl and checks the exit status, output and error text
// that come back in a RunResult, then calls its formatting helpers directly. Status 0 stands for
// success, 1 for an operation that failed and 2 for a command line that was refused. Tests on
// TempDir first write images and export files under its folder, then damage, alter or misuse them
// in a later run. The checks parse the output as JSON, so notes and failures have to go to the
// error text and leave the output alone.
RunResult Zaqctl(const std::vector<std::string>& args) { return zaq::testing::RunZaqctl(args); }

// Each test gets its own folder for the image files it makes.
class TempDir : public zaq::testing::ImageTest {};

TEST(Zaqctl, InfoShowsTheDemoUnitsIdentity) {
  const auto r = Zaqctl({"info"});
  // ASSERT ends the test here and prints the error text, so a failed run does not add four
  // misleading output mismatches.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Tone Shaper @ FM"));
  EXPECT_THAT(r.out, HasSubstr("PT04"));
  EXPECT_THAT(r.out, HasSubstr("5A5104002E91"));
  EXPECT_THAT(r.out, HasSubstr("3.12"));
}

TEST(Zaqctl, InfoAsJsonForEveryBuiltInUnit) {
  struct Case {
    const char* unit;
    const char* projectType;
    int infoType;
    bool legacy;  // keeps no description file: the host's stands in for it
  };
  // The expected file table and preset classes follow the legacy flag, not the unit's name:
  // demo-type0 and demo-legacy both have information type 0 and use FATOld and PresetOld.
  for (const Case c : {Case{"demo", "PT04", 2, false}, Case{"demo-type1", "PT06", 1, false},
                       Case{"demo-type0", "PT02", 0, true}, Case{"demo-legacy", "PT01", 0, true}}) {
    const auto r = Zaqctl({"--unit", c.unit, "--json", "info"});
    EXPECT_EQ(r.status, 0) << c.unit << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["project_type"], c.projectType) << c.unit;
    EXPECT_EQ(j["global_information"]["type"], c.infoType) << c.unit;
    // Kept by identification as signed 16-bit numbers, shown as addresses.
    EXPECT_EQ(j["global_information"]["adr"], 0xD000) << c.unit;
    // 0xB200 is above 0x7FFF too: as a signed 16-bit number it is -19968, and a missing conversion
    // would show that instead.
    EXPECT_EQ(j["relocation_slot"]["adr"], 0xB200) << c.unit;
    EXPECT_EQ(j["pc_files"], c.legacy ? "FATOld" : "FAT") << c.unit;
    EXPECT_EQ(j["user_presets"], c.legacy ? "PresetOld" : "Preset") << c.unit;
    if (c.legacy) {
      EXPECT_TRUE(j["description_file"].is_null()) << c.unit;
      // One operand has to be a std::string, since two C strings cannot be joined with +. For
      // demo-type0 the wanted text is "built-in for PT02".
      EXPECT_EQ(j["host_description"], std::string("built-in for ") + c.projectType) << c.unit;
      EXPECT_EQ(j["pc_files_loc"], 8) << c.unit;
      // Compared as a JSON array, so the order of the pages counts as well as their values.
      EXPECT_EQ(j["user_preset_pages"], nlohmann::json({17, 18, 19, 20})) << c.unit;
      EXPECT_THAT(r.err, HasSubstr("the unit keeps no description file")) << c.unit;
    } else {
      // A unit with its own description file must produce no note at all, so the whole error text
      // is compared, not just a part of it.
      EXPECT_EQ(r.err, "") << c.unit;
    }
  }
}

TEST(Zaqctl, QuickInfo) {
  const auto r = Zaqctl({"--json", "info", "--quick"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["product"], "Tone Shaper");
  EXPECT_EQ(j["version"], "3.2.0");
  // The same names as the full identification gives.
  const auto full = nlohmann::json::parse(Zaqctl({"--json", "info"}).out);
  // Compared with the full run rather than with fixed text, so the two ways of identifying a unit
  // cannot drift apart unnoticed.
  EXPECT_EQ(j["product"], full["product"]);
  EXPECT_EQ(j["sub_name"], full["sub_name"]);
  EXPECT_EQ(j["hardware"], full["hardware"]);
}

// --stats counts the calls the command made; --link-delay slows each one
// down without changing what is called.
TEST(Zaqctl, StatsCountTheLinkCallsOfTheCommand) {
  const auto plain = Zaqctl({"--stats", "info", "--quick"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  // The call counts are exact: 2 reads and 4 GetInfo calls make the 6 calls of the next line. A
  // change to quick identification that adds or saves a call has to update both lines.
  EXPECT_THAT(plain.err, HasSubstr("zaqctl: link calls: Read 2 GetInfo 4\n"));
  // The match stops after the byte counts, so whatever follows on that line is left unchecked.
  EXPECT_THAT(plain.err, HasSubstr("zaqctl: 6 calls, 143 bytes read, 0 bytes written, "));
  const auto slow = Zaqctl({"--stats", "--link-delay", "1", "info", "--quick"});
  ASSERT_EQ(slow.status, 0) << slow.err;
  EXPECT_THAT(slow.err, HasSubstr("zaqctl: link calls: Read 2 GetInfo 4\n"));
  // A delay may change the timing only, so the output has to be identical byte for byte.
  EXPECT_EQ(slow.out, plain.out);
  EXPECT_THAT(Zaqctl({"info", "--quick"}).err, Not(HasSubstr("link calls"))) << "only when asked";
  // A negative delay is refused as a usage error, hence 2 and not 1.
  EXPECT_EQ(Zaqctl({"--link-delay", "-1", "info"}).status, 2);
}

TEST(Zaqctl, HelpIsCompleteWithExamples) {
  // The first element spells out its type so that the type of the list can be deduced; the bare
  // braces after it then convert to the same vector type.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"info", "--help"}, {"unit", "--help"},
        {"unit", "create", "--help"}, {"unit", "list", "--help"}}) {
    const auto r = Zaqctl(args);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_THAT(r.out, HasSubstr("Example")) << args[0];
  }
}

TEST(Zaqctl, UsageErrorsAndUnknownUnits) {
  EXPECT_EQ(Zaqctl({"frobnicate"}).status, 2);
  // The command line is well formed here and only opening the unit fails, so the status is 1. The
  // message has to mention demo, a unit name that does work.
  const auto r = Zaqctl({"--unit", "/nonexistent/unit.img", "info"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("demo"));
}

TEST_F(TempDir, UnitImageRoundTripAndDamagedImage) {
  const std::string image = (dir / "my.zaqunit").string();
  auto created = zaq::testing::RunZaqctl({"unit", "create", "--from", "demo-legacy", image});
  ASSERT_EQ(created.status, 0) << created.err;
  auto r = zaq::testing::RunZaqctl({"--unit", image, "--json", "info"});
  EXPECT_EQ(nlohmann::json::parse(r.out)["project_type"], "PT01");

  // Cutting the file in half keeps its beginning intact, so the failure has to come from noticing
  // that the rest is gone. The same path was read successfully just before, which rules out a
  // wrong name.
  std::filesystem::resize_file(image, std::filesystem::file_size(image) / 2);
  r = zaq::testing::RunZaqctl({"--unit", image, "info"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("cannot open unit image"));
  EXPECT_EQ(zaq::testing::RunZaqctl({"unit", "create", "--from", "nosuchunit", image}).status, 1);
}

TEST_F(TempDir, FailuresNameClassCodeMeaningAndText) {
  // A unit whose protocol cannot name its global information block.
  zaq::sim::SimUnit unit;
  std::string why;
  const std::string image = (dir / "broken.zaqunit").string();
  // The image goes from zaqctl to a SimUnit and back: create it from demo, load it, replace one
  // information item, save it over the same file. The final run therefore sees a unit that differs
  // from demo in that item alone.
  ASSERT_EQ(zaq::testing::RunZaqctl({"unit", "create", "--from", "demo", image}).status, 0);
  ASSERT_EQ(unit.LoadImage(image, why), 0) << why;
  unit.SetInfoItem(130, {0});
  ASSERT_EQ(unit.SaveImage(image), 0);
  const auto r = zaq::testing::RunZaqctl({"--unit", image, "info"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("Machine"));
  EXPECT_THAT(r.err, HasSubstr("0x80040019"));
  EXPECT_THAT(r.err, HasSubstr("ZAQ_E_UNIDENTIFIED"));
  EXPECT_THAT(r.err, HasSubstr("cannot be identified"));
}

// Each failure names what failed, and what may be wrong where zaqctl can tell.
TEST_F(TempDir, FailuresNameWhatFailed) {
  using zaq::testing::Args;
  const std::string jazz = (dir / "jazz.pst").string(), backup = (dir / "backup").string();
  std::filesystem::create_directories(backup);
  const std::string sealed = (dir / "sealed.img").string();
  ASSERT_EQ(Zaqctl({"presets", "export", "\\Evening Jazz", jazz}).status, 0);
  ASSERT_EQ(Zaqctl({"presets", "backup", backup}).status, 0);
  ASSERT_EQ(Zaqctl({"actions", "export", sealed}).status, 0);
  const std::string buffer = (dir / "bad.set").string();
  std::ofstream(buffer, std::ios::binary) << "not a buffer";
  struct Case {
    Args args;
    std::vector<std::string> says;
  };
  const std::vector<Case> cases = {
      {{"vars", "get", "output_level"},
       {"reading variable output_level", "names match exactly, case included", "the nearest name is Output_Level"}},
      {{"vars", "set", "Outptu_Level", "0C80"}, {"writing variable Outptu_Level", "the nearest name is Output_Level"}},
      {{"vars", "get", "Xyzzy"}, {"no variable Xyzzy", "zaqctl vars ls lists them"}},
      {{"vars", "dump", "Nope"}, {"no group 'Nope'"}},
      {{"presets", "show", "\\Nope"}, {"no preset \\Nope in the user store", "ZAQ_E_NO_FILE"}},
      {{"presets", "show", "\\Nope", "--factory"}, {"no preset \\Nope in the factory store"}},
      {{"presets", "export", "\\Nope", jazz}, {"no preset \\Nope in the user store"}},
      {{"presets", "rm", "\\Nope"}, {"no preset \\Nope in the user store"}},
      {{"presets", "rmdir", "\\Nope"}, {"no folder \\Nope in the user store"}},
      {{"presets", "import", jazz, "\\Evening Jazz"},
       {"ZAQ_E_FILE_EXISTS", "the user store already holds a preset named \\Evening Jazz"}},
      {{"presets", "restore", backup + "-none"}, {"restoring the presets of " + backup + "-none", "ZAQ_E_NO_FILE"}},
      {{"--table-key", "another key", "actions", "import", sealed},
       {"loading " + sealed + " into the action table", "sealed with another table file key"}},
      {{"passwords", "import", sealed}, {"into the password table", "not be an image of the password table"}},
      {{"--table-key", "another key", "schedule", "import", sealed}, {"into the scheduler", "table file key"}},
      {{"settings", "load", buffer, "Calibration"},
       {"reading the settings buffer " + buffer + " for group Calibration: run-time failure 9"}},
      {{"fat", "show", "--loc", "0xC0"}, {"loading the file table at location 0xC0", "ZAQ_E_FORMAT"}},
  };
  for (const Case& c : cases) {
    const auto r = Zaqctl(c.args);
    EXPECT_EQ(r.status, 1) << c.args[1] << r.err;
    for (const std::string& part : c.says) EXPECT_THAT(r.err, HasSubstr(part)) << c.args[1];
    EXPECT_THAT(r.err, Not(HasSubstr("without a report"))) << c.args[1];
  }
}

// The lookup has to forgive small slips without suggesting unrelated names; an empty result means
// that nothing is near enough.
TEST(ZaqctlNearestName, ASlipOrACaseIsNearAndAnotherNameIsNot) {
  const std::vector<std::string> names = {"Output_Level", "Input_Level", "Band1_Gain", "Band2_Gain"};
  struct Case {
    const char* name;
    const char* nearest;
  };
  // Band3_Gain is one character away from both Band1_Gain and Band2_Gain, and the earlier one in
  // the list wins. Gain is only the tail of a name, which is too far, and an empty name matches
  // nothing.
  for (const Case c : {Case{"output_level", "Output_Level"}, Case{"Outptu_Level", "Output_Level"},
                       Case{"Band3_Gain", "Band1_Gain"}, Case{"Inpt_Level", "Input_Level"}, Case{"Gain", ""},
                       Case{"Xyzzy", ""}, Case{"", ""}})
    EXPECT_EQ(zaqctl::NearestName(c.name, names), c.nearest) << c.name;
  EXPECT_EQ(zaqctl::NearestName("x", {}), "");
}

// The forms every command shares: dates, addresses and hexadecimal.
TEST(ZaqctlOutput, DatesAddressesAndHex) {
  struct Date {
    int year, month, day, hour, minute, second;
    nlohmann::json want;
  };
  // A null result marks a date or time that does not exist. 2024 is a leap year and 2025 is not;
  // 2100 is divisible by 100 but not by 400, so it has no 29 February either. Month 0, day 0, hour
  // 24 and minute 60 each lie just outside their range.
  for (const Date& d : {Date{2025, 2, 3, 6, 15, 0, "2025-02-03T06:15:00"}, Date{2024, 2, 29, 23, 59, 59, "2024-02-29T23:59:59"},
                        Date{2025, 2, 29, 0, 0, 0, nullptr}, Date{2025, 13, 1, 0, 0, 0, nullptr},
                        Date{2025, 0, 1, 0, 0, 0, nullptr}, Date{2025, 4, 31, 0, 0, 0, nullptr},
                        Date{2025, 1, 0, 0, 0, 0, nullptr}, Date{2025, 1, 1, 24, 0, 0, nullptr},
                        Date{2025, 1, 1, 0, 60, 0, nullptr}, Date{2100, 2, 29, 0, 0, 0, nullptr}})
    EXPECT_EQ(zaqctl::IsoDateTime(d.year, d.month, d.day, d.hour, d.minute, d.second), d.want)
        << d.year << "-" << d.month << "-" << d.day << " " << d.hour << ":" << d.minute;
  // Negative 16-bit values gain 65536: -12288 + 65536 = 53248, which is 0xD000. Values outside the
  // signed 16-bit range, such as -32769 and 70000, come back unchanged.
  EXPECT_EQ(zaqctl::Unsigned16(-12288), 0xD000);
  EXPECT_EQ(zaqctl::Unsigned16(-1), 0xFFFF);
  EXPECT_EQ(zaqctl::Unsigned16(-32769), -32769) << "not a 16-bit pattern";
  EXPECT_EQ(zaqctl::Unsigned16(70000), 70000);
  EXPECT_EQ(zaqctl::Address(-12288), 0xD000);
  EXPECT_EQ(zaqctl::Address(0x1D000), 0xD000) << "the device link takes addresses modulo 0x10000";
  // The second argument is a minimum number of digits, not a limit: -1 with a width of 2 still
  // shows all eight digits of its 32-bit pattern.
  EXPECT_EQ(zaqctl::Hex(0xC0, 2), "0xC0");
  EXPECT_EQ(zaqctl::Hex(-1, 2), "0xFFFFFFFF");
  EXPECT_EQ(zaqctl::HexBytes({0x0A, 0x1B, 0x00}), "0A 1B 00");
  EXPECT_EQ(zaqctl::HexBytes({}), "");
  const auto ok = zaqctl::ResultJson(0, {});
  EXPECT_EQ(ok["code"], 0);
  EXPECT_EQ(ok["name"], "OK");
  // Source and text come from the report, while code and name come from the result. An empty
  // report text becomes null, and so does the name of a code that is not known.
  const auto failed = zaqctl::ResultJson(zaq::Result(0x80040017), {{"FAT", zaq::Result(0x80040017), ""}});
  EXPECT_EQ(failed["code"], 0x80040017u);
  EXPECT_EQ(failed["name"], "ZAQ_E_FILE_EXISTS");
  EXPECT_EQ(failed["source"], "FAT");
  EXPECT_TRUE(failed["text"].is_null());
  EXPECT_TRUE(zaqctl::ResultJson(zaq::Result(0x80049999), {})["name"].is_null());
}

TEST(ZaqctlRender, TextOfTheReportIsShown) {
  // The report carries the same code as the result, so it describes this very failure. Its text
  // must come through unchanged, spelling included.
  const std::vector<zaq::ErrorReport> reports = {{"FAT", zaq::Result(0x80041007), "File not contigous !"}};
  const std::string text = zaqctl::RenderFailure(zaq::Result(0x80041007), reports);
  EXPECT_THAT(text, HasSubstr("FAT"));
  EXPECT_THAT(text, HasSubstr("ZAQ_E_INCONSISTENT"));
  EXPECT_THAT(text, HasSubstr("File not contigous !"));
  // What failed leads; a code without a report is said in plain words.
  EXPECT_EQ(zaqctl::RenderFailure(zaq::Result(0x80040001), {}, "reading variable Output_Level"),
            "zaqctl: failed: reading variable Output_Level: ZAQ_E_LINK_TIMEOUT (0x80040001): the device link "
            "timed out: the unit did not answer in time\n");
  EXPECT_THAT(zaqctl::RenderFailure(zaq::Result(0x80041007), reports, "loading the pc file table"),
              HasSubstr("zaqctl: failed: loading the pc file table: FAT: ZAQ_E_INCONSISTENT"));
  // A translated code shows the report that came before it.
  const std::string translated = zaqctl::RenderFailure(zaq::Result(0x80040019), reports);
  // Here the final code 0x80040019 differs from the reported 0x80041007. Both must appear, or the
  // reader would lose the underlying cause.
  EXPECT_THAT(translated, HasSubstr("ZAQ_E_UNIDENTIFIED"));
  EXPECT_THAT(translated, HasSubstr("reported before it: FAT: ZAQ_E_INCONSISTENT"));
}

}  // namespace

#include "zaqctl/output/Text.h"

namespace {

TEST(ZaqctlText, Windows1252AtTheEdges) {
  // 0xE9 has the same number in Unicode, but 0x80 is the euro sign, U+20AC, and takes three bytes
  // in UTF-8. A plain Latin-1 conversion would pass the first and fail the second.
  EXPECT_EQ(zaqctl::ToUtf8("caf\xE9 \x80"), "caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_EQ(zaqctl::FromUtf8("caf\xC3\xA9 \xE2\x82\xAC"), "caf\xE9 \x80");
  // Three bytes form one character here, so they yield a single question mark, not three.
  EXPECT_EQ(zaqctl::FromUtf8("\xE6\xBC\xA2x"), "?x") << "no Windows-1252 form";
  // Only the bad byte is replaced; decoding goes on with the x after it.
  EXPECT_EQ(zaqctl::FromUtf8("\xFFx"), "?x") << "malformed UTF-8";
}

}  // namespace
