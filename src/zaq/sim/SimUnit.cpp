// SPDX-License-Identifier: Apache-2.0
#include "zaq/sim/SimUnit.h"

#include <thread>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "zaq/services/LittleEndian.h"
#include "zaq/services/ResultCodes.h"
#include "zaq/services/Tools.h"

namespace zaq::sim {

namespace {

constexpr std::uint32_t kAddressMask = 0xFFFF;
constexpr std::uint8_t kErased = 0xFF;
constexpr std::uint8_t kUnmapped = 0xFF;

// Member names as they appear in the log, the counters and the fault plan.
const std::string kRead = "Read";
const std::string kWWrite = "WWrite";
const std::string kCopy = "Copy";
const std::string kCopyTBToZAQData = "CopyTBToZAQData";
const std::string kCopyZAQDataToTB = "CopyZAQDataToTB";
const std::string kGetInfo = "GetInfo";
const std::string kReadAutoError = "ReadAutoError";
const std::string kProgressEnter = "ProgressEnter";
const std::string kProgressLeave = "ProgressLeave";
const std::string kGetProgressControl = "GetProgressControl";

bool CanFail(const std::string& member) {
  return member == kRead || member == kWWrite || member == kCopy || member == kCopyTBToZAQData ||
         member == kCopyZAQDataToTB || member == kGetInfo || member == kReadAutoError;
}

// Signed addresses reach the top of the location: -12288 is 0xD000.
int Wrap(std::int64_t adr) { return static_cast<int>(static_cast<std::uint64_t>(adr) & kAddressMask); }

bool ValidLoc(std::int64_t loc) { return loc >= 0 && loc < SimUnit::kLocations; }
bool ValidCount(std::int64_t count) { return count >= 0 && count <= SimUnit::kLocationSize; }

void CheckLoc(int loc) {
  if (!ValidLoc(loc)) throw std::out_of_range("unit location " + std::to_string(loc) + " does not exist");
}
void CheckCount(std::int64_t count) {
  if (!ValidCount(count))
    throw std::out_of_range("a block of " + std::to_string(count) + " bytes does not fit a location");
}

// Copies `count` bytes from a location starting at `adr`, continuing at 0
// past the top; `mem` null is an erased location.
void Gather(const std::uint8_t* mem, int adr, std::size_t count, std::uint8_t* out) {
  if (count == 0) return;
  if (mem == nullptr) {
    std::memset(out, kErased, count);
    return;
  }
  const std::size_t first = std::min<std::size_t>(count, SimUnit::kLocationSize - adr);
  std::memcpy(out, mem + adr, first);
  if (first < count) std::memcpy(out + first, mem, count - first);
}

void Scatter(std::uint8_t* mem, int adr, const std::uint8_t* in, std::size_t count) {
  if (count == 0) return;
  const std::size_t first = std::min<std::size_t>(count, SimUnit::kLocationSize - adr);
  std::memcpy(mem + adr, in, first);
  if (first < count) std::memcpy(mem, in + first, count - first);
}

std::unique_ptr<std::uint8_t[]> NewErasedLocation() {
  auto mem = std::make_unique<std::uint8_t[]>(SimUnit::kLocationSize);
  std::memset(mem.get(), kErased, SimUnit::kLocationSize);
  return mem;
}

// ---- Unit image file (docs/FORMATS.md, "Unit image file") ----

constexpr std::uint8_t kImageMagic[8] = {'Z', 'A', 'Q', 'U', 'N', 'I', 'T', 0x1A};
constexpr std::uint16_t kImageVersion = 1;
constexpr std::uint8_t kFlagTimeOut = 0x01;
constexpr std::uint8_t kFlagIsInKernel = 0x02;
// A pair header costs 8 bytes, so a shorter stretch of erased bytes is
// cheaper kept inside the literal run than skipped.
constexpr int kMinSkip = 9;

void EncodeLocation(TB& out, const std::uint8_t* mem) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
  const int n = SimUnit::kLocationSize;
  int pos = 0;
  while (pos < n) {
    const int skipStart = pos;
    while (pos < n && mem[pos] == kErased) ++pos;
    if (pos == n) break;  // erased to the top: nothing more to say
    const int literalStart = pos;
    while (pos < n) {
      if (mem[pos] != kErased) {
        ++pos;
        continue;
      }
      int end = pos;
      while (end < n && mem[end] == kErased) ++end;
      if (end == n || end - pos >= kMinSkip) break;
      pos = end;
    }
    runs.emplace_back(literalStart - skipStart, pos - literalStart);
  }
  Put16(out, static_cast<std::uint16_t>(runs.size()));
  std::uint32_t at = 0;
  for (const auto& [skip, literal] : runs) {
    Put32(out, skip);
    Put32(out, literal);
    at += skip;
    out.insert(out.end(), mem + at, mem + at + literal);
    at += literal;
  }
}

// Bounds-checked reading of an image; every shortfall is a truncation.
class ImageReader {
 public:
  explicit ImageReader(const TB& bytes) : bytes_(bytes) {}
  std::size_t Offset() const { return pos_; }
  std::size_t Left() const { return bytes_.size() - pos_; }
  bool Has(std::size_t n) const { return Left() >= n; }
  const std::uint8_t* Take(std::size_t n) {
    const std::uint8_t* p = bytes_.data() + pos_;
    pos_ += n;
    return p;
  }
  bool U8(std::uint8_t& v) {
    if (!Has(1)) return false;
    v = *Take(1);
    return true;
  }
  bool U16(std::uint16_t& v) {
    if (!Has(2)) return false;
    const std::uint8_t* p = Take(2);
    v = static_cast<std::uint16_t>(p[0] | p[1] << 8);
    return true;
  }
  bool U32(std::uint32_t& v) {
    if (!Has(4)) return false;
    const std::uint8_t* p = Take(4);
    v = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
        static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    return true;
  }

