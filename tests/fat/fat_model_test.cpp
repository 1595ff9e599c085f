// SPDX-License-Identifier: Apache-2.0
// Seeded random sequences of table operations, each applied both to a table
// on the simulated unit and to a plain model of what the table should hold.
// After every step a fresh object loads the table from the unit, and it and
// the object the operations ran on must both agree with the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include "FatFixture.h"
#include "zaq/frame/Paths.h"
#include "zaq/services/ResultCodes.h"
#include "zaq/services/Tools.h"

namespace zaq::testing {
namespace {

constexpr std::int32_t kPageEnd = 0xFFFF;  // one past the last data byte of a page
constexpr std::int32_t kUserBytes = 15;
constexpr std::uint8_t kHeaderPage = 0x40;

const char* const kIntegrityTexts[] = {"File alone found in fat !", "File not in contigous pages !",
                                       "File not contigous !"};

struct Config {
  int pages;
  std::int32_t nbFile;
  std::int32_t fixed;  // slot size; 0 for a variable-size table
  std::string key;
  std::vector<std::uint32_t> seeds;
  int steps;
};

// Where a piece of a file's data lies in a variable-size table.
struct Piece {
  int page;
  std::int32_t adr, size;
};

struct ModelFile {
  std::uint8_t flags = 0;
  std::array<std::uint8_t, 4> specific{};
  TB otherInfo;
  TB content;
  bool sealed = false;        // stored compressed and encrypted
  std::int32_t stored = 0;    // bytes on the unit
  std::vector<Piece> pieces;  // variable-size tables: one per page touched
};

// What the table should hold. Variable-size tables keep their data packed in
// slot order from the first data byte of the header page on; a file takes a
// slot for each page its data touches. Fixed-size tables give each file the
// first free slot.
class Model {
 public:
  Model(const Config& c, const FatModel& created)
      : pages_(c.pages), nbFile_(c.nbFile), nbDir_(created.NbDir), fixed_(c.fixed), key_(c.key),
        firstData_(created.Pages[0].FirstDataAdr), slots_(static_cast<std::size_t>(c.nbFile)) {}

  const std::map<std::string, ModelFile>& Files() const { return files_; }
  const std::set<std::string>& Folders() const { return folders_; }
  bool Fixed() const { return fixed_ > 0; }
  std::int32_t SlotSize() const { return fixed_; }
  bool HasFolder(const std::string& path) const { return path.empty() || folders_.count(path) > 0; }

  // File paths in slot order, as the table lists them.
  std::vector<std::string> ListOrder() const {
    if (!Fixed()) return order_;
    std::vector<std::string> list;
    for (const auto& path : slots_)
      if (!path.empty()) list.push_back(path);
    return list;
  }
  // The slot the table offers next: the first free one, slot 0 when none is.
  int NextFreeSlot() const {
    if (Fixed()) {
      for (std::size_t s = 0; s < slots_.size(); ++s)
        if (slots_[s].empty()) return static_cast<int>(s);
      return 0;
    }
    const int used = UsedSlots();
    return used < nbFile_ ? used : 0;
  }

  // Bytes left in the page where the data ends (variable-size tables).
  std::int32_t RoomAtEnd() const {
    if (order_.empty()) return kPageEnd - firstData_;
    const Piece& last = files_.at(order_.back()).pieces.back();
    return kPageEnd - (last.adr + last.size);
  }

  Result AddFolder(const std::string& path) {
    if (HasFolder(path)) return ZAQ_E_FOLDER_EXISTS;
    return MakeFolders(path);
  }

