// SPDX-License-Identifier: Apache-2.0
// zaqctl serve: one unit image served over the network until SIGINT or
// SIGTERM, and the unit keys that let clients in.
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <sstream>

#include "zaq/services/ResultCodes.h"
#include "zaq/net/UnitKey.h"
#include "zaq/server/UnitServer.h"
#include "zaqctl/commands/Commands.h"
#include "zaqctl/session/ChangeLog.h"
#include "zaqctl/session/ImageLock.h"

namespace zaqctl {
namespace {

std::atomic<zaq::net::UnitServer*> running{nullptr};

// Stop() is safe in a signal handler: the server finishes the call in
// progress, saves the image and Run() returns.
extern "C" void OnStop(int) {
  if (zaq::net::UnitServer* server = running.load()) server->Stop();
}

// The handlers of SIGINT and SIGTERM while a server runs, and the ones
// before them after it.
class StopOnSignals {
 public:
  explicit StopOnSignals(zaq::net::UnitServer& server) {
    running.store(&server);
    struct sigaction action {};
    action.sa_handler = OnStop;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &int_);
    ::sigaction(SIGTERM, &action, &term_);
  }
  ~StopOnSignals() {
    ::sigaction(SIGINT, &int_, nullptr);
    ::sigaction(SIGTERM, &term_, nullptr);
    running.store(nullptr);
  }
  StopOnSignals(const StopOnSignals&) = delete;
  StopOnSignals& operator=(const StopOnSignals&) = delete;

