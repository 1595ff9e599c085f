// SPDX-License-Identifier: Apache-2.0
#include "zaq/server/UnitServer.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "zaq/services/ResultCodes.h"
#include "zaq/services/Tools.h"
#include "zaq/net/Channel.h"
#include "zaq/net/Journal.h"
#include "zaq/net/Socket.h"
#include "zaq/net/Wire.h"

namespace zaq::net {
namespace {

using wire::Answer;
using wire::Request;

// A journal this long is folded into the image even while a session runs.
constexpr std::uint64_t kFoldAt = 8u * 1024u * 1024u;
// How long one frame of ours may take to go out.
constexpr auto kSendTime = std::chrono::seconds(5);
// Connections taken from the listening socket in one round, before the
// finished ones are reaped: the kernel's queue is emptied promptly.
constexpr int kAcceptBurst = 64;
// Peer addresses whose refusals are counted at once; more, and every count
// is written out and started again.
constexpr std::size_t kMaxCountedPeers = 4096;

// One request on the unit, as the device link's member does it.
Answer Execute(sim::SimUnit& unit, const Request& q) {
  Answer a;
  a.kind = static_cast<std::uint8_t>(wire::kAnswerBit | q.kind);
  const auto& g = q.args;
  TB tb;
  switch (q.kind) {
    case wire::kRead:
      a.result = unit.Read(tb, g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7], g[8]);
      break;
    case wire::kWWrite:
      tb = q.data;
      a.result = unit.WWrite(g[0], g[1], g[2], g[3], g[4], g[5], g[6], tb);
      break;
    case wire::kCopy:
      a.result = unit.Copy(g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7], g[8], g[9]);
      break;
    case wire::kCopyTBToZAQData:
      tb = q.data;
      a.result = unit.CopyTBToZAQData(g[0], g[1], tb, g[2], q.flag);
      break;
    case wire::kCopyZAQDataToTB:
      a.result = unit.CopyZAQDataToTB(tb, g[0], g[1], g[2], q.flag);
      break;
    case wire::kGetInfo:
      a.result = unit.GetInfo(tb, static_cast<std::int16_t>(g[0]));
      // An item longer than a frame carries cannot go over the link.
      if (a.result == kOk && tb.size() > wire::kMaxData) a.result = ZAQ_E_LINK_FAULT;
      break;
    case wire::kReadAutoError: {
      a.result = unit.ReadAutoError();
      const AutoErrorState& ae = unit.Ae();
      a.aeFlags = static_cast<std::uint8_t>((ae.AE_TimeOut ? 1 : 0) | (ae.AE_IsInKernel ? 2 : 0));
      break;
    }
    default:
      a.result = ZAQ_E_LINK_REQUEST;
  }
  if (a.result == kOk && (q.kind == wire::kRead || q.kind == wire::kCopyZAQDataToTB || q.kind == wire::kGetInfo))
    a.data = std::move(tb);
  return a;
}

// The location a write of the link changes (the copy's destination), or -1.
int WrittenLocation(const Request& q) {
  switch (q.kind) {
    case wire::kWWrite:
    case wire::kCopy:
      return q.args[4];
    case wire::kCopyTBToZAQData:
      return q.args[0];
    default:
      return -1;
  }
}

