// SPDX-License-Identifier: Apache-2.0
// The password table's PC file image after opening: the input's first part
// is the image text, which the target seals with the table file key so the
// parser behind the seal is reached, and loads onto the demo unit. A second
// part is a new text for the broadcaster's password.
#include <string>

#include "FuzzSupport.h"
#include "zaq/tables/Password.h"

using namespace zaq;
using zaq::fuzz::Call;
using zaq::fuzz::Expect;

namespace {

bool SameTable(const std::vector<tPassword>& a, const std::vector<tPassword>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].Name != b[i].Name || a[i].Active != b[i].Active || a[i].Value != b[i].Value ||
        a[i].DerogCount != b[i].DerogCount || a[i].Derogs.size() != b[i].Derogs.size())
      return false;
    for (std::size_t k = 0; k < a[i].Derogs.size(); ++k)
      if (a[i].Derogs[k].Name != b[i].Derogs[k].Name || a[i].Derogs[k].Allowed != b[i].Derogs[k].Allowed) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::UnitSnapshot snapshot("demo");
  static const auto machine = fuzz::ReadyMachine(snapshot.Unit());
  snapshot.Restore();
  PassWord& table = *machine->Pwd();
  table.ResetRead();
  const std::vector<std::string> parts = fuzz::Parts(data, size);

  if (fuzz::LoadSealedImage(table, parts[0]) == 0) {
    fuzz::ExpectImageReadsBack(table, [&] { return table.Passwords(); }, SameTable);
    TB sealed;
    Expect(table.SaveToFile(sealed) == 0, "a loaded table does not save");
  }

  if (parts.size() > 1 && table.IsRead()) {
    const std::vector<tPassword> before = table.Passwords();
    Result set = -1;
    Call("SetPassword", [&] { set = table.SetPassword("Broadcaster", parts[1]); });
    if (set != 0) Expect(SameTable(table.Passwords(), before), "a refused password text changed the table");
    std::string value;
    Call("GetPassword", [&] { table.GetPassword(value, "Broadcaster"); });
  }
  return 0;
}
