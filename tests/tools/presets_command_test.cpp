// zaqctl presets end to end, on a unit image file of the demo unit.
#include <gmock/gmock.h>

#include "ImageTest.h"

namespace {

using ::testing::HasSubstr;
using nlohmann::json;

class PresetsCommandTest : public zaq::testing::ImageTest {};

TEST_F(PresetsCommandTest, ListsBothStores) {
  const json user = Json({"presets", "ls"});
  ASSERT_EQ(user.size(), 5u);
  EXPECT_EQ(user[0]["path"], "\\Morning\\Drive Time");
  EXPECT_EQ(user[0]["factory_base"], "\\Rock");
  EXPECT_EQ(user[0]["created"], "03/02/2025 06:15:00");
  const json factory = Json({"presets", "ls", "--factory"});
  EXPECT_EQ(factory.size(), 12u);
  EXPECT_EQ(factory[7]["path"], "\\Classical");
}

TEST_F(PresetsCommandTest, ShowMarksTheFactoryValues) {
  const json shown = Json({"presets", "show", "\\Evening Jazz"});
  EXPECT_EQ(shown["factory_base"], "\\Jazz");
  int same = 0, other = 0;
  for (const auto& v : shown["values"]) (v["as_factory"].get<bool>() ? same : other)++;
  EXPECT_GT(same, 0);
  EXPECT_GT(other, 0) << "the user preset changed some values of its factory preset";
  EXPECT_EQ(Zaqctl({"presets", "show", "\\Nope"}).status, 1);
}

TEST_F(PresetsCommandTest, BackupFormatRestoreGivesTheSamePresets) {
  const json before = Json({"presets", "ls"});
  std::vector<json> values;
  for (const auto& p : before) values.push_back(Json({"presets", "show", p["path"]}));
  const std::string backup = (dir / "backup").string();
  std::filesystem::create_directories(backup);
  auto r = Zaqctl({"presets", "backup", backup});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("backed up 5 of 5"));
  EXPECT_EQ(Zaqctl({"presets", "format"}).status, 2) << "refused without --yes";
  ASSERT_EQ(Zaqctl({"presets", "format", "--yes"}).status, 0);
  EXPECT_TRUE(Json({"presets", "ls"}).empty());
  r = Zaqctl({"presets", "restore", backup, "--use-factory"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("restored 5"));
  const json after = Json({"presets", "ls"});
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i]["path"], before[i]["path"]);
    EXPECT_EQ(after[i]["created"], before[i]["created"]);
    EXPECT_EQ(after[i]["modified"], before[i]["modified"]);
    EXPECT_EQ(after[i]["factory_base"], before[i]["factory_base"]);
    EXPECT_EQ(after[i]["input"], before[i]["input"]);
    EXPECT_EQ(Json({"presets", "show", after[i]["path"]})["values"], values[i]["values"]) << after[i]["path"];
  }
}

TEST_F(PresetsCommandTest, ExportImportAndRemove) {
  const std::string file = (dir / "jazz.pst").string();
  ASSERT_EQ(Zaqctl({"presets", "export", "\\Evening Jazz", file}).status, 0);
  ASSERT_EQ(Zaqctl({"presets", "import", file, "\\Copies\\Jazz Again", "--use-factory"}).status, 0);
  EXPECT_EQ(Json({"presets", "show", "\\Copies\\Jazz Again"})["values"],
            Json({"presets", "show", "\\Evening Jazz"})["values"]);
  EXPECT_EQ(Zaqctl({"presets", "import", file, "\\Copies\\Jazz Again"}).status, 1) << "exists";
  ASSERT_EQ(Zaqctl({"presets", "rm", "\\Copies\\Jazz Again"}).status, 0);
  EXPECT_EQ(Json({"presets", "ls"}).size(), 5u);
  EXPECT_EQ(Zaqctl({"presets", "import", (dir / "missing.pst").string(), "\\X"}).status, 1);
}

TEST_F(PresetsCommandTest, HelpHasExamples) {
  for (const char* sub : {"ls", "show", "export", "import", "rm", "backup", "restore", "format"}) {
    const auto r = Zaqctl({"presets", sub, "--help"}, false);
    EXPECT_EQ(r.status, 0) << sub;
    EXPECT_THAT(r.out, HasSubstr("Example")) << sub;
  }
}

}  // namespace