  Result AddFile(const std::string& path, std::uint8_t flags, const std::array<std::uint8_t, 4>& specific,
                 const TB& otherInfo, const TB& content, std::int32_t sealedSize) {
    const std::string folder = PathDir(path);
    if (HasFolder(folder) && files_.count(path) > 0) return ZAQ_E_FILE_EXISTS;
    if (UsedSlots() >= nbFile_) return ZAQ_E_NO_FILE_SLOT;
    // A missing folder is made before the data is looked at, and stays made.
    if (!HasFolder(folder))
      if (Result r = MakeFolders(folder); r != 0) return r;
    ModelFile file;
    file.flags = static_cast<std::uint8_t>(flags & ~kFileFlagPart);
    file.specific = specific;
    file.otherInfo = otherInfo;
    file.content = content;
    // No data, sealed or not: nothing to make an entry for.
    if (content.empty()) return 0;
    file.sealed = (file.flags & kFileFlagEncrypted) != 0 && !key_.empty();
    file.stored = file.sealed ? sealedSize : static_cast<std::int32_t>(content.size());
    if (Fixed()) {
      if (file.stored > fixed_) return ZAQ_E_NO_ROOM;
      slots_[static_cast<std::size_t>(NextFreeSlot())] = path;
    } else {
      if (!Place(file)) return ZAQ_E_NO_ROOM;
      order_.push_back(path);
    }
    files_[path] = std::move(file);
    return 0;
  }

  Result DeleteFile(const std::string& path) {
    if (!HasFolder(PathDir(path))) return ZAQ_E_NO_FOLDER;
    if (files_.count(path) == 0) return ZAQ_E_NO_FILE;
    return Remove({path});
  }

  Result DeleteFolder(const std::string& path) {
    if (path.empty() || folders_.count(path) == 0) return ZAQ_E_NO_FOLDER;
    const auto under = [&](const std::string& p) { return p == path || p.rfind(path + "\\", 0) == 0; };
    std::set<std::string> doomed;
    for (const auto& entry : files_)
      if (under(PathDir(entry.first))) doomed.insert(entry.first);
    if (Result r = Remove(doomed); r != 0) return r;
    for (auto it = folders_.begin(); it != folders_.end();) it = under(*it) ? folders_.erase(it) : std::next(it);
    return 0;
  }

 private:
  std::int32_t FirstData(int page) const { return page == 0 ? firstData_ : 18; }

  int UsedSlots() const {
    if (Fixed()) return static_cast<int>(files_.size());
    int used = 0;
    for (const auto& [path, file] : files_) used += static_cast<int>(file.pieces.size());
    return used;
  }

  // Parents first, from the top down; a folder made before a refusal stays.
  Result MakeFolders(const std::string& path) {
    std::vector<std::string> missing;
    for (std::string p = path; !HasFolder(p); p = PathDir(p)) missing.push_back(p);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      if (static_cast<std::int32_t>(folders_.size()) + 1 >= nbDir_) return ZAQ_E_NO_FOLDER_SLOT;
      folders_.insert(*it);
    }
    return 0;
  }

  // A new file goes right after the data, or to the next page when at most
  // one byte is left there, and is split over the following pages and slots.
  bool Place(ModelFile& file) const {
    int page = 0;
    std::int32_t adr = FirstData(0);
    if (!order_.empty()) {
      const Piece& last = files_.at(order_.back()).pieces.back();
      page = last.page;
      adr = last.adr + last.size;
    }
    if (kPageEnd - adr <= 1) {
      ++page;
      adr = FirstData(page);
    }
    int slot = UsedSlots();
    for (std::int32_t rest = file.stored; rest > 0; ++slot, ++page) {
      if (page >= pages_ || slot >= nbFile_) return false;
      const std::int32_t size = std::min(kPageEnd - adr, rest);
      file.pieces.push_back({page, adr, size});
      rest -= size;
      adr = FirstData(page + 1);
    }
    return true;
  }