std::string BaseName(const std::string& path) {
  const std::size_t sep = path.find_last_of('/');
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

std::string UtcText(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return text;
}

// "127.0.0.1" of "127.0.0.1:51200", "[::1]" of "[::1]:51200".
std::string HostOf(const std::string& peer) {
  const std::size_t colon = peer.rfind(':');
  return colon == std::string::npos || colon == 0 ? peer : peer.substr(0, colon);
}

std::string Ms(std::chrono::milliseconds t) { return std::to_string(t.count()) + " ms"; }

// Tells a connection at the door why it is turned away, without waiting
// for it: what it sent is read first, so that closing does not reset the
// connection before the client reads the refusal.
void TurnAway(int fd, Result code, const std::string& text) {
  std::uint8_t sink[512];
  for (int i = 0; i < 8 && ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
  }
  const TB refusal = handshake::DoorRefusal(code, text);
  (void)::send(fd, refusal.data(), refusal.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  (void)::shutdown(fd, SHUT_WR);
}

// A save that was killed leaves its temporary file beside the image, named
// as the file tools name theirs: the image's name, ".tmp-", the saving
// process, a counter and eight hexadecimal digits. One whose process is
// gone is removed; no other file is touched.
void RemoveTornSaves(const std::string& image, const std::function<void(const std::string&)>& log) {
  const std::size_t sep = image.find_last_of('/');
  const std::string folder = sep == std::string::npos ? "." : sep == 0 ? "/" : image.substr(0, sep);
  const std::string stem = (sep == std::string::npos ? image : image.substr(sep + 1)).substr(0, 200) + ".tmp-";
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> torn;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.compare(0, stem.size(), stem) != 0) continue;
    const std::string rest = name.substr(stem.size());  // PID-COUNTER-XXXXXXXX
    const std::size_t dash1 = rest.find('-');
    const std::size_t dash2 = dash1 == std::string::npos ? dash1 : rest.find('-', dash1 + 1);
    if (dash2 == std::string::npos || dash1 == 0 || dash1 > 10 || dash2 == dash1 + 1 ||
        rest.size() != dash2 + 9 ||
        rest.find_first_not_of("0123456789") != dash1 ||
        rest.substr(dash1 + 1, dash2 - dash1 - 1).find_first_not_of("0123456789") != std::string::npos ||
        rest.substr(dash2 + 1).find_first_not_of("0123456789abcdef") != std::string::npos)
      continue;
    const long pid = std::stol(rest.substr(0, dash1));
    // A save still running in another process is left alone.
    if (pid > 0 && pid != static_cast<long>(::getpid()) && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH))
      continue;
    torn.push_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : torn) {
    const std::string path = folder + "/" + name;
    if (::unlink(path.c_str()) == 0 && log) log("removed " + path + ", left by a save of the image that did not finish");
  }
}

std::int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The image file and its journal, read and replayed on a unit.
Result LoadWithJournal(const std::string& image, bool serve, Journal& journal, sim::SimUnit& unit, TB& bytes,
                       std::size_t& replayed, std::string& note, std::string& error) {
  struct stat st{};
  if (::stat(image.c_str(), &st) != 0) {
    error = "cannot read the unit image " + image + ": " + DescribeCode(ZAQ_E_PC_NOT_FOUND);
    return ZAQ_E_PC_NOT_FOUND;
  }
  if (const Result r = journal.Open(UnitServer::JournalPath(image), serve, error); r != kOk) return r;
  // Read once the journal is ours: no other server saves the image now.
  if (const Result r = Tools().FileTools->FullFileReadBin(image, bytes); r != kOk) {
    error = "cannot read the unit image " + image + ": " + DescribeCode(r);
    return r;
  }
  if (const Result r = unit.LoadImageBytes(bytes, error); r != kOk) {
    error = image + ": " + error;
    return r;
  }
  std::vector<Request> records;
  if (const Result r = journal.Records(bytes, records, note, error); r != kOk) return r;
  unit.EnableLog(false);
  for (const Request& record : records) (void)Execute(unit, record);
  replayed = records.size();
  return kOk;
}

}  // namespace

struct UnitServer::Impl {
  ServerOptions options;
  Endpoint endpoint;
  Socket listener;
  int stopPipe[2] = {-1, -1};
  std::string address;
  std::uint16_t port = 0;

  // The unit and its journal: one call at a time, by the session's thread.
  mutable std::mutex unitMutex;
  sim::SimUnit unit;
  Journal journal;
  bool dirty = false;  // writes since the image was last saved

