// SPDX-License-Identifier: Apache-2.0
// Power cuts during changes of the flat table. Each change is run again for
// every number of writes the unit stores before its power goes, on a fresh
// copy of the same starting page; what loads once power is back is compared
// with the table before and after the change.
//
// The flat table has no commit mark: a change writes the data, then the
// whole table image, then the end signature. An add is therefore always the
// old or the new table. A replacement first takes the old file out (moving
// the later data down, then writing the shorter list) and only then adds
// the new one: a cut between the two leaves the table without the file, and
// a cut right after the move, before the shorter list is written, leaves
// the old list, whose replaced file now reads the moved data.
#include <gtest/gtest.h>

#include <functional>

#include "FatOldFixture.h"
#include "PowerCut.h"
#include "zaq/services/ResultCodes.h"

namespace zaq::testing {
namespace {

// A loaded table as its users see it: names in order and their contents.
using State = std::vector<std::pair<std::string, TB>>;

class FatOldPowerCutTest : public FatOldTest {
 protected:
  struct Change {
    std::function<void()> build;  // the starting table, on `table`
    std::function<Result(FATOld&)> run;
  };

  void FreshUnit() {
    TearDown();
    unit = std::make_shared<sim::SimUnit>();
    host = std::make_shared<DefaultUpgrade>();
    SetUp();
    unit->EnableLog(false);
  }
  Result Capture(State& s) {
    Result r = 0;
    auto loaded = Reloaded(r);
    if (r != 0) return r;
    s.clear();
    for (const auto& name : Names(*loaded)) {
      TB data;
      if (Result read = loaded->ReadFileToTB(name, data); read != 0) return read;
      s.emplace_back(name, data);
    }
    return 0;
  }
  static std::string Describe(const State& before, const State& s) {
    std::string text;
    bool sameNames = before.size() == s.size();
    for (std::size_t i = 0; sameNames && i < s.size(); ++i) sameNames = before[i].first == s[i].first;
    if (sameNames) {
      text = "old names,";
      for (std::size_t i = 0; i < s.size(); ++i)
        if (before[i].second != s[i].second) text += " " + s[i].first;
      return text + " differ";
    }
    text = "files";
    for (const auto& [name, data] : s) {
      text += " " + name;
      bool kept = false;
      for (const auto& [oldName, oldData] : before) kept = kept || (oldName == name && oldData == data);
      if (!kept) text += "(changed)";
    }
    return text;
  }
  // Runs the change once per cut point; the summary of the outcomes.
  std::string Outcomes(const Change& change) {
    FreshUnit();
    change.build();
    const TB image = unit->PeekBlock(kFlatLoc, 0, 0x10000);
    State before, after;
    const Result old = Capture(before);

    FreshUnit();
    unit->PokeBlock(kFlatLoc, 0, image);
    EXPECT_EQ(change.run(*NewTable()), 0);
    const std::uint64_t writes = StoredWrites(*unit);
    EXPECT_EQ(Capture(after), 0);

    std::vector<std::string> outcomes;
    CutAfterEachWrite(static_cast<std::int64_t>(writes), [&](int k) {
      FreshUnit();
      unit->PokeBlock(kFlatLoc, 0, image);
      unit->PowerCutAfterWrites(k);
      change.run(*NewTable());
      unit->ClearFaults();
      State s;
      const Result r = Capture(s);
      if (r != 0)
        outcomes.push_back(r == old ? "old (" + CodeHex(r) + ")" : "load gives " + CodeHex(r));
      else if (old == 0 && s == before)
        outcomes.push_back("old");
      else if (s == after)
        outcomes.push_back("new");
      else
        outcomes.push_back(Describe(before, s));
    });
    const std::string summary = CutSummary(outcomes);
    RecordProperty("outcomes", summary);
    return summary;
  }

  void Build(const std::vector<std::pair<std::string, std::size_t>>& files) {
    ASSERT_EQ(Create(), 0);
    std::uint8_t seed = 1;
    for (const auto& [name, size] : files) ASSERT_EQ(Add(name, FlatBytes(size, seed++)), 0);
  }
  static std::function<Result(FATOld&)> Adding(const std::string& name, std::size_t size) {
    return [name, size](FATOld& t) {
      TB specific(4, 0), data = FlatBytes(size, 99);
      return t.AddFile(name, 0, specific, data);
    };
  }
};

TEST_F(FatOldPowerCutTest, AddIsAlwaysTheOldOrTheNewTable) {
  EXPECT_EQ(Outcomes({[&] { Build({{"VARSTAB", 100}, {"HARDREGS", 50}}); }, Adding("AFFICHAGE", 70)}),
            "0-1 old | 2-3 new");
}

TEST_F(FatOldPowerCutTest, ReplacementOfAFileWithLaterFiles) {
  EXPECT_EQ(Outcomes({[&] { Build({{"VARSTAB", 100}, {"HARDREGS", 50}, {"AFFICHAGE", 30}}); },
                      Adding("VARSTAB", 120)}),
            "0 old | 1 old names, VARSTAB differ | 2-4 files HARDREGS AFFICHAGE | 5-6 new");
}

TEST_F(FatOldPowerCutTest, ReplacementOfTheLastFile) {
  EXPECT_EQ(Outcomes({[&] { Build({{"VARSTAB", 100}, {"HARDREGS", 50}}); }, Adding("HARDREGS", 80)}),
            "0 old | 1-3 files VARSTAB | 4-5 new");
}

TEST_F(FatOldPowerCutTest, EmptyingAndCreation) {
  EXPECT_EQ(Outcomes({[&] { Build({{"VARSTAB", 100}}); }, [](FATOld& t) { return t.DeleteFolder("\\"); }}),
            "0 old | 1-2 new");
  // On an erased page the end signature is what makes the table loadable.
  EXPECT_EQ(Outcomes({[] {}, [this](FATOld& t) { return Create(t); }}),
            "0-1 old (0x80040015) | 2 new");
}

}  // namespace
}  // namespace zaq::testing
