// SPDX-License-Identifier: Apache-2.0
// zaqctl --json against the shapes docs/JSON.md gives: every command, on a
// current and on a legacy unit, prints one JSON document of its shape, and
// every command the help lists has a shape and is run here.
#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "ImageTest.h"
#include "JsonShapes.h"
#include "SnapshotFixture.h"

namespace zaq::testing {
namespace {

// The checker itself: each kind of difference is found.
TEST(JsonShape, TheCheckFindsEveryKindOfDifference) {
  // Mismatch looks up a name after "@" in this map, so the list in the shape below can hold
  // "@item" and have each entry checked against this one.
  const Shapes shapes = {{"item", json::parse(R"({"n": "unsigned"})")}};
  // One field for each kind of rule: a named kind of value, a choice split by "|", a list of a
  // named shape, a fixed text after "=", and a list that has to be empty.
  const json shape = json::parse(R"({"a": "address", "d": "date|null", "h": "hex", "l": ["@item"], "k": "=x", "e": []})");
  // 65535 is the largest address that passes; the cases below turn down 65536, and also -12288,
  // which is what the 16-bit address 0xD000 becomes when read as a signed number.
  const json good = json::parse(R"({"a": 65535, "d": null, "h": "0C80", "l": [{"n": 1}], "k": "x", "e": []})");
  EXPECT_EQ(Mismatch(good, shape, shapes, "$"), "");
  struct Case {
    const char* change;
    const char* says;
  };
  for (const Case& c : {Case{R"({"a": -12288})", "$.a"}, Case{R"({"a": 65536})", "$.a"},
                        Case{R"({"d": "03/02/2025 06:15:00"})", "$.d"}, Case{R"({"h": "0c 80"})", "$.h"},
                        Case{R"({"l": [{"n": -1}]})", "$.l[0]"}, Case{R"({"l": [{"m": 1}]})", "no field n"},
                        Case{R"({"k": "y"})", "$.k"}, Case{R"({"e": [1]})", "not empty"},
                        Case{R"({"extra": 1})", "a field the shape does not have: extra"}}) {
    // Each case starts from a fresh copy, so one change never hides or adds to the next.
    json bad = good;
    // A merge patch replaces the named fields, keeps the others and adds unknown ones. A list is
    // replaced whole, so {"l": [{"m": 1}]} leaves an item without n. A null in a patch would
    // remove the field, so a change to null cannot be written this way.
    bad.merge_patch(json::parse(c.change));
    EXPECT_THAT(Mismatch(bad, shape, shapes, "$"), ::testing::HasSubstr(c.says)) << c.change;
  }
  EXPECT_THAT(Mismatch(json::object(), shape, shapes, "$"), ::testing::HasSubstr("no field a"));
  // A reference to a shape that does not exist has to be reported; otherwise a misspelt name in
  // the document would let any value through.
  EXPECT_THAT(Mismatch(json(1), json("@nothing"), shapes, "$"), ::testing::HasSubstr("no shape nothing"));
}

// The leaf commands of the help: "info", "unit list", ...
std::vector<std::string> Commands(const std::string& prefix) {
  // The prefix is split back into words, so "files ls" becomes the arguments files, ls, --help.
  // The empty prefix leaves --help alone, which asks for the top-level help.
  Args args;
  std::istringstream words(prefix);
  for (std::string word; words >> word;) args.push_back(word);
  args.push_back("--help");
  const RunResult r = RunZaqctl(args);
  // A fatal assertion cannot be used in a function that returns a value, so a failing help is
  // recorded here and the parse goes on with whatever was printed.
  EXPECT_EQ(r.status, 0) << prefix;
  std::istringstream help(r.out);
  std::vector<std::string> subcommands;
  bool listing = false;
  for (std::string line; std::getline(help, line);) {
    // Either spelling of the heading starts the list; rfind with position 0 tests only the start
    // of the line.
    if (line.rfind("Subcommands:", 0) == 0 || line.rfind("SUBCOMMANDS:", 0) == 0) {
      listing = true;
    } else if (listing && line.size() > 2 && line[0] == ' ' && line[2] != ' ') {
      // Names stand at column 2, and lines indented deeper, such as wrapped descriptions, are
      // passed over. For "  list  Text" the next blank is at 6, so 6 - 2 = 4 characters give
      // "list". With no blank after the name, the length is huge and substr stops at the end of
      // the line.
      subcommands.push_back(line.substr(2, line.find(' ', 2) - 2));
    } else if (listing && line.empty()) {
      // A blank line closes the list, so entries indented alike in a later section are not taken
      // for commands.
      listing = false;
    }
  }
  // This ends the recursion: a command whose help lists nothing below it is itself a leaf.
  if (subcommands.empty()) return {prefix};
  std::vector<std::string> leaves;
  // The top level adds no prefix, as a leading blank would keep the names from matching those of
  // the shapes.
  for (const std::string& sub : subcommands)
    for (const std::string& leaf : Commands(prefix.empty() ? sub : prefix + " " + sub)) leaves.push_back(leaf);
  return leaves;
}

class JsonContractTest : public ImageTest {
 protected:
  std::string Path(const std::string& name) const { return (dir / name).string(); }
};

// Runs the table of commands in order against two units, checks each output against its shape,
// then checks coverage both ways: no shape left without a use, and no command of the help without
// a shape that was run.
TEST_F(JsonContractTest, EveryCommandPrintsTheShapeTheDocumentGives) {
  const Shapes shapes = ReadShapes();
  ASSERT_FALSE(shapes.empty());
  const std::string legacy = Path("legacy.zaqunit"), host = Path("host");
  ASSERT_EQ(RunZaqctl({"unit", "create", "--from", "demo-legacy", legacy}).status, 0);
  // The length 11 is given because the text holds a zero byte, where a plain C string would end: 8
  // characters and 3 binary bytes. The temporary stream closes at the end of the statement, so the
  // file is complete before a command reads it.
  std::ofstream(Path("local.bin"), std::ios::binary) << std::string("studio B\0\x01\x02", 11);
  std::filesystem::create_directories(Path("backup"));
  // Saved before the first case runs, so the restore cases further down start from the unit as it
  // was before the table changed it.
  SaveSnapshotFolder(image, Path("restore-from"));

  // The shape is named apart from the arguments because one command can have several, such as
  // "files ls" and "files ls (legacy)". A case that expects a status other than 0 still has to
  // print a JSON document of its shape.
  struct Case {
    std::string shape;
    Args args;
    bool onLegacy = false;
    std::string input = "";
    int status = 0;
  };
  // The rows are one sequence, not independent cases: they share the two images and the folder.
  // jazz.pst is exported, then imported as \Copies\Jazz, then that copy is removed; the backup
  // comes before the format and the restore after it. A new row has to go after those that make
  // what it needs and before those that delete it.
  const std::vector<Case> cases = {
      {"--version", {"--version"}},
      {"info", {"info"}},
      {"info", {"info"}, true},
      {"info --quick", {"info", "--quick"}},
      {"info --keys", {"info", "--keys"}},
      {"info --keys", {"info", "--keys"}, true},
      {"unit list", {"unit", "list"}},
      {"unit create", {"unit", "create", "--from", "demo-type1", Path("type1.zaqunit")}},
      {"serve --new-key", {"serve", "--new-key", Path("unit.key")}},
      {"fat show", {"fat", "show", "--loc", "0x30"}},
      {"fat show", {"fat", "show", "--loc", "0x58"}},
      {"fat format", {"fat", "format", "--loc", "0xC0", "--dirs", "4", "--files", "8", "--fixed-size", "100", "--yes"}},
      {"fat show --legacy", {"fat", "show", "--loc", "8", "--legacy"}, true},
      {"fat format-legacy", {"fat", "format-legacy", "--loc", "0xD0", "--yes"}},
      {"files ls", {"files", "ls", "/PCInfo"}},
      {"files ls (legacy)", {"files", "ls"}, true},
      {"files tree", {"files", "tree", "--table", "factory"}},
      {"files tree (legacy)", {"files", "tree"}, true},
      {"files get", {"files", "get", "/PCInfo/PCInfo.txt"}},
      {"files get", {"files", "get", "/Secure/Licence.txt", Path("licence.bin"), "--raw"}},
      {"files get", {"files", "get", "/VARSTAB"}, true},
      {"files put", {"files", "put", Path("local.bin"), "/Put/local.bin", "--encrypt"}},
      {"files put", {"files", "put", Path("local.bin"), "/NOTES"}, true},
      {"files check", {"files", "check"}},
      {"files check", {"files", "check", "--table", "user"}},
      {"files check (legacy)", {"files", "check"}, true},
      {"files complete", {"files", "complete"}},
      {"files rm", {"files", "rm", "/Put/local.bin"}},
      {"files mkdir", {"files", "mkdir", "/Made/Here"}},
      {"files mkdir", {"files", "mkdir", "/"}, true},
      {"files rmdir", {"files", "rmdir", "/Made"}},
      {"vars groups", {"vars", "groups"}},
      {"vars ls", {"vars", "ls", "--group", "Settings"}},
      {"vars get", {"vars", "get", "Output_Level", "Station_Name"}},
      {"vars set", {"vars", "set", "Output_Level", "0C80"}},
      {"vars dump", {"vars", "dump", "Calibration"}},
      {"vars dump", {"vars", "dump", "Calibration", Path("calibration.bin")}},
      {"passwords show", {"passwords", "show"}},
      {"passwords export", {"passwords", "export", Path("passwords.img")}},
      {"passwords import", {"passwords", "import", Path("passwords.img")}},
      {"passwords set", {"passwords", "set", "User", "--stdin"}, false, "4711\n"},
      {"passwords set", {"passwords", "set", "Broadcaster", "--derog", "Inputs=1", "--derog", "Clock=0"}},
      {"settings save", {"settings", "save", "Calibration", Path("calibration.set")}},
      {"settings load", {"settings", "load", Path("calibration.set"), "Calibration"}},
      {"presets ls", {"presets", "ls"}},
      {"presets ls", {"presets", "ls", "--factory"}},
      {"presets ls", {"presets", "ls"}, true},
      {"presets show", {"presets", "show", "\\Evening Jazz"}},
      {"presets show", {"presets", "show", "\\Jazz", "--factory"}},
      {"presets compare", {"presets", "compare", "\\Morning\\Drive Time", "\\Evening Jazz"}},
      {"presets compare", {"presets", "compare", "\\Evening Jazz", "\\Rock", "--factory-b", "--differences"}},
      {"presets compare", {"presets", "compare", "\\Rock", "\\Jazz", "--factory-a", "--factory-b"}},
      {"presets compare", {"presets", "compare", "\\Late Jazz", "\\Rock", "--factory-b"}, true},
      {"presets export", {"presets", "export", "\\Evening Jazz", Path("jazz.pst")}},
      {"presets import", {"presets", "import", Path("jazz.pst"), "\\Copies\\Jazz"}},
      {"presets export", {"presets", "export", "\\Late Jazz", Path("late.pst")}, true},
      {"presets import", {"presets", "import", Path("late.pst"), "\\Late Jazz"}, true},
      {"presets rm", {"presets", "rm", "\\Copies\\Jazz"}},
      {"presets rm", {"presets", "rm", "\\Morning\\Drive Time", "--dry-run"}},
      {"presets rm", {"presets", "rm", "\\Morning\\Drive Time"}},
      {"presets rmdir", {"presets", "rmdir", "\\Weekend", "--dry-run"}},
      {"presets rmdir", {"presets", "rmdir", "\\Weekend"}},
      {"snapshot restore", {"snapshot", "restore", Path("restore-from"), "--dry-run"}},
      {"snapshot restore", {"snapshot", "restore", Path("restore-from"), "--only", "presets,tables"}},
      {"presets rmdir", {"presets", "rmdir", "\\", "--dry-run"}, true},
      {"presets backup", {"presets", "backup", Path("backup")}},
      {"presets format", {"presets", "format", "--yes"}},
      {"presets restore", {"presets", "restore", Path("backup"), "--use-factory"}},
      // A second restore keeps the presets already there and adds none.
      {"presets restore", {"presets", "restore", Path("backup")}},
      {"presets format", {"presets", "format", "--yes"}, true},
      {"snapshot save", {"snapshot", "save", Path("snapshot")}},
      {"snapshot verify", {"snapshot", "verify", Path("snapshot")}},
      {"snapshot diff", {"snapshot", "diff", Path("snapshot"), legacy}, false, "", 1},
      {"actions show", {"actions", "show"}},
      {"actions export", {"actions", "export", Path("actions.img")}},
      {"actions import", {"actions", "import", Path("actions.img")}},
      {"actions lines", {"actions", "lines"}},
      {"actions lines", {"actions", "lines", Path("actions.txt")}},
      {"actions load-lines", {"actions", "load-lines", Path("actions.txt")}},
      {"schedule show", {"schedule", "show"}},
      {"schedule week", {"schedule", "week"}},
      {"schedule export", {"schedule", "export", Path("week.img")}},
      {"schedule import", {"schedule", "import", Path("week.img")}},
      {"schedule lines", {"schedule", "lines"}},
      {"schedule lines", {"schedule", "lines", Path("week.txt")}},
      {"schedule load-lines", {"schedule", "load-lines", Path("week.txt"), "--dry-run"}},
      {"schedule load-lines", {"schedule", "load-lines", Path("week.txt")}},
      {"batch", {"batch", "-", "--keep-going"}, false, "vars get Output_Level\npresets show '\\Nope'\n", 1},
      // The changes above, as the change log keeps them.
      {"log", {"log", "--since", "2000-01-01"}},
      {"log", {"log", "--until", "2099-12-31", "--user", "nobody"}},
      {"files rmdir", {"files", "rmdir", "/", "--yes"}, true},
  };
  std::set<std::string> used;
  for (const Case& c : cases) {
    Args args = {"--json", "--unit", c.onLegacy ? legacy : image, "--app-dir", host};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line + (c.onLegacy ? "(legacy unit)" : ""));
    const RunResult r = RunZaqctl(args, c.input);
    EXPECT_EQ(r.status, c.status) << r.err;
    json document;
    try {
      document = json::parse(r.out);  // the whole of standard output, nothing before or after
    } catch (const json::exception& e) {
      // Without a document there is nothing to compare, so only this case is given up. Its shape
      // is not marked as used, and unless another case runs it, the coverage checks below may fail
      // too.
      ADD_FAILURE() << "not one JSON document: " << e.what() << "\n" << r.out;
      continue;
    }
    const auto shape = shapes.find(c.shape);
    // This ends the whole test, since the next line reads through the iterator.
    ASSERT_NE(shape, shapes.end()) << "docs/JSON.md has no shape " << c.shape;
    EXPECT_EQ(Mismatch(document, shape->second, shapes, "$"), "") << document.dump(2).substr(0, 2000);
    // Reached after a mismatch as well, as that check is not fatal: used means run, not matched.
    used.insert(c.shape);
  }

