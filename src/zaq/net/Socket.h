// SPDX-License-Identifier: Apache-2.0
// Plain POSIX stream sockets for the network link and the unit server:
// non-blocking descriptors, every wait a poll with a deadline, and a stop
// descriptor that ends any wait at once (the server's stop pipe).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "zaq/net/Endpoint.h"

namespace zaq::net {

using Clock = std::chrono::steady_clock;

// Owns one descriptor.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(other.Release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { Close(); }

  int Fd() const { return fd_; }
  bool Open() const { return fd_ >= 0; }
  void Close();
  int Release();

 private:
  int fd_ = -1;
};

enum class IoStatus {
  Ok,
  Closed,    // the peer closed the connection (or reset it)
  TimedOut,  // the deadline passed
  Stopped,   // the stop descriptor became readable
  Failed,    // any other failure of the system call
};

// Every byte of `size`, by the deadline. `stopFd` < 0: no stop descriptor.
IoStatus ReadExact(int fd, std::uint8_t* data, std::size_t size, Clock::time_point deadline, int stopFd = -1);
IoStatus WriteAll(int fd, const std::uint8_t* data, std::size_t size, Clock::time_point deadline, int stopFd = -1);
// Waits until the descriptor can be read (data or an end), by the deadline.
IoStatus WaitReadable(int fd, Clock::time_point deadline, int stopFd = -1);

// A connected stream socket to the endpoint, by the deadline; on failure
// `error` says why ("connection refused", ...).
bool ConnectTo(const Endpoint& endpoint, Clock::time_point deadline, Socket& out, std::string& error);
// A listening socket bound to the endpoint (port 0: one the system picks).
bool ListenOn(const Endpoint& endpoint, Socket& out, std::string& error);
// A connection waiting on a listening socket, or an empty socket (errno
// says why); `peer` gets the far end's address, as PeerName gives it.
Socket AcceptFrom(const Socket& listener, std::string* peer = nullptr);

// "127.0.0.1:7410" or "[::1]:7410": the far end, or the near end, of a socket.
std::string PeerName(int fd);
std::string LocalName(int fd);
std::uint16_t LocalPort(int fd);

}  // namespace zaq::net
