// SPDX-License-Identifier: Apache-2.0
// zaqctl files and info --keys end to end, on a unit image file of the demo unit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <vector>

#include "zaq/fat/FAT.h"
#include "zaq/machine/Dummy.h"
#include "zaq/machine/Machine.h"
#include "zaq/sim/SimUnit.h"
#include "ImageTest.h"
#include "zaqctl/App.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using nlohmann::json;
using zaq::testing::Args;
using zaq::testing::RunResult;
using zaq::testing::RunZaqctl;

// Moves the data start of one file entry, so that the table no longer lies packed.
class TamperedFat : public zaq::FAT {
 public:
  zaq::Result ShiftData(int slot, std::int32_t by) {
    m_.Files[static_cast<std::size_t>(slot)].Adr += by;
    return WriteFileEntry(slot);
  }
};

class FilesCommandTest : public zaq::testing::ImageTest {
 protected:
  // Runs `body` on the unit of the image, with a host whose folder is
  // `app`, and saves the unit back to the image.
  void OnTheImage(const std::string& app, const std::function<void(zaq::Machine&, zaq::sim::SimUnit&)>& body) {
    auto unit = std::make_shared<zaq::sim::SimUnit>();
    std::string why;
    ASSERT_EQ(unit->LoadImage(image, why), 0) << why;
    auto machine = zaq::Dummy().CreateMachine();
    machine->Upgrade(std::make_shared<zaq::DefaultUpgrade>());
    machine->Protocole(unit);
    machine->AppPath(app);
    body(*machine, *unit);
    ASSERT_EQ(unit->SaveImage(image), 0);
    machine->Destroy();
  }
  // The content of the unit file as `files get` prints it; empty on failure.
  std::string Get(Args args) {
    args.insert(args.begin(), {"files", "get"});
    const auto r = Zaqctl(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  std::string Local(const std::string& name, const std::string& bytes) const {
    const std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // The names in a `files ls --json` listing, folders then files.
  static std::vector<std::string> Names(const json& listing) {
    std::vector<std::string> names;
    if (!listing.is_object()) return {"(no listing)"};
    for (const auto& f : listing["folders"]) names.push_back(f["name"].get<std::string>() + "\\");
    for (const auto& f : listing["files"]) names.push_back(f["name"]);
    return names;
  }

  // Bytes 0..255 over and over: NULs included, and no run that a shifted
  // copy would match.
  static std::string Binary(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
  }
};

TEST_F(FilesCommandTest, ListsFoldersAndFilesOfTheDemoTable) {
  const json root = Json({"files", "ls"});
  EXPECT_EQ(root["folder"], "\\");
  EXPECT_EQ(Names(root), (std::vector<std::string>{"PCInfo\\", "Firmware\\", "Logs\\", "Secure\\", "PCBin\\"}));
  EXPECT_EQ(root["folders"][0]["path"], "\\PCInfo");

  // Forward slashes and a trailing separator name the same folder.
  for (const char* folder : {"\\PCInfo", "/PCInfo", "PCInfo/", "\\PCInfo\\"}) {
    const json listing = Json({"files", "ls", folder});
    EXPECT_EQ(listing["folder"], "\\PCInfo") << folder;
    EXPECT_EQ(Names(listing), (std::vector<std::string>{"PCInfo.txt", "Broadcaster.txt"})) << folder;
  }
  const json pcinfo = Json({"files", "ls", "/PCInfo"});
  const std::string description = Get({"/PCInfo/PCInfo.txt"});
  EXPECT_EQ(pcinfo["files"][0]["size"], description.size());
  EXPECT_EQ(pcinfo["files"][0]["path"], "\\PCInfo\\PCInfo.txt");
  EXPECT_EQ(pcinfo["files"][0]["parts"], 1);
  EXPECT_EQ(Json({"files", "ls", "/Secure"})["files"][0]["flags"], 0x20);

  const auto text = Zaqctl({"files", "ls", "/PCInfo"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_THAT(text.out, HasSubstr("PCInfo.txt"));
  EXPECT_THAT(text.out, HasSubstr(std::to_string(description.size())));

  const auto missing = Zaqctl({"files", "ls", "/Nowhere"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, HasSubstr("0x8004000B"));
  EXPECT_THAT(missing.err, HasSubstr("\\Nowhere"));
}

TEST_F(FilesCommandTest, TreeShowsEveryFolderAndFileIndented) {
  const auto r = Zaqctl({"files", "tree"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* line : {"\\\n", "\n  PCInfo\\\n", "\n    PCInfo.txt  (", "\n    Broadcaster.txt  (",
                           "\n  Firmware\\\n", "\n    Release.txt  (", "\n  Logs\\\n", "\n    Service.log  (",
                           "\n  Secure\\\n", "\n    Licence.txt  ("})
    EXPECT_THAT(r.out, HasSubstr(line));
  EXPECT_THAT(r.out, HasSubstr("flags 0x20"));

  const json tree = Json({"files", "tree"});
  ASSERT_EQ(tree["root"]["folders"].size(), 5u);
  EXPECT_EQ(tree["root"]["folders"][3]["files"][0]["path"], "\\Secure\\Licence.txt");
  EXPECT_TRUE(tree["root"]["files"].empty());
}

TEST_F(FilesCommandTest, GetDecryptsAndRawGivesTheStoredBytes) {
  EXPECT_THAT(Get({"\\PCInfo\\PCInfo.txt"}), HasSubstr("PCFatPage1"));
  const std::string plain = Get({"/Secure/Licence.txt"});
  EXPECT_THAT(plain, HasSubstr("Licensed to"));
  const std::string stored = Get({"/Secure/Licence.txt", "--raw"});
  EXPECT_FALSE(stored.empty());
  EXPECT_NE(stored, plain);
  EXPECT_THAT(stored, Not(HasSubstr("Licensed to")));
  EXPECT_EQ(stored.size(), Json({"files", "ls", "/Secure"})["files"][0]["size"]);

  // To a PC file: the same bytes as on standard output, either way.
  const std::string decrypted = (dir / "licence.txt").string(), raw = (dir / "licence.bin").string();
  EXPECT_EQ(Zaqctl({"files", "get", "/Secure/Licence.txt", decrypted}).status, 0);
  EXPECT_EQ(Zaqctl({"files", "get", "/Secure/Licence.txt", raw, "--raw"}).status, 0);
  EXPECT_EQ(Read(decrypted), plain);
  EXPECT_EQ(Read(raw), stored);
  EXPECT_EQ(Get({"/Secure/Licence.txt", "-"}), plain);
}

TEST_F(FilesCommandTest, PutThenGetGivesTheSameBytes) {
  const long long pageRoom = Json({"files", "check"})["pages"][0]["free"].get<long long>();
  const std::string split = Binary(static_cast<std::size_t>(pageRoom) + 1000);
  struct Case {
    const char* name;
    std::string data;
    Args options;
    int flags, parts;
  };
  const std::vector<Case> cases = {
      {"binary, split over two pages", split, {}, 0x00, 2},
      {"encrypted", "Studio B evening\r\n" + Binary(300), {"--encrypt"}, 0x20, 1},
      {"own flags", Binary(17), {"--flags", "0x41"}, 0x41, 1},
      {"user preset table", Binary(900), {"--table", "user"}, 0x00, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = "/Put/file" + std::to_string(n++) + ".bin";
    Args put = {"files", "put", Local("local.bin", c.data), path};
    put.insert(put.end(), c.options.begin(), c.options.end());
    const auto r = Zaqctl(put);
    ASSERT_EQ(r.status, 0) << c.name << r.err;
    EXPECT_EQ(r.err, "") << c.name;

    Args table = c.options.size() == 2 && c.options[0] == "--table" ? c.options : Args{};
    Args ls = {"files", "ls", "/Put"};
    ls.insert(ls.end(), table.begin(), table.end());
    const json listing = Json(ls);
    ASSERT_EQ(listing["files"].size(), table.empty() ? static_cast<std::size_t>(n) : 1u) << c.name;
    const json& entry = listing["files"].back();
    EXPECT_EQ(entry["flags"], c.flags) << c.name;
    EXPECT_EQ(entry["parts"], c.parts) << c.name;

    Args get = {path};
    get.insert(get.end(), table.begin(), table.end());
    EXPECT_EQ(Get(get), c.data) << c.name;
    if (c.flags & 0x20) {
      get.push_back("--raw");
      EXPECT_NE(Get(get), c.data) << c.name << ": stored as given";
    }
    Args check = {"files", "check"};
    check.insert(check.end(), table.begin(), table.end());
    EXPECT_EQ(Zaqctl(check).status, 0) << c.name;
  }
  // The demo's own files are still whole after the split.
  EXPECT_THAT(Get({"/Secure/Licence.txt"}), HasSubstr("Licensed to"));
}

TEST_F(FilesCommandTest, EncryptWithoutKeyTextWarnsAndStoresPlain) {
  const auto put = Zaqctl({"files", "put", Local("a.txt", "no secret"), "/A/a.txt", "--encrypt", "--table", "user"});
  ASSERT_EQ(put.status, 0) << put.err;
  EXPECT_THAT(put.err, HasSubstr("no key text"));
  const auto get = Zaqctl({"files", "get", "/A/a.txt", "--table", "user"});
  EXPECT_EQ(get.status, 1);
  EXPECT_THAT(get.err, HasSubstr("--raw"));
  EXPECT_EQ(Get({"/A/a.txt", "--table", "user", "--raw"}), "no secret");
}

TEST_F(FilesCommandTest, PutOfAnExistingPathNeedsReplace) {
  const std::string before = Get({"/Firmware/Release.txt"});
  const auto refused = Zaqctl({"files", "put", Local("new.txt", "release 3.3"), "/Firmware/Release.txt"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, HasSubstr("0x80040017"));
  EXPECT_THAT(refused.err, HasSubstr("--replace"));
  EXPECT_EQ(Get({"/Firmware/Release.txt"}), before);

  const auto replaced = Zaqctl({"files", "put", Local("new.txt", "release 3.3"), "/Firmware/Release.txt", "--replace"});
  ASSERT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_EQ(Get({"/Firmware/Release.txt"}), "release 3.3");
  EXPECT_EQ(Json({"files", "ls", "/Firmware"})["files"].size(), 1u);
  EXPECT_EQ(Zaqctl({"files", "check"}).status, 0);
}

TEST_F(FilesCommandTest, RmRemovesTheFileAndKeepsTheOthersWhole) {
  ASSERT_EQ(Zaqctl({"files", "rm", "/Logs/Service.log"}).status, 0);
  const auto gone = Zaqctl({"files", "get", "/Logs/Service.log"});
  EXPECT_EQ(gone.status, 1);
  EXPECT_THAT(gone.err, HasSubstr("0x80040016"));
  EXPECT_TRUE(Json({"files", "ls", "/Logs"})["files"].empty());
  // The licence lay after the log: its data moved down and still decrypts.
  EXPECT_THAT(Get({"/Secure/Licence.txt"}), HasSubstr("Licensed to"));
  EXPECT_EQ(Zaqctl({"files", "check"}).status, 0);
  EXPECT_EQ(Zaqctl({"files", "rm", "/Logs/Service.log"}).status, 1);
}

TEST_F(FilesCommandTest, MkdirAndRmdir) {
  ASSERT_EQ(Zaqctl({"files", "mkdir", "/Studio/Evening"}).status, 0);
  EXPECT_EQ(Names(Json({"files", "ls", "/Studio"})), std::vector<std::string>{"Evening\\"});
  // As mkdir -p: a folder already there, or a parent of it, is no failure and no change.
  const std::string before = ImageBytes();
  for (const char* folder : {"/Studio/Evening", "Studio/", "\\Studio"}) {
    const auto twice = Zaqctl({"files", "mkdir", folder});
    EXPECT_EQ(twice.status, 0) << folder << twice.err;
    EXPECT_THAT(twice.out, HasSubstr("exists")) << folder;
  }
  EXPECT_EQ(ImageBytes(), before);

  ASSERT_EQ(Zaqctl({"files", "put", Local("a.txt", "a"), "/Studio/Evening/a.txt"}).status, 0);
  ASSERT_EQ(Zaqctl({"files", "rmdir", "/Studio"}).status, 0);
  EXPECT_EQ(Names(Json({"files", "ls"})), (std::vector<std::string>{"PCInfo\\", "Firmware\\", "Logs\\", "Secure\\", "PCBin\\"}));
  EXPECT_EQ(Zaqctl({"files", "rmdir", "/Studio"}).status, 1);
  EXPECT_EQ(Zaqctl({"files", "check"}).status, 0);
}

TEST_F(FilesCommandTest, RmdirOfTheRootNeedsYesAndLeavesAUsableTable) {
  const std::string imageBefore = Read(image);
  const auto refused = Zaqctl({"files", "rmdir", "/"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_THAT(refused.err, HasSubstr("--yes"));
  EXPECT_EQ(Read(image), imageBefore);

  for (const char* path : {"/P/a.txt", "/P/Q/b.txt", "/c.txt"})
    ASSERT_EQ(Zaqctl({"files", "put", Local("x", path), path, "--table", "user"}).status, 0) << path;
  ASSERT_EQ(Zaqctl({"files", "rmdir", "\\", "--yes", "--table", "user"}).status, 0);
  EXPECT_TRUE(Names(Json({"files", "ls", "--table", "user"})).empty());
  // The root is still there: a later file goes in and the table loads.
  ASSERT_EQ(Zaqctl({"files", "put", Local("x", "again"), "/R/d.txt", "--table", "user"}).status, 0);
  EXPECT_EQ(Get({"/R/d.txt", "--table", "user"}), "again");
  EXPECT_EQ(Zaqctl({"files", "check", "--table", "user"}).status, 0);
  EXPECT_THAT(Get({"/PCInfo/PCInfo.txt"}), HasSubstr("PCFatPage1")) << "the PC table is untouched";
}

TEST_F(FilesCommandTest, CheckShowsPackedOrTheFaults) {
  const auto packed = Zaqctl({"files", "check"});
  EXPECT_EQ(packed.status, 0) << packed.err;
  EXPECT_THAT(packed.out, HasSubstr("packed"));
  const json j = Json({"files", "check"});
  EXPECT_EQ(j["packed"], true);
  EXPECT_EQ(j["pages"].size(), 3u);
  EXPECT_EQ(j["file_slots"], 160);
  EXPECT_EQ(j["free_file_slots"], 160 - 6);
  EXPECT_EQ(j["free_folder_slots"], 32 - 6);

  ASSERT_EQ(Zaqctl({"files", "put", Local("a", "first"), "/a", "--table", "user"}).status, 0);
  ASSERT_EQ(Zaqctl({"files", "put", Local("b", "second"), "/b", "--table", "user"}).status, 0);
  OnTheImage("", [](zaq::Machine& machine, zaq::sim::SimUnit&) {
    auto fat = std::make_shared<TamperedFat>();
    fat->SetLink(machine.shared_from_this());
    fat->Loc(0x50);
    ASSERT_EQ(fat->ReadFat(), 0);
    // The last file moves on by two bytes: a gap, not a clash with other data.
    int last = -1;
    ASSERT_EQ(fat->FindFile("\\b", false, last), 0);
    ASSERT_EQ(fat->ShiftData(last, 2), 0);
  });
  const auto loose = Zaqctl({"files", "check", "--table", "user"});
  EXPECT_EQ(loose.status, 1);
  EXPECT_THAT(loose.out, HasSubstr("NOT packed"));
  EXPECT_THAT(loose.out, HasSubstr("File not contigous !"));
  // Changes are refused with what to do; emptying the table recovers it.
  const auto put = Zaqctl({"files", "put", Local("c", "third"), "/c", "--table", "user"});
  EXPECT_EQ(put.status, 1);
  EXPECT_THAT(put.err, HasSubstr("is damaged and is not changed in place"));
  EXPECT_THAT(put.err, HasSubstr("files rmdir / --table user --yes"));
  const auto emptied = Zaqctl({"files", "rmdir", "/", "--table", "user", "--yes"});
  EXPECT_EQ(emptied.status, 0) << emptied.err;
  const auto clean = Zaqctl({"files", "check", "--table", "user"});
  EXPECT_EQ(clean.status, 0) << clean.err;
  EXPECT_EQ(Zaqctl({"files", "put", Local("c", "third"), "/c", "--table", "user"}).status, 0);
  EXPECT_EQ(Get({"/c", "--table", "user"}), "third");
}

// A deletion cut short by a power loss, as an engineer meets it: the unit is
// still reached, check says which files may be damaged and what to do, a
// command that only reads changes nothing, and the record completes it:
// this host's at its next change, another host's with files complete.
TEST_F(FilesCommandTest, ADeletionCutShortIsShownAndCompleted) {
  const std::string home = (dir / "home").string();
  OnTheImage(home, [](zaq::Machine& machine, zaq::sim::SimUnit& unit) {
    ASSERT_EQ(machine.ReadInfo(), 0);
    unit.PowerCutAfterWrites(2);
    machine.PCFiles()->DeleteFolder("\\Logs");
    unit.ClearFaults();
  });
  const std::string copy = (dir / "copy.zaqunit").string();
  std::filesystem::copy_file(image, copy);
  const std::string record = (dir / "home" / "Changes" / "5A5104002E91-30.zaqchange").string();
  ASSERT_TRUE(std::filesystem::exists(record));

  const auto check = Zaqctl({"files", "check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_THAT(check.out, HasSubstr("a change of the table was cut short"));
  EXPECT_THAT(check.out, HasSubstr("\\Secure\\Licence.txt"));
  EXPECT_THAT(check.out, HasSubstr(record));
  const auto checkJson = Zaqctl({"--json", "files", "check"});
  EXPECT_EQ(checkJson.status, 1);
  const json j = json::parse(checkJson.out);
  EXPECT_EQ(j["packed"], false);
  EXPECT_EQ(j["change"]["cut_short"], true);
  EXPECT_EQ(j["change"]["record"], record);
  EXPECT_EQ(j["change"]["possibly_damaged"], json({"\\Secure\\Licence.txt", "\\PCBin\\Vars.csv"}));
  const std::string bytes = ImageBytes();
  EXPECT_EQ(Get({"/PCInfo/Broadcaster.txt"}).empty(), false) << "files it does not name read as before";
  EXPECT_EQ(ImageBytes(), bytes) << "a command that only reads changes nothing";

  std::filesystem::create_directories(dir / "kept");
  const std::string kept = (dir / "kept" / "change.zaqchange").string();
  std::filesystem::copy_file(record, kept);

  // This host: its next change completes the deletion first.
  const auto mkdir = Zaqctl({"files", "mkdir", "/Studio"});
  EXPECT_EQ(mkdir.status, 0) << mkdir.err;
  EXPECT_FALSE(std::filesystem::exists(record));
  const json done = Json({"files", "check"});
  EXPECT_EQ(done["packed"], true);
  EXPECT_EQ(done["change"]["cut_short"], false);
  EXPECT_THAT(Zaqctl({"files", "ls", "/"}).out, Not(HasSubstr("Logs")));

  // Another host, without the record and then given it.
  const std::string other = (dir / "other").string();
  const auto refused = RunZaqctl({"--unit", copy, "--app-dir", other, "files", "complete"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, HasSubstr("--record FILE"));
  const auto rm = RunZaqctl({"--unit", copy, "--app-dir", other, "files", "rm", "/PCInfo/Broadcaster.txt"});
  EXPECT_EQ(rm.status, 1);
  EXPECT_THAT(rm.err, HasSubstr("files complete --table pc --record FILE"));
  const auto completed =
      RunZaqctl({"--unit", copy, "--app-dir", other, "files", "complete", "--record", kept});
  EXPECT_EQ(completed.status, 0) << completed.err;
  EXPECT_THAT(completed.out, HasSubstr("completed from the record"));
  const auto after = RunZaqctl({"--unit", copy, "--app-dir", other, "files", "check"});
  EXPECT_EQ(after.status, 0) << after.out << after.err;
  EXPECT_THAT(RunZaqctl({"--unit", copy, "--app-dir", other, "files", "ls", "/"}).out, Not(HasSubstr("Logs")));
}

TEST_F(FilesCommandTest, RefusesWhatTheTableCannotHold) {
  struct Case {
    const char* name;
    Args args;
    int status;
    const char* says;
  };
  const std::string local = Local("x", "x");
  const std::vector<Case> cases = {
      {"file name too long", {"files", "put", local, "/" + std::string(39, 'n')}, 2, "38 characters"},
      {"folder name too long", {"files", "mkdir", "/" + std::string(25, 'd')}, 2, "24 characters"},
      {"folder name too long in a put", {"files", "put", local, "/" + std::string(25, 'd') + "/x"}, 2, "24"},
      {"empty name", {"files", "put", local, "/A//x"}, 2, "empty name"},
      {"a folder as file", {"files", "put", local, "/A/"}, 2, "names a folder"},
      {"part flag", {"files", "put", local, "/x", "--flags", "0x10"}, 2, "0x10"},
      {"flags out of range", {"files", "put", local, "/x", "--flags", "256"}, 2, "0..255"},
      {"empty local file", {"files", "put", Local("empty", ""), "/x"}, 1, "empty"},
      {"missing local file", {"files", "put", (dir / "none").string(), "/x"}, 1, "none"},
      {"unknown table", {"files", "ls", "--table", "dsp"}, 2, "dsp"},
  };
  const std::string imageBefore = Read(image);
  for (const Case& c : cases) {
    const auto r = Zaqctl(c.args);
    EXPECT_EQ(r.status, c.status) << c.name << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.says)) << c.name;
  }
  EXPECT_EQ(Read(image), imageBefore);
  // The longest names the entries hold are taken and found again.
  const std::string longest = "/" + std::string(24, 'd') + "/" + std::string(38, 'n');
  ASSERT_EQ(Zaqctl({"files", "put", local, longest}).status, 0);
  EXPECT_EQ(Get({longest}), "x");
}

TEST_F(FilesCommandTest, InfoKeysListsTheDescriptionStore) {
  const auto text = Zaqctl({"info", "--keys"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_THAT(text.out, ::testing::ContainsRegex("PCFatPage1 +48 \\(0x30\\)"));
  EXPECT_THAT(text.out, ::testing::ContainsRegex("PwdType\\[\\] +\\[\"Broadcaster\", \"User\", \"Preset\"\\]"));
  EXPECT_THAT(text.out, ::testing::ContainsRegex("SerialNumber +bytes 5A5104002E91"));
  EXPECT_THAT(text.out, ::testing::ContainsRegex("ProjectType +\"PT04\""));

  const json keys = Json({"info", "--keys"});
  ASSERT_TRUE(keys.is_array());
  auto find = [&](const std::string& name) {
    for (const auto& key : keys)
      if (key["name"] == name) return key;
    return json();
  };
  EXPECT_EQ(find("PCFatPage1")["value"], 0x30);
  EXPECT_EQ(find("PwdType[]")["kind"], "list");
  EXPECT_EQ(find("PwdType[]")["value"], json({"Broadcaster", "User", "Preset"}));
  EXPECT_EQ(find("SerialNumber")["value"], "5A5104002E91");
  EXPECT_EQ(find("ProjectType")["kind"], "text");

  // 16-bit addresses as the description writes them: the reader keeps
  // 0x93C0 as -27712, the listing shows 0x93C0 (37824) in both forms.
  struct Address {
    const char* key;
    int value;
    const char* text;
  };
  for (const Address& a : {Address{"PwdAdr", 0x93C0, "37824 \\(0x93C0\\)"},  // int32 from the description file
                           Address{"SchedulAdr", 0x8000, "32768 \\(0x8000\\)"},
                           Address{"HostSerialNumber", 0xA0FC, "41212 \\(0xA0FC\\)"},  // int16 from identification
                           Address{"SchedulStateAdr", 0xFFF4, "65524 \\(0xFFF4\\)"}}) {
    EXPECT_EQ(find(a.key)["value"], a.value) << a.key;
    EXPECT_THAT(text.out, ::testing::ContainsRegex(std::string(a.key) + " +" + a.text)) << a.key;
  }
  EXPECT_THAT(text.out, Not(HasSubstr("-27712")));
  EXPECT_THAT(text.out, Not(HasSubstr("0xFFFF")));
}

// A current unit whose description file is gone: every command says how to
// give it back; --describe reaches the unit, and files put gives it back.
TEST_F(FilesCommandTest, AUnitThatLostItsDescriptionIsReachedWithDescribeAndGivenItBack) {
  const std::string description = Get({"/PCInfo/PCInfo.txt"});
  const std::string kept = Local("kept.txt", description);
  ASSERT_EQ(Zaqctl({"files", "rm", "/PCInfo/PCInfo.txt"}).status, 0);

  for (const Args& args : {Args{"files", "ls"}, Args{"info"}, Args{"vars", "groups"}}) {
    const auto r = Zaqctl(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_THAT(r.err, HasSubstr("identifying the unit: ZAQ_E_UNIDENTIFIED (0x80040019)"));
    EXPECT_THAT(r.err, HasSubstr("the unit's PC file table at location 0x30 holds no description file "
                                 "(\\PCInfo\\PCInfo.txt): --describe FILE gives zaqctl one, and zaqctl --describe "
                                 "FILE files put FILE /PCInfo/PCInfo.txt gives it back to the unit"));
  }

  const std::string note = "zaqctl: note: the unit's PC file table at location 0x30 holds no description file";
  const auto listed = Zaqctl({"--describe", kept, "--json", "files", "ls", "/PCInfo"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(Names(json::parse(listed.out)), std::vector<std::string>{"Broadcaster.txt"});
  EXPECT_THAT(listed.err, HasSubstr(note));
  EXPECT_THAT(listed.err, HasSubstr("using '" + kept + "'"));
  const auto info = Zaqctl({"--describe", kept, "--json", "info"});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(json::parse(info.out)["description_file"], nullptr);
  EXPECT_EQ(json::parse(info.out)["host_description"], kept);
  EXPECT_EQ(json::parse(info.out)["user_preset_pages"], json::parse("[80, 81]")) << "placed by the given description";
  // A given description that does not parse is refused.
  const auto bad = Zaqctl({"--describe", Local("bad.txt", "PwdCount 3\r\n"), "files", "ls"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_THAT(bad.err, HasSubstr("does not parse"));

  const auto put = Zaqctl({"--describe", kept, "files", "put", kept, "/PCInfo/PCInfo.txt"});
  ASSERT_EQ(put.status, 0) << put.err;
  const auto after = Zaqctl({"--json", "info"});
  ASSERT_EQ(after.status, 0) << after.err;
  EXPECT_THAT(after.err, Not(HasSubstr("description")));
  EXPECT_EQ(json::parse(after.out)["description_file"], "\\PCInfo\\PCInfo.txt");
  EXPECT_EQ(Get({"/PCInfo/PCInfo.txt"}), description);
  // With its description back, the unit takes no other.
  const auto given = Zaqctl({"--describe", Local("other.txt", "PagePreset[] = [0x70]\r\n"), "--json", "info"});
  ASSERT_EQ(given.status, 0) << given.err;
  EXPECT_EQ(json::parse(given.out)["user_preset_pages"], json::parse("[80, 81]"));
}

TEST_F(FilesCommandTest, HelpOfEveryCommandHasAnExample) {
  for (const char* command : {"ls", "tree", "get", "put", "rm", "mkdir", "rmdir", "check"}) {
    const auto r = Zaqctl({"files", command, "--help"}, false);
    EXPECT_EQ(r.status, 0) << command;
    EXPECT_THAT(r.out, HasSubstr("Example")) << command;
    EXPECT_THAT(r.out, HasSubstr("--table")) << command;
  }
  EXPECT_THAT(Zaqctl({"info", "--help"}, false).out, HasSubstr("--keys"));
}

}  // namespace
