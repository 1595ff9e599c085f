// SPDX-License-Identifier: Apache-2.0
// A simulated unit behind the device-link interface: the memory of a unit
// (256 locations of 64 KiB, erased flash reading 0xFF), its identification
// items, its automatic error state and its progress display. For tests,
// tools and benchmarks it keeps a call log, per-member counters and a fault
// plan, and it saves and loads unit image files (docs/FORMATS.md).
//
// It knows the services' interface only, nothing of the component above.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zaq/services/DeviceLink.h"
#include "zaq/services/LinkCounter.h"
#include "zaq/services/Types.h"

namespace zaq::sim {

class SimUnit : public DeviceLink, public LinkExtension {
 public:
  static constexpr int kLocations = kLinkLocations;
  static constexpr int kLocationSize = 0x10000;

  SimUnit();
  ~SimUnit() override;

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
  const AutoErrorState& Ae() override;
  void ProgressEnter(ProgressControl* control, const std::string& caption) override;
  void ProgressLeave() override;
  void GetProgressControl(std::shared_ptr<ProgressControl>& control, std::string& member) override;

  // ---- Direct access for builders, tests and tools (no log, no faults) ----
  std::uint8_t Peek(int loc, int adr) const;
  void Poke(int loc, int adr, std::uint8_t value);
  // `count` bytes from (loc, adr) upwards, wrapping within the location.
  TB PeekBlock(int loc, int adr, int count) const;
  void PokeBlock(int loc, int adr, const TB& bytes);
  void EraseLocation(int loc);
  bool IsErased(int loc) const;  // never written since the last erase

  // Identification items answered by GetInfo; an item not set is not answered.
  void SetInfoItem(std::int16_t item, TB value);
  void RemoveInfoItem(std::int16_t item);
  const std::map<std::int16_t, TB>& InfoItems() const { return items_; }

  // The automatic error state that ReadAutoError reports.
  AutoErrorState& AutoError() { return autoError_; }

  // Virtual locations. Without a virtual table the virtual flag changes
  // nothing. With one (its place in real memory), a transfer with the flag
  // set addresses (virtual location v, address a) as (entry location,
  // entry address + a), the entry of v being 4 bytes at table + 4·v:
  // byte 1 the real location, bytes 2 and 3 the area address, low byte first.
  // An entry whose location byte is 0xFF is unmapped: reads are refused with
  // ZAQ_E_READ_REFUSED and writes with ZAQ_E_LINK_ADDRESS.
  void SetVirtualTable(std::optional<std::pair<std::uint8_t, std::int32_t>> place);
  std::optional<std::pair<std::uint8_t, std::int32_t>> VirtualTable() const { return virtualTable_; }

  // ---- Progress ----
  int ProgressDepth() const { return progressDepth_; }
  int ProgressEnters() const { return progressEnters_; }
  int ProgressLeaves() const { return progressLeaves_; }
  int MaxProgressDepth() const { return maxProgressDepth_; }
  // A leave without an enter is counted here instead of going below zero.
  int UnbalancedLeaves() const { return unbalancedLeaves_; }
  // The object and member GetProgressControl hands out (none by default).
  void SetProgressControl(std::shared_ptr<ProgressControl> control, std::string member);
  // Called on every enter (true) and leave (false) with the depth after it.
  void SetProgressListener(std::function<void(bool enter, int depth)> listener);

  // ---- Call log and counters ----
  struct Call {
    std::string member;               // "Read", "WWrite", "Copy", "CopyTBToZAQData", ...
    std::vector<std::int64_t> args;   // the numeric arguments in call order
    TB data;                          // bytes written, or bytes read on success
    Result result = 0;
  };
  using Counter = LinkCounter;
  void EnableLog(bool on) { logEnabled_ = on; }
  const std::vector<Call>& Log() const { return log_; }
  void ClearLog() { log_.clear(); }
  Counter Counters(const std::string& member) const;
  void ResetCounters() { counters_.clear(); }
  // Every call of the device link (transfers, identification items, the
  // error state) waits this long before it answers, as a real link's round
  // trip does; none by default.
  void SetCallDelay(std::chrono::microseconds delay) { callDelay_ = delay; }

  // ---- Fault plan ----
  // The nth call of `member` from now (1 = the next) fails with `code`, once.
  void FailCall(const std::string& member, int nth, Result code);
  // The nth call of `member` from now throws std::runtime_error instead of
  // answering, once, as a host's link whose own failure escapes it; the call
  // changes nothing and is neither logged nor counted.
  void ThrowCall(const std::string& member, int nth);
  // Time-out mode: every transfer and GetInfo fails with ZAQ_E_LINK_TIMEOUT,
  // and ReadAutoError succeeds with AE_TimeOut set.
  void SetTimeOut(bool on);
  bool TimeOut() const { return timeOut_; }
  // After `n` more writes (WWrite, Copy, CopyTBToZAQData) have been stored,
  // the power is cut: every later write is accepted (result 0) and lost.
  void PowerCutAfterWrites(int n);
  bool PowerIsCut() const;
  void ClearFaults();

  // ---- Unit image files ----
  TB SaveImageBytes() const;
  // Replaces the memory, items, error state and virtual table; on failure
  // nothing changes and `error` says why.
  Result LoadImageBytes(const TB& image, std::string& error);
  Result SaveImage(const std::string& path) const;  // atomic
  Result LoadImage(const std::string& path, std::string& error);

 private:
  std::chrono::microseconds callDelay_{0};
  std::optional<std::chrono::steady_clock::time_point> callStart_;
  struct Fault {
    std::string member;
    int remaining;
    Result code;  // 0: the call throws
  };
  const std::uint8_t* LocationData(int loc) const;
  std::uint8_t* MutableLocation(int loc);
  void PlanFault(const std::string& member, int nth, Result code);
  Result CheckFault(const std::string& member, bool transfer);
  bool CountWrite();  // false when the write is lost to a power cut
  void Record(const std::string& member, std::vector<std::int64_t> args, const TB& data,
              Result result, std::uint64_t bytes);
  Result Resolve(std::int32_t virtualFlag, std::int32_t loc, std::int32_t adr, bool forRead,
                 int& realLoc, int& realAdr) const;

  std::array<std::unique_ptr<std::uint8_t[]>, kLocations> memory_;
  std::map<std::int16_t, TB> items_;
  AutoErrorState autoError_;
  AutoErrorState reported_;
  std::optional<std::pair<std::uint8_t, std::int32_t>> virtualTable_;
  int progressDepth_ = 0, progressEnters_ = 0, progressLeaves_ = 0, maxProgressDepth_ = 0,
      unbalancedLeaves_ = 0;
  std::shared_ptr<ProgressControl> progressControl_;
  std::string progressMember_;
  std::function<void(bool, int)> progressListener_;
  bool logEnabled_ = true;
  std::vector<Call> log_;
  std::map<std::string, Counter> counters_;
  std::vector<Fault> faults_;
  bool timeOut_ = false;
  int writesUntilCut_ = -1;  // -1: no cut planned
};

}  // namespace zaq::sim
