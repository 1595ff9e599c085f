// SPDX-License-Identifier: Apache-2.0
// Power cuts during table changes. Each change is run again for every number
// of writes the unit stores before its power goes, on a fresh copy of the
// same starting table; the table that loads once power is back must be the
// old one, the new one or, for changes that set the change mark, a table
// that says it was cut short, whose every file it does not name reads as
// before. A host that kept the change's record completes it on that load:
// it sees the old table or the new one, nothing else.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <unistd.h>
#include <sstream>

#include "FatFixture.h"
#include "PowerCut.h"
#include "zaq/services/ResultCodes.h"

namespace zaq::testing {
namespace {

constexpr std::uint8_t kHeaderPage = 0x40;
constexpr int kPages = 3;

const char* const kIntegrityTexts[] = {"File alone found in fat !", "File not in contigous pages !",
                                       "File not contigous !"};

TB Bytes(std::size_t size, std::uint8_t seed) {
  TB data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(seed * 37 + i * 11 + i / 251);
  return data;
}

std::string Code(Result r) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(r));
  return text;
}

// A loaded table as its users see it, and the records its next changes
// start from: the free place of every page and the folder and file records.
struct State {
  struct File {
    std::uint8_t flags = 0;
    std::array<std::uint8_t, 4> specific{};
    TB otherInfo;
    TB content;
    bool operator==(const File&) const = default;
  };
  std::vector<std::string> list;
  std::map<std::string, File> files;
  std::vector<std::int32_t> nextFree;
  std::string dirBitmap, fileBitmap;  // slots taken, as the next additions see them
  std::map<int, std::string> folderRecords;
  std::map<int, std::string> fileRecords;
};

std::string Bits(const std::vector<bool>& bits) {
  std::string text;
  for (std::size_t i = 0; i < bits.size(); ++i)
    if (bits[i]) text += " " + std::to_string(i);
  return text;
}

State Capture(TestFat& table) {
  State s;
  std::string list;
  std::int32_t count = 0;
  EXPECT_EQ(table.GetFileList(list, count), 0);
  for (std::size_t at = 0, end; (end = list.find('\r', at)) != std::string::npos; at = end + 1)
    s.list.push_back(list.substr(at, end - at));
  for (const auto& path : s.list) {
    State::File& file = s.files[path];
    file.flags = table.Flag(path);
    EXPECT_EQ(table.GetFileFlags(path), 0) << path;
    for (std::int16_t b = 0; b < 4; ++b) file.specific[static_cast<std::size_t>(b)] = table.FileFlags(b);
    EXPECT_EQ(table.GetFileOtherInfo(path, file.otherInfo), 0) << path;
    EXPECT_EQ(table.ReadFileToTB(path, file.content), 0) << path;
  }
  const FatModel& m = table.Model();
  for (const auto& page : m.Pages) s.nextFree.push_back(page.NextFreeAdr);
  s.dirBitmap = Bits(m.DirUsed);
  s.fileBitmap = Bits(m.FileUsed);
  for (std::int32_t k = 0; k < m.NbDir; ++k) {
    const tFatDir& dir = m.Dirs[static_cast<std::size_t>(k)];
    if (m.DirUsed[static_cast<std::size_t>(k)] && dir.Used)
      s.folderRecords[k] = table.FolderPath(k) + " parent " + std::to_string(dir.Parent) + " flags " +
                           std::to_string(dir.Flags) + ", folders" + Bits(dir.SubFolders) + ", files" +
                           Bits(dir.FolderFiles);
  }
  for (std::int32_t i = 0; i < m.NbFile; ++i) {
    const tFatFile& file = m.Files[static_cast<std::size_t>(i)];
    if (!m.FileUsed[static_cast<std::size_t>(i)] || !file.Used) continue;
    std::ostringstream record;
    record << file.Name << " parent " << file.Parent << " flags " << int{file.Flags} << " page " << int{file.PageNo}
           << " at " << file.Adr << " size " << file.Size;
    s.fileRecords[i] = record.str();
  }
  return s;
}

