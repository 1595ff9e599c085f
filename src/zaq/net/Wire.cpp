// SPDX-License-Identifier: Apache-2.0
#include "zaq/net/Wire.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "zaq/services/LittleEndian.h"
#include "zaq/services/ResultCodes.h"
#include "zaq/services/Tools.h"

namespace zaq::net::wire {
namespace {

// The numeric arguments each member carries, in order.
int ArgCount(std::uint8_t kind) {
  // The encoder and the decoder both loop over these counts, so a change alters both sides of the
  // protocol. Copy's ten fill Request::args exactly. GetInfo falls under 0 because its one
  // argument travels as 16 bits and is handled apart.
  switch (kind) {
    case kRead: return 9;
    case kWWrite: return 7;
    case kCopy: return 10;
    case kCopyTBToZAQData:
    case kCopyZAQDataToTB: return 3;
    default: return 0;
  }
}
bool HasFlag(std::uint8_t kind) { return kind == kCopyTBToZAQData || kind == kCopyZAQDataToTB; }
bool SendsData(std::uint8_t kind) { return kind == kWWrite || kind == kCopyTBToZAQData; }
bool AnswersData(std::uint8_t kind) { return kind == kRead || kind == kCopyZAQDataToTB || kind == kGetInfo; }
// Where the byte count of a transfer that moves no TB over the wire lies.
int CountArg(std::uint8_t kind) {
  switch (kind) {
    // An index into Request::args, not a position in the frame. -1 tells DecodeRequest that there
    // is no such count to check; WWrite and CopyTBToZAQData carry a data size that is checked
    // where it is read.
    case kRead: return 7;
    case kCopy: return 7;
    case kCopyZAQDataToTB: return 2;
    default: return -1;
  }
}

void PutText8(TB& out, const std::string& text, std::size_t limit) {
  // A longer text is cut without notice: a name of 200 bytes goes out as 128 with kMaxName. The
  // length is one byte, so limit must not exceed 255.
  const std::size_t n = std::min(text.size(), limit);
  Put8(out, static_cast<std::uint8_t>(n));
  out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
}

// Bounded reading of one frame: a read past its end fails and moves nothing.
class Reader {
 public:
  // Holds a reference, so the frame must outlive the reader.
  explicit Reader(const TB& bytes) : bytes_(bytes) {}
  std::size_t Left() const { return bytes_.size() - pos_; }
  bool U8(std::uint8_t& v) { return Number(v); }
  bool U16(std::uint16_t& v) { return Number(v); }
  bool U32(std::uint32_t& v) { return Number(v); }
  bool U64(std::uint64_t& v) { return Number(v); }
  bool Bytes(std::size_t n, TB& out) {
    // n is compared with what is left instead of adding it to pos_, so a huge n cannot overflow
    // the sum.
    if (Left() < n) return false;
    out.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), bytes_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
    pos_ += n;
    return true;
  }
  bool Text8(std::string& out) {
    std::uint8_t n = 0;
    TB bytes;
    if (!U8(n) || !Bytes(n, bytes)) return false;
    out.assign(bytes.begin(), bytes.end());
    return true;
  }

 private:
  template <typename T>
  bool Number(T& v) {
    if (Left() < sizeof(T)) return false;
    v = 0;
    // Little-endian, taken from the last byte back: 34 12 gives 0x12 first and then 0x1234.
    for (std::size_t i = sizeof(T); i-- > 0;) v = static_cast<T>(v << 8 | bytes_[pos_ + i]);
    pos_ += sizeof(T);
    return true;
  }

  const TB& bytes_;
  std::size_t pos_ = 0;
};

// The checks every decoder ends with.
bool Finish(const Reader& in, bool complete, const std::string& what, std::string& why) {
  // Truncation is reported before surplus bytes. Refusing a surplus means that a frame must match
  // its layout exactly, not just begin with it.
  if (!complete) {
    why = "the " + what + " is truncated";
    return false;
  }
  if (in.Left() != 0) {
    why = "the " + what + " has " + std::to_string(in.Left()) + " bytes after its fields";
    return false;
  }
  return true;
}

// The 64-bit parameter keeps both kinds of caller exact: an unsigned size of 0xFFFFFFFF stays
// 4294967295, and a signed argument of -1 stays negative. Both are refused, while 0 and 65536
// pass.
bool CountFits(std::int64_t count) { return count >= 0 && count <= static_cast<std::int64_t>(kMaxData); }

std::string PastTheEnd(const std::string& member, std::int64_t count) {
  // A count of 0 or less leaves out the words about a location's end, since a negative count runs
  // past nothing.
  return "a " + member + " of " + std::to_string(count) + " bytes" + (count > 0 ? " runs past a location's end" : "") +
         " (a transfer moves 0 to " + std::to_string(kMaxData) + " bytes)";
}

}  // namespace