  // The session: who holds the unit, and who waits for it, in order.
  struct Holder {
    std::string name, address;
    std::int64_t since = 0;
  };
  std::mutex sessionMutex;
  std::condition_variable sessionFree;
  std::optional<Holder> holder;
  std::deque<std::uint64_t> queue;
  std::uint64_t nextTicket = 0;
  bool stopping = false;

  std::mutex logMutex;

  // How far a connection got: no hello yet, a hello (the server's sent),
  // the key proven.
  enum Stage : int { kSilent, kHelloIn, kIn };
  struct Connection {
    std::thread thread;
    std::atomic<bool> done{false};
    std::atomic<int> stage{kSilent};
    Clock::time_point accepted = Clock::now();
    int wake = -1;           // ends the handshake's waits: turned away, or the server stops
    bool turnedAway = false;  // doorMutex
    Connection() : wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~Connection() {
      if (wake >= 0) ::close(wake);
    }
    void Wake() const {
      const std::uint64_t one = 1;
      if (wake >= 0) (void)!::write(wake, &one, sizeof one);
    }
  };
  std::list<std::unique_ptr<Connection>> connections;
  // The stages, the turning away and the room of authenticated connections.
  std::mutex doorMutex;
  int inRoom = 0;

  // Refusals by peer address: the first of an interval is logged, the rest
  // counted and logged as one line when the interval ends.
  struct Refusals {
    Clock::time_point since;
    std::uint64_t more = 0;
    std::string last;
  };
  std::mutex refusalMutex;
  std::map<std::string, Refusals> refusals;

  ~Impl() {
    for (int fd : stopPipe)
      if (fd >= 0) ::close(fd);
  }

