// SPDX-License-Identifier: Apache-2.0
// Seeded random sequences of flat table operations, each applied both to a
// table on the simulated unit and to a plain list of names and contents.
// After every step a fresh object loads the table from the unit, and it and
// the object the operations ran on must both agree with the list.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "FatOldFixture.h"
#include "zaq/services/ResultCodes.h"

namespace zaq::testing {
namespace {

// The name is kept in its stored form, upper case with no folder or extension, because that is
// what the table hands back and what Find compares.
struct ModelFile {
  std::string name;
  TB content;
};

// What the table should hold: files in entry order, packed from 0x300.
class Model {
 public:
  const std::vector<ModelFile>& Files() const { return files_; }
  // The data area is 0xCFFF bytes, from 0x300 up to but not including 0xD2FF. Files of 100 and 50
  // bytes leave 53247 - 150 = 53097.
  std::int32_t Free() const {
    std::int32_t used = 0;
    for (const auto& f : files_) used += static_cast<std::int32_t>(f.content.size());
    return 0xCFFF - used;
  }
  int Find(const std::string& name) const {
    for (std::size_t i = 0; i < files_.size(); ++i)
      if (files_[i].name == name) return static_cast<int>(i);
    return -1;
  }
  // The order of the refusals matters: name, then entry, then room, since a call that fails on two
  // counts must give the same code as the table. The erase comes after all of them, so a refused
  // add leaves the list alone, and a replaced file moves to the end.
  Result Add(const std::string& name, const TB& content) {
    if (name.empty()) return ZAQ_E_BAD_TEXT;
    const int existing = Find(name);
    if (existing < 0 && files_.size() >= 50) return ZAQ_E_NO_FILE_SLOT;
    // A replacement may also use the room of the file it replaces. With 10 bytes free and an old
    // file of 5, 15 bytes fit and 16 are refused.
    const auto room = Free() + (existing >= 0 ? static_cast<std::int32_t>(files_[static_cast<std::size_t>(existing)].content.size()) : 0);
    if (static_cast<std::int64_t>(content.size()) > room) return ZAQ_E_NO_ROOM;
    if (existing >= 0) files_.erase(files_.begin() + existing);
    files_.push_back({name, content});
    return 0;
  }
  void Clear() { files_.clear(); }

 private:
  std::vector<ModelFile> files_;
};

std::string Code(Result r) { return r == 0 ? "0" : CodeHex(r); }

// Step applies one random operation to the table and the model, Check compares the two, and Run
// repeats this and prints the latest steps when they part.
class FatOldModelTest : public FatOldTest {
 protected:
  // Small files only fill the 50 entries; mixed sizes fill the data area.
  void Run(std::uint32_t seed, int steps, bool smallFiles) {
    small_ = smallFiles;
    // One test calls Run several times, so the fixture is taken down and set up by hand around a
    // new unit and host. Nothing written under one seed is left for the next.
    TearDown();
    unit = std::make_shared<sim::SimUnit>();
    host = std::make_shared<DefaultUpgrade>();
    SetUp();
    unit->EnableLog(false);
    ASSERT_EQ(Create(), 0);
    // Seeding here makes a run depend on its seed and file sizes alone, so the seed and step in a
    // failure message are enough to repeat it.
    random_.seed(seed);
    Model model;
    std::vector<std::string> history;
    for (int step = 0; step < steps; ++step) {
      std::string why;
      history.push_back(Step(model, why));
      if (why.empty()) why = Check(*table, model, "live: ");
      if (why.empty()) {
        Result r = 0;
        // The live object could agree with the list while the unit holds something else. A second
        // object that knows only the unit's bytes catches that.
        auto fresh = Reloaded(r);
        why = r != 0 ? "reload gives " + Code(r) : Check(*fresh, model, "reloaded: ");
      }
      host->Sink().Clear();
      if (!why.empty()) {
        std::string tail;
        // The size is tested before 10 is subtracted because it is unsigned and would wrap. After
        // 14 steps the list runs from step 4 to step 13.
        for (std::size_t h = history.size() > 10 ? history.size() - 10 : 0; h < history.size(); ++h)
          tail += "\n  " + std::to_string(h) + ": " + history[h];
        FAIL() << "seed " << seed << ", step " << step << ": " << why << "\nlast steps:" << tail;
      }
    }
  }

