// SPDX-License-Identifier: Apache-2.0
// snapshot save and snapshot verify of the demo unit, on a unit image: the
// exact link calls the simulated unit counts, against the fewest a whole
// snapshot can take, and the time at a link delay of 20 ms a call, as a real
// link's round trip.
//
// The fewest: the calls of one identification with the variable table
// loaded (what `vars groups` makes, measured here on its own), then one
// call for each location the rest of the snapshot reads (the transfers
// after the identification, counted by the distinct location they read).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "zaqctl/App.h"
#include "zaqctl/session/Session.h"
#include "zaqctl/snapshot/SnapshotTake.h"

namespace {

namespace fs = std::filesystem;

// The exit status of a zaqctl run; `calls` gets the link calls --stats
// counts.
int Zaqctl(std::vector<std::string> args, long* calls = nullptr) {
  args.insert(args.begin(), {"zaqctl", "--stats"});
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  std::istringstream in;
  const int status = zaqctl::Run(static_cast<int>(argv.size()), argv.data(), out, err, in);
  std::smatch match;
  const std::string text = err.str();
  if (calls != nullptr)
    *calls = std::regex_search(text, match, std::regex("zaqctl: ([0-9]+) calls,")) ? std::stol(match[1]) : -1;
  return status;
}

class SnapshotImage {
 public:
  SnapshotImage() : folder_(fs::temp_directory_path() / ("zaq-snapshot-bench-" + std::to_string(::getpid()))) {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    ::setenv("ZAQ_HOME", (folder_ / "home").c_str(), 1);
    image_ = (folder_ / "unit.zaqunit").string();
    snapshot_ = (folder_ / "snapshot").string();
    ok_ = Zaqctl({"unit", "create", "--from", "demo", image_}) == 0 &&
          Zaqctl({"--unit", image_, "snapshot", "save", snapshot_}) == 0;
  }
  ~SnapshotImage() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  bool Ok() const { return ok_; }
  const std::string& Image() const { return image_; }
  const std::string& Snapshot() const { return snapshot_; }

 private:
  fs::path folder_;
  std::string image_, snapshot_;
  bool ok_ = false;
};

// The calls of a snapshot taken on the image: those of the identification
// with the variable table, and the locations read after it.
struct Calls {
  long identification = 0, locationsAfter = 0;
};

bool Count(const std::string& image, Calls& calls) {
  // The identification with the variable table, as a command that needs
  // nothing more makes it.
  if (Zaqctl({"--unit", image, "vars", "groups"}, &calls.identification) != 0) return false;
  zaqctl::GlobalOptions options;
  options.unit = image;
  options.readOnly = true;
  std::ostringstream err;
  auto session = zaqctl::Session::Open(options, err);
  if (!session || session->Simulated() == nullptr) return false;
  auto& unit = *session->Simulated();
  if (session->IdentifyWithVars(err) != 0) return false;
  unit.EnableLog(true);
  unit.ClearLog();
  zaqctl::Snapshot snapshot;
  if (zaqctl::TakeSnapshot(*session, snapshot, err) != 0) return false;
  std::set<std::int64_t> locations;
  // Read(a1, a2, a3, a4, loc, adr, ...) and CopyZAQDataToTB(loc, adr, count, ...).
  for (const auto& call : unit.Log()) {
    if (call.member == "Read" && call.args.size() > 4) locations.insert(call.args[4]);
    if (call.member == "CopyZAQDataToTB" && !call.args.empty()) locations.insert(call.args[0]);
  }
  calls.locationsAfter = static_cast<long>(locations.size());
  return session->Finish(err) == 0;
}

void Figures(benchmark::State& state, const SnapshotImage& unit, long made) {
  Calls calls;
  if (!Count(unit.Image(), calls)) return state.SkipWithError("the calls were not counted");
  const double fewest = static_cast<double>(calls.identification + calls.locationsAfter);
  state.counters["link_calls"] = static_cast<double>(made);
  state.counters["identification_calls"] = static_cast<double>(calls.identification);
  state.counters["fewest_calls"] = fewest;
  state.counters["goal_calls"] = 1.5 * fewest + 3;
}

void BM_SnapshotSave(benchmark::State& state) {
  SnapshotImage unit;
  if (!unit.Ok()) return state.SkipWithError("the image or its snapshot was not made");
  const std::string delay = std::to_string(state.range(0));
  long made = 0;
  for (auto _ : state)
    if (Zaqctl({"--unit", unit.Image(), "--link-delay", delay, "snapshot", "save", unit.Snapshot(), "--force"},
               &made) != 0)
      return state.SkipWithError("snapshot save failed");
  Figures(state, unit, made);
}
BENCHMARK(BM_SnapshotSave)->Arg(0)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_SnapshotVerify(benchmark::State& state) {
  SnapshotImage unit;
  if (!unit.Ok()) return state.SkipWithError("the image or its snapshot was not made");
  const std::string delay = std::to_string(state.range(0));
  long made = 0;
  for (auto _ : state)
    if (Zaqctl({"--unit", unit.Image(), "--link-delay", delay, "snapshot", "verify", unit.Snapshot()}, &made) != 0)
      return state.SkipWithError("snapshot verify found differences");
  Figures(state, unit, made);
}
BENCHMARK(BM_SnapshotVerify)->Arg(0)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
