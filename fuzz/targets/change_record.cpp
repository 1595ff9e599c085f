// SPDX-License-Identifier: Apache-2.0
// A change record of a file table (the host's file that completes a change
// cut short), given to the PC file table that a deletion on the demo unit
// left cut short. The input is the record; its last four bytes, the
// record's check, are put right first, so that the reader behind the check
// is reached.
//
// Contracts: the record never writes outside the table's own pages; a
// record that is refused writes nothing at all; the table reloads without a
// crash after one that is taken.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "FuzzSupport.h"
#include "zaq/fat/FAT.h"
#include "zaq/services/ResultCodes.h"

using namespace zaq;
using zaq::fuzz::Call;
using zaq::fuzz::Expect;

namespace {

const fuzz::UnitSnapshot& CutUnit() {
  static const fuzz::UnitSnapshot snapshot("demo", [](sim::SimUnit& unit) { fuzz::CutDemoDeletion(unit, ""); });
  return snapshot;
}

bool InTable(int loc) { return loc >= 0x30 && loc <= 0x32; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TB record(data, data + size);
  if (record.size() >= 4) {
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i + 4 < record.size(); ++i) hash = (hash ^ record[i]) * 16777619u;
    for (int b = 0; b < 4; ++b) record[record.size() - 4 + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(hash >> (24 - 8 * b));
  }
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("zaq-fuzz-record-" + std::to_string(::getpid()))).string();
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));

  const fuzz::UnitSnapshot& cut = CutUnit();
  cut.Restore();
  auto unit = cut.Unit();
  std::vector<TB> before;
  for (int loc = 0; loc < sim::SimUnit::kLocations; ++loc) before.push_back(unit->PeekBlock(loc, 0, sim::SimUnit::kLocationSize));
  auto machine = fuzz::MachineOn(unit);
  Result identified = -1;
  Call("ReadInfo", [&] { identified = machine->ReadInfo(); });
  Expect(identified == 0, "the demo unit cut short in a deletion is not identified");
  auto fat = std::dynamic_pointer_cast<FAT>(machine->PCFiles());
  Expect(fat && fat->CutShort(), "the template's table is not cut short");
  Result r = -1;
  Call("CompleteChange", [&] { r = fat->CompleteChange(path); });
  // A record that is taken is replayed whole (the table then loads as the
  // record's writes leave it); one that is refused leaves the unit alone.
  const bool taken = !fat->ChangeNote().empty();
  Expect(taken || r != 0, "a change record was neither taken nor refused");
  for (int loc = 0; loc < sim::SimUnit::kLocations; ++loc) {
    const bool same = unit->PeekBlock(loc, 0, sim::SimUnit::kLocationSize) == before[static_cast<std::size_t>(loc)];
    Expect(same || (taken && InTable(loc)), "a change record wrote outside its table, or was refused and wrote");
  }
  if (taken) {
    auto again = std::make_shared<FAT>();
    again->SetLink(machine);
    again->Loc(0x30);
    Result loaded = -1;
    Call("ReadFat", [&] { loaded = again->ReadFat(); });
    (void)loaded;
  }
  machine->Destroy();
  return 0;
}
