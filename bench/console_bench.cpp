// What a request of zaqctl console costs beside the command it runs: the
// same command run in-process on a held session (parsing its command line
// and printing its JSON document included), and through the console over
// loopback HTTP. The page's live view of a group asks once a second.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <thread>

#include "zaqctl/App.h"
#include "zaqctl/Console.h"
#include "zaqctl/Session.h"

namespace {

std::unique_ptr<zaqctl::Session> OpenDemo() {
  zaqctl::GlobalOptions options;
  options.json = true;
  std::ostringstream err;
  return zaqctl::Session::Open(options, err);
}

const std::vector<std::string> kGet = {"vars", "get", "--", "Output_Level", "Band1_Gain", "Station_Name"};

void BM_CommandOnAHeldSession(benchmark::State& state) {
  auto session = OpenDemo();
  for (auto _ : state) {
    std::ostringstream out, err;
    std::istringstream in;
    if (zaqctl::RunOn(*session, kGet, out, err, in) != 0) state.SkipWithError("the command failed");
    benchmark::DoNotOptimize(out.str());
  }
}
BENCHMARK(BM_CommandOnAHeldSession)->Unit(benchmark::kMicrosecond);

void BM_ConsoleRequestOverLoopback(benchmark::State& state) {
  auto session = OpenDemo();
  zaqctl::Console console(*session);
  std::string why;
  if (!console.Open("127.0.0.1:0", why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  std::thread server([&console] {
    std::string ignored;
    console.Run(ignored);
  });
  httplib::Client client("127.0.0.1", console.Port());
  const httplib::Headers headers = {{"Cookie", "zaq_console_" + std::to_string(console.Port()) + "=" + console.Token()}};
  for (auto _ : state) {
    const auto r = client.Get("/api/vars/get?name=Output_Level&name=Band1_Gain&name=Station_Name", headers);
    if (!r || r->status != 200) state.SkipWithError("the request failed");
  }
  console.Stop();
  server.join();
}
BENCHMARK(BM_ConsoleRequestOverLoopback)->Unit(benchmark::kMicrosecond);

}  // namespace
