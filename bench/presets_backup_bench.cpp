// SPDX-License-Identifier: Apache-2.0
// zaqctl presets backup as an engineer runs it, the whole command: the
// command line parsed, the unit image opened and locked, the unit
// identified, every user preset read and written to the PC folder, the
// image let go. The image holds N presets in ten folders; the folder is
// made empty before each run, or holds the backup of the run before and is
// replaced whole (--force). The PC side is where the durable writes cost.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "zaqctl/App.h"

namespace {

namespace fs = std::filesystem;

int Zaqctl(std::vector<std::string> args) {
  args.insert(args.begin(), "zaqctl");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  std::istringstream in;
  return zaqctl::Run(static_cast<int>(argv.size()), argv.data(), out, err, in);
}

// A unit image of the demo unit whose user store holds `presets` copies of
// one of its presets, in a folder of its own that goes when it does.
class BackupImage {
 public:
  explicit BackupImage(int presets)
      : folder_(fs::temp_directory_path() / ("zaq-backup-bench-" + std::to_string(::getpid()))) {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    ::setenv("ZAQ_HOME", (folder_ / "home").c_str(), 1);
    image_ = (folder_ / "unit.zaqunit").string();
    const std::string preset = (folder_ / "jazz.pst").string();
    ok_ = Zaqctl({"unit", "create", "--from", "demo", image_}) == 0 &&
          Zaqctl({"--unit", image_, "presets", "export", "\\Evening Jazz", preset}) == 0 &&
          Zaqctl({"--unit", image_, "presets", "format", "--yes", "--dirs", "16", "--files", "256"}) == 0;
    for (int i = 0; ok_ && i < presets; ++i)
      ok_ = Zaqctl({"--unit", image_, "presets", "import", preset,
                    "\\Folder" + std::to_string(i % 10) + "\\Preset " + std::to_string(i), "--use-factory"}) == 0;
  }
  ~BackupImage() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  bool Ok() const { return ok_; }
  const std::string& Image() const { return image_; }
  std::string Backup() const { return (folder_ / "backup").string(); }

 private:
  fs::path folder_;
  std::string image_;
  bool ok_ = false;
};

void BM_ZaqctlBackupIntoAnEmptyFolder(benchmark::State& state) {
  BackupImage unit(static_cast<int>(state.range(0)));
  if (!unit.Ok()) return state.SkipWithError("the image was not made");
  const std::string backup = unit.Backup();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(backup);
    fs::create_directories(backup);
    state.ResumeTiming();
    if (Zaqctl({"--unit", unit.Image(), "presets", "backup", backup}) != 0)
      return state.SkipWithError("the backup failed");
  }
}
BENCHMARK(BM_ZaqctlBackupIntoAnEmptyFolder)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ZaqctlBackupReplacingTheLastOne(benchmark::State& state) {
  BackupImage unit(static_cast<int>(state.range(0)));
  if (!unit.Ok()) return state.SkipWithError("the image was not made");
  const std::string backup = unit.Backup();
  if (Zaqctl({"--unit", unit.Image(), "presets", "backup", backup}) != 0)
    return state.SkipWithError("the first backup failed");
  for (auto _ : state)
    if (Zaqctl({"--unit", unit.Image(), "presets", "backup", backup, "--force"}) != 0)
      return state.SkipWithError("the backup failed");
}
BENCHMARK(BM_ZaqctlBackupReplacingTheLastOne)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
