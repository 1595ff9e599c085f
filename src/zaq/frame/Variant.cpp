// SPDX-License-Identifier: Apache-2.0
#include "zaq/frame/Variant.h"

#include <string_view>
#include <utility>

#include "zaq/frame/NumberText.h"
#include "zaq/services/RunTimeError.h"

namespace zaq {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsOctDigit(char c) { return c >= '0' && c <= '7'; }

std::string_view TrimBlanks(std::string_view s) {
  constexpr std::string_view kBlanks = " \t\r\n";
  auto first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(kBlanks);
  return s.substr(first, last - first + 1);
}

// A text converts to a number only when all of it is one number; the value
// itself is then read by LeadingNumber so that texts and description values
// can never disagree.
bool IsWholeNumberText(std::string_view s) {
  std::size_t pos = 0;
  auto digitsWhile = [&](bool (*accept)(char)) {
    std::size_t start = pos;
    while (pos < s.size() && accept(s[pos])) ++pos;
    return pos - start;
  };
  if (s.size() >= 2 && s[0] == '&') {
    pos = 2;
    if (s[1] == 'h' || s[1] == 'H') return digitsWhile(IsHexDigit) > 0 && pos == s.size();
    if (s[1] == 'o' || s[1] == 'O') return digitsWhile(IsOctDigit) > 0 && pos == s.size();
    return false;
  }
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
  std::size_t mantissa = digitsWhile(IsDigit);
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    mantissa += digitsWhile(IsDigit);
  }
  if (mantissa == 0) return false;
  if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E' || s[pos] == 'd' || s[pos] == 'D')) {
    ++pos;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
    if (digitsWhile(IsDigit) == 0) return false;
  }
  return pos == s.size();
}

[[noreturn]] void Mismatch(const char* what) { throw RunTimeError(kRtTypeMismatch, what); }
[[noreturn]] void NullUse() { throw RunTimeError(kRtInvalidUseOfNull, "invalid use of a null value"); }

}  // namespace

Variant Variant::MakeNull() { return Variant(Storage(NullTag{})); }
Variant Variant::Byte(std::uint8_t value) { return Variant(Storage(value)); }
Variant Variant::Int16(std::int16_t value) { return Variant(Storage(value)); }
Variant Variant::Long(std::int32_t value) { return Variant(Storage(value)); }
Variant Variant::Text(std::string value) { return Variant(Storage(std::move(value))); }
Variant Variant::Bytes(TB value) { return Variant(Storage(std::move(value))); }
Variant Variant::ListOf(List value) { return Variant(Storage(std::move(value))); }

Variant::Kind Variant::kind() const {
  // The storage alternatives are declared in the order of Kind.
  return static_cast<Kind>(storage_.index());
}

bool Variant::IsNumber() const {
  Kind k = kind();
  return k == Kind::Byte || k == Kind::Int16 || k == Kind::Int32;
}

namespace {

// The value as a double for the range-checked integer conversions.
double NumericValue(const Variant& v, const char* target) {
  switch (v.kind()) {
    case Variant::Kind::Empty:
      return 0.0;
    case Variant::Kind::Null:
      NullUse();
    case Variant::Kind::Byte:
    case Variant::Kind::Int16:
    case Variant::Kind::Int32:
      return static_cast<double>(v.AsLong());
    case Variant::Kind::Text: {
      const std::string text = v.AsText();
      std::string_view trimmed = TrimBlanks(text);
      if (!IsWholeNumberText(trimmed)) Mismatch(target);
      return LeadingNumber(trimmed);
    }
    case Variant::Kind::Bytes:
    case Variant::Kind::List:
      break;
  }
  Mismatch(target);
}

}  // namespace

std::int32_t Variant::AsLong() const {
  if (auto* b = std::get_if<std::uint8_t>(&storage_)) return *b;
  if (auto* w = std::get_if<std::int16_t>(&storage_)) return *w;
  if (auto* l = std::get_if<std::int32_t>(&storage_)) return *l;
  return RoundToLong(NumericValue(*this, "value cannot be taken as a 32-bit number"));
}

std::int16_t Variant::AsInt16() const {
  if (IsNumber()) return RoundToInt16(static_cast<double>(AsLong()));
  return RoundToInt16(NumericValue(*this, "value cannot be taken as a 16-bit number"));
}

std::uint8_t Variant::AsByte() const {
  if (IsNumber()) return RoundToByte(static_cast<double>(AsLong()));
  return RoundToByte(NumericValue(*this, "value cannot be taken as a byte"));
}

std::string Variant::AsText() const {
  switch (kind()) {
    case Kind::Empty:
      return {};
    case Kind::Null:
      NullUse();
    case Kind::Byte:
    case Kind::Int16:
    case Kind::Int32:
      return std::to_string(AsLong());
    case Kind::Text:
      return std::get<std::string>(storage_);
    case Kind::Bytes:
      return TextOf(std::get<TB>(storage_));
    case Kind::List:
      break;
  }
  Mismatch("a list cannot be taken as a text");
}

TB Variant::AsBytes() const {
  switch (kind()) {
    case Kind::Empty:
      return {};
    case Kind::Null:
      NullUse();
    case Kind::Text:
      return BytesOf(std::get<std::string>(storage_));
    case Kind::Bytes:
      return std::get<TB>(storage_);
    case Kind::List: {
      const auto& list = std::get<List>(storage_);
      TB out;
      out.reserve(list.size());
      for (const auto& element : list) out.push_back(element.AsByte());
      return out;
    }
    case Kind::Byte:
    case Kind::Int16:
    case Kind::Int32:
      break;
  }
  Mismatch("a single number cannot be taken as a byte array");
}

const Variant::List& Variant::AsList() const {
  if (auto* list = std::get_if<List>(&storage_)) return *list;
  Mismatch("value is not a list");
}

std::string Variant::Describe() const {
  switch (kind()) {
    case Kind::Empty:
      return "<empty>";
    case Kind::Null:
      return "<null>";
    case Kind::Byte:
    case Kind::Int16:
    case Kind::Int32:
      return std::to_string(AsLong());
    case Kind::Text:
      return "\"" + std::get<std::string>(storage_) + "\"";
    case Kind::Bytes: {
      const auto& bytes = std::get<TB>(storage_);
      if (bytes.empty()) return "bytes (none)";
      std::string out = "bytes";
      for (std::uint8_t b : bytes) out.append(" ").append(HexText(TB{b}));
      return out;
    }
    case Kind::List: {
      std::string out = "[";
      const auto& list = std::get<List>(storage_);
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out += ", ";
        out += list[i].Describe();
      }
      return out + "]";
    }
  }
  return {};
}

}  // namespace zaq
