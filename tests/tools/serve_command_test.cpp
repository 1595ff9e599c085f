// SPDX-License-Identifier: Apache-2.0
// zaqctl serve and zaqctl on a served unit (--unit zaq://HOST:PORT): the
// server runs as a process of its own on the loopback address, the clients
// run in this process.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "zaq/services/HostObject.h"
#include "zaq/net/NetLink.h"
#include "zaq/net/UnitKey.h"
#include "ImageTest.h"
#include "Process.h"

namespace zaq::testing {
namespace {

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class ServeTest : public ImageTest {
 protected:
  void SetUp() override {
    ImageTest::SetUp();
    key = (dir / "unit.key").string();
    ASSERT_EQ(RunZaqctl({"serve", "--new-key", key}).status, 0);
  }
  void TearDown() override {
    server.reset();
    ImageTest::TearDown();
  }

  // Starts zaqctl serve on the image, on a port the system picks.
  void Serve(Args extra = {}) {
    Args argv = {ZaqctlBinary(), "serve", "--unit", image, "--listen", "127.0.0.1:0", "--key", key};
    argv.insert(argv.end(), extra.begin(), extra.end());
    server = std::make_unique<Process>(argv, dir.string());
    ASSERT_TRUE(server->ReadErrorUntil("serving ") && server->ReadErrorUntil("\n")) << server->Error();
    const std::string& log = server->Error();
    const std::size_t at = log.find("127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << log;
    unit = "zaq://127.0.0.1:" + std::to_string(std::atoi(log.c_str() + at + 10));
  }
  // SIGTERM: the server stops cleanly and saves the image; its exit status.
  int Stop() {
    ::kill(server->Pid(), SIGTERM);
    return server->Wait();
  }

  // zaqctl on the served unit, with its key.
  RunResult Remote(Args args, const std::string& input = "") {
    args.insert(args.begin(), {"--unit", unit, "--unit-key", key});
    return RunZaqctl(std::move(args), input);
  }
  RunResult RemoteOk(Args args) {
    auto r = Remote(std::move(args));
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
  }

  std::string key, unit;
  std::unique_ptr<Process> server;
};

// The README's walk-through, on a served unit: every command goes over the
// link, the image is saved when the server stops, and meanwhile a local run
// on the image waits for the server.
TEST_F(ServeTest, WalkThroughOnAServedUnit) {
  Serve();
  const std::string backup = (dir / "backup").string(), actions = (dir / "actions.txt").string(),
                    week = (dir / "week.txt").string();
  std::filesystem::create_directories(backup);
  const std::string presets = RemoteOk({"presets", "ls"}).out;
  EXPECT_NE(presets.find("User presets (5)"), std::string::npos) << presets;
  const auto saved = RemoteOk({"presets", "backup", backup, "--stats"});
  EXPECT_NE(saved.out.find("backed up 5 of 5"), std::string::npos) << saved.out;
  EXPECT_NE(saved.err.find("zaqctl: link calls: Read "), std::string::npos) << saved.err;
  EXPECT_TRUE(std::filesystem::exists(backup + "/PresetList.$$$"));
  RemoteOk({"actions", "lines", actions});
  RemoteOk({"schedule", "lines", week});
  const std::string formatted = RemoteOk({"presets", "format", "--yes"}).out;
  EXPECT_NE(RemoteOk({"presets", "ls"}).out.find("User presets (0)"), std::string::npos);

  // Served, the image is the server's alone.
  const auto local = Zaqctl({"--wait", "0", "presets", "ls"});
  EXPECT_EQ(local.status, 1);
  EXPECT_NE(local.err.find("in use by process " + std::to_string(server->Pid())), std::string::npos) << local.err;

  RemoteOk({"presets", "restore", backup, "--use-factory"});
  EXPECT_EQ(RemoteOk({"presets", "ls"}).out, presets);
  RemoteOk({"actions", "load-lines", actions});
  RemoteOk({"schedule", "load-lines", week});
  EXPECT_EQ(RemoteOk({"actions", "lines"}).out, FileText(actions));
  EXPECT_EQ(RemoteOk({"schedule", "lines"}).out, FileText(week));

  ASSERT_EQ(Stop(), 0) << server->Error();
  const std::string& log = server->Error();
  EXPECT_NE(log.find("serving " + image + " on 127.0.0.1:"), std::string::npos) << log;
  EXPECT_NE(log.find("session opened on " + image), std::string::npos) << log;
  EXPECT_NE(log.find("stopped; " + image + " is saved"), std::string::npos) << log;
  // What the clients did is in the image the server saved.
  const auto after = Zaqctl({"presets", "ls"});
  EXPECT_EQ(after.out, presets) << after.err;
  EXPECT_EQ(Zaqctl({"actions", "lines"}).out, FileText(actions));
}

// The key proves who may come in: from the file, from the environment, and
// never shown by the server or the client.
// A served unit takes one session at a time: a writer that opened its
// session before it read its input would keep out the reader that feeds it.
TEST_F(ServeTest, APipeFromTheServedUnitIntoItKeepsTheWeek) {
  Serve();
  std::string week = RemoteOk({"schedule", "lines"}).out;
  const std::string from = "\n1;0;Sunday;10;0;0;";
  ASSERT_NE(week.find(from), std::string::npos);
  week.replace(week.find(from), from.size(), "\n1;0;Sunday;9;45;0;");
  std::ofstream((dir / "edited.txt").string(), std::ios::binary) << week;
  const std::string script = R"(
    set -e
    z() { "$ZAQCTL" --unit "$UNIT" --unit-key "$KEY" "$@"; }
    for run in 1 2 3; do
      (sleep 0.2; z schedule lines -) | sed 's/^1;0;Sunday;10;0;0;/1;0;Sunday;9;45;0;/' | z schedule load-lines - > /dev/null
      z schedule lines - | cmp -s - edited.txt || { echo "run $run: the week changed" >&2; exit 1; }
    done
    echo done
  )";
  Process shell({"/bin/sh", "-c", script}, dir.string(), false,
                {"ZAQCTL=" + ZaqctlBinary(), "UNIT=" + unit, "KEY=" + key});
  EXPECT_EQ(shell.Wait(), 0) << shell.Error();
  EXPECT_EQ(shell.Output(), "done\n") << shell.Error();
  EXPECT_EQ(Stop(), 0);
}

TEST_F(ServeTest, OnlyTheHoldersOfTheKeyGetIn) {
  Serve();
  const std::string other = (dir / "other.key").string();
  ASSERT_EQ(RunZaqctl({"serve", "--new-key", other}).status, 0);
  const auto wrong = RunZaqctl({"--unit", unit, "--unit-key", other, "info"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.err.find("ZAQ_E_NET_AUTH"), std::string::npos) << wrong.err;
  EXPECT_EQ(wrong.out, "");

  const auto none = RunZaqctl({"--unit", unit, "info"});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("--unit-key KEYFILE"), std::string::npos) << none.err;

  // The key line alone, as an environment variable holds it.
  std::string line = FileText(key);
  line = line.substr(line.find("zaq-unit-key-1 "));
  line = line.substr(0, line.find('\n'));
  ::setenv("ZAQ_UNIT_KEY", line.c_str(), 1);
  const auto fromEnvironment = RunZaqctl({"--unit", unit, "vars", "get", "Output_Level"});
  ::setenv("ZAQ_UNIT_KEY", "zaq-unit-key-1 00", 1);
  const auto badEnvironment = RunZaqctl({"--unit", unit, "info"});
  ::unsetenv("ZAQ_UNIT_KEY");
  EXPECT_EQ(fromEnvironment.status, 0) << fromEnvironment.err;
  EXPECT_EQ(badEnvironment.status, 1);
  EXPECT_NE(badEnvironment.err.find("ZAQ_UNIT_KEY holds no unit key"), std::string::npos) << badEnvironment.err;

  ASSERT_EQ(Stop(), 0);
  const std::string& log = server->Error();
  EXPECT_NE(log.find("refused: the client does not hold the unit key"), std::string::npos) << log;
  const std::string digits = line.substr(line.find(' ') + 1);
  for (const std::string* text : {&log, &wrong.err, &fromEnvironment.err})
    EXPECT_EQ(text->find(digits.substr(0, 16)), std::string::npos) << *text;
}

// A key file its group or others may read is refused by the server and by
// the client alike, by its name and mode, as ssh refuses a private key.
TEST_F(ServeTest, AKeyFileOthersMayReadIsRefusedByServerAndClient) {
  Serve();
  ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
  const auto client = Remote({"info", "--quick"});
  EXPECT_EQ(client.status, 1);
  EXPECT_NE(client.err.find(key + " is readable by others (mode 0644): chmod 600 " + key), std::string::npos)
      << client.err;
  EXPECT_NE(client.err.find("ZAQ_E_NET_KEY_OPEN (0x80044007)"), std::string::npos) << client.err;
  ASSERT_EQ(Stop(), 0);
  const auto served = RunZaqctl({"serve", "--unit", image, "--listen", "127.0.0.1:0", "--key", key});
  EXPECT_EQ(served.status, 1);
  EXPECT_NE(served.err.find("is readable by others (mode 0644)"), std::string::npos) << served.err;
  EXPECT_EQ(served.err.find("serving "), std::string::npos) << served.err;
}

// A server killed between saves leaves the writes it answered in the
// image's journal: a local run on the image sees them, and saves them.
TEST_F(ServeTest, ALocalRunAfterAKilledServerKeepsItsAnsweredWrites) {
  Serve();
  auto link = std::make_shared<net::NetLink>();
  net::NetLinkOptions options;
  options.address = unit;
  std::string why;
  ASSERT_EQ(net::ReadKeyFile(key, options.key, why), 0) << why;
  ASSERT_EQ(link->Connect(options), 0) << link->LastError();
  {
    auto machine = Dummy().CreateMachine();
    machine->Upgrade(std::make_shared<DefaultUpgrade>());
    machine->Protocole(link);
    ASSERT_EQ(machine->ReadInfo(), 0);
    ASSERT_EQ(machine->ReadVars(), 0);
    TB value{0x5A, 0xA5};
    ASSERT_EQ(machine->WriteVar(value, "Output_Level"), 0);
    // Killed while the session is open: the image was never saved.
    ::kill(server->Pid(), SIGKILL);
    EXPECT_EQ(server->Wait(), 128 + SIGKILL);
    machine->Destroy();
  }
  EXPECT_TRUE(std::filesystem::exists(image + ".journal"));
  const auto read = Zaqctl({"vars", "get", "Output_Level"});
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_NE(read.out.find("Output_Level = 5A A5"), std::string::npos) << read.out;
  // A local change saves the image with the journal's writes in it.
  ASSERT_EQ(Zaqctl({"files", "mkdir", "/Studio"}).status, 0);
  std::filesystem::remove(image + ".journal");
  EXPECT_NE(Zaqctl({"vars", "get", "Output_Level"}).out.find("Output_Level = 5A A5"), std::string::npos);
}

// The change log: the server records each session that wrote, with the
// client's name and address and the locations written, in its own host
// folder; the client records its command in its own.
TEST_F(ServeTest, TheServerAndTheClientEachLogTheChange) {
  const std::filesystem::path serverHome = dir / "server-home";
  Serve({"--app-dir", serverHome.string()});
  RemoteOk({"vars", "set", "Output_Level", "0C80"});
  RemoteOk({"vars", "get", "Output_Level"});
  ASSERT_EQ(Stop(), 0) << server->Error();
  auto records = [](const std::filesystem::path& home) {
    std::vector<nlohmann::json> lines;
    std::istringstream text(FileText((home / "log" / "5A5104002E91.jsonl").string()));
    for (std::string line; std::getline(text, line);) lines.push_back(nlohmann::json::parse(line, nullptr, false));
    return lines;
  };
  const auto served = records(serverHome);
  ASSERT_EQ(served.size(), 1u) << server->Error();
  EXPECT_EQ(served[0]["command"], "serve");
  EXPECT_EQ(served[0]["unit"], image);
  EXPECT_EQ(served[0]["peer"].get<std::string>().rfind("127.0.0.1:", 0), 0u) << served[0];
  EXPECT_EQ(served[0]["calls"]["WWrite"], 1) << served[0];
  ASSERT_EQ(served[0]["changed"].size(), 1u) << served[0];
  EXPECT_EQ(served[0]["changed"][0]["what"], "location");
  const std::string user = served[0]["user"].get<std::string>() + "@" + served[0]["host"].get<std::string>();
  EXPECT_NE(server->Error().find(user + " (" + served[0]["peer"].get<std::string>() + "): session opened"),
            std::string::npos)
      << server->Error();
  const auto client = records(dir / "home");
  ASSERT_EQ(client.size(), 1u);
  EXPECT_EQ(client[0]["command"], "vars set");
  EXPECT_EQ(client[0]["unit"], unit);
  EXPECT_EQ(client[0]["peer"], nullptr);
}

// One session at a time: a second client is told who holds the unit, or
// waits its turn with --wait.
TEST_F(ServeTest, SecondClientIsToldTheUnitIsBusy) {
  Serve();
  auto holder = std::make_shared<net::NetLink>();
  net::NetLinkOptions options;
  options.address = unit;
  options.clientName = "alice@studio";
  std::string why;
  ASSERT_EQ(net::ReadKeyFile(key, options.key, why), 0) << why;
  ASSERT_EQ(holder->Connect(options), 0) << holder->LastError();

  const auto busy = Remote({"--wait", "0", "info", "--quick"});
  EXPECT_EQ(busy.status, 1);
  EXPECT_NE(busy.err.find("ZAQ_E_NET_BUSY"), std::string::npos) << busy.err;
  EXPECT_NE(busy.err.find("alice@studio (127.0.0.1:"), std::string::npos) << busy.err;
  EXPECT_NE(busy.err.find(" since "), std::string::npos) << busy.err;

  // The unit is let go once the waiting run has said that it waits, however
  // slow the machine is to start it.
  Process waiting({ZaqctlBinary(), "--unit", unit, "--unit-key", key, "--wait", "60", "info", "--quick"}, dir.string());
  EXPECT_TRUE(waiting.ReadErrorUntil("waiting for the unit " + unit + ", in use by alice@studio")) << waiting.Error();
  holder->Close();
  EXPECT_EQ(waiting.Wait(), 0) << waiting.Error();
}

// A key file is made once and never replaced: a lost key locks every
// client out.
TEST_F(ServeTest, NewKeyNeverReplacesAKey) {
  const std::string before = FileText(key);
  EXPECT_NE(before.find("zaq-unit-key-1 "), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto again = RunZaqctl({"serve", "--new-key", key});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("never replaced"), std::string::npos) << again.err;
  EXPECT_EQ(FileText(key), before);
  const std::string fresh = (dir / "fresh.key").string();
  const auto made = RunZaqctl({"serve", "--new-key", fresh});
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_NE(FileText(fresh), before);
  EXPECT_EQ(made.out.find(FileText(fresh).substr(FileText(fresh).find("zaq-unit-key-1 ") + 15, 16)),
            std::string::npos);

  // What serve refuses before it listens.
  struct Case {
    Args args;
    const char* says;
  } cases[] = {
      {{"serve", "--unit", image}, "needs the unit's key file"},
      {{"serve", "--unit", "demo", "--key", key}, "serves a unit image file"},
      {{"serve", "--unit", image, "--key", (dir / "missing.key").string()}, "cannot read the unit key"},
      {{"serve", "--unit", image, "--key", image}, "cannot read the unit key"},
  };
  for (const auto& c : cases) {
    const auto r = RunZaqctl(c.args);
    EXPECT_NE(r.status, 0) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

// An answer that does not come in time ends the command with the link's
// time-out code and says why; a unit no longer served cannot be reached.
TEST_F(ServeTest, ClientTimesOut) {
  Serve({"--link-delay", "2000"});
  const auto late = Remote({"--timeout", "0.3", "info", "--quick"});
  EXPECT_EQ(late.status, 1);
  EXPECT_NE(late.err.find("ZAQ_E_LINK_TIMEOUT (0x80040001)"), std::string::npos) << late.err;
  EXPECT_NE(late.err.find("the link to " + unit + ": "), std::string::npos) << late.err;
  ASSERT_EQ(Stop(), 0) << server->Error();

  const auto gone = Remote({"info", "--quick"});
  EXPECT_EQ(gone.status, 1);
  EXPECT_NE(gone.err.find("connecting to the unit " + unit + ": ZAQ_E_NET_CONNECT"), std::string::npos) << gone.err;
  // A client's --link-delay would slow nothing: it is the server's.
  EXPECT_NE(Remote({"--link-delay", "5", "info"}).err.find("zaqctl serve --link-delay"), std::string::npos);
}

}  // namespace
}  // namespace zaq::testing
