// SPDX-License-Identifier: Apache-2.0
// zaqctl vars end to end, on a unit image file of the demo unit.
#include <gmock/gmock.h>

#include "ImageTest.h"
#include "zaq/demo/DemoUnits.h"
#include "zaq/frame/NumberText.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using nlohmann::json;

class VarsCommandTest : public zaq::testing::ImageTest {};

const zaq::demo::DemoVariable& Variable(const std::string& name) {
  for (const auto& v : zaq::demo::DemoVariables())
    if (v.name == name) return v;
  throw std::logic_error(name);
}

TEST_F(VarsCommandTest, GroupsAndVariables) {
  const json groups = Json({"vars", "groups"});
  ASSERT_EQ(groups.size(), zaq::demo::DemoVarGroups().size());
  std::size_t total = 0;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    EXPECT_EQ(groups[g]["name"], zaq::demo::DemoVarGroups()[g].name);
    EXPECT_EQ(groups[g]["size"], zaq::demo::DemoVarGroups()[g].size);
    total += groups[g]["variables"].get<std::size_t>();
  }
  EXPECT_EQ(total, zaq::demo::DemoVariables().size());
  const json preset = Json({"vars", "ls", "--group", "Preset"});
  const auto& gain = Variable("Band3_Gain");
  bool found = false;
  for (const auto& v : preset) {
    EXPECT_EQ(v["group"], "Preset");
    if (v["name"] == "Band3_Gain") {
      found = true;
      EXPECT_EQ(v["offset"], gain.offset);
      EXPECT_EQ(v["position"], gain.position);
      EXPECT_EQ(v["size"], gain.size);
    }
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(Zaqctl({"vars", "ls", "--group", "Nope"}).status, 1);
}

TEST_F(VarsCommandTest, GetSetAndDump) {
  const auto& level = Variable("Output_Level");
  json got = Json({"vars", "get", "Output_Level"});
  EXPECT_EQ(got[0]["hex"], zaq::HexText(zaq::demo::DemoValue(level)));
  const std::uint32_t little = zaq::demo::DemoValue(level)[0] | (zaq::demo::DemoValue(level)[1] << 8);
  EXPECT_EQ(got[0]["integer"]["little_endian"]["unsigned"], little);

  // A value of the wrong length is refused and nothing is written.
  const std::string before = ImageBytes();
  auto r = Zaqctl({"vars", "set", "Output_Level", "0A"});
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, HasSubstr("2 bytes"));
  EXPECT_EQ(ImageBytes(), before);
  EXPECT_EQ(Zaqctl({"vars", "set", "Output_Level", "zz"}).status, 2);
  // Written, kept in the image, read back.
  ASSERT_EQ(Zaqctl({"vars", "set", "Output_Level", "0c 80"}).status, 0);
  got = Json({"vars", "get", "Output_Level"});
  EXPECT_EQ(got[0]["hex"], "0C80");
  EXPECT_EQ(got[0]["integer"]["big_endian"]["unsigned"], 0x0C80);
  ASSERT_EQ(Zaqctl({"vars", "set", "Output_Level", "01", "--force"}).status, 0);
  EXPECT_EQ(Json({"vars", "get", "Output_Level"})[0]["hex"], "0180") << "a shorter value overwrites its first bytes";

  // The whole group, as the unit holds it.
  const json dump = Json({"vars", "dump", "Preset"});
  const auto& group = zaq::demo::DemoVarGroups()[2];
  const zaq::TB block = LoadUnit()->PeekBlock(group.loc, group.adr, group.size);
  EXPECT_EQ(dump["hex"], zaq::HexText(block));
  r = Zaqctl({"vars", "get", "No_Such"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("ZAQ_E_NO_VARIABLE"));
}

// A longer value runs on over the variables after it: what it reached is
// named, and it is on the unit as the note says.
TEST_F(VarsCommandTest, AForcedLongerValueNamesTheVariablesItWroteOver) {
  const auto& source = Variable("Input_Source");  // 1 byte, then the two 2-byte gains
  ASSERT_EQ(source.size, 1);
  auto r = Zaqctl({"vars", "set", "Input_Source", "01 02 03 04", "--force"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("zaqctl: note: Input_Source holds 1 byte; the other 3 bytes of the value went to "
                               "0x71:0x0001 to 0x71:0x0003, over Input_AnalogGain, Input_DigitalGain\n"));
  EXPECT_EQ(Json({"vars", "get", "Input_AnalogGain"})[0]["hex"].get<std::string>().substr(0, 4), "0203");
  // A value of the right length, or a shorter one, touches nothing else.
  for (const char* value : {"05", "0506"}) {
    r = Zaqctl({"vars", "set", "Output_Level", value, "--force"});
    EXPECT_EQ(r.status, 0) << value;
    EXPECT_THAT(r.err, Not(HasSubstr("note"))) << value;
  }
}

// A settings buffer names its variables, not its group: loaded into
// another group it matches nothing, and says whose settings it holds.
TEST_F(VarsCommandTest, SettingsOfAnotherGroupAreRefusedNamingBoth) {
  const std::string file = (dir / "settings.set").string();
  ASSERT_EQ(Zaqctl({"settings", "save", "Settings", file}).status, 0);
  const std::string before = ImageBytes();
  auto r = Zaqctl({"settings", "load", file, "Calibration"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("zaqctl: failed: " + file +
                               " holds settings of Settings, not of Calibration; nothing was written"));
  EXPECT_EQ(ImageBytes(), before);
  // A buffer of records no group knows.
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      << std::string("UPGVAR SETTING 02\0\x04\0Nope\x01\x07", 26);
  r = Zaqctl({"settings", "load", file, "Calibration"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("holds no value of a variable of Calibration (nor of any other group)"));
  EXPECT_EQ(ImageBytes(), before);
  ASSERT_EQ(Zaqctl({"settings", "save", "Calibration", file}).status, 0);
  EXPECT_EQ(Zaqctl({"settings", "load", file, "Calibration"}).status, 0) << "its own group loads";
}

TEST_F(VarsCommandTest, HelpHasExamples) {
  for (const char* sub : {"groups", "ls", "get", "set", "dump"}) {
    const auto r = Zaqctl({"vars", sub, "--help"}, false);
    EXPECT_EQ(r.status, 0) << sub;
    EXPECT_THAT(r.out, HasSubstr("Example")) << sub;
  }
}

}  // namespace
