// SPDX-License-Identifier: Apache-2.0
// The console's HTTP server: httplib's request handling on connections the
// console keeps itself, so that clients that never show the session cannot
// hold up the engineer's page (docs/CONSOLE.md, "Slow clients").
//
// Every connection has a thread of its own. A connection that has not yet
// sent a request carrying the session is unproven: it must send its whole
// request head within kHeadTime, and it is closed after one answer. One
// that has stalled (sent all it had, then nothing for kStall) while more
// than kUnproven unproven ones are open is dropped, the one stalled longest
// first: a client that sends its head at once is never dropped for others
// that do not. A proven connection (its last request carried the session)
// is kept open for the next request and reads its body at the usual
// per-read timeout.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <list>
#include <mutex>

namespace zaqctl {

class ConsoleListener : public httplib::Server {
 public:
  static constexpr std::size_t kUnproven = 64;
  // Threads for unproven connections and, beyond them, proven ones.
  static constexpr std::size_t kThreads = kUnproven + 64;
  static constexpr auto kHeadTime = std::chrono::seconds(2);
  static constexpr auto kStall = std::chrono::milliseconds(50);
  static constexpr std::size_t kRequestsPerConnection = 100;

  ConsoleListener();

  // The request this thread is handling carries the session: its body may
  // take its time, and its connection is kept for the next request.
  static void Proven();

  // After binding: lets a burst of connections wait to be taken rather than
  // have their SYNs dropped (and retried a second later).
  void DeepenBacklog();

 private:
  struct Tracked {
    int fd = -1;
    bool proven = false;  // its last request carried the session
    bool busy = false;    // its request head is read: it is being answered
    bool stalled = false;  // it waited for the rest of its head
  };

  bool process_and_close_socket(socket_t sock) override;
  // Registers a new connection, dropping the unproven one stalled longest
  // when the budget is spent; false when it is to be closed at once.
  bool Enter(Tracked& connection);
  // The connection waits for the rest of its head; false when it is to be
  // dropped, being one too many.
  bool Stalled(Tracked& connection);
  std::size_t UnprovenLocked() const;
  void Leave(Tracked& connection);
  // At a stop: every connection waiting for a request is closed.
  void DropWaiting();

  class Workers;

  std::mutex mutex_;
  std::list<Tracked*> connections_;  // oldest first
  bool stopping_ = false;
};

}  // namespace zaqctl
