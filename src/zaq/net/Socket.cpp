// SPDX-License-Identifier: Apache-2.0
#include "zaq/net/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "zaq/services/ResultCodes.h"

namespace zaq::net {
namespace {

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, 24 * 3600 * 1000));
}

// Waits for `events` on fd; Ok when they came.
IoStatus Wait(int fd, short events, Clock::time_point deadline, int stopFd) {
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
    const int n = ::poll(fds, stopFd >= 0 ? 2 : 1, MillisecondsLeft(deadline));
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoStatus::Failed;
    }
    if (stopFd >= 0 && (fds[1].revents & POLLIN) != 0) return IoStatus::Stopped;
    if (fds[0].revents != 0) return IoStatus::Ok;
    if (n == 0 && Clock::now() >= deadline) return IoStatus::TimedOut;
  }
}

std::string Describe(const sockaddr* sa) {
  char host[INET6_ADDRSTRLEN] = "?";
  std::uint16_t port = 0;
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    port = ntohs(in->sin_port);
    return std::string(host) + ":" + std::to_string(port);
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    port = ntohs(in6->sin6_port);
    return std::string("[").append(host).append("]:").append(std::to_string(port));
  }
  return "?";
}

// Small frames go out at once: every call is a round trip.
void Tune(int fd) {
  const int one = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  (void)::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
}

struct AddrList {
  addrinfo* list = nullptr;
  ~AddrList() {
    if (list != nullptr) ::freeaddrinfo(list);
  }
};

bool Resolve(const Endpoint& endpoint, bool passive, AddrList& out, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
  const std::string port = std::to_string(endpoint.port);
  const int r = ::getaddrinfo(endpoint.host.c_str(), port.c_str(), &hints, &out.list);
  if (r != 0) {
    error = "cannot resolve " + endpoint.host + ": " + ::gai_strerror(r);
    return false;
  }
  return true;
}

}  // namespace

std::string Endpoint::Text() const {
  const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return shown + ":" + std::to_string(port);
}

Result ParseEndpoint(const std::string& text, Endpoint& endpoint, std::string& error) {
  const auto bad = [&](const std::string& why) {
    error = "'" + text + "': " + why;
    return ZAQ_E_BAD_TEXT;
  };
  std::string rest = text;
  if (rest.rfind("zaq://", 0) == 0) rest = rest.substr(6);
  Endpoint parsed;
  std::string port;
  if (!rest.empty() && rest[0] == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string::npos) return bad("an IPv6 address lacks its ']'");
    parsed.host = rest.substr(1, close - 1);
    rest = rest.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return bad("':' and a port must follow the ']'");
      port = rest.substr(1);
      if (port.empty()) return bad("the port is missing after ':'");
    }
  } else {
    const std::size_t colon = rest.find(':');
    if (colon != std::string::npos && rest.find(':', colon + 1) != std::string::npos)
      return bad("write an IPv6 address in brackets, [::1]:7410");
    parsed.host = rest.substr(0, colon);
    if (colon != std::string::npos) {
      port = rest.substr(colon + 1);
      if (port.empty()) return bad("the port is missing after ':'");
    }
  }
  if (parsed.host.empty() || parsed.host.size() > 253 ||
      parsed.host.find_first_of(" /\\@?#\t\r\n") != std::string::npos)
    return bad("no host is named");
  if (!port.empty()) {
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) > 65535)
      return bad("the port is not a number from 0 to 65535");
    parsed.port = static_cast<std::uint16_t>(std::stoi(port));
  }
  endpoint = parsed;
  error.clear();
  return kOk;
}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.Release();
  }
  return *this;
}

void Socket::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int Socket::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