// Relies on the member kinds being consecutive, 0x01 to 0x07.
bool IsMember(std::uint8_t kind) { return kind >= kRead && kind <= kReadAutoError; }
bool IsWrite(std::uint8_t kind) { return kind == kWWrite || kind == kCopy || kind == kCopyTBToZAQData; }

std::string MemberName(std::uint8_t kind) {
  switch (kind) {
    case kRead: return "Read";
    case kWWrite: return "WWrite";
    case kCopy: return "Copy";
    case kCopyTBToZAQData: return "CopyTBToZAQData";
    case kCopyZAQDataToTB: return "CopyZAQDataToTB";
    case kGetInfo: return "GetInfo";
    case kReadAutoError: return "ReadAutoError";
    case kOpen: return "session request";
    case kBye: return "session end";
    // An unlisted byte is shown in hexadecimal, so the name can go into a message whatever the
    // peer sent.
    default: return "member " + ByteHex(kind);
  }
}

// Writes the fields in the order DecodeRequest takes them, so the two must change together. A Read
// is 1 + 9 × 4 = 37 bytes; a WWrite is 33 bytes plus its data, which keeps a full location within
// kMaxFrame. Ranges are left to the decoder.
TB EncodeRequest(const Request& request) {
  TB out;
  const std::uint8_t kind = request.kind;
  Put8(out, kind);
  for (int i = 0; i < ArgCount(kind); ++i) Put32(out, static_cast<std::uint32_t>(request.args[static_cast<std::size_t>(i)]));
  // The item goes out as 16 bits and is read back through a signed 16-bit type, so -2 travels as
  // 0xFFFE and arrives as -2.
  if (kind == kGetInfo) Put16(out, static_cast<std::uint16_t>(request.args[0]));
  if (HasFlag(kind)) Put8(out, request.flag ? 1 : 0);
  if (SendsData(kind)) {
    Put32(out, static_cast<std::uint32_t>(request.data.size()));
    out.insert(out.end(), request.data.begin(), request.data.end());
  }
  if (kind == kOpen) {
    PutText8(out, request.client, kMaxName);
    Put8(out, request.wait ? 1 : 0);
  }
  return out;
}

