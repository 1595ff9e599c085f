// SPDX-License-Identifier: Apache-2.0
// The device link: the host's object that talks to the unit. The component
// calls exactly these members with exactly these argument vectors, so a test
// link can check what was passed.
//
// Addresses are taken modulo 0x10000. A transfer that runs past 0xFFFF wraps
// to address 0 of the same location; a caller that needs the next location
// splits the transfer itself (see docs/FORMATS.md, "Device link").
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "zaq/Export.h"
#include "zaq/services/Types.h"

namespace zaq {

// The automatic error state of the unit, refreshed by ReadAutoError.
struct ZAQ_API AutoErrorState {
  bool AE_TimeOut = false;     // the unit did not answer in time
  bool AE_IsInKernel = false;  // the unit runs its kernel, not its application
};

// The host's progress display object, handed out by GetProgressControl; the
// store calls the named member with one argument, the percentage.
class ZAQ_API ProgressControl {
 public:
  virtual ~ProgressControl() = default;
  virtual void CallByName(const std::string& member, double percent) = 0;
};

// The extension object reached through DeviceLink::Extend.
class ZAQ_API LinkExtension {
 public:
  virtual ~LinkExtension() = default;
  // Stores `tb` from (Loc, Adr) upwards; the whole transfer must end at or
  // before `limit` (the end of the usable area).
  virtual Result CopyTBToZAQData(std::int32_t Loc, std::int32_t Adr, TB& tb, std::int32_t limit,
                                 bool flag) = 0;
  // Fills `tb` with `count` bytes from (Loc, Adr) upwards.
  virtual Result CopyZAQDataToTB(TB& tb, std::int32_t Loc, std::int32_t Adr, std::int32_t count,
                                 bool flag) = 0;
};

class ZAQ_API DeviceLink {
 public:
  virtual ~DeviceLink() = default;

  // Arguments: TB, 0, 0, virtual flag, 0, Loc, Adr, 1, count, 1.
  virtual Result Read(TB& tb, std::int32_t a1, std::int32_t a2, std::int32_t virtualFlag,
                      std::int32_t a4, std::int32_t Loc, std::int32_t Adr, std::int32_t a7,
                      std::int32_t count, std::int32_t a9) = 0;
  // Arguments: 0, 0, virtual flag, 1, Loc, Adr, 1, TB.
  virtual Result WWrite(std::int32_t a1, std::int32_t a2, std::int32_t virtualFlag,
                        std::int32_t a4, std::int32_t Loc, std::int32_t Adr, std::int32_t a7,
                        TB& tb) = 0;
  // Arguments: 0, 0, virtual flag, 1, destination Loc, destination Adr, 1,
  // count, source Loc, source Adr. Copies byte by byte upwards.
  virtual Result Copy(std::int32_t a1, std::int32_t a2, std::int32_t virtualFlag, std::int32_t a4,
                      std::int32_t dstLoc, std::int32_t dstAdr, std::int32_t a7,
                      std::int32_t count, std::int32_t srcLoc, std::int32_t srcAdr) = 0;
  virtual LinkExtension& Extend() = 0;
  // Fills `tb` with identification item `item`.
  virtual Result GetInfo(TB& tb, std::int16_t item) = 0;
  virtual Result ReadAutoError() = 0;
  virtual const AutoErrorState& Ae() = 0;
  // Progress sections nest; the component always passes no control and "".
  virtual void ProgressEnter(ProgressControl* control, const std::string& caption) = 0;
  virtual void ProgressLeave() = 0;
  virtual void GetProgressControl(std::shared_ptr<ProgressControl>& control,
                                  std::string& member) = 0;
};

}  // namespace zaq
