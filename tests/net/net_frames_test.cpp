// SPDX-License-Identifier: Apache-2.0
// Frames that break the protocol, sent to a unit server by hand: each named
// fault gets a refusal that names it and the connection is closed; a few
// thousand random and mutated frames and handshakes are answered or closed;
// and none of it changes the unit.
#include <gmock/gmock.h>
#include <sys/socket.h>

#include <random>

#include "zaq/services/ResultCodes.h"
#include "zaq/net/Channel.h"
#include "net/NetFixture.h"
#include "zaq/net/Socket.h"
#include "zaq/net/Wire.h"

namespace zaq::testing {
namespace {

namespace wire = net::wire;
using ::testing::HasSubstr;

// A client that speaks the protocol by hand: the handshake with the unit
// key, the session request, then any bytes.
class RawClient {
 public:
  // One reply from the server as a test sees it. The kind starts as Closed, so each early return
  // that fills in nothing reads as a connection that gave no usable answer.
  struct Reply {
    enum { Answer, Refusal, Closed } kind = Closed;
    std::uint8_t answer = 0;
    std::string text;
  };

  // Connects, runs the client side of the handshake with the unit key, then asks for a session and
  // waits until it is granted. On a false return, why holds the reason from the step that failed,
  // or the text of the server's last reply. Exchange, Raw and Await use the channel made here, so
  // Open comes first.
  bool Open(const std::string& address, const net::UnitKey& key, std::string& why) {
    net::Endpoint endpoint;
    if (net::ParseEndpoint(address, endpoint, why) != 0) return false;
    const auto deadline = net::Clock::now() + std::chrono::seconds(5);
    net::Socket socket;
    if (!net::ConnectTo(endpoint, deadline, socket, why)) return false;
    channel_ = std::make_unique<net::Channel>();
    if (net::Channel::Client(std::move(socket), key, deadline, *channel_, why) != net::Handshake::Ok) return false;
    wire::Request open;
    open.kind = wire::kOpen;
    open.client = "raw@test";
    open.wait = true;  // the last session may not have ended yet
    Reply granted = Exchange(wire::EncodeRequest(open));
    // A busy notice is itself an answer, so up to 50 of them are read past while the earlier
    // session ends. A refusal, a close or the grant stops the loop at once.
    for (int notices = 0; notices < 50 && granted.kind == Reply::Answer && granted.answer == wire::kBusy; ++notices)
      granted = Await();
    why = granted.text;
    return granted.kind == Reply::Answer && granted.answer == wire::kGranted;
  }
  // One frame and what came back.
  Reply Exchange(const TB& plain) {
    // A failed send gives the default reply, Closed, the same as when the server hangs up before
    // it answers.
    if (channel_->Send(plain, net::Clock::now() + std::chrono::seconds(5)) != net::IoStatus::Ok) return {};
    return Await();
  }
  // Bytes as they are, below the frames.
  Reply Raw(const TB& bytes, bool thenShut) {
    // The bytes go to the descriptor under the channel, so the length prefix and the tag are
    // whatever the test wrote. The result of the write is not looked at; Await shows what the
    // server made of the bytes.
    net::WriteAll(channel_->Fd(), bytes.data(), bytes.size(), net::Clock::now() + std::chrono::seconds(5));
    // Shutting down just the sending side lets the server meet the end of the stream in the middle
    // of a frame, while its refusal can still be read here.
    if (thenShut) ::shutdown(channel_->Fd(), SHUT_WR);
    return Await();
  }
  Reply Await() {
    TB plain;
    std::string detail;
    const auto deadline = net::Clock::now() + std::chrono::seconds(10);
    Reply reply;
    // Whatever is not a whole, authentic frame ends as Closed with an empty text.
    if (channel_->Receive(plain, deadline, std::chrono::seconds(10), deadline, -1, detail) != net::Frame::Ok)
      return reply;
    wire::Answer answer;
    // An authentic frame that does not decode keeps the kind Closed but carries a text, which the
    // failure messages of the tests print.
    if (!wire::DecodeAnswer(plain, answer, detail)) {
      reply.text = "undecodable answer: " + detail;
      return reply;
    }
    // Each decoded kind but a refusal counts as an Answer, busy notices and grants included; the
    // raw kind is kept in answer so that callers can tell them apart.
    reply.kind = answer.kind == wire::kRefusal ? Reply::Refusal : Reply::Answer;
    reply.answer = answer.kind;
    reply.text = answer.text;
    return reply;
  }
  // The server closes after a refusal: nothing more comes.
  bool ClosedByServer() { return Await().kind == Reply::Closed; }