bool DecodeRequest(const TB& frame, Request& request, std::string& why) {
  Reader in(frame);
  // Fields are gathered in a local request and moved out at the end, so a refused frame leaves the
  // caller's request unchanged.
  Request r;
  if (!in.U8(r.kind)) {
    why = "an empty frame";
    return false;
  }
  if (!IsMember(r.kind) && r.kind != kOpen && r.kind != kBye) {
    why = "unknown member " + ByteHex(r.kind);
    return false;
  }
  const std::string what = MemberName(r.kind) + (IsMember(r.kind) ? " request" : "");
  bool complete = true;
  // The first missing field clears `complete`. The later steps are then skipped, and Finish
  // reports the truncation.
  for (int i = 0; i < ArgCount(r.kind) && complete; ++i) {
    std::uint32_t v = 0;
    complete = in.U32(v);
    r.args[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(v);
  }
  if (complete && r.kind == kGetInfo) {
    std::uint16_t item = 0;
    complete = in.U16(item);
    r.args[0] = static_cast<std::int16_t>(item);
  }
  if (complete && HasFlag(r.kind)) {
    std::uint8_t flag = 0;
    complete = in.U8(flag);
    if (complete && flag > 1) {
      why = "the " + what + " has a flag of " + ByteHex(flag) + " (0 or 1)";
      return false;
    }
    r.flag = flag == 1;
  }
  if (complete && SendsData(r.kind)) {
    std::uint32_t size = 0;
    complete = in.U32(size);
    // The claimed size is judged before any data is taken, so 65537 is reported as too large even
    // when the frame is also short.
    if (complete && !CountFits(size)) {
      why = PastTheEnd(MemberName(r.kind), size);
      return false;
    }
    complete = complete && in.Bytes(size, r.data);
  }
  if (complete && r.kind == kOpen) {
    std::uint8_t wait = 0;
    complete = in.Text8(r.client) && in.U8(wait);
    // The length byte allows up to 255, so the limit of 128 needs its own check.
    if (complete && r.client.size() > kMaxName) {
      why = "the client's name is longer than " + std::to_string(kMaxName) + " bytes";
      return false;
    }
    if (complete && wait > 1) {
      why = "the session request has a wait flag of " + ByteHex(wait) + " (0 or 1)";
      return false;
    }
    r.wait = wait == 1;
  }
  if (!Finish(in, complete, what, why)) return false;
  // Runs after Finish, when the arguments are known to be complete.
  if (const int at = CountArg(r.kind); at >= 0 && !CountFits(r.args[static_cast<std::size_t>(at)])) {
    why = PastTheEnd(MemberName(r.kind), r.args[static_cast<std::size_t>(at)]);
    return false;
  }
  request = std::move(r);
  return true;
}

TB EncodeAnswer(const Answer& answer) {
  TB out;
  Put8(out, answer.kind);
  // Member answers are 0x81 to 0x87. kGranted, kBusy and kRefusal have the answer bit too, but
  // what remains without it (0x10, 0x11, 0x7F) is no member, so they reach their own branches.
  if ((answer.kind & kAnswerBit) != 0 && IsMember(answer.kind & ~kAnswerBit)) {
    const std::uint8_t member = answer.kind & ~kAnswerBit;
    Put32(out, static_cast<std::uint32_t>(answer.result));
    if (AnswersData(member)) {
      // Empty data still writes a size of 0, because DecodeAnswer expects the field whatever the
      // result.
      Put32(out, static_cast<std::uint32_t>(answer.data.size()));
      out.insert(out.end(), answer.data.begin(), answer.data.end());
    }
    if (member == kReadAutoError) Put8(out, answer.aeFlags);
  } else if (answer.kind == kGranted) {
    PutText8(out, answer.text, kMaxName);
  } else if (answer.kind == kBusy) {
    PutText8(out, answer.holder, kMaxName);
    PutText8(out, answer.address, kMaxName);
    Put64(out, static_cast<std::uint64_t>(answer.since));
    Put8(out, answer.waiting ? 1 : 0);
    Put32(out, answer.noticeMs);
  } else if (answer.kind == kRefusal) {
    // A refusal may be 1024 bytes long, more than a one-byte length can count, hence the 16-bit
    // length here.
    const std::size_t n = std::min(answer.text.size(), kMaxRefusal);
    Put16(out, static_cast<std::uint16_t>(n));
    const std::size_t at = out.size();
    out.resize(at + n);
    if (n != 0) std::memcpy(out.data() + at, answer.text.data(), n);
    // The code is optional and has no marker of its own: the decoder recognises it by exactly four
    // bytes being left after the text.
    if (answer.result != 0) Put32(out, static_cast<std::uint32_t>(answer.result));
  }
  return out;
}

bool DecodeAnswer(const TB& frame, Answer& answer, std::string& why) {
  Reader in(frame);
  Answer a;
  if (!in.U8(a.kind)) {
    why = "an empty frame";
    return false;
  }
  bool complete = true;
  std::string what;
  if ((a.kind & kAnswerBit) != 0 && IsMember(a.kind & ~kAnswerBit)) {
    const std::uint8_t member = a.kind & ~kAnswerBit;
    what = "answer to " + MemberName(member);
    std::uint32_t result = 0;
    complete = in.U32(result);
    a.result = static_cast<Result>(result);
    if (complete && AnswersData(member)) {
      std::uint32_t size = 0;
      complete = in.U32(size);
      if (complete && size > kMaxData) {
        why = "the " + what + " carries " + std::to_string(size) + " bytes (at most " + std::to_string(kMaxData) + ")";
        return false;
      }
      complete = complete && in.Bytes(size, a.data);
    }
    if (complete && member == kReadAutoError) {
      complete = in.U8(a.aeFlags);
      // Two flag bits are defined, so 3 is the highest value that has a meaning.
      if (complete && a.aeFlags > 3) {
        why = "the " + what + " has unknown error flags " + ByteHex(a.aeFlags);
        return false;
      }
    }
  } else if (a.kind == kGranted) {
    what = "session grant";
    complete = in.Text8(a.text);
  } else if (a.kind == kBusy) {
    what = "busy notice";
    std::uint64_t since = 0;
    std::uint8_t waiting = 0;
    // The order of the calls is the layout of the notice, and the chain stops at the first field
    // that is missing.
    complete = in.Text8(a.holder) && in.Text8(a.address) && in.U64(since) && in.U8(waiting) && in.U32(a.noticeMs);
    a.since = static_cast<std::int64_t>(since);
    a.waiting = waiting == 1;
    if (complete && waiting > 1) {
      why = "the busy notice has a waiting flag of " + ByteHex(waiting);
      return false;
    }
  } else if (a.kind == kRefusal) {
    what = "refusal";
    std::uint16_t size = 0;
    TB text;
    complete = in.U16(size);
    if (complete && size > kMaxRefusal) {
      why = "the refusal's text is longer than " + std::to_string(kMaxRefusal) + " bytes";
      return false;
    }
    complete = complete && in.Bytes(size, text);
    a.text.assign(text.begin(), text.end());
    // Any other remainder is left to Finish: 3 bytes, for example, are reported as a surplus and
    // not as a broken code.
    if (complete && in.Left() == 4) {
      std::uint32_t code = 0;
      complete = in.U32(code);
      a.result = static_cast<Result>(code);
      // The low 12 bits are free, so 0x80044000 to 0x80044FFF pass and 0x80040016 is refused.
      if ((code & 0xFFFFF000u) != 0x80044000u) {
        why = "the refusal's code " + CodeHex(a.result) + " is not a network code";
        return false;
      }
    }
  } else {
    why = "unknown answer " + ByteHex(a.kind);
    return false;
  }
  if (!Finish(in, complete, what, why)) return false;
  answer = std::move(a);
  return true;
}

std::string Printable(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
  return out;
}

}  // namespace zaq::net::wire
