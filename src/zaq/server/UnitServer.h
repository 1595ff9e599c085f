// SPDX-License-Identifier: Apache-2.0
// A unit server: one simulated unit, loaded from a unit image file, served
// over TCP to network links (docs/FORMATS.md, "A unit on the network").
//
// What it promises:
// - Nobody is served without the unit key: client and server prove it to
//   each other before any request is read, and every frame after that is
//   encrypted and authenticated. A wrong key is refused and logged, never
//   the key itself.
// - One maintenance session at a time, as on a real unit. Another client is
//   told who holds the unit and since when, and may wait its turn.
// - A write is acknowledged only once it is in the journal on disk, so it
//   survives the server being killed at any moment; a start replays the
//   journal, and the image file itself is only ever replaced whole.
// - A frame that breaks the protocol gets a refusal naming what was wrong
//   and the connection is closed; it never changes the unit.
// - Peers without the key cannot keep a keyholder out: they get a small
//   budget of handshakes of their own, each short, the oldest turned away
//   when it is full; whoever is turned away is told so (ZAQ_E_NET_FULL),
//   and the log counts repeated refusals instead of writing each.
// - Stop() may be called from a signal handler: Run() then finishes the
//   call in progress, closes every connection, saves the image and returns.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "zaq/services/Types.h"
#include "zaq/net/UnitKey.h"
#include "zaq/sim/SimUnit.h"

namespace zaq::net {

// What one session did, told when it ends: the client as its session
// request names itself ("user@host"), its address, its calls by member and
// the locations its writes reached.
struct SessionReport {
  std::string client;
  std::string peer;
  std::map<std::string, std::uint64_t> calls;
  std::set<int> written;
  bool wrote = false;
};

struct ServerOptions {
  std::string image;                        // the unit image file served
  UnitKey key;
  std::string listen = "127.0.0.1:7410";    // loopback unless told otherwise
  std::chrono::milliseconds callDelay{0};   // added to every call, as a slow link would
  // From connecting to the session request. A client that holds the key
  // needs one round trip and a few key derivations for it.
  std::chrono::milliseconds handshakeTime{2000};
  std::chrono::milliseconds idleTime{600000};     // a session silent this long is closed
  std::chrono::milliseconds busyNotice{1000};     // how often a waiting client hears from us
  // Connections that have not proven the key yet. When they are this many,
  // a new one turns the oldest away (the oldest that sent no hello first):
  // whoever holds the key finishes in one round trip and is never the
  // oldest for long, while silent connections age.
  int maxHandshakes = 32;
  // Connections that have proven the key: the session and the clients
  // waiting their turn. Others are turned away with ZAQ_E_NET_FULL.
  int maxConnections = 16;
  // A peer address turned away again and again gets one log line per
  // interval, then one line that counts the rest.
  std::chrono::milliseconds refusalLogInterval{10000};
  bool logCalls = false;                    // a log line for every call, not only per session
  // Receives every log line: what is served, to whom, refusals. Called from
  // the server's threads, one line at a time.
  std::function<void(const std::string& line)> log;
  // Called after every save of the image (a new file renamed over it), from
  // the server's threads: a host that locks the image file locks the new one.
  std::function<void()> saved;
  // Called when a session ends, from the server's threads, after the log
  // line that closes it.
  std::function<void(const SessionReport&)> sessionEnded;
};

class UnitServer {
 public:
  UnitServer();
  ~UnitServer();
  UnitServer(const UnitServer&) = delete;
  UnitServer& operator=(const UnitServer&) = delete;

  // Loads the image, replays its journal and listens. 0, or the code of the
  // image file (ZAQ_E_PC_*, ZAQ_E_FORMAT), ZAQ_E_BAD_TEXT for an address
  // that does not parse, ZAQ_E_NET_SERVE when the address cannot be
  // listened on or another server serves the image; `error` says why.
  Result Open(const ServerOptions& options, std::string& error);
  // Where it listens, as bound ("127.0.0.1:40123" for port 0).
  std::string Address() const;
  std::uint16_t Port() const;

  // Serves until Stop(), then saves the image. 0, or the save's code.
  Result Run(std::string& error);
  // Asks Run() to end. Safe from any thread and from a signal handler.
  void Stop();

  // Serves one connection made elsewhere (an end of a socketpair, say) on
  // the calling thread, as Run serves an accepted one. After Open.
  void ServeConnection(int fd);

  // The calls served so far, by member (the unit's own counters).
  sim::SimUnit::Counter Counters(const std::string& member) const;

  // The journal that goes with an image file.
  static std::string JournalPath(const std::string& image) { return image + ".journal"; }
  // The unit as a server would serve it: the image with its journal
  // replayed, the files left as they are. ZAQ_E_NET_SERVE while a server
  // serves it.
  static Result LoadImage(const std::string& image, sim::SimUnit& unit, std::string& error);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zaq::net
