// SPDX-License-Identifier: Apache-2.0
// Preset and settings buffers, read against the demo unit's variable table.
// The first byte picks the group, whether the factory base is used and
// whether the settings form (with its byte map) is asked for; the rest is
// the buffer, as a preset or settings file on the PC holds it.
#include <string>

#include "FuzzSupport.h"
#include "zaq/vars/DSPVarsFile.h"
#include "zaq/vars/PresetHeaderInfo.h"

using namespace zaq;
using zaq::fuzz::Call;
using zaq::fuzz::Expect;

namespace {

bool SameHeader(const PresetHeaderInfo& a, const PresetHeaderInfo& b) {
  return a.Factory == b.Factory && a.DateC == b.DateC && a.DateM == b.DateM && a.HeureC == b.HeureC &&
         a.HeureM == b.HeureM && a.Password == b.Password && a.HasPassword == b.HasPassword;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const fuzz::UnitSnapshot snapshot("demo");
  static const auto machine = fuzz::ReadyMachine(snapshot.Unit());
  static const char* const kGroups[] = {"Preset", "Settings", "VUMeters", "PlugIns", "Calibration", "NoSuchGroup"};
  const std::string group = kGroups[(data[0] & 0x07) % 6];
  const bool useFactory = (data[0] & 0x08) != 0;
  const bool settings = (data[0] & 0x10) != 0;
  const TB buffer(data + 1, data + size);
  DSPVarsFile& file = *machine->DSPVarsFile();

  const TB varsBefore{1, 2, 3};
  const std::vector<bool> stateBefore{true, false};
  PresetHeaderInfo original;
  original.Factory = "\\Before";
  original.DateC = "01/01/2001";
  original.Password = "kept";
  auto header = std::make_shared<PresetHeaderInfo>(original);
  const auto headerBefore = header;
  TB vars = varsBefore;
  std::vector<bool> state = stateBefore;
  Result r = -1;
  const bool returned = Call("ReloadFromBuffer", [&] {
    r = settings ? file.ReloadSettingsFromBuffer(vars, state, buffer, group, header, useFactory)
                 : file.ReloadFromBuffer(vars, buffer, group, header, useFactory);
  });
  if (!returned || r != 0) {
    Expect(vars == varsBefore && state == stateBefore, "a failed reload changed the values it was given");
    Expect(header == headerBefore && header && SameHeader(*header, original), "a failed reload changed the header it was given");
    return 0;
  }

  if (settings) Expect(state.size() == vars.size(), "the byte map is not as long as the group buffer");
  // With the factory base the values start as the factory preset's, of the
  // group "Preset" whatever group is read (and no group is looked up); only
  // without it is the group buffer the group's.
  if (useFactory) return 0;
  std::int32_t groupSize = 0;
  std::uint8_t loc = 0;
  std::int32_t adr = 0;
  Expect(machine->DSPVars()->GetGroupSize(group, groupSize, loc, adr) == 0, "a reloaded group has no size");
  Expect(vars.size() == static_cast<std::size_t>(groupSize), "a reload gave a group buffer of another size");

  // What reloaded saves and reloads to the same values.
  TB again;
  auto copy = header ? std::make_shared<PresetHeaderInfo>(*header) : std::make_shared<PresetHeaderInfo>();
  Result saved = -1;
  if (!Call("SaveToBuffer", [&] { saved = file.SaveToBuffer(vars, again, group, copy, Variant::Bytes(vars)); }) || saved != 0)
    return 0;
  TB back;
  Result reloaded = -1;
  Call("ReloadFromBuffer", [&] { reloaded = file.ReloadFromBuffer(back, again, group, copy, false); });
  Expect(reloaded == 0, "a buffer saved from reloaded values does not reload");
  Expect(back == vars, "a buffer saved from reloaded values reloads to other values");
  return 0;
}