 private:
  std::unique_ptr<net::Channel> channel_;
};

// Builds the plain bytes of one request. Arguments that are not given stay zero, and the tests
// spoil the encoded bytes afterwards, by cutting, appending or overwriting at the end.
TB Encoded(std::uint8_t kind, std::array<std::int32_t, 10> args = {}, TB data = {}, bool flag = false) {
  wire::Request r;
  r.kind = kind;
  r.args = args;
  r.data = std::move(data);
  r.flag = flag;
  return wire::EncodeRequest(r);
}

// Lowest byte first, whatever the host's byte order: 0x00200000 becomes 00 00 20 00. It serves for
// a frame's length prefix and for a length inside a request.
TB Le32(std::uint32_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                   static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)}; }

// Takes the first part by value, so the caller's bytes stay as they are and can be used in another
// case.
TB Cat(TB a, const TB& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class NetFramesTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    SaveDemoImage();
    // Read before the server starts, so that it is the image as saved and not one the server has
    // written again.
    original = ImageBytes();
    auto options = ServerOptions();
    // A new connection follows each refusal and each random handshake, so a new one can arrive
    // while the server is still ending earlier ones.
    options.maxConnections = 64;
    Serve(options);
  }
  // The unit is as it was: no write was served, and the image is the same.
  void ExpectUnitUnchanged() {
    // The counters are checked as well as the image, because a write that leaves the same bytes,
    // such as a copy of none, would not show in the file. They are read while the server still
    // runs.
    for (const char* member : {"WWrite", "Copy", "CopyTBToZAQData"}) EXPECT_EQ(server->Counters(member).calls, 0u);
    auto link = Connect();
    TB tb;
    EXPECT_EQ(link->GetInfo(tb, 1), 0) << link->LastError();
    link->Close();
    // The stop comes before the file is read, since a served write can sit in the journal until
    // the server saves the image.
    StopServer();
    EXPECT_EQ(ImageBytes(), original);
  }
  TB original;
};

// Each case gets its own session, because a refusal ends the one it came in. The same piece of
// text has to turn up in the refusal and in the server's log, next to the client's name.
TEST_F(NetFramesTest, EachBadFrameIsRefusedByNameAndTheConnectionClosed) {
  // A fixed seed gives the same noise on each run.
  std::mt19937 rng(7);
  TB noise(200);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  // The arguments follow the order of the link's Read: args[4] is the location, args[5] the
  // address and args[7] the count, so this reads 16 bytes of location 5 from address 0.
  const TB read = Encoded(wire::kRead, {0, 0, 0, 0, 5, 0, 1, 16, 1});
  const TB write = Encoded(wire::kWWrite, {}, {1, 2, 3});
  // With no data, the last four bytes of this request are its data length. The case that replaces
  // them with 0x10001 announces 65537 bytes and sends none, and must be refused for the length,
  // not as truncated.
  const TB noData = Encoded(wire::kWWrite);
  TB badFlag = Encoded(wire::kCopyZAQDataToTB, {5, 0, 4});
  // The flag is the last byte of this request, and 2 is neither of its two values.
  badFlag.back() = 2;
  wire::Request open;
  open.kind = wire::kOpen;
  open.client = "again";
  // kFrame sends through the channel, so the frame is authentic and just its content is wrong. The
  // raw modes write below it. A frame that announces 100 bytes and brings 10 needs the shutdown,
  // or the server would go on waiting for the rest; one that announces 40 and brings 40 is
  // complete without it.
  enum Mode { kFrame, kRaw, kRawThenShut };
  const struct {
    const char* what;
    TB bytes;
    Mode mode;
    const char* refusal;
  } cases[] = {
      {"a frame too long", Le32(0x00200000), kRawThenShut, "too long"},
      {"a frame shorter than its tag", Cat(Le32(5), TB(5, 1)), kRawThenShut, "shorter than its authentication tag"},
      {"a frame cut short", Cat(Le32(100), TB(noise.begin(), noise.begin() + 10)), kRawThenShut, "truncated frame"},
      {"a frame that is not authentic", Cat(Le32(40), TB(noise.begin(), noise.begin() + 40)), kRaw,
       "fails its authentication"},
      {"an empty frame", {}, kFrame, "an empty frame"},
      {"an unknown member", {0x42, 1, 2, 3}, kFrame, "unknown member 0x42"},
      {"an answer sent to the server", {0x81, 0, 0, 0, 0}, kFrame, "unknown member 0x81"},
      {"a Read past a location's end", Encoded(wire::kRead, {0, 0, 0, 0, 5, 0, 1, 0x10001, 1}), kFrame,
       "a Read of 65537 bytes runs past a location's end"},
      {"a Copy of a negative count", Encoded(wire::kCopy, {0, 0, 0, 1, 5, 0, 1, -1, 6, 0}), kFrame,
       "a Copy of -1 bytes (a transfer moves 0 to 65536 bytes)"},
      {"a CopyZAQDataToTB past a location's end", Encoded(wire::kCopyZAQDataToTB, {5, 0, 0x7FFFFFFF}), kFrame,
       "runs past a location's end"},
      {"a WWrite past a location's end", Cat(TB(noData.begin(), noData.end() - 4), Le32(0x10001)), kFrame,
       "a WWrite of 65537 bytes runs past a location's end"},
      {"a WWrite whose data is cut short", TB(write.begin(), write.end() - 1), kFrame,
       "the WWrite request is truncated"},
      {"a truncated Read", TB(read.begin(), read.end() - 4), kFrame, "the Read request is truncated"},
      {"bytes after a request", Cat(read, {0}), kFrame, "the Read request has 1 bytes after its fields"},
      {"a flag that is neither 0 nor 1", badFlag, kFrame, "has a flag of 0x02"},
      {"a session request inside a session", wire::EncodeRequest(open), kFrame, "a session request inside a session"},
  };
  for (const auto& c : cases) {
    RawClient client;
    std::string why;
    ASSERT_TRUE(client.Open(address, key, why)) << c.what << ": " << why;
    const auto reply = c.mode == kFrame ? client.Exchange(c.bytes) : client.Raw(c.bytes, c.mode == kRawThenShut);
    EXPECT_EQ(reply.kind, RawClient::Reply::Refusal) << c.what << ": " << reply.text;
    EXPECT_THAT(reply.text, HasSubstr(c.refusal)) << c.what;
    // Comes after the refusal has been read, as it reads whatever follows it.
    EXPECT_TRUE(client.ClosedByServer()) << c.what;
    EXPECT_TRUE(Logged({"raw@test", "refused: ", c.refusal})) << c.what;
  }
  ExpectUnitUnchanged();
}

