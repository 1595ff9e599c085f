// SPDX-License-Identifier: Apache-2.0
// The unit server's reader, over a socketpair: what a peer without the key
// sends (byte 0 even: the rest is written as it is, then the connection is
// shut), and what a keyholder sends once the key is proven (byte 0 odd:
// the target makes the handshake and the session request with the test
// key, then follows a script of steps, each an operation byte, a 16-bit
// length and that many bytes):
//   op % 5 == 0  a frame of those plain bytes, sealed; its answer is read
//            1  the earlier sealed frame numbered by the first byte, again
//            2  a frame sealed, a bit of it flipped (its place: the first
//               two bytes; the plain bytes after them)
//            3  the first half of a new sealed frame, then the second half
//               of the one before
//            4  the bytes as they are, below the frames
// Steps 1 to 4 end the script. The connection is then shut and everything
// the server sends read to its end. The server must end the connection
// every time, and the unit must have made exactly the calls whose answers
// came: a refused frame reaches nothing.
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "FuzzSupport.h"
#include "zaq/demo/DemoUnits.h"
#include "zaq/net/Channel.h"
#include "zaq/server/UnitServer.h"
#include "zaq/net/Wire.h"

using namespace zaq;
using zaq::fuzz::Expect;
namespace wire = zaq::net::wire;

namespace {

const char* const kMembers[] = {"Read", "WWrite", "Copy", "CopyTBToZAQData", "CopyZAQDataToTB", "GetInfo",
                                "ReadAutoError"};

net::UnitKey TestKey() {
  net::UnitKey key;
  for (std::size_t i = 0; i < key.Bytes().size(); ++i) key.Bytes()[i] = static_cast<std::uint8_t>(0x5A + i);
  return key;
}

// One server for the whole run, on a demo unit in a folder of its own.
net::UnitServer& Server() {
  static net::UnitServer* server = [] {
    const auto dir = std::filesystem::temp_directory_path() / ("zaq-fuzz-server-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    static const std::filesystem::path folder = dir;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    });
    const std::string image = (dir / "unit.zaqunit").string();
    if (demo::MakeDemoUnit("demo")->SaveImage(image) != 0) std::abort();
    net::ServerOptions options;
    options.image = image;
    options.key = TestKey();
    options.listen = "127.0.0.1:0";
    options.handshakeTime = std::chrono::milliseconds(1000);
    auto* made = new net::UnitServer();
    std::string why;
    if (made->Open(options, why) != 0) std::abort();
    return made;
  }();
  return *server;
}

std::uint64_t CallsMade() {
  std::uint64_t n = 0;
  for (const char* member : kMembers) n += Server().Counters(member).calls;
  return n;
}

struct Script {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool Step(std::uint8_t& op, TB& bytes) {
    if (at + 3 > size) return false;
    op = data[at];
    std::size_t n = static_cast<std::size_t>(data[at + 1] | data[at + 2] << 8);
    at += 3;
    n = std::min(n, size - at);
    bytes.assign(data + at, data + at + n);
    at += n;
    return true;
  }
};

void Write(int fd, const TB& bytes) {
  (void)net::WriteAll(fd, bytes.data(), bytes.size(), net::Clock::now() + std::chrono::seconds(10));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  net::UnitServer& server = Server();
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  const std::uint64_t before = CallsMade();
  std::thread serving([&server, fd = pair[1]] { server.ServeConnection(fd); });
  const int fd = pair[0];
  std::uint64_t answered = 0;
  net::Channel channel;
  bool keyed = false;
  const auto deadline = [] { return net::Clock::now() + std::chrono::seconds(10); };
  // Takes the next frame from the server; false when none came.
  const auto take = [&] {
    TB plain;
    std::string detail;
    const auto until = deadline();
    if (channel.Receive(plain, until, std::chrono::seconds(10), until, -1, detail) != net::Frame::Ok) return false;
    wire::Answer answer;
    Expect(wire::DecodeAnswer(plain, answer, detail), "the server sent an answer that does not decode: " + detail);
    if ((answer.kind & wire::kAnswerBit) != 0 && wire::IsMember(answer.kind & ~wire::kAnswerBit)) ++answered;
    return answer.kind != wire::kRefusal;
  };

  if (data[0] % 2 == 0) {
    Write(fd, TB(data + 1, data + size));
  } else {
    std::string why;
    keyed = net::Channel::Client(net::Socket(::dup(fd)), TestKey(), deadline(), channel, why) == net::Handshake::Ok;
    Expect(keyed, "the handshake with the test key failed: " + why);
    wire::Request open;
    open.kind = wire::kOpen;
    open.client = "fuzz";
    bool going = channel.Send(wire::EncodeRequest(open), deadline()) == net::IoStatus::Ok && take();
    Script script{data + 1, size - 1};
    std::vector<TB> sent;
    std::uint8_t op = 0;
    TB bytes;
    while (going && script.Step(op, bytes)) {
      switch (op % 5) {
        case 0:
          sent.push_back(channel.Seal(bytes));
          Write(fd, sent.back());
          going = take();
          break;
        case 1:
          if (!sent.empty()) Write(fd, sent[(bytes.empty() ? 0 : bytes[0]) % sent.size()]);
          going = false;
          break;
        case 2: {
          const std::size_t place = bytes.size() >= 2 ? static_cast<std::size_t>(bytes[0] | bytes[1] << 8) : 0;
          TB frame = channel.Seal(TB(bytes.begin() + std::min<std::size_t>(2, bytes.size()), bytes.end()));
          frame[(place / 8) % frame.size()] ^= static_cast<std::uint8_t>(1u << (place % 8));
          Write(fd, frame);
          going = false;
          break;
        }
        case 3: {
          TB frame = channel.Seal(bytes);
          frame.resize(frame.size() / 2);
          if (!sent.empty()) frame.insert(frame.end(), sent.back().begin() + sent.back().size() / 2, sent.back().end());
          Write(fd, frame);
          going = false;
          break;
        }
        default:
          Write(fd, bytes);
          going = false;
      }
    }
  }
  ::shutdown(fd, SHUT_WR);
  if (keyed) {
    while (take()) {
    }
  } else {
    std::uint8_t sink[4096];
    const auto until = deadline();
    while (net::WaitReadable(fd, until) == net::IoStatus::Ok && ::recv(fd, sink, sizeof sink, 0) > 0) {
    }
  }
  serving.join();
  ::close(fd);
  Expect(CallsMade() - before == answered, "the unit made " + std::to_string(CallsMade() - before) +
                                               " calls and answered " + std::to_string(answered));
  return 0;
}
