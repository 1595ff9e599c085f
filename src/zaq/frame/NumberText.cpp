// SPDX-License-Identifier: Apache-2.0
#include "zaq/frame/NumberText.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "zaq/services/RunTimeError.h"

namespace zaq {
namespace {

bool IsSkipped(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// Values written as &h/&o are 16-bit words or 32-bit longs on the unit, so
// the bit pattern decides the sign rather than the digits.
double RadixNumber(const std::string& s, std::size_t pos, int radix) {
  std::uint64_t value = 0;
  for (; pos < s.size(); ++pos) {
    int digit = DigitValue(s[pos]);
    if (digit >= radix) break;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    if (value > 0xFFFFFFFFull) throw RunTimeError(kRtOverflow, "hexadecimal or octal number wider than 32 bits");
  }
  if (value <= 0xFFFFull) return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

double DecimalNumber(const std::string& s) {
  std::size_t pos = 0;
  bool negative = false;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) negative = s[pos++] == '-';

  std::string intDigits;
  std::string fracDigits;
  while (pos < s.size() && IsDigit(s[pos])) intDigits += s[pos++];
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    while (pos < s.size() && IsDigit(s[pos])) fracDigits += s[pos++];
  }
  if (intDigits.empty() && fracDigits.empty()) return 0.0;

  // An exponent letter only counts when digits follow it: "1e" is 1.
  long exponent = 0;
  if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E' || s[pos] == 'd' || s[pos] == 'D')) {
    std::size_t p = pos + 1;
    bool expNegative = false;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) expNegative = s[p++] == '-';
    if (p < s.size() && IsDigit(s[p])) {
      for (; p < s.size() && IsDigit(s[p]); ++p) {
        // Far beyond any double already; clamping keeps the arithmetic safe.
        if (exponent < 100000) exponent = exponent * 10 + (s[p] - '0');
      }
      if (expNegative) exponent = -exponent;
    }
  }

  std::string normal = intDigits.empty() ? "0" : intDigits;
  if (!fracDigits.empty()) normal.append(".").append(fracDigits);
  if (exponent != 0) normal.append("e").append(std::to_string(exponent));

  double value = 0.0;
  auto parsed = std::from_chars(normal.data(), normal.data() + normal.size(), value);
  if (parsed.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: the decimal magnitude tells which.
    auto firstSignificant = intDigits.find_first_not_of('0');
    long magnitude;
    if (firstSignificant != std::string::npos) {
      magnitude = static_cast<long>(intDigits.size() - firstSignificant) + exponent;
    } else {
      auto inFrac = fracDigits.find_first_not_of('0');
      magnitude = inFrac == std::string::npos ? -1000000 : -static_cast<long>(inFrac) + exponent;
    }
    if (magnitude > 0) throw RunTimeError(kRtOverflow, "number too large");
    value = 0.0;
  }
  return negative ? -value : value;
}

template <typename T>
T RoundTo(double value, const char* what) {
  double whole = std::floor(value);
  double fraction = value - whole;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0.0)) whole += 1.0;
  // NaN fails both comparisons and lands here too.
  if (!(whole >= static_cast<double>(std::numeric_limits<T>::min()) &&
        whole <= static_cast<double>(std::numeric_limits<T>::max()))) {
    throw RunTimeError(kRtOverflow, what);
  }
  return static_cast<T>(whole);
}

}  // namespace

double LeadingNumber(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (char c : text) {
    if (!IsSkipped(c)) s += c;
  }
  if (!s.empty() && s[0] == '&') {
    if (s.size() >= 2 && (s[1] == 'h' || s[1] == 'H')) return RadixNumber(s, 2, 16);
    if (s.size() >= 2 && (s[1] == 'o' || s[1] == 'O')) return RadixNumber(s, 2, 8);
    return 0.0;
  }
  return DecimalNumber(s);
}

std::int32_t RoundToLong(double value) { return RoundTo<std::int32_t>(value, "value does not fit 32 bits"); }

std::int16_t RoundToInt16(double value) { return RoundTo<std::int16_t>(value, "value does not fit 16 bits"); }

std::uint8_t RoundToByte(double value) { return RoundTo<std::uint8_t>(value, "value does not fit a byte"); }

std::string HexText(const TB& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

std::string DottedVersion(std::uint8_t major, std::uint8_t minor) {
  return std::to_string(major) + "." + std::to_string(minor);
}

}  // namespace zaq