 private:
  struct sigaction int_ {}, term_ {};
};

int NewKey(const std::string& path, bool json, std::ostream& out, std::ostream& err) {
  zaq::net::UnitKey key;
  std::string why;
  if (zaq::Result r = zaq::net::MakeKeyFile(path, key, why); r != 0) {
    err << "zaqctl: failed: " << why << " (" << zaq::DescribeCode(r) << ")\n";
    return kExitFailure;
  }
  if (json)
    PrintJson(out, {{"key_file", path}});
  else
    out << "wrote a new unit key to " << path
        << " (readable by its owner only): give it to the server (zaqctl serve --key) and to every client "
           "(--unit-key)\n";
  return kExitOk;
}

// The serial number and product of the image, for the records of the
// sessions that write to it: identified once, before it is served.
void IdentifyServed(const GlobalOptions& options, ChangeRecord& unit) {
  GlobalOptions probe = options;
  probe.readOnly = true;
  probe.waitSeconds = 0;
  probe.linkDelayMs = 0;
  std::ostringstream quiet;
  auto session = Session::Open(probe, quiet);
  if (!session) return;
  try {
    if (session->Identify(quiet) != 0) return;
  } catch (const zaq::RunTimeError&) {
    return;
  }
  unit.serial = session->Machine().SerialNumber();
  unit.product = session->Product();
}

// The change record of a session that wrote to the served image: the
// client as it names itself, and the locations written.
ChangeRecord SessionRecord(const ChangeRecord& unit, const zaq::net::SessionReport& report) {
  ChangeRecord record = unit;
  const std::size_t at = report.client.rfind('@');
  record.user = at == std::string::npos ? report.client : report.client.substr(0, at);
  record.host = at == std::string::npos ? "" : report.client.substr(at + 1);
  record.peer = report.peer;
  record.command = "serve";
  record.calls = report.calls;
  for (const int loc : report.written) record.changed.push_back({{"what", "location"}, {"name", std::to_string(loc)}});
  return record;
}

int Serve(const GlobalOptions& options, const std::string& listen, const std::string& keyFile, std::ostream& err) {
  const std::string& image = options.unit;
  std::error_code ec;
  if (image.rfind("zaq://", 0) == 0 || !std::filesystem::is_regular_file(image, ec)) {
    err << "zaqctl: failed: serve serves a unit image file, and '" << image
        << "' is none (--unit FILE.zaqunit; zaqctl unit create --from demo FILE makes one)\n";
    return kExitFailure;
  }
  zaq::net::ServerOptions serve;
  serve.image = image;
  serve.listen = listen;
  serve.callDelay = std::chrono::milliseconds(options.linkDelayMs);
  serve.logCalls = options.verbose;
  std::string why;
  if (zaq::Result r = zaq::net::ReadKeyFile(keyFile, serve.key, why); r != 0) {
    err << "zaqctl: failed: cannot read the unit key: " << why << " (" << zaq::DescribeCode(r) << ")\n";
    return kExitFailure;
  }
  ChangeRecord unit;
  unit.unit = image;
  IdentifyServed(options, unit);
  // Local runs on the image wait while it is served: their save would undo
  // the writes of the network's clients.
  auto lock = ImageLock::Acquire(image, ImageLock::Mode::Exclusive, options.waitSeconds, err);
  if (!lock) return kExitFailure;
  // Every save renames a new file over the one locked: the lock follows it.
  // A local run that wins the new file in between finds the journal locked
  // and lets the image go again (nothing it could save would undo a served
  // write), so a second is enough to win it back.
  std::mutex lockMutex;
  serve.saved = [&lock, &lockMutex, &image] {
    std::ostringstream quiet;
    std::lock_guard<std::mutex> hold(lockMutex);
    if (auto fresh = ImageLock::Acquire(image, ImageLock::Mode::Exclusive, 1, quiet)) lock = std::move(fresh);
  };
  std::mutex logMutex;
  serve.log = [&err, &logMutex](const std::string& line) {
    std::lock_guard<std::mutex> hold(logMutex);
    err << "zaqctl serve: " << line << "\n" << std::flush;
  };
  const std::string appDir = AppDirOf(options);
  serve.sessionEnded = [&serve, &unit, appDir](const zaq::net::SessionReport& report) {
    if (!report.wrote) return;
    std::string unlogged;
    if (!AppendRecord(appDir, SessionRecord(unit, report), unlogged))
      serve.log(report.client + " (" + report.peer + "): the change was made but not logged: " + unlogged);
  };
  zaq::net::UnitServer server;
  if (zaq::Result r = server.Open(serve, why); r != 0) {
    err << "zaqctl: failed: cannot serve '" << image << "': " << why << " (" << zaq::DescribeCode(r) << ")\n";
    return kExitFailure;
  }
  const StopOnSignals stop(server);
  if (zaq::Result r = server.Run(why); r != 0) {
    err << "zaqctl: failed: " << why << " (" << zaq::DescribeCode(r) << ")\n";
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace

void AddServeCommand(CLI::App& app, Context& context) {
  auto* serve = app.add_subcommand("serve", "serve a unit image file over the network until SIGINT or SIGTERM");
  auto listen = std::make_shared<std::string>("127.0.0.1:7410");
  auto key = std::make_shared<std::string>();
  auto newKey = std::make_shared<std::string>();
  serve->add_option("--listen", *listen, "address and port to listen on (the loopback address unless told)")
      ->type_name("HOST:PORT")
      ->capture_default_str();
  auto* keyOption = serve->add_option("--key", *key, "the unit's key file: only its holders get in")->type_name("KEYFILE");
  serve->add_option("--new-key", *newKey, "make a new key file and exit (an existing file is never replaced)")
      ->type_name("FILE")
      ->excludes(keyOption);
  serve->footer(
      "Examples:\n"
      "  zaqctl serve --new-key studio.key\n"
      "  zaqctl serve --unit my.zaqunit --key unit.key & sleep 2; zaqctl --unit zaq://127.0.0.1:7410 --unit-key "
      "unit.key info --quick; kill $!\n"
      "  zaqctl serve --unit my.zaqunit --key unit.key --listen 127.0.0.1:7411 --link-delay 20 & sleep 1; kill $!\n"
      "It serves on 127.0.0.1:7410 unless --listen says otherwise, and says on stderr what it serves and to whom "
      "(-v: every call); --link-delay MS adds MS milliseconds to every call. SIGINT or SIGTERM stop it, and the "
      "unit image is saved.");
  serve->callback([&context, listen, key, newKey] {
    if (!newKey->empty()) {
      context.status = NewKey(*newKey, context.options.json, *context.out, *context.err);
      return;
    }
    if (key->empty()) {
      *context.err << "zaqctl: failed: serve needs the unit's key file (--key KEYFILE; zaqctl serve --new-key "
                      "FILE makes one)\n";
      context.status = kExitUsage;
      return;
    }
    context.status = Serve(context.options, *listen, *key, *context.err);
  });
}

}  // namespace zaqctl
