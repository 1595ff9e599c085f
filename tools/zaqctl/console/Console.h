// SPDX-License-Identifier: Apache-2.0
// zaqctl console: a local web page for one unit. An HTTP server on the
// loopback address serves the page built into zaqctl and an API whose every
// answer is the JSON document of a zaqctl command, run in this process on
// the one session the console holds open (docs/CONSOLE.md).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "zaqctl/output/Output.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace zaqctl {

class Session;

// A built-in file of the page: its name under "/", its media type, its bytes.
struct ConsoleAsset {
  const char* name;
  const char* type;
  const unsigned char* data;
  std::size_t size;
};
// The asset of that name, or nullptr.
const ConsoleAsset* FindConsoleAsset(const std::string& name);

class Console {
 public:
  // The console drives `session`, which must outlive it.
  explicit Console(Session& session);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Binds "HOST:PORT" (port 0: any free port) and makes the first token;
  // false with `why` when the address cannot be used.
  bool Open(const std::string& listen, std::string& why);
  // Serves until Stop; false with `why` when serving failed.
  bool Run(std::string& why);
  // Ends Run: no new request is taken, a running job ends first. Safe from
  // any thread.
  void Stop();

  int Port() const { return port_; }
  // The token the address to open carries now. It is good for one exchange
  // for a session secret: then it is dead, and a new one is made.
  std::string Token() const;
  // The address to open: http://HOST:PORT/?token=...
  std::string Url() const;
  // Told the next address to open whenever one has been used. Set before
  // Run; called on the server's threads, one at a time.
  void OnNewAddress(std::function<void(const std::string& url)> tell) { onNewAddress_ = std::move(tell); }
  // The listen address is not a loopback one.
  bool Exposed() const;

  // One request as the server has read it: refused as Admit refuses it, or
  // else answered by Serve. Serve answers a request that Admit took. Both
  // always set an answer and never throw; the server runs both, and so may
  // a caller that has a request without a connection.
  void Handle(const httplib::Request& request, httplib::Response& response);
  void Serve(const httplib::Request& request, httplib::Response& response);
  // The words of the command line (without "zaqctl") a request of the API
  // stands for, as Serve would run it, without running it; none for a
  // request the console answers itself or does not know. False with the
  // text of its 400 when the request is refused.
  bool CommandOf(const httplib::Request& request, std::vector<std::string>& words, std::string& why) const;

 private:
  // One command line the request stands for: its words, what it reads as
  // standard input, and for an answer that is the data itself (not JSON)
  // the name to save it under.
  struct Call {
    Call(std::vector<std::string> words = {}) : args(std::move(words)) {}  // NOLINT: built from its words
    std::vector<std::string> args;
    std::string input;
    std::string fileName;
    bool Raw() const { return !fileName.empty(); }
  };
  struct Job {
    std::uint64_t id = 0;
    std::string command;
    std::string state = "running";
    std::size_t done = 0, count = 0;
    std::string item;
    Json document;
    Json error;
    Json status;  // the exit status once it has ended
  };
  using Builder = Call (*)(const httplib::Request&, const Json& body);
  using Document = Json (Console::*)();
  // A request of the API: its method, the command line it stands for and
  // whether it runs as a job, or else the console's own document it gives.
  struct ApiEntry {
    bool post = false;
    Builder build = nullptr;
    bool job = false;
    Document own = nullptr;
  };

  bool Admit(const httplib::Request& request, httplib::Response& response);
  // The page's token, sent once, for a session secret of its own.
  void Exchange(const httplib::Request& request, httplib::Response& response);
  bool HasSession(const std::string& given);
  std::string UrlWith(const std::string& token) const;
  // A command on a folder of the PC: {"pc_folder": DIR, FLAG?: bool} ->
  // GROUP COMMAND [OPTION] -- DIR, the option when the flag is true.
  static Call FolderCall(const Json& body, const char* group, const char* command, const char* flag = nullptr,
                         const char* option = nullptr);
  void Route(const std::string& path, bool post, Builder build, bool job = false);
  // A GET answered by the console itself, with `own`.
  void Own(const std::string& path, Document own);
  void AddRoutes();
  void Answer(const httplib::Request& request, httplib::Response& response, const ApiEntry& entry);
  // The link's calls since the console opened the unit (what --stats
  // prints), and the status: the unit, the link, its last copy, its lock.
  Json StatsDocument();
  Json StatusDocument();
  void AnswerJob(const std::string& id, httplib::Response& response);
  // Runs the call on the session; the exit status, what it printed.
  int Execute(const Call& call, std::string& out, std::string& err);
  void StartJob(const Call& call, httplib::Response& response);
  Json JobJson(const Job& job) const;
  void ServeAsset(const httplib::Request& request, httplib::Response& response);

  Session& session_;
  std::unique_ptr<httplib::Server> server_;
  // Stop may come before Run listens: Run then returns at once.
  std::atomic<bool> stopping_{false}, entered_{false}, ended_{false};
  std::string host_;
  int port_ = 0;
  // The secrets: the token of the address to open and the sessions given
  // for the tokens used, the newest last.
  mutable std::mutex secretsMutex_;
  std::string token_;
  std::vector<std::string> sessions_;
  std::function<void(const std::string&)> onNewAddress_;
  std::set<std::string> hosts_;  // the Host headers taken
  std::map<std::string, ApiEntry> routes_;  // by path

  // One command at a time on the unit; a job holds it while it runs.
  std::timed_mutex unit_;
  std::mutex jobsMutex_;
  std::map<std::uint64_t, Job> jobs_;
  std::uint64_t nextJob_ = 1;
  std::thread jobThread_;
};

}  // namespace zaqctl
