// SPDX-License-Identifier: Apache-2.0
// The legacy flat file table, loaded from a fuzzed location 8: the input is
// unit patches (FuzzSupport.h) and one control part. A table that loads is
// enumerated, every file read and the configuration checks run; then one
// change chosen by control byte 0 is made (byte 1 on are the data of an
// added file), and a reload must show what the changed table holds.
#include <map>
#include <string>

#include "FuzzSupport.h"
#include "zaq/fat/FATOld.h"
#include "zaq/fat/ObsoleteFunctions.h"
#include "zaq/services/ResultCodes.h"

using namespace zaq;
using zaq::fuzz::Call;
using zaq::fuzz::Expect;

namespace {

constexpr std::uint8_t kTableLoc = 8;

bool Loads(Result r) { return r == 0 || r == ZAQ_E_INCONSISTENT; }

using fuzz::Listing;

Listing Survey(FATOld& table) {
  Listing listing;
  std::string name;
  if (Call("GotoFirstFile", [&] { table.GotoFirstFile("\\"); })) {
    for (int n = 0; n < 100; ++n) {
      Result r = -1;
      if (!Call("GetNextFile", [&] { r = table.GetNextFile(name); }) || r != 0) break;
      listing[name];
    }
  }
  Expect(listing.size() <= fatold::kMaxEntries, "a flat table lists more files than it can hold");
  for (auto& entry : listing) {
    const std::string& path = entry.first;
    auto& read = entry.second;
    Call("ReadFileToTB", [&] { read.first = table.ReadFileToTB(path, read.second); });
  }
  // A table another writer left may name two entries alike; a lookup finds the first.
  std::map<std::string, int> named;
  for (const tOldFatFile& entry : table.Entries()) ++named[entry.Name];
  for (const tOldFatFile& entry : table.Entries()) {
    auto found = listing.find(entry.Name);
    if (found != listing.end() && found->second.first == 0 && !entry.Name.empty() && named[entry.Name] == 1)
      Expect(found->second.second.size() <= static_cast<std::size_t>(entry.Size), "a file reads more bytes than its entry holds");
  }
  const std::int32_t free = table.FreeSpace();
  Expect(free <= fatold::kDataBytes, "a flat table has more free room than its data area");
  Call("FirstFileName", [&] { table.FirstFileName("\\", name); });
  return listing;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto unit = std::make_shared<sim::SimUnit>();
  static const auto machine = fuzz::MachineOn(unit);
  fuzz::Blank(*unit);
  const std::vector<std::string> rest = fuzz::ApplyPatches(*unit, fuzz::Parts(data, size));
  const std::string control = rest.empty() ? std::string() : rest[0];

  auto table = std::make_shared<FATOld>();
  table->SetLink(machine);
  table->Loc(kTableLoc);
  Result r = -1;
  Call("ReadFat", [&] { r = table->ReadFat(); });
  if (!Loads(r)) return 0;
  const Listing before = Survey(*table);
  Call("CheckPCFilesInFat", [&] { table->Obsolete()->CheckPCFilesInFat(); });
  if (!table->IsRead()) return 0;

  TB specific{1, 2, 3, 4};
  TB added(control.size() > 1 ? control.begin() + 1 : control.end(), control.end());
  Result changed = -1;
  Call("FATOld change", [&] {
    switch (fuzz::ControlByte(control, 0) % 4) {
      case 0: changed = table->AddFile("\\new.bin", 0, specific, added); break;
      // A file of a name already there is replaced.
      case 1: changed = table->AddFile(before.empty() ? "\\x" : "\\" + before.begin()->first, 0, specific, added); break;
      case 2: changed = table->DeleteFolder("\\"); break;
      default: changed = table->DeleteFile(before.empty() ? "x" : before.begin()->first);
    }
  });
  if (changed != 0) return 0;
  const Listing now = Survey(*table);
  auto reloaded = std::make_shared<FATOld>();
  reloaded->SetLink(machine);
  reloaded->Loc(kTableLoc);
  Call("ReadFat", [&] { r = reloaded->ReadFat(); });
  Expect(Loads(r), "a flat table changed without a failure does not load again: " + DescribeCode(r));
  const Listing after = Survey(*reloaded);
  Expect(after == now, "the reloaded flat table differs from the changed table in memory: " + fuzz::Difference(now, after));
  return 0;
}
