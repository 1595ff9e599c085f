// SPDX-License-Identifier: Apache-2.0
// The current file table, loaded from fuzzed unit pages: the input is unit
// patches (FuzzSupport.h) laying the pages of a table whose header page is
// at location 0x30, as the demo unit keeps its PC files, and one control
// part. A table that loads is enumerated and every file read; then one
// change chosen by the control part is made, and a reload from the unit
// must show what the changed table holds in memory.
//
// Control part: byte 0 bit 0 loads from the page list 0x30-0x32 instead
// of the header page alone; byte 1 picks the change; the rest is the data
// of a file the change adds.
#include <map>
#include <set>
#include <string>

#include "FuzzSupport.h"
#include "zaq/fat/FAT.h"
#include "zaq/services/ResultCodes.h"

using namespace zaq;
using zaq::fuzz::Call;
using zaq::fuzz::Expect;

namespace {

constexpr std::uint8_t kHeaderLoc = 0x30;

bool Loads(Result r) { return r == 0 || r == ZAQ_E_INCONSISTENT; }

Result Load(FAT& fat, bool fromList) {
  Result r = -1;
  Call("FAT load", [&] {
    if (fromList) {
      TB pages{kHeaderLoc, kHeaderLoc + 1, kHeaderLoc + 2};
      r = fat.Read(pages);
    } else {
      std::uint8_t loc = kHeaderLoc;
      r = fat.ReadFromOne(loc);
    }
  });
  return r;
}

using fuzz::Listing;

void Walk(FAT& fat, const std::string& folder, Listing& out, std::set<std::string>& walked) {
  // A folder of an empty name gives its parent's path again: walk each path once.
  if (!walked.insert(folder).second) return;
  std::string name;
  if (Call("GotoFirstFile", [&] { fat.GotoFirstFile(folder); })) {
    for (int n = 0; n < 70000; ++n) {
      Result r = -1;
      if (!Call("GetNextFile", [&] { r = fat.GetNextFile(name); }) || r != 0) break;
      out[name];
    }
  }
  std::vector<std::string> subs;
  if (Call("GotoFirstSubFolder", [&] { fat.GotoFirstSubFolder(folder + (folder == "\\" ? "" : "\\")); })) {
    for (int n = 0; n < 70000; ++n) {
      Result r = -1;
      if (!Call("GetNextSubFolder", [&] { r = fat.GetNextSubFolder(name); }) || r != 0) break;
      subs.push_back(name);
    }
  }
  for (const std::string& sub : subs) {
    out[sub + "\\"];
    Walk(fat, sub, out, walked);
  }
}

Listing Survey(FAT& fat) {
  Listing listing;
  std::set<std::string> walked;
  Walk(fat, "\\", listing, walked);
  std::string list;
  std::int32_t count = 0;
  Call("GetFileList", [&] { fat.GetFileList(list, count); });
  std::vector<std::string> names;
  for (auto& entry : listing) {
    // Lambdas below capture these, which clang 14 does not allow of bindings.
    const std::string& path = entry.first;
    auto& read = entry.second;
    if (path.back() == '\\') continue;
    names.push_back(path);
    int slot = -1;
    const bool found = Call("FindFile", [&] { fat.FindFile(path, false, slot); }) && slot >= 0;
    Call("ReadFileToTB", [&] { read.first = fat.ReadFileToTB(path, read.second); });
    if (found && read.first == 0 && !(fat.Model().Files[static_cast<std::size_t>(slot)].Flags & kFileFlagEncrypted)) {
      std::int32_t size = 0;
      for (int p = 0; p < fat.PartCount(slot); ++p) size += fat.Model().Files[static_cast<std::size_t>(slot + p)].Size;
      Expect(read.second.size() == static_cast<std::size_t>(size), "a file reads another number of bytes than its entries hold: " + path);
    }
    TB info;
    std::uint8_t loc = 0;
    std::int32_t adr = 0;
    std::string back;
    Call("GetFileOtherInfo", [&] { fat.GetFileOtherInfo(path, info); });
    Call("GetFileFlags", [&] { fat.GetFileFlags(path); });
    Call("GetFileLocAdr", [&] { fat.GetFileLocAdr(path, loc, adr); });
    if (Call("GetFatLocAdr", [&] { fat.GetFatLocAdr(path, loc, adr); }))
      Call("FindFromLocAdr", [&] { fat.FindFromLocAdr(back, loc, adr); });
  }
  std::vector<TB> all;
  Result r = -1;
  if (Call("ReadFilesToTB", [&] { r = fat.ReadFilesToTB(names, all); }) && r == 0) {
    Expect(all.size() == names.size(), "ReadFilesToTB gave another number of files than asked");
    for (std::size_t i = 0; i < names.size(); ++i)
      if (listing[names[i]].first == 0)
        Expect(all[i] == listing[names[i]].second, "ReadFilesToTB and ReadFileToTB read a file differently: " + names[i]);
  }
  Call("CheckContiguity", [&] { fat.CheckContiguity(); });
  return listing;
}

Result Change(FAT& fat, const Listing& listing, const std::string& control) {
  std::string firstFile, lastFile, firstFolder;
  for (const auto& [path, read] : listing) {
    if (path.back() == '\\') {
      if (firstFolder.empty()) firstFolder = path.substr(0, path.size() - 1);
    } else {
      if (firstFile.empty()) firstFile = path;
      lastFile = path;
    }
  }
  TB data(control.size() > 2 ? control.begin() + 2 : control.end(), control.end());
  TB specific{1, 2, 3, 4};
  Result r = -1;
  Call("FAT change", [&] {
    switch (fuzz::ControlByte(control, 1) % 7) {
      case 0: r = fat.AddFile("\\Fuzz\\added.bin", fuzz::ControlByte(control, 0) & 0xEE, specific, data); break;
      case 1: r = fat.DeleteFile(firstFile); break;
      case 2: r = fat.DeleteFile(lastFile); break;
      case 3: r = fat.DeleteFolder(firstFolder); break;
      case 4: r = fat.DeleteFolder("\\"); break;
      case 5: r = fat.AddFolder("\\New\\Folder", 0); break;
      default: {
        fat.BeginBatch();
        TB more = data;
        r = fat.AddFile("\\one.bin", 0, specific, data);
        if (r == 0) r = fat.AddFile("\\Fuzz\\two.bin", 0, specific, more);
        if (r == 0) {
          r = fat.CommitBatch();
        } else {
          fat.AbandonBatch();
        }
      }
    }
  });
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto unit = std::make_shared<sim::SimUnit>();
  static const auto machine = fuzz::MachineOn(unit);
  fuzz::Blank(*unit);
  const std::vector<std::string> rest = fuzz::ApplyPatches(*unit, fuzz::Parts(data, size));
  const std::string control = rest.empty() ? std::string() : rest[0];
  const bool fromList = fuzz::ControlByte(control, 0) & 1;

  auto fat = std::make_shared<FAT>();
  fat->SetLink(machine);
  if (!Loads(Load(*fat, fromList))) return 0;
  const Listing before = Survey(*fat);

  if (Change(*fat, before, control) != 0) return 0;
  const Listing changed = Survey(*fat);
  auto reloaded = std::make_shared<FAT>();
  reloaded->SetLink(machine);
  const Result r = Load(*reloaded, fromList);
  Expect(Loads(r), "a table changed without a failure does not load again: " + DescribeCode(r));
  const Listing after = Survey(*reloaded);
  Expect(after == changed, "the reloaded table differs from the changed table in memory: " + fuzz::Difference(changed, after));
  return 0;
}
