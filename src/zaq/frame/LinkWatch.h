// SPDX-License-Identifier: Apache-2.0
// The host's device link as the component's own objects call it: every call
// goes straight through, and the watch keeps the last one that failed (which
// call, the code it returned, or that it threw). A Machine uses it to tell a
// code its link returned from one its objects decided themselves, so that a
// failed call ends the operation with the link's own code, reported once,
// and is never taken for a unit that lacks a table or a file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "zaq/services/DeviceLink.h"

namespace zaq {

class LinkWatch final : public DeviceLink, public LinkExtension {
 public:
  explicit LinkWatch(std::shared_ptr<DeviceLink> link) : link_(std::move(link)) {}

  struct Failure {
    std::string call;      // "GetInfo item 131", "Read of 3 bytes at 0x02:D000", ...
    Result code = 0;       // what the call returned; 0 when it threw
    bool thrown = false;
    std::string what;      // the thrown failure's own text
    bool reported = false;  // the Machine has reported it
  };
  // Calls that failed so far: a count taken before a step tells whether the
  // link failed during it.
  std::uint64_t Failures() const { return failures_; }
  Failure& Last() { return last_; }
  // The link reported the failure of the call under way itself.
  void NoteReportedByLink() { reportedByLink_ = true; }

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
  const AutoErrorState& Ae() override { return link_->Ae(); }
  void ProgressEnter(ProgressControl* control, const std::string& caption) override {
    link_->ProgressEnter(control, caption);
  }
  void ProgressLeave() override { link_->ProgressLeave(); }
  void GetProgressControl(std::shared_ptr<ProgressControl>& control, std::string& member) override {
    link_->GetProgressControl(control, member);
  }

 private:
  // Runs one call of the link; `call` names it, only when it failed.
  template <class Describe, class Call>
  Result Watch(Describe&& describe, Call&& call);

  std::shared_ptr<DeviceLink> link_;
  std::uint64_t failures_ = 0;
  Failure last_;
  bool reportedByLink_ = false;
};

}  // namespace zaq