// Every way `b` differs from `a`, or "" when they are the same.
std::string Difference(const State& a, const State& b) {
  std::vector<std::string> found;
  auto join = [](const std::vector<std::string>& items, const char* between) {
    std::string text;
    for (const auto& item : items) text += (text.empty() ? "" : between) + item;
    return text;
  };
  if (a.list != b.list) found.push_back("files " + join(b.list, " ") + " instead of " + join(a.list, " "));
  for (const auto& [path, file] : a.files)
    if (b.files.count(path) > 0 && !(b.files.at(path) == file)) found.push_back("file " + path + " differs");
  for (std::size_t p = 0; p < a.nextFree.size(); ++p)
    if (a.nextFree[p] != b.nextFree[p])
      found.push_back("page " + std::to_string(p) + " free from " + std::to_string(b.nextFree[p]) + " instead of " +
                      std::to_string(a.nextFree[p]));
  if (a.dirBitmap != b.dirBitmap) found.push_back("folder slots taken" + b.dirBitmap + " instead of" + a.dirBitmap);
  if (a.fileBitmap != b.fileBitmap) found.push_back("file slots taken" + b.fileBitmap + " instead of" + a.fileBitmap);
  for (const auto& [records, other, what] : {std::tuple{&a.folderRecords, &b.folderRecords, "folder"},
                                             std::tuple{&a.fileRecords, &b.fileRecords, "file"}}) {
    for (const auto& [slot, record] : *records) {
      const auto it = other->find(slot);
      if (it == other->end())
        found.push_back(std::string(what) + " slot " + std::to_string(slot) + " (" + record + ") free");
      else if (it->second != record)
        found.push_back(std::string(what) + " slot " + std::to_string(slot) + ": " + it->second + " instead of " +
                        record);
    }
    for (const auto& [slot, record] : *other)
      if (records->count(slot) == 0)
        found.push_back(std::string(what) + " slot " + std::to_string(slot) + " (" + record + ") used");
  }
  return join(found, "; ");
}

class FatPowerCutTest : public FatTest {
 protected:
  struct Change {
    const char* name;
    std::function<void()> build;  // the starting table, on `fat`
    std::function<Result(FAT&)> run;
    bool commitMark;
  };