  // Every shape is run here or is part of another.
  std::set<std::string> referenced;
  // Takes the name after "@" up to a "|" or the closing quote, so "@item|null" gives item, and
  // names with blanks stay whole.
  const std::regex reference("@([^|\"]+)");
  for (const auto& [name, shape] : shapes) {
    // The text is kept in a variable because the regex iterators point into it.
    const std::string text = shape.dump();
    for (auto it = std::sregex_iterator(text.begin(), text.end(), reference); it != std::sregex_iterator(); ++it)
      referenced.insert((*it)[1]);
  }
  for (const auto& [name, shape] : shapes)
    EXPECT_TRUE(used.count(name) || referenced.count(name)) << "shape " << name << " is neither run nor used";
  // Every command of the help has a shape that is run.
  const std::vector<std::string> commands = Commands("");
  // Guards the parser above: if it no longer recognised the help's layout, Commands("") would
  // return a single empty name and the loop below would check next to nothing.
  EXPECT_GT(commands.size(), 40u);
  for (const std::string& command : commands) {
    // The console prints the address to open; its API answers with these
    // shapes, which console_test checks.
    if (command == "console") continue;
    // help prints the help text of a command, as --help does.
    if (command == "help") continue;
    EXPECT_TRUE(std::any_of(used.begin(), used.end(),
                            [&](const std::string& shape) {
                              // The blank after the command matters: "files ls (legacy)" counts
                              // for "files ls", but "presets rmdir" does not count for "presets
                              // rm".
                              return shape == command || shape.rfind(command + " ", 0) == 0;
                            }))
        << "no shape run for " << command;
  }
}

}  // namespace
}  // namespace zaq::testing