 private:
  const TB& bytes_;
  std::size_t pos_ = 0;
};

}  // namespace

SimUnit::SimUnit() = default;
SimUnit::~SimUnit() = default;

// ---- Memory ----

const std::uint8_t* SimUnit::LocationData(int loc) const { return memory_[loc].get(); }

std::uint8_t* SimUnit::MutableLocation(int loc) {
  if (!memory_[loc]) memory_[loc] = NewErasedLocation();
  return memory_[loc].get();
}

std::uint8_t SimUnit::Peek(int loc, int adr) const {
  CheckLoc(loc);
  const std::uint8_t* mem = LocationData(loc);
  return mem == nullptr ? kErased : mem[Wrap(adr)];
}

void SimUnit::Poke(int loc, int adr, std::uint8_t value) {
  CheckLoc(loc);
  MutableLocation(loc)[Wrap(adr)] = value;
}

TB SimUnit::PeekBlock(int loc, int adr, int count) const {
  CheckLoc(loc);
  CheckCount(count);
  TB out(static_cast<std::size_t>(count));
  Gather(LocationData(loc), Wrap(adr), out.size(), out.data());
  return out;
}

void SimUnit::PokeBlock(int loc, int adr, const TB& bytes) {
  CheckLoc(loc);
  CheckCount(static_cast<std::int64_t>(bytes.size()));
  if (bytes.empty()) return;
  Scatter(MutableLocation(loc), Wrap(adr), bytes.data(), bytes.size());
}

void SimUnit::EraseLocation(int loc) {
  CheckLoc(loc);
  memory_[loc].reset();
}

bool SimUnit::IsErased(int loc) const {
  CheckLoc(loc);
  return !memory_[loc];
}

void SimUnit::SetInfoItem(std::int16_t item, TB value) { items_[item] = std::move(value); }
void SimUnit::RemoveInfoItem(std::int16_t item) { items_.erase(item); }

void SimUnit::SetVirtualTable(std::optional<std::pair<std::uint8_t, std::int32_t>> place) {
  virtualTable_ = place;
}

Result SimUnit::Resolve(std::int32_t virtualFlag, std::int32_t loc, std::int32_t adr, bool forRead,
                        int& realLoc, int& realAdr) const {
  if (!ValidLoc(loc)) return ZAQ_E_LINK_ADDRESS;
  if (virtualFlag == 0 || !virtualTable_) {
    realLoc = loc;
    realAdr = Wrap(adr);
    return kOk;
  }
  std::uint8_t entry[4];
  Gather(LocationData(virtualTable_->first),
         Wrap(static_cast<std::int64_t>(virtualTable_->second) + 4 * static_cast<std::int64_t>(loc)),
         sizeof entry, entry);
  if (entry[1] == kUnmapped) return forRead ? ZAQ_E_READ_REFUSED : ZAQ_E_LINK_ADDRESS;
  realLoc = entry[1];
  realAdr = Wrap(static_cast<std::int64_t>(entry[2] | entry[3] << 8) + adr);
  return kOk;
}

