// SPDX-License-Identifier: Apache-2.0
// The description text: the input is added to an empty store and to one
// that holds the demo unit's description, as a unit's file adds to what
// identification wrote. Whatever loads can be enumerated and read.
#include <string>

#include "FuzzSupport.h"
#include "zaq/demo/DemoUnits.h"
#include "zaq/machine/Dummy.h"
#include "zaq/frame/PCInfo.h"

using namespace zaq;
using zaq::fuzz::Call;
using zaq::fuzz::Expect;

namespace {

void Enumerate(const PCInfo& info) {
  const std::vector<TPCFileVar> all = info.GetAll();
  Expect(!all.empty() && all[0].Name.empty(), "the store lost its placeholder entry");
  for (std::size_t i = 1; i < all.size(); ++i) {
    const TPCFileVar& entry = all[i];
    const int index = info.FindIndex(entry.Name);
    Expect(index >= 0 && static_cast<std::size_t>(index) < all.size(), "a stored name is not found");
    Expect(static_cast<std::size_t>(index) <= i, "a name is found after its first entry");
    Expect(info.Value(entry.Name) == all[static_cast<std::size_t>(index)].Value, "a name reads another value than its entry");
    entry.Value.Describe();
    // A value of the wrong kind is the run-time failure, never a crash.
    Call("AsText", [&] { entry.Value.AsText(); });
    Call("AsLong", [&] { entry.Value.AsLong(); });
    Call("AsBytes", [&] { entry.Value.AsBytes(); });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  static const std::string description = demo::DemoDescription();
  Dummy factory;

  auto empty = factory.CreatePCInfo();
  Call("AddFromBuffer", [&] { empty->AddFromBuffer(text); });
  Enumerate(*empty);

  auto described = factory.CreatePCInfo();
  Expect(described->AddFromBuffer(description), "the demo description does not load");
  Call("AddFromBuffer", [&] { described->AddFromBuffer(text); });
  Enumerate(*described);

  auto copy = factory.CreatePCInfo();
  copy->CopyFrom(*described);
  const auto a = copy->GetAll(), b = described->GetAll();
  Expect(a.size() == b.size(), "a copy holds another number of entries");
  for (std::size_t i = 0; i < a.size(); ++i)
    Expect(a[i].Name == b[i].Name && a[i].Value == b[i].Value, "a copy differs from its source");

  for (char separator : {',', '='}) {
    const int at = PCInfo::FindSeparator(text, separator);
    Expect(at >= -3 && at <= static_cast<int>(text.size()), "FindSeparator answered a place outside the text");
    if (at > 0) Expect(text[static_cast<std::size_t>(at) - 1] == separator, "FindSeparator answered no separator");
  }
  Call("ParseValue", [&] { PCInfo::ParseValue(text).Describe(); });
  return 0;
}
