// SPDX-License-Identifier: Apache-2.0
// Deletions on the demo unit's own tables (the PC file table, which holds
// the description, and the user preset store) cut short by a power loss after
// every write, and by a link call that fails, with its code or by throwing,
// at every call of the change. After each, from a host started afresh:
// - without the change's record, the unit is identified and the table loads;
//   it is the old table, the new one, or says that it was cut short, and then
//   every file it does not name reads back byte for byte as before;
// - with the record (the host that made the change, its folder kept), the
//   load completes the change: the table is exactly the old or the new one;
// - given the record, the other host completes it too.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <unistd.h>

#include "PowerCut.h"
#include "zaq/demo/DemoUnits.h"
#include "zaq/fat/FAT.h"
#include "zaq/machine/Dummy.h"
#include "zaq/machine/Machine.h"
#include "zaq/services/HostObject.h"
#include "zaq/services/ResultCodes.h"
#include "zaq/presets/Preset.h"
#include "zaq/sim/SimUnit.h"

namespace zaq::testing {
namespace {

namespace fs = std::filesystem;

const char* const kMembers[] = {"Read", "WWrite", "Copy", "CopyTBToZAQData", "CopyZAQDataToTB"};

struct Case {
  const char* name;
  bool user;    // the user preset store, else the PC file table
  bool folder;  // DeleteFolder, else DeleteFile
  const char* path;
};

// The demo unit's own tables: \Logs and \Firmware\Release.txt (the description
// itself stays, in slot 0), a folder of presets, the whole store, one preset.
const Case kCases[] = {
    {"PC table, folder \\Logs", false, true, "\\Logs"},
    {"PC table, file \\Firmware\\Release.txt", false, false, "\\Firmware\\Release.txt"},
    {"user store, folder \\Morning", true, true, "\\Morning"},
    {"user store, the root", true, true, "\\"},
    {"user store, preset \\Evening Jazz", true, false, "\\Evening Jazz"},
};

// What a table holds: its files by path, with their bytes.
using Contents = std::map<std::string, TB>;

class DemoPowerCutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::path(::testing::TempDir()) /
           ("zaq-demo-cut-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
    image = demo::MakeDemoUnit("demo")->SaveImageBytes();
  }
  void TearDown() override { fs::remove_all(root); }

  struct Host {
    std::shared_ptr<sim::SimUnit> unit;
    std::shared_ptr<DefaultUpgrade> upgrade = std::make_shared<DefaultUpgrade>();
    std::shared_ptr<Machine> machine;
    ~Host() {
      if (machine) machine->Destroy();
    }
  };
  // A host started afresh on a unit holding `bytes`, with its folder at `app`.
  std::unique_ptr<Host> Start(const TB& bytes, const std::string& app) {
    auto host = std::make_unique<Host>();
    host->unit = std::make_shared<sim::SimUnit>();
    std::string why;
    EXPECT_EQ(host->unit->LoadImageBytes(bytes, why), 0) << why;
    host->machine = Dummy().CreateMachine();
    host->machine->Upgrade(host->upgrade);
    host->machine->Protocole(host->unit);
    host->machine->AppPath(app);
    return host;
  }
  static std::uint8_t TableLoc(Machine& m, bool user) {
    if (!user) return m.PCFiles()->Loc();
    const Variant pages = m.UserPresets()->Loc();
    return pages.AsBytes().front();
  }
  // A table object of the host's, loaded (damaged or not).
  static std::shared_ptr<FAT> Table(Host& h, bool user, Result& loaded) {
    auto fat = std::make_shared<FAT>();
    fat->SetLink(h.machine);
    fat->Loc(TableLoc(*h.machine, user));
    loaded = fat->ReadFat();
    return fat;
  }
  // Every file of the table with its bytes. A file that the table names as
  // possibly damaged may not even open (a sealed one): it is left empty.
  static Contents Read(FAT& fat) {
    Contents contents;
    std::string list;
    std::int32_t count = 0;
    EXPECT_EQ(fat.GetFileList(list, count), 0);
    const auto named = fat.PossiblyDamaged();
    for (std::size_t at = 0, end; (end = list.find('\r', at)) != std::string::npos; at = end + 1) {
      const std::string path = list.substr(at, end - at);
      const Result r = fat.ReadFileToTB(path, contents[path]);
      if (std::find(named.begin(), named.end(), path) == named.end()) {
        EXPECT_EQ(r, 0) << path;
      }
    }
    return contents;
  }
  static Result Change(Host& h, const Case& c) {
    if (c.folder)
      return c.user ? h.machine->UserPresets()->DeleteFolder(c.path) : h.machine->PCFiles()->DeleteFolder(c.path);
    auto fat = std::make_shared<FAT>();
    fat->SetLink(h.machine);
    fat->Loc(TableLoc(*h.machine, c.user));
    return fat->DeleteFile(c.path);
  }

  // Runs the change once with `fault` set up after identification; returns
  // the unit's bytes afterwards and leaves the record, if any, in `app`.
  TB CutRun(const Case& c, const std::string& app, const std::function<void(Host&)>& fault) {
    auto h = Start(image, app);
    EXPECT_EQ(h->machine->ReadInfo(), 0);
    fault(*h);
    try {
      Change(*h, c);
    } catch (const std::exception&) {
    }
    h->unit->ClearFaults();
    return h->unit->SaveImageBytes();
  }

