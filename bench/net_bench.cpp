// SPDX-License-Identifier: Apache-2.0
// The network link over loopback: how many calls a second it carries (the
// cost of the protocol, the encryption and the journal, without a slow
// line), and the wall time of a backup of the demo unit's user store when
// the server adds 20 ms to every call, as a real link's round trip would.
// The backup's calls are the same as on the unit itself (docs/FORMATS.md,
// "Round trips"); the wall time is what an engineer waits for.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "BenchStore.h"
#include "zaq/demo/DemoUnits.h"
#include "zaq/machine/Dummy.h"
#include "zaq/frame/IPreset.h"
#include "zaq/machine/Machine.h"
#include "zaq/services/HostObject.h"
#include "zaq/net/NetLink.h"
#include "zaq/server/UnitServer.h"

namespace {

using zaq::TB;

const char* const kMembers[] = {"Read", "WWrite", "Copy", "CopyTBToZAQData", "CopyZAQDataToTB", "GetInfo",
                                "ReadAutoError"};

// A unit served from a thread, from an image in a folder of its own.
class Served {
 public:
  Served(const zaq::sim::SimUnit& unit, std::chrono::milliseconds delay)
      : folder_(std::filesystem::temp_directory_path() / ("zaq-net-bench-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(folder_);
    options_.image = (folder_ / "unit.zaqunit").string();
    unit.SaveImage(options_.image);
    options_.key = zaq::net::UnitKey::Generate();
    options_.listen = "127.0.0.1:0";
    options_.callDelay = delay;
    std::string why;
    ok_ = server_.Open(options_, why) == 0;
    if (ok_) thread_ = std::thread([this] { server_.Run(why_); });
  }
  ~Served() {
    server_.Stop();
    if (thread_.joinable()) thread_.join();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  bool Ok() const { return ok_; }
  std::shared_ptr<zaq::net::NetLink> Link() const {
    zaq::net::NetLinkOptions o;
    o.address = server_.Address();
    o.key = options_.key;
    o.clientName = "bench";
    auto link = std::make_shared<zaq::net::NetLink>();
    return link->Connect(o) == 0 ? link : nullptr;
  }
  const std::filesystem::path& Folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  zaq::net::ServerOptions options_;
  zaq::net::UnitServer server_;
  std::thread thread_;
  std::string why_;
  bool ok_ = false;
};

// One call and its answer: a read of `range(0)` bytes.
void BM_NetReadCalls(benchmark::State& state) {
  Served served(*zaq::demo::MakeDemoUnit("demo"), std::chrono::milliseconds(0));
  auto link = served.Ok() ? served.Link() : nullptr;
  if (!link) return state.SkipWithError("no served unit");
  const auto count = static_cast<std::int32_t>(state.range(0));
  TB tb;
  for (auto _ : state)
    if (link->Read(tb, 0, 0, 0, 0, 0x50, 0, 1, count, 1) != 0) return state.SkipWithError(link->LastError().c_str());
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_NetReadCalls)->Arg(16)->Arg(4096)->Arg(65536)->UseRealTime();

// A write is acknowledged once the journal has it on the disk.
void BM_NetWriteCalls(benchmark::State& state) {
  Served served(*zaq::demo::MakeDemoUnit("demo"), std::chrono::milliseconds(0));
  auto link = served.Ok() ? served.Link() : nullptr;
  if (!link) return state.SkipWithError("no served unit");
  TB tb(static_cast<std::size_t>(state.range(0)), 0x5A);
  for (auto _ : state)
    if (link->WWrite(0, 0, 0, 1, 0x70, 0, 1, tb) != 0) return state.SkipWithError(link->LastError().c_str());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NetWriteCalls)->Arg(16)->Arg(4096)->UseRealTime();

// The backup of a served unit's user store (`SaveAllToPC`) with 20 ms
// added to every call. Identification comes first and is not timed.
void BackupAt20ms(benchmark::State& state, const zaq::sim::SimUnit& unit, bool benchStore) {
  Served served(unit, std::chrono::milliseconds(20));
  double calls = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto link = served.Ok() ? served.Link() : nullptr;
    if (!link) return state.SkipWithError("no served unit");
    auto machine = zaq::Dummy().CreateMachine();
    std::unique_ptr<zaq::bench::StoreMachine> store;
    zaq::IPreset* user = nullptr;
    if (benchStore) {
      store = std::make_unique<zaq::bench::StoreMachine>(link);
      user = &store->User();
    } else {
      machine->Upgrade(std::make_shared<zaq::DefaultUpgrade>());
      machine->Protocole(link);
      if (machine->ReadInfo() != 0 || machine->ReadVars() != 0) return state.SkipWithError("no identification");
      user = machine->UserPresets().get();
    }
    link->ResetCounters();
    const std::string folder = (served.Folder() / "backup").string();
    std::filesystem::create_directories(folder);
    state.ResumeTiming();
    const zaq::Result r = user->SaveAllToPC(folder);
    state.PauseTiming();
    if (r != 0) return state.SkipWithError("the backup failed");
    calls = 0;
    for (const char* member : kMembers) {
      state.counters[member] = static_cast<double>(link->Counters(member).calls);
      calls += static_cast<double>(link->Counters(member).calls);
    }
    machine->Destroy();
    state.ResumeTiming();
  }
  state.counters["calls"] = calls;
}

// The demo unit as it ships: five user presets in two pages.
void BM_NetBackupDemoAt20ms(benchmark::State& state) { BackupAt20ms(state, *zaq::demo::MakeDemoUnit("demo"), false); }
BENCHMARK(BM_NetBackupDemoAt20ms)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The store of the link-cost figures with N presets, whose calls before the
// batching docs/FORMATS.md ("Round trips") gives.
void BM_NetBackupStoreAt20ms(benchmark::State& state) {
  zaq::sim::SimUnit unit;
  zaq::bench::MakeStore(unit, static_cast<int>(state.range(0)));
  BackupAt20ms(state, unit, true);
}
BENCHMARK(BM_NetBackupStoreAt20ms)->Arg(1)->Arg(10)->Arg(100)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
