// SPDX-License-Identifier: Apache-2.0
// zaqctl console's HTTP API, through an HTTP client on the loopback address:
// every answer has the shape of its command's JSON document, every request
// the console must refuse is refused with its status and changes nothing,
// and the console holds its unit image, saving every change.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include "ImageTest.h"
#include "zaq/frame/NumberText.h"
#include "zaq/services/ResultCodes.h"
#include "JsonShapes.h"
#include "Process.h"
#include "zaqctl/console/Console.h"
#include "zaqctl/session/ChangeLog.h"
#include "zaqctl/session/ImageLock.h"
#include "zaqctl/session/Session.h"

namespace zaq::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class ConsoleTest : public ImageTest {
 protected:
  void SetUp() override {
    ImageTest::SetUp();
    zaqctl::GlobalOptions options;
    options.unit = image;
    StartConsole(options);
  }
  // A console on the unit the options name, on a port the system picks.
  void StartConsole(zaqctl::GlobalOptions options) {
    options.json = true;
    options.waitSeconds = 0;
    std::ostringstream err;
    session = zaqctl::Session::Open(options, err);
    ASSERT_TRUE(session) << err.str();
    // As zaqctl console does before it serves.
    ASSERT_EQ(session->Identify(err), 0) << err.str();
    console = std::make_unique<zaqctl::Console>(*session);
    std::string why;
    ASSERT_TRUE(console->Open("127.0.0.1:0", why)) << why;
    server = std::thread([this] {
      std::string ignored;
      console->Run(ignored);
    });
    base = "http://127.0.0.1:" + std::to_string(console->Port());
    client = std::make_unique<httplib::Client>("127.0.0.1", console->Port());
    client->set_connection_timeout(5);
    client->set_read_timeout(20);
    // What the page does with the address's token first.
    const auto exchanged = Post("/api/session", "", {{"X-Zaq-Token", console->Token()}, {"Origin", base}});
    ASSERT_TRUE(exchanged && exchanged->status == 200) << (exchanged ? exchanged->body : "no answer");
    secret = json::parse(exchanged->body).value("session", "");
  }
  void TearDown() override {
    StopConsole();
    ImageTest::TearDown();
  }

  // May be called more than once: tests call it early to free the image, and TearDown then finds
  // no console and returns. The order is fixed: Stop makes Run return, the join waits for that,
  // and only then is the session finished and destroyed, after the console that uses it.
  void StopConsole() {
    if (!console) return;
    console->Stop();
    // The thread was never started if Open failed, and joining such a thread would throw.
    if (server.joinable()) server.join();
    std::ostringstream err;
    session->Finish(err);
    console.reset();
    session.reset();
  }

  httplib::Headers Allowed() const { return {{"X-Zaq-Session", secret}, {"Origin", base}}; }

  httplib::Result Get(const std::string& path, httplib::Headers headers = {}) {
    if (headers.empty()) headers = Allowed();
    return client->Get(path.c_str(), headers);
  }
  httplib::Result Post(const std::string& path, const std::string& body, httplib::Headers headers = {},
                       const char* type = "application/json") {
    if (headers.empty()) headers = Allowed();
    return client->Post(path.c_str(), headers, body, type);
  }
  // The document of a request that must succeed.
  // The runs the status names as waiting for the console's image.
  std::vector<std::string> Waiting() {
    const json document = Document(Get("/api/status"));
    std::vector<std::string> named;
    for (const json& waiter : document["lock"]["waiting"]) named.push_back(waiter);
    return named;
  }
  json Document(const httplib::Result& r, int status = 200) {
    EXPECT_TRUE(r) << httplib::to_string(r.error());
    if (!r) return nullptr;
    EXPECT_EQ(r->status, status) << r->body;
    return json::parse(r->body, nullptr, false);
  }
  // Waits for a job to end (at most a minute, however slow the machine)
  // and gives its last state.
  json Finished(const json& started) {
    const std::string path = "/api/jobs/" + std::to_string(started.value("job", 0));
    json job;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);;) {
      job = Document(Get(path));
      if (job.value("state", "") != "running" || std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return job;
  }

  std::unique_ptr<zaqctl::Session> session;
  std::unique_ptr<zaqctl::Console> console;
  std::unique_ptr<httplib::Client> client;
  std::thread server;
  std::string base, secret;  // the page's session
};

// File contents travel as hex digits because a JSON string must be valid UTF-8 and cannot carry
// arbitrary bytes.
std::string Hex(const std::string& bytes) { return HexText(TB(bytes.begin(), bytes.end())); }