  // Every check of one cut: `cut` is the unit afterwards, `app` the folder of
  // the host that made the change.
  void ExpectRecovered(const Case& c, const TB& cut, const std::string& app, const std::string& what) {
    SCOPED_TRACE(std::string(c.name) + ", " + what);
    const std::string record = RecordOf(app);
    const std::string kept = (root / "kept.zaqchange").string();
    fs::remove(kept);
    if (!record.empty()) fs::copy_file(record, kept);

    // Another host, without the record.
    {
      auto other = Start(cut, (root / "other").string());
      const Result identified = other->machine->ReadInfo();
      std::string reports;
      for (const auto& report : other->upgrade->Sink().Reports()) reports += "\n  " + report.text;
      ASSERT_EQ(identified, 0) << "the unit is identified; reports:" << reports;
      Result loaded = 0;
      auto fat = Table(*other, c.user, loaded);
      ASSERT_TRUE(loaded == 0 || (loaded == ZAQ_E_INCONSISTENT && fat->IsRead())) << std::hex << loaded;
      const Contents now = Read(*fat);
      if (fat->CutShort()) {
        EXPECT_EQ(loaded, ZAQ_E_INCONSISTENT);
        const auto named = fat->PossiblyDamaged();
        for (const auto& [path, bytes] : now) {
          ASSERT_TRUE(before.count(path)) << path << " was not in the table";
          if (std::find(named.begin(), named.end(), path) == named.end()) {
            EXPECT_EQ(bytes, before.at(path)) << path << " is not named, yet differs";
          }
        }
        for (const auto& path : unmoved)
          if (now.count(path) == 0 && after.count(path)) ADD_FAILURE() << path << " was never moved, yet is gone";
        // Given the record, it completes the change.
        if (!record.empty()) {
          EXPECT_EQ(fat->CompleteChange(kept), 0);
          EXPECT_FALSE(fat->CutShort());
          EXPECT_EQ(Read(*fat), after) << "completed from the record it was given";
        }
      } else {
        EXPECT_TRUE(now == before || now == after) << "neither the old table nor the new one";
      }
    }
    // The host that made the change, with its folder: old or new, no record left.
    {
      auto same = Start(cut, app);
      ASSERT_EQ(same->machine->ReadInfo(), 0);
      Result loaded = 0;
      auto fat = Table(*same, c.user, loaded);
      EXPECT_EQ(loaded, 0);
      EXPECT_FALSE(fat->CutShort());
      const Contents now = Read(*fat);
      EXPECT_TRUE(now == before || now == after) << "neither the old table nor the new one";
      EXPECT_EQ(RecordOf(app), "") << "the record is spent";
    }
  }
  std::string RecordOf(const std::string& app) const {
    const fs::path dir = fs::path(app) / "Changes";
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return "";
    for (const auto& entry : fs::directory_iterator(dir)) return entry.path().string();
    return "";
  }

  // The table before and after the change run without a fault, the files
  // the change leaves where they were, and what the change costs.
  void Baseline(const Case& c) {
    auto h = Start(image, "");
    ASSERT_EQ(h->machine->ReadInfo(), 0);
    Result loaded = 0;
    auto fat = Table(*h, c.user, loaded);
    ASSERT_EQ(loaded, 0);
    before = Read(*fat);
    std::map<std::string, std::pair<int, int>> places;
    for (const auto& [path, bytes] : before) {
      std::uint8_t loc = 0;
      std::int32_t adr = 0;
      ASSERT_EQ(fat->GetFileLocAdr(path, loc, adr), 0);
      places[path] = {loc, adr};
    }
    h->unit->ResetCounters();
    ASSERT_EQ(Change(*h, c), 0);
    for (const char* member : kMembers) calls[member] = static_cast<int>(h->unit->Counters(member).calls);
    writes = calls["WWrite"] + calls["Copy"] + calls["CopyTBToZAQData"];
    fat = Table(*h, c.user, loaded);
    ASSERT_EQ(loaded, 0);
    after = Read(*fat);
    ASSERT_NE(before, after);
    unmoved.clear();
    for (const auto& [path, bytes] : after) {
      std::uint8_t loc = 0;
      std::int32_t adr = 0;
      ASSERT_EQ(fat->GetFileLocAdr(path, loc, adr), 0);
      if (places[path] == std::make_pair(int{loc}, adr)) unmoved.push_back(path);
    }
  }

