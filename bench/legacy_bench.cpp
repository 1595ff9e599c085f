// SPDX-License-Identifier: Apache-2.0
// The legacy generation: loading the variable tables through the flat file
// table and the virtual table, reading the preset grids, and replacing a
// file of the flat table. Link calls per run are reported beside the time.
#include <benchmark/benchmark.h>

#include <string>

#include "zaq/demo/DemoUnits.h"
#include "zaq/fat/FATOld.h"
#include "zaq/machine/Dummy.h"
#include "zaq/frame/IPreset.h"
#include "zaq/machine/Machine.h"
#include "zaq/frame/PCInfo.h"

namespace {

struct LegacyMachine {
  LegacyMachine() : unit(zaq::demo::MakeDemoUnit("demo-legacy")), machine(zaq::Dummy().CreateMachine()) {
    unit->EnableLog(false);
    machine->Upgrade(std::make_shared<zaq::DefaultUpgrade>());
    machine->Protocole(unit);
    machine->ReadInfo();  // ends at the description step, as on every legacy unit
    machine->Info()->AddFromBuffer(zaq::demo::LegacyHostDescription("PT01"));
    unit->ResetCounters();
  }
  ~LegacyMachine() { machine->Destroy(); }
  void Report(benchmark::State& state) const {
    for (const char* member : {"Read", "CopyZAQDataToTB", "WWrite", "Copy", "CopyTBToZAQData"})
      state.counters[std::string(member) + "/run"] =
          benchmark::Counter(static_cast<double>(unit->Counters(member).calls), benchmark::Counter::kAvgIterations);
  }
  std::shared_ptr<zaq::sim::SimUnit> unit;
  std::shared_ptr<zaq::Machine> machine;
};

// "VARSTAB" and "HARDREGS" from the flat table, every group placed through
// the virtual table.
void BM_LegacyReadVars(benchmark::State& state) {
  LegacyMachine legacy;
  for (auto _ : state) benchmark::DoNotOptimize(legacy.machine->ReadVars(true));
  legacy.Report(state);
}
BENCHMARK(BM_LegacyReadVars);

// The user store's four locations: signatures, 60 slot headers, folder tables.
void BM_PresetOldReadFat(benchmark::State& state) {
  LegacyMachine legacy;
  auto store = legacy.machine->UserPresets();
  for (auto _ : state) {
    store->Invalidate();
    benchmark::DoNotOptimize(store->ReadFat());
  }
  legacy.Report(state);
}
BENCHMARK(BM_PresetOldReadFat);

// Replacing the first file of the flat table: the data of every later file
// moves down (one device copy) and the new data goes to the end. Each run
// replaces whichever file is first by then, all files taking the size given.
void BM_FatOldReplaceFirstFile(benchmark::State& state) {
  LegacyMachine legacy;
  auto table = std::dynamic_pointer_cast<zaq::FATOld>(legacy.machine->PCFiles());
  table->ReadFat();
  const zaq::TB data(static_cast<std::size_t>(state.range(0)), 0x5A);
  zaq::TB specific(4, 0);
  for (auto _ : state) {
    zaq::TB copy = data;
    const std::string first = table->Entries().front().Name;
    benchmark::DoNotOptimize(table->AddFile("\\" + first, 0, specific, copy));
  }
  legacy.Report(state);
}
BENCHMARK(BM_FatOldReplaceFirstFile)->Arg(1024)->Arg(8192);

}  // namespace
