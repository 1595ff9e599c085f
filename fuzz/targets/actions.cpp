// SPDX-License-Identifier: Apache-2.0
// The action table's PC file image after opening, and its line form. The
// input's first part is the image text, sealed by the target with the table
// file key and loaded onto the demo unit; a second and third part are the
// input and output lines (one per LF) of a replacement of both lists.
#include <string>
#include <utility>

#include "FuzzSupport.h"
#include "zaq/tables/Actions.h"

using namespace zaq;
using zaq::fuzz::Call;
using zaq::fuzz::Expect;

namespace {

bool SameList(const std::vector<tAction>& a, const std::vector<tAction>& b) {
  return fuzz::SameItems(a, b, fuzz::SameAction);
}

// Every entry's line reads back as the entry.
void CheckLines(Actions& table, const std::vector<tAction>& list) {
  for (tAction entry : list) {
    std::string line;
    if (!Call("GetOneActionString", [&] { table.GetOneActionString(entry, line); }) || line.empty()) continue;
    tAction back;
    Result r = -1;
    Call("ReadOneActionString", [&] { r = table.ReadOneActionString(back, line); });
    Expect(r == 0 && fuzz::SameAction(back, entry), "the line of an entry reads back as another entry: " + line);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::UnitSnapshot snapshot("demo");
  static const auto machine = fuzz::ReadyMachine(snapshot.Unit());
  snapshot.Restore();
  Actions& table = *machine->Actions();
  table.ResetRead();
  const std::vector<std::string> parts = fuzz::Parts(data, size);

  const auto held = [&] { return std::make_pair(table.Inputs(), table.Outputs()); };
  const auto same = [](const auto& a, const auto& b) { return SameList(a.first, b.first) && SameList(a.second, b.second); };
  if (fuzz::LoadSealedImage(table, parts[0]) == 0) {
    fuzz::ExpectImageReadsBack(table, held, same);
    CheckLines(table, table.Inputs());
  }

  if (parts.size() > 1) {
    table.ResetRead();
    Expect(table.ReadActions() == 0, "the action table on the unit does not read");
    std::string failure;
    const Result replaced = fuzz::ExpectRefusalChangesNothing(*snapshot.Unit(), 64, held, same, [&] { return table.ReplaceAll(fuzz::Lines(parts[1]), fuzz::Lines(parts.size() > 2 ? parts[2] : ""), failure);
    });
    if (replaced == 0) {
      CheckLines(table, table.Inputs());
      CheckLines(table, table.Outputs());
    }
  }
  return 0;
}
