// SPDX-License-Identifier: Apache-2.0
// A value of the description store and of the component's variant arguments:
// empty, null, byte, 16-bit, 32-bit, text, byte array or list. Conversions
// follow the component's rules: a number that does not fit raises overflow
// (6), a value of the wrong kind a type mismatch (13), null where a value is
// needed invalid use of null (94).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "zaq/Export.h"
#include "zaq/services/Types.h"

namespace zaq {

class ZAQ_API Variant {
 public:
  enum class Kind { Empty, Null, Byte, Int16, Int32, Text, Bytes, List };
  using List = std::vector<Variant>;

  Variant() = default;  // empty
  static Variant MakeNull();
  static Variant Byte(std::uint8_t value);
  static Variant Int16(std::int16_t value);
  static Variant Long(std::int32_t value);
  static Variant Text(std::string value);
  static Variant Bytes(TB value);
  static Variant ListOf(List value);

  Kind kind() const;
  bool IsEmpty() const { return kind() == Kind::Empty; }
  bool IsNull() const { return kind() == Kind::Null; }
  bool IsNumber() const;

  // Coercions. Numbers convert to numbers within range; a text converts when
  // it is a whole decimal or &h/&o number; empty converts to 0 or "".
  std::uint8_t AsByte() const;
  std::int16_t AsInt16() const;
  std::int32_t AsLong() const;
  std::string AsText() const;
  // A byte array as is; a list element by element (each taken as a byte).
  TB AsBytes() const;
  const List& AsList() const;

  // For reports and zaqctl: 32, "text", [1, 2], bytes 0A 0B, <null>, <empty>.
  std::string Describe() const;

  bool operator==(const Variant& other) const = default;

 private:
  struct EmptyTag {
    bool operator==(const EmptyTag&) const = default;
  };
  struct NullTag {
    bool operator==(const NullTag&) const = default;
  };
  using Storage = std::variant<EmptyTag, NullTag, std::uint8_t, std::int16_t, std::int32_t,
                               std::string, TB, List>;
  explicit Variant(Storage storage) : storage_(std::move(storage)) {}
  Storage storage_;
};

inline std::ostream& operator<<(std::ostream& out, const Variant& value) {
  return out << value.Describe();
}

}  // namespace zaq
