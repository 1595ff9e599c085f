// SPDX-License-Identifier: Apache-2.0
// zaqctl console: the unit in a browser, until SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <ostream>
#include <thread>

#include "zaqctl/commands/Commands.h"
#include "zaqctl/console/Console.h"

namespace zaqctl {
namespace {

// SIGINT and SIGTERM are taken by one thread that stops the console: the
// server's threads, started later, inherit the mask and never see them.
class StopOnSignals {
 public:
  explicit StopOnSignals(Console& console) {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set_, &before_);
    waiter_ = std::thread([this, &console] {
      int signal = 0;
      sigwait(&set_, &signal);
      console.Stop();
    });
  }
  ~StopOnSignals() {
    // The console stopped on its own: the waiter is woken to end.
    pthread_kill(waiter_.native_handle(), SIGTERM);
    waiter_.join();
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  StopOnSignals(const StopOnSignals&) = delete;
  StopOnSignals& operator=(const StopOnSignals&) = delete;

 private:
  sigset_t set_{}, before_{};
  std::thread waiter_;
};

int RunConsole(GlobalOptions options, const std::string& listen, std::ostream& out, std::ostream& err) {
  // The API's answers are the commands' JSON documents.
  options.json = true;
  options.readOnly = false;
  auto session = Session::Open(options, err);
  if (!session) return kExitFailure;
  // A unit that cannot be identified is said at once, not on the page.
  if (session->Identify(err) != 0) return kExitFailure;
  Console console(*session);
  std::string why;
  if (!console.Open(listen, why)) {
    err << "zaqctl: failed: " << why << "\n";
    return kExitFailure;
  }
  if (console.Exposed())
    err << "zaqctl console: warning: listening on " << listen
        << ", not on the loopback address: whoever reaches it and holds the address below drives the unit\n";
  if (!session->FromFile() && !session->Served())
    err << "zaqctl console: note: changes to the built-in unit " << options.unit
        << " last while the console runs; zaqctl unit create --from " << options.unit
        << " FILE makes a unit image that keeps them\n";
  out << "zaqctl console: open " << console.Url() << "\n"
      << "zaqctl console: serving the unit " << options.unit << "; Ctrl-C stops it\n"
      << std::flush;
  // Each address opens the console once: the next one is for another tab.
  console.OnNewAddress([&out](const std::string& url) {
    out << "zaqctl console: that address is used; for another tab open " << url << "\n" << std::flush;
  });
  bool served;
  int saved;
  {
    // The save at the end is made before a second Ctrl-C is taken.
    const StopOnSignals stop(console);
    served = console.Run(why);
    saved = session->Finish(err);
  }
  if (!served) {
    err << "zaqctl: failed: " << why << "\n";
    return kExitFailure;
  }
  out << "zaqctl console: stopped" << (session->FromFile() && saved == 0 ? "; the unit image is saved" : "") << "\n";
  return saved;
}

}  // namespace

void AddConsoleCommand(CLI::App& app, Context& context) {
  auto* console = app.add_subcommand("console", "show and change the unit in a web browser, until SIGINT or SIGTERM");
  auto listen = std::make_shared<std::string>("127.0.0.1:7420");
  console->add_option("--listen", *listen, "address and port to listen on (port 0: any free port)")
      ->type_name("HOST:PORT")
      ->capture_default_str();
  console->footer(
      "Examples:\n"
      "  zaqctl --unit my.zaqunit console & sleep 1; kill $!\n"
      "  zaqctl --unit demo console --listen 127.0.0.1:0 & sleep 1; kill $!\n"
      "It prints the address to open, with a fresh token in it that opens the console once, in one tab, and then "
      "prints the next address for another tab. "
      "It listens on 127.0.0.1:7420 unless --listen says otherwise, holds the unit until it stops (other zaqctl "
      "runs wait for it), and saves a unit image after every change. Ctrl-C stops it.");
  console->callback([&context, listen] {
    context.status = RunConsole(context.options, *listen, *context.out, *context.err);
  });
}

}  // namespace zaqctl