  // Deletes the files and packs the later ones down from the place of the
  // first deleted one. Refused, with nothing changed, when the packed files
  // would need more slots than the table has.
  Result Remove(const std::set<std::string>& doomed) {
    if (doomed.empty()) return 0;
    if (Fixed()) {
      for (auto& slot : slots_)
        if (doomed.count(slot) > 0) slot.clear();
      for (const auto& path : doomed) files_.erase(path);
      return 0;
    }
    std::size_t first = 0;
    while (doomed.count(order_[first]) == 0) ++first;
    const Piece start = files_.at(order_[first]).pieces.front();
    std::vector<std::string> kept(order_.begin(), order_.begin() + static_cast<std::ptrdiff_t>(first));
    std::map<std::string, std::vector<Piece>> moved;
    int page = start.page;
    std::int32_t adr = start.adr;
    for (std::size_t k = first; k < order_.size(); ++k) {
      if (doomed.count(order_[k]) > 0) continue;
      kept.push_back(order_[k]);
      auto& pieces = moved[order_[k]];
      for (std::int32_t rest = files_.at(order_[k]).stored; rest > 0;) {
        if (adr >= kPageEnd) {
          ++page;
          adr = FirstData(page);
        }
        const std::int32_t size = std::min(kPageEnd - adr, rest);
        pieces.push_back({page, adr, size});
        adr += size;
        rest -= size;
      }
    }
    int slots = 0;
    for (const auto& path : kept)
      slots += static_cast<int>(moved.count(path) > 0 ? moved[path].size() : files_.at(path).pieces.size());
    if (slots > nbFile_) return ZAQ_E_NO_FILE_SLOT;
    for (auto& [path, pieces] : moved) files_.at(path).pieces = std::move(pieces);
    for (const auto& path : doomed) files_.erase(path);
    order_ = std::move(kept);
    return 0;
  }

  int pages_;
  std::int32_t nbFile_, nbDir_, fixed_;
  std::string key_;
  std::int32_t firstData_;
  std::map<std::string, ModelFile> files_;
  std::vector<std::string> order_;  // variable-size tables: files in slot order
  std::vector<std::string> slots_;  // fixed-size tables: the file of each slot
  std::set<std::string> folders_;   // "\A", "\A\B"; the root is always there
};

std::string Code(Result r) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(r));
  return text;
}

std::string Hex(const TB& bytes) {
  std::ostringstream out;
  out << std::hex;
  for (std::uint8_t b : bytes) out << (b < 16 ? "0" : "") << static_cast<int>(b);
  return out.str();
}

class FatModelTest : public FatTest {
 protected:
  void Run(const Config& c) {
    for (std::uint32_t seed : c.seeds) {
      RunSeed(c, seed);
      if (HasFatalFailure() || HasFailure()) return;
    }
  }

  void RunSeed(const Config& c, std::uint32_t seed) {
    TearDown();
    unit = std::make_shared<sim::SimUnit>();
    host = std::make_shared<DefaultUpgrade>();
    SetUp();
    unit->EnableLog(false);
    Geometry g;
    g.loc.clear();
    for (int p = 0; p < c.pages; ++p) g.loc.push_back(static_cast<std::uint8_t>(kHeaderPage + p));
    g.nbDir = 12;
    g.nbFile = c.nbFile;
    g.userFileSize = kUserBytes;
    g.fixedFileSize = c.fixed;
    g.key = c.key;
    ASSERT_EQ(Create(g), 0);
    fileAdr_ = fat->Model().FileAdr;
    fileEntrySize_ = fat->Model().FileEntrySize;
    Model model(c, fat->Model());
    random_.seed(seed);
    history_.clear();
    for (int step = 0; step < c.steps; ++step) {
      std::string why;
      history_.push_back(Step(model, c, why, step));
      if (why.empty()) why = Check(*fat, model, false);
      if (why.empty()) {
        auto fresh = NewFat();
        fresh->Loc(kHeaderPage);
        const Result r = fresh->ReadFat();
        why = r != 0 ? "reload gives " + Code(r) : Check(*fresh, model, true);
      }
      for (const auto& report : Reports())
        for (const char* text : kIntegrityTexts)
          if (why.empty() && report.text == text) why = std::string("integrity report: ") + text;
      host->Sink().Clear();
      if (!why.empty()) {
        std::string tail;
        for (std::size_t h = history_.size() > 12 ? history_.size() - 12 : 0; h < history_.size(); ++h)
          tail += "\n  " + std::to_string(h) + ": " + history_[h];
        FAIL() << "seed " << seed << ", step " << step << ": " << why << "\nlast steps:" << tail;
      }
    }
  }