TEST_F(ConsoleTest, EveryAnswerHasTheShapeOfItsCommandsDocument) {
  Shapes shapes = ReadShapes();
  for (auto& [name, shape] : ReadShapes("CONSOLE.md")) shapes[name] = shape;
  ASSERT_EQ(Document(Post("/api/files/put", json{{"path", "\\Notes\\a.txt"}, {"hex", Hex("Evening notes\r\n")}}.dump()))
                .value("size", 0),
            15);
  const auto exported = Get("/api/presets/export?preset=%5CEvening%20Jazz");
  ASSERT_TRUE(exported && exported->status == 200);
  EXPECT_EQ(exported->get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_THAT(exported->get_header_value("Content-Disposition"), HasSubstr("Evening Jazz.pst"));
  const std::string pst = exported->body;
  ASSERT_FALSE(pst.empty());
  std::filesystem::create_directories(dir / "backup");
  const std::string backup = (dir / "backup").string();

  struct Case {
    std::string shape;
    std::string path;
    json body = nullptr;  // a POST when set
  };
  const std::vector<Case> cases = {
      {"info", "/api/info"},
      {"files tree", "/api/files/tree"},
      {"files get", "/api/files/get?path=%5CNotes%5Ca.txt"},
      {"files mkdir", "/api/files/mkdir", {{"path", "\\Made"}}},
      {"files rm", "/api/files/rm", {{"path", "\\Notes\\a.txt"}}},
      {"vars groups", "/api/vars/groups"},
      {"vars ls", "/api/vars/ls"},
      {"vars get", "/api/vars/get?name=Output_Level&name=Station_Name"},
      {"vars set", "/api/vars/set", {{"name", "Output_Level"}, {"hex", "0C80"}}},
      {"presets ls", "/api/presets/ls"},
      {"presets ls", "/api/presets/ls?factory=1"},
      {"presets show", "/api/presets/show?preset=%5CEvening%20Jazz"},
      {"presets show", "/api/presets/show?preset=%5CJazz&factory=1"},
      {"presets import", "/api/presets/import", {{"preset", "\\Copies\\Jazz"}, {"hex", Hex(pst)}, {"use_factory", true}}},
      {"presets rm", "/api/presets/rm", {{"preset", "\\Copies\\Jazz"}, {"dry_run", true}}},
      {"presets rm", "/api/presets/rm", {{"preset", "\\Copies\\Jazz"}, {"dry_run", false}}},
      {"actions show", "/api/actions"},
      {"schedule show", "/api/schedule"},
      {"schedule lines", "/api/schedule/lines"},
      {"passwords show", "/api/passwords"},
      {"passwords show", "/api/passwords?reveal=1"},
      {"passwords set", "/api/passwords/set", {{"type", "User"}, {"text", "4711"}}},
      {"passwords set", "/api/passwords/set", {{"type", "Broadcaster"}, {"derogations", {{"Inputs", true}, {"Clock", false}}}}},
      {"console stats", "/api/stats"},
      {"console status", "/api/status"},
      {"log", "/api/log"},
      {"log", "/api/log?since=2027-01-01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (c.body.is_null() ? "" : " " + c.body.dump().substr(0, 120)));
    const json document = Document(c.body.is_null() ? Get(c.path) : Post(c.path, c.body.dump()));
    ASSERT_TRUE(shapes.count(c.shape)) << c.shape;
    EXPECT_EQ(Mismatch(document, shapes[c.shape], shapes, "$"), "") << document.dump(2).substr(0, 1500);
  }
  // What the text change did, and where the text went: never into a URL.
  const json passwords = Document(Get("/api/passwords?reveal=1"));
  for (const json& password : passwords["passwords"])
    if (password["type"] == "User") {
      EXPECT_EQ(password["text"], "4711");
    }
  // The lines read back load as they are.
  const json lines = Document(Get("/api/schedule/lines"))["lines"];
  EXPECT_EQ(Mismatch(Document(Post("/api/schedule/load-lines", json{{"lines", lines}}.dump())),
                     shapes["schedule load-lines"], shapes, "$"),
            "");
  // A backup and a restore run as jobs: the job's shape while it runs and
  // once it is done, with the command's document.
  for (const char* command : {"backup", "restore"}) {
    SCOPED_TRACE(command);
    // A restore adds: the presets backed up are removed first.
    if (std::string(command) == "restore")
      for (const json& preset : Document(Get("/api/presets/ls"))) {
        EXPECT_EQ(Document(Post("/api/presets/rm", json{{"preset", preset["preset"]}}.dump()))["preset"], preset["preset"]);
      }
    const json started = Document(Post(std::string("/api/presets/") + command, json{{"pc_folder", backup}}.dump()), 202);
    EXPECT_EQ(Mismatch(started, shapes["console job"], shapes, "$"), "");
    EXPECT_TRUE(started["status"].is_null()) << started.dump();
    const json job = Finished(started);
    EXPECT_EQ(Mismatch(job, shapes["console job"], shapes, "$"), "") << job.dump();
    EXPECT_EQ(job["state"], "done") << job.dump();
    EXPECT_EQ(job["status"], 0) << job.dump();
    EXPECT_EQ(job["done"], 5);
    EXPECT_EQ(job["count"], 5);
    EXPECT_EQ(Mismatch(job["document"], shapes[std::string("presets ") + command], shapes, "$"), "");
  }
  const json restored = Document(Get("/api/presets/ls"));
  EXPECT_EQ(restored.size(), 5u);
  EXPECT_EQ(restored[0]["preset"], "\\Morning\\Drive Time");
  // The restore kept the factory bases, as zaqctl's does.
  for (const json& preset : restored) EXPECT_TRUE(preset["factory_base"].is_string()) << preset.dump();
  // The folder holds a backup now: a second one replaces it only when asked to.
  const std::string again = json{{"pc_folder", backup}}.dump();
  const json refused = Finished(Document(Post("/api/presets/backup", again), 202));
  EXPECT_EQ(refused["state"], "failed") << refused.dump();
  EXPECT_EQ(refused["status"], 1) << refused.dump();
  EXPECT_THAT(refused.value("error", ""), HasSubstr("--force")) << refused.dump();
  const json forced = Finished(Document(Post("/api/presets/backup", json{{"pc_folder", backup}, {"force", true}}.dump()), 202));
  EXPECT_EQ(forced["state"], "done") << forced.dump();
  EXPECT_EQ(forced["document"]["replaced"], true) << forced.dump();
}

TEST_F(ConsoleTest, RequestsItMustNotTakeAreRefusedAndChangeNothing) {
  const std::string before = ImageBytes();
  const std::string put = json{{"path", "\\Evil.txt"}, {"hex", "00"}}.dump();
  const std::string other = std::string(secret.size(), 'a');
  struct Case {
    const char* what;
    std::string method, path;
    httplib::Headers headers;
    std::string body;
    std::string type;
    int status;
  };
  const httplib::Headers ok = Allowed();
  const std::vector<Case> cases = {
      {"no session", "GET", "/api/presets/ls", {}, "", "", 401},
      {"another session", "GET", "/api/presets/ls", {{"X-Zaq-Session", other}}, "", "", 401},
      {"the session in a cookie", "GET", "/api/info", {{"Cookie", "zaq_console_" + std::to_string(console->Port()) + "=" + secret}}, "", "", 401},
      {"the address's token as the session", "GET", "/api/info", {{"X-Zaq-Session", console->Token()}}, "", "", 401},
      {"the token in the URL of a request", "GET", "/api/info?token=" + console->Token(), {}, "", "", 401},
      {"a changing request without a session", "POST", "/api/files/put", {{"Origin", base}}, put, "application/json", 401},
      {"another site's name (DNS rebinding)", "GET", "/api/info", {{"X-Zaq-Session", secret}, {"Host", "evil.example:" + std::to_string(console->Port())}}, "", "", 403},
      {"another port", "GET", "/api/info", {{"X-Zaq-Session", secret}, {"Host", "127.0.0.1:1"}}, "", "", 403},
      {"no Origin", "POST", "/api/files/put", {{"X-Zaq-Session", secret}}, put, "application/json", 403},
      {"another site's Origin", "POST", "/api/files/put", {{"X-Zaq-Session", secret}, {"Origin", "http://evil.example"}}, put, "application/json", 403},
      {"a form of another site", "POST", "/api/files/put", ok, "path=x", "application/x-www-form-urlencoded", 415},
      {"a text body", "POST", "/api/files/put", ok, put, "text/plain", 415},
      {"no JSON", "POST", "/api/files/put", ok, "{\"path\":", "application/json", 400},
      {"no object", "POST", "/api/files/put", ok, "[1]", "application/json", 400},
      {"a field it does not take", "POST", "/api/presets/rm", ok, R"({"preset":"\\Evening Jazz","dryrun":true})", "application/json", 400},
      {"a field of the wrong type", "POST", "/api/presets/rm", ok, R"({"preset":7})", "application/json", 400},
      {"a NUL in a path", "POST", "/api/presets/rm", ok, json{{"preset", std::string("\\Evening Jazz\0x", 14)}}.dump(), "application/json", 400},
      {"odd hex", "POST", "/api/files/put", ok, R"({"path":"\\A","hex":"0"})", "application/json", 400},
      {"no hex", "POST", "/api/files/put", ok, R"({"path":"\\A","hex":"zz"})", "application/json", 400},
      {"a password with a line break", "POST", "/api/passwords/set", ok, R"({"type":"User","text":"1\n2"})", "application/json", 400},
      {"a line with a line break", "POST", "/api/schedule/load-lines", ok, R"({"lines":["a\nb"]})", "application/json", 400},
      {"a changing request by GET", "GET", "/api/passwords/set?type=User&text=1", ok, "", "", 405},
      {"a reading request by POST", "POST", "/api/info", ok, "{}", "application/json", 405},
      {"another method", "PUT", "/api/files/put", ok, put, "application/json", 405},
      {"no such request", "GET", "/api/nothing", ok, "", "", 404},
      {"a parameter missing", "GET", "/api/files/get", ok, "", "", 400},
      {"a parameter twice", "GET", "/api/files/get?path=a&path=b", ok, "", "", 400},
      {"a flag that is none", "GET", "/api/presets/ls?factory=yes", ok, "", "", 400},
      {"no job", "GET", "/api/jobs/99", ok, "", "", 404},
      {"a compare without its second preset", "GET", "/api/presets/compare?a=%5CJazz", ok, "", "", 400},
      {"a compare naming a preset twice", "GET", "/api/presets/compare?a=%5CA&a=%5CB&b=%5CC", ok, "", "", 400},
      {"a NUL in a compared preset", "GET", "/api/presets/compare?a=%5CA%00x&b=%5CB", ok, "", "", 400},
      {"a compare's flag that is none", "GET", "/api/presets/compare?a=A&b=B&differences=yes", ok, "", "", 400},
      {"a compare's parameter it does not take", "GET", "/api/presets/compare?a=A&b=B&factory=1", ok, "", "", 400},
      {"a log's user twice", "GET", "/api/log?user=ana&user=bob", ok, "", "", 400},
      {"a NUL in a log's date", "GET", "/api/log?until=2027-01-01%00", ok, "", "", 400},
      {"a log's parameter it does not take", "GET", "/api/log?users=ana", ok, "", "", 400},
      {"a dry run that is no boolean", "POST", "/api/schedule/load-lines", ok, R"({"lines":[],"dry_run":"yes"})", "application/json", 400},
      {"a week's field it does not take", "POST", "/api/schedule/load-lines", ok, R"({"lines":[],"dryrun":true})", "application/json", 400},
      {"a snapshot's field it does not take", "POST", "/api/snapshot/save", ok, R"({"pc_folder":"x","forced":true})", "application/json", 400},
      {"a snapshot's folder that is no string", "POST", "/api/snapshot/verify", ok, R"({"pc_folder":7})", "application/json", 400},
      {"a status by POST", "POST", "/api/status", ok, "{}", "application/json", 405},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    httplib::Result r = c.method == "GET"    ? client->Get(c.path.c_str(), c.headers)
                        : c.method == "POST" ? client->Post(c.path.c_str(), c.headers, c.body, c.type.c_str())
                                             : client->Put(c.path.c_str(), c.headers, c.body, c.type.c_str());
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, c.status) << r->body;
    EXPECT_TRUE(r->get_header_value("Set-Cookie").empty());
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
  }
  const json stats = Document(Get("/api/stats"));
  EXPECT_EQ(stats["bytes_written"], 0) << stats.dump();
  EXPECT_EQ(ImageBytes(), before);
}

// The address's token is good for one exchange, for a session secret that
// the page sends in a header; the page's own files need neither.
TEST_F(ConsoleTest, TheAddressOpensOneSessionAndThePageLoadsWithoutASecret) {
  Shapes shapes = ReadShapes("CONSOLE.md");
  // The fixture used the first address; this is the next one.
  const std::string token = console->Token();
  ASSERT_EQ(token.size(), 64u);
  const auto exchange = [&](const std::string& given) {
    return Post("/api/session", "", {{"X-Zaq-Token", given}, {"Origin", base}});
  };
  const json opened = Document(exchange(token));
  EXPECT_EQ(Mismatch(opened, shapes["console session"], shapes, "$"), "") << opened.dump();
  const std::string fresh = opened.value("session", "");
  EXPECT_NE(fresh, secret);
  EXPECT_NE(console->Token(), token);
  // Both tabs' sessions open the API.
  for (const std::string& session : {fresh, secret}) {
    const auto info = Get("/api/info", {{"X-Zaq-Session", session}});
    ASSERT_TRUE(info);
    EXPECT_EQ(info->status, 200) << info->body;
  }
  // The used token is dead, however it is sent; the live one is taken only
  // from the console's own page, and a refusal does not spend it.
  const std::string live = console->Token();
  struct Case {
    const char* what;
    std::string method, path;
    httplib::Headers headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"the used token again", "POST", "/api/session", {{"X-Zaq-Token", token}, {"Origin", base}}, 401},
      {"the used token as the session", "GET", "/api/info", {{"X-Zaq-Session", token}}, 401},
      {"the used token in the URL", "GET", "/api/info?token=" + token, {}, 401},
      {"the used token as the cookie it once was", "GET", "/api/info", {{"Cookie", "zaq_console_" + std::to_string(console->Port()) + "=" + token}}, 401},
      {"a token of another length", "POST", "/api/session", {{"X-Zaq-Token", live.substr(1)}, {"Origin", base}}, 401},
      {"the live token without Origin", "POST", "/api/session", {{"X-Zaq-Token", live}}, 403},
      {"the live token from another site", "POST", "/api/session", {{"X-Zaq-Token", live}, {"Origin", "http://127.0.0.1:1"}}, 403},
      {"the live token by GET", "GET", "/api/session", {{"X-Zaq-Token", live}}, 401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const httplib::Result r = c.method == "GET" ? client->Get(c.path.c_str(), c.headers)
                                                : client->Post(c.path.c_str(), c.headers, "", "application/json");
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, c.status) << r->body;
    EXPECT_EQ(r->body.find("\"session\""), std::string::npos) << r->body;
  }
  EXPECT_EQ(console->Token(), live);
  EXPECT_EQ(Document(exchange(live)).value("session", "").size(), 64u);
  // The page loads without a secret, also from the address that carried
  // one, and is never given a cookie.
  for (const std::string& path : {std::string("/"), "/?token=" + token, std::string("/console.js"),
                                  std::string("/console.css"), std::string("/favicon.svg")}) {
    SCOPED_TRACE(path);
    const auto page = client->Get(path.c_str());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_FALSE(page->body.empty());
    EXPECT_FALSE(page->has_header("Set-Cookie"));
    // Its policy lets the page run its own script only.
    EXPECT_THAT(page->get_header_value("Content-Security-Policy"), HasSubstr("default-src 'self'"));
  }
}