  int StopFd() const { return stopPipe[0]; }
  bool StopAsked() const {
    pollfd p{StopFd(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

  void Log(const std::string& line) {
    if (!options.log) return;
    std::lock_guard<std::mutex> lock(logMutex);
    options.log(line);
  }

  // Saves the image and empties the journal (unitMutex held).
  Result Fold(std::string& error) {
    const TB bytes = unit.SaveImageBytes();
    if (const Result r = Tools().FileTools->FileSaveBin(options.image, bytes); r != kOk) {
      error = "cannot save the unit image " + options.image + ": " + DescribeCode(r) + "; its journal keeps the writes";
      return r;
    }
    if (options.saved) options.saved();
    if (const Result r = journal.Reset(bytes, error); r != kOk) return r;
    dirty = false;
    return kOk;
  }

  // Tells the client why and ends the connection.
  void Refuse(Channel& channel, const std::string& who, const std::string& why, Result code = 0) {
    Answer refusal;
    refusal.kind = wire::kRefusal;
    refusal.text = why;
    refusal.result = code;
    (void)channel.Send(wire::EncodeAnswer(refusal), Clock::now() + kSendTime);
    if (code != 0)
      Refused(who, why + "; connection closed");
    else
      Log(who + ": refused: " + why + "; connection closed");
  }

  std::string Summary(const std::string& host, const Refusals& r) const {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(options.refusalLogInterval).count();
    return "refused " + std::to_string(r.more) + " more connection" + (r.more == 1 ? "" : "s") + " from " + host +
           " in the last " + std::to_string(seconds) + " s; the last: " + r.last;
  }
  // A refusal of a connection from `peer`, rate-limited by its address.
  void Refused(const std::string& peer, const std::string& why) {
    const std::string host = HostOf(peer);
    std::vector<std::string> lines;
    {
      std::lock_guard<std::mutex> lock(refusalMutex);
      const Clock::time_point now = Clock::now();
      auto it = refusals.find(host);
      if (it != refusals.end() && now - it->second.since < options.refusalLogInterval) {
        ++it->second.more;
        it->second.last = why;
        return;
      }
      if (it != refusals.end()) {
        if (it->second.more > 0) lines.push_back(Summary(host, it->second));
        refusals.erase(it);
      }
      if (refusals.size() >= kMaxCountedPeers) {
        for (const auto& [h, r] : refusals)
          if (r.more > 0) lines.push_back(Summary(h, r));
        refusals.clear();
      }
      refusals[host] = Refusals{now, 0, {}};
    }
    lines.push_back(peer + ": refused: " + why);
    for (const std::string& line : lines) Log(line);
  }
  // Writes the counts of the intervals that ended (all of them: `all`).
  void FlushRefusals(bool all) {
    std::vector<std::string> lines;
    {
      std::lock_guard<std::mutex> lock(refusalMutex);
      const Clock::time_point now = Clock::now();
      for (auto it = refusals.begin(); it != refusals.end();) {
        if (all || now - it->second.since >= options.refusalLogInterval) {
          if (it->second.more > 0) lines.push_back(Summary(it->first, it->second));
          it = refusals.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (const std::string& line : lines) Log(line);
  }

  std::string FullText() const {
    return std::to_string(options.maxHandshakes) + " connections without the key were in progress and this one was "
           "the oldest; try again";
  }
  void Admit(Socket socket, const std::string& peer);
  void Serve(Connection& c, Socket socket, const std::string& peer);
  bool Acquire(Channel& channel, const std::string& name, const std::string& peer, bool wait);
  void Release();
  void Session(Channel& channel, const std::string& name, const std::string& peer);
};

bool UnitServer::Impl::Acquire(Channel& channel, const std::string& name, const std::string& peer, bool wait) {
  const std::string who = name + " (" + peer + ")";
  std::unique_lock<std::mutex> lock(sessionMutex);
  const std::uint64_t ticket = nextTicket++;
  queue.push_back(ticket);
  const auto leave = [&] {
    std::erase(queue, ticket);
    sessionFree.notify_all();
  };
  bool told = false;
  for (;;) {
    if (stopping || StopAsked()) {
      leave();
      lock.unlock();
      Refuse(channel, who, "the unit server is stopping");
      return false;
    }
    if (!holder && queue.front() == ticket) {
      queue.pop_front();
      holder = Holder{name, peer, UnixNow()};
      return true;
    }
    // The unit is held, or others were first in line.
    Answer busy;
    busy.kind = wire::kBusy;
    busy.holder = holder ? holder->name : "a client ahead in line";
    busy.address = holder ? holder->address : "";
    busy.since = holder ? holder->since : UnixNow();
    busy.waiting = wait;
    busy.noticeMs = static_cast<std::uint32_t>(options.busyNotice.count());
    const std::string held = busy.holder + (busy.address.empty() ? "" : " (" + busy.address + ")") + " since " +
                             UtcText(busy.since);
    // A client that does not wait leaves the line before it is told, so
    // that no one it was ahead of hears of it once it has its answer.
    if (!wait) leave();
    lock.unlock();
    if (!wait) Log(who + ": told the unit is busy, held by " + held + "; connection closed");
    if (wait && !told) Log(who + ": waits for the unit, held by " + held);
    told = true;
    const bool sent = channel.Send(wire::EncodeAnswer(busy), Clock::now() + kSendTime) == IoStatus::Ok;
    if (!wait) return false;
    // A waiting client sends nothing: anything readable is its going away.
    const bool gone = !sent || WaitReadable(channel.Fd(), Clock::now(), -1) != IoStatus::TimedOut;
    lock.lock();
    if (gone) {
      Log(who + ": stopped waiting");
      leave();
      return false;
    }
    sessionFree.wait_for(lock, options.busyNotice);
  }
}

void UnitServer::Impl::Release() {
  std::lock_guard<std::mutex> lock(sessionMutex);
  holder.reset();
  sessionFree.notify_all();
}

void UnitServer::Impl::Session(Channel& channel, const std::string& name, const std::string& peer) {
  const std::string who = name + " (" + peer + ")";
  std::map<std::string, std::uint64_t> calls;
  std::set<int> written;
  std::uint64_t total = 0, bytesRead = 0, bytesWritten = 0;
  bool wrote = false;
  std::string ending = "connection closed without a session end";
  const auto idle = std::chrono::duration_cast<std::chrono::seconds>(options.idleTime).count();
  for (;;) {
    TB plain;
    std::string detail;
    const Frame frame = channel.Receive(plain, Clock::now() + options.idleTime, options.handshakeTime,
                                        Clock::time_point::max(), StopFd(), detail);
    if (frame == Frame::Closed || frame == Frame::Failed) break;
    if (frame == Frame::Stopped) {
      Refuse(channel, who, "the unit server is stopping");
      ending = "the server stopped";
      break;
    }
    if (frame == Frame::Idle) {
      Refuse(channel, who, "no request for " + std::to_string(idle) + " s; the session is closed");
      ending = "idle";
      break;
    }
    if (frame != Frame::Ok) {
      Refuse(channel, who, detail);
      ending = "refused frame";
      break;
    }
    Request request;
    std::string why;
    if (!wire::DecodeRequest(plain, request, why)) {
      Refuse(channel, who, why);
      ending = "refused frame";
      break;
    }
    if (request.kind == wire::kBye) {
      ending = "session end";
      break;
    }
    if (request.kind == wire::kOpen) {
      Refuse(channel, who, "a session request inside a session");
      ending = "refused frame";
      break;
    }
    if (options.callDelay.count() > 0) {
      // The call is answered even when a stop comes during the delay.
      pollfd p{StopFd(), POLLIN, 0};
      (void)::poll(&p, 1, static_cast<int>(options.callDelay.count()));
    }
    Answer answer;
    {
      std::lock_guard<std::mutex> lock(unitMutex);
      std::string failure;
      if (wire::IsWrite(request.kind) && journal.Append(request, failure) != kOk) {
        // Not durable, so not done: the unit stays as the journal says.
        Log(who + ": " + failure + "; the " + wire::MemberName(request.kind) + " is refused");
        answer.kind = static_cast<std::uint8_t>(wire::kAnswerBit | request.kind);
        answer.result = ZAQ_E_LINK_FAULT;
      } else {
        answer = Execute(unit, request);
        if (wire::IsWrite(request.kind)) {
          dirty = wrote = true;
          if (const int loc = WrittenLocation(request); loc >= 0) written.insert(loc);
        }
        if (journal.Size() > kFoldAt) {
          if (Fold(failure) != kOk) Log(failure);
        }
      }
    }
    ++calls[wire::MemberName(request.kind)];
    ++total;
    if (answer.result == kOk) {
      bytesRead += answer.data.size();
      bytesWritten += request.data.size();
    }
    if (options.logCalls)
      Log(who + ": " + wire::MemberName(request.kind) + " " + CodeHex(answer.result));
    if (channel.Send(wire::EncodeAnswer(answer), Clock::now() + kSendTime, -1) != IoStatus::Ok) {
      ending = "connection lost";
      break;
    }
  }
  std::string summary;
  for (const auto& [member, n] : calls) summary += (summary.empty() ? "" : ", ") + member + " " + std::to_string(n);
  Log(who + ": session ended (" + ending + ") after " + std::to_string(total) + " calls" +
      (summary.empty() ? "" : " (" + summary + ")") + ", " + std::to_string(bytesRead) + " bytes read, " +
      std::to_string(bytesWritten) + " bytes written");
  if (wrote) {
    std::lock_guard<std::mutex> lock(unitMutex);
    std::string failure;
    if (dirty && Fold(failure) != kOk) Log(failure);
  }
  if (options.sessionEnded) options.sessionEnded(SessionReport{name, peer, calls, written, wrote});
}

void UnitServer::Impl::Serve(Connection& c, Socket socket, const std::string& peer) {
  const Clock::time_point deadline = c.accepted + options.handshakeTime;
  const auto turnedAway = [&] {
    std::lock_guard<std::mutex> lock(doorMutex);
    return c.turnedAway;
  };
  std::uint8_t hello[handshake::kHelloSize];
  if (const IoStatus s = ReadExact(socket.Fd(), hello, sizeof hello, deadline, c.wake); s != IoStatus::Ok) {
    if (turnedAway()) {
      TurnAway(socket.Fd(), ZAQ_E_NET_FULL, FullText());
      Refused(peer, "turned away, the oldest of " + std::to_string(options.maxHandshakes) +
                        " connections without the key (it sent no hello)");
    } else if (s != IoStatus::Stopped) {
      Refused(peer, s == IoStatus::TimedOut ? "no hello within " + Ms(options.handshakeTime)
                                            : "closed the connection before its hello");
    }
    return;
  }
  c.stage = kHelloIn;
  Channel channel;
  std::string why;
  const Handshake shake = Channel::Server(std::move(socket), options.key, hello, deadline, c.wake, channel, why);
  if (shake != Handshake::Ok) {
    if (turnedAway())
      Refused(peer, "turned away, the oldest of " + std::to_string(options.maxHandshakes) +
                        " connections without the key (it had not proven the key)");
    else if (why != "the server is stopping")
      Refused(peer, why);
    return;
  }
  bool full = false;
  {
    std::lock_guard<std::mutex> lock(doorMutex);
    full = inRoom >= options.maxConnections;
    if (!full) {
      ++inRoom;
      c.stage = kIn;
    }
  }
  if (full) {
    Refuse(channel, peer,
           std::to_string(options.maxConnections) + " sessions and waiting clients already; try again later",
           ZAQ_E_NET_FULL);
    return;
  }
  const auto leave = [this] {
    std::lock_guard<std::mutex> lock(doorMutex);
    --inRoom;
  };
  TB plain;
  std::string detail;
  const Frame frame = channel.Receive(plain, deadline, options.handshakeTime, deadline, StopFd(), detail);
  if (frame != Frame::Ok) {
    if (frame == Frame::Truncated || frame == Frame::TooLong || frame == Frame::NotAuthentic)
      Refuse(channel, peer, detail);
    else if (frame != Frame::Stopped)
      Log(peer + ": authenticated, then " + (frame == Frame::Idle ? "no session request in time" : "gone"));
    leave();
    return;
  }
  Request request;
  if (!wire::DecodeRequest(plain, request, why) || request.kind != wire::kOpen) {
    Refuse(channel, peer, why.empty() ? "the first request must be a session request" : why);
    leave();
    return;
  }
  const std::string name = request.client.empty() ? "a client" : wire::Printable(request.client);
  const std::string who = name + " (" + peer + ")";
  if (Acquire(channel, name, peer, request.wait)) {
    Answer granted;
    granted.kind = wire::kGranted;
    granted.text = BaseName(options.image);
    if (channel.Send(wire::EncodeAnswer(granted), Clock::now() + kSendTime) == IoStatus::Ok) {
      Log(who + ": session opened on " + options.image);
      Session(channel, name, peer);
    }
    Release();
  }
  leave();
}

void UnitServer::Impl::Admit(Socket socket, const std::string& peer) {
  std::lock_guard<std::mutex> lock(doorMutex);
  if (inRoom >= options.maxConnections) {
    // Only keyholders fill the room: a new one waits for a place there.
    TurnAway(socket.Fd(), ZAQ_E_NET_FULL,
             std::to_string(options.maxConnections) + " sessions and waiting clients already; try again later");
    Refused(peer, "turned away: " + std::to_string(options.maxConnections) +
                                       " sessions and waiting clients already");
    return;
  }
  int shaking = 0, leaving = 0;
  Connection* oldestSilent = nullptr;
  Connection* oldestHello = nullptr;
  for (const auto& c : connections) {
    if (c->done || c->stage == kIn) continue;
    if (c->turnedAway) {
      ++leaving;
      continue;
    }
    ++shaking;
    Connection*& oldest = c->stage == kSilent ? oldestSilent : oldestHello;
    if (oldest == nullptr) oldest = c.get();
  }
  auto connection = std::make_unique<Impl::Connection>();
  // Connections turned away that have not gone yet bound the threads.
  if (connection->wake < 0 || leaving >= options.maxHandshakes) {
    TurnAway(socket.Fd(), ZAQ_E_NET_FULL, FullText());
    Refused(peer, "turned away: " + std::to_string(options.maxHandshakes) +
                                       " connections without the key in progress");
    return;
  }
  if (shaking >= options.maxHandshakes) {
    Connection* oldest = oldestSilent != nullptr ? oldestSilent : oldestHello;
    oldest->turnedAway = true;
    oldest->Wake();
  }
  // A hello already in means a client that is no silent one.
  std::uint8_t peek[handshake::kHelloSize];
  if (::recv(socket.Fd(), peek, sizeof peek, MSG_PEEK | MSG_DONTWAIT) == static_cast<ssize_t>(sizeof peek))
    connection->stage = kHelloIn;
  Impl::Connection& c = *connection;
  c.thread = std::thread([this, &c, peer, fd = socket.Release()] {
    Serve(c, Socket(fd), peer);
    c.done = true;
  });
  connections.push_back(std::move(connection));
}

UnitServer::UnitServer() : impl_(std::make_unique<Impl>()) {}
UnitServer::~UnitServer() {
  // A server dropped while it runs is stopped first.
  Stop();
  for (auto& c : impl_->connections)
    if (c->thread.joinable()) c->thread.join();
}

Result UnitServer::Open(const ServerOptions& options, std::string& error) {
  Impl& s = *impl_;
  s.options = options;
  // Every wait is a deadline: no time may overflow one.
  const auto bound = [](std::chrono::milliseconds t, std::chrono::milliseconds least) {
    return std::clamp(t, least, std::chrono::milliseconds(24 * 3600 * 1000));
  };
  s.options.handshakeTime = bound(options.handshakeTime, std::chrono::milliseconds(1));
  s.options.idleTime = bound(options.idleTime, std::chrono::milliseconds(1));
  s.options.busyNotice = bound(options.busyNotice, std::chrono::milliseconds(1));
  s.options.refusalLogInterval = bound(options.refusalLogInterval, std::chrono::milliseconds(0));
  s.options.maxHandshakes = std::max(options.maxHandshakes, 1);
  s.options.maxConnections = std::max(options.maxConnections, 1);
  s.options.callDelay = std::clamp(options.callDelay, std::chrono::milliseconds(0), std::chrono::milliseconds(3600 * 1000));
  if (const Result r = ParseEndpoint(options.listen, s.endpoint, error); r != kOk) return r;
  if (options.key.Empty()) {
    error = "the server has no unit key";
    return ZAQ_E_NET_SERVE;
  }
  TB bytes;
  std::size_t replayed = 0;
  std::string note;
  if (const Result r = LoadWithJournal(options.image, true, s.journal, s.unit, bytes, replayed, note, error); r != kOk)
    return r;
  if (!note.empty()) s.Log(options.image + ": " + note);
  // The journal is ours: no other server saves this image now.
  RemoveTornSaves(options.image, [&s](const std::string& line) { s.Log(line); });
  // Replayed writes go into the image at once, and every start begins a
  // journal of its own: nothing is ever appended after a torn record.
  if (replayed > 0) {
    s.Log(options.image + ": " + std::to_string(replayed) + " writes replayed from " + s.journal.Path());
    if (const Result r = s.Fold(error); r != kOk) return r;
  } else if (const Result r = s.journal.Reset(bytes, error); r != kOk) {
    return r;
  }
  if (!ListenOn(s.endpoint, s.listener, error)) {
    error = "cannot listen on " + s.endpoint.Text() + ": " + error;
    return ZAQ_E_NET_SERVE;
  }
  if (::pipe2(s.stopPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    error = "cannot make the stop pipe";
    return ZAQ_E_NET_SERVE;
  }
  s.address = LocalName(s.listener.Fd());
  s.port = LocalPort(s.listener.Fd());
  return kOk;
}

std::string UnitServer::Address() const { return impl_->address; }
std::uint16_t UnitServer::Port() const { return impl_->port; }

void UnitServer::Stop() {
  // write() is async-signal-safe; the byte stays, so every wait sees it.
  if (impl_->stopPipe[1] >= 0) {
    const char byte = 1;
    (void)!::write(impl_->stopPipe[1], &byte, 1);
  }
}

Result UnitServer::Run(std::string& error) {
  Impl& s = *impl_;
  if (!s.listener.Open()) {
    error = "the server is not open";
    return ZAQ_E_NET_SERVE;
  }
  const auto delay = s.options.callDelay.count();
  s.Log("serving " + s.options.image + " on " + s.address +
        (delay > 0 ? ", " + std::to_string(delay) + " ms added to every call" : ""));
  for (;;) {
    pollfd fds[2] = {{s.listener.Fd(), POLLIN, 0}, {s.StopFd(), POLLIN, 0}};
    const int n = ::poll(fds, 2, 1000);
    if (n < 0 && errno != EINTR) break;
    if ((fds[1].revents & POLLIN) != 0) break;
    {
      std::lock_guard<std::mutex> lock(s.doorMutex);
      for (auto it = s.connections.begin(); it != s.connections.end();) {
        if ((*it)->done) {
          (*it)->thread.join();
          it = s.connections.erase(it);
        } else {
          ++it;
        }
      }
    }
    s.FlushRefusals(false);
    if ((fds[0].revents & POLLIN) == 0) continue;
    for (int taken = 0; taken < kAcceptBurst; ++taken) {
      std::string peer;
      Socket socket = AcceptFrom(s.listener, &peer);
      if (socket.Open()) {
        s.Admit(std::move(socket), peer);
        continue;
      }
      if (taken == 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        // Out of descriptors, say: the connection waits, and we do not spin.
        pollfd stop{s.StopFd(), POLLIN, 0};
        (void)::poll(&stop, 1, 100);
      }
      break;
    }
  }
  {
    std::lock_guard<std::mutex> lock(s.sessionMutex);
    s.stopping = true;
    s.sessionFree.notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(s.doorMutex);
    for (auto& c : s.connections) c->Wake();
  }
  for (auto& c : s.connections) c->thread.join();
  s.connections.clear();
  s.FlushRefusals(true);
  s.listener.Close();
  std::lock_guard<std::mutex> lock(s.unitMutex);
  const Result r = s.dirty ? s.Fold(error) : kOk;
  // Another server may serve the image from now on.
  s.journal.Close();
  s.Log(r == kOk ? "stopped; " + s.options.image + " is saved" : "stopped; " + error);
  return r;
}

void UnitServer::ServeConnection(int fd) {
  Impl::Connection c;
  impl_->Serve(c, Socket(fd), PeerName(fd));
}

sim::SimUnit::Counter UnitServer::Counters(const std::string& member) const {
  std::lock_guard<std::mutex> lock(impl_->unitMutex);
  return impl_->unit.Counters(member);
}

Result UnitServer::LoadImage(const std::string& image, sim::SimUnit& unit, std::string& error) {
  Journal journal;
  sim::SimUnit loaded;
  TB bytes;
  std::size_t replayed = 0;
  std::string note;
  if (const Result r = LoadWithJournal(image, false, journal, loaded, bytes, replayed, note, error); r != kOk) return r;
  return unit.LoadImageBytes(loaded.SaveImageBytes(), error);
}

}  // namespace zaq::net
