// SPDX-License-Identifier: Apache-2.0
#include "zaq/net/NetLink.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "zaq/services/ResultCodes.h"
#include "zaq/net/Channel.h"
#include "zaq/net/Endpoint.h"
#include "zaq/net/Socket.h"
#include "zaq/net/Wire.h"

namespace zaq::net {
namespace {

// Carries the link's calls to a unit server over one Channel. Connect does the handshake, asks for
// the session and waits while another client holds the unit; only a grant sets `channel_`. After
// that each remote member fills a Call, passes it through Exchange for one request and one answer,
// and ends in Finish, which counts it. A transport or protocol failure closes the link through
// Drop, and later calls then return ZAQ_E_LINK_TIMEOUT until the next Connect. The progress
// members work locally and send nothing.
constexpr std::int64_t kLongest = 24 * 3600 * 1000;  // ms

// The wide type lets a negative 32-bit count and a large buffer size arrive unchanged, so both are
// refused.
bool ValidCount(std::int64_t count) { return count >= 0 && count <= static_cast<std::int64_t>(wire::kMaxData); }
bool ValidLoc(std::int64_t loc) { return loc >= 0 && loc < kLinkLocations; }

std::string DefaultClientName() {
  const char* user = std::getenv("USER");
  // The buffer starts zeroed and its last byte is never offered to gethostname, so a name cut to
  // fit still ends in a zero.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  return std::string(user != nullptr && *user != '\0' ? user : "someone") + "@" + (host[0] != '\0' ? host : "somewhere");
}

std::string Milliseconds(std::chrono::milliseconds ms) { return std::to_string(ms.count()) + " ms"; }

}  // namespace

std::string BusyInfo::Text() const {
  const std::time_t t = static_cast<std::time_t>(since);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return holder + (address.empty() ? "" : " (" + address + ")") + " since " + when;
}

// The state of one remote call. `start` is set on construction and serves both as the base of the
// deadline in Exchange and for the time Finish adds up.
struct NetLink::Call {
  explicit Call(std::uint8_t kind) : start(Clock::now()) { request.kind = kind; }
  wire::Request request;
  wire::Answer answer;
  Clock::time_point start;
  // Writing members set this before the exchange; Finish adds it only if the result is kOk.
  std::uint64_t bytes = 0;  // what a successful call moved
};

NetLink::NetLink() = default;
NetLink::~NetLink() { Close(); }

bool NetLink::Connected() const { return channel_ != nullptr; }

// Used for failures after which request and answer can no longer be matched. No bye is sent.
// `lastError_` keeps the reason, since later calls on the closed link do not overwrite it.
void NetLink::Drop(const std::string& why) {
  channel_.reset();
  lastError_ = why + "; the link is closed";
}

Result NetLink::Connect(const NetLinkOptions& options) {
  // An earlier session is ended first, even if the new address or key then turns out to be
  // unusable.
  Close();
  options_ = options;
  // A deadline is a time point: no time-out may overflow one.
  options_.timeout = std::clamp(options.timeout, std::chrono::milliseconds(1), std::chrono::milliseconds(kLongest));
  // A negative wait becomes 0 and one of two days becomes 24 hours, but kWaitForever must stay as
  // it is to be recognized below.
  if (options.wait != NetLinkOptions::kWaitForever)
    options_.wait = std::clamp(options.wait, std::chrono::milliseconds(0), std::chrono::milliseconds(kLongest));
  lastError_.clear();
  busy_ = BusyInfo{};
  served_.clear();
  reported_ = AutoErrorState{};
  // `channel_` is still null wherever this is used, so a failed Connect leaves the link
  // unconnected.
  const auto fail = [this](Result code, const std::string& why) {
    lastError_ = why;
    return code;
  };
  Endpoint endpoint;
  std::string why;
  if (const Result r = ParseEndpoint(options.address, endpoint, why); r != kOk) return fail(r, why);
  peer_ = endpoint.Text();
  // Checked before any connection is made, as no handshake can succeed without a key.
  if (options.key.Empty()) return fail(ZAQ_E_NET_AUTH, "no unit key was given for " + peer_);

  // One deadline covers all attempts, the handshake and the first answer to the session request; a
  // retry does not extend it.
  Clock::time_point deadline = Clock::now() + options_.timeout;
  // The channel stays local until the grant, so Connected() is false during the wait and on every
  // failure.
  auto channel = std::make_unique<Channel>();
  // A server that turns us away at the door has too many handshakes in
  // progress, most of them no keyholder's: a new attempt soon gets a place
  // as theirs age, so we try again until the time-out.
  Handshake shake = Handshake::Io;
  Result refusal = 0;
  for (int attempt = 0;; ++attempt) {
    Socket socket;
    // The text is the one a time-out leaves in `why`; it must stay equal to the wording where it
    // is made, or time-outs turn into ZAQ_E_NET_CONNECT.
    if (!ConnectTo(endpoint, deadline, socket, why))
      return fail(why == "no answer in time" ? ZAQ_E_LINK_TIMEOUT : ZAQ_E_NET_CONNECT,
                  "cannot reach the unit server at " + peer_ + ": " + why);
    // Cleared for each attempt, so that a code from an earlier refusal is not taken for this
    // one's.
    refusal = 0;
    shake = Channel::Client(std::move(socket), options.key, deadline, *channel, why, &refusal);
    // Only a full server is worth another attempt; other refusals and failures are final.
    if (shake != Handshake::Refused || refusal != ZAQ_E_NET_FULL) break;
    // The pauses grow from 10 ms at the first refusal by 10 ms each, reach 100 ms at the tenth and
    // stay there.
    const auto pause = std::chrono::milliseconds(std::min(10 + 10 * attempt, 100));
    // With no time left for another attempt the loop ends here, and the caller gets the server's
    // refusal instead of a time-out.
    if (Clock::now() + pause >= deadline) break;
    ::usleep(static_cast<useconds_t>(std::chrono::duration_cast<std::chrono::microseconds>(pause).count()));
  }
  switch (shake) {
    case Handshake::Ok: break;
    case Handshake::Refused:
      return fail(refusal, "the unit server at " + peer_ + " turned the connection away: " + why);
    case Handshake::WrongKey:
      return fail(ZAQ_E_NET_AUTH, "the unit server at " + peer_ + " and this client do not hold the same unit key");
    case Handshake::Version: return fail(ZAQ_E_NET_PROTOCOL, peer_ + ": " + why);
    case Handshake::NotZaq: return fail(ZAQ_E_NET_PROTOCOL, peer_ + " is not a unit server: " + why);
    case Handshake::Io:
      return fail(why == "no answer in time" ? ZAQ_E_LINK_TIMEOUT : ZAQ_E_NET_CONNECT,
                  "the unit server at " + peer_ + " did not finish the handshake: " + why);
  }

  wire::Request open;
  open.kind = wire::kOpen;
  open.client = options.clientName.empty() ? DefaultClientName() : options.clientName;
  open.wait = options_.wait.count() > 0;
  if (channel->Send(wire::EncodeRequest(open), deadline) != IoStatus::Ok)
    return fail(ZAQ_E_NET_CONNECT, "the unit server at " + peer_ + " closed the connection at the session request");
  // The wait is counted from the session request, so time spent connecting does not shorten it.
  const Clock::time_point waitEnd =
      options_.wait == NetLinkOptions::kWaitForever ? Clock::time_point::max() : Clock::now() + options_.wait;
  for (;;) {
    TB plain;
    std::string detail;
    const Frame frame = channel->Receive(plain, deadline, options_.timeout, deadline, -1, detail);
    wire::Answer answer;
    // `busy_` was cleared at the start, so a holder here means a notice has come and the silence
    // is the end of the agreed wait. Without one, the silence is a server that does not answer,
    // which the next test reports.
    if (frame == Frame::Idle && !busy_.holder.empty() && Clock::now() >= waitEnd)
      return fail(ZAQ_E_NET_BUSY, "the unit at " + peer_ + " is still in use by " + busy_.Text() + " after waiting " +
                                      Milliseconds(options_.wait));
    if (frame == Frame::Idle)
      return fail(ZAQ_E_LINK_TIMEOUT, "the unit server at " + peer_ + " did not answer the session request within " +
                                          Milliseconds(options_.timeout));
    if (frame != Frame::Ok)
      return fail(ZAQ_E_NET_CONNECT, "the unit server at " + peer_ + " closed the connection at the session request" +
                                         (detail.empty() ? "" : ": " + detail));
    if (!wire::DecodeAnswer(plain, answer, why))
      return fail(ZAQ_E_NET_PROTOCOL, "the unit server at " + peer_ + " answered the session request badly: " + why);
    if (answer.kind == wire::kGranted) {
      // Texts from the server pass through Printable before they are kept or shown.
      served_ = wire::Printable(answer.text);
      channel_ = std::move(channel);
      return kOk;
    }
    // A refusal with result 0 gets a code of its own; passed on as it is, it would read as
    // success.
    if (answer.kind == wire::kRefusal)
      return fail(answer.result != 0 ? answer.result : ZAQ_E_NET_CONNECT,
                  "the unit server at " + peer_ + " refused the session: " + wire::Printable(answer.text));
    if (answer.kind != wire::kBusy)
      return fail(ZAQ_E_NET_PROTOCOL, "the unit server at " + peer_ + " answered the session request with a frame "
                                      "of another kind");
    busy_ = BusyInfo{wire::Printable(answer.holder), wire::Printable(answer.address), answer.since};
    // The server has not queued this client, so no grant will follow and there is nothing to wait
    // for.
    if (!answer.waiting) return fail(ZAQ_E_NET_BUSY, "the unit at " + peer_ + " is in use by " + busy_.Text());
    if (Clock::now() >= waitEnd)
      return fail(ZAQ_E_NET_BUSY, "the unit at " + peer_ + " is still in use by " + busy_.Text() + " after waiting " +
                                      Milliseconds(options_.wait));
    if (options.onBusy) options.onBusy(busy_);
    // The next notice, or the grant, comes within the server's interval.
    deadline = Clock::now() + std::chrono::milliseconds(answer.noticeMs) + options_.timeout;
    // The wait may end before that: with 3 s of it left, the 7 s become 3 s. If the callback ran
    // past the end of the wait, the deadline is now and not a past moment.
    if (deadline > waitEnd) deadline = std::max(waitEnd, Clock::now());
  }
}

void NetLink::Close() {
  // Returning here also keeps the reason a Drop left in `lastError_`.
  if (!channel_) return;
  wire::Request bye;
  // The bye is a courtesy with at most one second to go out, and its failure is ignored because
  // the channel goes away either way.
  bye.kind = wire::kBye;
  (void)channel_->Send(wire::EncodeRequest(bye), Clock::now() + std::min(options_.timeout, std::chrono::milliseconds(1000)));
  channel_.reset();
  lastError_ = "the link to " + peer_ + " was closed by the host";
}

// Sends one request and reads its one answer. Failures on the way drop the link, because an answer
// arriving late would be taken for the answer to the next call. A code from the unit itself is
// returned with the link still open.
Result NetLink::Exchange(Call& call) {
  const std::string member = wire::MemberName(call.request.kind);
  if (!channel_) return ZAQ_E_LINK_TIMEOUT;
  // Counted from the start of the call, so sending and receiving share one time-out.
  const Clock::time_point deadline = call.start + options_.timeout;
  if (channel_->Send(wire::EncodeRequest(call.request), deadline) != IoStatus::Ok) {
    Drop("lost the connection to the unit server at " + peer_ + " during " + member);
    return ZAQ_E_LINK_TIMEOUT;
  }
  TB plain;
  std::string detail;
  const Frame frame = channel_->Receive(plain, deadline, options_.timeout, deadline, -1, detail);
  // A frame that began but ran out of time is a time-out as well; one cut off earlier falls to the
  // next test as a lost connection.
  if (frame == Frame::Idle || (frame == Frame::Truncated && Clock::now() >= deadline)) {
    Drop("the unit server at " + peer_ + " did not answer " + member + " within " + Milliseconds(options_.timeout));
    return ZAQ_E_LINK_TIMEOUT;
  }
  if (frame != Frame::Ok) {
    Drop("lost the connection to the unit server at " + peer_ + " during " + member +
         (detail.empty() ? "" : " (" + detail + ")"));
    return ZAQ_E_LINK_TIMEOUT;
  }
  std::string why;
  wire::Answer& a = call.answer;
  if (!wire::DecodeAnswer(plain, a, why)) {
    Drop("the unit server at " + peer_ + " answered " + member + " badly: " + why);
    return ZAQ_E_LINK_TIMEOUT;
  }
  if (a.kind == wire::kRefusal) {
    Drop("the unit server at " + peer_ + " ended the session during " + member + ": " + wire::Printable(a.text));
    return ZAQ_E_LINK_TIMEOUT;
  }
  // An answer repeats the kind of its request with kAnswerBit set; any other kind means the two
  // sides are out of step.
  if (a.kind != (wire::kAnswerBit | call.request.kind)) {
    Drop("the unit server at " + peer_ + " answered " + member + " with the answer to another member");
    return ZAQ_E_LINK_TIMEOUT;
  }
  return a.result;
}

// The one place where calls are counted, so each member must return through it exactly once.
// Failed calls add to `calls`, `failures` and `seconds`, but not to `bytes`.
Result NetLink::Finish(Call& call, Result result) {
  LinkCounter& counter = counters_[wire::MemberName(call.request.kind)];
  ++counter.calls;
  if (result == kOk)
    counter.bytes += call.bytes;
  else
    ++counter.failures;
  counter.seconds += std::chrono::duration<double>(Clock::now() - call.start).count();
  return result;
}

// `tb` is replaced only on success; after a failure it keeps its old contents.
Result NetLink::Read(TB& tb, std::int32_t a1, std::int32_t a2, std::int32_t virtualFlag, std::int32_t a4,
                     std::int32_t Loc, std::int32_t Adr, std::int32_t a7, std::int32_t count, std::int32_t a9) {
  Call call(wire::kRead);
  call.request.args = {a1, a2, virtualFlag, a4, Loc, Adr, a7, count, a9};
  if (!channel_) return Finish(call, ZAQ_E_LINK_TIMEOUT);
  // Refused locally with nothing sent, so a bad count costs the caller an error but not the link.
  // The missing link is reported first.
  if (!ValidCount(count)) return Finish(call, ZAQ_E_LINK_REQUEST);
  Result r = Exchange(call);
  // An answer of the wrong length is a protocol failure, not a short read, so the link is dropped
  // and no part of the data is handed out.
  if (r == kOk && call.answer.data.size() != static_cast<std::size_t>(count)) {
    Drop("the unit server at " + peer_ + " answered a Read of " + std::to_string(count) + " bytes with " +
         std::to_string(call.answer.data.size()));
    r = ZAQ_E_LINK_TIMEOUT;
  }
  if (r == kOk) {
    tb = std::move(call.answer.data);
    call.bytes = tb.size();
  }
  return Finish(call, r);
}

Result NetLink::WWrite(std::int32_t a1, std::int32_t a2, std::int32_t virtualFlag, std::int32_t a4, std::int32_t Loc,
                       std::int32_t Adr, std::int32_t a7, TB& tb) {
  Call call(wire::kWWrite);
  call.request.args = {a1, a2, virtualFlag, a4, Loc, Adr, a7};
  if (!channel_) return Finish(call, ZAQ_E_LINK_TIMEOUT);
  // The size is tested before the data is copied into the request. `tb` itself is left unchanged.
  if (!ValidCount(static_cast<std::int64_t>(tb.size()))) return Finish(call, ZAQ_E_LINK_REQUEST);
  call.request.data = tb;
  call.bytes = tb.size();
  return Finish(call, Exchange(call));
}

Result NetLink::Copy(std::int32_t a1, std::int32_t a2, std::int32_t virtualFlag, std::int32_t a4,
                     std::int32_t dstLoc, std::int32_t dstAdr, std::int32_t a7, std::int32_t count,
                     std::int32_t srcLoc, std::int32_t srcAdr) {
  Call call(wire::kCopy);
  call.request.args = {a1, a2, virtualFlag, a4, dstLoc, dstAdr, a7, count, srcLoc, srcAdr};
  if (!channel_) return Finish(call, ZAQ_E_LINK_TIMEOUT);
  if (!ValidCount(count)) return Finish(call, ZAQ_E_LINK_REQUEST);
  // No data crosses the link for a Copy; the counter shows the bytes the unit was asked to move.
  call.bytes = static_cast<std::uint64_t>(count);
  return Finish(call, Exchange(call));
}

// An oversized buffer is answered here with the limit or address code, not with ZAQ_E_LINK_REQUEST
// as in WWrite. The address code wins if `Loc` is outside 0 to kLinkLocations - 1.
Result NetLink::CopyTBToZAQData(std::int32_t Loc, std::int32_t Adr, TB& tb, std::int32_t limit, bool flag) {
  Call call(wire::kCopyTBToZAQData);
  call.request.args = {Loc, Adr, limit};
  call.request.flag = flag;
  if (!channel_) return Finish(call, ZAQ_E_LINK_TIMEOUT);
  // More than a location never fits one, as the unit would say.
  if (tb.size() > wire::kMaxData) return Finish(call, ValidLoc(Loc) ? ZAQ_E_LINK_LIMIT : ZAQ_E_LINK_ADDRESS);
  call.request.data = tb;
  call.bytes = tb.size();
  return Finish(call, Exchange(call));
}

Result NetLink::CopyZAQDataToTB(TB& tb, std::int32_t Loc, std::int32_t Adr, std::int32_t count, bool flag) {
  Call call(wire::kCopyZAQDataToTB);
  call.request.args = {Loc, Adr, count};
  call.request.flag = flag;
  if (!channel_) return Finish(call, ZAQ_E_LINK_TIMEOUT);
  if (!ValidCount(count)) return Finish(call, ZAQ_E_LINK_REQUEST);
  Result r = Exchange(call);
  // The same rule as in Read: a length other than `count` ends the link, and `tb` is left alone.
  if (r == kOk && call.answer.data.size() != static_cast<std::size_t>(count)) {
    Drop("the unit server at " + peer_ + " answered a CopyZAQDataToTB of " + std::to_string(count) +
         " bytes with " + std::to_string(call.answer.data.size()));
    r = ZAQ_E_LINK_TIMEOUT;
  }
  if (r == kOk) {
    tb = std::move(call.answer.data);
    call.bytes = tb.size();
  }
  return Finish(call, r);
}

// The answer's length is taken as it comes, since the request names no count to compare it with.
// Exchange itself handles a missing link.
Result NetLink::GetInfo(TB& tb, std::int16_t item) {
  Call call(wire::kGetInfo);
  call.request.args[0] = item;
  const Result r = Exchange(call);
  if (r == kOk) {
    tb = std::move(call.answer.data);
    call.bytes = tb.size();
  }
  return Finish(call, r);
}

Result NetLink::ReadAutoError() {
  Call call(wire::kReadAutoError);
  const Result r = Exchange(call);
  // Both parts are needed: the unit may return this code as its own result while the link is still
  // open, and that is passed on as an ordinary failure.
  if (r == ZAQ_E_LINK_TIMEOUT && !channel_) {
    // The state is read, and it says what became of the link.
    reported_.AE_TimeOut = true;
    return Finish(call, kOk);
  }
  if (r == kOk) {
    // The low two bits are independent: a value of 3 sets both fields, a value of 2 only
    // AE_IsInKernel. After a lost link AE_IsInKernel keeps its last value.
    reported_.AE_TimeOut = (call.answer.aeFlags & 1) != 0;
    reported_.AE_IsInKernel = (call.answer.aeFlags & 2) != 0;
  }
  return Finish(call, r);
}

void NetLink::ProgressEnter(ProgressControl* /*control*/, const std::string& /*caption*/) {
  ++progressDepth_;
  if (progressListener_) progressListener_(true, progressDepth_);
}

void NetLink::ProgressLeave() {
  // An extra leave cannot take the depth below 0, but the listener is still called, with depth 0.
  if (progressDepth_ > 0) --progressDepth_;
  if (progressListener_) progressListener_(false, progressDepth_);
}

void NetLink::GetProgressControl(std::shared_ptr<ProgressControl>& control, std::string& member) {
  control = progressControl_;
  member = progressMember_;
}

void NetLink::SetProgressControl(std::shared_ptr<ProgressControl> control, std::string member) {
  progressControl_ = std::move(control);
  progressMember_ = std::move(member);
}

void NetLink::SetProgressListener(std::function<void(bool enter, int depth)> listener) {
  progressListener_ = std::move(listener);
}

LinkCounter NetLink::Counters(const std::string& member) const {
  // find is used so that asking for a member that was never called gives zeros without adding an
  // entry.
  const auto it = counters_.find(member);
  return it == counters_.end() ? LinkCounter{} : it->second;
}

}  // namespace zaq::net
