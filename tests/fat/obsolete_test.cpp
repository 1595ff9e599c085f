// SPDX-License-Identifier: Apache-2.0
// The checks of the three configuration files of a legacy unit's flat file
// table, and the CFGFiles folder they make in the installation folder.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "FatOldFixture.h"
#include "MachineFixture.h"
#include "zaq/fat/ObsoleteFunctions.h"
#include "zaq/services/ResultCodes.h"

namespace zaq::testing {
namespace {

namespace fs = std::filesystem;

// The head of a configuration file: identifier, a blank, two digits of
// format version, the version text as a coded string, then the body.
TB ConfigFile(const std::string& identifier, const std::string& format, const std::string& version,
              std::size_t body = 200) {
  const std::string start = identifier + " " + format;
  TB out(start.begin(), start.end());
  out.push_back(static_cast<std::uint8_t>(version.size() & 0xFF));
  out.push_back(static_cast<std::uint8_t>(version.size() >> 8));
  out.insert(out.end(), version.begin(), version.end());
  const TB rest = FlatBytes(body, 3);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

struct ConfigSet {
  TB vartab = ConfigFile("KZN VTCD FILE", "02", "Studio Engine 1.04.2");
  TB display = ConfigFile("KZN AFCD FILE", "02", "display: rev/B!");
  TB hardregs = ConfigFile("KZN HDCD FILE", "02", "host;board,C");
};

class ObsoleteTest : public FatOldTest {
 protected:
  void SetUp() override {
    FatOldTest::SetUp();
    appPath = fs::temp_directory_path() / ("zaq-obsolete-" + std::to_string(std::random_device{}()));
    fs::create_directories(appPath);
    machine->AppPath(appPath.string());
    obsolete = table->Obsolete();
    ASSERT_NE(obsolete, nullptr);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(appPath, ec);
    FatOldTest::TearDown();
  }
  // A flat table at location 8 holding the given files.
  void Put(const std::vector<std::pair<std::string, TB>>& files) {
    auto writer = NewTable();
    ASSERT_EQ(Create(*writer), 0);
    for (const auto& [name, data] : files) ASSERT_EQ(Add(name, data, writer.get()), 0) << name;
    host->Sink().Clear();
  }
  void PutAll(const ConfigSet& set) {
    Put({{"\\CFG\\varstab.bin", set.vartab}, {"\\CFG\\affichage.bin", set.display}, {"\\CFG\\hardregs.bin", set.hardregs}});
  }
  void SetTexts(const std::string& text) {
    obsolete->VARTABBINARY(text);
    obsolete->AFFICHAGEBINARY(text);
    obsolete->HOSTTABBINARY(text);
  }
  bool FolderMade() const { return fs::is_directory(appPath / "CFGFiles"); }

  fs::path appPath;
  std::shared_ptr<ObsoleteFunctions> obsolete;
};

TEST_F(ObsoleteTest, AllThreeFilesPassAndGiveTheirVersionTexts) {
  PutAll({});
  EXPECT_TRUE(obsolete->CheckPCFilesInFat());
  // The version text with the characters . , ; : \ / ! made blanks.
  EXPECT_EQ(obsolete->VARTABBINARY(), "Studio Engine 1 04 2");
  EXPECT_EQ(obsolete->AFFICHAGEBINARY(), "display  rev B ");
  EXPECT_EQ(obsolete->HOSTTABBINARY(), "host board C");
  EXPECT_TRUE(FolderMade());
  EXPECT_TRUE(Reports().empty());
  // Only the head is read.
  for (const auto& call : Calls("CopyZAQDataToTB")) {
    if (call.args[1] >= 0x300) {
      EXPECT_EQ(call.args[2], 66);
    }
  }
}

// The checks load the table again where it is, never at a location of
// their own: a table elsewhere stays there, whatever location 8 holds.
TEST_F(ObsoleteTest, TheChecksReadTheTableWhereItIs) {
  PutAll({});
  const TB page = unit->PeekBlock(kFlatLoc, 0, 0x10000);
  table->Loc(0x20);
  host->Sink().Clear();
  EXPECT_FALSE(obsolete->CheckPCFilesInFat()) << "nothing at 0x20";
  EXPECT_EQ(table->Loc(), 0x20);
  unit->PokeBlock(0x20, 0, page);
  unit->EraseLocation(kFlatLoc);
  EXPECT_TRUE(obsolete->CheckPCFilesInFat());
  EXPECT_EQ(table->Loc(), 0x20);
  EXPECT_TRUE(table->IsRead());
  EXPECT_EQ(obsolete->HOSTTABBINARY(), "host board C");
}

TEST_F(ObsoleteTest, AFailingFileMakesTheResultFalseWhileTheOthersAreStillChecked) {
  struct Case {
    const char* what;
    std::function<void(ConfigSet&)> change;
    bool vartab, display, hardregs;  // the texts filled
  };
  const std::vector<Case> cases = {
      {"HARDREGS of format 03", [](ConfigSet& s) { s.hardregs = ConfigFile("KZN HDCD FILE", "03", "x"); }, true, true,
       false},
      {"VARSTAB with the display identifier", [](ConfigSet& s) { s.vartab = ConfigFile("KZN AFCD FILE", "02", "x"); },
       false, true, true},
      {"identifier in lower case", [](ConfigSet& s) { s.display = ConfigFile("KZN afcd FILE", "02", "x"); }, true,
       false, true},
      {"format 00", [](ConfigSet& s) { s.vartab = ConfigFile("KZN VTCD FILE", "00", "x"); }, false, true, true},
      {"no format digits", [](ConfigSet& s) { s.vartab = BytesOf("KZN VTCD FILE"); }, false, true, true},
      {"a file shorter than its identifier", [](ConfigSet& s) { s.hardregs = BytesOf("KZN HD"); }, true, true, false},
      {"a version text longer than the head holds",
       [](ConfigSet& s) { s.display = ConfigFile("KZN AFCD FILE", "02", std::string(60, 'v')); }, true, false, true},
      {"no version text after the format", [](ConfigSet& s) { s.display = BytesOf("KZN AFCD FILE 02"); }, true, false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConfigSet set;
    c.change(set);
    PutAll(set);
    SetTexts("before");
    EXPECT_FALSE(obsolete->CheckPCFilesInFat());
    EXPECT_EQ(obsolete->VARTABBINARY() != "before", c.vartab);
    EXPECT_EQ(obsolete->AFFICHAGEBINARY() != "before", c.display);
    EXPECT_EQ(obsolete->HOSTTABBINARY() != "before", c.hardregs);
    EXPECT_TRUE(Reports().empty());
  }
}

TEST_F(ObsoleteTest, AMissingFileFailsAndTheNextIsStillChecked) {
  const ConfigSet set;
  Put({{"VARSTAB", set.vartab}, {"HARDREGS", set.hardregs}});
  SetTexts("before");
  EXPECT_FALSE(obsolete->CheckPCFilesInFat());
  EXPECT_EQ(obsolete->VARTABBINARY(), "Studio Engine 1 04 2");
  EXPECT_EQ(obsolete->AFFICHAGEBINARY(), "before");
  EXPECT_EQ(obsolete->HOSTTABBINARY(), "host board C");
  EXPECT_TRUE(Reports().empty());
}

TEST_F(ObsoleteTest, FormatVersionOneIsAcceptedToo) {
  Put({{"X", ConfigFile("KZN VTCD FILE", "01", "v1.0")}});
  std::string version = "before";
  EXPECT_TRUE(obsolete->GetPCFileVersion("X", "KZN VTCD FILE", version));
  EXPECT_EQ(version, "v1 0");
  EXPECT_FALSE(obsolete->GetPCFileVersion("x", "KZN VTCD FILE", version)) << "names are exact";
  EXPECT_FALSE(obsolete->GetPCFileVersion("X", "KZN HDCD FILE", version));
  EXPECT_EQ(version, "v1 0");
}

TEST_F(ObsoleteTest, TheFolderIsMadeOnTheFirstCallWhateverTheOutcome) {
  // An erased page: nothing loads, every check fails, the folder comes all the same.
  ASSERT_FALSE(FolderMade());
  EXPECT_FALSE(obsolete->CheckPCFilesInFat());
  EXPECT_TRUE(FolderMade());
  EXPECT_TRUE(fs::is_empty(appPath / "CFGFiles"));
  // What reaches the sink comes from the table that does not load, not from the checks.
  ASSERT_FALSE(Reports().empty());
  for (const auto& report : Reports()) {
    EXPECT_EQ(report.source, "FATOld");
    EXPECT_EQ(report.code, ZAQ_E_FORMAT);
  }
  // A folder already there is kept as it is.
  const fs::path marker = appPath / "CFGFiles" / "kept.txt";
  { std::ofstream(marker) << "x"; }
  PutAll({});
  EXPECT_TRUE(obsolete->CheckPCFilesInFat());
  EXPECT_TRUE(fs::exists(marker));
  // A trailing separator of the installation folder is not doubled.
  machine->AppPath(appPath.string() + "/");
  EXPECT_EQ(obsolete->CFGFilesFolder(), (appPath / "CFGFiles").string());
}

TEST_F(ObsoleteTest, WithoutAnInstallationFolderNoFolderIsMade) {
  machine->AppPath("");
  PutAll({});
  const fs::path relative = fs::current_path() / "CFGFiles";
  const bool before = fs::exists(relative);
  EXPECT_EQ(obsolete->CFGFilesFolder(), "");
  EXPECT_TRUE(obsolete->CheckPCFilesInFat());
  EXPECT_EQ(fs::exists(relative), before);
  EXPECT_FALSE(FolderMade());
}

// A unit whose identification puts its flat table elsewhere than at
// location 8: the Machine's table is checked where it is, and the variables
// load from it afterwards.
class ObsoleteOnAUnitTest : public MachineTest {};

TEST_F(ObsoleteOnAUnitTest, TheChecksReadTheMachinesTableAndLeaveItWhereItIs) {
  constexpr std::uint8_t kElsewhere = 0x0B;
  auto simulated = demo::MakeDemoUnit("demo-type0");
  ASSERT_EQ(simulated->PeekBlock(kElsewhere, 0, 2), (TB{0xFF, 0xFF})) << "a free location";
  // The global information block names the table's first page; the table
  // moves there and location 8 is left erased.
  simulated->Poke(demo::kDemoInfoLoc, demo::kDemoInfoAdr + 3 + 5, kElsewhere);
  simulated->PokeBlock(kElsewhere, 0, simulated->PeekBlock(demo::kLegacyPCFatLoc, 0, 0x10000));
  simulated->EraseLocation(demo::kLegacyPCFatLoc);
  Use(simulated);
  ASSERT_EQ(machine->ReadInfo(), ZAQ_E_UNIDENTIFIED);
  ASSERT_TRUE(machine->Info()->AddFromBuffer(demo::LegacyHostDescription(Key("ProjectType").AsText())));
  const auto files = machine->PCFiles();
  ASSERT_NE(std::dynamic_pointer_cast<FATOld>(files), nullptr);
  ASSERT_EQ(files->Loc(), kElsewhere);

  const auto obsolete = files->Obsolete();
  EXPECT_TRUE(obsolete->CheckPCFilesInFat());
  EXPECT_FALSE(obsolete->VARTABBINARY().empty());
  EXPECT_FALSE(obsolete->HOSTTABBINARY().empty());
  EXPECT_EQ(machine->PCFiles(), files);
  EXPECT_EQ(files->Loc(), kElsewhere);
  EXPECT_EQ(machine->ReadVars(), 0);
  EXPECT_EQ(std::dynamic_pointer_cast<FATOld>(machine->PCFiles()), files);
  EXPECT_TRUE(Reports().empty());
}

}  // namespace
}  // namespace zaq::testing
