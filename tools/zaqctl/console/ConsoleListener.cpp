// SPDX-License-Identifier: Apache-2.0
#include "zaqctl/console/ConsoleListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

namespace zaqctl {
namespace {

using Clock = std::chrono::steady_clock;

// One connection's bytes, read through a buffer (httplib reads a request
// head a byte at a time) and bounded by a deadline besides the timeout of
// each read: a client that sends a byte a second never finishes its head.
class Connection final : public httplib::Stream {
 public:
  Connection(int fd, std::chrono::microseconds readTimeout, std::chrono::microseconds writeTimeout,
             std::function<bool()> stalled)
      : fd_(fd), readTimeout_(readTimeout), writeTimeout_(writeTimeout), stalled_(std::move(stalled)) {}

  void Deadline(Clock::time_point at) { deadline_ = at; }
  void NoDeadline() { deadline_ = Clock::time_point::max(); }

  bool is_readable() const override { return begin_ < end_ || Wait(POLLIN, readTimeout_); }
  bool is_writable() const override { return Wait(POLLOUT, writeTimeout_); }

  ssize_t read(char* ptr, size_t size) override {
    if (begin_ == end_) {
      if (!Wait(POLLIN, readTimeout_)) return -1;
      if (size >= sizeof buffer_) return Receive(ptr, size);
      const ssize_t got = Receive(buffer_, sizeof buffer_);
      if (got <= 0) return got;
      begin_ = 0;
      end_ = static_cast<std::size_t>(got);
    }
    const std::size_t n = std::min(size, end_ - begin_);
    std::memcpy(ptr, buffer_ + begin_, n);
    begin_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t sent;
    do sent = ::send(fd_, ptr, size, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { Address(::getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { Address(::getsockname, ip, port); }
  socket_t socket() const override { return fd_; }

 private:
  // Until the socket is ready, the timeout has passed or the deadline.
  // Reading a head, a connection that has nothing more for a while is told
  // as stalled, once; it may then be dropped.
  bool Wait(short events, std::chrono::microseconds timeout) const {
    const Clock::time_point until = std::min(deadline_, Clock::now() + timeout);
    if (events == POLLIN && deadline_ != Clock::time_point::max() && !told_) {
      if (Poll(events, std::min(until, Clock::now() + ConsoleListener::kStall))) return true;
      told_ = true;
      if (!stalled_()) return false;
    }
    return Poll(events, until);
  }

  bool Poll(short events, Clock::time_point until) const {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() < 0) return false;
      pollfd ready{fd_, events, 0};
      const int n = ::poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(left.count() + 1, 60000)));
      if (n > 0) return true;  // ready, or closed: the read or write says which
      if (n < 0 && errno != EINTR) return false;
    }
  }

  ssize_t Receive(char* ptr, std::size_t size) {
    ssize_t got;
    do got = ::recv(fd_, ptr, size, 0);
    while (got < 0 && errno == EINTR);
    return got;
  }

  template <class Name>
  void Address(Name name, std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ip.clear();
    port = -1;
    if (name(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
      const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
      ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
      port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
      const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
      ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
      port = ntohs(v6.sin6_port);
    }
    ip = text;
  }

  int fd_;
  std::chrono::microseconds readTimeout_, writeTimeout_;
  Clock::time_point deadline_ = Clock::time_point::max();
  std::function<bool()> stalled_;
  mutable bool told_ = false;
  char buffer_[4096];
  std::size_t begin_ = 0, end_ = 0;
};

// What the request this thread handles belongs to.
struct InHand {
  ConsoleListener* listener = nullptr;
  void* connection = nullptr;
  Connection* stream = nullptr;
};
thread_local InHand inHand;

std::chrono::microseconds Duration(time_t seconds, time_t microseconds) {
  return std::chrono::seconds(seconds) + std::chrono::microseconds(microseconds);
}

}  // namespace

// A thread for each connection, made when none is free, up to kThreads;
// beyond them a connection waits to be taken.
class ConsoleListener::Workers final : public httplib::TaskQueue {
 public:
  explicit Workers(ConsoleListener& owner) : owner_(owner) {}

  void enqueue(std::function<void()> job) override {
    std::lock_guard<std::mutex> hold(mutex_);
    jobs_.push_back(std::move(job));
    if (jobs_.size() > idle_ && threads_.size() < kThreads) threads_.emplace_back([this] { Work(); });
    wake_.notify_one();
  }

