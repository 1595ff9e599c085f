// SPDX-License-Identifier: Apache-2.0
// The scheduler's PC file image after opening, and its line form. The
// input's first part is the image text, sealed by the target with the table
// file key and loaded onto the demo unit; a second part is the lines (one
// per LF) of a replacement of the whole table.
#include <string>

#include "FuzzSupport.h"
#include "zaq/tables/Schedul.h"

using namespace zaq;
using zaq::fuzz::Call;
using zaq::fuzz::Expect;

namespace {

bool SameEntry(const tSchedulAction& a, const tSchedulAction& b) {
  if (a.InUse != b.InUse || a.Flag != b.Flag) return false;
  if (!a.InUse) return true;
  return a.Day == b.Day && a.Hour == b.Hour && a.Minute == b.Minute && a.Second == b.Second &&
         fuzz::SameAction(a.Action, b.Action);
}

bool SameTable(const std::vector<tSchedulAction>& a, const std::vector<tSchedulAction>& b) {
  return fuzz::SameItems(a, b, SameEntry);
}

void CheckLines(Schedul& table) {
  for (tSchedulAction entry : table.SchedulActions()) {
    std::string line;
    if (!Call("GetOneSchedulString", [&] { table.GetOneSchedulString(entry, line); }) || line.empty()) continue;
    tSchedulAction back;
    Result r = -1;
    Call("ReadOneSchedulString", [&] { r = table.ReadOneSchedulString(back, line); });
    Expect(r == 0 && SameEntry(back, entry), "the line of an entry reads back as another entry: " + line);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::UnitSnapshot snapshot("demo");
  static const auto machine = fuzz::ReadyMachine(snapshot.Unit());
  snapshot.Restore();
  Schedul& table = *machine->Schedul();
  machine->Actions()->ResetRead();
  table.ResetRead();
  const std::vector<std::string> parts = fuzz::Parts(data, size);

  if (fuzz::LoadSealedImage(table, parts[0]) == 0) {
    fuzz::ExpectImageReadsBack(table, [&] { return table.SchedulActions(); }, SameTable);
    CheckLines(table);
  }

  if (parts.size() > 1) {
    table.ResetRead();
    Expect(table.ReadSchedul() == 0, "the scheduler on the unit does not read");
    std::string failure;
    const Result replaced = fuzz::ExpectRefusalChangesNothing(
        *snapshot.Unit(), 64, [&] { return table.SchedulActions(); }, SameTable,
        [&] { return table.ReplaceAll(fuzz::Lines(parts[1]), failure); });
    if (replaced == 0) CheckLines(table);
  }
  return 0;
}
