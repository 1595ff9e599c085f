// SPDX-License-Identifier: Apache-2.0
// The unit server's door: peers without the key, however many and however
// they behave, never keep a keyholder out; whoever is turned away is told
// why by its code; refusals are logged once per address and interval with
// a count; a save torn by a kill leaves nothing behind at the next start.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <fstream>
#include <random>

#include "zaq/services/ResultCodes.h"
#include "zaq/net/Channel.h"
#include "net/NetFixture.h"
#include "zaq/net/Socket.h"

namespace zaq::testing {
namespace {

using ::testing::HasSubstr;

// A plain TCP connection to 127.0.0.1:port, from `from` (another loopback
// address) when given; -1 when it cannot be made within `seconds`.
int Dial(std::uint16_t port, const char* from = nullptr, int seconds = 10) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (from != nullptr) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
      ::close(fd);
      return -1;
    }
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  pollfd p{fd, POLLOUT, 0};
  int error = 0;
  socklen_t len = sizeof error;
  if (::poll(&p, 1, seconds * 1000) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Everything the server sends until it closes, within `seconds`.
TB ReadToEnd(int fd, int seconds = 10) {
  TB got;
  const auto until = net::Clock::now() + std::chrono::seconds(seconds);
  std::uint8_t chunk[512];
  while (net::Clock::now() < until) {
    if (net::WaitReadable(fd, until) != net::IoStatus::Ok) break;
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) break;
    got.insert(got.end(), chunk, chunk + n);
  }
  return got;
}

std::uint32_t Le32At(const TB& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

class NetDoorTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    SaveDemoImage();
  }
  std::uint16_t Port() const { return server->Port(); }
  std::size_t LinesWith(const std::string& part) {
    std::size_t n = 0;
    for (const std::string& line : Log()) n += line.find(part) != std::string::npos ? 1 : 0;
    return n;
  }
};