// ---- Log, counters and the fault plan ----

void SimUnit::Record(const std::string& member, std::vector<std::int64_t> args, const TB& data,
                     Result result, std::uint64_t bytes) {
  Counter& counter = counters_[member];
  ++counter.calls;
  if (callStart_) {
    counter.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - *callStart_).count();
    callStart_.reset();
  }
  if (result == kOk)
    counter.bytes += bytes;
  else
    ++counter.failures;
  if (logEnabled_) log_.push_back(Call{member, std::move(args), data, result});
}

SimUnit::Counter SimUnit::Counters(const std::string& member) const {
  const auto it = counters_.find(member);
  return it == counters_.end() ? Counter{} : it->second;
}

Result SimUnit::CheckFault(const std::string& member, bool transfer) {
  callStart_ = std::chrono::steady_clock::now();
  if (callDelay_.count() > 0) std::this_thread::sleep_for(callDelay_);
  // Every planned fault of the member counts this call, even when an earlier
  // one fires on it, so "the nth call from now" keeps its meaning.
  Result fired = kOk;
  bool thrown = false;
  for (auto it = faults_.begin(); it != faults_.end();) {
    if (it->member == member && --it->remaining == 0) {
      if (fired == kOk && !thrown) {
        fired = it->code;
        thrown = it->code == kOk;
      }
      it = faults_.erase(it);
    } else {
      ++it;
    }
  }
  if (thrown) throw std::runtime_error("the simulated unit's " + member + " call failed (planned)");
  if (fired != kOk) return fired;
  if (transfer && timeOut_) return ZAQ_E_LINK_TIMEOUT;
  return kOk;
}

void SimUnit::PlanFault(const std::string& member, int nth, Result code) {
  if (!CanFail(member)) throw std::invalid_argument("no planned fault for member \"" + member + "\"");
  if (nth < 1) throw std::invalid_argument("a planned fault needs nth >= 1");
  faults_.push_back(Fault{member, nth, code});
}

void SimUnit::FailCall(const std::string& member, int nth, Result code) {
  if (code == kOk) throw std::invalid_argument("a planned fault needs a failure code");
  PlanFault(member, nth, code);
}

void SimUnit::ThrowCall(const std::string& member, int nth) { PlanFault(member, nth, kOk); }

void SimUnit::SetTimeOut(bool on) { timeOut_ = on; }

void SimUnit::PowerCutAfterWrites(int n) {
  if (n < 0) throw std::invalid_argument("a power cut needs n >= 0");
  writesUntilCut_ = n;
}

bool SimUnit::PowerIsCut() const { return writesUntilCut_ == 0; }

void SimUnit::ClearFaults() {
  faults_.clear();
  timeOut_ = false;
  writesUntilCut_ = -1;
}

bool SimUnit::CountWrite() {
  if (writesUntilCut_ == 0) return false;
  if (writesUntilCut_ > 0) --writesUntilCut_;
  return true;
}

// ---- The device link ----

Result SimUnit::Read(TB& tb, std::int32_t a1, std::int32_t a2, std::int32_t virtualFlag,
                     std::int32_t a4, std::int32_t Loc, std::int32_t Adr, std::int32_t a7,
                     std::int32_t count, std::int32_t a9) {
  Result r = CheckFault(kRead, true);
  int loc = 0, adr = 0;
  if (r == kOk && !ValidCount(count)) r = ZAQ_E_LINK_REQUEST;
  if (r == kOk) r = Resolve(virtualFlag, Loc, Adr, true, loc, adr);
  if (r == kOk) {
    tb.resize(static_cast<std::size_t>(count));
    Gather(LocationData(loc), adr, tb.size(), tb.data());
  }
  static const TB none;
  Record(kRead, {a1, a2, virtualFlag, a4, Loc, Adr, a7, count, a9}, r == kOk ? tb : none, r,
         r == kOk ? static_cast<std::uint64_t>(count) : 0);
  return r;
}