IoStatus ReadExact(int fd, std::uint8_t* data, std::size_t size, Clock::time_point deadline, int stopFd) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) return IoStatus::Closed;
    if (errno == EINTR) continue;
    if (errno == ECONNRESET || errno == EPIPE) return IoStatus::Closed;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return IoStatus::Failed;
    if (const IoStatus s = Wait(fd, POLLIN, deadline, stopFd); s != IoStatus::Ok) return s;
  }
  return IoStatus::Ok;
}

IoStatus WriteAll(int fd, const std::uint8_t* data, std::size_t size, Clock::time_point deadline, int stopFd) {
  while (size > 0) {
    // MSG_NOSIGNAL: a peer that went away is a result here, never SIGPIPE.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == ECONNRESET || errno == EPIPE)) return IoStatus::Closed;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return IoStatus::Failed;
    if (const IoStatus s = Wait(fd, POLLOUT, deadline, stopFd); s != IoStatus::Ok) return s;
  }
  return IoStatus::Ok;
}

IoStatus WaitReadable(int fd, Clock::time_point deadline, int stopFd) { return Wait(fd, POLLIN, deadline, stopFd); }

namespace {

// Tries each address of the endpoint with a socket of its family until
// `attempt` takes one (true); `error` says why the last one failed.
template <typename Attempt>
bool EachAddress(const Endpoint& endpoint, bool passive, std::string& error, Attempt attempt) {
  AddrList addresses;
  if (!Resolve(endpoint, passive, addresses, error)) return false;
  error = "no address";
  for (const addrinfo* ai = addresses.list; ai != nullptr; ai = ai->ai_next) {
    Socket s(::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
    if (!s.Open()) {
      error = std::strerror(errno);
      continue;
    }
    if (attempt(s, *ai)) return true;
    if (error == "no answer in time") return false;
  }
  return false;
}

}  // namespace

bool ConnectTo(const Endpoint& endpoint, Clock::time_point deadline, Socket& out, std::string& error) {
  return EachAddress(endpoint, false, error, [&](Socket& s, const addrinfo& ai) {
    if (::connect(s.Fd(), ai.ai_addr, ai.ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        error = std::strerror(errno);
        return false;
      }
      const IoStatus waited = Wait(s.Fd(), POLLOUT, deadline, -1);
      if (waited == IoStatus::TimedOut) {
        error = "no answer in time";
        return false;
      }
      int soError = 0;
      socklen_t len = sizeof soError;
      if (waited != IoStatus::Ok || ::getsockopt(s.Fd(), SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError != 0) {
        error = std::strerror(soError != 0 ? soError : errno);
        return false;
      }
    }
    Tune(s.Fd());
    out = std::move(s);
    error.clear();
    return true;
  });
}

bool ListenOn(const Endpoint& endpoint, Socket& out, std::string& error) {
  return EachAddress(endpoint, true, error, [&](Socket& s, const addrinfo& ai) {
    const int one = 1;
    (void)::setsockopt(s.Fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (ai.ai_family == AF_INET6) (void)::setsockopt(s.Fd(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (::bind(s.Fd(), ai.ai_addr, ai.ai_addrlen) != 0 || ::listen(s.Fd(), SOMAXCONN) != 0) {
      error = std::strerror(errno);
      return false;
    }
    out = std::move(s);
    error.clear();
    return true;
  });
}

Socket AcceptFrom(const Socket& listener, std::string* peer) {
  for (;;) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    const int fd = ::accept4(listener.Fd(), reinterpret_cast<sockaddr*>(&ss), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      Tune(fd);
      if (peer != nullptr) *peer = Describe(reinterpret_cast<const sockaddr*>(&ss));
      return Socket(fd);
    }
    if (errno != EINTR) return Socket();
  }
}

std::string PeerName(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "?";
  return Describe(reinterpret_cast<const sockaddr*>(&ss));
}

std::string LocalName(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "?";
  return Describe(reinterpret_cast<const sockaddr*>(&ss));
}

std::uint16_t LocalPort(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&ss)->sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_port);
  return 0;
}

}  // namespace zaq::net