  fs::path root;
  TB image;
  Contents before, after;
  std::vector<std::string> unmoved;
  std::map<std::string, int> calls;
  int writes = 0;
};

TEST_F(DemoPowerCutTest, APowerCutAfterAnyWriteLosesNothing) {
  for (const Case& c : kCases) {
    Baseline(c);
    ASSERT_GT(writes, 0);
    CutAfterEachWrite(writes, [&](int k) {
      const std::string app = (root / ("cut-" + std::to_string(k))).string();
      const TB cut = CutRun(c, app, [k](Host& h) { h.unit->PowerCutAfterWrites(k); });
      ExpectRecovered(c, cut, app, "cut after " + std::to_string(k) + " writes");
      fs::remove_all(app);
    });
  }
}

TEST_F(DemoPowerCutTest, AFailingCallAtAnyIndexLosesNothing) {
  for (const Case& c : kCases) {
    Baseline(c);
    for (const char* member : kMembers)
      for (int n = 1; n <= calls[member]; ++n)
        for (const bool thrown : {false, true}) {
          const std::string app = (root / "host").string();
          const TB cut = CutRun(c, app, [&](Host& h) {
            if (thrown)
              h.unit->ThrowCall(member, n);
            else
              h.unit->FailCall(member, n, ZAQ_E_LINK_TIMEOUT);
          });
          ExpectRecovered(c, cut, app,
                          std::string(member) + " call " + std::to_string(n) + (thrown ? " throws" : " fails"));
          fs::remove_all(app);
        }
  }
}

// The host whose call failed goes on: its next call loads the table again
// and completes the change. A host that only reads leaves it cut short,
// writes nothing and keeps the record.
TEST_F(DemoPowerCutTest, TheHostGoesOnWhereTheChangeStopped) {
  const Case& c = kCases[0];
  Baseline(c);
  const std::string app = (root / "host").string();
  const TB cut = CutRun(c, app, [](Host& h) { h.unit->PowerCutAfterWrites(2); });
  ASSERT_NE(RecordOf(app), "");
  {
    auto reader = Start(cut, app);
    reader->machine->CompletesCutChanges(false);
    ASSERT_EQ(reader->machine->ReadInfo(), 0);
    auto fat = std::dynamic_pointer_cast<FAT>(reader->machine->PCFiles());
    EXPECT_TRUE(fat->CutShort());
    EXPECT_NE(fat->ChangeNote().find(RecordOf(app)), std::string::npos) << fat->ChangeNote();
    EXPECT_EQ(reader->unit->SaveImageBytes(), cut) << "a host that only reads writes nothing";
    EXPECT_NE(RecordOf(app), "");
  }
  auto h = Start(image, app);
  ASSERT_EQ(h->machine->ReadInfo(), 0);
  h->unit->FailCall("Copy", 1, ZAQ_E_LINK_TIMEOUT);
  EXPECT_EQ(Change(*h, c), ZAQ_E_LINK_TIMEOUT);
  auto fat = std::dynamic_pointer_cast<FAT>(h->machine->PCFiles());
  EXPECT_EQ(Read(*fat), after) << "the next call completes the change";
  EXPECT_NE(fat->ChangeNote().find("completed"), std::string::npos) << fat->ChangeNote();
  EXPECT_EQ(RecordOf(app), "");
}

// A record is outside input: one cut short, flipped or of another change is
// refused with the table's code, reported, and nothing is written.
TEST_F(DemoPowerCutTest, ARecordThatDoesNotFitIsRefused) {
  Baseline(kCases[2]);
  const std::string userApp = (root / "user").string();
  CutRun(kCases[2], userApp, [](Host& h) { h.unit->PowerCutAfterWrites(1); });
  const std::string foreign = RecordOf(userApp);
  Baseline(kCases[0]);
  const std::string app = (root / "host").string();
  const TB cut = CutRun(kCases[0], app, [](Host& h) { h.unit->PowerCutAfterWrites(2); });
  std::ifstream in(RecordOf(app), std::ios::binary);
  const TB record((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(record.size(), 100u);
  std::vector<std::pair<std::string, TB>> bad;
  for (std::size_t keep : {std::size_t{0}, std::size_t{10}, record.size() / 2, record.size() - 1})
    bad.emplace_back("cut to " + std::to_string(keep) + " bytes", TB(record.begin(), record.begin() + keep));
  for (std::size_t at = 0; at < record.size(); at += record.size() / 7 + 1) {
    TB flipped = record;
    flipped[at] ^= 0x40;
    bad.emplace_back("byte " + std::to_string(at) + " flipped", flipped);
  }
  std::ifstream other(foreign, std::ios::binary);
  bad.emplace_back("of the user store", TB((std::istreambuf_iterator<char>(other)), {}));
  const std::string path = (root / "given.zaqchange").string();
  for (const auto& [what, bytes] : bad) {
    SCOPED_TRACE(what);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    auto h = Start(cut, (root / "other").string());
    ASSERT_EQ(h->machine->ReadInfo(), 0);
    auto fat = std::dynamic_pointer_cast<FAT>(h->machine->PCFiles());
    ASSERT_TRUE(fat->CutShort());
    h->upgrade->Sink().Clear();
    EXPECT_EQ(fat->CompleteChange(path), ZAQ_E_INCONSISTENT);
    ASSERT_EQ(h->upgrade->Sink().Reports().size(), 1u);
    EXPECT_NE(h->upgrade->Sink().Reports()[0].text.find(path), std::string::npos);
    EXPECT_EQ(h->unit->SaveImageBytes(), cut) << "nothing is written";
  }
}

}  // namespace
}  // namespace zaq::testing