// A valid frame of any kind but the writes, with random fields.
TB RandomFrame(std::mt19937& rng) {
  std::array<std::int32_t, 10> args{};
  for (auto& a : args) a = static_cast<std::int32_t>(rng());
  // The mask gives 0 to 511 and clears the sign, so no location is negative.
  args[4] &= 0x1FF;  // locations near the unit's, some outside
  // The write kinds are drawn too. Mutated turns their kind byte into an unknown member, so a
  // frame from here must pass through it before it is sent.
  const std::uint8_t kinds[] = {wire::kRead, wire::kCopyZAQDataToTB, wire::kGetInfo, wire::kReadAutoError,
                                wire::kWWrite, wire::kCopy, wire::kCopyTBToZAQData, wire::kOpen};
  const std::uint8_t kind = kinds[rng() % std::size(kinds)];
  // Gives 0 to 66559, so most counts fit the 65536 bytes of a location and a few run past it. An
  // unbounded 32-bit count would nearly always be refused and leave few reads answered.
  if (kind == wire::kRead) args[7] = static_cast<std::int32_t>(rng() % 0x10400);
  if (kind == wire::kCopyZAQDataToTB) args[2] = static_cast<std::int32_t>(rng() % 0x10400);
  TB data(rng() % 64);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  return Encoded(kind, args, data, (rng() & 1) != 0);
}

