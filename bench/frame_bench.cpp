// SPDX-License-Identifier: Apache-2.0
// Identification, description store and host-service costs.
#include <benchmark/benchmark.h>

#include <string>

#include "zaq/demo/DemoUnits.h"
#include "zaq/machine/Dummy.h"
#include "zaq/machine/Machine.h"
#include "zaq/frame/PCInfo.h"
#include "zaq/services/Tools.h"

namespace {

// A full identification of the demo unit; link calls per run are reported.
void BM_ReadInfo(benchmark::State& state) {
  auto unit = zaq::demo::MakeDemoUnit("demo");
  // The log is off so that recording calls does not add to the timed work; the counters read after
  // the loop still count.
  unit->EnableLog(false);
  auto machine = zaq::Dummy().CreateMachine();
  machine->Upgrade(std::make_shared<zaq::DefaultUpgrade>());
  machine->Protocole(unit);
  for (auto _ : state) {
    machine->Invalidate();
    benchmark::DoNotOptimize(machine->ReadInfo());
  }
  // The counter holds the total over all iterations, and kAvgIterations divides it by their
  // number: 30 calls in 10 iterations show as 3.
  state.counters["GetInfo/run"] =
      benchmark::Counter(static_cast<double>(unit->Counters("GetInfo").calls),
                         benchmark::Counter::kAvgIterations);
  state.counters["Read/run"] = benchmark::Counter(static_cast<double>(unit->Counters("Read").calls),
                                                  benchmark::Counter::kAvgIterations);
  machine->Destroy();
}
BENCHMARK(BM_ReadInfo);

// The decimal digits of 1000 + i are put after "0x", so Key0 is written as 0x1000, which is 4096
// when read as hex, not 1000.
std::string Description(int keys) {
  std::string text = "// generated description\r\n";
  for (int i = 0; i < keys; ++i)
    text += "Key" + std::to_string(i) + " = 0x" + std::to_string(1000 + i) + "\r\n";
  text += "PagePreset[] = [17, 18, 19, 20]\r\n";
  return text;
}

void BM_PCInfoLoad(benchmark::State& state) {
  const std::string text = Description(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // A new object for each pass keeps one load from meeting the keys of the last; building and
    // destroying it is timed too.
    zaq::PCInfo info;
    benchmark::DoNotOptimize(info.AddFromBuffer(text));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PCInfoLoad)->Arg(100)->Arg(1000)->Arg(10000);

void BM_PCInfoLookup(benchmark::State& state) {
  zaq::PCInfo info;
  info.AddFromBuffer(Description(static_cast<int>(state.range(0))));
  // Keys count from 0, so the last one generated for an argument of 100 is Key99.
  const std::string key = "Key" + std::to_string(state.range(0) - 1);
  for (auto _ : state) benchmark::DoNotOptimize(info.Value(key));
}
BENCHMARK(BM_PCInfoLookup)->Arg(100)->Arg(10000);

void BM_SimReadLocation(benchmark::State& state) {
  zaq::sim::SimUnit unit;
  unit.EnableLog(false);
  // Fills 0x10000 bytes (64 KiB) of location 5, the same location and length the loop reads.
  unit.PokeBlock(5, 0, zaq::TB(0x10000, 0x5A));
  zaq::TB tb;
  for (auto _ : state) benchmark::DoNotOptimize(unit.Read(tb, 0, 0, 0, 0, 5, 0, 1, 0x10000, 1));
  state.SetBytesProcessed(state.iterations() * 0x10000);
}
BENCHMARK(BM_SimReadLocation);

void BM_CipherRoundTrip(benchmark::State& state) {
  zaq::TB data(static_cast<std::size_t>(state.range(0)));
  // The bytes repeat 0 to 96, so the zip step gets highly compressible data; 4096 bytes hold 42
  // full periods and 22 bytes more.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i % 97);
  const auto& files = *zaq::Tools().FileTools;
  for (auto _ : state) {
    auto sealed = files.ZipAndCrypt(data, "bench key");
    benchmark::DoNotOptimize(files.DeCryptAndDeZip(sealed, "bench key"));
  }
  // Counts the plain bytes once per pass, though each pass both seals and opens them.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CipherRoundTrip)->Arg(4096)->Arg(1 << 20);

}  // namespace
