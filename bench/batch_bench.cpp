// SPDX-License-Identifier: Apache-2.0
// Ten zaqctl commands on one unit image: run one by one, each its own
// contact (open, lock, identify, load the variable table, save), against
// the same ten in one batch. The link calls are exact counters; the time
// is at a link delay of 20 ms a call, as a real link's round trip.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "zaqctl/App.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::vector<std::string>> kCommands = {
    {"vars", "groups"},          {"vars", "get", "Output_Level"}, {"vars", "set", "Output_Level", "0C80"},
    {"vars", "get", "Station_Name"}, {"presets", "ls"},           {"files", "ls", "/PCInfo"},
    {"actions", "show"},         {"schedule", "show"},            {"passwords", "show"},
    {"fat", "show", "--loc", "0x30"}};

// The link calls --stats counts (none for a command that opens no unit),
// or -1 when the command failed.
long Zaqctl(std::vector<std::string> args, const std::string& input = "") {
  args.insert(args.begin(), {"zaqctl", "--stats"});
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  std::istringstream in(input);
  if (zaqctl::Run(static_cast<int>(argv.size()), argv.data(), out, err, in) != 0) return -1;
  std::smatch match;
  const std::string text = err.str();
  if (!std::regex_search(text, match, std::regex("zaqctl: ([0-9]+) calls,"))) return 0;
  return std::stol(match[1]);
}

class BatchImage {
 public:
  BatchImage() : folder_(fs::temp_directory_path() / ("zaq-batch-bench-" + std::to_string(::getpid()))) {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    ::setenv("ZAQ_HOME", (folder_ / "home").c_str(), 1);
    image_ = (folder_ / "unit.zaqunit").string();
    ok_ = Zaqctl({"unit", "create", "--from", "demo", image_}) >= 0;
  }
  ~BatchImage() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  bool Ok() const { return ok_; }
  const std::string& Image() const { return image_; }

 private:
  fs::path folder_;
  std::string image_;
  bool ok_ = false;
};

void BM_TenCommandsOneByOne(benchmark::State& state) {
  BatchImage unit;
  if (!unit.Ok()) return state.SkipWithError("the image was not made");
  const std::string delay = std::to_string(state.range(0));
  long calls = 0;
  for (auto _ : state) {
    calls = 0;
    for (auto command : kCommands) {
      command.insert(command.begin(), {"--unit", unit.Image(), "--link-delay", delay});
      const long made = Zaqctl(command);
      if (made < 0) return state.SkipWithError("a command failed");
      calls += made;
    }
  }
  state.counters["link_calls"] = static_cast<double>(calls);
}
BENCHMARK(BM_TenCommandsOneByOne)->Arg(0)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_TenCommandsInOneBatch(benchmark::State& state) {
  BatchImage unit;
  if (!unit.Ok()) return state.SkipWithError("the image was not made");
  std::string lines;
  for (const auto& command : kCommands) {
    for (const auto& word : command) lines += word + " ";
    lines += "\n";
  }
  long calls = 0;
  for (auto _ : state) {
    calls = Zaqctl({"--unit", unit.Image(), "--link-delay", std::to_string(state.range(0)), "batch", "-"}, lines);
    if (calls < 0) return state.SkipWithError("the batch failed");
  }
  state.counters["link_calls"] = static_cast<double>(calls);
}
BENCHMARK(BM_TenCommandsInOneBatch)->Arg(0)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
