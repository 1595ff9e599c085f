// zaqctl actions and schedule end to end, on a unit image file of the demo unit.
#include <gmock/gmock.h>

#include "ImageTest.h"
#include "frame/IPreset.h"

namespace {

using ::testing::HasSubstr;
using nlohmann::json;

class ActionsCommandTest : public zaq::testing::ImageTest {
 protected:
  std::string Read(const std::string& name) const {
    std::ifstream in(dir / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(dir / name, std::ios::binary | std::ios::trunc) << text;
  }
  static std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  }
};

TEST_F(ActionsCommandTest, ShowsTheDemoEntries) {
  const json table = Json({"actions", "show"});
  ASSERT_EQ(table["inputs"].size(), 24u);
  EXPECT_EQ(table["inputs"][0], "Action;Commut;\\Morning\\Drive Time;0;0");
  EXPECT_EQ(table["inputs"][2], "Test;EqualVar;Input_Source;2;0");
  EXPECT_EQ(table["inputs"][6], "None;;;;");
  EXPECT_TRUE(table["outputs"].empty());
}

TEST_F(ActionsCommandTest, EditALineLoadItAndReadItBack) {
  const std::string file = (dir / "actions.txt").string();
  ASSERT_EQ(Zaqctl({"actions", "lines", file}).status, 0);
  Write("actions.txt", Replace(Read("actions.txt"), "Action;WriteVar;Bypass;1;0", "Action;WriteVar;Bypass;0;0"));
  auto r = Zaqctl({"actions", "load-lines", file});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Json({"actions", "show"})["inputs"][1], "Action;WriteVar;Bypass;0;0");
  // One wrong line: named, and nothing written.
  Write("actions.txt", Replace(Read("actions.txt"), "Action;AddVar;Output_Level;16;0", "Action;AddVar;No_Such_Var;16;0"));
  const std::string before = ImageBytes();
  r = Zaqctl({"actions", "load-lines", file});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("nothing was written"));
  EXPECT_EQ(ImageBytes(), before);
}

TEST_F(ActionsCommandTest, ImagesAreSealedAndNeedTheirKey) {
  const std::string file = (dir / "actions.img").string();
  ASSERT_EQ(Zaqctl({"actions", "export", file}).status, 0);
  EXPECT_EQ(Read("actions.img").find("Commut"), std::string::npos) << "never in clear";
  ASSERT_EQ(Zaqctl({"actions", "import", file}).status, 0);
  const std::string before = ImageBytes();
  EXPECT_EQ(Zaqctl({"--table-key", "another key", "actions", "import", file}).status, 1);
  EXPECT_EQ(ImageBytes(), before);
  const std::string week = (dir / "week.img").string();
  ASSERT_EQ(Zaqctl({"schedule", "export", week}).status, 0);
  EXPECT_EQ(Zaqctl({"schedule", "import", week}).status, 0);
}

TEST_F(ActionsCommandTest, TheWeekInTimeOrderAndAsAGrid) {
  const json used = Json({"schedule", "show"});
  ASSERT_EQ(used.size(), 18u);
  EXPECT_EQ(used[0]["day"], "Monday");
  EXPECT_EQ(used[0]["time"], "06:00:00");
  EXPECT_EQ(used[0]["target"], "\\Morning\\Drive Time");
  EXPECT_EQ(used[17]["day"], "Sunday");
  EXPECT_EQ(used[17]["time"], "10:00:00");
  const auto r = Zaqctl({"schedule", "week"});
  ASSERT_EQ(r.status, 0);
  EXPECT_THAT(r.out, HasSubstr("Saturday"));
  EXPECT_THAT(r.out, HasSubstr("22:00 \\Weekend\\Club Night"));
}

TEST_F(ActionsCommandTest, ScheduleLinesRoundTripAndRefusal) {
  const std::string file = (dir / "week.txt").string();
  ASSERT_EQ(Zaqctl({"schedule", "lines", file}).status, 0);
  Write("week.txt", Replace(Read("week.txt"), "1;0;Sunday;10;0;0;", "1;0;Sunday;9;45;0;"));
  ASSERT_EQ(Zaqctl({"schedule", "load-lines", file}).status, 0);
  const json used = Json({"schedule", "show"});
  EXPECT_EQ(used[17]["time"], "09:45:00");
  // Day names are case-sensitive, times in range: nothing is written otherwise.
  const std::string before = ImageBytes();
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"1;0;Sunday;9;45;0;", "1;0;sunday;9;45;0;"}, {"1;0;Sunday;9;45;0;", "1;0;Sunday;9;61;0;"}}) {
    Write("week.txt", Replace(Read("week.txt"), from, to));
    EXPECT_EQ(Zaqctl({"schedule", "load-lines", file}).status, 1) << to;
    EXPECT_EQ(ImageBytes(), before) << to;
    Write("week.txt", Replace(Read("week.txt"), to, from));
  }
}

