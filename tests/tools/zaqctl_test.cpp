// zaqctl end to end: commands, output, unit image files and failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>
#include <vector>

#include "sim/SimUnit.h"
#include "ImageTest.h"
#include "zaqctl/App.h"
#include "zaqctl/Session.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using zaq::testing::RunResult;

RunResult Zaqctl(const std::vector<std::string>& args) { return zaq::testing::RunZaqctl(args); }

// Each test gets its own folder for the image files it makes.
class TempDir : public zaq::testing::ImageTest {};

TEST(Zaqctl, InfoShowsTheDemoUnitsIdentity) {
  const auto r = Zaqctl({"info"});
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
  for (const Case c : {Case{"demo", "PT04", 2, false}, Case{"demo-type1", "PT06", 1, false},
                       Case{"demo-type0", "PT02", 0, true}, Case{"demo-legacy", "PT01", 0, true}}) {
    const auto r = Zaqctl({"--unit", c.unit, "--json", "info"});
    EXPECT_EQ(r.status, 0) << c.unit << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["project_type"], c.projectType) << c.unit;
    EXPECT_EQ(j["global_information"]["type"], c.infoType) << c.unit;
    EXPECT_EQ(j["pc_files"], c.legacy ? "FATOld" : "FAT") << c.unit;
    EXPECT_EQ(j["user_presets"], c.legacy ? "PresetOld" : "Preset") << c.unit;
    if (c.legacy) {
      EXPECT_EQ(j["description_file"], "none (legacy flat file table)") << c.unit;
      EXPECT_EQ(j["host_description"], std::string("built-in for ") + c.projectType) << c.unit;
      EXPECT_EQ(j["pc_files_loc"], 8) << c.unit;
      EXPECT_EQ(j["user_preset_pages"], "17, 18, 19, 20") << c.unit;
      EXPECT_THAT(r.err, HasSubstr("the unit keeps no description file")) << c.unit;
    } else {
      EXPECT_EQ(r.err, "") << c.unit;
    }
  }
}

TEST(Zaqctl, QuickInfo) {
  const auto r = Zaqctl({"--json", "info", "--quick"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["project_name"], "Tone Shaper");
  EXPECT_EQ(j["version"], "3.2.0");
}

// --stats counts the calls the command made; --link-delay slows each one
// down without changing what is called.
TEST(Zaqctl, StatsCountTheLinkCallsOfTheCommand) {
  const auto plain = Zaqctl({"--stats", "info", "--quick"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_THAT(plain.err, HasSubstr("zaqctl: link calls: Read 2 GetInfo 4\n"));
  EXPECT_THAT(plain.err, HasSubstr("zaqctl: 6 calls, 143 bytes read, 0 bytes written, "));
  const auto slow = Zaqctl({"--stats", "--link-delay", "1", "info", "--quick"});
  ASSERT_EQ(slow.status, 0) << slow.err;
  EXPECT_THAT(slow.err, HasSubstr("zaqctl: link calls: Read 2 GetInfo 4\n"));
  EXPECT_EQ(slow.out, plain.out);
  EXPECT_THAT(Zaqctl({"info", "--quick"}).err, Not(HasSubstr("link calls"))) << "only when asked";
  EXPECT_EQ(Zaqctl({"--link-delay", "-1", "info"}).status, 2);
}

TEST(Zaqctl, HelpIsCompleteWithExamples) {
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

TEST(ZaqctlRender, TextOfTheReportIsShown) {
  const std::vector<zaq::ErrorReport> reports = {{"FAT", zaq::Result(0x80041007), "File not contigous !"}};
  const std::string text = zaqctl::RenderFailure(zaq::Result(0x80041007), reports);
  EXPECT_THAT(text, HasSubstr("FAT"));
  EXPECT_THAT(text, HasSubstr("ZAQ_E_INCONSISTENT"));
  EXPECT_THAT(text, HasSubstr("File not contigous !"));
  EXPECT_THAT(zaqctl::RenderFailure(zaq::Result(0x80040001), {}), HasSubstr("without a report"));
  // A translated code shows the report that came before it.
  const std::string translated = zaqctl::RenderFailure(zaq::Result(0x80040019), reports);
  EXPECT_THAT(translated, HasSubstr("ZAQ_E_UNIDENTIFIED"));
  EXPECT_THAT(translated, HasSubstr("after: FAT: ZAQ_E_INCONSISTENT"));
}

}  // namespace

#include "zaqctl/Text.h"

namespace {

TEST(ZaqctlText, Windows1252AtTheEdges) {
  EXPECT_EQ(zaqctl::ToUtf8("caf\xE9 \x80"), "caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_EQ(zaqctl::FromUtf8("caf\xC3\xA9 \xE2\x82\xAC"), "caf\xE9 \x80");
  EXPECT_EQ(zaqctl::FromUtf8("\xE6\xBC\xA2x"), "?x") << "no Windows-1252 form";
  EXPECT_EQ(zaqctl::FromUtf8("\xFFx"), "?x") << "malformed UTF-8";
}

}  // namespace