  // Gives 0 to n - 1; n must be above 0. A plain remainder is used because mt19937 gives the same
  // numbers with any standard library, while the standard distributions may not.
  int Below(int n) { return static_cast<int>(random_() % static_cast<std::uint32_t>(n)); }

  // Bare names of at most 10 characters, with or without a folder and an
  // extension, in any case: the table stores the bare name in upper case.
  std::string RandomPath(std::string& stored) {
    static const char* const kReal[] = {"VARSTAB", "AFFICHAGE", "HARDREGS"};
    stored = Below(10) == 0 ? kReal[Below(3)] : "F" + std::to_string(Below(kNames));
    std::string path = stored;
    if (Below(3) == 0) std::transform(path.begin(), path.end(), path.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    if (Below(2) == 0) path += ".bin";
    if (Below(2) == 0) path = "\\CFG\\" + path;
    // One path in forty ends in a backslash and so has no bare name. The cleared `stored` makes
    // the model expect ZAQ_E_BAD_TEXT.
    if (Below(40) == 0) {
      stored.clear();
      path = Below(2) == 0 ? "\\" : "\\CFG\\";
    }
    return path;
  }

  std::size_t RandomSize(const Model& model) {
    const int kind = Below(100);
    if (kind < 3) return 0;
    // Fifty files of at most 200 bytes need 10000 bytes, so a small run reaches the entry limit
    // long before room runs out.
    if (small_) return 1 + static_cast<std::size_t>(Below(200));
    // Aims at the edge of the free space: one byte less, exactly all, or one byte more. A full
    // table would give -1 here, which is raised to 0.
    if (kind < 6) return static_cast<std::size_t>(std::max(0, model.Free() - 1 + Below(3)));
    if (kind < 80) return 1 + static_cast<std::size_t>(Below(400));
    if (kind < 95) return 1000 + static_cast<std::size_t>(Below(8000));
    return 8000 + static_cast<std::size_t>(Below(30000));
  }

  TB RandomContent(std::size_t size) {
    TB data(size);
    for (auto& b : data) b = static_cast<std::uint8_t>(random_());
    return data;
  }

  std::string Step(Model& model, std::string& why) {
    const int draw = Below(100);
    std::string done;
    Result expected = 0, actual = 0;
    if (draw < 75) {
      std::string stored;
      const std::string path = RandomPath(stored);
      const TB content = RandomContent(RandomSize(model));
      // Looked up before the model's Add, after which the name would be found in either case.
      const bool replaces = model.Find(stored) >= 0;
      // AddFile gets the copy `data`, so `content` stays as drawn for the model whatever the call
      // does to its argument.
      TB specific{1, 2, 3, 4}, data = content;
      actual = table->AddFile(path, static_cast<std::uint8_t>(random_()), specific, data, std::string("info"),
                              false);
      expected = model.Add(stored, content);
      ++outcomes_[std::string(replaces ? "replace " : "add ") + Code(expected)];
      done = "AddFile " + path + " size " + std::to_string(content.size());
    } else if (draw < (small_ ? 76 : 78)) {
      actual = table->DeleteFolder("\\");
      model.Clear();
      ++outcomes_["empty"];
      done = "DeleteFolder \\";
    } else if (draw < 90) {
      std::string stored;
      RandomPath(stored);
      // Most random names would miss, so three reads in four take a name from the list. The test
      // for an empty list must come first, as Below(0) would divide by zero.
      if (!model.Files().empty() && Below(4) != 0)
        stored = model.Files()[static_cast<std::size_t>(Below(static_cast<int>(model.Files().size())))].name;
      TB data;
      std::int32_t length = Below(3) == 0 ? Below(600) : 0;
      const std::int32_t asked = length;
      actual = table->ReadFileToTB(stored, data, &length);
      const int i = model.Find(stored);
      expected = i < 0 ? ZAQ_E_NO_FILE : 0;
      if (i >= 0 && actual == 0) {
        const TB& content = model.Files()[static_cast<std::size_t>(i)].content;
        // A length of 0 asks for the whole file, and a larger one is capped at the file's size:
        // 500 asked of a 300-byte file gives 300.
        const std::size_t want = asked == 0 ? content.size() : std::min<std::size_t>(static_cast<std::size_t>(asked), content.size());
        if (data != TB(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(want)))
          why = "ReadFileToTB " + stored + " gives other bytes";
        if (asked != 0 && length != static_cast<std::int32_t>(want)) why = "Length becomes " + std::to_string(length);
      }
      done = "ReadFileToTB " + stored + " length " + std::to_string(asked);
    } else {
      std::string first;
      actual = table->FirstFileName("\\", first);
      expected = model.Files().empty() ? ZAQ_E_NO_FILE : 0;
      if (actual == 0 && expected == 0 && first != model.Files()[0].name) why = "FirstFileName gives " + first;
      done = "FirstFileName";
    }
    if (why.empty() && actual != expected) why = "result " + Code(actual) + ", the model expects " + Code(expected);
    return done + " -> " + Code(actual);
  }

  // The first way `t` differs from the model, or "".
  std::string Check(FATOld& t, const Model& model, const std::string& who) {
    std::vector<std::string> expected;
    for (const auto& f : model.Files()) expected.push_back(f.name);
    const std::vector<std::string> names = Names(t);
    // The names must agree before the loop below, which pairs entry i of the table with file i of
    // the model.
    if (names != expected) {
      std::string got, want;
      for (const auto& n : names) got += " " + n;
      for (const auto& n : expected) want += " " + n;
      return who + "files" + got + ", expected" + want;
    }
    if (t.FreeSpace() != model.Free()) return who + "free space " + std::to_string(t.FreeSpace());
    std::int32_t adr = 0x300;
    for (std::size_t i = 0; i < model.Files().size(); ++i) {
      const ModelFile& f = model.Files()[i];
      const tOldFatFile& e = t.Entries()[i];
      if (e.Adr != adr || e.Size != static_cast<std::int32_t>(f.content.size()))
        return who + f.name + " at " + std::to_string(e.Adr) + " size " + std::to_string(e.Size);
      adr += e.Size;
      TB data;
      if (const Result r = t.ReadFileToTB(f.name, data); r != 0) return who + f.name + ": ReadFileToTB gives " + Code(r);
      if (data != f.content) return who + f.name + ": content differs";
    }
    return "";
  }

  // More names than the 50 entries, so a table can fill up while repeated names still cause
  // replacements.
  static constexpr int kNames = 90;
  bool small_ = false;
  std::mt19937 random_;
  // Counted by the model's result and kept across the runs, so the final check covers all four
  // seeds together.
  std::map<std::string, int> outcomes_;
};

TEST_F(FatOldModelTest, RandomSequencesAgreeWithTheModel) {
  for (const auto& [seed, small] : {std::pair{101u, true}, std::pair{102u, false}, std::pair{103u, true},
                                     std::pair{104u, false}}) {
    Run(seed, 250, small);
    // A fatal failure inside Run ends only Run, so the test has to stop here itself.
    if (HasFailure()) return;
  }
  // The sequences reached every kind of change and refusal.
  for (const char* outcome : {"add 0", "replace 0", "add 0x8004000E", "replace 0x8004000E", "add 0x8004000D",
                              "add 0x8004100C", "empty"})
    EXPECT_GT(outcomes_[outcome], 0) << outcome;
}

}  // namespace
}  // namespace zaq::testing
