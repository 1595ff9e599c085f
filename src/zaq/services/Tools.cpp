// SPDX-License-Identifier: Apache-2.0
// The byte, number and text helpers, the clock, the per-thread tool set, the
// table file key, the trace switch and CRC-32. The cipher envelope is in
// Cipher.cpp, the PC file helpers in FileTools.cpp, the text helpers in
// TextTools.cpp.
// Formats are recorded in docs/FORMATS.md.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "zaq/services/RunTimeError.h"
#include "zaq/services/Tools.h"

namespace zaq {
namespace {

// Coded items: a 2-byte little-endian length, then that many raw bytes.
constexpr std::size_t kCodedLengthBytes = 2;
constexpr std::size_t kCodedMaxBody = 0xFFFF;
constexpr char kListEnd = '\r';

TB CodeBytes(const std::uint8_t* data, std::size_t size) {
  if (size > kCodedMaxBody) throw RunTimeError(kRtOverflow, "coded item longer than 65535 bytes");
  TB out(kCodedLengthBytes + size);
  out[0] = static_cast<std::uint8_t>(size & 0xFF);
  out[1] = static_cast<std::uint8_t>(size >> 8);
  if (size != 0) std::memcpy(out.data() + kCodedLengthBytes, data, size);
  return out;
}

// The body of the coded item at the 1-based `position`; moves the position
// past the item. Nothing changes when the item does not fit in the buffer.
std::string_view DecodeItem(const std::string& buffer, std::int32_t& position) {
  if (position < 1 || static_cast<std::size_t>(position) > buffer.size())
    throw RunTimeError(kRtSubscript, "coded item position outside the buffer");
  const std::size_t start = static_cast<std::size_t>(position) - 1;
  const std::size_t left = buffer.size() - start;
  if (left < kCodedLengthBytes) throw RunTimeError(kRtSubscript, "coded item length cut short");
  const std::size_t size = static_cast<std::uint8_t>(buffer[start]) |
                           (static_cast<std::size_t>(static_cast<std::uint8_t>(buffer[start + 1])) << 8);
  if (left - kCodedLengthBytes < size) throw RunTimeError(kRtSubscript, "coded item body cut short");
  const std::size_t next = start + kCodedLengthBytes + size + 1;  // back to 1-based
  if (next > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    throw RunTimeError(kRtSubscript, "coded item ends beyond the position range");
  position = static_cast<std::int32_t>(next);
  return std::string_view(buffer).substr(start + kCodedLengthBytes, size);
}

std::int32_t SizeAsLong(std::size_t size) {
  if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    throw RunTimeError(kRtOverflow, "length does not fit a 32-bit value");
  return static_cast<std::int32_t>(size);
}

// 1-based slice: the VB Mid rules.
template <typename Seq>
Seq Mid(const Seq& value, std::int32_t start, std::int32_t length) {
  if (start < 1) throw RunTimeError(kRtInvalidCall, "slice start before 1");
  if (length < 0) throw RunTimeError(kRtInvalidCall, "negative slice length");
  const std::size_t from = static_cast<std::size_t>(start) - 1;
  if (from >= value.size()) return Seq();
  const std::size_t count = std::min(static_cast<std::size_t>(length), value.size() - from);
  return Seq(value.begin() + static_cast<std::ptrdiff_t>(from),
             value.begin() + static_cast<std::ptrdiff_t>(from + count));
}

template <typename Seq>
Seq Left(const Seq& value, std::int32_t length) {
  if (length < 0) throw RunTimeError(kRtInvalidCall, "negative slice length");
  const std::size_t count = std::min(static_cast<std::size_t>(length), value.size());
  return Seq(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(count));
}

template <typename Seq>
Seq Right(const Seq& value, std::int32_t length) {
  if (length < 0) throw RunTimeError(kRtInvalidCall, "negative slice length");
  const std::size_t count = std::min(static_cast<std::size_t>(length), value.size());
  return Seq(value.end() - static_cast<std::ptrdiff_t>(count), value.end());
}

}  // namespace

// ---------------------------------------------------------------- CodeTools

TB CodeTools::CodeText(const std::string& text) const {
  return CodeBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

TB CodeTools::CodeTB(const TB& bytes) const { return CodeBytes(bytes.data(), bytes.size()); }

std::string CodeTools::BufferDecodeChaine(const std::string& buffer, std::int32_t& position) const {
  return std::string(DecodeItem(buffer, position));
}

// Texts are 8-bit byte strings on this side, so the ASCII variant of the
// unit reads the same format.
std::string CodeTools::BufferDecodeChaineZAQASCII(const std::string& buffer, std::int32_t& position) const {
  return std::string(DecodeItem(buffer, position));
}

TB CodeTools::BufferDecodeTBasTB(const std::string& buffer, std::int32_t& position) const {
  const std::string_view body = DecodeItem(buffer, position);
  return TB(body.begin(), body.end());
}

// ------------------------------------------------------------ StandardTools

std::int32_t StandardTools::BytesToLong(std::uint8_t high, std::uint8_t low) const {
  return static_cast<std::int32_t>(high) * 256 + low;
}

std::uint8_t StandardTools::High(std::int32_t value) const {
  Require(value >= 0 && value <= 0xFFFF, kRtOverflow, "High: value outside 0..65535");
  return static_cast<std::uint8_t>(value >> 8);
}

std::uint8_t StandardTools::Low(std::int32_t value) const {
  Require(value >= 0 && value <= 0xFFFF, kRtOverflow, "Low: value outside 0..65535");
  return static_cast<std::uint8_t>(value & 0xFF);
}

std::string StandardTools::GetStringFromTB(const TB& tb, std::int32_t position) const {
  Require(position >= 0 && static_cast<std::size_t>(position) <= tb.size(), kRtSubscript,
          "GetStringFromTB: position outside the array");
  const auto from = tb.begin() + position;
  const auto end = std::find(from, tb.end(), std::uint8_t{0});
  return std::string(from, end);
}

void StandardTools::AddStringtoTB(TB& tb, const std::string& text) const {
  tb.insert(tb.end(), text.begin(), text.end());
  tb.push_back(0);
}

TB StandardTools::StringtoTB(const std::string& text) const {
  TB tb;
  tb.reserve(text.size() + 1);
  AddStringtoTB(tb, text);
  return tb;
}

void StandardTools::GetFromStringList(std::string& list, std::string& item) const {
  const std::size_t end = list.find(kListEnd);
  if (end == std::string::npos) {
    std::string whole = std::move(list);
    list.clear();
    item = std::move(whole);
    return;
  }
  std::string first = list.substr(0, end);
  list.erase(0, end + 1);
  item = std::move(first);
}

void StandardTools::AddToStringList(std::string& list, const std::string& item) const {
  list += item;
  list += kListEnd;
}

double StandardTools::GetTime() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double StandardTools::GetTimeDiff(double start) const { return GetTime() - start; }

// ---------------------------------------------------------- ZAQStringObject

TB ZAQStringObject::MidTB(const TB& tb, std::int32_t start, std::int32_t length) const {
  Require(start >= 0 && length >= 0 &&
              static_cast<std::uint64_t>(start) + static_cast<std::uint64_t>(length) <= tb.size(),
          kRtSubscript, "MidTB: range outside the array");
  return TB(tb.begin() + start, tb.begin() + start + length);
}

TB ZAQStringObject::CatTB(const TB& first, const TB& second) const {
  TB out;
  out.reserve(first.size() + second.size());
  out.insert(out.end(), first.begin(), first.end());
  out.insert(out.end(), second.begin(), second.end());
  return out;
}

TB ZAQStringObject::Str2TB(const std::string& text) const { return BytesOf(text); }

std::string ZAQStringObject::TB2Str(const TB& tb) const { return TextOf(tb); }

std::string ZAQStringObject::MidUniversel(const std::string& value, std::int32_t start, std::int32_t length) const {
  return Mid(value, start, length);
}

TB ZAQStringObject::MidUniversel(const TB& value, std::int32_t start, std::int32_t length) const {
  return Mid(value, start, length);
}

std::string ZAQStringObject::LeftUniversel(const std::string& value, std::int32_t length) const {
  return Left(value, length);
}

TB ZAQStringObject::LeftUniversel(const TB& value, std::int32_t length) const { return Left(value, length); }

std::string ZAQStringObject::RightUniversel(const std::string& value, std::int32_t length) const {
  return Right(value, length);
}

TB ZAQStringObject::RightUniversel(const TB& value, std::int32_t length) const { return Right(value, length); }

std::int32_t ZAQStringObject::LenUniversel(const std::string& value) const { return SizeAsLong(value.size()); }

std::int32_t ZAQStringObject::LenUniversel(const TB& value) const { return SizeAsLong(value.size()); }

std::string ZAQStringObject::ReplaceChr(const std::string& text, const std::string& set) const {
  std::string out = text;
  if (set.empty()) return out;
  bool in_set[UCHAR_MAX + 1] = {};
  for (const char c : set) in_set[static_cast<unsigned char>(c)] = true;
  for (char& c : out)
    if (in_set[static_cast<unsigned char>(c)]) c = ' ';
  return out;
}

// ------------------------------------------------------------ ZAQTimeObject

ZAQDateTime ZAQTimeObject::Now() const {
  if (clock_) return clock_();
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return ZAQDateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour,        local.tm_min,     local.tm_sec};
}

// ------------------------------------------------------------- conversions

std::int16_t TBtoWord(const TB& bytes) {
  Require(bytes.size() >= 2, kRtSubscript, "TBtoWord: fewer than 2 bytes");
  const std::uint16_t v = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
  return static_cast<std::int16_t>(v);
}

std::int32_t TBtoLong(const TB& bytes) {
  Require(bytes.size() >= 4, kRtSubscript, "TBtoLong: fewer than 4 bytes");
  const std::uint32_t v = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
                          (static_cast<std::uint32_t>(bytes[2]) << 16) |
                          (static_cast<std::uint32_t>(bytes[3]) << 24);
  return static_cast<std::int32_t>(v);
}

std::string ByteHex(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
  return text;
}

// ----------------------------------------------------- tool set and factory

namespace {

using Factory = std::shared_ptr<void> (*)();

template <typename T>
std::shared_ptr<void> Make() {
  return std::make_shared<T>();
}

struct SiblingClass {
  std::string_view name;
  Factory make;
};

struct Component {
  std::string_view prefix;  // including the dot
  const SiblingClass* classes;
  std::size_t count;
};

constexpr SiblingClass kStandardToolsClasses[] = {
    {"Standard", &Make<StandardTools>},
    {"FileTools", &Make<FileToolsObject>},
};
constexpr SiblingClass kZAQStringClasses[] = {{"CZAQString", &Make<ZAQStringObject>}};
constexpr SiblingClass kZAQTimeClasses[] = {{"CZAQTime", &Make<ZAQTimeObject>}};

constexpr Component kComponents[] = {
    {"KZN_StandardTools.", kStandardToolsClasses, std::size(kStandardToolsClasses)},
    {"ZAQString.", kZAQStringClasses, std::size(kZAQStringClasses)},
    {"ZAQTime.", kZAQTimeClasses, std::size(kZAQTimeClasses)},
};

// The object behind `identifier`, which must be the class it names: the
// static_pointer_cast below relies on the identifier-to-type pairs above.
template <typename T>
std::shared_ptr<T> Sibling(const char* identifier) {
  std::shared_ptr<void> object = CreateSiblingObject(identifier);
  if (!object) throw RunTimeError(kRtObjectNotSet, std::string("no tool object ") + identifier);
  return std::static_pointer_cast<T>(object);
}

ToolSet StartTools() {
  ToolSet set;
  set.CZAQString = Sibling<ZAQStringObject>("ZAQString.CZAQString");
  set.CZAQTime = Sibling<ZAQTimeObject>("ZAQTime.CZAQTime");
  set.Standard = Sibling<StandardTools>("KZN_StandardTools.Standard");
  set.FileTools = Sibling<FileToolsObject>("KZN_StandardTools.FileTools");
  return set;
}

}  // namespace

std::shared_ptr<void> CreateSiblingObject(const std::string& identifier) {
  const std::size_t dot = identifier.find('.');
  if (dot == std::string::npos) return nullptr;
  const std::string_view id(identifier);
  const std::string_view component = id.substr(0, dot + 1);
  const std::string_view cls = id.substr(dot + 1);
  for (const Component& c : kComponents) {
    if (c.prefix != component) continue;
    for (std::size_t i = 0; i < c.count; ++i)
      if (c.classes[i].name == cls) return c.classes[i].make();
    return nullptr;
  }
  return nullptr;
}

const ToolSet& Tools() {
  thread_local const ToolSet tools = StartTools();
  return tools;
}

// ------------------------------------------------------------------- trace

bool TraceEnabled() {
  const char* env = std::getenv("ZAQ_TRACE");
  return env != nullptr && env[0] != '\0' && std::string_view(env) != "0";
}

void Trace(const std::string& line) {
  if (!TraceEnabled()) return;
  std::string out = line;
  out += '\n';
  // One write per line, so lines of several threads do not interleave.
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

// ------------------------------------------------------------------ CRC-32

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc) {
  // zlib's crc32() restarts at 0 for a null buffer; an empty block must not.
  if (size == 0) return crc;
  uLong c = crc;
  while (size > 0) {
    const uInt chunk = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
    c = crc32(c, data, chunk);
    data += chunk;
    size -= chunk;
  }
  return static_cast<std::uint32_t>(c);
}

}  // namespace zaq