  // ---- Random inputs ----

  int Below(int n) { return static_cast<int>(random_() % static_cast<std::uint32_t>(n)); }

  std::string RandomFolder(int minDepth) {
    static const char* const kNames[] = {"A", "B", "Rock"};
    std::string path;
    for (int depth = minDepth + Below(4 - minDepth); depth > 0; --depth) path += std::string("\\") + kNames[Below(3)];
    return path;
  }

  std::string ExistingFolder(const Model& model, bool withRoot) {
    std::vector<std::string> folders(model.Folders().begin(), model.Folders().end());
    if (withRoot) folders.push_back("");
    if (folders.empty()) return RandomFolder(1);
    return folders[static_cast<std::size_t>(Below(static_cast<int>(folders.size())))];
  }

  std::string RandomFile(const Model& model) {
    static const char* const kNames[] = {"f", "Jingle", "Id", "Promo", "A"};
    const std::string folder = Below(2) == 0 ? ExistingFolder(model, true) : RandomFolder(0);
    return folder + "\\" + kNames[Below(5)];
  }

  std::size_t RandomSize(const Model& model) {
    const int kind = Below(100);
    if (kind < 4) return 0;
    // Sizes that end the data right at, or a byte or two short of, a page end.
    if (kind < 9 && !model.Fixed())
      return static_cast<std::size_t>(std::max(1, model.RoomAtEnd() - 2 + Below(5)));
    if (model.Fixed()) {
      // Mostly files for the slots, some a byte either side of the slot size.
      if (kind < 12) return static_cast<std::size_t>(model.SlotSize() - 1 + Below(3));
      if (kind < 85) return 1 + static_cast<std::size_t>(Below(model.SlotSize()));
    }
    if (kind < 70) return 1 + static_cast<std::size_t>(Below(1500));
    if (kind < 95) return 8000 + static_cast<std::size_t>(Below(32000));
    return 60000 + static_cast<std::size_t>(Below(30000));
  }

  // Runs of one byte among random bytes, so sealing compresses some of it.
  TB RandomContent(std::size_t size) {
    TB data;
    data.reserve(size);
    while (data.size() < size) {
      const std::size_t run = std::min<std::size_t>(size - data.size(), 1 + static_cast<std::size_t>(Below(64)));
      const bool repeat = Below(2) == 0;
      const auto value = static_cast<std::uint8_t>(random_());
      for (std::size_t i = 0; i < run; ++i) data.push_back(repeat ? value : static_cast<std::uint8_t>(random_()));
    }
    return data;
  }

  // ---- One step ----