  void FreshUnit() {
    TearDown();
    unit = std::make_shared<sim::SimUnit>();
    host = std::make_shared<DefaultUpgrade>();
    SetUp();
    unit->EnableLog(false);
    machine->AppPath(appPath);
  }
  void TearDown() override {
    FatTest::TearDown();
    if (!appPath.empty()) std::filesystem::remove_all(appPath);
  }
  // The host keeps its change records here ("" for a host that keeps none).
  std::string appPath;
  void Restore(const std::vector<TB>& image) {
    for (int p = 0; p < kPages; ++p) unit->PokeBlock(kHeaderPage + p, 0, image[static_cast<std::size_t>(p)]);
  }
  std::shared_ptr<TestFat> Table() {
    auto table = NewFat();
    table->Loc(kHeaderPage);
    return table;
  }
  void Add(const std::string& path, std::size_t size, std::uint8_t seed) {
    TB specific{seed, 2, 3, 4};
    TB data = Bytes(size, seed);
    ASSERT_EQ(fat->AddFile(path, seed, specific, data, std::string(1 + seed % 15, static_cast<char>('a' + seed))), 0)
        << path;
  }
  std::size_t RoomLeft(int page) const {
    const tFatPage& p = fat->Model().Pages[static_cast<std::size_t>(page)];
    return static_cast<std::size_t>(p.DataLimitAdr - p.NextFreeAdr + 1);
  }
  // Runs the change once per cut point and returns the outcome of each;
  // with `record`, the host keeps its change records and loads with them.
  std::vector<std::string> Outcomes(const Change& change, bool record) {
    appPath.clear();
    FreshUnit();
    Geometry g;
    g.loc = {kHeaderPage, kHeaderPage + 1, kHeaderPage + 2};
    g.nbDir = 12;
    g.nbFile = 40;
    g.userFileSize = 15;
    EXPECT_EQ(Create(g), 0);
    change.build();
    std::vector<TB> image;
    for (int p = 0; p < kPages; ++p) image.push_back(unit->PeekBlock(kHeaderPage + p, 0, 0x10000));
    host->Sink().Clear();
    auto loaded = Table();
    EXPECT_EQ(loaded->ReadFat(), 0);
    const State before = Capture(*loaded);

    FreshUnit();
    Restore(image);
    EXPECT_EQ(change.run(*Table()), 0) << change.name;
    const std::uint64_t writes = StoredWrites(*unit);
    loaded = Table();
    EXPECT_EQ(loaded->ReadFat(), 0);
    const State after = Capture(*loaded);
    EXPECT_FALSE(Difference(before, after).empty()) << change.name << " changes nothing";

    std::vector<std::string> outcomes;
    const std::string folder = ::testing::TempDir() + "zaq-powercut-" + std::to_string(::getpid());
    CutAfterEachWrite(static_cast<std::int64_t>(writes), [&](int k) {
      appPath = record ? folder : "";
      FreshUnit();
      Restore(image);
      unit->PowerCutAfterWrites(k);
      change.run(*Table());
      unit->ClearFaults();
      // The unit comes back to a host started afresh, with its folder.
      machine->Destroy();
      machine = Dummy().CreateMachine();
      machine->Upgrade(host);
      machine->Protocole(unit);
      machine->AppPath(appPath);
      host->Sink().Clear();
      loaded = Table();
      const Result r = loaded->ReadFat();
      outcomes.push_back(Outcome(r, *loaded, before, after));
    });
    return outcomes;
  }

  // What a load that gave `r` shows, against the tables before and after.
  std::string Outcome(Result r, TestFat& loaded, const State& before, const State& after) {
    if (loaded.CutShort()) {
      const std::vector<std::string> named = loaded.PossiblyDamaged();
      const State s = Capture(loaded);
      for (const auto& path : s.list) {
        if (before.files.count(path) == 0) return "cut short, with a file " + path + " that was not there";
        if (std::find(named.begin(), named.end(), path) == named.end() && !(s.files.at(path) == before.files.at(path)))
          return "cut short, but " + path + " differs and is not named";
      }
      return "cut short";
    }
    for (const auto& report : Reports())
      for (const char* text : kIntegrityTexts)
        if (report.text == text) return std::string("integrity report \"") + text + "\"";
    if (r != 0) return "load gives " + Code(r);
    const State s = Capture(loaded);
    const std::string fromOld = Difference(before, s), fromNew = Difference(after, s);
    if (fromOld.empty()) return "old";
    if (fromNew.empty()) return "new";
    if (s.list == before.list && s.files == before.files) return "old files, but " + fromOld;
    if (s.list == after.list && s.files == after.files) return "new files, but " + fromNew;
    return "neither: " + fromOld;
  }

  // Every cut must leave the old table, the new one or, where the change
  // sets the change mark, a table cut short; and more writes stored never take the
  // table back from new to cut short or from cut short to old.
  void ExpectCutsSafe(const Change& change) {
    for (const bool record : {false, true}) {
      const std::vector<std::string> outcomes = Outcomes(change, record);
      const std::string summary = CutSummary(outcomes);
      RecordProperty(record ? "outcomes with the record" : "outcomes", summary);
      const std::map<std::string, int> rank = {{"old", 0}, {"cut short", 1}, {"new", 2}};
      int last = 0;
      for (std::size_t k = 0; k < outcomes.size(); ++k) {
        const auto it = rank.find(outcomes[k]);
        const bool allowed = it != rank.end() && ((change.commitMark && !record) || outcomes[k] != "cut short");
        EXPECT_TRUE(allowed) << change.name << (record ? ", with the record" : "") << ", cut after " << k
                             << " writes: " << outcomes[k] << "\n  all: " << summary;
        if (!allowed) continue;
        EXPECT_GE(it->second, last) << change.name << ", cut after " << k << " writes\n  all: " << summary;
        last = it->second;
      }
    }
  }
};

