// SPDX-License-Identifier: Apache-2.0
// A unit server on the loopback address, run in this process (a thread) or
// in a child process that a test can kill, and network links to it. Every
// test has a folder of its own for the unit image and its journal.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zaq/demo/DemoUnits.h"
#include "zaq/machine/Dummy.h"
#include "zaq/machine/Machine.h"
#include "zaq/services/HostObject.h"
#include "zaq/services/Tools.h"
#include "zaq/net/NetLink.h"
#include "zaq/server/UnitServer.h"
#include "zaq/sim/SimUnit.h"

namespace zaq::testing {

// A Machine on a device link, destroyed with it.
struct LinkedMachine {
  explicit LinkedMachine(std::shared_ptr<DeviceLink> link) : machine(Dummy().CreateMachine()) {
    machine->Upgrade(host);
    machine->Protocole(std::move(link));
  }
  ~LinkedMachine() { machine->Destroy(); }
  Machine* operator->() const { return machine.get(); }
  std::shared_ptr<DefaultUpgrade> host = std::make_shared<DefaultUpgrade>();
  std::shared_ptr<Machine> machine;
};

// A unit server in a child process: the test can kill it at any moment.
class ForkedServer {
 public:
  ForkedServer() = default;
  ForkedServer(const ForkedServer&) = delete;
  ForkedServer& operator=(const ForkedServer&) = delete;
  ~ForkedServer() { Kill(); }

  // Starts the server; false with `error` when it could not open.
  bool Start(net::ServerOptions options, std::string& error) {
    int fds[2];
    if (::pipe(fds) != 0) {
      error = "no pipe";
      return false;
    }
    options.log = nullptr;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      static net::UnitServer* running = nullptr;
      net::UnitServer server;
      std::string why;
      const Result r = server.Open(options, why);
      const std::uint16_t port = r == 0 ? server.Port() : 0;
      (void)!::write(fds[1], &port, sizeof port);
      if (r != 0) ::_exit(2);
      running = &server;
      struct sigaction stop{};
      stop.sa_handler = [](int) { running->Stop(); };
      ::sigaction(SIGTERM, &stop, nullptr);
      ::_exit(server.Run(why) == 0 ? 0 : 1);
    }
    ::close(fds[1]);
    std::uint16_t port = 0;
    pollfd p{fds[0], POLLIN, 0};
    const bool told = ::poll(&p, 1, 20000) == 1 && ::read(fds[0], &port, sizeof port) == sizeof port;
    ::close(fds[0]);
    if (!told || port == 0) {
      error = "the served unit did not open";
      Kill();
      return false;
    }
    address_ = "127.0.0.1:" + std::to_string(port);
    return true;
  }
  const std::string& Address() const { return address_; }
  pid_t Pid() const { return pid_; }
  // SIGKILL: the server gets no chance to save anything.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    Reap();
  }
  // SIGTERM: the server stops cleanly; its exit status. One that has not
  // stopped within kStopSeconds is killed, and gives 128 + SIGKILL.
  int Terminate() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kStopSeconds);
    int status = 0;
    for (;;) {
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) break;
      if (done < 0 && errno != EINTR) return Reap();
      if (std::chrono::steady_clock::now() >= until) {
        ::kill(pid_, SIGKILL);
        return Reap();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // Reaps a child that was killed from elsewhere.
  int Reap() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  static constexpr int kStopSeconds = 60;
  pid_t pid_ = -1;
  std::string address_;
};

class NetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = std::filesystem::temp_directory_path() /
          ("zaq-net-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    image = (dir / "unit.zaqunit").string();
    key = net::UnitKey::Generate();
  }
  void TearDown() override {
    StopServer();
    std::filesystem::remove_all(dir);
  }

  void SaveImage(const sim::SimUnit& unit) { ASSERT_EQ(unit.SaveImage(image), 0); }
  void SaveDemoImage(const std::string& name = "demo") { SaveImage(*demo::MakeDemoUnit(name)); }
  TB ImageBytes() const {
    TB bytes;
    EXPECT_EQ(Tools().FileTools->FullFileReadBin(image, bytes), 0);
    return bytes;
  }

  net::ServerOptions ServerOptions() {
    net::ServerOptions o;
    o.image = image;
    o.key = key;
    o.listen = "127.0.0.1:0";
    o.log = [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(logMutex);
      logLines.push_back(line);
    };
    return o;
  }
  // Serves the image from a thread of this process.
  void Serve(const net::ServerOptions& options) {
    server = std::make_unique<net::UnitServer>();
    std::string error;
    ASSERT_EQ(server->Open(options, error), 0) << error;
    address = server->Address();
    serverThread = std::thread([this] { runResult = server->Run(runError); });
  }
  void Serve() { Serve(ServerOptions()); }
  void StopServer() {
    if (!serverThread.joinable()) return;
    server->Stop();
    serverThread.join();
    EXPECT_EQ(runResult, 0) << runError;
  }

  net::NetLinkOptions LinkOptions() const {
    net::NetLinkOptions o;
    o.address = address;
    o.key = key;
    o.clientName = "tester@studio";
    return o;
  }
  std::shared_ptr<net::NetLink> Connect(const net::NetLinkOptions& options) {
    auto link = std::make_shared<net::NetLink>();
    EXPECT_EQ(link->Connect(options), 0) << link->LastError();
    return link;
  }
  std::shared_ptr<net::NetLink> Connect() { return Connect(LinkOptions()); }

  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> lock(logMutex);
    return logLines;
  }
  // A log line that holds every one of `parts`.
  bool Logged(const std::vector<std::string>& parts) {
    for (const std::string& line : Log())
      if (std::all_of(parts.begin(), parts.end(),
                      [&](const std::string& part) { return line.find(part) != std::string::npos; }))
        return true;
    return false;
  }

  std::filesystem::path dir;
  std::string image;
  net::UnitKey key;
  std::unique_ptr<net::UnitServer> server;
  std::thread serverThread;
  std::string address;
  Result runResult = 0;
  std::string runError;
  std::mutex logMutex;
  std::vector<std::string> logLines;
};

}  // namespace zaq::testing
