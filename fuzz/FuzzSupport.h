// SPDX-License-Identifier: Apache-2.0
// What the fuzz targets share: the layout of their inputs, the contract
// checks that stop a run, and demo units built once and put back between
// inputs. Every target is built twice: against libFuzzer (make fuzz) and
// against Replay.cpp, which feeds it the kept corpus in the test suite.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zaq/machine/Machine.h"
#include "zaq/services/HostObject.h"
#include "zaq/services/Types.h"
#include "zaq/sim/SimUnit.h"
#include "zaq/tables/Actions.h"
#include "zaq/tables/TableSupport.h"
#include "zaq/vars/DSPVars.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace zaq::fuzz {

// The input being replayed, named in a broken contract's message; empty
// under libFuzzer, which names the input itself.
extern std::string currentInput;

// A broken contract: prints `what` and aborts, which libFuzzer and the
// replay both count as a defect.
[[noreturn]] void Broken(const std::string& what);
inline void Expect(bool condition, const std::string& what) {
  if (!condition) Broken(what);
}

// Runs one call of the component. A RunTimeError (or an allocation the
// machine refuses) is a normal outcome and gives false; any other exception
// leaving the call is a defect.
bool Call(const char* name, const std::function<void()>& body);

// Loads a table from `text` as the image text of a PC file image, sealed
// with the table file key so that the parser behind the seal is reached.
template <typename Table>
Result LoadSealedImage(Table& table, const std::string& text) {
  TB image = tables::SealImageText(text, TableFileKey());
  Result r = -1;
  Call("LoadFromFile", [&] { r = table.LoadFromFile(image); });
  return r;
}

// The contract of a table that loaded from a PC file image: its image text
// reads back as the same table (`held` gives what the table holds, `same`
// compares two of them), and reading it back leaves the text as it was.
template <typename Table, typename Held, typename Same>
void ExpectImageReadsBack(Table& table, Held held, Same same) {
  std::string text, again;
  Expect(table.ImageText(text) == 0, "a table loaded from an image has no image");
  const auto loaded = held();
  Expect(table.ApplyImageText(text) == 0, "the image of a loaded table does not read back");
  Expect(same(held(), loaded), "the image of a loaded table reads back as another table");
  Expect(table.ImageText(again) == 0 && again == text, "the image of a loaded table changes when read back");
}

// Two lists hold the same items in the same order, as `same` compares two.
template <typename Item, typename Same>
bool SameItems(const std::vector<Item>& a, const std::vector<Item>& b, Same same) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), same);
}

// Two action entries do the same (an entry of no type, whatever it holds).
inline bool SameAction(const tAction& a, const tAction& b) {
  if (a.Type != b.Type) return false;
  return a.Type == AT_None || (a.Oper == b.Oper && a.LinkName == b.LinkName && a.Data == b.Data && a.Option == b.Option);
}

// The contract of a replacement of a table from its line form: one that is
// refused leaves the table (`held` gives what it holds, `same` compares)
// and the location it keeps on `unit` as they were. The replacement's result.
template <typename Held, typename Same>
Result ExpectRefusalChangesNothing(const sim::SimUnit& unit, std::uint8_t loc, Held held, Same same,
                                   const std::function<Result()>& replace) {
  const auto before = held();
  const TB unitBefore = unit.PeekBlock(loc, 0, sim::SimUnit::kLocationSize);
  Result replaced = -1;
  Call("ReplaceAll", [&] { replaced = replace(); });
  if (replaced != 0) {
    Expect(same(held(), before), "a refused replacement changed the table");
    Expect(unit.PeekBlock(loc, 0, sim::SimUnit::kLocationSize) == unitBefore, "a refused replacement wrote to the unit");
  }
  return replaced;
}

// Inputs with several parts separate them with this marker; a mutation
// seldom makes or breaks one, so the parts stay apart while they change.
inline constexpr std::string_view kSeparator = "<zaq>";
std::vector<std::string> Parts(const std::uint8_t* data, std::size_t size);
std::string Join(const std::vector<std::string>& parts);

// One byte of a control part, 0 past its end.
inline std::uint8_t ControlByte(const std::string& control, std::size_t i) {
  return i < control.size() ? static_cast<std::uint8_t>(control[i]) : 0;
}

// The lines of a part, split at LF (a CR stays in its line).
std::vector<std::string> Lines(const std::string& part);

// Unit patches: parts that change a unit before a target works on it.
//   'M' loc adrHigh adrLow bytes...   memory from (loc, adr) upwards
//   'I' itemHigh itemLow bytes...     an identification item's answer
// Other parts are the target's own and are handed back in order.
std::vector<std::string> ApplyPatches(sim::SimUnit& unit, const std::vector<std::string>& parts);
// The patch parts that give a location's bytes as `unit` holds them: the
// erased tail below 0xFFFF is left out and the byte at 0xFFFF is its own part.
std::vector<std::string> LocationPatches(const sim::SimUnit& unit, std::uint8_t loc);
// The patch part of `count` bytes of `unit` from (loc, adr).
std::string RangePatch(const sim::SimUnit& unit, std::uint8_t loc, std::int32_t adr, std::int32_t count);
std::string ItemPatch(std::int16_t item, const TB& value);

// A demo unit built once; Restore puts its memory, identification items and
// virtual table back after a target (or an input's patches) changed them.
class UnitSnapshot {
 public:
  // `prepare`, when given, changes the demo unit before it is kept.
  explicit UnitSnapshot(const std::string& demoName, const std::function<void(sim::SimUnit&)>& prepare = {});
  std::shared_ptr<sim::SimUnit> Unit() const { return unit_; }
  void Restore() const;

 private:
  std::shared_ptr<sim::SimUnit> unit_;
  std::vector<std::pair<int, TB>> locations_;
  std::map<std::int16_t, TB> items_;
  std::optional<std::pair<std::uint8_t, std::int32_t>> virtualTable_;
};

// The host object of the targets: its sink keeps nothing (a target runs
// millions of inputs on one Machine) but checks that every report carries
// a failure code, which the failing operation then returns.
class FuzzHost : public UpgradeHost {
 public:
  ErrorSink* Error() override { return &sink_; }

 private:
  class Sink : public ErrorSink {
   public:
    Result SetError(const ReportingObject& source, Result& code, std::string& text) override;
  } sink_;
};

// What a store target sees of a table or store: path -> (the result of
// reading it, the data read); and the first entry where two differ, told
// for the message of a broken contract.
using Listing = std::map<std::string, std::pair<Result, TB>>;
std::string Difference(const Listing& expected, const Listing& actual);

// Deletes \Logs of the demo unit's PC file table with the power cut after
// the change mark and the first move: the table is left cut short. A host
// folder `app` ("" for none) keeps the change's record.
void CutDemoDeletion(sim::SimUnit& unit, const std::string& app);

// Erases every location of `unit` and forgets its identification items.
void Blank(sim::SimUnit& unit);

// A Machine on `unit` with a FuzzHost.
std::shared_ptr<Machine> MachineOn(const std::shared_ptr<sim::SimUnit>& unit);

// A Machine that identified `unit` and loaded its variables; a failure
// there is a fault of the target (its template), not of the input.
std::shared_ptr<Machine> ReadyMachine(const std::shared_ptr<sim::SimUnit>& unit);

// Walks a variable table as a host would, whether its load succeeded or
// stopped part way (what was built stays): every lookup, value and place
// answers without a crash. In a table that loaded (`loaded`) every placed
// variable is in a group and every group lists only variables it holds.
void CheckVarTable(DSPVars& vars, bool loaded);

}  // namespace zaq::fuzz
