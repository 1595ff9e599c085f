// SPDX-License-Identifier: Apache-2.0
// The messages of the network protocol, as the plain bytes of one frame
// (docs/FORMATS.md, "Requests and answers"): one request per device-link
// member, one answer to each, and the session messages around them. Every
// field has a bound; a decoder checks them all and says what was wrong,
// never reading past the frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "zaq/services/Types.h"

namespace zaq::net::wire {

constexpr std::uint16_t kVersion = 1;
// A transfer moves at most one location.
constexpr std::size_t kMaxData = 0x10000;
// The longest frame: a write of a whole location with its fields.
constexpr std::size_t kMaxFrame = kMaxData + 64;
constexpr std::size_t kMaxName = 128;        // a client's name, a peer address
constexpr std::size_t kMaxRefusal = 1024;    // the text of a refusal

// The first byte of a frame.
enum Kind : std::uint8_t {
  kRead = 0x01,
  kWWrite = 0x02,
  kCopy = 0x03,
  kCopyTBToZAQData = 0x04,
  kCopyZAQDataToTB = 0x05,
  kGetInfo = 0x06,
  kReadAutoError = 0x07,
  kOpen = 0x10,  // client: the session request
  kBye = 0x11,   // client: the session ends
  kAnswerBit = 0x80,  // server: the answer to member m is kAnswerBit | m
  kGranted = 0x90,    // server: the session is the client's
  kBusy = 0x91,       // server: another session holds the unit
  kRefusal = 0xFF,    // server: the frame or the session was refused; the server closes
};

bool IsMember(std::uint8_t kind);  // kRead .. kReadAutoError
bool IsWrite(std::uint8_t kind);   // kWWrite, kCopy, kCopyTBToZAQData
// "Read", "WWrite", ...: the member's name as the device link spells it.
std::string MemberName(std::uint8_t kind);

// A client's frame. `args` holds the member's numeric arguments in the
// device link's order, without its TB: Read nine, WWrite seven, Copy ten,
// CopyTBToZAQData (Loc, Adr, limit), CopyZAQDataToTB (Loc, Adr, count),
// GetInfo (item).
struct Request {
  std::uint8_t kind = 0;
  std::array<std::int32_t, 10> args{};
  bool flag = false;  // the extended transfers' flag
  TB data;            // WWrite, CopyTBToZAQData
  std::string client; // Open: who asks
  bool wait = false;  // Open: wait while the unit is busy
};

// A server's frame.
struct Answer {
  std::uint8_t kind = 0;
  Result result = 0;        // member answers; Refusal: the ZAQ_E_NET_* code, when it has one
  TB data;                  // Read, CopyZAQDataToTB, GetInfo on success
  std::uint8_t aeFlags = 0; // ReadAutoError: bit 0 AE_TimeOut, bit 1 AE_IsInKernel
  std::string text;         // Granted: what the server serves; Refusal: why
  std::string holder;       // Busy: the session's client and its address
  std::string address;
  std::int64_t since = 0;   // Busy: seconds since 1970 (UTC) the session began
  bool waiting = false;     // Busy: the server keeps this client waiting
  std::uint32_t noticeMs = 0;  // Busy: the next notice comes within this
};

TB EncodeRequest(const Request& request);
TB EncodeAnswer(const Answer& answer);
// false with `why` for a frame that breaks the protocol.
bool DecodeRequest(const TB& frame, Request& request, std::string& why);
bool DecodeAnswer(const TB& frame, Answer& answer, std::string& why);

// A text from the peer made safe to print and log: printable ASCII, other
// bytes shown as '?'.
std::string Printable(const std::string& text);

}  // namespace zaq::net::wire
