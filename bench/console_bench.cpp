// SPDX-License-Identifier: Apache-2.0
// What a request of zaqctl console costs beside the command it runs: the
// same command run in-process on a held session (parsing its command line
// and printing its JSON document included), and through the console over
// loopback HTTP. The page's live view of a group asks once a second.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <sstream>
#include <thread>

#include "zaqctl/App.h"
#include "zaqctl/console/Console.h"
#include "zaqctl/session/Session.h"

// The heap a body costs: operator new counts the bytes held, and their
// peak, while a benchmark asks it to; otherwise it only allocates.
namespace {
std::atomic<bool> tracking{false};
std::atomic<std::int64_t> heldBytes{0}, peakBytes{0};

void Held(std::int64_t change) {
  const std::int64_t now = heldBytes.fetch_add(change, std::memory_order_relaxed) + change;
  for (std::int64_t peak = peakBytes.load(std::memory_order_relaxed);
       now > peak && !peakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed);) {
  }
}
}  // namespace

void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  if (tracking.load(std::memory_order_relaxed)) Held(static_cast<std::int64_t>(malloc_usable_size(p)));
  return p;
}
void operator delete(void* p) noexcept {
  if (p != nullptr && tracking.load(std::memory_order_relaxed)) Held(-static_cast<std::int64_t>(malloc_usable_size(p)));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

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

// A body as the console takes it apart, in the process: refused past its
// depth or count of values, or the largest one the API takes, given to a
// command that then fails at once (no preset of that name). The counters
// give the body's size and the peak of the heap one request held beyond
// what it held before.
void BM_ConsoleBody(benchmark::State& state, const std::string& path, const std::string& body, int status) {
  auto session = OpenDemo();
  zaqctl::Console console(*session);
  httplib::Request request;
  request.method = "POST";
  request.path = path;
  request.body = body;
  request.set_header("Content-Type", "application/json");
  for (auto _ : state) {
    httplib::Response response;
    console.Serve(request, response);
    if (response.status != status) state.SkipWithError(("answered " + std::to_string(response.status)).c_str());
  }
  heldBytes = 0;
  peakBytes = 0;
  tracking = true;
  {
    httplib::Response response;
    console.Serve(request, response);
  }
  tracking = false;
  state.counters["body_bytes"] = static_cast<double>(body.size());
  state.counters["peak_heap_bytes"] = static_cast<double>(peakBytes.load());
}

std::string ManyValues() {
  std::string body = R"({"lines":[0)";
  while (body.size() < (1u << 20) - 4) body += ",0";
  return body + "]}";
}

BENCHMARK_CAPTURE(BM_ConsoleBody, deep_MiB, "/api/presets/rm", std::string(1u << 20, '['), 400)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ConsoleBody, values_MiB, "/api/schedule/load-lines", ManyValues(), 400)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ConsoleBody, one_field_MiB, "/api/presets/rm",
                  R"({"preset":"\\)" + std::string((1u << 20) - 16, 'A') + R"("})", 422)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ConsoleBody, largest_put, "/api/vars/set",
                  R"({"name":"No_Such","hex":")" + std::string(2 * 65535, '0') + R"("})", 422)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