// The scheduler reads a line by its leading numbers, so a line cut short or
// a word in a number's place would load as an entry not in use: zaqctl
// refuses such lines, and an image holding them, before it writes anything.
TEST_F(ActionsCommandTest, ScheduleLinesAndImagesThatAreNotWellFormedAreRefused) {
  const std::string file = (dir / "week.txt").string();
  ASSERT_EQ(Zaqctl({"schedule", "lines", file}).status, 0);
  const std::string lines = Read("week.txt");
  const std::size_t second = lines.find('\n') + 1, third = lines.find('\n', second);
  const auto withSecondLine = [&](const std::string& line) {
    Write("week.txt", lines.substr(0, second) + line + lines.substr(third));
  };
  const std::string before = ImageBytes();
  struct Case {
    const char* line;
    const char* why;
  };
  for (const Case& c : std::vector<Case>{
           {"0", "it has fewer than the seven fields"},
           {"Action;WriteVar;Output_Level;12;3", "it has fewer than the seven fields"},
           {"x;0;;;;;None;;;;", "the in-use field 'x' is not 0 or 1"},
           {"1;abc;Monday;7;5;5;None;;;;", "the flag field 'abc' is not 0 or 1"},
           {"1;0;Monday;7x;5;5;None;;;;", "the hour '7x' is not a whole number"},
           {"1;0;;7;5;5;None;;;;", "the day '' is not one of Monday ... Sunday"},
           {"0;0;Someday;;;;None;;;;", "the day 'Someday'"},
       }) {
    withSecondLine(c.line);
    const auto r = Zaqctl({"schedule", "load-lines", file});
    EXPECT_EQ(r.status, 1) << c.line;
    EXPECT_THAT(r.err, HasSubstr(std::string("line 2 '") + c.line + "': " + c.why)) << c.line;
    EXPECT_THAT(r.err, HasSubstr("0x8004100C")) << c.line;
    EXPECT_THAT(r.err, HasSubstr("nothing was written")) << c.line;
    EXPECT_EQ(ImageBytes(), before) << c.line;
  }
  // An entry taken out of use may keep its day, time and action.
  withSecondLine("0;0;Monday;7;0;0;Action;Commut;\\Evening Jazz;0;0");
  const auto kept = Zaqctl({"schedule", "load-lines", file});
  ASSERT_EQ(kept.status, 0) << kept.err;

  // The action table's image opens with the same key; its lines are no
  // scheduled entries.
  const std::string actions = (dir / "actions.img").string();
  ASSERT_EQ(Zaqctl({"actions", "export", actions}).status, 0);
  const std::string week = ImageBytes();
  const auto r = Zaqctl({"schedule", "import", actions});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("into the scheduler: entry line 1 '"));
  EXPECT_THAT(r.err, HasSubstr("fewer than the seven fields"));
  EXPECT_THAT(r.err, HasSubstr("nothing was written"));
  EXPECT_EQ(ImageBytes(), week);
}

// The file table takes ';' in a preset name; the line forms cannot, so an
// entry recalling such a preset is named and nothing is shown or written.
TEST_F(ActionsCommandTest, AnEntryWithoutALineFormIsNamed) {
  const std::string preset = (dir / "drive.zp").string();
  ASSERT_EQ(Zaqctl({"presets", "export", "\\Morning\\Drive Time", preset}).status, 0);
  ASSERT_EQ(Zaqctl({"presets", "import", preset, "\\Late;Night"}).status, 0);
  {
    auto unit = LoadUnit();
    auto machine = zaq::Dummy().CreateMachine();
    machine->Upgrade(std::make_shared<zaq::DefaultUpgrade>());
    machine->Protocole(unit);
    ASSERT_EQ(machine->ReadInfo(), 0);
    std::uint8_t loc = 0;
    std::int32_t adr = 0;
    ASSERT_EQ(machine->UserPresets()->GetFatLocAdr("\\Late;Night", loc, adr, false), 0);
    machine->Destroy();
    unit->PokeBlock(64, 0x4000 + 6 * 7, {4, 12, loc, static_cast<std::uint8_t>(adr & 0xFF),
                                         static_cast<std::uint8_t>(adr >> 8 & 0xFF), 0, 0});
    ASSERT_EQ(unit->SaveImage(image), 0);
  }
  const std::string file = (dir / "actions.img").string();
  for (const zaq::testing::Args& args : {zaq::testing::Args{"actions", "show"}, {"actions", "lines"}, {"actions", "export", file}}) {
    const auto r = Zaqctl(args);
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_THAT(r.err, HasSubstr("0x80041007")) << args[1];
    EXPECT_THAT(r.err, HasSubstr("Late;Night")) << args[1];
    EXPECT_THAT(r.err, HasSubstr("input entry 7")) << args[1];
  }
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(ActionsCommandTest, HelpHasExamples) {
  for (const char* group : {"actions", "schedule"})
    for (const char* sub : {"show", "export", "import", "lines", "load-lines"}) {
      const auto r = Zaqctl({group, sub, "--help"}, false);
      EXPECT_EQ(r.status, 0) << group << " " << sub;
      EXPECT_THAT(r.out, HasSubstr("Example")) << group << " " << sub;
    }
}

}  // namespace
