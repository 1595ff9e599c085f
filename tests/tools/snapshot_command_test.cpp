// SPDX-License-Identifier: Apache-2.0
// zaqctl snapshot: the whole unit saved to a folder, the unit verified
// against it, and two units or snapshots compared, on unit images of both
// generations; and the names a snapshot folder gives the unit's names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>

#include "ImageTest.h"
#include "Process.h"
#include "zaq/demo/DemoUnits.h"
#include "zaq/frame/IPreset.h"
#include "zaq/frame/PCInfo.h"
#include "zaq/presets/Preset.h"
#include "zaq/services/ResultCodes.h"
#include "zaq/vars/DSPVars.h"
#include "zaqctl/snapshot/SnapshotFolder.h"
#include "zaqctl/snapshot/SnapshotTake.h"

namespace zaq::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Every file below `folder` by its path within it ("" for a link, which
// is no file a snapshot writes).
std::map<std::string, std::string> Files(const fs::path& folder) {
  // The map sorts by path, so two folders can be compared whole with ==: same names and same
  // bytes, however the directory was walked.
  std::map<std::string, std::string> files;
  // The iterator does not go into linked folders, and it throws when `folder` does not exist, so a
  // test that calls this on a missing folder fails.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // is_directory() follows links, so a link to a folder would be skipped as a folder without the
    // second test. With it the link gets an entry of its own.
    if (entry.is_directory() && !entry.is_symlink()) continue;
    std::string bytes;
    // A link is not read through: its entry keeps the empty string, and bytes from outside the
    // folder do not get into the map.
    if (!entry.is_symlink()) {
      std::ifstream in(entry.path(), std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The forward slashes of generic_string() are what the item paths in the manifest use, as in
    // files/PCInfo/PCInfo.txt, so keys can be looked up by item path.
    files[fs::relative(entry.path(), folder).generic_string()] = bytes;
  }
  return files;
}

// A file that cannot be opened reads as the empty string, with no failure. Two missing files
// therefore compare equal, and a check that needs the file to exist must ask for that separately.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces what the file held. The folder must exist already and a failed write is not reported.
// The temporary stream closes at the end of the statement, so the bytes can be read back on the
// next line.
void WriteFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The helpers take the path of an image instead of using the fixture's own, so that one test can
// work on several units of either generation. Their files go below the test's folder through
// Path().
class SnapshotTest : public ImageTest {
 protected:
  std::string Path(const std::string& name) const { return (dir / name).string(); }

  // A new image of the built-in unit `unitName`.
  std::string NewImage(const std::string& unitName, const std::string& file) {
    const std::string path = Path(file);
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void. After a
    // failure the path is still returned, and the caller's next command is what stops the test.
    EXPECT_EQ(RunZaqctl({"unit", "create", "--from", unitName, path}).status, 0);
    return path;
  }

  // `args` is a copy, so putting --unit in front leaves the caller's list alone. `input` is what
  // the command reads where it is given "-" or --stdin.
  static RunResult On(const std::string& unitImage, Args args, const std::string& input = "") {
    args.insert(args.begin(), {"--unit", unitImage});
    return RunZaqctl(std::move(args), input);
  }

  // Adds `delta` to the last byte of variable `var` of user preset `preset`
  // on the image, through the component, as another host would.
  static void EditPreset(const std::string& unitImage, bool legacy, const std::string& preset, const std::string& var,
                         int delta) {
    auto unit = std::make_shared<sim::SimUnit>();
    std::string why;
    // A fatal assertion here leaves this helper, not the test that called it. The caller has to
    // wrap the call in ASSERT_NO_FATAL_FAILURE, as the loop of VerifyNamesExactlyTheChange does,
    // or it would go on with an unedited image.
    ASSERT_EQ(unit->LoadImage(unitImage, why), 0) << why;
    auto machine = Dummy().CreateMachine();
    machine->Upgrade(std::make_shared<DefaultUpgrade>());
    machine->Protocole(unit);
    if (legacy) {
      // The legacy unit answers ReadInfo with ZAQ_E_UNIDENTIFIED, which is the expected result
      // here. Its ProjectType can be read all the same, and it picks the host description that is
      // added before the variables are read.
      ASSERT_EQ(machine->ReadInfo(), ZAQ_E_UNIDENTIFIED);
      ASSERT_TRUE(machine->Info()->AddFromBuffer(demo::LegacyHostDescription(machine->Info()->Value("ProjectType").AsText())));
    } else {
      ASSERT_EQ(machine->ReadInfo(), 0);
    }
    // The loop below takes each variable's offset and size from DSPVars(), so the variables are
    // read before the preset's bytes are looked at.
    ASSERT_EQ(machine->ReadVars(), 0);
    TB values;
    ASSERT_EQ(machine->UserPresets()->GetValues(preset, values), 0);
    bool found = false;
    // Name and group must both match, since the offset is used as an index into this preset's
    // values. An offset that belongs to another group would edit some other byte.
    for (const auto& v : machine->DSPVars()->Vars())
      if (v.Name == var && v.GroupName == "Preset") {
        // Offset + Size - 1 is the variable's last byte: two bytes at offset 10 give index 11.
        // With a delta of 1, 0A 18 becomes 0A 19.
        const auto at = static_cast<std::size_t>(v.Offset + v.Size - 1);
        ASSERT_LT(at, values.size());
        // The sum is cut to one byte and nothing is carried into the byte before it: FF plus 1
        // would give 00. The cases use values that do not wrap.
        values[at] = static_cast<std::uint8_t>(values[at] + delta);
        found = true;
      }
    // Without this check a misspelt variable name would save the image unchanged, and the test
    // would fail later with a less useful message.
    ASSERT_TRUE(found) << var;
    if (legacy) {
      // The legacy store takes the edited values through SetValues; the current one is edited
      // below by poking the bytes at the place its table names.
      ASSERT_EQ(machine->UserPresets()->SetValues(preset, values), 0);
    } else {
      // A current store keeps each preset as a file of its table: its
      // bytes are the values.
      auto store = std::dynamic_pointer_cast<Preset>(machine->UserPresets());
      ASSERT_TRUE(store);
      std::uint8_t loc = 0;
      std::int32_t adr = 0;
      ASSERT_EQ(store->Table().GetFileLocAdr(preset, loc, adr), 0);
      // The block must be readable at the full length of the values before the same length is
      // written over it at the same place.
      ASSERT_EQ(TB(unit->PeekBlock(loc, adr, static_cast<int>(values.size()))).size(), values.size());
      unit->PokeBlock(loc, adr, values);
    }
    // Up to here the edit is in memory alone. This writes it back to the file, where the next
    // zaqctl run on the image finds it.
    ASSERT_EQ(unit->SaveImage(unitImage), 0);
    machine->Destroy();
  }
};

// The manifest with its date taken out: all that may differ between two
// saves of one unit.
std::string Undated(const std::string& manifest) {
  // The pattern counts on one space after the colon, as the manifest is written; text spaced
  // otherwise would pass through unchanged. The date 2027-01-01T00:00:00Z becomes the empty
  // string, and the rest stays to be compared byte for byte.
  return std::regex_replace(manifest, std::regex("\"date\": \"[^\"]*\""), "\"date\": \"\"");
}

TEST_F(SnapshotTest, SaveTwiceGivesTheSameBytesAndVerifyAgrees) {
  struct Case {
    std::string unit;
    std::vector<std::string> items, lacking;
  };
  // `items` must be in the saved folder and `lacking` must not. Listing both makes an item that
  // disappears and an item that turns up unasked fail alike.
  const std::vector<Case> cases = {
      {"demo",
       {"actions.lines", "schedule.lines", "passwords.img", "files.lines", "files/PCInfo/PCInfo.txt",
        "files/Secure/Licence.txt", "presets/PresetList.$$$", "presets/P1.$$$", "preset-values/P1.txt",
        "settings/Settings.set", "settings/Settings.txt", "settings/Calibration.set"},
       {"settings/Preset.set"}},
      // A legacy unit keeps neither table and a password table this system
      // does not read: those items are absent.
      {"demo-legacy",
       {"files.lines", "files/VARSTAB", "presets/PresetList.$$$", "presets/P1.$$$", "preset-values/P1.txt",
        "settings/Settings.set", "settings/Settings.txt"},
       {"actions.lines", "schedule.lines", "passwords.img", "settings/Preset.set"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    const std::string unitImage = NewImage(c.unit, c.unit + ".zaqunit");
    // Kept to compare with the image after two saves and a verify: a single byte written by any of
    // them fails the last check of the loop.
    const std::string before = ReadFile(unitImage);
    const fs::path first = Path(c.unit + "-first"), second = Path(c.unit + "-second");
    ASSERT_EQ(On(unitImage, {"snapshot", "save", first.string()}).status, 0);
    const RunResult again = On(unitImage, {"snapshot", "save", second.string()});
    ASSERT_EQ(again.status, 0) << again.err;
    const auto a = Files(first), b = Files(second);
    // Equal counts, with every path of the first found in the second, mean that the two folders
    // hold the same set of names. No second loop the other way is needed.
    ASSERT_EQ(a.size(), b.size());
    for (const auto& [path, bytes] : a) {
      ASSERT_TRUE(b.count(path)) << path;
      // The manifest carries the date of its save, so it is compared after the loop with the date
      // taken out.
      if (path == "snapshot.json") continue;
      EXPECT_EQ(bytes, b.at(path)) << path;
    }
    EXPECT_EQ(Undated(a.at("snapshot.json")), Undated(b.at("snapshot.json")));
    for (const auto& item : c.items) EXPECT_TRUE(a.count(item)) << item;
    for (const auto& item : c.lacking) EXPECT_FALSE(a.count(item)) << item;
    zaqctl::Snapshot loaded;
    std::vector<std::string> problems;
    EXPECT_TRUE(zaqctl::LoadSnapshot(first, loaded, problems)) << ::testing::PrintToString(problems);
    // The extra one is snapshot.json, which lies in the folder but is not counted among the items.
    EXPECT_EQ(loaded.items.size() + 1, a.size());
    EXPECT_EQ(loaded.unit["generation"], c.unit == "demo" ? "current" : "legacy");

    const RunResult verified = On(unitImage, {"snapshot", "verify", first.string()});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    EXPECT_THAT(verified.out, HasSubstr("agree"));
    EXPECT_EQ(ReadFile(unitImage), before) << "save and verify only read the unit";
  }
}

TEST_F(SnapshotTest, ItemsAreWhatTheirOwnCommandsWrite) {
  const std::string secret = "Zq#!";
  // Set before the save, so that the password table in the snapshot holds a known text: one to
  // search the folder for, and one to get back by the import at the end.
  ASSERT_EQ(Zaqctl({"passwords", "set", "User", "--stdin"}, true, secret + "\n").status, 0);
  const fs::path snap = Path("snap");
  ASSERT_EQ(Zaqctl({"snapshot", "save", snap.string()}).status, 0);
  EXPECT_EQ(ReadFile(snap / "actions.lines"), Zaqctl({"actions", "lines"}).out);
  EXPECT_EQ(ReadFile(snap / "schedule.lines"), Zaqctl({"schedule", "lines"}).out);
  ASSERT_EQ(Zaqctl({"settings", "save", "Calibration", Path("calibration.set")}).status, 0);
  EXPECT_EQ(ReadFile(snap / "settings/Calibration.set"), ReadFile(Path("calibration.set")));
  ASSERT_EQ(Zaqctl({"presets", "backup", Path("backup")}).status, 0);
  const auto backup = Files(Path("backup"));
  // An empty backup would let the loop below pass without comparing anything.
  EXPECT_FALSE(backup.empty());
  for (const auto& [name, bytes] : backup) EXPECT_EQ(ReadFile(snap / "presets" / name), bytes) << name;
  // An encrypted file stays sealed; its text is the table's to open.
  const RunResult raw = Zaqctl({"files", "get", "/Secure/Licence.txt", Path("licence.bin"), "--raw"});
  ASSERT_EQ(raw.status, 0) << raw.err;
  EXPECT_EQ(ReadFile(snap / "files/Secure/Licence.txt"), ReadFile(Path("licence.bin")));
  EXPECT_THAT(ReadFile(snap / "files.lines"), HasSubstr("file\tfiles/Secure/Licence.txt\t32\t00000000\n"));
  EXPECT_THAT(ReadFile(snap / "preset-values/P1.txt"),
              ::testing::StartsWith("preset = \\Morning\\Drive Time\nbase = \\Rock\nAGC_Attack = 0A 18\n"));
  // No text of the folder holds a password's text (the sealed items are
  // bytes of no meaning); the image opens with the table file key to the
  // same table.
  for (const auto& [path, bytes] : Files(snap)) {
    // The choice goes by the file's name, so the sealed files/Secure/Licence.txt is searched as
    // well, while passwords.img is left out.
    if (std::regex_search(path, std::regex("\\.(txt|lines|json)$"))) {
      EXPECT_THAT(bytes, Not(HasSubstr(secret))) << path;
    }
  }
  // The password is changed first so that the import has something to undo. Otherwise the last
  // check would hold even if the import did nothing.
  ASSERT_EQ(Zaqctl({"passwords", "set", "User", "--stdin"}, true, "0815\n").status, 0);
  const RunResult imported = Zaqctl({"passwords", "import", (snap / "passwords.img").string()});
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_THAT(Zaqctl({"passwords", "show", "--reveal"}).out, HasSubstr("User: in force, " + secret));
}

TEST_F(SnapshotTest, VerifyNamesExactlyTheChange) {
  const std::string notes = Path("notes.txt");
  // Nine bytes with the newline, which is the 9 in the line expected when this file replaces
  // /Firmware/Release.txt.
  WriteFile(notes, "studio B\n");
  struct Case {
    const char* name;
    std::string unit;
    std::function<void(const std::string& unitImage)> change;
    std::string line;
  };
  // Each case makes one change, and `line` is how the report of it must begin. Where the rest
  // depends on the entry's text, as with "input entry 1: ", the beginning is enough.
  const std::vector<Case> cases = {
      {"a preset value", "demo",
       [](const std::string& u) { EditPreset(u, false, "\\Morning\\Drive Time", "AGC_Attack", 1); },
       "preset \\Morning\\Drive Time, variable AGC_Attack: 0A 18 -> 0A 19"},
      {"a scheduled entry", "demo",
       [](const std::string& u) {
         std::string lines = On(u, {"schedule", "lines"}).out;
         // The newline in front ties the match to the start of a line, so the same text inside
         // another entry is not taken for it.
         const std::size_t at = lines.find("\n1;0;Monday;12;");
         ASSERT_NE(at, std::string::npos);
         // 15 is the length of the text searched for, newline included. The new text is as long,
         // so just the hour changes from 12 to 13.
         lines.replace(at, 15, "\n1;0;Monday;13;");
         ASSERT_EQ(On(u, {"schedule", "load-lines", "-"}, lines).status, 0);
       },
       "scheduled entry 2: 1;0;Monday;12;0;0;Action;Commut;\\Morning\\News Hour;0;0 -> "
       "1;0;Monday;13;0;0;Action;Commut;\\Morning\\News Hour;0;0"},
      {"an action entry", "demo",
       [](const std::string& u) {
         std::string lines = On(u, {"actions", "lines"}).out;
         const std::size_t first = lines.find('\n') + 1;  // after "# inputs"
         const std::size_t end = lines.find('\n', first);
         // The entry's text is replaced and its newline kept, so the entries after it keep their
         // numbers and input entry 1 is the one that differs.
         lines.replace(first, end - first, "None;None;;0;0");
         ASSERT_EQ(On(u, {"actions", "load-lines", "-"}, lines).status, 0);
       },
       "input entry 1: "},
      {"a settings variable", "demo",
       [](const std::string& u) { ASSERT_EQ(On(u, {"vars", "set", "Output_Level", "0C80"}).status, 0); },
       "settings group Settings, variable Output_Level: C6 F6 -> 0C 80"},
      {"a file changed", "demo",
       [&](const std::string& u) {
         // The file is there already, hence --replace; the case after this one puts a new name and
         // needs no such option.
         ASSERT_EQ(On(u, {"files", "put", notes, "/Firmware/Release.txt", "--replace"}).status, 0);
       },
       "file \\Firmware\\Release.txt, its contents: 125 bytes -> 9 bytes"},
      {"a file added", "demo",
       [&](const std::string& u) { ASSERT_EQ(On(u, {"files", "put", notes, "/Logs/Notes.txt"}).status, 0); },
       "file \\Logs\\Notes.txt: only in the unit"},
      {"a password", "demo",
       [](const std::string& u) { ASSERT_EQ(On(u, {"passwords", "set", "User", "--stdin"}, "4711\n").status, 0); },
       "the password table differs"},
      {"a legacy preset value", "demo-legacy",
       [](const std::string& u) { EditPreset(u, true, "\\Late Jazz", "AGC_Attack", -1); },
       "preset \\Late Jazz, variable AGC_Attack: 08 13 -> 08 12"},
      {"a legacy settings variable", "demo-legacy",
       [](const std::string& u) { ASSERT_EQ(On(u, {"vars", "set", "Bypass", "01"}).status, 0); },
       "settings group Settings, variable Bypass: 08 -> 01"},
      {"a legacy file added", "demo-legacy",
       [&](const std::string& u) { ASSERT_EQ(On(u, {"files", "put", notes, "/NOTES"}).status, 0); },
       "file \\NOTES: only in the unit"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh image for each case keeps one change from showing up in the report of the next.
    const std::string unitImage = NewImage(c.unit, "case" + std::to_string(++n) + ".zaqunit");
    const std::string snap = Path("case" + std::to_string(n) + "-snapshot");
    ASSERT_EQ(On(unitImage, {"snapshot", "save", snap}).status, 0);
    // The assertions in a change return from its lambda or from EditPreset and no further. This
    // turns such a failure into the end of the test.
    ASSERT_NO_FATAL_FAILURE(c.change(unitImage));
    const RunResult r = On(unitImage, {"snapshot", "verify", snap});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(r.out, ::testing::StartsWith("1 difference from the snapshot to the unit:\n  " + c.line)) << r.out;
    // One newline ends the heading and one ends the single difference. A second difference, or a
    // note after the first, would raise the count.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
    // Checked for every case, though it is the password case that sets this text: the report may
    // say that the table differs, but not what is in it.
    EXPECT_THAT(r.out, Not(HasSubstr("4711")));
  }
}

TEST_F(SnapshotTest, DiffComparesImagesAndSnapshots) {
  const std::string other = Path("other.zaqunit");
  // A copy of the fixture's image with one variable changed afterwards, so each pair that involves
  // it has exactly one known difference.
  fs::copy_file(image, other);
  ASSERT_EQ(On(other, {"vars", "set", "Output_Level", "0C80"}).status, 0);
  const std::string snap = Path("snap"), change = "settings group Settings, variable Output_Level: C6 F6 -> 0C 80";
  ASSERT_EQ(Zaqctl({"snapshot", "save", snap}).status, 0);

  struct Case {
    std::string a, b;
    int status;
    std::string has;
  };
  // The report reads from the first side to the second. Swapping them swaps the values, C6 F6 ->
  // 0C 80 against 0C 80 -> C6 F6. A side may also be the name of a built-in unit, as in the last
  // case.
  const std::vector<Case> cases = {
      {image, other, 1, change},
      {snap, image, 0, "agree"},
      {snap, other, 1, change},
      {other, snap, 1, "Output_Level: 0C 80 -> C6 F6"},
      {image, "demo-legacy", 1, "the unit's product: Tone Shaper -> Studio Engine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " " + c.b);
    const RunResult r = RunZaqctl({"snapshot", "diff", c.a, c.b});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.has));
  }

  const RunResult json = RunZaqctl({"--json", "snapshot", "diff", snap, other});
  EXPECT_EQ(json.status, 1);
  const auto document = nlohmann::json::parse(json.out);
  EXPECT_EQ(document["same"], false);
  EXPECT_EQ(document["a"]["kind"], "snapshot");
  EXPECT_EQ(document["b"]["kind"], "unit");
  // This has to stop the test when the list is empty, because indexing a const JSON array past its
  // end is undefined.
  ASSERT_EQ(document["differences"].size(), 1u);
  const auto& d = document["differences"][0];
  EXPECT_EQ(d["area"], "settings");
  EXPECT_EQ(d["subject"], "Settings");
  EXPECT_EQ(d["name"], "Output_Level");
  EXPECT_EQ(d["change"], "changed");
  EXPECT_EQ(d["a"], "C6 F6");
  EXPECT_EQ(d["b"], "0C 80");

  // A word that is neither a snapshot nor a unit fails as --unit does.
  const RunResult missing = RunZaqctl({"snapshot", "diff", snap, Path("no-such.zaqunit")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, HasSubstr("no-such.zaqunit"));
}

TEST_F(SnapshotTest, DamagedOrForeignSnapshotIsRefusedAndNothingIsWritten) {
  const fs::path pristine = Path("pristine");
  ASSERT_EQ(Zaqctl({"snapshot", "save", pristine.string()}).status, 0);
  // Edits the manifest and leaves the items as they are, so a refusal comes from what the manifest
  // says. The cases hold this lambda by reference, so it must be declared before them and outlive
  // them.
  const auto manifestWith = [](const fs::path& s, const std::function<void(nlohmann::json&)>& edit) {
    auto manifest = nlohmann::json::parse(ReadFile(s / "snapshot.json"));
    edit(manifest);
    WriteFile(s / "snapshot.json", manifest.dump(2));
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
    std::string said;
  };
  const std::vector<Case> cases = {
      {"one byte of one item",
       [](const fs::path& s) {
         std::string bytes = ReadFile(s / "settings/Settings.set");
         // One bit flips and the length stays the same, so a comparison of sizes cannot notice it;
         // the hash has to.
         bytes[bytes.size() / 2] ^= 0x01;
         WriteFile(s / "settings/Settings.set", bytes);
       },
       "settings/Settings.set: its bytes are not those the manifest names"},
      {"a missing item", [](const fs::path& s) { fs::remove(s / "preset-values/P2.txt"); },
       "preset-values/P2.txt: missing"},
      {"a file the manifest does not name", [](const fs::path& s) { WriteFile(s / "files/extra.txt", "x"); },
       "files/extra.txt: not named by the manifest"},
      {"not a manifest", [](const fs::path& s) { WriteFile(s / "snapshot.json", "{\"format\": "); },
       "snapshot.json: not a JSON object"},
      {"a manifest of another product",
       [&](const fs::path& s) { manifestWith(s, [](nlohmann::json& m) { m["unit"]["product"] = "Studio Engine"; }); },
       "is of another unit: its product is 'Studio Engine'"},
      {"a manifest of another generation",
       [&](const fs::path& s) { manifestWith(s, [](nlohmann::json& m) { m["unit"]["generation"] = "legacy"; }); },
       "its generation is 'legacy'"},
      {"an item path that leaves the folder",
       [&](const fs::path& s) {
         // Its size and hash are right: the path alone is refused.
         const std::string outside = ReadFile(s.parent_path() / "unit.zaqunit");
         manifestWith(s, [&](nlohmann::json& m) {
           m["items"].push_back(
               {{"path", "../unit.zaqunit"}, {"bytes", outside.size()}, {"sha256", zaqctl::Sha256Hex(outside)}});
         });
       },
       "the item path \"../unit.zaqunit\" is not one a snapshot writes"},
      {"a symbolic link for an item",
       [](const fs::path& s) {
         const fs::path item = s / "files/PCInfo/PCInfo.txt";
         // The link points to a copy with the same bytes, so size and hash would both agree. What
         // gives the item away is that it is not a regular file.
         fs::copy_file(item, s.parent_path() / "copy.txt");
         fs::remove(item);
         fs::create_symlink(s.parent_path() / "copy.txt", item);
       },
       "files/PCInfo/PCInfo.txt: not a regular file"},
      {"an item longer than the manifest says, read no further than it says",
       [](const fs::path& s) { WriteFile(s / "actions.lines", ReadFile(s / "actions.lines") + std::string(1 << 20, '#')); },
       "actions.lines: larger than"},
      {"a manifest naming more bytes than any unit holds",
       [&](const fs::path& s) {
         // 2 to the 40th is far above the limit of 268435456, which is 2 to the 28th. The shift is
         // done in 64 bits because it would overflow an int.
         manifestWith(s, [](nlohmann::json& m) { m["items"][0]["bytes"] = std::uint64_t{1} << 40; });
       },
       "more than 268435456 bytes, more than any unit holds"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path s = Path("damaged" + std::to_string(++n));
    fs::copy(pristine, s, fs::copy_options::recursive);
    c.damage(s);
    // Taken after the damage and before verify, so the comparison below shows what verify did to
    // the folder and not what the case did.
    const auto folderBefore = Files(s);
    const std::string imageBefore = ImageBytes();
    const RunResult r = Zaqctl({"snapshot", "verify", s.string()});
    // Status 3 sets a snapshot that cannot be used apart from status 1, which means that it was
    // read and the unit differs.
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.said));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ImageBytes(), imageBefore);
    EXPECT_EQ(Files(s), folderBefore);
    // The link case leaves this copy beside the snapshots. Removing a file that is not there is no
    // error, so the line can run after every case.
    fs::remove(Path("copy.txt"));
  }
  // diff refuses a damaged snapshot the same way.
  const fs::path s = Path("damaged1");
  // damaged1 belongs to the first case, the flipped bit in settings/Settings.set, and verify left
  // it as it was. Putting another case first would break the message expected below.
  const RunResult diff = RunZaqctl({"snapshot", "diff", s.string(), image});
  EXPECT_EQ(diff.status, 3);
  EXPECT_THAT(diff.err, HasSubstr("settings/Settings.set"));
}

// Items whose hashes agree but whose text this system never writes (a
// folder edited by hand, its manifest made anew) are compared as they
// stand: differences, never a fault.
TEST_F(SnapshotTest, MalformedItemsOfAWholeSnapshotAreDifferences) {
  const fs::path saved = Path("saved"), edited = Path("edited");
  ASSERT_EQ(Zaqctl({"snapshot", "save", saved.string()}).status, 0);
  zaqctl::Snapshot snapshot;
  std::vector<std::string> problems;
  ASSERT_TRUE(zaqctl::LoadSnapshot(saved, snapshot, problems));
  // Lines with fields missing, a path with no number after it, a size of twenty nines, which does
  // not fit in 64 bits, and ZZ where hex digits belong.
  snapshot.items["files.lines"] =
      "file\n\tfiles/x\tflags\t\nfolder\nfile\tfiles/PCInfo/PCInfo.txt\t99999999999999999999\tZZ\n";
  snapshot.items["preset-values/P1.txt"] = "preset = \n";
  snapshot.items["preset-values/P2.txt"] = "base = \npreset = \\Morning\\News Hour\n";
  snapshot.items["settings/Settings.txt"] = "no separator\n = \nX = \n";
  snapshot.items["actions.lines"] = "";
  snapshot.items["schedule.lines"] = std::string(3, '\n');
  snapshot.items["passwords.img"] = "not sealed";
  snapshot.items["files/Stray.bin"] = "named by no line";
  for (const auto& [path, bytes] : snapshot.items) {
    // WriteFile makes no folders, so the parent of each item is made first; for one that exists
    // this does nothing.
    fs::create_directories((edited / path).parent_path());
    WriteFile(edited / path, bytes);
  }
  // The manifest is made from the edited items, so sizes and hashes fit them. The damage checks
  // pass, and verify goes on to compare, which is why it ends with 1 and not 3.
  WriteFile(edited / "snapshot.json", zaqctl::ManifestText(snapshot, "2027-01-01T00:00:00Z"));
  const RunResult r = Zaqctl({"snapshot", "verify", edited.string()});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_THAT(r.out, HasSubstr("the password image does not open with the table file key (in the snapshot)"));
  EXPECT_THAT(r.out, HasSubstr("settings group Settings, variable Output_Level: only in the unit"));
  EXPECT_THAT(r.out, HasSubstr("input entry 1: only in the unit"));
  EXPECT_THAT(r.out, HasSubstr("item files/Stray.bin: only in the snapshot"));
  // A preset whose values do not read is not the snapshot's.
  EXPECT_THAT(r.out, HasSubstr("preset \\Morning\\Drive Time: only in the unit"));
  EXPECT_THAT(r.out, HasSubstr("preset \\Morning\\News Hour: only in the unit"));
  EXPECT_THAT(r.out, Not(HasSubstr("the list of presets")));
  EXPECT_THAT(r.out, Not(HasSubstr("settings group Settings:")));
  // Here both sides are snapshots, so the malformed items are also compared with no unit taking
  // part.
  EXPECT_EQ(RunZaqctl({"snapshot", "diff", edited.string(), saved.string()}).status, 1);
}

TEST_F(SnapshotTest, SaveMakesReplacesAndRefusesFoldersAsABackupDoes) {
  const fs::path snap = Path("a/b/snap");
  // Missing, with its parents: made.
  ASSERT_EQ(Zaqctl({"snapshot", "save", snap.string()}).status, 0);
  const auto first = Files(snap);

  // A snapshot is kept without --force.
  ASSERT_EQ(Zaqctl({"vars", "set", "Output_Level", "0C80"}).status, 0);
  const RunResult kept = Zaqctl({"snapshot", "save", snap.string()});
  EXPECT_EQ(kept.status, 1);
  EXPECT_THAT(kept.err, HasSubstr("already holds a snapshot (its manifest snapshot.json)"));
  EXPECT_EQ(Files(snap), first);

  // A history kept in the folder itself is none of the snapshot: verify
  // passes it over, and a replacement keeps it.
  fs::create_directories(snap / ".git");
  WriteFile(snap / ".git/HEAD", "ref: refs/heads/main\n");
  // Were .git/HEAD counted as a file the manifest does not name, the status would be 3. It is 1
  // because of the variable set above.
  EXPECT_EQ(Zaqctl({"snapshot", "verify", snap.string()}).status, 1) << "Output_Level differs";

  // With --force it is replaced whole, and nothing is left beside it.
  const RunResult replaced = Zaqctl({"snapshot", "save", snap.string(), "--force"});
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_THAT(replaced.out, HasSubstr("in place of the snapshot it held"));
  EXPECT_EQ(Zaqctl({"snapshot", "verify", snap.string()}).status, 0);
  // The new value of Output_Level must be in the replaced text; a --force that reported success
  // but kept the old items would fail here.
  EXPECT_NE(Files(snap).at("settings/Settings.txt"), first.at("settings/Settings.txt"));
  EXPECT_EQ(ReadFile(snap / ".git/HEAD"), "ref: refs/heads/main\n");
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(snap.parent_path())) beside.push_back(entry.path().filename());
  // The parent folder was made by the first save and holds nothing else, so a working folder left
  // over from the replacement would appear in this list.
  EXPECT_EQ(beside, std::vector<std::string>{"snap"});

  // A folder of other files is no snapshot's; one left part way (items, no
  // manifest) is replaced only with --force.
  struct Case {
    const char* name;
    std::string file;
    bool force;
    int status;
    std::string said;
  };
  // --force replaces a snapshot, finished or not, but does not extend to a folder of other files:
  // the first case gives it and is still refused.
  const std::vector<Case> cases = {
      {"other files", "notes.txt", true, 1, "holds files that are no part of a snapshot (notes.txt)"},
      {"a snapshot left part way", "presets/P1.$$$", false, 1, "already holds a snapshot (items of one not finished"},
      {"a snapshot left part way, with --force", "presets/P1.$$$", true, 0, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = Path("folder" + std::to_string(++n));
    fs::create_directories((folder / c.file).parent_path());
    WriteFile(folder / c.file, "left");
    Args args = {"snapshot", "save", folder.string()};
    if (c.force) args.push_back("--force");
    const RunResult r = Zaqctl(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status != 0) {
      EXPECT_THAT(r.err, HasSubstr(c.said));
      // A refusal must come before anything is written: the folder still holds the one file, with
      // its old bytes.
      EXPECT_EQ(Files(folder), (std::map<std::string, std::string>{{c.file, "left"}}));
    } else {
      EXPECT_EQ(Zaqctl({"snapshot", "verify", folder.string()}).status, 0);
    }
  }
}

// A unit served over the network is a side of a diff as --unit takes it,
// and saves as any other.
TEST_F(SnapshotTest, ASnapshotOfAServedUnit) {
  const std::string key = Path("unit.key"), served = Path("served.zaqunit"), snap = Path("snap");
  ASSERT_EQ(RunZaqctl({"serve", "--new-key", key}).status, 0);
  // The server keeps the image it serves to itself, while the diff below opens `image` locally.
  // Serving a copy lets both be read at once, with the same contents.
  fs::copy_file(image, served);
  Process server({ZaqctlBinary(), "serve", "--unit", served, "--listen", "127.0.0.1:0", "--key", key}, dir.string());
  // Port 0 leaves the choice to the system, so the port is known from the log alone. Waiting for
  // the end of the line makes sure that all its digits have arrived.
  ASSERT_TRUE(server.ReadErrorUntil("serving ") && server.ReadErrorUntil("\n")) << server.Error();
  const std::size_t at = server.Error().find("127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << server.Error();
  const std::string unit = "zaq://127.0.0.1:" + std::to_string(std::atoi(server.Error().c_str() + at + 10));
  const RunResult saved = RunZaqctl({"--unit", unit, "--unit-key", key, "snapshot", "save", snap});
  EXPECT_EQ(saved.status, 0) << saved.err;
  const RunResult diff = RunZaqctl({"--unit-key", key, "snapshot", "diff", image, unit});
  EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
  ::kill(server.Pid(), SIGTERM);
  EXPECT_EQ(server.Wait(), 0) << server.Error();
  // The snapshot was taken over the network from the copy and is checked here against the local
  // original, so both ways of reading must give the same items.
  EXPECT_EQ(Zaqctl({"snapshot", "verify", snap}).status, 0);
}

// Ctrl-C while the unit is read: the snapshot the folder held is as it
// was, and nothing is left beside it.
TEST_F(SnapshotTest, CtrlCLeavesTheOldSnapshotWhole) {
  const fs::path snap = Path("snap");
  ASSERT_EQ(Zaqctl({"snapshot", "save", snap.string()}).status, 0);
  const auto before = Files(snap);
  // The unit now differs from the snapshot, so a save that got through in spite of the signal
  // would change the folder and be noticed.
  ASSERT_EQ(Zaqctl({"vars", "set", "Output_Level", "0C80"}).status, 0);
  Process run({ZaqctlBinary(), "--unit", image, "--link-delay", "60000", "snapshot", "save", snap.string(), "--force"},
              dir.string());
  // Waits until the run has the image locked, so the signal meets a command at work on the unit
  // and not one still starting. The long link delay keeps it there.
  ASSERT_TRUE(UntilLocked(image, run)) << run.Error();
  ::kill(run.Pid(), SIGINT);
  // 130 is 128 plus 2, the number of SIGINT, as a shell reports a command ended by it.
  EXPECT_EQ(run.Wait(), 130);
  EXPECT_THAT(run.Error(), HasSubstr("zaqctl: interrupted"));
  EXPECT_EQ(Files(snap), before);
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_THAT(entry.path().filename().string(), Not(HasSubstr(".snap.zaqctl-")));
}

TEST(SnapshotFolderNames, UnitNamesRoundTripThroughItemNames) {
  // Names that would be trouble as file names: dots that mean a folder, both separators, the
  // escape sign itself, a byte above 7F, and a zero byte, which needs the explicit length to get
  // into the string.
  std::vector<std::string> names = {"..", ".", "a/b", "a\\b", "%", "50%", ".hidden", "x.", "\xC9vening Jazz",
                                    "PCInfo.txt", "a:b*c?d\"e<f>g|h", std::string("\0z", 2)};
  // Adds each single byte from 1 to 255; the zero byte is covered by the last name above. The
  // counter is an int, since an unsigned char could not reach 256 and the loop would not end.
  for (int c = 1; c < 256; ++c) names.push_back(std::string(1, static_cast<char>(c)));
  for (const std::string& name : names) {
    SCOPED_TRACE(::testing::PrintToString(name));
    const std::string item = zaqctl::ItemName(name);
    EXPECT_EQ(item.find('/'), std::string::npos);
    // With no leading dot, an item cannot be "." or "..", nor be mistaken for a hidden entry such
    // as .git, which verify passes over.
    EXPECT_NE(item[0], '.');
    EXPECT_TRUE(zaqctl::IsItemPath("files/" + item));
    std::string back;
    ASSERT_TRUE(zaqctl::UnitName(item, back));
    EXPECT_EQ(back, name);
  }
  // Only the spelling ItemName writes reads back: no name has two.
  for (const char* item : {"%41", "%2e.", "%2", "%G0", "a/b", "", ".x", "a%"}) {
    std::string back;
    // %41 is an escape for a plain letter, %2e has a small hex digit where ItemName writes %2E, %2
    // and a% are cut short, and G is no hex digit. The others hold a bare slash, start with a dot
    // or are empty.
    EXPECT_FALSE(zaqctl::UnitName(item, back)) << item;
  }
  for (const char* path : {"", "/a", "a//b", "a/", "../a", "a/../b", "a/./b", "snapshot.json", ".git/config",
                           "files/.x", "a\\b"})
    EXPECT_FALSE(zaqctl::IsItemPath(path)) << path;

  // In a unit's path the backslash separates and the slash is an ordinary character, so the parts
  // here are "a/b", ".." and "Notes.txt".
  const std::string unitPath = "\\a/b\\..\\Notes.txt";
  const std::string item = zaqctl::FileItemPath(unitPath);
  // The slash within a name becomes %2F and the first dot of ".." becomes %2E, which is enough to
  // keep the path inside the folder. The dot in Notes.txt does not lead and stays.
  EXPECT_EQ(item, "files/a%2Fb/%2E./Notes.txt");
  std::string back;
  ASSERT_TRUE(zaqctl::UnitPathOfItem(item, back));
  EXPECT_EQ(back, unitPath);
  // Items outside files/ stand for no file of the unit, so they have no path to give back.
  EXPECT_FALSE(zaqctl::UnitPathOfItem("settings/Settings.txt", back));
}

}  // namespace
}  // namespace zaq::testing