  // Runs one random operation on the table and the model; `why` tells how
  // their results differ.
  std::string Step(Model& model, const Config& c, std::string& why, int step) {
    // Stretches that mostly fill the table alternate with ones that mostly
    // empty it, so both full tables and packing over many files come up.
    const std::array<int, 3> upTo = step % 100 < 60 ? std::array{70, 85, 95} : std::array{30, 70, 80};
    const int draw = Below(100);
    enum class Op { kAddFile, kDeleteFile, kAddFolder, kDeleteFolder };
    const Op op = draw < upTo[0]   ? Op::kAddFile
                  : draw < upTo[1] ? Op::kDeleteFile
                  : draw < upTo[2] ? Op::kAddFolder
                                   : Op::kDeleteFolder;
    std::string done;
    Result expected = 0, actual = 0;
    if (op == Op::kAddFile) {
      const std::string path = RandomFile(model);
      std::uint8_t flags = static_cast<std::uint8_t>(random_() & 0xCF);
      if (Below(8) == 0) flags |= kFileFlagPart;  // the table's own flag: never stored from a caller
      if (!c.key.empty() && Below(3) == 0) flags |= kFileFlagEncrypted;
      std::array<std::uint8_t, 4> specific{};
      for (auto& b : specific) b = static_cast<std::uint8_t>(random_());
      std::optional<std::string> otherInfo;
      if (Below(4) != 0) {
        otherInfo.emplace();
        for (int n = Below(kUserBytes + 1); n > 0; --n) otherInfo->push_back(static_cast<char>(random_()));
      }
      const TB content = RandomContent(RandomSize(model));
      const bool seal = (flags & kFileFlagEncrypted) != 0 && !c.key.empty() && !content.empty();
      const auto sealed =
          seal ? static_cast<std::int32_t>(Tools().FileTools->ZipAndCrypt(content, c.key).size()) : 0;
      TB specificTB(specific.begin(), specific.end()), data = content;
      actual = fat->AddFile(path, flags, specificTB, data, otherInfo);
      expected = model.AddFile(path, flags, specific, otherInfo ? BytesOf(*otherInfo) : TB{}, content, sealed);
      done = "AddFile " + path + " flags " + Hex({flags}) + " size " + std::to_string(content.size()) +
             (seal ? " sealed " + std::to_string(sealed) : "") + " info " +
             std::to_string(otherInfo ? otherInfo->size() : 0);
    } else if (op == Op::kDeleteFile) {
      std::string path = RandomFile(model);
      if (!model.Files().empty() && Below(5) != 0) {
        auto it = model.Files().begin();
        std::advance(it, Below(static_cast<int>(model.Files().size())));
        path = it->first;
      }
      actual = fat->DeleteFile(path);
      expected = model.DeleteFile(path);
      done = "DeleteFile " + path;
    } else if (op == Op::kAddFolder) {
      const std::string path = Below(4) == 0 ? ExistingFolder(model, false) : RandomFolder(1);
      actual = fat->AddFolder(path, static_cast<std::uint8_t>(random_()));
      expected = model.AddFolder(path);
      done = "AddFolder " + path;
    } else {
      const std::string path = Below(4) != 0 ? ExistingFolder(model, false) : RandomFolder(1);
      actual = fat->DeleteFolder(path);
      expected = model.DeleteFolder(path);
      done = "DeleteFolder " + path;
    }
    if (actual != expected) why = "result " + Code(actual) + ", the model expects " + Code(expected);
    return done + " -> " + Code(actual);
  }

  // ---- Comparing a table with the model ----

