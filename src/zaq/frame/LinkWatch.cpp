// SPDX-License-Identifier: Apache-2.0
#include "zaq/frame/LinkWatch.h"

#include <cstdio>
#include <exception>

namespace zaq {
namespace {

// "3 bytes at 0x02:D000": the link takes addresses modulo 0x10000.
std::string Span(std::int64_t count, std::int32_t loc, std::int32_t adr) {
  char text[64];
  std::snprintf(text, sizeof text, "%lld byte%s at 0x%02X:%04X", static_cast<long long>(count), count == 1 ? "" : "s",
                static_cast<unsigned>(loc) & 0xFFu, static_cast<unsigned>(adr) & 0xFFFFu);
  return text;
}

}  // namespace

template <class Describe, class Call>
Result LinkWatch::Watch(Describe&& describe, Call&& call) {
  reportedByLink_ = false;
  Result r = 0;
  try {
    r = call();
  } catch (const std::exception& e) {
    ++failures_;
    last_ = Failure{describe(), 0, true, e.what(), reportedByLink_};
    throw;
  } catch (...) {
    ++failures_;
    last_ = Failure{describe(), 0, true, "", reportedByLink_};
    throw;
  }
  if (r != 0) {
    ++failures_;
    last_ = Failure{describe(), r, false, "", reportedByLink_};
  }
  return r;
}

Result LinkWatch::Read(TB& tb, std::int32_t a1, std::int32_t a2, std::int32_t virtualFlag, std::int32_t a4,
                       std::int32_t Loc, std::int32_t Adr, std::int32_t a7, std::int32_t count, std::int32_t a9) {
  return Watch([&] { return "Read of " + Span(count, Loc, Adr); },
               [&] { return link_->Read(tb, a1, a2, virtualFlag, a4, Loc, Adr, a7, count, a9); });
}

Result LinkWatch::WWrite(std::int32_t a1, std::int32_t a2, std::int32_t virtualFlag, std::int32_t a4,
                         std::int32_t Loc, std::int32_t Adr, std::int32_t a7, TB& tb) {
  const auto size = static_cast<std::int64_t>(tb.size());
  return Watch([&] { return "WWrite of " + Span(size, Loc, Adr); },
               [&] { return link_->WWrite(a1, a2, virtualFlag, a4, Loc, Adr, a7, tb); });
}

Result LinkWatch::Copy(std::int32_t a1, std::int32_t a2, std::int32_t virtualFlag, std::int32_t a4,
                       std::int32_t dstLoc, std::int32_t dstAdr, std::int32_t a7, std::int32_t count,
                       std::int32_t srcLoc, std::int32_t srcAdr) {
  return Watch(
      [&] {
        char from[16];
        std::snprintf(from, sizeof from, "0x%02X:%04X", static_cast<unsigned>(srcLoc) & 0xFFu,
                      static_cast<unsigned>(srcAdr) & 0xFFFFu);
        return "Copy of " + Span(count, dstLoc, dstAdr) + " from " + from;
      },
      [&] { return link_->Copy(a1, a2, virtualFlag, a4, dstLoc, dstAdr, a7, count, srcLoc, srcAdr); });
}

Result LinkWatch::CopyTBToZAQData(std::int32_t Loc, std::int32_t Adr, TB& tb, std::int32_t limit, bool flag) {
  const auto size = static_cast<std::int64_t>(tb.size());
  return Watch([&] { return "CopyTBToZAQData of " + Span(size, Loc, Adr); },
               [&] { return link_->Extend().CopyTBToZAQData(Loc, Adr, tb, limit, flag); });
}

Result LinkWatch::CopyZAQDataToTB(TB& tb, std::int32_t Loc, std::int32_t Adr, std::int32_t count, bool flag) {
  return Watch([&] { return "CopyZAQDataToTB of " + Span(count, Loc, Adr); },
               [&] { return link_->Extend().CopyZAQDataToTB(tb, Loc, Adr, count, flag); });
}

Result LinkWatch::GetInfo(TB& tb, std::int16_t item) {
  return Watch([&] { return "GetInfo item " + std::to_string(item); }, [&] { return link_->GetInfo(tb, item); });
}

Result LinkWatch::ReadAutoError() {
  return Watch([] { return std::string("ReadAutoError"); }, [&] { return link_->ReadAutoError(); });
}

}  // namespace zaq
