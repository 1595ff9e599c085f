// SPDX-License-Identifier: Apache-2.0
// zaqctl on a unit of the legacy generation: identification without a
// description file, the flat PC file table, variables through the virtual
// table, the fixed preset grids, and presets carried between generations.
#include <gmock/gmock.h>

#include <fstream>

#include "ImageTest.h"
#include "MachineFixture.h"
#include "zaq/demo/DemoUnits.h"
#include "zaq/frame/NumberText.h"
#include "zaq/services/ResultCodes.h"
#include "zaqctl/session/Session.h"

namespace zaq::testing {
namespace {

using ::testing::HasSubstr;
using nlohmann::json;

class LegacyCommandTest : public ImageTest {
 protected:
  void SetUp() override {
    ImageTest::SetUp();
    ASSERT_EQ(Zaqctl({"unit", "create", "--from", "demo-legacy", "--force", image}, false).status, 0);
    appDir = (dir / "host").string();
  }
  std::string Local(const std::string& name, const std::string& bytes) const {
    const std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // The values of a preset by variable name, as presets show gives them;
  // with `ownOnly`, those that differ from its factory base's.
  std::map<std::string, std::string> Values(const std::string& unitImage, const std::string& preset,
                                            bool ownOnly = false, bool factory = false) {
    Args args{"--unit", unitImage, "--json", "presets", "show", preset};
    if (factory) args.push_back("--factory");
    const auto r = RunZaqctl(args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> values;
    if (r.status != 0) return values;
    const json shown = json::parse(r.out);
    for (const auto& v : shown["values"])
      if (!ownOnly || !v["as_factory"].get<bool>()) values[v["name"].get<std::string>()] = v["hex"].get<std::string>();
    return values;
  }
  std::string appDir;
};

TEST_F(LegacyCommandTest, VariablesComeFromBothTablesThroughTheVirtualTable) {
  const json groups = Json({"vars", "groups"});
  ASSERT_TRUE(groups.is_array());
  std::set<std::string> names;
  for (const auto& g : groups) names.insert(g["name"].get<std::string>());
  EXPECT_EQ(names, (std::set<std::string>{"VUMeters", "Settings", "Preset", "PlugIns", "Calibration"}));

  // One variable of each file, read at the place the virtual table gives.
  for (const auto& v : demo::LegacyVariables()) {
    if (v.name != "Output_Level" && v.name != "HW_DSPClock" && v.name != "Band3_Gain") continue;
    const json got = Json({"vars", "get", v.name});
    EXPECT_EQ(got[0]["hex"], HexText(demo::LegacyValue(v))) << v.name;
  }
  ASSERT_EQ(Zaqctl({"vars", "set", "Output_Level", "3412"}).status, 0);
  const auto unit = LoadUnit();
  EXPECT_EQ(unit->PeekBlock(0x23, 0x0003, 2), (TB{0x34, 0x12}))
      << "Output_Level lies at 3 in the area of virtual location 0x40, which the virtual table puts at 0x23:0000";
}

TEST_F(LegacyCommandTest, FilesOfTheFlatTable) {
  const json listing = Json({"files", "ls"});
  ASSERT_EQ(listing["format"], "legacy");
  std::vector<std::string> names;
  for (const auto& f : listing["files"]) names.push_back(f["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"VARSTAB", "AFFICHAGE", "HARDREGS"}));
  EXPECT_EQ(listing["files"][0]["adr"], 0x300);

  // get gives the stored bytes; names are exact.
  const auto varstab = Zaqctl({"files", "get", "/VARSTAB"});
  ASSERT_EQ(varstab.status, 0) << varstab.err;
  const TB expected = demo::LegacyFiles()[0].bytes;
  EXPECT_EQ(varstab.out, std::string(expected.begin(), expected.end()));
  EXPECT_EQ(Zaqctl({"files", "get", "/varstab"}).status, 1);

  // put stores the bare name in upper case and asks before replacing.
  const std::string notes = Local("notes.txt", "studio C patch list");
  const auto put = Zaqctl({"files", "put", notes, "/Notes.txt"});
  ASSERT_EQ(put.status, 0) << put.err;
  EXPECT_THAT(put.out, HasSubstr("stored \\NOTES"));
  EXPECT_EQ(Zaqctl({"files", "get", "/NOTES"}).out, "studio C patch list");
  const auto again = Zaqctl({"files", "put", notes, "/notes"});
  EXPECT_EQ(again.status, 1);
  EXPECT_THAT(again.err, HasSubstr("--replace"));
  ASSERT_EQ(Zaqctl({"files", "put", Local("n2", "v2"), "/notes", "--replace"}).status, 0);
  EXPECT_EQ(Zaqctl({"files", "get", "/NOTES"}).out, "v2");

  // What the flat table cannot do is refused with the component's answer.
  struct Case {
    Args args;
    int status;
    const char* says;
  };
  const std::string before = ImageBytes();
  for (const Case& c : {Case{{"files", "rm", "/NOTES"}, 1, "a single file cannot be deleted"},
                        Case{{"files", "rm", "/NOTES"}, 1, "FATOld:FAT_DeleteFile"},
                        Case{{"files", "mkdir", "/Logs"}, 1, "0x80041007"},
                        Case{{"files", "put", notes, "/Logs/notes"}, 2, "no folders"},
                        Case{{"files", "put", notes, "/ElevenChars"}, 2, "1 to 10 characters"},
                        Case{{"files", "put", notes, "/X", "--encrypt"}, 2, "no flags"},
                        Case{{"files", "ls", "--table", "user"}, 1, "zaqctl presets works on them"},
                        Case{{"files", "rmdir", "/"}, 2, "--yes"}}) {
    const auto r = Zaqctl(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[1] << " " << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.says)) << c.args[1];
  }
  EXPECT_EQ(ImageBytes(), before) << "nothing refused changes the unit";

  ASSERT_EQ(Zaqctl({"files", "rmdir", "/", "--yes"}).status, 0);
  EXPECT_TRUE(Json({"files", "ls"})["files"].empty());
  EXPECT_TRUE(Json({"fat", "show", "--loc", "8", "--legacy"})["files"].empty());
}

// The unit keeps names in Windows-1252 and upper-cases them in that code
// page; zaqctl takes and shows them in UTF-8.
TEST_F(LegacyCommandTest, NamesBeyondAsciiGoThroughTheCodePage) {
  const std::string menu = Local("menu", "soupe du jour");
  const auto put = Zaqctl({"files", "put", menu, "/caf\u00e9.bin"});
  ASSERT_EQ(put.status, 0) << put.err;
  EXPECT_THAT(put.out, HasSubstr("stored \\CAF\u00c9"));
  const json listing = Json({"files", "ls"});
  ASSERT_EQ(listing["files"].size(), 4u);
  EXPECT_EQ(listing["files"][3]["name"], "CAF\u00c9");
  EXPECT_EQ(LoadUnit()->PeekBlock(demo::kLegacyPCFatLoc, 3 + 3 * 15 + 1, 10), BytesOf("CAF\xC9      "));
  EXPECT_EQ(Zaqctl({"files", "get", "/CAF\u00c9"}).out, "soupe du jour");

  // Another spelling of the same stored name is the same file.
  const auto again = Zaqctl({"files", "put", menu, "/Caf\u00e9"});
  EXPECT_EQ(again.status, 1);
  EXPECT_THAT(again.err, HasSubstr("already holds CAF\u00c9"));
  ASSERT_EQ(Zaqctl({"files", "put", Local("m2", "plat"), "/CAF\u00e9", "--replace"}).status, 0);
  EXPECT_EQ(Json({"files", "ls"})["files"].size(), 4u);
  EXPECT_EQ(Zaqctl({"files", "get", "/CAF\u00c9"}).out, "plat");

  // Ten characters of the code page fit, whatever their UTF-8 length.
  const std::string ten = "\u00e0\u00e9\u00ee\u00f5\u00fc\u00fe\u00ff\u0161\u0153\u017e";
  const auto wide = Zaqctl({"--json", "files", "put", menu, "/" + ten});
  ASSERT_EQ(wide.status, 0) << wide.err;
  EXPECT_EQ(json::parse(wide.out)["path"], "\\\u00c0\u00c9\u00ce\u00d5\u00dc\u00de\u0178\u0160\u0152\u017d");

  const std::string before = ImageBytes();
  struct Case {
    std::string path;
    const char* says;
  };
  for (const Case& c : {Case{"/\u65e5\u672c", "Windows-1252 cannot hold"}, Case{"/a\u00d7b", "letters, digits"},
                        Case{"/a\u00f7b", "letters, digits"}, Case{"/" + ten + "x", "1 to 10 characters"}}) {
    const auto r = Zaqctl({"files", "put", menu, c.path});
    EXPECT_EQ(r.status, 2) << c.path;
    EXPECT_THAT(r.err, HasSubstr(c.says)) << c.path;
  }
  EXPECT_EQ(ImageBytes(), before);
}

TEST_F(LegacyCommandTest, TablesOfOtherFormatsAreRefusedClearly) {
  for (const Args& args : {Args{"passwords", "show"}, Args{"actions", "show"}, Args{"schedule", "show"}}) {
    const auto r = Zaqctl(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_THAT(r.err, HasSubstr("0x80041001")) << args[0];
    EXPECT_THAT(r.err, HasSubstr("this unit is of the legacy generation")) << args[0];
  }
}

TEST_F(LegacyCommandTest, CheckRunsTheConfigurationChecks) {
  const auto r = Zaqctl({"--app-dir", appDir, "--json", "files", "check"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json j = json::parse(r.out);
  EXPECT_TRUE(j["packed"]);
  EXPECT_TRUE(j["configuration_files"]);
  // The version texts with the characters . , ; : \ / ! made blanks.
  EXPECT_EQ(j["versions"]["VARSTAB"], "Studio Engine 1 04 2");
  EXPECT_EQ(j["versions"]["AFFICHAGE"], "Studio Engine display 1 04");
  EXPECT_EQ(j["versions"]["HARDREGS"], "SE host board rev C");
  EXPECT_TRUE(std::filesystem::is_directory(appDir + "/CFGFiles"));

  // A table without the display table fails the check, and says which.
  ASSERT_EQ(Zaqctl({"files", "rmdir", "/", "--yes"}).status, 0);
  for (const auto& file : demo::LegacyFiles()) {
    if (file.name == "AFFICHAGE") continue;
    const std::string local = Local(file.name, std::string(file.bytes.begin(), file.bytes.end()));
    ASSERT_EQ(Zaqctl({"files", "put", local, "/" + file.name}).status, 0);
  }
  const auto failed = Zaqctl({"--app-dir", appDir, "files", "check"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_THAT(failed.out, HasSubstr("a check FAILED"));
  EXPECT_THAT(failed.out, HasSubstr("AFFICHAGE: -"));
}

// Where the description comes from is said once, by info or when asked
// for with -v; the other commands carry on without a word.
TEST_F(LegacyCommandTest, TheMissingDescriptionIsNotedByInfoAndWithVerbose) {
  const std::string note = "zaqctl: note: the unit keeps no description file";
  const auto count = [&note](const std::string& err) {
    std::size_t n = 0;
    for (std::size_t at = err.find(note); at != std::string::npos; at = err.find(note, at + 1)) ++n;
    return n;
  };
  struct Case {
    zaq::testing::Args args;
    std::size_t notes;
  };
  const Case cases[] = {
      {{"info"}, 1},
      {{"info", "--keys"}, 1},
      {{"files", "ls"}, 0},
      {{"vars", "get", "Band1_Gain"}, 0},
      {{"presets", "ls"}, 0},
      {{"files", "ls", "-v"}, 1},
      {{"--verbose", "vars", "get", "Band1_Gain"}, 1},
  };
  for (const Case& c : cases) {
    const auto r = Zaqctl(c.args);
    EXPECT_EQ(r.status, 0) << c.args[0] << r.err;
    EXPECT_EQ(count(r.err), c.notes) << c.args[0] << " " << c.args.back();
  }
}

// info's text names the kinds of store in words; its JSON keeps the names
// of their classes, which peers read.
TEST_F(LegacyCommandTest, InfoNamesTheKindsOfStoreInWords) {
  struct Case {
    const char* unit;
    const char* stores;
    const char* pcFiles;  // in the JSON
  };
  const Case cases[] = {
      {"demo-legacy", "PC files in a legacy flat file table; user and factory presets each in a legacy preset grid",
       "FATOld"},
      {"demo-type0", "PC files in a legacy flat file table; user and factory presets each in a legacy preset grid",
       "FATOld"},
      {"demo", "PC files in a file table; user and factory presets each in a preset file table", "FAT"},
  };
  for (const Case& c : cases) {
    const auto text = RunZaqctl({"--unit", c.unit, "info"});
    EXPECT_EQ(text.status, 0) << c.unit << text.err;
    EXPECT_THAT(text.out, HasSubstr("Stores                     " + std::string(c.stores) + "\n")) << c.unit;
    for (const char* className : {"FATOld", "PresetOld", " FAT", " Preset "})
      EXPECT_THAT(text.out, ::testing::Not(HasSubstr(className))) << c.unit;
    const auto asJson = RunZaqctl({"--unit", c.unit, "--json", "info"});
    ASSERT_EQ(asJson.status, 0) << c.unit << asJson.err;
    EXPECT_EQ(json::parse(asJson.out)["pc_files"], c.pcFiles) << c.unit;
  }
  EXPECT_THAT(RunZaqctl({"--unit", "demo-legacy", "info"}).out,
              HasSubstr("PC files at location 8, user presets at 17, 18, 19, 20, factory presets at 13, 14\n"));
}

// zaqctl carries on without a description only when the unit keeps none: a
// link that fails at any call of the identification ends the command with
// the link's code, on a legacy unit as on a current one, and the same
// session identifies the unit once the link answers again.
TEST_F(LegacyCommandTest, ALinkThatFailsDuringIdentificationIsNeverAUnitWithoutADescription) {
  for (const char* from : {"demo-legacy", "demo"}) {
    SCOPED_TRACE(from);
    ASSERT_EQ(Zaqctl({"unit", "create", "--from", from, "--force", image}, false).status, 0);
    const std::string before = ImageBytes();
    std::map<std::string, int> calls;
    {
      auto unit = LoadUnit();
      auto machine = Dummy().CreateMachine();
      machine->Upgrade(std::make_shared<DefaultUpgrade>());
      machine->Protocole(unit);
      unit->ClearLog();
      machine->ReadInfo();
      calls = LinkCallsByMember(*unit);
      machine->Destroy();
    }
    ASSERT_FALSE(calls.empty());
    zaqctl::GlobalOptions options;
    options.unit = image;
    for (const bool thrown : {false, true}) {
      for (const auto& [member, count] : calls) {
        for (int n = 1; n <= count; ++n) {
          SCOPED_TRACE(member + " call " + std::to_string(n) + (thrown ? " throws" : " fails"));
          std::ostringstream out, err, opened;
          std::istringstream in;
          auto session = zaqctl::Session::Open(options, opened);
          ASSERT_NE(session, nullptr) << opened.str();
          ASSERT_NE(session->Simulated(), nullptr);
          if (thrown)
            session->Simulated()->ThrowCall(member, n);
          else
            session->Simulated()->FailCall(member, n, ZAQ_E_LINK_FAULT);
          EXPECT_EQ(zaqctl::RunOn(*session, {"files", "ls"}, out, err, in), 1);
          EXPECT_EQ(out.str(), "");
          EXPECT_THAT(err.str(), HasSubstr("zaqctl: failed: identifying the unit: Machine: "));
          EXPECT_THAT(err.str(), HasSubstr(thrown ? "RT_INVALID_CALL (5)" : "ZAQ_E_LINK_FAULT (0x80040006)"));
          EXPECT_THAT(err.str(), HasSubstr("the device link's " + member));
          EXPECT_THAT(err.str(), ::testing::Not(HasSubstr("0x80040019")));
          std::ostringstream again;
          EXPECT_EQ(zaqctl::RunOn(*session, {"files", "ls"}, again, err, in), 0) << err.str();
          EXPECT_THAT(again.str(), HasSubstr(std::string(from) == "demo" ? "PCInfo" : "VARSTAB"));
        }
      }
    }
    EXPECT_EQ(ImageBytes(), before);
  }
}

TEST_F(LegacyCommandTest, TheHostDescriptionCanComeFromTheHostFolder) {
  // A description in the host folder takes the place of the built-in one.
  std::filesystem::create_directories(appDir + "/CFGFiles");
  std::ofstream(appDir + "/CFGFiles/PT01.txt") << "VirtualTableLoc = 0x21\r\nVirtualTableAdr = 0\r\nNote = \"mine\"\r\n";
  const auto r = Zaqctl({"--app-dir", appDir, "info", "--keys"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("\"mine\""));
  EXPECT_THAT(r.err, HasSubstr("CFGFiles/PT01.txt"));
  // --describe goes before the host folder.
  const std::string given = Local("mine.txt", "VirtualTableLoc = 0x21\r\nVirtualTableAdr = 0\r\nNote = \"given\"\r\n");
  const auto described = Zaqctl({"--app-dir", appDir, "--describe", given, "info", "--keys"});
  ASSERT_EQ(described.status, 0) << described.err;
  EXPECT_THAT(described.out, HasSubstr("\"given\""));
  EXPECT_THAT(described.err, HasSubstr("mine.txt"));
  // Without any, identification stands but the variables cannot be placed.
  std::ofstream(appDir + "/CFGFiles/PT01.txt") << "// nothing\r\n";
  const auto vars = Zaqctl({"--app-dir", appDir, "vars", "groups"});
  EXPECT_EQ(vars.status, 1);
  EXPECT_THAT(vars.err, HasSubstr("VirtualTableLoc"));
}

TEST_F(LegacyCommandTest, PresetsOfTheFixedGrids) {
  const json users = Json({"presets", "ls"});
  ASSERT_EQ(users.size(), demo::LegacyUserPresetNames().size());
  EXPECT_EQ(users[0]["preset"], "\\Morning\\Drive Time");
  EXPECT_EQ(users[0]["factory_base"], "\\Rock");
  EXPECT_EQ(users[0]["created"], "2011-01-14T06:30:00");
  EXPECT_TRUE(users[0]["input"].is_null()) << "a legacy store keeps no input";
  EXPECT_EQ(Json({"presets", "ls", "--factory"}).size(), demo::LegacyFactoryPresetNames().size());

  // A preset carries its factory base's values except where it differs.
  const json shown = Json({"presets", "show", "\\Late Jazz"});
  EXPECT_EQ(shown["factory_base"], "\\Jazz");
  int same = 0;
  for (const auto& v : shown["values"]) same += v["as_factory"].get<bool>();
  EXPECT_GT(same, 0);
  EXPECT_LT(same, static_cast<int>(shown["values"].size()));

  // export, import under a clashing name, and the refusal of a single remove.
  const std::string file = (dir / "jazz.pst").string();
  ASSERT_EQ(Zaqctl({"presets", "export", "\\Late Jazz", file}).status, 0);
  const auto clash = Zaqctl({"presets", "import", file, "\\Late Jazz"});
  ASSERT_EQ(clash.status, 0) << clash.err;
  EXPECT_THAT(clash.out, HasSubstr("added \\Late Jazz (1) (the store already held \\Late Jazz)"));
  EXPECT_EQ(Values(image, "\\Late Jazz (1)"), Values(image, "\\Late Jazz"));
  const auto rm = Zaqctl({"presets", "rm", "\\Late Jazz"});
  EXPECT_EQ(rm.status, 1);
  EXPECT_THAT(rm.err, HasSubstr("by folder only"));
  const auto rmdir = Zaqctl({"presets", "rmdir", "\\Morning"});
  ASSERT_EQ(rmdir.status, 0) << rmdir.err;
  EXPECT_THAT(rmdir.out, HasSubstr("and 2 presets"));
  EXPECT_EQ(Json({"presets", "ls"}).size(), demo::LegacyUserPresetNames().size() - 1) << "4 - 2 + the import";
  EXPECT_EQ(Zaqctl({"presets", "rmdir", "\\Nope"}).status, 1);

  // Backup, format, restore: the same presets with the same values.
  const std::string backup = (dir / "bak").string();
  std::filesystem::create_directories(backup);
  std::map<std::string, std::map<std::string, std::string>> before;
  for (const auto& p : Json({"presets", "ls"})) before[p["preset"]] = Values(image, p["preset"]);
  ASSERT_EQ(Zaqctl({"presets", "backup", backup}).status, 0);
  ASSERT_EQ(Zaqctl({"presets", "format", "--yes"}).status, 0);
  EXPECT_TRUE(Json({"presets", "ls"}).empty());
  const auto restored = Zaqctl({"presets", "restore", backup});
  ASSERT_EQ(restored.status, 0) << restored.err;
  std::map<std::string, std::map<std::string, std::string>> after;
  for (const auto& p : Json({"presets", "ls"})) after[p["preset"]] = Values(image, p["preset"]);
  EXPECT_EQ(after, before);
}

// Presets move between the generations by variable name: a value a preset
// holds of its own carries over wherever both preset groups have the
// variable; a value it shares with its factory base comes, with
// --use-factory, from the target's factory preset of that name.
TEST_F(LegacyCommandTest, PresetsCarryOverBetweenGenerations) {
  const std::string current = (dir / "current.zaqunit").string();
  ASSERT_EQ(RunZaqctl({"unit", "create", "--from", "demo", current}).status, 0);
  const std::string fromCurrent = (dir / "from-current").string(), fromLegacy = (dir / "from-legacy").string();
  std::filesystem::create_directories(fromCurrent);
  std::filesystem::create_directories(fromLegacy);

  // demo -> demo-legacy
  ASSERT_EQ(RunZaqctl({"--unit", current, "presets", "backup", fromCurrent}).status, 0);
  ASSERT_EQ(Zaqctl({"presets", "format", "--yes"}).status, 0);
  const auto in = Zaqctl({"presets", "restore", fromCurrent, "--use-factory"});
  ASSERT_EQ(in.status, 0) << in.err;
  const json legacyList = Json({"presets", "ls"});
  ASSERT_EQ(legacyList.size(), 5u);
  const auto source = Values(current, "\\Evening Jazz", true);
  const auto target = Values(image, "\\Evening Jazz");
  const auto jazz = Values(image, "\\Jazz", false, true);  // the legacy unit's factory preset
  int own = 0;
  for (const auto& [name, hex] : target) {
    if (source.count(name)) {
      ++own;
      EXPECT_EQ(hex, source.at(name)) << name;
    } else {
      EXPECT_EQ(hex, jazz.at(name)) << name << " comes from the target's factory preset";
    }
  }
  EXPECT_GT(own, 0);
  EXPECT_LT(target.size(), Values(current, "\\Evening Jazz").size()) << "the current unit's preset group is the larger";

  // demo-legacy -> demo: the legacy list holds names only.
  ASSERT_EQ(Zaqctl({"presets", "backup", fromLegacy}).status, 0);
  ASSERT_EQ(RunZaqctl({"--unit", current, "presets", "format", "--yes"}).status, 0);
  const auto out = RunZaqctl({"--unit", current, "presets", "restore", fromLegacy, "--use-factory"});
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(RunZaqctl({"--unit", current, "--json", "presets", "ls"}).out.find("Club Night") != std::string::npos,
            true);
  // Back on the current unit, the legacy preset's own values are there.
  const auto back = Values(current, "\\Evening Jazz");
  for (const auto& [name, hex] : Values(image, "\\Evening Jazz", true)) {
    EXPECT_EQ(back.at(name), hex) << name;
  }
}

}  // namespace
}  // namespace zaq::testing