// 64 connections that never send a byte, reopened whenever the server
// drops them, and 64 that connect, send a little junk and go, again and
// again: a keyholder that connects ten times gets in every time.
TEST_F(NetDoorTest, KeylessConnectionsSilentOrChurningNeverKeepAKeyholderOut) {
  auto options = ServerOptions();
  options.refusalLogInterval = std::chrono::hours(1);
  Serve(options);
  std::atomic<bool> stop{false};
  std::atomic<int> silentOpen{0};
  std::atomic<std::uint64_t> churned{0}, reopened{0};
  std::vector<std::thread> attackers;
  const auto until = net::Clock::now() + std::chrono::seconds(120);
  const auto going = [&] { return !stop && net::Clock::now() < until; };
  for (int i = 0; i < 64; ++i)
    attackers.emplace_back([&] {
      bool counted = false;
      for (int round = 0; round < 2000 && going(); ++round) {
        const int fd = Dial(Port());
        if (fd < 0) continue;
        if (!counted) {
          counted = true;
          ++silentOpen;
        }
        // Held until the server lets it go (or the test ends).
        while (going()) {
          pollfd p{fd, POLLIN, 0};
          if (::poll(&p, 1, 50) == 1) break;
        }
        ::close(fd);
        ++reopened;
      }
    });
  for (int i = 0; i < 64; ++i)
    attackers.emplace_back([&, i] {
      std::mt19937 random(static_cast<unsigned>(i));
      for (int round = 0; round < 20000 && going(); ++round) {
        const int fd = Dial(Port());
        if (fd < 0) continue;
        // Nothing, a few bytes, a hello cut short, or bytes that are no hello.
        TB junk(random() % 4 == 0 ? 0 : random() % 60);
        for (auto& b : junk) b = static_cast<std::uint8_t>(random());
        if (junk.size() > 4 && random() % 2 == 0) std::copy_n("ZAQN", 4, junk.begin());
        if (!junk.empty()) (void)::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
        ::close(fd);
        ++churned;
      }
    });
  // The silent ones are all in before the keyholder comes.
  for (int i = 0; i < 2000 && silentOpen < 64; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(silentOpen.load(), 64);

  std::vector<std::string> failures;
  // The unit takes one session at a time, and the server ends the last
  // attempt's session after that link has closed: each attempt waits its
  // turn behind the one before it, as a host that connects again does.
  net::NetLinkOptions keyholder = LinkOptions();
  keyholder.wait = std::chrono::seconds(30);
  // What is tested is that the keyholder gets in, not how soon: under the
  // attack's 128 threads on a loaded machine (a sanitizer build beside other
  // work) its handshake took more than the usual 5 seconds once.
  keyholder.timeout = std::chrono::seconds(30);
  for (int attempt = 0; attempt < 10; ++attempt) {
    net::NetLink link;
    if (link.Connect(keyholder) != 0) {
      failures.push_back(link.LastError());
      continue;
    }
    TB tb;
    if (link.GetInfo(tb, 1) != 0) failures.push_back(link.LastError());
    link.Close();
  }
  const std::uint64_t churnedWhileIn = churned.load();
  stop = true;
  for (auto& t : attackers) t.join();
  EXPECT_THAT(failures, ::testing::IsEmpty());
  // The attack went on while the keyholder came in, not only before.
  EXPECT_GT(churnedWhileIn, 64u);
  EXPECT_GT(reopened.load(), 0u);
  StopServer();
  // Thousands of refusals, a line per address and interval.
  EXPECT_EQ(LinesWith(": refused: "), 1u) << ::testing::PrintToString(Log());
  EXPECT_TRUE(Logged({"more connections from 127.0.0.1 in the last 3600 s"}));
}

// A connection turned away at the door reads the refusal and its code;
// a link that finds the room of keyholders full says so by the same code.
TEST_F(NetDoorTest, ATurnedAwayConnectionIsToldWhyByItsCode) {
  auto options = ServerOptions();
  options.maxHandshakes = 1;
  options.maxConnections = 1;
  Serve(options);

  // The oldest of the handshakes goes when a new one comes.
  const int oldest = Dial(Port());
  ASSERT_GE(oldest, 0);
  const int newer = Dial(Port());
  ASSERT_GE(newer, 0);
  const TB refusal = ReadToEnd(oldest);
  ::close(oldest);
  ::close(newer);
  ASSERT_GE(refusal.size(), 12u);
  EXPECT_EQ(std::string(refusal.begin(), refusal.begin() + 4), "ZAQN");
  EXPECT_EQ(refusal[4] | refusal[5] << 8, 0);
  EXPECT_EQ(static_cast<Result>(Le32At(refusal, 6)), ZAQ_E_NET_FULL);
  const std::size_t size = static_cast<std::size_t>(refusal[10] | refusal[11] << 8);
  ASSERT_EQ(refusal.size(), 12 + size);
  EXPECT_THAT(std::string(refusal.begin() + 12, refusal.end()), HasSubstr("this one was the oldest"));

  // The room holds one keyholder: the next is turned away, by the code.
  auto holder = Connect();
  net::NetLink second;
  auto o = LinkOptions();
  o.timeout = std::chrono::milliseconds(300);
  EXPECT_EQ(second.Connect(o), ZAQ_E_NET_FULL) << second.LastError();
  EXPECT_THAT(second.LastError(), HasSubstr("turned the connection away"));
  EXPECT_THAT(second.LastError(), HasSubstr("sessions and waiting clients"));
  holder->Close();
  // The room frees with the session.
  o.timeout = std::chrono::seconds(10);
  EXPECT_EQ(second.Connect(o), 0) << second.LastError();
}

// What a client makes of a refusal at the door, from a peer that sends it.
TEST(NetDoorRefusalTest, AClientReadsARefusalAtTheDoorAndNothingThatOnlyLooksLikeOne) {
  const auto refusal = [](std::uint32_t code, std::uint16_t size, const std::string& text) {
    TB b = {'Z', 'A', 'Q', 'N', 0, 0};
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(code >> (8 * i)));
    b.push_back(static_cast<std::uint8_t>(size));
    b.push_back(static_cast<std::uint8_t>(size >> 8));
    b.insert(b.end(), text.begin(), text.end());
    return b;
  };
  const struct {
    const char* what;
    TB bytes;
    net::Handshake shake;
    Result code;
    const char* why;
  } cases[] = {
      {"the server's own", net::handshake::DoorRefusal(ZAQ_E_NET_FULL, "busy\x01 door"), net::Handshake::Refused,
       ZAQ_E_NET_FULL, "busy? door"},
      {"a code of another family", refusal(0x80040001u, 2, "no"), net::Handshake::NotZaq, 0, "not a unit server's"},
      {"a text too long", refusal(0x80044006u, 1025, std::string(1025, 'x')), net::Handshake::NotZaq, 0,
       "not a unit server's"},
      {"cut short in its code", TB{'Z', 'A', 'Q', 'N', 0, 0, 6, 0x40}, net::Handshake::Io, 0, "was cut short"},
  };
  for (const auto& c : cases) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
    ASSERT_EQ(::write(pair[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    ::shutdown(pair[1], SHUT_WR);
    net::Channel channel;
    std::string why;
    Result code = 0;
    EXPECT_EQ(net::Channel::Client(net::Socket(pair[0]), net::UnitKey::Generate(),
                                   net::Clock::now() + std::chrono::seconds(10), channel, why, &code),
              c.shake)
        << c.what;
    EXPECT_EQ(code, c.code) << c.what;
    EXPECT_THAT(why, HasSubstr(c.why)) << c.what;
    ::close(pair[1]);
  }
}

// Refusals: the first from an address is logged, the rest of the interval
// counted into one line; another address has lines of its own.
TEST_F(NetDoorTest, RefusalsAreLoggedOncePerAddressAndIntervalWithACount) {
  auto options = ServerOptions();
  options.refusalLogInterval = std::chrono::hours(1);
  Serve(options);
  const TB notAHello(net::handshake::kHelloSize, 'x');
  const auto refuse = [&](const char* from) {
    const int fd = Dial(Port(), from);
    ASSERT_GE(fd, 0) << from;
    ASSERT_EQ(::send(fd, notAHello.data(), notAHello.size(), MSG_NOSIGNAL), static_cast<ssize_t>(notAHello.size()));
    // The server closes once it has logged the refusal.
    (void)ReadToEnd(fd);
    ::close(fd);
  };
  for (int i = 0; i < 20; ++i) refuse(nullptr);
  refuse("127.0.0.2");
  refuse("127.0.0.2");
  EXPECT_EQ(LinesWith("127.0.0.1:") - LinesWith("serving "), 1u);
  EXPECT_EQ(LinesWith("127.0.0.2:"), 1u);
  StopServer();
  EXPECT_TRUE(Logged({"refused 19 more connections from 127.0.0.1 in the last 3600 s; the last: the client does not "
                      "speak this protocol"}));
  EXPECT_TRUE(Logged({"refused 1 more connection from 127.0.0.2 in the last 3600 s"}));
  EXPECT_EQ(LinesWith(": refused: the client does not speak this protocol"), 2u);
}

// A save killed half way leaves the image's temporary file; the next start
// removes it, and nothing else beside the image.
TEST_F(NetDoorTest, ASaveTornByAKillLeavesNoTemporaryFileAfterTheNextStart) {
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string dead = std::to_string(gone);
  const std::string alive = std::to_string(::getppid());
  const std::vector<std::string> torn = {"unit.zaqunit.tmp-" + dead + "-0-0123abcd",
                                         "unit.zaqunit.tmp-" + dead + "-17-ffffffff"};
  const std::vector<std::string> kept = {
      "unit.zaqunit.tmp-" + alive + "-0-0123abcd",  // a save still running elsewhere
      "unit.zaqunit.tmp-" + dead + "-0-0123abc",      // not the file tools' name
      "unit.zaqunit.tmp-" + dead + "-0-0123abcdx",
      "unit.zaqunit.tmp-" + dead + "-0123abcd",
      "unit.zaqunit.tmp-notes",
      "other.zaqunit.tmp-" + dead + "-0-0123abcd",  // another image's
      "unit.zaqunit.journal.tmp-" + dead + "-0-0123abcd",
  };
  for (const auto& name : torn) std::ofstream(dir / name) << "half an image";
  for (const auto& name : kept) std::ofstream(dir / name) << "not ours";
  const TB before = ImageBytes();
  Serve();
  for (const auto& name : torn) EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
  EXPECT_TRUE(Logged({"removed", torn[0], "did not finish"}));
  StopServer();
  EXPECT_EQ(ImageBytes(), before);
}

}  // namespace
}  // namespace zaq::testing
