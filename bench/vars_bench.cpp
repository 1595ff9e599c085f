// SPDX-License-Identifier: Apache-2.0
// Variable tables: loading large text and binary tables, and name lookup by
// binary search (sorted tables) and by scan (after an appending load).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zaq/machine/Dummy.h"
#include "zaq/machine/Machine.h"
#include "zaq/frame/PCInfo.h"
#include "zaq/frame/Variant.h"
#include "zaq/sim/SimUnit.h"
#include "zaq/vars/DSPVars.h"

namespace {

// Times how long DSPVars takes to load generated variable tables and to find a name in them. The
// text or binary table is built in memory before the timed loop, and a Rig links the variables
// object to a machine on a simulated unit. Each benchmark then times either the load or FindVar,
// which the derived class makes public for the loops. The table builders and the lookups share
// VarName, so the names searched for are the names loaded.
class BenchVars : public zaq::DSPVars {
 public:
  using zaq::DSPVars::FindVar;
};

// Names in table order: the zero-padded number keeps them ascending.
std::string VarName(int i) {
  // Numbers may have at most six digits: 42 gives Var_000042, while a seventh digit would wrap the
  // unsigned pad count and make the string constructor throw.
  std::string digits = std::to_string(i);
  return "Var_" + std::string(6 - digits.size(), '0') + digits;
}

constexpr int kGroups = 5;

// A text table of n variables spread over five groups, as 2-byte characters.
zaq::TB TextTable(int n) {
  std::string text = ":FILETYPE;1\r\n:GROUPS\r\n";
  for (int g = 0; g < kGroups; ++g)
    text += std::to_string(g) + ";Group" + std::to_string(g) + ";" + std::to_string(0x10 + g) + ";&H0000;" +
            std::to_string(n) + "\r\n";
  text += ":VARS\r\n";
  for (int i = 0; i < n; ++i) {
    // Variables are dealt to the groups in turn: variable 7 goes to group 2 at position 1, offset
    // 2. The names still ascend down the file.
    const int g = i % kGroups;
    const int pos = i / kGroups;
    text += VarName(i) + ";2;" + std::to_string(0x10 + g) + ";" + std::to_string(2 * pos) + ";" + std::to_string(g) +
            ";" + std::to_string(pos) + ";0\r\n";
  }
  zaq::TB wide;
  wide.reserve(text.size() * 2);
  for (char c : text) {
    // The text is plain ASCII, so a zero high byte after each character makes it little-endian
    // UTF-16.
    wide.push_back(static_cast<std::uint8_t>(c));
    wide.push_back(0);
  }
  return wide;
}

void PutCoded(zaq::TB& out, const std::string& text) {
  // The length goes first, low byte first, in two bytes, so a text may have at most 65535
  // characters.
  out.push_back(static_cast<std::uint8_t>(text.size() & 0xFF));
  out.push_back(static_cast<std::uint8_t>(text.size() >> 8));
  out.insert(out.end(), text.begin(), text.end());
}

// A binary table of n variables over the five fixed groups; within each
// virtual location the addresses chain from 0.
zaq::TB BinaryTable(int n, const std::string& signature, int first = 0) {
  static constexpr std::uint8_t kCodes[kGroups] = {0x20, 0x40, 0x60, 0xA0, 0xB0};
  zaq::TB out(signature.begin(), signature.end());
  PutCoded(out, "bench");
  for (int i = first; i < first + n; ++i) {
    const int g = i % kGroups;
    const int k = i / kGroups;
    // A location takes 4096 variables of 2 bytes before the next one starts: variable 20480 is the
    // 4097th of group 0 and lands at 0x21, address 0. The base codes lie at least 16 apart, so the
    // groups never share a location.
    const auto loc = static_cast<std::uint8_t>(kCodes[g] + (k / 4096) % 16);
    const auto adr = static_cast<std::uint32_t>(2 * (k % 4096));
    // Variable 7 becomes 00 00, address 02 00 00 00, location 60, then 02 00 and the
    // length-prefixed name.
    out.insert(out.end(), {0, 0});
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(adr >> shift));
    out.insert(out.end(), {loc, 2, 0});
    PutCoded(out, VarName(i));
  }
  return out;
}

struct Rig {
  Rig() {
    machine->Upgrade(std::make_shared<zaq::DefaultUpgrade>());
    machine->Protocole(unit);
    unit->EnableLog(false);
    // No Rig runs ReadInfo, so these two values are put into Info by hand.
    machine->Info()->Value("VirtualTableLoc", zaq::Variant::Byte(0x05));
    machine->Info()->Value("VirtualTableAdr", zaq::Variant::Long(0x0100));
    vars->LinkMachine(machine);
  }
  ~Rig() {
    // The variables are linked to the machine, so they are taken down first.
    vars->Destroy();
    machine->Destroy();
  }
  std::shared_ptr<zaq::sim::SimUnit> unit = std::make_shared<zaq::sim::SimUnit>();
  std::shared_ptr<zaq::Machine> machine = zaq::Dummy().CreateMachine();
  std::shared_ptr<BenchVars> vars = std::make_shared<BenchVars>();
};

void BM_VarsCreateV1(benchmark::State& state) {
  Rig rig;
  const int n = static_cast<int>(state.range(0));
  const zaq::TB table = TextTable(n);
  for (auto _ : state) {
    if (rig.vars->CreateDspVarsV1(table) != 0) state.SkipWithError("text table refused");
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(table.size()));
}
BENCHMARK(BM_VarsCreateV1)->Arg(3000)->Arg(30000)->Unit(benchmark::kMillisecond);

void BM_VarsCreateV0(benchmark::State& state) {
  Rig rig;
  const int n = static_cast<int>(state.range(0));
  const zaq::TB table = BinaryTable(n, "KZN VTCD FILE 02");
  for (auto _ : state) {
    if (rig.vars->CreateDspVarsV0(table) != 0) state.SkipWithError("binary table refused");
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_VarsCreateV0)->Arg(3000)->Arg(30000)->Unit(benchmark::kMillisecond);

// Every name of a sorted 30,000-variable table, looked up in turn.
void BM_VarsFindVarSorted(benchmark::State& state) {
  Rig rig;
  constexpr int n = 30000;
  if (rig.vars->CreateDspVarsV1(TextTable(n)) != 0) state.SkipWithError("text table refused");
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.push_back(VarName(i));
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(rig.vars->FindVar(names[next]));
    if (++next == names.size()) next = 0;
  }
}
BENCHMARK(BM_VarsFindVarSorted);

// After an appending load the list is scanned; the cost grows with the index.
void BM_VarsFindVarScan(benchmark::State& state) {
  Rig rig;
  constexpr int n = 30000;
  // The second table starts at number n, so its ten names follow on without repeating one.
  if (rig.vars->CreateDspVarsV0(BinaryTable(n, "KZN VTCD FILE 02")) != 0 ||
      rig.vars->CreateDspVarsV0(BinaryTable(10, "KZN HDCD FILE 02", n), false) != 0)
    state.SkipWithError("binary table refused");
  const std::string name = VarName(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(rig.vars->FindVar(name));
}
// The first, a middle and the last of the 30010 entries.
BENCHMARK(BM_VarsFindVarScan)->Arg(0)->Arg(15000)->Arg(30009);

}  // namespace