Result SimUnit::WWrite(std::int32_t a1, std::int32_t a2, std::int32_t virtualFlag, std::int32_t a4,
                       std::int32_t Loc, std::int32_t Adr, std::int32_t a7, TB& tb) {
  Result r = CheckFault(kWWrite, true);
  int loc = 0, adr = 0;
  if (r == kOk && !ValidCount(static_cast<std::int64_t>(tb.size()))) r = ZAQ_E_LINK_REQUEST;
  if (r == kOk) r = Resolve(virtualFlag, Loc, Adr, false, loc, adr);
  if (r == kOk && CountWrite() && !tb.empty())
    Scatter(MutableLocation(loc), adr, tb.data(), tb.size());
  Record(kWWrite, {a1, a2, virtualFlag, a4, Loc, Adr, a7}, tb, r, tb.size());
  return r;
}

Result SimUnit::Copy(std::int32_t a1, std::int32_t a2, std::int32_t virtualFlag, std::int32_t a4,
                     std::int32_t dstLoc, std::int32_t dstAdr, std::int32_t a7, std::int32_t count,
                     std::int32_t srcLoc, std::int32_t srcAdr) {
  Result r = CheckFault(kCopy, true);
  int dl = 0, da = 0, sl = 0, sa = 0;
  if (r == kOk && !ValidCount(count)) r = ZAQ_E_LINK_REQUEST;
  if (r == kOk) r = Resolve(virtualFlag, dstLoc, dstAdr, false, dl, da);
  if (r == kOk) r = Resolve(virtualFlag, srcLoc, srcAdr, false, sl, sa);
  if (r == kOk && CountWrite() && count > 0) {
    std::uint8_t* dst = MutableLocation(dl);
    const int ahead = static_cast<int>((static_cast<std::uint32_t>(da) - sa) & kAddressMask);
    if (sl == dl && ahead > 0 && ahead < count) {
      // The destination starts inside the source: later source bytes are
      // ones this copy has just written, which is how the unit spreads a
      // pattern over an area.
      for (int i = 0; i < count; ++i) dst[(da + i) & kAddressMask] = dst[(sa + i) & kAddressMask];
    } else {
      // No byte is read after being written, so a snapshot move is the same.
      std::vector<std::uint8_t> buffer(static_cast<std::size_t>(count));
      Gather(LocationData(sl), sa, buffer.size(), buffer.data());
      Scatter(dst, da, buffer.data(), buffer.size());
    }
  }
  static const TB none;
  Record(kCopy, {a1, a2, virtualFlag, a4, dstLoc, dstAdr, a7, count, srcLoc, srcAdr}, none, r,
         static_cast<std::uint64_t>(count));
  return r;
}

Result SimUnit::CopyTBToZAQData(std::int32_t Loc, std::int32_t Adr, TB& tb, std::int32_t limit,
                                bool flag) {
  Result r = CheckFault(kCopyTBToZAQData, true);
  const int adr = Wrap(Adr);
  if (r == kOk && !ValidLoc(Loc)) r = ZAQ_E_LINK_ADDRESS;
  if (r == kOk && !tb.empty()) {
    const std::int64_t last = adr + static_cast<std::int64_t>(tb.size()) - 1;
    if (last > limit || last > static_cast<std::int64_t>(kAddressMask)) r = ZAQ_E_LINK_LIMIT;
  }
  if (r == kOk && CountWrite() && !tb.empty())
    Scatter(MutableLocation(Loc), adr, tb.data(), tb.size());
  Record(kCopyTBToZAQData, {Loc, Adr, limit, flag ? 1 : 0}, tb, r, tb.size());
  return r;
}

Result SimUnit::CopyZAQDataToTB(TB& tb, std::int32_t Loc, std::int32_t Adr, std::int32_t count,
                                bool flag) {
  Result r = CheckFault(kCopyZAQDataToTB, true);
  const int adr = Wrap(Adr);
  if (r == kOk && !ValidCount(count)) r = ZAQ_E_LINK_REQUEST;
  if (r == kOk && !ValidLoc(Loc)) r = ZAQ_E_LINK_ADDRESS;
  if (r == kOk && static_cast<std::int64_t>(adr) + count > kLocationSize) r = ZAQ_E_LINK_LIMIT;
  if (r == kOk) {
    tb.resize(static_cast<std::size_t>(count));
    Gather(LocationData(Loc), adr, tb.size(), tb.data());
  }
  static const TB none;
  Record(kCopyZAQDataToTB, {Loc, Adr, count, flag ? 1 : 0}, r == kOk ? tb : none, r,
         r == kOk ? static_cast<std::uint64_t>(count) : 0);
  return r;
}

