// SPDX-License-Identifier: Apache-2.0
// zaqctl passwords and settings end to end, on a unit image file of the demo unit.
#include <gmock/gmock.h>

#include <map>

#include "ImageTest.h"
#include "Process.h"
#include "zaq/demo/DemoUnits.h"
#include "zaq/frame/NumberText.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using nlohmann::json;

// Runs zaqctl password and settings commands on a unit image file, then checks exit status, output
// and what the image holds afterwards. Password() reads an entry back through a separate command,
// so a change counts only once it has reached the image. Refusals are proved by comparing
// ImageBytes() from before and after. Within a test the commands build on each other's writes, so
// their order matters. Status 2 goes with refused arguments or texts that do not fit, status 1
// with operations that fail on the data or the key.
class PasswordsCommandTest : public zaq::testing::ImageTest {
 protected:
  json Password(const std::string& type) {
    // The table stays in a local because the loop walks a reference into it, and a temporary
    // indexed in the loop header would be gone before the first pass.
    const json table = Json({"passwords", "show", "--reveal"});
    for (const auto& p : table["passwords"])
      if (p["type"] == type) return p;
    // An unknown type gives a null value, and indexing that by key gives null again, so a
    // comparison with a text fails instead of throwing.
    return json();
  }
};

TEST_F(PasswordsCommandTest, ShowMasksTheTextsUnlessAskedFor) {
  const auto r = Zaqctl({"passwords", "show"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Broadcaster: in force, ****"));
  EXPECT_THAT(r.out, HasSubstr("Preset: not in force"));
  EXPECT_THAT(r.out, Not(HasSubstr("2604")));
  EXPECT_THAT(r.out, HasSubstr("[x] Scheduler"));
  EXPECT_THAT(r.out, HasSubstr("[ ] Inputs"));
  EXPECT_EQ(Password("Broadcaster")["text"], "2604");
  EXPECT_EQ(Password("User")["in_force"], true);
  // Even with --reveal, a password not in force has no text. The listing above names Preset, so
  // this null is not a missing entry.
  EXPECT_TRUE(Password("Preset")["text"].is_null());
}

TEST_F(PasswordsCommandTest, SetReadsTheTextFromStandardInputOnly) {
  // The final newline only ends the input: "4711\n" is stored as "4711".
  auto r = Zaqctl({"passwords", "set", "User", "--stdin"}, true, "4711\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out + r.err, Not(HasSubstr("4711")));
  EXPECT_EQ(Password("User")["text"], "4711");
  EXPECT_EQ(Password("Broadcaster")["text"], "2604") << "the other passwords stay";
  // No terminal and no --stdin: refused, nothing written.
  const std::string before = ImageBytes();
  r = Zaqctl({"passwords", "set", "User"});
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, HasSubstr("--stdin"));
  // Texts that do not fit.
  for (const char* text : {"123456", "", "a b"}) {
    // The added newline turns the empty text into an empty line, not an input with no data at all.
    EXPECT_EQ(Zaqctl({"passwords", "set", "User", "--stdin"}, true, std::string(text) + "\n").status, 2) << text;
  }
  EXPECT_EQ(ImageBytes(), before);
  // --off needs no text, so the status comes from the unknown name.
  EXPECT_EQ(Zaqctl({"passwords", "set", "Nobody", "--off"}).status, 2);
}

// On a terminal the new text is typed twice, without echo; two texts that
// differ are refused and nothing is written.
TEST_F(PasswordsCommandTest, SetOnATerminalAsksTwiceAndRefusesTwoTextsThatDiffer) {
  struct Case {
    const char* first;
    const char* again;
    int status;
    const char* after;  // the User password then
  };
  for (const Case& c : {Case{"4711", "4712", 1, "1975"}, Case{"4711", "4711", 0, "4711"}}) {
    SCOPED_TRACE(std::string(c.first) + " / " + c.again);
    const std::string before = ImageBytes();
    zaq::testing::Process run({zaq::testing::ZaqctlBinary(), "--unit", image, "passwords", "set", "User"}, dir.string(),
                              true);
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(run.ReadOutputUntil("New password for User: ")) << run.Output();
    run.Write(std::string(c.first) + "\n");
    ASSERT_TRUE(run.ReadOutputUntil("Again: ")) << run.Output();
    run.Write(std::string(c.again) + "\n");
    EXPECT_EQ(run.Wait(), c.status) << run.Output();
    EXPECT_THAT(run.Output(), Not(HasSubstr(c.first))) << "no echo";
    EXPECT_EQ(Password("User")["text"], c.after);
    if (c.status != 0) {
      EXPECT_THAT(run.Output(), HasSubstr("zaqctl: the two passwords typed differ; the password table is unchanged"));
      EXPECT_EQ(ImageBytes(), before);
    } else {
      EXPECT_THAT(run.Output(), HasSubstr("password table written: User updated"));
    }
  }
}

TEST_F(PasswordsCommandTest, OffAndDerogations) {
  ASSERT_EQ(Zaqctl({"passwords", "set", "User", "--off"}).status, 0);
  EXPECT_EQ(Password("User")["in_force"], false);
  ASSERT_EQ(Zaqctl({"passwords", "set", "Broadcaster", "--derog", "Inputs=1", "--derog", "Clock=0"}).status, 0);
  const json broadcaster = Password("Broadcaster");
  EXPECT_EQ(broadcaster["text"], "2604") << "derogations alone keep the text";
  std::map<std::string, bool> granted;
  // operator[] on the map gives false for a name the list lacks, so the EXPECT_TRUE checks also
  // prove that Inputs and Presets are listed.
  for (const auto& d : broadcaster["derogations"]) granted[d["name"]] = d["granted"];
  EXPECT_TRUE(granted["Inputs"]);
  EXPECT_FALSE(granted["Clock"]);
  EXPECT_TRUE(granted["Presets"]) << "the others stay";
  EXPECT_EQ(Zaqctl({"passwords", "set", "Broadcaster", "--derog", "Nope=1"}).status, 2);
  EXPECT_EQ(Zaqctl({"passwords", "set", "Broadcaster", "--derog", "Inputs=yes"}).status, 2);
}

// A CR or LF in a text would break its image line: the table refuses to be
// given one, and a table that holds one (from the unit) makes no image and
// takes no derogation edit until that text is replaced.
TEST_F(PasswordsCommandTest, ATextWithALineBreakIsRefusedUntilReplaced) {
  std::string before = ImageBytes();
  // The CR sits inside the text and only the last LF ends the input, so the CR gets as far as the
  // table, which answers with its own error code and status 1.
  auto r = Zaqctl({"passwords", "set", "User", "--stdin"}, true, "a\rbc\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("0x8004100C"));
  EXPECT_THAT(r.err, HasSubstr("User"));
  EXPECT_EQ(ImageBytes(), before);

  {
    auto unit = LoadUnit();
    // Edits the table bytes directly, since the set command would refuse this text. All 18 bytes
    // are read, changed and written back, so the other passwords keep theirs.
    zaq::TB table = unit->PeekBlock(64, 0x93C0, 18);
    table[0] |= 0x20;  // Preset in force, its text "1\r34"
    const std::string text = "1\r34";
    // The four characters land in bytes 9 to 12 of the table.
    std::copy(text.begin(), text.end(), table.begin() + 9);
    unit->PokeBlock(64, 0x93C0, table);
    ASSERT_EQ(unit->SaveImage(image), 0);
  }
  // Taken again because the poke changed the image.
  before = ImageBytes();
  const std::string file = (dir / "passwords.img").string();
  using zaq::testing::Args;
  // The second command edits Broadcaster, yet the error has to name Preset: one bad text blocks
  // the whole table.
  for (const Args& args : {Args{"passwords", "export", file}, Args{"passwords", "set", "Broadcaster", "--derog", "Inputs=1"}}) {
    r = Zaqctl(args);
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_THAT(r.err, HasSubstr("0x80041007")) << args[1];
    EXPECT_THAT(r.err, HasSubstr("Preset")) << args[1];
  }
  // Has to come before the export below, which succeeds and creates this same file.
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(ImageBytes(), before);
  ASSERT_EQ(Zaqctl({"passwords", "set", "Preset", "--stdin"}, true, "4711\n").status, 0);
  EXPECT_EQ(Zaqctl({"passwords", "export", file}).status, 0);
  EXPECT_EQ(Password("Preset")["text"], "4711");
  EXPECT_EQ(Password("User")["text"], "1975") << "the others stay";
}

TEST_F(PasswordsCommandTest, ExportAndImportThroughASealedImage) {
  const std::string file = (dir / "passwords.img").string();
  ASSERT_EQ(Zaqctl({"passwords", "export", file}).status, 0);
  std::ifstream in(file, std::ios::binary);
  const std::string sealed{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(sealed.find("2604"), std::string::npos) << "never in clear";
  EXPECT_EQ(sealed.find("Broadcaster"), std::string::npos);
  // Changes the unit after the export, so that the import has something to bring back.
  ASSERT_EQ(Zaqctl({"passwords", "set", "User", "--off"}).status, 0);
  ASSERT_EQ(Zaqctl({"passwords", "import", file}).status, 0);
  EXPECT_EQ(Password("User")["text"], "1975") << "the image's table is back on the unit";
  // Another table file key opens nothing, and nothing is written.
  ASSERT_EQ(Zaqctl({"passwords", "set", "User", "--off"}).status, 0);
  const std::string before = ImageBytes();
  // The export was run without --table-key, so this key differs from the one that sealed the file.
  const auto r = Zaqctl({"--table-key", "another key", "passwords", "import", file});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("0x8004100C"));
  EXPECT_EQ(ImageBytes(), before);
}

TEST_F(PasswordsCommandTest, SettingsSaveAndLoad) {
  const std::string file = (dir / "calibration.set").string();
  ASSERT_EQ(Zaqctl({"settings", "save", "Calibration", file}).status, 0);
  // Eight hex digits are four bytes. All four must differ from the saved value for bytes_changed
  // to be 4.
  ASSERT_EQ(Zaqctl({"vars", "set", "Cal_InLGain", "01020304"}).status, 0);
  const json loaded = Json({"settings", "load", file, "Calibration"});
  EXPECT_EQ(loaded["variables_changed"], json::array({"Cal_InLGain"}));
  EXPECT_EQ(loaded["bytes_changed"], 4);
  std::size_t size = 0;
  for (const auto& v : zaq::demo::DemoVariables())
    if (v.group == 4) size += static_cast<std::size_t>(v.size);
  // The load writes the whole group, while bytes_changed counts just the bytes that differed.
  EXPECT_EQ(loaded["bytes_written"], size);
  const json value = Json({"vars", "get", "Cal_InLGain"});
  zaq::TB original;
  for (const auto& v : zaq::demo::DemoVariables())
    if (v.name == "Cal_InLGain") original = zaq::demo::DemoValue(v);
  EXPECT_EQ(value[0]["hex"], zaq::HexText(original)) << "the saved value is back";
  // The preset group is refused, a damaged buffer changes nothing.
  EXPECT_EQ(Zaqctl({"settings", "save", "Preset", file}).status, 2);
  // The length is explicit because the text holds a NUL, where a plain C string would end: 17
  // characters, the NUL and one more byte make 19.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string("UPGVAR SETTING 02\0\x55", 19);
  const std::string before = ImageBytes();
  EXPECT_EQ(Zaqctl({"settings", "load", file, "Calibration"}).status, 1);
  EXPECT_EQ(ImageBytes(), before);
}

}  // namespace