  // The first way `table` differs from the model, or "" when it agrees.
  std::string Check(TestFat& table, const Model& model, bool reloaded) {
    const std::string who = reloaded ? "reloaded: " : "live: ";
    std::string list;
    std::int32_t count = -1;
    if (table.GetFileList(list, count) != 0) return who + "GetFileList fails";
    std::vector<std::string> paths;
    for (std::size_t at = 0, end; (end = list.find('\r', at)) != std::string::npos; at = end + 1)
      paths.push_back(list.substr(at, end - at));
    if (paths != model.ListOrder() || count != static_cast<std::int32_t>(paths.size())) {
      std::string got, want;
      for (const auto& p : paths) got += " " + p;
      for (const auto& p : model.ListOrder()) want += " " + p;
      return who + "files in slot order are" + got + ", expected" + want;
    }
    for (const auto& [path, file] : model.Files()) {
      const std::string at = who + path + ": ";
      if (table.Flag(path) != file.flags)
        return at + "flags " + Hex({table.Flag(path)}) + ", expected " + Hex({file.flags});
      if (table.GetFileFlags(path) != 0) return at + "GetFileFlags fails";
      for (std::int16_t b = 0; b < 4; ++b)
        if (table.FileFlags(b) != file.specific[static_cast<std::size_t>(b)])
          return at + "specific byte " + std::to_string(b);
      // The user bytes are a fixed field of the entry: a load gives all of
      // them, zero-filled after what was given; the object that added the
      // file keeps what it was given.
      TB info;
      if (table.GetFileOtherInfo(path, info) != 0) return at + "GetFileOtherInfo fails";
      TB padded = file.otherInfo;
      padded.resize(kUserBytes, 0);
      const std::size_t length = reloaded ? static_cast<std::size_t>(kUserBytes) : file.otherInfo.size();
      if (info != TB(padded.begin(), padded.begin() + static_cast<std::ptrdiff_t>(length)))
        return at + "other info " + Hex(info) + ", expected " + Hex(file.otherInfo);
      TB data;
      if (const Result r = table.ReadFileToTB(path, data); r != 0)
        return at + "ReadFileToTB gives " + Code(r);
      // A file of a fixed-size table reads as its whole slot.
      const bool whole = model.Fixed() && !file.sealed;
      const std::size_t expectedSize = whole ? static_cast<std::size_t>(model.SlotSize()) : file.content.size();
      if (data.size() != expectedSize || !std::equal(file.content.begin(), file.content.end(), data.begin()))
        return at + "content differs (" + std::to_string(data.size()) + " bytes read)";
    }
    // The folder tree, walked from the root.
    std::set<std::string> folders;
    for (std::vector<std::string> pending{""}; !pending.empty();) {
      const std::string folder = pending.back();
      pending.pop_back();
      if (table.GotoFirstSubFolder(folder + "\\") != 0) return who + "cannot enumerate " + folder + "\\";
      for (std::string sub; table.GetNextSubFolder(sub) == 0;) {
        if (!folders.insert(sub).second || folders.size() > model.Folders().size())
          return who + "unexpected folder " + sub;
        pending.push_back(sub);
      }
    }
    if (folders != model.Folders()) return who + "folders missing";
    // Slots are the scarce resource: no more may be taken than the files need.
    std::uint8_t loc = 0;
    std::int32_t adr = 0;
    table.GetNextFreeLoc(loc, adr);
    const std::int32_t expectedAdr = fileAdr_ + model.NextFreeSlot() * fileEntrySize_;
    if (loc != kHeaderPage || adr != expectedAdr)
      return who + "next free entry at " + std::to_string(adr) + ", expected " + std::to_string(expectedAdr) +
             " (slot " + std::to_string(model.NextFreeSlot()) + ")";
    return "";
  }

  std::mt19937 random_;
  std::vector<std::string> history_;
  std::int32_t fileAdr_ = 0, fileEntrySize_ = 0;
};

TEST_F(FatModelTest, VariableTableOfOnePage) { Run({1, 40, 0, "", {11, 12}, 300}); }

TEST_F(FatModelTest, VariableTableOfTwoPagesWithKey) { Run({2, 40, 0, "Studio 4", {21, 22}, 300}); }

TEST_F(FatModelTest, VariableTableOfThreePages) { Run({3, 40, 0, "", {31, 32}, 300}); }

TEST_F(FatModelTest, VariableTableOfThreePagesWithKey) { Run({3, 40, 0, "Studio 4", {41}, 300}); }

// Few slots for the room: split files and packing run out of slots first.
TEST_F(FatModelTest, VariableTableShortOfSlots) { Run({3, 8, 0, "", {71, 72}, 300}); }

TEST_F(FatModelTest, FixedTable) { Run({2, 16, 4000, "", {51, 52}, 300}); }

TEST_F(FatModelTest, FixedTableWithKey) { Run({2, 16, 4000, "Studio 4", {61}, 300}); }

}  // namespace
}  // namespace zaq::testing