Result SimUnit::GetInfo(TB& tb, std::int16_t item) {
  Result r = CheckFault(kGetInfo, true);
  if (r == kOk) {
    const auto it = items_.find(item);
    if (it == items_.end())
      r = ZAQ_E_LINK_NO_ITEM;
    else
      tb = it->second;
  }
  static const TB none;
  Record(kGetInfo, {item}, r == kOk ? tb : none, r, r == kOk ? tb.size() : 0);
  return r;
}

Result SimUnit::ReadAutoError() {
  const Result r = CheckFault(kReadAutoError, false);
  if (r == kOk) {
    reported_ = autoError_;
    if (timeOut_) reported_.AE_TimeOut = true;
  }
  Record(kReadAutoError, {}, {}, r, 0);
  return r;
}

const AutoErrorState& SimUnit::Ae() { return reported_; }

// ---- Progress ----

void SimUnit::ProgressEnter(ProgressControl* control, const std::string& /*caption*/) {
  ++progressDepth_;
  ++progressEnters_;
  maxProgressDepth_ = std::max(maxProgressDepth_, progressDepth_);
  Record(kProgressEnter, {control == nullptr ? 0 : 1}, {}, kOk, 0);
  if (progressListener_) progressListener_(true, progressDepth_);
}

void SimUnit::ProgressLeave() {
  if (progressDepth_ == 0) {
    ++unbalancedLeaves_;
  } else {
    --progressDepth_;
    ++progressLeaves_;
  }
  Record(kProgressLeave, {}, {}, kOk, 0);
  if (progressListener_) progressListener_(false, progressDepth_);
}

void SimUnit::GetProgressControl(std::shared_ptr<ProgressControl>& control, std::string& member) {
  control = progressControl_;
  member = progressMember_;
  Record(kGetProgressControl, {}, {}, kOk, 0);
}

void SimUnit::SetProgressControl(std::shared_ptr<ProgressControl> control, std::string member) {
  progressControl_ = std::move(control);
  progressMember_ = std::move(member);
}

void SimUnit::SetProgressListener(std::function<void(bool enter, int depth)> listener) {
  progressListener_ = std::move(listener);
}

// ---- Unit image files ----

