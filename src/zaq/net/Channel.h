// SPDX-License-Identifier: Apache-2.0
// The secure channel between a network link and a unit server
// (docs/FORMATS.md, "Handshake" and "Frames"): an X25519 key exchange
// (libsodium crypto_kx) mixed with the unit key through keyed BLAKE2b, a
// proof of the unit key each way before any request, then one
// XChaCha20-Poly1305 secret stream per direction, one message a frame.
#pragma once

#include <sodium.h>

#include <string>

#include "zaq/services/Types.h"
#include "zaq/net/Socket.h"
#include "zaq/net/UnitKey.h"

namespace zaq::net {

enum class Handshake {
  Ok,
  WrongKey,  // the peer does not hold the same unit key
  Version,   // the peer speaks another protocol version
  NotZaq,    // the peer does not speak this protocol at all
  Io,        // the connection failed, closed or timed out
  Refused,   // the server turned the connection away before the handshake
};

enum class Frame {
  Ok,
  Idle,          // no frame began before its time
  Closed,        // the peer closed the connection between frames
  Stopped,       // the stop descriptor fired
  Failed,        // the system call failed
  Truncated,     // a frame began and did not end (in time, or at all)
  TooLong,       // the length is above what a frame may carry
  NotAuthentic,  // the frame fails its authentication
};

class Channel {
 public:
  Channel() = default;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ~Channel();

  // Each side's half of the handshake on a connected socket; the channel
  // takes the socket. `why` says what went wrong, never with key material.
  // A client turned away at the door gets Refused, the server's code in
  // `refusal` (a ZAQ_E_NET_* code) and its text in `why`.
  static Handshake Client(Socket socket, const UnitKey& key, Clock::time_point deadline, Channel& out,
                          std::string& why, Result* refusal = nullptr);
  // The server's half, once the caller has read the client's hello (the
  // server tells a connection that sent it apart from a silent one).
  static Handshake Server(Socket socket, const UnitKey& key, const std::uint8_t* hello, Clock::time_point deadline,
                          int stopFd, Channel& out, std::string& why);

  // One frame. The length and the sealed bytes go out in one send.
  IoStatus Send(const TB& plain, Clock::time_point deadline, int stopFd = -1);
  // The next frame's bytes, its length first, as Send would send them: the
  // stream moves on as if they were sent.
  TB Seal(const TB& plain);
  // One frame: it must begin by `beginBy`, and then end within `frameTime`
  // and by `endBy`. `detail` says what a Truncated, TooLong or NotAuthentic
  // frame was.
  Frame Receive(TB& plain, Clock::time_point beginBy, Clock::duration frameTime, Clock::time_point endBy, int stopFd,
                std::string& detail);

  int Fd() const { return socket_.Fd(); }
  void Close() { socket_.Close(); }

 private:
  Socket socket_;
  crypto_secretstream_xchacha20poly1305_state tx_{};
  crypto_secretstream_xchacha20poly1305_state rx_{};
};

// The sizes of the handshake's three messages.
namespace handshake {
constexpr std::size_t kHelloSize = 4 + 2 + crypto_kx_PUBLICKEYBYTES;  // magic, version, public key
constexpr std::size_t kServerHelloSize =
    kHelloSize + 32 + crypto_secretstream_xchacha20poly1305_HEADERBYTES;  // and proof, stream header
constexpr std::size_t kFinishSize = 32 + crypto_secretstream_xchacha20poly1305_HEADERBYTES;
// What a server sends in place of its hello to turn a connection away
// before any key is used: the magic, version 0, the code (32 bits), the
// text's length (16 bits, at most wire::kMaxRefusal) and the text.
TB DoorRefusal(Result code, const std::string& text);
}  // namespace handshake

}  // namespace zaq::net