  void shutdown() override {
    owner_.DropWaiting();
    {
      std::lock_guard<std::mutex> hold(mutex_);
      ending_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
  }

 private:
  void Work() {
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
      ++idle_;
      wake_.wait(hold, [this] { return !jobs_.empty() || ending_; });
      --idle_;
      // Connections taken before the stop are each closed by their job.
      if (jobs_.empty()) return;
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      hold.unlock();
      job();
      hold.lock();
    }
  }

  ConsoleListener& owner_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool ending_ = false;
};

ConsoleListener::ConsoleListener() {
  new_task_queue = [this] { return new Workers(*this); };
  // A client is told that an unproven connection ends with its answer.
  set_post_routing_handler([](const httplib::Request&, httplib::Response& response) {
    if (inHand.listener == nullptr) return;
    std::lock_guard<std::mutex> hold(inHand.listener->mutex_);
    if (!static_cast<Tracked*>(inHand.connection)->proven) response.set_header("Connection", "close");
  });
}

void ConsoleListener::DeepenBacklog() {
  if (svr_sock_ != INVALID_SOCKET) ::listen(svr_sock_, SOMAXCONN);
}

void ConsoleListener::Proven() {
  if (inHand.listener == nullptr) return;
  std::lock_guard<std::mutex> hold(inHand.listener->mutex_);
  static_cast<Tracked*>(inHand.connection)->proven = true;
  inHand.stream->NoDeadline();
}

std::size_t ConsoleListener::UnprovenLocked() const {
  return static_cast<std::size_t>(
      std::count_if(connections_.begin(), connections_.end(), [](const Tracked* c) { return !c->proven; }));
}

bool ConsoleListener::Enter(Tracked& connection) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (stopping_) return false;
  if (UnprovenLocked() >= kUnproven) {
    // The one that stalled first is the likeliest never to send its head;
    // one being answered is left to finish. None stalled: the newcomer is
    // let in all the same, and is dropped when it stalls in its turn.
    const auto oldest = std::find_if(connections_.begin(), connections_.end(),
                                     [](const Tracked* c) { return !c->proven && !c->busy && c->stalled; });
    if (oldest != connections_.end()) {
      ::shutdown((*oldest)->fd, SHUT_RDWR);
      // It is closed by its own thread, which holds its descriptor until it
      // has left the list: no other connection is ever shut down by mistake.
      (*oldest)->fd = -1;
      connections_.erase(oldest);
    }
  }
  connections_.push_back(&connection);
  return true;
}

bool ConsoleListener::Stalled(Tracked& connection) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (connection.proven) return true;
  connection.stalled = true;
  // Stalled ones go to the front, in the order they stalled.
  connections_.remove(&connection);
  const auto after = std::find_if(connections_.begin(), connections_.end(), [](const Tracked* c) { return !c->stalled; });
  connections_.insert(after, &connection);
  return UnprovenLocked() <= kUnproven;
}

void ConsoleListener::Leave(Tracked& connection) {
  std::lock_guard<std::mutex> hold(mutex_);
  connections_.remove(&connection);
}

void ConsoleListener::DropWaiting() {
  std::lock_guard<std::mutex> hold(mutex_);
  stopping_ = true;
  for (Tracked* connection : connections_)
    if (!connection->busy) ::shutdown(connection->fd, SHUT_RDWR);
}

bool ConsoleListener::process_and_close_socket(socket_t sock) {
  Tracked self;
  self.fd = sock;
  bool served = false;
  if (Enter(self)) {
    Connection stream(sock, Duration(read_timeout_sec_, read_timeout_usec_),
                      Duration(write_timeout_sec_, write_timeout_usec_), [this, &self] { return Stalled(self); });
    inHand = {this, &self, &stream};
    for (std::size_t count = 1; count <= kRequestsPerConnection; ++count) {
      // The whole head, from the first byte to the blank line, within the
      // time; the wait for the first byte counts.
      stream.Deadline(Clock::now() + kHeadTime);
      if (!stream.is_readable()) break;
      bool closed = false;
      served = process_request(stream, count == kRequestsPerConnection, closed, [this, &self](httplib::Request&) {
        std::lock_guard<std::mutex> hold(mutex_);
        self.busy = true;
        self.proven = false;
      });
      std::lock_guard<std::mutex> hold(mutex_);
      self.busy = false;
      if (!served || closed || !self.proven || stopping_ || self.fd < 0) break;
    }
    inHand = {};
  }
  Leave(self);
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return served;
}

}  // namespace zaqctl