TB SimUnit::SaveImageBytes() const {
  TB out(std::begin(kImageMagic), std::end(kImageMagic));
  Put16(out, kImageVersion);

  Put32(out, static_cast<std::uint32_t>(items_.size()));
  for (const auto& [item, value] : items_) {
    Put16(out, static_cast<std::uint16_t>(item));
    Put32(out, static_cast<std::uint32_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
  }

  Put8(out, static_cast<std::uint8_t>((autoError_.AE_TimeOut ? kFlagTimeOut : 0) |
                                      (autoError_.AE_IsInKernel ? kFlagIsInKernel : 0)));

  Put8(out, virtualTable_ ? 1 : 0);
  Put8(out, virtualTable_ ? virtualTable_->first : 0);
  Put32(out, virtualTable_ ? static_cast<std::uint32_t>(virtualTable_->second) : 0);

  std::uint16_t written = 0;
  for (const auto& mem : memory_) written += mem ? 1 : 0;
  Put16(out, written);
  for (int loc = 0; loc < kLocations; ++loc) {
    if (!memory_[loc]) continue;
    Put8(out, static_cast<std::uint8_t>(loc));
    EncodeLocation(out, memory_[loc].get());
  }

  Put32(out, Crc32(out.data(), out.size()));
  return out;
}

Result SimUnit::LoadImageBytes(const TB& image, std::string& error) {
  const auto refuse = [&error](std::string why) {
    error = std::move(why);
    return ZAQ_E_FORMAT;
  };
  const auto truncated = [&refuse](const ImageReader& in) {
    return refuse("unit image is truncated (at byte " + std::to_string(in.Offset()) + " of " +
                  std::to_string(in.Offset() + in.Left()) + ")");
  };

  ImageReader in(image);
  const std::size_t magicSize = sizeof kImageMagic;
  const std::size_t head = std::min(image.size(), magicSize);
  if (head == 0 || !std::equal(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(head),
                               std::begin(kImageMagic)))
    return refuse("not a unit image file");
  if (head < magicSize) return truncated(in);
  in.Take(magicSize);

  std::uint16_t version = 0;
  if (!in.U16(version)) return truncated(in);
  if (version != kImageVersion)
    return refuse("unit image format version " + std::to_string(version) +
                  " is not supported (this build reads version " + std::to_string(kImageVersion) +
                  ")");

  std::map<std::int16_t, TB> items;
  std::uint32_t itemCount = 0;
  if (!in.U32(itemCount)) return truncated(in);
  for (std::uint32_t i = 0; i < itemCount; ++i) {
    std::uint16_t item = 0;
    std::uint32_t length = 0;
    if (!in.U16(item) || !in.U32(length) || !in.Has(length)) return truncated(in);
    const std::uint8_t* bytes = in.Take(length);
    const auto number = static_cast<std::int16_t>(item);
    if (!items.emplace(number, TB(bytes, bytes + length)).second)
      return refuse("unit image lists identification item " + std::to_string(number) + " twice");
  }

  std::uint8_t flags = 0;
  if (!in.U8(flags)) return truncated(in);
  if ((flags & ~(kFlagTimeOut | kFlagIsInKernel)) != 0)
    return refuse("unit image has unknown automatic error flags " + ByteHex(flags));
  AutoErrorState autoError;
  autoError.AE_TimeOut = (flags & kFlagTimeOut) != 0;
  autoError.AE_IsInKernel = (flags & kFlagIsInKernel) != 0;

  std::uint8_t present = 0, tableLoc = 0;
  std::uint32_t tableAdr = 0;
  if (!in.U8(present) || !in.U8(tableLoc) || !in.U32(tableAdr)) return truncated(in);
  if (present > 1) return refuse("unit image has a bad virtual table flag " + ByteHex(present));
  if (present == 0 && (tableLoc != 0 || tableAdr != 0))
    return refuse("unit image places an absent virtual table");
  std::optional<std::pair<std::uint8_t, std::int32_t>> table;
  if (present == 1) table.emplace(tableLoc, static_cast<std::int32_t>(tableAdr));

  std::array<std::unique_ptr<std::uint8_t[]>, kLocations> memory;
  std::uint16_t locCount = 0;
  if (!in.U16(locCount)) return truncated(in);
  if (locCount > kLocations)
    return refuse("unit image lists " + std::to_string(locCount) + " locations (a unit has " +
                  std::to_string(kLocations) + ")");
  for (std::uint16_t i = 0; i < locCount; ++i) {
    std::uint8_t loc = 0;
    std::uint16_t runCount = 0;
    if (!in.U8(loc) || !in.U16(runCount)) return truncated(in);
    if (memory[loc]) return refuse("unit image lists location " + std::to_string(loc) + " twice");
    memory[loc] = NewErasedLocation();
    std::uint64_t at = 0;
    for (std::uint16_t run = 0; run < runCount; ++run) {
      std::uint32_t skip = 0, literal = 0;
      if (!in.U32(skip) || !in.U32(literal)) return truncated(in);
      at += skip;
      if (at + literal > static_cast<std::uint64_t>(kLocationSize))
        return refuse("unit image runs of location " + std::to_string(loc) + " exceed 64 KiB");
      if (!in.Has(literal)) return truncated(in);
      std::memcpy(memory[loc].get() + at, in.Take(literal), literal);
      at += literal;
    }
  }

  const std::size_t covered = in.Offset();
  std::uint32_t crc = 0;
  if (!in.U32(crc)) return truncated(in);
  if (crc != Crc32(image.data(), covered)) return refuse("unit image is damaged (checksum mismatch)");
  if (in.Left() != 0)
    return refuse("unit image has " + std::to_string(in.Left()) + " trailing bytes after its checksum");

  memory_ = std::move(memory);
  items_ = std::move(items);
  autoError_ = autoError;
  virtualTable_ = table;
  error.clear();
  return kOk;
}

Result SimUnit::SaveImage(const std::string& path) const {
  return Tools().FileTools->FileSaveBin(path, SaveImageBytes());
}

Result SimUnit::LoadImage(const std::string& path, std::string& error) {
  TB image;
  const Result r = Tools().FileTools->FullFileReadBin(path, image);
  if (r != kOk) {
    error = "cannot read unit image " + path + ": " + DescribeCode(r);
    return r;
  }
  const Result loaded = LoadImageBytes(image, error);
  if (loaded != kOk) error = path + ": " + error;
  return loaded;
}

}  // namespace zaq::sim