// Applies one of five changes, the last being none. The check for writes stands after the switch
// because a flipped or random first byte can itself turn into the kind of a write.
TB Mutated(TB frame, std::mt19937& rng) {
  switch (rng() % 5) {
    case 0:  // a few bytes flipped
      // The value is XORed with 1 to 255, never 0, so each flip changes its byte. The test for an
      // empty frame keeps the remainder from dividing by zero.
      for (int i = 0, n = 1 + static_cast<int>(rng() % 4); i < n && !frame.empty(); ++i)
        frame[rng() % frame.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
      break;
    case 1:  // cut
      // The new size runs from 0 to the old one, so both an empty frame and an uncut one can come
      // out.
      frame.resize(rng() % (frame.size() + 1));
      break;
    case 2:  // lengthened
      for (int i = 0, n = 1 + static_cast<int>(rng() % 8); i < n; ++i) frame.push_back(static_cast<std::uint8_t>(rng()));
      break;
    case 3:  // noise
      frame.resize(rng() % 48);
      for (auto& b : frame) b = static_cast<std::uint8_t>(rng());
      break;
    default:  // left as it is
      break;
  }
  // No write reaches the unit: a write's kind byte becomes an unknown member.
  if (!frame.empty() && wire::IsWrite(frame[0])) frame[0] ^= 0x40;
  return frame;
}

TEST_F(NetFramesTest, RandomAndMutatedFramesAreAnsweredOrClosedAndChangeNothing) {
  std::mt19937 rng(20240611);
  int answers = 0, refusals = 0, ends = 0;
  std::unique_ptr<RawClient> client;
  for (int i = 0; i < 2000; ++i) {
    // A session is kept for as long as frames are answered; a refusal or a goodbye drops the
    // client, and the next frame opens a new one.
    if (!client) {
      client = std::make_unique<RawClient>();
      std::string why;
      ASSERT_TRUE(client->Open(address, key, why)) << "frame " << i << ": " << why;
    }
    const TB frame = Mutated(RandomFrame(rng), rng);
    const auto reply = client->Exchange(frame);
    // Random bytes can form a goodbye, which the server may end without a refusal.
    const bool bye = frame.size() == 1 && frame[0] == wire::kBye;
    if (reply.kind == RawClient::Reply::Answer) {
      ASSERT_FALSE(frame.empty());
      // An answer carries the kind of its request with the answer bit set, so a reply to some
      // other request would show here.
      EXPECT_EQ(reply.answer, wire::kAnswerBit | frame[0]) << "frame " << i;
      ++answers;
      continue;
    }
    EXPECT_TRUE(reply.kind == RawClient::Reply::Refusal || bye) << "frame " << i << " got no answer: " << reply.text;
    EXPECT_TRUE(client->ClosedByServer()) << "frame " << i;
    ++(bye ? ends : refusals);
    client.reset();
  }
  // The lower bounds keep the test from passing when nearly all frames end the same way.
  EXPECT_GT(answers, 100);
  EXPECT_GT(refusals, 100);

  // Handshakes of random bytes, some with our magic and version.
  for (int i = 0; i < 300; ++i) {
    // From no byte at all to well over twice a hello, so short, exact and overlong handshakes can
    // all occur.
    TB hello(rng() % (2 * net::handshake::kHelloSize + 60));
    for (auto& b : hello) b = static_cast<std::uint8_t>(rng());
    if (i % 2 == 0 && hello.size() >= 6) {
      // Of the even rounds, those divisible by 6 get version byte 2 and the others 1: rounds 0 and
      // 6 send 2, rounds 2 and 4 send 1. Odd rounds stay random from the first byte.
      const TB head{'Z', 'A', 'Q', 'N', static_cast<std::uint8_t>(i % 3 == 0 ? 2 : 1), 0};
      std::copy(head.begin(), head.end(), hello.begin());
    }
    net::Endpoint endpoint;
    std::string why;
    ASSERT_EQ(net::ParseEndpoint(address, endpoint, why), 0);
    net::Socket s;
    ASSERT_TRUE(net::ConnectTo(endpoint, net::Clock::now() + std::chrono::seconds(5), s, why)) << why;
    const auto deadline = net::Clock::now() + std::chrono::seconds(10);
    net::WriteAll(s.Fd(), hello.data(), hello.size(), deadline);
    ::shutdown(s.Fd(), SHUT_WR);
    // The server closes; what it says first is at most its own hello.
    TB got(net::handshake::kServerHelloSize + 1);
    std::size_t n = 0;
    net::IoStatus status = net::IoStatus::Ok;
    // Reading one byte at a time makes n the exact number that came before the close. The buffer
    // is one byte longer than the server's hello, so a server that says more fills it, leaves the
    // status at Ok and fails both checks below.
    while (status == net::IoStatus::Ok && n < got.size()) {
      status = net::ReadExact(s.Fd(), got.data() + n, 1, deadline);
      if (status == net::IoStatus::Ok) ++n;
    }
    EXPECT_EQ(status, net::IoStatus::Closed) << "handshake " << i;
    EXPECT_LE(n, net::handshake::kServerHelloSize) << "handshake " << i;
  }
  ExpectUnitUnchanged();
}

}  // namespace
}  // namespace zaq::testing