// Connections of someone without the token that send part of a request head
// and never the rest, held open: one the console closes is opened again at
// once. Every connection waits at most five seconds to be taken, and the
// holder gives up after a minute or a few thousand reopenings.
class SlowClients {
 public:
  SlowClients(int port, std::size_t count) : port_(port) {
    head_ = "GET /api/info HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nUser-Agent: slow";
    for (std::size_t i = 0; i < count; ++i) fds_.push_back(Open());
    held_ = static_cast<std::size_t>(std::count_if(fds_.begin(), fds_.end(), [](int fd) { return fd >= 0; }));
    holder_ = std::thread([this] { Hold(); });
  }
  ~SlowClients() {
    stop_ = true;
    holder_.join();
    for (const int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  SlowClients(const SlowClients&) = delete;
  SlowClients& operator=(const SlowClients&) = delete;

  // How many were open when the holding began.
  std::size_t Held() const { return held_; }

 private:
  int Open() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port_));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    pollfd ready{fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    if (fd < 0 ||
        (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) ||
        ::poll(&ready, 1, 5000) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0 ||
        ::send(fd, head_.data(), head_.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head_.size())) {
      if (fd >= 0) ::close(fd);
      return -1;
    }
    return fd;
  }
  void Hold() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!stop_ && std::chrono::steady_clock::now() < until && reopened_ < 4000) {
      std::vector<pollfd> all;
      for (const int fd : fds_) all.push_back({fd, POLLIN, 0});
      if (::poll(all.data(), all.size(), 20) <= 0) continue;
      for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].fd >= 0 && all[i].revents != 0) {
          // Closed, or answered (a refusal): either way it is made again.
          ::close(fds_[i]);
          fds_[i] = Open();
          ++reopened_;
        }
    }
  }

  int port_;
  std::string head_;
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::size_t held_ = 0;
  std::atomic<std::size_t> reopened_{0};
  std::thread holder_;
};

