// The scheduler's PC file image after opening, and its line form. The
// input's first part is the image text, sealed by the target with the table
// file key and loaded onto the demo unit; a second part is the lines (one
// per LF) of a replacement of the whole table.
#include <string>

#include "FuzzSupport.h"
#include "tables/Schedul.h"
#include "tables/TableSupport.h"

using namespace zaq;
using zaq::fuzz::Call;
using zaq::fuzz::Expect;

namespace {

bool SameEntry(const tSchedulAction& a, const tSchedulAction& b) {
  if (a.InUse != b.InUse || a.Flag != b.Flag) return false;
  if (!a.InUse) return true;
  if (a.Day != b.Day || a.Hour != b.Hour || a.Minute != b.Minute || a.Second != b.Second) return false;
  if (a.Action.Type != b.Action.Type) return false;
  return a.Action.Type == AT_None || (a.Action.Oper == b.Action.Oper && a.Action.LinkName == b.Action.LinkName &&
                                      a.Action.Data == b.Action.Data && a.Action.Option == b.Action.Option);
}

bool SameTable(const std::vector<tSchedulAction>& a, const std::vector<tSchedulAction>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!SameEntry(a[i], b[i])) return false;
  return true;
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

  TB image = tables::SealImageText(parts[0]);
  Result r = -1;
  Call("LoadFromFile", [&] { r = table.LoadFromFile(image); });
  if (r == 0) {
    fuzz::ExpectImageReadsBack(table, [&] { return table.SchedulActions(); }, SameTable);
    CheckLines(table);
  }

  if (parts.size() > 1) {
    table.ResetRead();
    Expect(table.ReadSchedul() == 0, "the scheduler on the unit does not read");
    const auto entries = table.SchedulActions();
    const TB unitBefore = snapshot.Unit()->PeekBlock(64, 0, sim::SimUnit::kLocationSize);
    std::string failure;
    Result replaced = -1;
    Call("ReplaceAll", [&] { replaced = table.ReplaceAll(fuzz::Lines(parts[1]), failure); });
    if (replaced != 0) {
      Expect(SameTable(table.SchedulActions(), entries), "a refused replacement changed the table");
      Expect(snapshot.Unit()->PeekBlock(64, 0, sim::SimUnit::kLocationSize) == unitBefore,
             "a refused replacement wrote to the unit");
    } else {
      CheckLines(table);
    }
  }
  return 0;
}
