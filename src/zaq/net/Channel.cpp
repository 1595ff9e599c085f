// SPDX-License-Identifier: Apache-2.0
#include "zaq/net/Channel.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "zaq/net/Wire.h"

namespace zaq::net {
namespace {

using handshake::kFinishSize;
using handshake::kHelloSize;
using handshake::kServerHelloSize;

// Runs both ends of the encrypted channel. Client and Server exchange fresh public keys, pass the
// shared keys and both hellos through DeriveAll with the unit key, and compare proofs. On success
// they move the socket into the channel, with one stream state for each direction. Send and
// Receive then depend on those states moving in step with the peer's, so frames must be sealed,
// sent and opened in one order. A handshake that fails leaves the channel without the socket.
constexpr std::uint8_t kMagic[4] = {'Z', 'A', 'Q', 'N'};
constexpr std::size_t kProofSize = 32;
constexpr std::size_t kStreamHeader = crypto_secretstream_xchacha20poly1305_HEADERBYTES;
constexpr std::size_t kSealed = crypto_secretstream_xchacha20poly1305_ABYTES;
// The length on the wire counts the sealed bytes, 17 more than the plain ones, so the limit
// Receive checks is larger than the one Send checks by the same amount.
constexpr std::size_t kMaxSealed = wire::kMaxFrame + kSealed;

void StartSodium() {
  // sodium_init returns 1 when the library is already running, so calling this at each handshake
  // is harmless and a negative value alone means failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
}

// Secrets on the stack, wiped however the handshake ends.
template <std::size_t N>
struct Secret {
  std::array<std::uint8_t, N> bytes{};
  // sodium_memzero is used because a plain memset just before the object dies may be optimized
  // away.
  ~Secret() { sodium_memzero(bytes.data(), N); }
  std::uint8_t* data() { return bytes.data(); }
  const std::uint8_t* data() const { return bytes.data(); }
};

// What both sides derive from the exchange: the two stream keys and the two
// proofs, each keyed BLAKE2b-256 of (label, the exchange's shared keys
// seen from the client, both hellos) under the unit key. Without the unit
// key nobody derives any of them, whatever they saw of the exchange.
struct Derived {
  // All four are 32 bytes: the stream key size of secretstream and kProofSize, which is also the
  // output length Derive asks of BLAKE2b.
  Secret<32> clientToServer, serverToClient, serverProof, clientProof;
};

// Both sides must feed the same bytes in the same order or their outputs differ. The hellos are
// hashed too, so a changed version or public key on the way changes the keys and proofs. Of the
// server's message it takes the first kHelloSize bytes, since the proof that follows them is
// itself a result of this function.
void Derive(const UnitKey& key, const std::uint8_t* clientRx, const std::uint8_t* clientTx, const std::uint8_t* hello,
            const std::uint8_t* serverHello, const char* label, std::uint8_t* out) {
  crypto_generichash_state state;
  crypto_generichash_init(&state, key.Bytes().data(), key.Bytes().size(), 32);
  // The length goes in ahead of the label so that label and key bytes cannot run together:
  // "zaq-net-1 server proof" is hashed as the byte 22 and then its 22 characters. A label must
  // therefore stay under 256 characters.
  const std::uint8_t labelSize = static_cast<std::uint8_t>(std::strlen(label));
  crypto_generichash_update(&state, &labelSize, 1);
  crypto_generichash_update(&state, reinterpret_cast<const std::uint8_t*>(label), labelSize);
  crypto_generichash_update(&state, clientRx, crypto_kx_SESSIONKEYBYTES);
  crypto_generichash_update(&state, clientTx, crypto_kx_SESSIONKEYBYTES);
  crypto_generichash_update(&state, hello, kHelloSize);
  crypto_generichash_update(&state, serverHello, kHelloSize);
  crypto_generichash_final(&state, out, 32);
  // The hash state has absorbed the unit key and the shared keys, so it is wiped like the Secret
  // values.
  sodium_memzero(&state, sizeof state);
}

void DeriveAll(const UnitKey& key, const std::uint8_t* clientRx, const std::uint8_t* clientTx,
               const std::uint8_t* hello, const std::uint8_t* serverHello, Derived& d) {
  // The labels are what make the four outputs differ, as the other inputs are equal. They are part
  // of the protocol: changing one on one side makes the proofs or streams fail.
  Derive(key, clientRx, clientTx, hello, serverHello, "zaq-net-1 client to server", d.clientToServer.data());
  Derive(key, clientRx, clientTx, hello, serverHello, "zaq-net-1 server to client", d.serverToClient.data());
  Derive(key, clientRx, clientTx, hello, serverHello, "zaq-net-1 server proof", d.serverProof.data());
  Derive(key, clientRx, clientTx, hello, serverHello, "zaq-net-1 client proof", d.clientProof.data());
}

void PutHello(std::uint8_t* out, const std::uint8_t* publicKey) {
  std::memcpy(out, kMagic, 4);
  // The version goes out low byte first, as VersionOf reads it. It must not be 0, which the client
  // takes as the mark of a refusal at the door.
  out[4] = static_cast<std::uint8_t>(wire::kVersion);
  out[5] = static_cast<std::uint8_t>(wire::kVersion >> 8);
  std::memcpy(out + 6, publicKey, crypto_kx_PUBLICKEYBYTES);
}

// Bytes 2 and 1 at offsets 4 and 5 give 2 + 256 = 258.
std::uint16_t VersionOf(const std::uint8_t* hello) { return static_cast<std::uint16_t>(hello[4] | hello[5] << 8); }

std::string IoText(IoStatus s) {
  switch (s) {
    case IoStatus::Closed: return "the peer closed the connection";
    // NetLink::Connect compares `why` with this exact text to tell a time-out from other
    // connection failures, so the two must change together.
    case IoStatus::TimedOut: return "no answer in time";
    case IoStatus::Stopped: return "the server is stopping";
    default: return "the connection failed";
  }
}

}  // namespace

Channel::~Channel() {
  // The stream states hold the keys of both directions, which must not outlive the channel in
  // memory.
  sodium_memzero(&tx_, sizeof tx_);
  sodium_memzero(&rx_, sizeof rx_);
}

TB handshake::DoorRefusal(Result code, const std::string& text) {
  // The text is cut to what the client accepts; a longer one would make it answer NotZaq instead
  // of Refused.
  const std::size_t n = std::min(text.size(), wire::kMaxRefusal);
  TB out(kMagic, kMagic + 4);
  const auto code32 = static_cast<std::uint32_t>(code);
  // The two zero bytes stand where a hello has its version. Then come the code and the text
  // length, low byte first: a text of 5 bytes ends this head with 05 00. Magic and head make 12
  // bytes, which Client reads as 6 and 6.
  for (const std::uint8_t b : {std::uint8_t{0}, std::uint8_t{0}, static_cast<std::uint8_t>(code32),
                               static_cast<std::uint8_t>(code32 >> 8), static_cast<std::uint8_t>(code32 >> 16),
                               static_cast<std::uint8_t>(code32 >> 24), static_cast<std::uint8_t>(n),
                               static_cast<std::uint8_t>(n >> 8)})
    out.push_back(b);
  out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
  return out;
}

// The client speaks first, reads the server's hello and proof, then sends its own proof. It
// returns Ok without waiting for the server to check that proof, so a rejection there shows up at
// the first frame. `out` receives the socket at the very end, and one that came back Refused can
// be used for another attempt, because its stream states are not yet touched.
Handshake Channel::Client(Socket socket, const UnitKey& key, Clock::time_point deadline, Channel& out,
                          std::string& why, Result* refusal) {
  StartSodium();
  std::uint8_t publicKey[crypto_kx_PUBLICKEYBYTES];
  Secret<crypto_kx_SECRETKEYBYTES> secretKey;
  crypto_kx_keypair(publicKey, secretKey.data());
  std::uint8_t hello[kHelloSize];
  PutHello(hello, publicKey);
  const int fd = socket.Fd();
  if (const IoStatus s = WriteAll(fd, hello, sizeof hello, deadline); s != IoStatus::Ok) {
    why = IoText(s);
    return Handshake::Io;
  }

  std::uint8_t answer[kServerHelloSize];
  // Only magic and version are read at first, as a refusal or another version may be shorter than
  // a full server hello, and waiting for all of it would end in a time-out.
  if (const IoStatus s = ReadExact(fd, answer, 6, deadline); s != IoStatus::Ok) {
    why = IoText(s);
    return Handshake::Io;
  }
  if (std::memcmp(answer, kMagic, 4) != 0) {
    why = "the peer is not a unit server";
    return Handshake::NotZaq;
  }
  if (VersionOf(answer) == 0) {
    // Turned away at the door: a network code and a text, nothing secret.
    std::uint8_t head[6];
    if (const IoStatus s = ReadExact(fd, head, sizeof head, deadline); s != IoStatus::Ok) {
      why = "the unit server turned the connection away, and its reason " +
            std::string(s == IoStatus::TimedOut ? "did not all come in time" : "was cut short");
      return Handshake::Io;
    }
    // The top byte is widened to unsigned before its shift, since a value of 0x80 or more moved up
    // by 24 does not fit a signed int.
    const auto code = static_cast<std::uint32_t>(head[0] | head[1] << 8 | head[2] << 16 |
                                                 static_cast<std::uint32_t>(head[3]) << 24);
    const std::size_t size = static_cast<std::size_t>(head[4] | head[5] << 8);
    // The mask keeps the upper 20 bits, so codes from 0x80044000 to 0x80044FFF pass. The size is
    // checked here, before it sets the length of the text.
    if ((code & 0xFFFFF000u) != 0x80044000u || size > wire::kMaxRefusal) {
      why = "the peer sent a refusal that is not a unit server's";
      return Handshake::NotZaq;
    }
    std::string text(size, '\0');
    // A text that does not arrive whole is dropped, but the code is already known, so the result
    // is still Refused.
    if (ReadExact(fd, reinterpret_cast<std::uint8_t*>(text.data()), size, deadline) != IoStatus::Ok) text.clear();
    // The text comes from a peer that has proved nothing yet, so it goes through Printable before
    // it can reach a message.
    why = wire::Printable(text);
    if (refusal != nullptr) *refusal = static_cast<Result>(code);
    return Handshake::Refused;
  }
  if (VersionOf(answer) != wire::kVersion) {
    why = "the unit server speaks protocol version " + std::to_string(VersionOf(answer)) + "; this link speaks " +
          std::to_string(wire::kVersion);
    return Handshake::Version;
  }
  if (const IoStatus s = ReadExact(fd, answer + 6, sizeof answer - 6, deadline); s != IoStatus::Ok) {
    why = IoText(s);
    return Handshake::Io;
  }

  Secret<crypto_kx_SESSIONKEYBYTES> rx, tx;
  Derived d;
  // libsodium returns nonzero here when it rejects the peer's public key. The answer's key starts
  // at offset 6, after magic and version.
  const bool exchanged =
      crypto_kx_client_session_keys(rx.data(), tx.data(), publicKey, secretKey.data(), answer + 6) == 0;
  if (exchanged) DeriveAll(key, rx.data(), tx.data(), hello, answer, d);
  // The exchange is tested first because without it DeriveAll has not run and there is no proof to
  // compare. sodium_memcmp takes the same time wherever the bytes differ.
  const bool serverKnowsKey = exchanged && sodium_memcmp(d.serverProof.data(), answer + kHelloSize, kProofSize) == 0;

  // The proof goes out even when the server's failed, so that the server
  // learns of the wrong key too and can log it.
  std::uint8_t finish[kFinishSize] = {};
  if (exchanged) std::memcpy(finish, d.clientProof.data(), kProofSize);
  // init_push writes the stream header into the message, so it has to come before the write. With
  // a failed server proof no sending stream is started.
  if (serverKnowsKey) crypto_secretstream_xchacha20poly1305_init_push(&out.tx_, finish + kProofSize, d.clientToServer.data());
  const IoStatus sent = WriteAll(fd, finish, sizeof finish, deadline);
  // The failed proof is reported ahead of a failed write: a server with another key may close
  // early, and the key is the more useful reason.
  if (!serverKnowsKey) {
    why = exchanged ? "the unit server does not hold this unit key" : "the server's key exchange is not valid";
    return exchanged ? Handshake::WrongKey : Handshake::NotZaq;
  }
  if (sent != IoStatus::Ok) {
    why = IoText(sent);
    return Handshake::Io;
  }
  if (crypto_secretstream_xchacha20poly1305_init_pull(&out.rx_, answer + kHelloSize + kProofSize,
                                                       d.serverToClient.data()) != 0) {
    why = "the server's stream header is not valid";
    return Handshake::NotZaq;
  }
  out.socket_ = std::move(socket);
  return Handshake::Ok;
}

// `hello` must hold kHelloSize bytes already read from this socket. The server sends its proof
// before it has seen the client's, and returns Ok only once the client's has matched.
Handshake Channel::Server(Socket socket, const UnitKey& key, const std::uint8_t* hello, Clock::time_point deadline,
                          int stopFd, Channel& out, std::string& why) {
  StartSodium();
  const int fd = socket.Fd();
  if (std::memcmp(hello, kMagic, 4) != 0) {
    why = "the client does not speak this protocol";
    return Handshake::NotZaq;
  }
  std::uint8_t answer[kServerHelloSize];
  std::uint8_t publicKey[crypto_kx_PUBLICKEYBYTES];
  Secret<crypto_kx_SECRETKEYBYTES> secretKey;
  crypto_kx_keypair(publicKey, secretKey.data());
  // The hello must be in `answer` before DeriveAll, which hashes it, and before the version
  // branch, which sends its first 6 bytes.
  PutHello(answer, publicKey);
  if (VersionOf(hello) != wire::kVersion) {
    // The magic and our version alone: the client can say what it met.
    (void)WriteAll(fd, answer, 6, deadline, stopFd);
    why = "the client speaks protocol version " + std::to_string(VersionOf(hello)) + "; this server speaks " +
          std::to_string(wire::kVersion);
    return Handshake::Version;
  }

  Secret<crypto_kx_SESSIONKEYBYTES> rx, tx;
  if (crypto_kx_server_session_keys(rx.data(), tx.data(), publicKey, secretKey.data(), hello + 6) != 0) {
    why = "the client's key exchange is not valid";
    return Handshake::NotZaq;
  }
  // The server's receiving key is the client's sending key, and back.
  Derived d;
  // What is `tx` here is the client's `rx`, so passing them swapped gives Derive the same client
  // view that Client passes.
  DeriveAll(key, tx.data(), rx.data(), hello, answer, d);
  // The answer is filled in place: hello at 0, proof at 38, stream header at 70, 94 bytes in all.
  std::memcpy(answer + kHelloSize, d.serverProof.data(), kProofSize);
  crypto_secretstream_xchacha20poly1305_init_push(&out.tx_, answer + kHelloSize + kProofSize,
                                                  d.serverToClient.data());
  if (const IoStatus s = WriteAll(fd, answer, sizeof answer, deadline, stopFd); s != IoStatus::Ok) {
    why = IoText(s);
    return Handshake::Io;
  }

  std::uint8_t finish[kFinishSize];
  if (const IoStatus s = ReadExact(fd, finish, sizeof finish, deadline, stopFd); s != IoStatus::Ok) {
    why = s == IoStatus::Closed ? "the client closed the connection before proving its key (a wrong key?)"
                                : IoText(s);
    return Handshake::Io;
  }
  // This comes before the stream header is used, because a client with a wrong key sends no valid
  // header.
  if (sodium_memcmp(d.clientProof.data(), finish, kProofSize) != 0) {
    why = "the client does not hold the unit key";
    return Handshake::WrongKey;
  }
  if (crypto_secretstream_xchacha20poly1305_init_pull(&out.rx_, finish + kProofSize, d.clientToServer.data()) != 0) {
    why = "the client's stream header is not valid";
    return Handshake::NotZaq;
  }
  out.socket_ = std::move(socket);
  return Handshake::Ok;
}

IoStatus Channel::Send(const TB& plain, Clock::time_point deadline, int stopFd) {
  // The size is checked before Seal, since sealing moves the stream: a frame sealed and then not
  // sent would make the peer reject the next one.
  if (plain.size() > wire::kMaxFrame) return IoStatus::Failed;
  const TB frame = Seal(plain);
  // After a failed write the peer's stream may be out of step with this one, so the channel cannot
  // carry on.
  return WriteAll(socket_.Fd(), frame.data(), frame.size(), deadline, stopFd);
}

TB Channel::Seal(const TB& plain) {
  // 100 plain bytes become 117 sealed ones, a length field of 75 00 00 00 and a frame of 121
  // bytes.
  TB frame(4 + plain.size() + kSealed);
  const auto sealed = static_cast<std::uint32_t>(plain.size() + kSealed);
  for (int i = 0; i < 4; ++i) frame[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(sealed >> (8 * i));
  // The length is authenticated with the frame it announces.
  crypto_secretstream_xchacha20poly1305_push(&tx_, frame.data() + 4, nullptr, plain.data(), plain.size(), frame.data(),
                                             4, crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
  return frame;
}

// `plain` is changed only when the result is Ok. After Truncated, TooLong or NotAuthentic the
// place of the next frame is lost, so the connection cannot be used further.
Frame Channel::Receive(TB& plain, Clock::time_point beginBy, Clock::duration frameTime, Clock::time_point endBy,
                       int stopFd, std::string& detail) {
  const int fd = socket_.Fd();
  std::uint8_t head[4];
  // The first byte is read alone, with its own deadline. Silence before it is Idle and a close
  // before it is Closed; the same events after it mean a broken frame.
  switch (ReadExact(fd, head, 1, beginBy, stopFd)) {
    case IoStatus::Ok: break;
    case IoStatus::Closed: return Frame::Closed;
    case IoStatus::TimedOut: return Frame::Idle;
    case IoStatus::Stopped: return Frame::Stopped;
    case IoStatus::Failed: return Frame::Failed;
  }
  // The clock for the frame starts at its first byte. With a `frameTime` of 30 s and `endBy` 20 s
  // away, the rest must come within 20 s.
  const Clock::time_point frameEnd = std::min(endBy, Clock::now() + frameTime);
  const auto truncated = [&](IoStatus s, const std::string& what) {
    if (s == IoStatus::Stopped) return Frame::Stopped;
    detail = "a truncated frame: " + what + (s == IoStatus::TimedOut ? " did not all come in time" : " was cut short");
    return Frame::Truncated;
  };
  if (const IoStatus s = ReadExact(fd, head + 1, 3, frameEnd, stopFd); s != IoStatus::Ok)
    return truncated(s, "its length");
  const std::uint32_t size = static_cast<std::uint32_t>(head[0]) | static_cast<std::uint32_t>(head[1]) << 8 |
                             static_cast<std::uint32_t>(head[2]) << 16 | static_cast<std::uint32_t>(head[3]) << 24;
  // The length is not authenticated until the pull below, so it is bounded before memory is
  // reserved for it.
  if (size > kMaxSealed) {
    detail = "a frame of " + std::to_string(size) + " bytes is too long (at most " + std::to_string(kMaxSealed) + ")";
    return Frame::TooLong;
  }
  // This also keeps `size - kSealed` from wrapping: a size of 16 would otherwise ask for a huge
  // buffer. A size of 17 is allowed and opens to an empty message.
  if (size < kSealed) {
    detail = "a frame of " + std::to_string(size) + " bytes is shorter than its authentication tag";
    return Frame::NotAuthentic;
  }
  TB sealed(size);
  if (const IoStatus s = ReadExact(fd, sealed.data(), sealed.size(), frameEnd, stopFd); s != IoStatus::Ok)
    return truncated(s, "its " + std::to_string(size) + " sealed bytes");
  TB opened(size - kSealed);
  unsigned char tag = 0;
  // The four length bytes are passed as additional data, as in Seal, so a changed length fails
  // too. A frame with any other tag than MESSAGE is refused, since Seal sends no others.
  if (crypto_secretstream_xchacha20poly1305_pull(&rx_, opened.data(), nullptr, &tag, sealed.data(), sealed.size(),
                                                 head, 4) != 0 ||
      tag != crypto_secretstream_xchacha20poly1305_TAG_MESSAGE) {
    detail = "a frame that fails its authentication";
    return Frame::NotAuthentic;
  }
  plain = std::move(opened);
  return Frame::Ok;
}

}  // namespace zaq::net
