// SPDX-License-Identifier: Apache-2.0
// zaqctl fat end to end: formatting and showing file tables on a unit image file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <vector>

#include "zaq/demo/DemoUnits.h"
#include "zaq/fat/FAT.h"
#include "zaq/machine/Dummy.h"
#include "zaq/machine/Machine.h"
#include "zaq/sim/SimUnit.h"
#include "ImageTest.h"
#include "PowerCut.h"
#include "zaqctl/App.h"
#include "zaqctl/session/Session.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using nlohmann::json;
using zaq::testing::Args;
using zaq::testing::RunResult;

class FatCommandTest : public zaq::testing::ImageTest {
 protected:
  // The description file as `files get` gives it; empty when it fails.
  std::string Description() {
    const auto r = Zaqctl({"files", "get", "/PCInfo/PCInfo.txt"});
    return r.status == 0 ? r.out : "";
  }
  std::string HostDir() const { return (dir / "host").string(); }
  // The copies of descriptions the host folder keeps.
  std::vector<std::string> Copies() const {
    std::vector<std::string> names;
    const auto folder = std::filesystem::path(HostDir()) / "Descriptions";
    if (std::filesystem::is_directory(folder))
      for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The PC file table's own place and size on the demo unit.
  Args FormatPcTable(Args more = {}) {
    Args args = {"--app-dir", HostDir(), "fat", "format", "--loc", "0x30,0x31,0x32", "--dirs", "32", "--files", "160"};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back("--yes");
    return args;
  }
};

// Wraps the options into a whole command line. It always adds --yes, without which the command
// refuses with status 2; global options such as --json can still be put in front of the result.
Args Format(Args args) {
  args.insert(args.begin(), {"fat", "format"});
  args.push_back("--yes");
  return args;
}

struct PageWant {
  int page, loc, first, next;
  int tail;        // free bytes of a variable-size table, first slot of a fixed-size one
  // Left at -1 for a variable-size table, which selects the check of the free bytes instead of the
  // slots.
  int slots = -1;  // slots laid in the page (fixed-size tables)
};

struct GeometryCase {
  const char* name;
  Args format;
  // Kept as text because the spelling of the number is under test too.
  const char* showLoc;
  int headerLen, dirEntrySize, fileEntrySize, dirAdr, fileAdr;
  // Null for a variable-size table, which is also what the document shows as its slot size.
  json fixedSize;
  const char* key;
  std::vector<PageWant> pages;
};

TEST_F(FatCommandTest, FormatThenShowReadsBackTheSameGeometry) {
  // In the first case the 18-byte page header and the table header of 19 put the folders at 37; 4
  // entries of 34 bytes lead to the files at 173, and 8 of 55 to the data at 613. The last usable
  // address 0xFFFE counts as free, so 65535 - 613 leaves 64922. In the third case two slots of
  // 30000 bytes follow 437 and end at 60437; a third would not fit, so the six files spread over
  // three pages.
  const std::vector<GeometryCase> cases = {
      {"variable, one page", {"--loc", "0xC0", "--dirs", "4", "--files", "8"},
       "0192",  // a leading zero is still decimal
       19, 34, 55, 37, 173, nullptr, "none", {{0xC0, 0xC0, 613, 613, 64922}}},
      {"variable, two pages, user data, key",
       {"--loc", "0xC0,0xC1", "--dirs", "20", "--files", "100", "--user-dir-size", "3",
        "--user-file-size", "10", "--key", "k3y"},
       "0xC0", 49, 51, 65, 67, 1087, nullptr, "present",
       {{0xC0, 0xC0, 7587, 7587, 57948}, {0xC1, 0xC1, 18, 18, 65517}}},
      {"fixed, three pages, two slots each",
       {"--loc", "0xC0,0xC1,0xC2", "--dirs", "2", "--files", "6", "--fixed-size", "30000"},
       "0xC0", 21, 34, 55, 39, 107, 30000, "none",
       {{0xC0, 0xC0, 437, 60437, 0, 2}, {0xC1, 0xC1, 18, 60018, 2, 2}, {0xC2, 0xC2, 18, 60018, 4, 2}}},
      {"fixed, one page, key",
       {"--loc", "0xC0", "--dirs", "3", "--files", "2", "--fixed-size", "1000", "--key", "abc"},
       "0xC0", 34, 34, 55, 52, 154, 1000, "present", {{0xC0, 0xC0, 264, 2264, 0, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh image; --force is needed because the file already exists.
    ASSERT_EQ(Zaqctl({"unit", "create", "--from", "demo", "--force", image}, false).status, 0);
    json formatted = Json(Format(c.format));
    json shown = Json({"fat", "show", "--loc", c.showLoc});
    // What the creation planned is what a load of the unit finds.
    EXPECT_EQ(formatted, shown);

    EXPECT_EQ(shown["page_format_version"], "1");
    EXPECT_EQ(shown["table_format_version"], "1");
    EXPECT_EQ(shown["layout"], c.fixedSize.is_null() ? "variable-size" : "fixed-size");
    // The table's flags are 1 for fixed-size slots and 0 otherwise.
    EXPECT_EQ(shown["flags"], c.fixedSize.is_null() ? 0 : 1);
    EXPECT_EQ(shown["fixed_slot_size"], c.fixedSize);
    EXPECT_EQ(shown["key"], c.key);
    EXPECT_EQ(shown["header_len"], c.headerLen);
    EXPECT_EQ(shown["folders"]["entry_size"], c.dirEntrySize);
    EXPECT_EQ(shown["folders"]["adr"], c.dirAdr);
    EXPECT_EQ(shown["files"]["entry_size"], c.fileEntrySize);
    EXPECT_EQ(shown["files"]["adr"], c.fileAdr);
    // A new table already has one folder, the root, in slot 0.
    EXPECT_EQ(shown["folders"]["used"], 1);
    EXPECT_EQ(shown["folders"]["list"], json::parse(R"([{"slot":0,"path":"\\"}])"));
    EXPECT_EQ(shown["files"]["used"], 0);
    EXPECT_EQ(shown["integrity"]["packed"], true);
    ASSERT_EQ(shown["pages"].size(), c.pages.size());
    for (std::size_t i = 0; i < c.pages.size(); ++i) {
      const auto& want = c.pages[i];
      const auto& page = shown["pages"][i];
      EXPECT_EQ(shown["page_list"][i], want.page) << i;
      EXPECT_EQ(page["page"], want.page) << i;
      EXPECT_EQ(page["loc"], want.loc) << i;
      EXPECT_EQ(page["first_data_adr"], want.first) << i;
      EXPECT_EQ(page["data_limit_adr"], 0xFFFE) << i;
      // In a fixed-size table the slots are laid out when it is formatted, so the next free
      // address lies behind them although no file exists yet.
      EXPECT_EQ(page["next_free_adr"], want.next) << i;
      if (want.slots < 0) {
        EXPECT_EQ(page["free"], want.tail) << i;
      } else {
        EXPECT_EQ(page["slots"]["first"], want.tail) << i;
        EXPECT_EQ(page["slots"]["count"], want.slots) << i;
      }
    }
  }
}

TEST_F(FatCommandTest, TemporaryLocationsHoldPagesThatNameTheirPageNumbers) {
  // The data is written at 0xD4 and 0xD5, but the pages carry the numbers 0xC4 and 0xC5, which are
  // the 196 and 197 of the page list.
  json formatted = Json(Format({"--loc", "0xC4,0xC5", "--temp-loc", "0xD4,0xD5", "--dirs", "4", "--files", "8"}));
  EXPECT_EQ(formatted["loc"], 0xD4);
  EXPECT_EQ(formatted["page_list"], json::parse("[196, 197]"));
  EXPECT_EQ(formatted["pages"][0]["loc"], 0xD4);
  EXPECT_EQ(formatted["pages"][1]["page"], 0xC5);
  EXPECT_EQ(formatted["pages"][1]["loc"], 0xD5);

  // Moved to the locations their page numbers name, the pages form a table.
  auto unit = LoadUnit();
  // Formatting to temporary locations must leave the final ones erased.
  EXPECT_TRUE(unit->IsErased(0xC4));
  EXPECT_TRUE(unit->IsErased(0xC5));
  for (int page : {0xC4, 0xC5}) {
    // Copies the whole 64 KB of each location, 0xD4 to 0xC4 and 0xD5 to 0xC5, and then erases the
    // source so that only one copy is left.
    unit->PokeBlock(page, 0, unit->PeekBlock(page + 0x10, 0, 0x10000));
    unit->EraseLocation(page + 0x10);
  }
  ASSERT_EQ(unit->SaveImage(image), 0);
  // Only the locations may differ after the move, so the first document with these changed is what
  // show must print.
  formatted["loc"] = 0xC4;
  for (auto& page : formatted["pages"]) page["loc"] = page["page"];
  EXPECT_EQ(Json({"fat", "show", "--loc", "0xC4"}), formatted);
}

TEST_F(FatCommandTest, ShowsTheBuiltInUnitsTables) {
  for (const auto* table : {&zaq::demo::DemoPCFiles(), &zaq::demo::DemoUserPresets(),
                            &zaq::demo::DemoFactoryPresets()}) {
    const std::string loc = std::to_string(table->pages[0]);
    SCOPED_TRACE(loc);
    // The false runs the command without the image, on the built-in demo unit.
    const auto r = Zaqctl({"--json", "fat", "show", "--loc", loc}, false);
    ASSERT_EQ(r.status, 0) << r.err;
    const json j = json::parse(r.out);
    EXPECT_EQ(j["page_list"], json(table->pages));
    EXPECT_EQ(j["folders"]["slots"], table->nbDir);
    EXPECT_EQ(j["files"]["slots"], table->nbFile);
    EXPECT_EQ(j["files"]["entry_size"], 55 + table->userFileSize);
    // A table without a fixed size is shown with null, not 0.
    EXPECT_EQ(j["fixed_slot_size"], table->fixedFileSize > 0 ? json(table->fixedFileSize) : json());
    EXPECT_EQ(j["key"], table->key.empty() ? "none" : "present");
    EXPECT_EQ(j["integrity"]["packed"], true);
    const auto text = Zaqctl({"fat", "show", "--loc", loc}, false);
    EXPECT_EQ(text.status, 0) << text.err;
    // An empty key has to be skipped, because every text contains the empty string.
    if (!table->key.empty()) {
      EXPECT_THAT(r.out + text.out, Not(HasSubstr(table->key)));
    }
  }
}

TEST_F(FatCommandTest, ShowListsFoldersFilesAndTheIntegrityFaults) {
  ASSERT_EQ(Zaqctl(Format({"--loc", "0xC0", "--dirs", "4", "--files", "8"})).status, 0);
  EditTable(0xC0, [](zaq::FAT& fat, zaq::sim::SimUnit& unit) {
    // The unit stores names in Windows-1252, where 0xE9 is é; the output checked below is UTF-8.
    ASSERT_EQ(fat.AddFolder("\\caf\xE9", 0), 0);
    ASSERT_EQ(fat.AddFolder("\\caf\xE9\\sub", 0), 0);
    // A file in slot 1 whose data does not start where slot 0's would end.
    const zaq::FatModel& m = fat.Model();
    zaq::TB entry{0x83, 0, 0, 0, 0x20, 0, 2, 0xC0, 0, 0, 0, 10, 0, 0, 0, 0};
    // The data of this table starts at 613, so the address becomes 713, or 0x02C9, stored high
    // byte first as 0x02 and 0xC9. The gap of 100 bytes is what makes the table not packed.
    const std::int32_t adr = m.Pages[0].FirstDataAdr + 100;
    entry[8] = static_cast<std::uint8_t>(adr >> 8);
    entry[9] = static_cast<std::uint8_t>(adr & 0xFF);
    for (char ch : std::string("late.txt")) entry.push_back(static_cast<std::uint8_t>(ch));
    entry.push_back(0);
    // One entry size past the start of the file entries is slot 1; slot 0 stays empty.
    unit.PokeBlock(0xC0, m.FileAdr + m.FileEntrySize, entry);
    const int bitmap = m.FileDescAdr + 6;
    // Bit 1 marks slot 1 as used. It is combined with the old value so that the other slots keep
    // their bits.
    unit.Poke(0xC0, bitmap, static_cast<std::uint8_t>(unit.Peek(0xC0, bitmap) | 0x02));
  });

  const auto r = Zaqctl({"--json", "fat", "show", "--loc", "0xC0"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json j = json::parse(r.out);
  EXPECT_EQ(j["folders"]["list"],
            json::parse(R"([{"slot":0,"path":"\\"},{"slot":1,"path":"\\café"},{"slot":2,"path":"\\café\\sub"}])"));
  EXPECT_EQ(j["files"]["list"],
            json::parse(R"([{"slot":1,"name":"late.txt","flags":32,"page":192,"adr":713,"size":10}])"));
  EXPECT_EQ(j["integrity"]["packed"], false);
  ASSERT_FALSE(j["integrity"]["faults"].empty());
  EXPECT_THAT(j["integrity"]["faults"].get<std::vector<std::string>>(), Contains(HasSubstr("contigous")));

  const auto text = Zaqctl({"fat", "show", "--loc", "0xC0"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_THAT(text.out, HasSubstr("NOT packed"));
  // The text output must name the same fault as the JSON.
  EXPECT_THAT(text.out, HasSubstr(j["integrity"]["faults"][0].get<std::string>()));
  EXPECT_THAT(text.out, HasSubstr("\\café\\sub"));
  EXPECT_THAT(text.out, HasSubstr("late.txt"));
}

TEST_F(FatCommandTest, FailedLoadsAfterThePageHeadersStillShowWhatWasRead) {
  // Looping folders: the load refuses them, the listing must not loop.
  ASSERT_EQ(Zaqctl(Format({"--loc", "0xC0", "--dirs", "4", "--files", "8"})).status, 0);
  EditTable(0xC0, [](zaq::FAT& fat, zaq::sim::SimUnit& unit) {
    // Adds two folders, a in slot 1 and b in slot 2, which with the root makes the three counted
    // below.
    ASSERT_EQ(fat.AddFolder("\\a\\b", 0), 0);
    const zaq::FatModel& m = fat.Model();
    // b already lies in a, so with b as a's parent, following the parents from either one never
    // reaches the root.
    unit.PokeBlock(0xC0, m.DirAdr + 1 * m.DirEntrySize + 5, {0x00, 0x02});  // a's parent: b
  });
  auto r = Zaqctl({"--json", "fat", "show", "--loc", "0xC0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("0x80040015"));
  EXPECT_THAT(r.err, HasSubstr("own ancestor"));
  // The command fails with status 1 and still prints a whole document, with the load's error in
  // it.
  json j = json::parse(r.out);
  EXPECT_EQ(j["load"]["code"], 0x80040015u);
  EXPECT_EQ(j["load"]["name"], "ZAQ_E_FORMAT");
  EXPECT_EQ(j["integrity"]["checked"], false);
  EXPECT_EQ(j["folders"]["used"], 3);
  // A path that cannot be traced to the root starts with a question mark instead of a backslash.
  EXPECT_EQ(j["folders"]["list"][1]["path"].get<std::string>().substr(0, 1), "?");

  // A one-page table written at a temporary location names page 0xC0, where
  // an older two-page table lies: the page lists disagree.
  ASSERT_EQ(Zaqctl(Format({"--loc", "0xC0,0xC1", "--dirs", "4", "--files", "8"})).status, 0);
  ASSERT_EQ(Zaqctl(Format({"--loc", "0xC0", "--temp-loc", "0xD0", "--dirs", "2", "--files", "2"})).status, 0);
  r = Zaqctl({"--json", "fat", "show", "--loc", "0xD0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("0x80040022"));
  j = json::parse(r.out);
  EXPECT_EQ(j["load"]["code"], 0x80040022u);
  // Both the page list and the 4 folder slots come from the older table at 0xC0, the page that the
  // header at 0xD0 names. Only one page was read before the lists were found to disagree.
  EXPECT_EQ(j["page_list"], json::parse("[192, 193]"));
  EXPECT_EQ(j["pages"].size(), 1u);
  EXPECT_EQ(j["folders"]["slots"], 4);
  EXPECT_EQ(j["integrity"]["packed"], true);
  const auto text = Zaqctl({"fat", "show", "--loc", "0xD0"});
  EXPECT_EQ(text.status, 1);
  EXPECT_THAT(text.out, HasSubstr("ZAQ_E_PAGE_LIST"));
}

// Here not even a page header can be read, so standard output stays empty in both forms, unlike
// the failed loads that still show a document.
TEST_F(FatCommandTest, ShowOfAnUnformattedLocationFails) {
  for (bool asJson : {false, true}) {
    const auto r = Zaqctl(asJson ? Args{"--json", "fat", "show", "--loc", "0xC0"} : Args{"fat", "show", "--loc", "0xC0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("0x80040015"));
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(FatCommandTest, RefusalsLeaveTheUnitUnchanged) {
  struct Case {
    Args args;
    int status;
    const char* err;
  };
  // The base command with some options given other values or added.
  auto with = [](std::vector<std::pair<std::string, std::string>> changes, bool yes = true) {
    std::vector<std::pair<std::string, std::string>> options = {
        {"--loc", "0xC0,0xC1"}, {"--dirs", "4"}, {"--files", "8"}};
    for (const auto& change : changes) {
      auto it = std::find_if(options.begin(), options.end(), [&](const auto& o) { return o.first == change.first; });
      if (it != options.end())
        it->second = change.second;
      else
        options.push_back(change);
    }
    Args args = {"fat", "format"};
    for (const auto& [name, value] : options) args.insert(args.end(), {name, value});
    if (yes) args.push_back("--yes");
    return args;
  };
  // Status 2 is for a command line that is refused as such, status 1 for a format that fails while
  // it is worked out: 2000 folders of 34 bytes need 68000 bytes, more than a location holds.
  // Without --yes the message names the locations that would be written, so the temporary ones if
  // they are given. In the list "0xC0,192" both numbers are the same location, and the key of 16
  // characters is one too long.
  const std::vector<Case> cases = {
      {with({}, false), 2, "0xC0, 0xC1"},
      {with({{"--temp-loc", "0xD0,0xD1"}}, false), 2, "0xD0, 0xD1"},
      {with({{"--dirs", "40000"}}), 1, "run-time failure 6 (RT_OVERFLOW: "},
      {with({{"--dirs", "2000"}}), 1, "run-time failure 6 (RT_OVERFLOW: "},
      {with({{"--user-dir-size", "222"}}), 1, "run-time failure 6 (RT_OVERFLOW: "},
      {with({{"--fixed-size", "40000"}}), 1, "0x80041006"},
      {with({{"--loc", "256"}}), 2, "outside 0..255"},
      {with({{"--loc", "0x1G"}}), 2, "not a number"},
      {with({{"--dirs", "0"}}), 2, "outside 1..65535"},
      {with({{"--user-file-size", "201"}}), 2, "outside 0..200"},
      {with({{"--temp-loc", "0xD0"}}), 2, "--temp-loc lists 1 locations for 2 pages"},
      {with({{"--loc", "0xC0,192"}}), 2, "--loc names a location twice"},
      {with({{"--flags", "1"}}), 2, "--fixed-size"},
      {with({{"--key", "sixteen-chars-ab"}}), 2, "at most 15"},
      {with({{"--key", "\xE6\xBC\xA2"}}), 2, "Windows-1252"},
  };
  const std::string before = ImageBytes();
  for (const auto& c : cases) {
    // The whole command line becomes the trace, since the cases have no names.
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const auto r = Zaqctl(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.err));
    EXPECT_EQ(r.out, "");
    // Compared after each case, so that a change is blamed on the command that made it.
    EXPECT_EQ(ImageBytes(), before);
  }
}

TEST_F(FatCommandTest, TheKeyTextReachesTheUnitButIsNeverPrinted) {
  // The é takes two bytes here, 0xC3 and 0xA9, and one byte on the unit.
  const std::string key = "s3cr\xC3\xA9t!";  // UTF-8 on the command line
  for (bool asJson : {false, true}) {
    Args format = Format({"--loc", "0xC0", "--dirs", "4", "--files", "8", "--key", key});
    Args show = {"fat", "show", "--loc", "0xC0"};
    if (asJson) {
      format.insert(format.begin(), "--json");
      show.insert(show.begin(), "--json");
    }
    for (const Args& args : {format, show}) {
      const auto r = Zaqctl(args);
      EXPECT_EQ(r.status, 0) << r.err;
      // Looks for the plain letters before the é only, so a key printed in any encoding would be
      // found.
      EXPECT_THAT(r.out + r.err, Not(HasSubstr("s3cr")));
      EXPECT_THAT(r.out, HasSubstr("present"));
    }
  }
  // Stored in Windows-1252 in the last 15 bytes of the table header.
  const auto unit = LoadUnit();
  const int headerLen = Json({"fat", "show", "--loc", "0xC0"})["header_len"];
  zaq::TB want = {'s', '3', 'c', 'r', 0xE9, 't', '!'};
  // A key shorter than 15 bytes is filled up with zeros.
  want.resize(15, 0);
  // The table header follows the 18 bytes of the page header. With one page and a key it is 34
  // bytes long, so the key lies at 18 + 34 - 15 = 37 and ends at 52, where the folder entries
  // begin.
  EXPECT_EQ(unit->PeekBlock(0xC0, 18 + headerLen - 15, 15), want);
}

// Formatting the PC file table in its place keeps the unit's description: a
// copy in the host folder first, the file written back into the new table,
// and the unit identifies from it.
TEST_F(FatCommandTest, FormattingTheTableThatHoldsTheDescriptionKeepsIt) {
  const std::string description = Description();
  ASSERT_THAT(description, HasSubstr("PCFatPage1"));
  const auto r = Zaqctl(FormatPcTable({"--json"}));
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(Copies().size(), 1u);
  const std::string copy = Copies()[0];
  EXPECT_THAT(copy, ::testing::EndsWith("/Descriptions/5A5104002E91.PCInfo.txt"));
  EXPECT_EQ(Read(copy), description);
  EXPECT_THAT(r.err, HasSubstr("a copy is kept in " + copy + ", and it is written back into the new table"));
  // What the format printed is the new table with the description alone in it.
  const json formatted = json::parse(r.out);
  EXPECT_EQ(formatted["folders"]["list"], json::parse(R"([{"slot":0,"path":"\\"},{"slot":1,"path":"\\PCInfo"}])"));
  ASSERT_EQ(formatted["files"]["list"].size(), 1u);
  EXPECT_EQ(formatted["files"]["list"][0]["name"], "PCInfo.txt");
  EXPECT_EQ(formatted["files"]["list"][0]["size"], description.size());
  EXPECT_EQ(formatted, Json({"fat", "show", "--loc", "0x30"}));

  EXPECT_EQ(Description(), description);
  const auto info = Zaqctl({"--json", "info"});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(json::parse(info.out)["description_file"], "\\PCInfo\\PCInfo.txt");
  EXPECT_EQ(json::parse(info.out)["user_preset_pages"], json::parse("[80, 81]")) << "placed by the description";
  // The derogation file of the password table went with the table: said,
  // and the commands that need the table fail, while files put carries on.
  EXPECT_THAT(info.err, HasSubstr("its password table cannot be read"));
  EXPECT_EQ(Zaqctl({"passwords", "show"}).status, 1);

  // The same copy serves a second format; the host folder keeps one.
  ASSERT_EQ(Zaqctl(FormatPcTable()).status, 0);
  EXPECT_EQ(Copies(), std::vector<std::string>{copy});
  EXPECT_EQ(Description(), description);
}

// --erase-description erases it; --describe then reaches the unit and
// files put gives the description back.
TEST_F(FatCommandTest, EraseDescriptionErasesItAndDescribeGivesItBack) {
  const std::string description = Description();
  const std::string kept = (dir / "kept.txt").string();
  std::ofstream(kept, std::ios::binary) << description;
  const auto r = Zaqctl(FormatPcTable({"--erase-description"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("is erased with its table"));
  EXPECT_TRUE(Copies().empty());
  EXPECT_EQ(Json({"fat", "show", "--loc", "0x30"})["files"]["used"], 0);

  const auto refused = Zaqctl({"files", "ls"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, HasSubstr("0x80040019"));
  EXPECT_THAT(refused.err, HasSubstr("holds no description file"));
  EXPECT_THAT(refused.err, HasSubstr("zaqctl --describe FILE files put FILE /PCInfo/PCInfo.txt"));

  const auto put = Zaqctl({"--describe", kept, "files", "put", kept, "/PCInfo/PCInfo.txt"});
  ASSERT_EQ(put.status, 0) << put.err;
  EXPECT_EQ(Description(), description);
  const auto info = Zaqctl({"info"});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_THAT(info.err, Not(HasSubstr("no description")));
}

// A format that erases the description (the PC file table's header page, or
// a page of the file's data) but does not put the new table in that table's
// place could not write it back: refused, unless --erase-description. A
// format of other places leaves it alone.
TEST_F(FatCommandTest, FormattingOverTheDescriptionElsewhereThanItsTablesPlaceIsRefused) {
  const std::string description = Description();
  const json table = Json({"fat", "show", "--loc", "0x30"});
  for (const auto& file : table["files"]["list"])
    if (file["name"] == "PCInfo.txt") {
      ASSERT_EQ(file["page"], 0x30) << "the description's data";
    }
  const std::string before = ImageBytes();
  for (const Args& locs : {Args{"--loc", "0x60", "--temp-loc", "0x30"}, Args{"--loc", "0x31,0x30"},
                           Args{"--loc", "0x31", "--temp-loc", "0x30"}}) {
    Args args = {"--app-dir", HostDir(), "fat", "format", "--dirs", "4", "--files", "8", "--yes"};
    args.insert(args.end(), locs.begin(), locs.end());
    SCOPED_TRACE(locs[1]);
    const auto r = Zaqctl(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("formatting location 0x30 erases the unit's description (\\PCInfo\\PCInfo.txt) "
                                 "from the PC file table at 0x30"));
    EXPECT_THAT(r.err, HasSubstr("Nothing was changed; --erase-description erases it."));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ImageBytes(), before);
  }
  EXPECT_TRUE(Copies().empty());

  // Other places, the table's other pages among them: nothing to keep.
  for (const Args& locs : {Args{"--loc", "0xC0"}, Args{"--loc", "0x30", "--temp-loc", "0x90"}, Args{"--loc", "0x32"}}) {
    Args args = {"--app-dir", HostDir(), "fat", "format", "--dirs", "4", "--files", "8", "--yes"};
    args.insert(args.end(), locs.begin(), locs.end());
    SCOPED_TRACE(locs[1]);
    const auto r = Zaqctl(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr("description")));
    EXPECT_EQ(Description(), description);
  }
  EXPECT_TRUE(Copies().empty());

  const auto erased = Zaqctl({"fat", "format", "--loc", "0x31,0x30", "--dirs", "4", "--files", "8",
                              "--erase-description", "--yes"});
  EXPECT_EQ(erased.status, 0) << erased.err;
  EXPECT_THAT(erased.err, HasSubstr("is erased with its table"));
  EXPECT_EQ(Description(), "");
}

// A new table that cannot hold the description: the failure says where the
// copy is and how to give it back, and that way works once a table can.
TEST_F(FatCommandTest, AWriteBackThatFailsSaysWhereTheDescriptionIs) {
  const std::string description = Description();
  const auto r = Zaqctl({"--app-dir", HostDir(), "fat", "format", "--loc", "0x30", "--dirs", "1", "--files", "8",
                         "--yes"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("writing the unit's description back into the new table: FAT: ZAQ_E_NO_FOLDER_SLOT"));
  ASSERT_EQ(Copies().size(), 1u);
  const std::string copy = Copies()[0];
  EXPECT_EQ(Read(copy), description);
  const std::string giveBack =
      "zaqctl --unit " + image + " --describe " + copy + " files put " + copy + " /PCInfo/PCInfo.txt";
  EXPECT_THAT(r.err, HasSubstr("the description is kept in " + copy));
  EXPECT_THAT(r.err, HasSubstr(giveBack));

  // The description is gone already: a new format has nothing to keep.
  const auto again = Zaqctl({"--app-dir", HostDir(), "fat", "format", "--loc", "0x30", "--dirs", "4", "--files", "8",
                             "--yes"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_THAT(again.err, Not(HasSubstr("description")));
  const auto put = zaq::testing::RunZaqctl({"--unit", image, "--describe", copy, "files", "put", copy, "/PCInfo/PCInfo.txt"});
  ASSERT_EQ(put.status, 0) << put.err;
  EXPECT_EQ(Description(), description);
}

// A link call that fails while zaqctl looks for the description: whether the
// format would erase it is not known, and nothing is formatted, unless the
// description may go anyway.
TEST_F(FatCommandTest, AFormatThatCannotTellWhetherItErasesTheDescriptionIsRefused) {
  const std::string before = ImageBytes();
  zaqctl::GlobalOptions options;
  options.unit = image;
  options.appDir = HostDir();
  for (const bool erase : {false, true}) {
    SCOPED_TRACE(erase ? "--erase-description" : "keeping");
    std::vector<std::string> args = {"fat", "format", "--loc", "0x30", "--dirs", "4", "--files", "8", "--yes"};
    if (erase) args.push_back("--erase-description");
    std::ostringstream out, err;
    std::istringstream in;
    int status = 0;
    {
      auto session = zaqctl::Session::Open(options, err);
      ASSERT_NE(session, nullptr) << err.str();
      session->Simulated()->FailCall("GetInfo", 1, zaq::ZAQ_E_LINK_FAULT);
      status = zaqctl::RunOn(*session, args, out, err, in);
    }
    if (!erase) {
      EXPECT_EQ(status, 1);
      EXPECT_THAT(err.str(), HasSubstr("identifying the unit to keep its description: Machine: ZAQ_E_LINK_FAULT"));
      EXPECT_THAT(err.str(), HasSubstr("cannot tell whether the locations hold the unit's description; nothing was "
                                       "changed (--erase-description formats without keeping it)"));
      EXPECT_EQ(out.str(), "");
      EXPECT_EQ(ImageBytes(), before);
      EXPECT_TRUE(Copies().empty());
    } else {
      EXPECT_EQ(status, 0) << err.str();
      EXPECT_EQ(Description(), "");
    }
  }
}

// A power cut at any write of the format, the write-back included, leaves
// the description on the unit, or in the copy the run named before its
// first write; a run that ends well leaves it on the unit.
TEST_F(FatCommandTest, APowerCutAtAnyWriteOfTheFormatLeavesTheDescriptionOnTheUnitOrInTheNamedCopy) {
  const std::string description = Description();
  const std::string fresh = ImageBytes();
  const std::vector<std::string> format = {"fat", "format", "--loc", "0x30,0x31,0x32", "--dirs", "32",
                                           "--files", "160", "--yes"};
  zaqctl::GlobalOptions options;
  options.unit = image;
  options.appDir = HostDir();
  std::uint64_t total = 0;
  {
    std::ostringstream out, err;
    std::istringstream in;
    auto session = zaqctl::Session::Open(options, err);
    ASSERT_NE(session, nullptr) << err.str();
    ASSERT_EQ(zaqctl::RunOn(*session, format, out, err, in), 0) << err.str();
    total = zaq::testing::StoredWrites(*session->Simulated());
  }
  ASSERT_GT(total, 5u);
  std::set<std::string> outcomes;
  zaq::testing::CutAfterEachWrite(static_cast<std::int64_t>(total), [&](int n) {
    SCOPED_TRACE("cut after " + std::to_string(n) + " writes");
    std::ofstream(image, std::ios::binary | std::ios::trunc) << fresh;
    std::filesystem::remove_all(HostDir());
    std::ostringstream out, err;
    std::istringstream in;
    int status = 0;
    {
      auto session = zaqctl::Session::Open(options, err);
      ASSERT_NE(session, nullptr) << err.str();
      session->Simulated()->PowerCutAfterWrites(n);
      status = zaqctl::RunOn(*session, format, out, err, in);
    }
    const std::string onUnit = Description();
    if (onUnit == description) {
      outcomes.insert(status == 0 ? "kept" : "on the unit, run failed");
      return;
    }
    EXPECT_NE(status, 0) << "a run that ends well leaves the description on the unit";
    ASSERT_EQ(Copies().size(), 1u);
    EXPECT_THAT(err.str(), HasSubstr("a copy is kept in " + Copies()[0]));
    EXPECT_EQ(Read(Copies()[0]), description);
    outcomes.insert("in the copy");
  });
  EXPECT_TRUE(outcomes.count("in the copy")) << "the cuts reached the table";
  EXPECT_TRUE(outcomes.count("kept"));
}

TEST_F(FatCommandTest, HelpIsCompleteWithExamples) {
  // Help must work without a unit image, so none is passed.
  for (const Args& args : {Args{"fat", "--help"}, Args{"fat", "show", "--help"}, Args{"fat", "format", "--help"}}) {
    const auto r = Zaqctl(args, false);
    EXPECT_EQ(r.status, 0) << args.back();
    EXPECT_THAT(r.out, HasSubstr("Example")) << args[1];
  }
}

}  // namespace
