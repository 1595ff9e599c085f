// SPDX-License-Identifier: Apache-2.0
// A device link to a unit served over the network by a UnitServer
// (docs/FORMATS.md, "A unit on the network"). A host hands it to a Machine
// as it would any device link; each member call is one request and one
// answer over an authenticated, encrypted connection. Progress calls stay
// here, on the host's side.
//
// Every call has a time-out. A connection that drops, or an answer that
// does not come in time, closes the link for good: that call and every
// later transfer fail with ZAQ_E_LINK_TIMEOUT, ReadAutoError then reports
// AE_TimeOut, and LastError() says what happened. The component sees the
// same thing as a unit whose power went: nothing after the drop is written.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "zaq/services/DeviceLink.h"
#include "zaq/services/LinkCounter.h"
#include "zaq/services/Types.h"
#include "zaq/net/UnitKey.h"

namespace zaq::net {

class Channel;

// Who holds a busy unit, as its server says.
struct BusyInfo {
  std::string holder;     // the client's own name for itself ("alice@studio-pc")
  std::string address;    // where it connected from
  std::int64_t since = 0; // when its session began, seconds since 1970 (UTC)
  // "alice@studio-pc (10.0.0.7:51200) since 2025-06-02 09:14:05 UTC"
  std::string Text() const;
};

struct NetLinkOptions {
  std::string address;   // "HOST:PORT", "[::1]:PORT", "zaq://HOST:PORT"
  UnitKey key;
  // Each call, connecting included: from sending to the end of the answer.
  std::chrono::milliseconds timeout{5000};
  // How long to wait for a unit another session holds: 0 refuses at once
  // with ZAQ_E_NET_BUSY; kWaitForever waits until it is free.
  std::chrono::milliseconds wait{0};
  static constexpr std::chrono::milliseconds kWaitForever = std::chrono::milliseconds::max();
  // How the client names itself to the server; empty: user@host.
  std::string clientName;
  // Called at every notice from the server while the client waits.
  std::function<void(const BusyInfo&)> onBusy;
};

class NetLink : public DeviceLink, public LinkExtension {
 public:
  NetLink();
  ~NetLink() override;
  NetLink(const NetLink&) = delete;
  NetLink& operator=(const NetLink&) = delete;

  // Connects, proves the key both ways and opens the maintenance session.
  // 0, or ZAQ_E_BAD_TEXT (address), ZAQ_E_NET_CONNECT (unreachable),
  // ZAQ_E_NET_AUTH (wrong key), ZAQ_E_NET_BUSY (see Busy()),
  // ZAQ_E_NET_PROTOCOL (another protocol or version), ZAQ_E_NET_FULL (the
  // server turned the connection away until the time-out: too many
  // connections in progress), ZAQ_E_LINK_TIMEOUT (no answer in time);
  // LastError() says why.
  Result Connect(const NetLinkOptions& options);
  // Ends the session; later transfers time out.
  void Close();
  bool Connected() const;
  // Why the last connection attempt or the link failed ("" when it did not).
  const std::string& LastError() const { return lastError_; }
  // The holder of the unit when Connect gave ZAQ_E_NET_BUSY.
  const BusyInfo& Busy() const { return busy_; }
  // What the server serves (its image file's name).
  const std::string& Served() const { return served_; }

  // ---- The device link ----
  Result Read(TB& tb, std::int32_t a1, std::int32_t a2, std::int32_t virtualFlag, std::int32_t a4,
              std::int32_t Loc, std::int32_t Adr, std::int32_t a7, std::int32_t count,
              std::int32_t a9) override;
  Result WWrite(std::int32_t a1, std::int32_t a2, std::int32_t virtualFlag, std::int32_t a4,
                std::int32_t Loc, std::int32_t Adr, std::int32_t a7, TB& tb) override;
  Result Copy(std::int32_t a1, std::int32_t a2, std::int32_t virtualFlag, std::int32_t a4,
              std::int32_t dstLoc, std::int32_t dstAdr, std::int32_t a7, std::int32_t count,
              std::int32_t srcLoc, std::int32_t srcAdr) override;
  LinkExtension& Extend() override { return *this; }
  Result CopyTBToZAQData(std::int32_t Loc, std::int32_t Adr, TB& tb, std::int32_t limit,
                         bool flag) override;
  Result CopyZAQDataToTB(TB& tb, std::int32_t Loc, std::int32_t Adr, std::int32_t count,
                         bool flag) override;
  Result GetInfo(TB& tb, std::int16_t item) override;
  Result ReadAutoError() override;
  const AutoErrorState& Ae() override { return reported_; }
  void ProgressEnter(ProgressControl* control, const std::string& caption) override;
  void ProgressLeave() override;
  void GetProgressControl(std::shared_ptr<ProgressControl>& control, std::string& member) override;

  // ---- Beside the published interface, for hosts and tests ----
  // Calls by member ("Read", "WWrite", ...), as the simulated unit counts
  // them: every call, the bytes of successful ones, the time they took.
  LinkCounter Counters(const std::string& member) const;
  void ResetCounters() { counters_.clear(); }
  // The host's progress display: the object GetProgressControl hands out,
  // and a listener called at every enter (true) and leave (false).
  void SetProgressControl(std::shared_ptr<ProgressControl> control, std::string member);
  void SetProgressListener(std::function<void(bool enter, int depth)> listener);
  int ProgressDepth() const { return progressDepth_; }

 private:
  struct Call;
  // Sends the request and takes its answer, or closes the link and gives
  // ZAQ_E_LINK_TIMEOUT.
  Result Exchange(Call& call);
  void Drop(const std::string& why);
  Result Finish(Call& call, Result result);

  NetLinkOptions options_;
  std::string peer_;
  std::unique_ptr<Channel> channel_;
  std::string lastError_;
  BusyInfo busy_;
  std::string served_;
  AutoErrorState reported_;
  std::map<std::string, LinkCounter> counters_;
  int progressDepth_ = 0;
  std::shared_ptr<ProgressControl> progressControl_;
  std::string progressMember_;
  std::function<void(bool, int)> progressListener_;
};

}  // namespace zaq::net