// Forty of them do not keep the engineer's page waiting: each of its
// requests, on a connection of its own, is answered while they are held.
// Nor do far more than the console keeps for clients without the session,
// each reopened as soon as it is dropped.
TEST_F(ConsoleTest, SlowConnectionsWithoutTheTokenDoNotHoldUpThePage) {
  for (const std::size_t count : {40u, 200u}) {
    SCOPED_TRACE(std::to_string(count) + " slow connections");
    const SlowClients slow(console->Port(), count);
    ASSERT_EQ(slow.Held(), count);
    for (int attempt = 0; attempt < 10; ++attempt) {
      SCOPED_TRACE("attempt " + std::to_string(attempt));
      // Far less than a held console kept it waiting (never an answer
      // while they were held); long enough for a loaded machine.
      httplib::Client page("127.0.0.1", console->Port());
      page.set_connection_timeout(3);
      page.set_read_timeout(3);
      page.set_write_timeout(3);
      const auto info = page.Get("/api/info", Allowed());
      ASSERT_TRUE(info) << httplib::to_string(info.error());
      EXPECT_EQ(info->status, 200) << info->body;
    }
  }
}

// Names and values from a request, or from the unit through the page, that
// look like options of zaqctl's command line: each is taken as the value it
// is or refused, and no option is set by one.
TEST_F(ConsoleTest, ValuesThatLookLikeOptionsAreNeverReadAsOptions) {
  const json passwords = Document(Get("/api/passwords"));
  struct Case {
    std::string path;
    nlohmann::ordered_json body;  // a POST when set, its fields in this order
    int status;
  };
  std::vector<Case> cases;
  for (const std::string value : {"--off", "--help", "-h", "--json", "--unit=demo", "--derog=Inputs=1", "--", "-"}) {
    const std::string query = httplib::detail::encode_query_param(value);
    // In the page's order: a name the unit offers after one it knows.
    const nlohmann::ordered_json derogations = {{"Inputs", true}, {value, true}};
    const std::vector<Case> each = {
        {"/api/files/get?path=" + query, nullptr, 422},
        {"/api/files/put", {{"path", "\\Notes\\" + value}, {"hex", "00"}}, 200},
        {"/api/files/rm", {{"path", "\\Notes\\" + value}}, 200},
        {"/api/files/put", {{"path", "\\Notes\\" + value}, {"hex", "00"}}, 200},
        {"/api/files/mkdir", {{"path", value}}, 200},
        {"/api/vars/get?name=" + query, nullptr, 422},
        {"/api/vars/set", {{"name", value}, {"hex", "00"}}, 422},
        {"/api/vars/set", {{"name", "Output_Level"}, {"hex", value}}, 400},
        {"/api/presets/show?preset=" + query, nullptr, 422},
        {"/api/presets/export?preset=" + query, nullptr, 422},
        {"/api/presets/rm", {{"preset", value}}, 422},
        {"/api/passwords/set", {{"type", value}, {"off", true}}, 400},
        {"/api/passwords/set", {{"type", "Broadcaster"}, {"derogations", derogations}}, 400},
    };
    cases.insert(cases.end(), each.begin(), each.end());
  }
  cases.push_back({"/api/passwords/set", {{"type", "User"}, {"text", "-h"}}, 200});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (c.body.is_null() ? "" : " " + c.body.dump()));
    const auto r = c.body.is_null() ? Get(c.path) : Post(c.path, c.body.dump());
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, c.status) << r->body;
    EXPECT_THAT(r->body, Not(HasSubstr("Usage"))) << "the help text";
    const json answer = json::parse(r->body, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << r->body;
    // What succeeded took the value as it is: a folder named "--off" is made
    // and removed again, a file of that name is stored.
    if (c.status == 200 && c.path != "/api/passwords/set") {
      EXPECT_THAT(answer.value("path", ""), HasSubstr(c.body["path"].get<std::string>())) << r->body;
    }
  }
  // The password whose derogations were offered is still in force, with
  // the same derogations; the text of User is the one given.
  const json after = Document(Get("/api/passwords?reveal=1"));
  ASSERT_EQ(after["passwords"].size(), passwords["passwords"].size());
  for (std::size_t i = 0; i < after["passwords"].size(); ++i) {
    const json& was = passwords["passwords"][i];
    const json& now = after["passwords"][i];
    EXPECT_EQ(now["in_force"], was["in_force"]) << now.dump();
    EXPECT_EQ(now["derogations"], was["derogations"]) << now.dump();
    if (now["type"] == "User") {
      EXPECT_EQ(now["text"], "-h");
    }
  }
  StopConsole();
  EXPECT_EQ(Json({"files", "ls", "\\Notes"})["files"].size(), 8u);
  EXPECT_EQ(Json({"files", "ls", "\\--derog=Inputs=1"})["folder"], "\\--derog=Inputs=1");
  // The same word on zaqctl's own command line: a name of its own.
  const auto direct = Zaqctl({"passwords", "set", "Broadcaster", "--derog=--off=1"});
  EXPECT_EQ(direct.status, 2) << direct.err;
  EXPECT_THAT(direct.err, HasSubstr("has no derogation named '--off'"));
}

