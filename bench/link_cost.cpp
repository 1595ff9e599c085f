// SPDX-License-Identifier: Apache-2.0
// What each bulk operation costs in device-link round trips, the measure an
// engineer waits for on a real link (2 to 20 ms a call). For every operation
// and size the counters give the calls by member, the bytes moved, the lower
// bound (the distinct pages the operation read over the link plus the distinct pages whose
// bytes it changed: no operation can do with fewer calls) and the ratio of
// calls to that bound. The figures do not depend on the machine: one run of
// each case is enough.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>

#include "BenchStore.h"
#include "zaq/demo/DemoUnits.h"
#include "zaq/fat/FAT.h"
#include "zaq/machine/Dummy.h"
#include "zaq/machine/Machine.h"
#include "zaq/frame/PCInfo.h"
#include "zaq/services/Tools.h"
#include "zaq/presets/Preset.h"
#include "zaq/sim/SimUnit.h"
#include "zaq/tables/Actions.h"
#include "zaq/vars/DSPVars.h"
#include "zaq/vars/DSPVarsFile.h"

namespace {

using zaq::FAT;
using zaq::Result;
using zaq::TB;
using zaq::sim::SimUnit;

const char* const kMembers[] = {"Read", "CopyZAQDataToTB", "WWrite", "Copy", "CopyTBToZAQData"};

bool Reads(const std::string& member) { return member == "Read" || member == "CopyZAQDataToTB"; }

// The location a logged transfer works on.
void Locations(const SimUnit::Call& call, std::set<int>& read, std::set<int>& written) {
  if (call.member == "Read") read.insert(static_cast<int>(call.args[4]));
  if (call.member == "CopyZAQDataToTB") read.insert(static_cast<int>(call.args[0]));
  if (call.member == "WWrite") written.insert(static_cast<int>(call.args[4]));
  if (call.member == "CopyTBToZAQData") written.insert(static_cast<int>(call.args[0]));
  // A device copy moves bytes within the unit: nothing crosses the link, so
  // its source is no location read.
  if (call.member == "Copy") written.insert(static_cast<int>(call.args[4]));
}

// Runs `op` on a fresh copy of the unit prepared by `prepare`, once per
// iteration, and reports the link costs of the last run.
void Measure(benchmark::State& state, const std::function<void(SimUnit&)>& prepare,
             const std::function<Result(SimUnit&)>& op) {
  SimUnit prepared;
  prepare(prepared);
  const TB image = prepared.SaveImageBytes();
  std::map<std::string, SimUnit::Counter> counters;
  std::size_t bound = 0;
  for (auto _ : state) {
    state.PauseTiming();
    SimUnit unit;
    std::string why;
    unit.LoadImageBytes(image, why);
    unit.ClearLog();
    unit.ResetCounters();
    unit.EnableLog(true);
    state.ResumeTiming();
    const Result r = op(unit);
    state.PauseTiming();
    if (r != 0) state.SkipWithError(("the operation failed: " + std::to_string(r)).c_str());
    std::set<int> read, written, changed;
    for (const auto& call : unit.Log()) Locations(call, read, written);
    SimUnit before;
    before.LoadImageBytes(image, why);
    for (int loc : written)
      if (unit.PeekBlock(loc, 0, SimUnit::kLocationSize) != before.PeekBlock(loc, 0, SimUnit::kLocationSize))
        changed.insert(loc);
    bound = read.size() + changed.size();
    counters.clear();
    for (const char* member : kMembers) counters[member] = unit.Counters(member);
    state.ResumeTiming();
  }
  double calls = 0, bytesRead = 0, bytesWritten = 0;
  for (const auto& [member, counter] : counters) {
    state.counters[member] = static_cast<double>(counter.calls);
    calls += static_cast<double>(counter.calls);
    (Reads(member) ? bytesRead : bytesWritten) += static_cast<double>(counter.bytes);
  }
  state.counters["calls"] = calls;
  state.counters["bytes_read"] = bytesRead;
  state.counters["bytes_written"] = bytesWritten;
  state.counters["bound"] = static_cast<double>(bound);
  state.counters["ratio"] = bound == 0 ? 0 : calls / static_cast<double>(bound);
}

// ---- File tables of N files of 200 bytes ----

struct Linked {
  explicit Linked(SimUnit& unit) : machine(zaq::Dummy().CreateMachine()) {
    machine->Upgrade(std::make_shared<zaq::DefaultUpgrade>());
    // The unit lives on the caller's stack; the machine only borrows it.
    machine->Protocole(std::shared_ptr<SimUnit>(&unit, [](SimUnit*) {}));
  }
  ~Linked() { machine->Destroy(); }
  std::shared_ptr<FAT> Table(std::uint8_t loc) const {
    auto fat = std::make_shared<FAT>();
    fat->SetLink(machine);
    fat->Loc(loc);
    return fat;
  }
  std::shared_ptr<zaq::Machine> machine;
};

constexpr std::uint8_t kTableLoc = 0x40;
constexpr std::int32_t kFileSize = 200;

TB Pages(int files, std::int32_t entry) {
  const std::int32_t bytes = files * (kFileSize + entry) + 1000;
  TB pages;
  for (int p = 0; p <= bytes / 65000; ++p) pages.push_back(static_cast<std::uint8_t>(kTableLoc + p));
  return pages;
}

void MakeTable(SimUnit& unit, int files, bool fixed) {
  Linked linked(unit);
  auto fat = linked.Table(kTableLoc);
  std::uint8_t version = 1, defVersion = 1, flags = 0;
  TB loc = Pages(files, 55), temp = loc;
  std::int32_t nbDir = 8, nbFile = files, fixedSize = fixed ? kFileSize : 0;
  std::int16_t userDir = 0, userFile = 0;
  fat->CreateEmpty(version, loc, temp, nbDir, nbFile, defVersion, flags, "", userDir, userFile, fixedSize);
  TB specific(4, 0);
  for (int i = 0; i < files; ++i) {
    TB data(kFileSize, static_cast<std::uint8_t>(i));
    fat->AddFile("\\Logs\\File" + std::to_string(i), 0, specific, data);
  }
}

void BM_FatLoad(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Measure(state, [n](SimUnit& u) { MakeTable(u, n, false); },
          [](SimUnit& u) { return Linked(u).Table(kTableLoc)->ReadFat(); });
}
BENCHMARK(BM_FatLoad)->Arg(1)->Arg(10)->Arg(100)->Arg(500)->Iterations(1);

// Every file of the table, with its contents.
void BM_FatReadEveryFile(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Measure(state, [n](SimUnit& u) { MakeTable(u, n, false); },
          [](SimUnit& u) {
            Linked linked(u);
            auto fat = linked.Table(kTableLoc);
            std::string list;
            std::int32_t count = 0;
            if (Result r = fat->GetFileList(list, count); r != 0) return r;
            std::vector<std::string> names;
            for (std::string name; !list.empty();) {
              zaq::Tools().Standard->GetFromStringList(list, name);
              names.push_back(name);
            }
            std::vector<TB> data;
            return fat->ReadFilesToTB(names, data);
          });
}
BENCHMARK(BM_FatReadEveryFile)->Arg(1)->Arg(10)->Arg(100)->Arg(500)->Iterations(1);

// The time ReadFilesToTB takes on the host for every file of a loaded
// table, 100 files and a table of 594 slots over three pages: the
// names are found in one scan of the table, so the time grows with the files.
void BM_FatReadFilesToTBTime(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  SimUnit unit;
  MakeTable(unit, n, false);
  Linked linked(unit);
  auto fat = linked.Table(kTableLoc);
  std::string list;
  std::int32_t count = 0;
  // The table's slots hold a file split over a page boundary as two parts,
  // so 594 asked for leaves 592 held: the counter says how many were read.
  if (fat->GetFileList(list, count) != 0 || count < n - 4) {
    state.SkipWithError("the table does not hold the files");
    return;
  }
  std::vector<std::string> names;
  for (std::string name; !list.empty();) {
    zaq::Tools().Standard->GetFromStringList(list, name);
    names.push_back(name);
  }
  std::vector<TB> data;
  for (auto _ : state) {
    if (fat->ReadFilesToTB(names, data) != 0) state.SkipWithError("the read failed");
    benchmark::DoNotOptimize(data.data());
  }
  state.counters["files"] = static_cast<double>(names.size());
}
BENCHMARK(BM_FatReadFilesToTBTime)->Arg(100)->Arg(594)->Unit(benchmark::kMicrosecond);

// The first file of a loaded table: what the deletion itself costs.
Result DeleteOnALoadedTable(SimUnit& u) {
  Linked linked(u);
  auto fat = linked.Table(kTableLoc);
  if (Result r = fat->ReadFat(); r != 0) return r;
  u.ClearLog();
  u.ResetCounters();
  return fat->DeleteFile("\\Logs\\File0");
}

void BM_FatDeleteFirst(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Measure(state, [n](SimUnit& u) { MakeTable(u, n, false); },
          [](SimUnit& u) { return DeleteOnALoadedTable(u); });
}
BENCHMARK(BM_FatDeleteFirst)->Arg(1)->Arg(10)->Arg(100)->Arg(500)->Iterations(1);

// The same, by a host that keeps the change's record (the moved bytes are
// read once per location before anything moves).
void BM_FatDeleteFirstRecorded(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::filesystem::path app =
      std::filesystem::temp_directory_path() / ("zaq-bench-records-" + std::to_string(::getpid()));
  Measure(state, [n](SimUnit& u) { MakeTable(u, n, false); },
          [&app](SimUnit& u) {
            Linked linked(u);
            linked.machine->AppPath(app.string());
            auto fat = linked.Table(kTableLoc);
            if (Result r = fat->ReadFat(); r != 0) return r;
            u.ClearLog();
            u.ResetCounters();
            return fat->DeleteFile("\\Logs\\File0");
          });
  std::filesystem::remove_all(app);
}
BENCHMARK(BM_FatDeleteFirstRecorded)->Arg(1)->Arg(10)->Arg(100)->Arg(500)->Iterations(1);

void BM_FatDeleteFixed(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Measure(state, [n](SimUnit& u) { MakeTable(u, n, true); },
          [](SimUnit& u) { return DeleteOnALoadedTable(u); });
}
BENCHMARK(BM_FatDeleteFixed)->Arg(1)->Arg(10)->Arg(100)->Arg(500)->Iterations(1);

// ---- The demo unit's user store: 8 pages, as many slots as its entries allow, presets of 311 bytes (BenchStore.h) ----

// A backup folder of this run, removed when the run ends.
struct TempFolder {
  TempFolder() : path(std::filesystem::temp_directory_path() / ("zaq-bench-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

const std::string& BackupFolder() {
  static const TempFolder folder;
  static const std::string text = folder.path.string();
  return text;
}

int MakeStore(SimUnit& unit, int presets, bool backup) {
  return zaq::bench::MakeStore(unit, presets, backup ? BackupFolder() : std::string());
}

// An operation of the user store, on a machine that has identified the
// unit and loaded its variables first (not counted).
void MeasureStore(benchmark::State& state, bool backup, const std::function<Result(zaq::Preset&)>& op) {
  const int n = static_cast<int>(state.range(0));
  int held = 0;
  Measure(state, [n, backup, &held](SimUnit& u) { held = MakeStore(u, n, backup); },
          [&op](SimUnit& u) {
            zaq::bench::StoreMachine dm(zaq::bench::Borrowed(u));
            u.ClearLog();
            u.ResetCounters();
            return op(dm.User());
          });
  // The presets the store holds: a row beyond its slots holds fewer than it asks for.
  state.counters["presets"] = held;
  if (held != n) state.SkipWithError(("the store took " + std::to_string(held) + " presets").c_str());
}

void BM_StoreRead(benchmark::State& state) {
  MeasureStore(state, false, [](zaq::Preset& store) { return store.ReadFat(); });
}
BENCHMARK(BM_StoreRead)->Arg(1)->Arg(10)->Arg(100)->Arg(200)->Iterations(1);

void BM_SaveAllToPC(benchmark::State& state) {
  MeasureStore(state, false, [](zaq::Preset& store) { return store.SaveAllToPC(BackupFolder()); });
}
BENCHMARK(BM_SaveAllToPC)->Arg(1)->Arg(10)->Arg(100)->Arg(200)->Arg(400)->Arg(465)->Iterations(1);

void BM_RestoreAllFromPC(benchmark::State& state) {
  MeasureStore(state, true, [](zaq::Preset& store) {
    bool useFactory = true;
    return store.RestoreAllFromPC(BackupFolder(), useFactory);
  });
}
BENCHMARK(BM_RestoreAllFromPC)->Arg(1)->Arg(10)->Arg(100)->Arg(200)->Iterations(1);

// The demo unit's action table: its entries name user presets.
void BM_ReadActions(benchmark::State& state) {
  Measure(state,
          [](SimUnit& u) {
            std::string why;
            u.LoadImageBytes(zaq::demo::MakeDemoUnit("demo")->SaveImageBytes(), why);
          },
          [](SimUnit& u) {
            Linked linked(u);
            linked.machine->ReadInfo();
            linked.machine->ReadVars();
            u.ClearLog();
            u.ResetCounters();
            return linked.machine->Actions()->ReadActions();
          });
}
BENCHMARK(BM_ReadActions)->Iterations(1);

}  // namespace