TEST_F(FatPowerCutTest, AddOfAFileSplitOverTwoPages) {
  ExpectCutsSafe({"add split over two pages", [&] { Add("\\Music\\Filler", RoomLeft(0) - 1000, 1); },
                  [](FAT& t) {
                    TB specific{9, 9, 9, 9};
                    TB data = Bytes(5000, 9);
                    return t.AddFile("\\Music\\Long", 0x04, specific, data, std::string("info"));
                  },
                  false});
}

TEST_F(FatPowerCutTest, AddOfASmallFile) {
  ExpectCutsSafe({"add in one page",
                  [&] {
                    Add("\\Music\\A", 300, 1);
                    Add("\\News\\B", 400, 2);
                  },
                  [](FAT& t) {
                    TB specific{9, 9, 9, 9};
                    TB data = Bytes(200, 9);
                    return t.AddFile("\\News\\C", 0, specific, data);
                  },
                  false});
}

// The filler ends page 0 exactly; once the first file goes, the file after
// it is moved over the end of page 0 and split there.
TEST_F(FatPowerCutTest, PackingDeleteThatSplitsAFile) {
  ExpectCutsSafe({"packing delete that splits a file",
                  [&] {
                    Add("\\Jingles\\Short", 2000, 1);
                    Add("\\Music\\Filler", RoomLeft(0), 2);
                    Add("\\News\\Cross", 5000, 3);
                    Add("\\News\\After", 3000, 4);
                  },
                  [](FAT& t) { return t.DeleteFile("\\Jingles\\Short"); }, true});
}

// A file split over the end of page 0 moves down, its second part partly
// joining the first.
TEST_F(FatPowerCutTest, PackingDeleteThatJoinsASplitFile) {
  ExpectCutsSafe({"packing delete that joins a split file",
                  [&] {
                    Add("\\Jingles\\Short", 2000, 1);
                    Add("\\Music\\Filler", RoomLeft(0) - 1000, 2);
                    Add("\\Music\\Long", 9000, 3);
                    Add("\\News\\After", 3000, 4);
                  },
                  [](FAT& t) { return t.DeleteFile("\\Jingles\\Short"); }, true});
}

TEST_F(FatPowerCutTest, DeleteOfTheLastFile) {
  ExpectCutsSafe({"delete of the last file",
                  [&] {
                    Add("\\Music\\A", 300, 1);
                    Add("\\News\\B", 400, 2);
                  },
                  [](FAT& t) { return t.DeleteFile("\\News\\B"); }, false});
}

// Files of the folder and of its sub-folder on both sides of the end of
// page 0; a later file is split over that end when the others move down.
TEST_F(FatPowerCutTest, FolderDelete) {
  ExpectCutsSafe({"folder delete",
                  [&] {
                    Add("\\Keep\\One", 1500, 1);
                    Add("\\News\\A", 2000, 2);
                    Add("\\Keep\\Filler", RoomLeft(0), 3);
                    Add("\\News\\Old\\B", 2500, 4);
                    Add("\\Keep\\Cross", 6000, 5);
                  },
                  [](FAT& t) { return t.DeleteFolder("\\News"); }, true});
}

TEST_F(FatPowerCutTest, FolderAdd) {
  ExpectCutsSafe({"folder add", [&] { Add("\\Music\\A", 300, 1); },
                  [](FAT& t) { return t.AddFolder("\\Music\\Live", 0); }, false});
}

}  // namespace
}  // namespace zaq::testing