// A body the console must not guess at: a field named twice (the last one
// would count, and a dry run delete for real), nesting beyond what the API
// needs, more values or bytes than a request of it holds.
TEST_F(ConsoleTest, BodiesThatNameAFieldTwiceOrPassTheLimitsAreRefusedUnread) {
  const std::string before = ImageBytes();
  const auto nested = [](std::size_t depth) {
    return R"({"preset":"\\Evening Jazz","x":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  std::string values = R"({"lines":[)";
  for (int i = 0; i < 20000; ++i) values += i == 0 ? "0" : ",0";
  values += "]}";
  struct Case {
    const char* what;
    std::string path, body;
    int status;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"a flag twice", "/api/presets/rm", R"({"preset":"\\Evening Jazz","dry_run":true,"dry_run":false})", 400,
       "names the field 'dry_run' twice"},
      {"a field twice, the same value", "/api/files/mkdir", R"({"path":"\\A","path":"\\A"})", 400, "'path' twice"},
      {"a derogation twice", "/api/passwords/set",
       R"({"type":"Broadcaster","derogations":{"Inputs":true,"Inputs":false}})", 400, "'Inputs' twice"},
      {"nine levels", "/api/presets/rm", nested(9), 400, "nests deeper than 8 levels"},
      {"a megabyte of brackets", "/api/presets/rm", std::string(1u << 20, '['), 400, "nests deeper than 8"},
      {"too many values", "/api/schedule/load-lines", values, 400, "more than 16384 values"},
      {"larger than the limit", "/api/files/put",
       R"({"path":"\\Big","hex":")" + std::string((1u << 20) - 20, '0') + R"("})", 413, "HTTP 413"},
      {"not UTF-8", "/api/files/mkdir", "{\"path\":\"\\\\\xFF\"}", 400, "no JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = Post(c.path, c.body);
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, c.status) << r->body.substr(0, 300);
    EXPECT_THAT(r->body, HasSubstr(c.says));
  }
  // Eight levels are still taken (for a field the request refuses).
  EXPECT_THAT(Document(Post("/api/presets/rm", nested(8)), 400)["error"].get<std::string>(), HasSubstr("field 'x'"));
  EXPECT_EQ(ImageBytes(), before);
  EXPECT_EQ(Document(Get("/api/presets/show?preset=%5CEvening%20Jazz"))["preset"], "\\Evening Jazz");
  // The largest file a table holds travels in one body.
  const json largest = Document(Post("/api/files/put", json{{"path", "\\Largest"}, {"hex", std::string(2 * 65535, 'A')}}.dump()));
  EXPECT_EQ(largest["size"], 65535);
}

// Requests whose path or values are no UTF-8, or that reach the server's
// own answers: each is answered with the console's JSON, and the console
// stays up.
TEST_F(ConsoleTest, NoRequestEndsTheConsole) {
  struct Case {
    std::string method, path, body;
    int status;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"GET", "/%FF", "", 404, "no such page or request: /\xEF\xBF\xBD"},
      {"GET", "/api/%FF", "", 404, "no such page or request"},
      {"POST", "/%FF", "{}", 404, "no such page or request"},
      {"GET", "/api/jobs/%FF", "", 404, "no such page or request"},
      {"GET", "/api/presets/ls?factory=%FF", "", 400, "'factory' is no UTF-8 text"},
      {"GET", "/api/files/get?path=%FF", "", 400, "'path' is no UTF-8 text"},
      {"GET", "/api/presets/show?preset=%C0%AF", "", 400, "'preset' is no UTF-8 text"},
      {"GET", "/api/vars/get?name=Output_Level&name=%ED%A0%80", "", 400, "'name' is no UTF-8 text"},
      {"GET", "/api/presets/export?preset=%F4%90%80%80", "", 400, "'preset' is no UTF-8 text"},
      {"GET", "/api/passwords?reveal=%E2%82", "", 400, "'reveal' is no UTF-8 text"},
      {"GET", "/api/jobs/999999999999999999", "", 404, "no job 999999999999999999"},
      {"GET", "/api/files/get?path=%5C%E2%82%AC", "", 422, "\xE2\x82\xAC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    const auto r = c.method == "GET" ? Get(c.path) : Post(c.path, c.body);
    ASSERT_TRUE(r) << "no answer: " << httplib::to_string(r.error());
    EXPECT_EQ(r->status, c.status) << r->body;
    const json answer = json::parse(r->body, nullptr, false);
    EXPECT_THAT(answer.value("error", ""), HasSubstr(c.says)) << r->body;
  }
  EXPECT_EQ(Document(Get("/api/info"))["product"], "Tone Shaper");
}

// The console's handling of a request needs no connection: a request made
// in the process gets the answer the server gives.
// Each request that writes is one record of the change log; one that
// reads is none, and a password's text never reaches it.
TEST_F(ConsoleTest, EachRequestThatWritesIsLogged) {
  Document(Post("/api/vars/set", json{{"name", "Output_Level"}, {"hex", "0C80"}}.dump()));
  Document(Get("/api/vars/get?name=Output_Level"));
  Document(Post("/api/passwords/set", json{{"type", "User"}, {"text", "4711"}}.dump()));
  std::ifstream in(dir / "home" / "log" / "5A5104002E91.jsonl", std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  EXPECT_THAT(text, Not(HasSubstr("4711")));
  std::vector<std::string> commands;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    commands.push_back(json::parse(line, nullptr, false).value("command", ""));
  EXPECT_EQ(commands, std::vector<std::string>({"vars set", "passwords set"})) << text;
}

// The requests of the compare, the week's check and the log: every value
// goes in as a value (after "--", or in its option's own word), flags only
// when they are set.
TEST_F(ConsoleTest, TheCompareTheWeeksCheckAndTheLogTakeEveryValueAsAValue) {
  struct Case {
    std::string path;
    httplib::Params params;
    json body;  // a POST when set
    std::vector<std::string> words;
  };
  const std::vector<Case> cases = {
      {"/api/presets/compare", {{"a", "\\Evening Jazz"}, {"b", "\\Jazz"}}, nullptr,
       {"presets", "compare", "--", "\\Evening Jazz", "\\Jazz"}},
      {"/api/presets/compare",
       {{"a", "--json"}, {"b", "-h"}, {"a_factory", "1"}, {"b_factory", "true"}, {"differences", "1"}},
       nullptr,
       {"presets", "compare", "--factory-a", "--factory-b", "--differences", "--", "--json", "-h"}},
      {"/api/presets/compare", {{"a", "A"}, {"b", "B"}, {"a_factory", "0"}, {"differences", "false"}}, nullptr,
       {"presets", "compare", "--", "A", "B"}},
      {"/api/log", {}, nullptr, {"log"}},
      {"/api/log", {{"user", "--json"}, {"until", "2027-01-02"}, {"since", "2027-01-01T10:00"}}, nullptr,
       {"log", "--since=2027-01-01T10:00", "--until=2027-01-02", "--user=--json"}},
      {"/api/schedule/load-lines", {}, {{"lines", {"a", "-"}}, {"dry_run", true}},
       {"schedule", "load-lines", "--dry-run", "-"}},
      {"/api/schedule/load-lines", {}, {{"lines", json::array()}, {"dry_run", false}}, {"schedule", "load-lines", "-"}},
      {"/api/snapshot/save", {}, {{"pc_folder", "--force"}}, {"snapshot", "save", "--", "--force"}},
      {"/api/snapshot/save", {}, {{"pc_folder", "snap"}, {"force", true}}, {"snapshot", "save", "--force", "--", "snap"}},
      {"/api/snapshot/verify", {}, {{"pc_folder", "-"}}, {"snapshot", "verify", "--", "-"}},
      {"/api/status", {}, nullptr, {}},
  };
  for (const Case& c : cases) {
    httplib::Request request;
    request.method = c.body.is_null() ? "GET" : "POST";
    request.path = c.path;
    request.params = c.params;
    if (!c.body.is_null()) request.body = c.body.dump();
    SCOPED_TRACE(c.path + " " + request.body);
    std::vector<std::string> words;
    std::string why;
    ASSERT_TRUE(console->CommandOf(request, words, why)) << why;
    EXPECT_EQ(words, c.words);
  }
}

// A snapshot's save and verify run as jobs: a verify that finds the unit
// changed fails with status 1 and names the change, one of a folder that
// holds no snapshot fails with status 3.
TEST_F(ConsoleTest, ASnapshotIsSavedAndVerifiedAsJobs) {
  Shapes shapes = ReadShapes();
  for (auto& [name, shape] : ReadShapes("CONSOLE.md")) shapes[name] = shape;
  const std::string snap = (dir / "snap").string();
  const auto run = [&](const char* command, const std::string& folder) {
    const json started = Document(Post(std::string("/api/snapshot/") + command, json{{"pc_folder", folder}}.dump()), 202);
    const json job = Finished(started);
    EXPECT_EQ(Mismatch(job, shapes["console job"], shapes, "$"), "") << job.dump();
    EXPECT_EQ(job["command"], std::string("snapshot ") + command);
    return job;
  };
  const json saved = run("save", snap);
  ASSERT_EQ(saved["state"], "done") << saved.dump();
  EXPECT_EQ(saved["status"], 0);
  EXPECT_EQ(Mismatch(saved["document"], shapes["snapshot save"], shapes, "$"), "");
  const json same = run("verify", snap);
  EXPECT_EQ(same["state"], "done") << same.dump();
  EXPECT_EQ(same["status"], 0);
  EXPECT_EQ(same["document"]["same"], true);

  Document(Post("/api/vars/set", json{{"name", "Output_Level"}, {"hex", "0C80"}}.dump()));
  const json drift = run("verify", snap);
  EXPECT_EQ(drift["state"], "failed") << drift.dump();
  EXPECT_EQ(drift["status"], 1);
  EXPECT_EQ(Mismatch(drift["document"], shapes["snapshot verify"], shapes, "$"), "");
  EXPECT_EQ(drift["document"]["same"], false);
  EXPECT_FALSE(drift["document"]["differences"].empty());

  std::filesystem::create_directories(dir / "empty");
  const json damaged = run("verify", (dir / "empty").string());
  EXPECT_EQ(damaged["state"], "failed") << damaged.dump();
  EXPECT_EQ(damaged["status"], 3);
  EXPECT_TRUE(damaged["document"].is_null());
}

// The status: the unit, the link, the last copy of it to the PC (by the
// console or any other zaqctl), and the console's lock with each run that
// waits for it, also once a save has put a new image file in place.
TEST_F(ConsoleTest, TheStatusNamesTheUnitItsLastCopyAndWhoWaitsForIt) {
  Shapes shapes = ReadShapes("CONSOLE.md");
  const auto status = [&] {
    const json document = Document(Get("/api/status"));
    EXPECT_EQ(Mismatch(document, shapes["console status"], shapes, "$"), "") << document.dump();
    return document;
  };
  const json first = status();
  EXPECT_EQ(first["unit"], image);
  EXPECT_EQ(first["serial"], "5A5104002E91");
  EXPECT_EQ(first["product"], "Tone Shaper @ FM");
  EXPECT_TRUE(first["last_copy"].is_null());
  EXPECT_EQ(first["lock"]["kind"], "image");
  EXPECT_EQ(first["lock"]["holder"], "this console, process " + std::to_string(::getpid()));
  std::int64_t since = 0;
  EXPECT_TRUE(zaqctl::ParseIsoTime(first["lock"]["since"].get<std::string>(), since)) << first["lock"];
  EXPECT_EQ(first["lock"]["waiting"], json::array());

  // Each copy that succeeded is the last one, whoever made it.
  const std::string backup = (dir / "backup").string();
  ASSERT_EQ(Finished(Document(Post("/api/presets/backup", json{{"pc_folder", backup}}.dump()), 202))["state"], "done");
  const json copied = status()["last_copy"];
  EXPECT_EQ(copied["kind"], "presets backup");
  EXPECT_EQ(copied["pc_folder"], backup);
  EXPECT_EQ(copied["user"], zaqctl::LocalUser());
  const std::filesystem::path record = dir / "home" / "log" / "5A5104002E91.last-copy.json";
  EXPECT_EQ(std::filesystem::status(record).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // A folder given relative to where the console runs is recorded whole.
  const std::string relative = std::filesystem::relative(dir / "snap").string();
  ASSERT_EQ(relative.front(), '.');
  ASSERT_EQ(Finished(Document(Post("/api/snapshot/save", json{{"pc_folder", relative}}.dump()), 202))["state"], "done");
  const json snapshot = status()["last_copy"];
  EXPECT_EQ(snapshot["kind"], "snapshot save");
  EXPECT_EQ(std::filesystem::weakly_canonical(snapshot["pc_folder"].get<std::string>()),
            std::filesystem::weakly_canonical(dir / "snap"));
  EXPECT_EQ(snapshot["pc_folder"].get<std::string>().front(), '/');
  // A record that is none reads as no copy.
  std::ofstream(record, std::ios::trunc) << R"({"kind": "presets backup", "pc_folder": 7})";
  EXPECT_TRUE(status()["last_copy"].is_null());

  const auto waiting = [&] { return Waiting(); };
  Process waiter({ZaqctlBinary(), "--unit", image, "--wait", "20", "files", "mkdir", "\\Waiter"}, dir.string());
  ASSERT_TRUE(UntilWaiting(waiting, waiter)) << waiter.Error();
  EXPECT_EQ(waiting().size(), 1u);
  // The console's save renames a new file over the image: the waiter waits
  // for that one.
  Document(Post("/api/files/mkdir", json{{"path", "\\Studio"}}.dump()));
  ASSERT_TRUE(UntilWaiting(waiting, waiter)) << waiter.Error();
  StopConsole();
  EXPECT_EQ(waiter.Wait(), 0) << waiter.Error();
  EXPECT_EQ(Json({"files", "ls", "\\Waiter"})["folder"], "\\Waiter");
  EXPECT_EQ(Json({"files", "ls", "\\Studio"})["folder"], "\\Studio");

  // A built-in unit: held by nothing but the console, and never copied.
  zaqctl::GlobalOptions demo;
  demo.unit = "demo";
  StartConsole(demo);
  ASSERT_EQ(Finished(Document(Post("/api/presets/backup", json{{"pc_folder", (dir / "demo").string()}}.dump()), 202))["state"], "done");
  const json builtIn = status();
  EXPECT_EQ(builtIn["lock"]["kind"], "none");
  EXPECT_TRUE(builtIn["last_copy"].is_null());
}

// Each save of the console puts a new image file in the old one's place. A
// run waiting for the image must not get in between the two: the console
// would save over what it changed, or lose the image.
TEST_F(ConsoleTest, ARunWaitingForTheImageNeverGetsInBetweenTheConsolesSaves) {
  const auto waiting = [&] { return Waiting(); };
  Process waiter({ZaqctlBinary(), "--unit", image, "--wait", "60", "files", "mkdir", "\\Waiter"}, dir.string());
  ASSERT_TRUE(UntilWaiting(waiting, waiter)) << waiter.Error();
  // As many saves as the demo's file table has folders for.
  for (int i = 0; i < 20; ++i) {
    const std::string folder = "\\Studio" + std::to_string(i);
    const auto made = Post("/api/files/mkdir", json{{"path", folder}}.dump());
    ASSERT_TRUE(made && made->status == 200) << folder << ": " << (made ? made->body : "no answer");
  }
  EXPECT_TRUE(waiter.Running()) << "the waiter got the image while the console held it";
  StopConsole();
  EXPECT_EQ(waiter.Wait(), 0) << waiter.Error();
  const json root = Json({"files", "ls", "\\"});
  EXPECT_THAT(root.dump(), HasSubstr("Waiter"));
  EXPECT_THAT(root.dump(), HasSubstr("Studio19"));
}

// Link calls that fail are counted, in the console's statistics as in
// --stats.
TEST_F(ConsoleTest, FailedLinkCallsAreCounted) {
  EXPECT_EQ(Document(Get("/api/stats"))["errors"], 0);
  session->Simulated()->FailCall("Read", 1, zaq::ZAQ_E_LINK_TIMEOUT);
  Document(Get("/api/vars/get?name=Output_Level"), 422);
  const json stats = Document(Get("/api/stats"));
  EXPECT_EQ(stats["errors"], 1) << stats.dump();
  EXPECT_EQ(Document(Get("/api/status"))["link"]["errors"], 1);
  std::ostringstream printed;
  session->PrintStats(printed);
  EXPECT_THAT(printed.str(), HasSubstr(" calls, 1 error, ")) << printed.str();
}

// The record of the last copy, as zaqctl leaves it however the copy runs:
// a command, a line of a batch; a copy that failed leaves the record as it
// was, a built-in unit none, and a record that cannot be written only a note.
class LastCopyTest : public ImageTest {
 protected:
  json Record() {
    std::ifstream in(dir / "home" / "log" / "5A5104002E91.last-copy.json", std::ios::binary);
    return in ? json::parse(std::string{std::istreambuf_iterator<char>(in), {}}, nullptr, false) : json(nullptr);
  }
};

TEST_F(LastCopyTest, EachCopyThatSucceedsIsRecordedWhicheverWayItRuns) {
  const std::string backup = (dir / "backup").string(), snap = (dir / "snap").string();
  ASSERT_EQ(Zaqctl({"presets", "backup", backup}).status, 0);
  json record = Record();
  EXPECT_EQ(record["kind"], "presets backup");
  EXPECT_EQ(record["pc_folder"], backup);
  EXPECT_EQ(record["user"], zaqctl::LocalUser());
  EXPECT_TRUE(record["host"].is_string() || record["host"].is_null()) << record;
  std::int64_t time = 0;
  EXPECT_TRUE(zaqctl::ParseIsoTime(record.value("time", ""), time)) << record;
  // Read back with its age: never below zero, even for a clock that went back.
  const json read = zaqctl::ReadLastCopy((dir / "home").string(), "5A5104002E91", time - 100);
  EXPECT_EQ(read["age_s"], 0);
  EXPECT_EQ(zaqctl::ReadLastCopy((dir / "home").string(), "5A5104002E91", time + 90)["age_s"], 90);

  ASSERT_EQ(Zaqctl({"batch", "-"}, true, "snapshot save " + snap + "\n").status, 0);
  EXPECT_EQ(Record()["kind"], "snapshot save");
  EXPECT_EQ(Record()["pc_folder"], snap);
  // A backup refused (the folder holds one) is no copy.
  EXPECT_EQ(Zaqctl({"presets", "backup", backup}).status, 1);
  EXPECT_EQ(Record()["kind"], "snapshot save");
  EXPECT_EQ(Zaqctl({"presets", "backup", (dir / "demo-backup").string()}, false).status, 0);
  EXPECT_EQ(Record()["pc_folder"], snap) << "a built-in unit keeps no record";

  // A host folder where none can be made: the backup is made all the same.
  { std::ofstream(dir / "not-a-folder") << "x"; }
  ::setenv("ZAQ_HOME", (dir / "not-a-folder").c_str(), 1);
  const auto noted = Zaqctl({"presets", "backup", (dir / "second").string()});
  EXPECT_EQ(noted.status, 0) << noted.err;
  EXPECT_THAT(noted.err, HasSubstr("zaqctl: note: the copy is made, but not recorded as the unit's last one: "));
  EXPECT_TRUE(std::filesystem::exists(dir / "second" / "PresetList.$$$"));
}

// Brotli at the server's quality costs some 75 ms an answer on two cores,
// gzip a few: a browser that takes both is answered in gzip.
TEST_F(ConsoleTest, AnswersAreCompressedInGzipAndNeverInBrotli) {
  client->set_decompress(false);
  struct Case {
    const char* accepted;
    const char* encoding;
  };
  for (const Case& c : {Case{"gzip, deflate, br", "gzip"}, Case{"br", ""}, Case{"br;q=1.0, gzip;q=0.5", "gzip"},
                        Case{"identity", ""}}) {
    httplib::Headers headers = Allowed();
    headers.emplace("Accept-Encoding", c.accepted);
    const auto answer = Get("/api/schedule", headers);
    ASSERT_TRUE(answer) << c.accepted;
    EXPECT_EQ(answer->status, 200) << c.accepted;
    EXPECT_EQ(answer->get_header_value("Content-Encoding"), c.encoding) << c.accepted;
  }
}

TEST_F(ConsoleTest, ARequestMadeInTheProcessIsAnsweredAsOverTheConnection) {
  httplib::Request request;
  request.method = "GET";
  request.path = "/\xFF";
  httplib::Response response;
  console->Serve(request, response);
  EXPECT_EQ(response.status, 404);
  EXPECT_THAT(response.body, HasSubstr("no such page or request"));
  // Without the console's address and token, Handle refuses it first.
  httplib::Response refused;
  console->Handle(request, refused);
  EXPECT_EQ(refused.status, 403);
  request.method = "POST";
  request.path = "/api/presets/rm";
  request.body = R"({"preset":"\\Evening Jazz","dry_run":true})";
  httplib::Response preview;
  console->Serve(request, preview);
  EXPECT_EQ(preview.status, 200) << preview.body;
  EXPECT_EQ(json::parse(preview.body, nullptr, false)["dry_run"], true) << preview.body;
}

TEST_F(ConsoleTest, AFailureCarriesTheCommandsReportAndARefusedWeekChangesNothing) {
  // The request is well formed and the command itself fails, so the status is 422 and not 400, and
  // the body carries the command's own status and error text.
  const json missing = Document(Get("/api/presets/show?preset=%5CNo%20Such"), 422);
  EXPECT_EQ(missing["status"], 1);
  EXPECT_THAT(missing["error"].get<std::string>(), HasSubstr("ZAQ_E_NO_FILE (0x80040016)"));

  const json week = Document(Get("/api/schedule"));
  json lines = Document(Get("/api/schedule/lines"))["lines"];
  ASSERT_GE(lines.size(), 2u);
  // Only this line is bad, as Someday is no day of the week. The other lines are still good, so a
  // loader that applied them one by one would alter the week before it stopped, and the comparison
  // below would show it.
  lines[1] = "1;0;Someday;6;0;0;Action;Commut;\\Evening Jazz;0;0";
  const json refused = Document(Post("/api/schedule/load-lines", json{{"lines", lines}}.dump()), 422);
  EXPECT_THAT(refused["error"].get<std::string>(), HasSubstr("Someday"));
  EXPECT_EQ(Document(Get("/api/schedule")), week);

  // A restore that stops gives what it did beside the failure.
  const json job = Finished(Document(Post("/api/presets/restore", json{{"pc_folder", (dir / "none").string()}}.dump()), 202));
  EXPECT_EQ(job["state"], "failed");
  EXPECT_THAT(job["error"].get<std::string>(), HasSubstr("0x8004"));
}

// The page's restore onto the store it backed up: the presets still there
// are kept, the one removed comes back with its factory base, and the job
// succeeds.
TEST_F(ConsoleTest, ARestoreKeepsThePresetsTheStoreHoldsAndAddsTheOthers) {
  const std::string backup = (dir / "backup").string();
  ASSERT_EQ(Finished(Document(Post("/api/presets/backup", json{{"pc_folder", backup}}.dump()), 202))["state"], "done");
  Document(Post("/api/presets/rm", json{{"preset", "\\Evening Jazz"}}.dump()));
  const json job = Finished(Document(Post("/api/presets/restore", json{{"pc_folder", backup}}.dump()), 202));
  ASSERT_EQ(job["state"], "done") << job.dump();
  EXPECT_EQ(job["document"]["added"], 1);
  EXPECT_EQ(job["document"]["kept"].size(), 4u);
  EXPECT_EQ(Document(Get("/api/presets/show?preset=%5CEvening%20Jazz"))["factory_base"], "\\Jazz");
  EXPECT_EQ(Document(Get("/api/presets/ls")).size(), 5u);
}

TEST_F(ConsoleTest, ADeletionShowsWhatItDoesToTheWeekBeforeItIsDone) {
  const json week = Document(Get("/api/schedule"));
  const std::string rm = json{{"preset", "\\Evening Jazz"}, {"dry_run", true}}.dump();
  const json preview = Document(Post("/api/presets/rm", rm));
  EXPECT_EQ(preview["dry_run"], true);
  std::size_t recalled = 0;
  // Adds one for each entry of the week that recalls the preset.
  for (const json& entry : week) recalled += entry["target"] == "\\Evening Jazz";
  // With no such entry the counts below would agree at zero and prove nothing.
  ASSERT_GT(recalled, 0u);
  std::size_t emptied = 0;
  for (const json& recall : preview["recalls"]) emptied += recall["emptied"].get<bool>();
  EXPECT_EQ(emptied, recalled);
  // The dry run has counted the entries but must leave the schedule and the unit as they were.
  EXPECT_EQ(Document(Get("/api/schedule")), week);
  EXPECT_EQ(Document(Get("/api/stats"))["bytes_written"], 0);
  // The deletion confirmed does what was shown.
  const json done = Document(Post("/api/presets/rm", json{{"preset", "\\Evening Jazz"}}.dump()));
  EXPECT_EQ(done["recalls"], preview["recalls"]);
  // Each entry that recalled the preset is gone from the week, and no other.
  EXPECT_EQ(Document(Get("/api/schedule")).size(), week.size() - recalled);
}

// Two pages at once (two tabs, two engineers on one machine): requests are
// run one at a time on the unit, and every one is answered.
TEST_F(ConsoleTest, RequestsFromManyConnectionsAtOnceAreEachAnswered) {
  const std::vector<std::string> names = {"Output_Level", "Band1_Gain", "Bypass", "Input_Source"};
  std::vector<json> sizes;
  // The sizes are read before the threads start, so each page can build a value of the right
  // length.
  for (const std::string& name : names) sizes.push_back(Document(Get("/api/vars/get?name=" + name))[0]["size"]);
  std::vector<std::thread> pages;
  // One counter per thread, so they need no lock. The threads only count, and the checks are made
  // after the join.
  std::vector<int> failures(names.size(), 0);
  for (std::size_t p = 0; p < names.size(); ++p)
    pages.emplace_back([&, p] {
      httplib::Client own("127.0.0.1", console->Port());
      own.set_read_timeout(20);
      for (int i = 0; i < 10; ++i) {
        // Zeros fill all digits but the last, which is i: a variable of 2 bytes gets 0007 in round
        // 7. It works because i stays below 10.
        const std::string hex = std::string(2 * sizes[p].get<std::size_t>() - 1, '0') + std::to_string(i);
        const auto set = own.Post("/api/vars/set", Allowed(), json{{"name", names[p]}, {"hex", hex}}.dump(), "application/json");
        const auto read = own.Get("/api/files/tree", Allowed());
        failures[p] += !set || set->status != 200 || !read || read->status != 200;
      }
    });
  for (auto& page : pages) page.join();
  for (std::size_t p = 0; p < names.size(); ++p) {
    EXPECT_EQ(failures[p], 0) << names[p];
    const std::string hex = Document(Get("/api/vars/get?name=" + names[p]))[0]["hex"];
    // Each variable has a single writer that waits for every answer, so the value of its last
    // round, ending in 9, must be what remains.
    EXPECT_EQ(hex, std::string(hex.size() - 1, '0') + "9") << names[p];
  }
}

TEST_F(ConsoleTest, EveryChangeIsSavedAndTheImageStaysHeld) {
  const std::string before = ImageBytes();
  Document(Post("/api/files/mkdir", json{{"path", "\\Studio"}}.dump()));
  // The file differs while the console is still running, so the change did not wait for the stop.
  EXPECT_NE(ImageBytes(), before);
  // The save put a new file in place: the console holds that one too.
  std::ostringstream quiet;
  // Even a shared lock, asked for without waiting, is refused while the console holds the image.
  EXPECT_EQ(zaqctl::ImageLock::Acquire(image, zaqctl::ImageLock::Mode::Shared, 0, quiet), nullptr);
  Document(Post("/api/files/mkdir", json{{"path", "\\Studio\\B"}}.dump()));
  // Asked again because the second change was saved as well, and that file must be held too.
  EXPECT_EQ(zaqctl::ImageLock::Acquire(image, zaqctl::ImageLock::Mode::Shared, 0, quiet), nullptr);
  // Reading the folder back takes another run of zaqctl, which needs the image to be free.
  StopConsole();
  const json root = Json({"files", "ls", "\\Studio"});
  ASSERT_EQ(root["folders"].size(), 1u);
  EXPECT_EQ(root["folders"][0]["name"], "B");
}

// A unit served over the network is driven the same way: the console holds
// its session, and the server keeps what the console wrote.
TEST_F(ConsoleTest, AServedUnitIsDrivenTheSameWay) {
  StopConsole();
  const std::string key = (dir / "unit.key").string();
  ASSERT_EQ(RunZaqctl({"serve", "--new-key", key}).status, 0);
  Process serve({ZaqctlBinary(), "serve", "--unit", image, "--listen", "127.0.0.1:0", "--key", key}, dir.string());
  ASSERT_TRUE(serve.ReadErrorUntil("serving ") && serve.ReadErrorUntil("\n")) << serve.Error();
  const std::size_t at = serve.Error().find("127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << serve.Error();
  zaqctl::GlobalOptions options;
  options.unit = "zaq://127.0.0.1:" + std::to_string(std::atoi(serve.Error().c_str() + at + 10));
  options.unitKey = key;
  StartConsole(options);
  EXPECT_EQ(Document(Get("/api/info"))["product"], "Tone Shaper");
  Document(Post("/api/files/mkdir", json{{"path", "\\Remote"}}.dump()));
  EXPECT_GT(Document(Get("/api/stats"))["bytes_written"].get<int>(), 0);
  // The server's queue is its own: the console names no one waiting.
  const json lock = Document(Get("/api/status"))["lock"];
  EXPECT_EQ(lock["kind"], "session");
  EXPECT_EQ(lock["waiting"], json::array());
  StopConsole();
  ::kill(serve.Pid(), SIGTERM);
  EXPECT_EQ(serve.Wait(), 0) << serve.Error();
  EXPECT_EQ(Json({"files", "ls", "\\Remote"})["folder"], "\\Remote");
}

// The command as an engineer runs it: it prints the address, serves, and
// Ctrl-C stops it with the unit image saved.
TEST_F(ConsoleTest, TheCommandPrintsItsAddressAndStopsOnCtrlC) {
  StopConsole();
  Process run({ZaqctlBinary(), "--unit", image, "console", "--listen", "127.0.0.1:0"}, dir.string());
  ASSERT_TRUE(run.ReadOutputUntil("Ctrl-C stops it"));
  std::smatch url;
  const std::string output = run.Output();
  ASSERT_TRUE(std::regex_search(output, url, std::regex("http://127\\.0\\.0\\.1:([0-9]+)/\\?token=([0-9a-f]{64})")));
  const int port = std::stoi(url[1]);
  httplib::Client http("127.0.0.1", port);
  http.set_read_timeout(20);
  const std::string origin = "http://127.0.0.1:" + url[1].str();
  const auto opened = http.Post("/api/session", {{"X-Zaq-Token", url[2].str()}, {"Origin", origin}}, "", "application/json");
  ASSERT_TRUE(opened && opened->status == 200) << (opened ? opened->body : "no answer");
  // The address is used: the next one, for another tab, is printed.
  ASSERT_TRUE(run.ReadOutputUntil("for another tab open http://127.0.0.1:" + url[1].str() + "/?token="));
  const httplib::Headers headers = {{"X-Zaq-Session", json::parse(opened->body).value("session", "")}, {"Origin", origin}};
  const auto made = http.Post("/api/files/mkdir", headers, R"({"path":"\\FromTheBrowser"})", "application/json");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->status, 200) << made->body;
  // Another run waits for the console, then names it.
  const RunResult waiting = Zaqctl({"--wait", "0", "files", "ls"});
  EXPECT_EQ(waiting.status, 1);
  EXPECT_THAT(waiting.err, HasSubstr("is in use by process " + std::to_string(run.Pid())));
  ::kill(run.Pid(), SIGINT);
  EXPECT_EQ(run.Wait(), 0) << run.Error();
  EXPECT_THAT(run.Output(), HasSubstr("stopped; the unit image is saved"));
  EXPECT_EQ(Json({"files", "ls", "\\FromTheBrowser"})["folder"], "\\FromTheBrowser");
}

}  // namespace
}  // namespace zaq::testing
