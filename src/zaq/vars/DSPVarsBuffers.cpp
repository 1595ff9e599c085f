// SPDX-License-Identifier: Apache-2.0
// The variable records of preset and settings buffers. A record carries the
// variable's name, so a buffer outlives changes of the variable table: the
// reader matches records by name and passes over those it does not know.
// The layout is recorded in docs/FORMATS.md, "Preset and settings buffers".
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zaq/services/ResultCodes.h"
#include "zaq/services/RunTimeError.h"
#include "zaq/services/Tools.h"
#include "zaq/vars/DSPVars.h"

namespace zaq {
namespace {

// The reader tests a flag byte against this value alone, so every other byte, not just 0xAA,
// counts as differing from the factory value.
constexpr std::uint8_t kSameAsFactory = 0x55;
constexpr std::uint8_t kDiffersFromFactory = 0xAA;
// A record's value length is one byte.
constexpr std::int16_t kMaxRecordValue = 0xFF;

const CodeTools& Code() {
  const auto& tools = Tools().Standard;
  if (!tools) throw RunTimeError(kRtObjectNotSet, "DSPVars: no standard tools");
  return tools->Code();
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// `recordAt` is an offset from 0, whereas the decoder's `position` counts from 1: a record
// starting at position 19 is reported at byte 18.
std::string RecordText(const char* operation, std::int64_t recordAt, const std::string& what) {
  return std::string("DSPVars:") + operation + " record at byte " + std::to_string(recordAt) + ": " + what;
}

}  // namespace

// Records are gathered in a local buffer and joined to BufTB in one step at the end, so a refusal
// or a throw halfway leaves no partial group behind what the caller has already written there.
Result DSPVars::EncodeGroup(const TB& Vars, TB& BufTB, const std::string& GroupName, bool HasFactory,
                            const TB& VarFactory) {
  if (!hasTable_) return NoTable("EncodeGroup");
  const int g = FindGroupByName(GroupName);
  if (g < 0) return NoGroup("EncodeGroup", GroupName);
  const tDspGroup& group = groups_[static_cast<std::size_t>(g)];
  const CodeTools& code = Code();
  TB records;
  // LastPos is inclusive. A negative one turns into a huge unsigned number, and the second test
  // then ends the loop at the size of VarIdx.
  for (std::size_t p = 0; p <= static_cast<std::size_t>(group.LastPos) && p < group.VarIdx.size(); ++p) {
    const std::int16_t index = group.VarIdx[p];
    if (index < 0) continue;  // a gap in the positions of a text table
    const tDspVar& var = vars_[static_cast<std::size_t>(index)];
    if (var.Size < 0 || var.Size > kMaxRecordValue)
      throw RunTimeError(kRtOverflow, "DSPVars:EncodeGroup variable " + Quoted(var.Name) + " is " +
                                          std::to_string(var.Size) + " bytes; a record holds 0 to 255");
    const auto size = static_cast<std::size_t>(var.Size);
    // The sign test must come first: cast to unsigned, an offset of -1 plus a size of 4 would wrap
    // round to 3 and pass. With a 100-byte buffer, offset 98 and size 4 give 102 and throw.
    if (var.Offset < 0 || static_cast<std::size_t>(var.Offset) + size > Vars.size())
      throw RunTimeError(kRtSubscript, "DSPVars:EncodeGroup variable " + Quoted(var.Name) + " at offset " +
                                           std::to_string(var.Offset) + " lies past the end of the " +
                                           std::to_string(Vars.size()) + "-byte group buffer");
    const auto from = Vars.begin() + var.Offset;
    if (HasFactory) {
      // The length test keeps std::equal inside VarFactory. A variable that the factory values do
      // not fully cover is flagged as differing.
      const bool same = static_cast<std::size_t>(var.Offset) + size <= VarFactory.size() &&
                        std::equal(from, from + var.Size, VarFactory.begin() + var.Offset);
      // The flag does not replace the value, which is written below even when it equals the
      // factory one. A reader without the factory values can thus still restore it.
      records.push_back(same ? kSameAsFactory : kDiffersFromFactory);
    }
    const TB name = code.CodeText(var.Name);
    records.insert(records.end(), name.begin(), name.end());
    records.push_back(static_cast<std::uint8_t>(size));
    records.insert(records.end(), from, from + var.Size);
  }
  BufTB.insert(BufTB.end(), records.begin(), records.end());
  return kOk;
}

Result DSPVars::DecodeGroup(TB& Vars, const std::string& buffer, std::int32_t& position, bool HasFlags,
                            const std::optional<TB>& Base, const std::string& GroupName) {
  return DecodeRecords(Vars, nullptr, buffer, position, HasFlags, Base, GroupName, "DecodeGroup");
}

Result DSPVars::DecodeSettings(TB& Vars, std::vector<bool>& State, const std::string& buffer,
                               std::int32_t& position, bool HasFlags, const std::optional<TB>& Base,
                               const std::string& GroupName) {
  return DecodeRecords(Vars, &State, buffer, position, HasFlags, Base, GroupName, "DecodeSettings");
}

Result DSPVars::DecodeRecords(TB& Vars, std::vector<bool>* State, const std::string& buffer,
                              std::int32_t& position, bool HasFlags, const std::optional<TB>& Base,
                              const std::string& GroupName, const char* operation) {
  if (!hasTable_) return NoTable(operation);
  TB values;
  // With a Base the group is not looked up, and the result has the length of Base whatever the
  // group's size.
  if (Base) {
    values = *Base;
  } else {
    const int g = FindGroupByName(GroupName);
    if (g < 0) return NoGroup(operation, GroupName);
    // The lower bound of 0 keeps a negative size from being cast to a huge allocation.
    values.assign(static_cast<std::size_t>(std::max<std::int32_t>(groups_[static_cast<std::size_t>(g)].Size, 0)), 0);
  }
  std::vector<bool> stored(values.size(), false);
  const CodeTools& code = Code();
  const auto length = static_cast<std::int64_t>(buffer.size());
  // A start below 1 or past the end skips the loop: the call succeeds with the base values or
  // zeros and leaves `position` unchanged.
  std::int64_t at = position;  // 1-based, as the decoders count
  while (at >= 1 && at <= length) {
    const std::int64_t recordAt = at - 1;
    // A record cut anywhere, even right after its name, makes the buffer not
    // acceptable: a file cut short must not reload as default values.
    auto cut = [&](const std::string& what) {
      return RaiseError(ZAQ_E_BAD_BUFFER, RecordText(operation, recordAt, what));
    };
    bool keep = false;
    if (HasFlags) {
      // The flag counts only when there is a Base to keep the value from. Without one, a record
      // flagged 0x55 has its own value bytes applied.
      keep = static_cast<std::uint8_t>(buffer[static_cast<std::size_t>(at - 1)]) == kSameAsFactory && Base;
      ++at;
      if (at > length) return cut("the record ends after its flag byte");
    }
    std::string name;
    std::int32_t namePos = static_cast<std::int32_t>(at);
    try {
      name = code.BufferDecodeChaineZAQASCII(buffer, namePos);
    } catch (const RunTimeError&) {
      // The decoder's exception becomes a result code here, so a cut name is refused in the same
      // way as a cut flag, length or value.
      return cut("the name runs past the end of the buffer");
    }
    at = namePos;
    if (at > length) return cut("the record of " + Quoted(name) + " ends after its name");
    // Plain char may be signed: without the cast to an unsigned byte, a length of 200 would be
    // read as -56 and become a huge count.
    const std::size_t n = static_cast<std::uint8_t>(buffer[static_cast<std::size_t>(at - 1)]);
    ++at;
    // `at` now stands on the first value byte, counted from 1. With 20 bytes and `at` 18, three
    // bytes are left (20 - 17), so a length of 4 is refused.
    if (length - (at - 1) < static_cast<std::int64_t>(n))
      return cut("the value of " + Quoted(name) + " runs past the end of the buffer");
    const int i = FindVarEx(name, true);
    // A variable without a place in the group buffer takes no value: bytes
    // at offset 0 would be another variable's.
    if (i >= 0 && vars_[static_cast<std::size_t>(i)].GroupName == GroupName &&
        vars_[static_cast<std::size_t>(i)].Offset != kNoOffset) {
      const tDspVar& var = vars_[static_cast<std::size_t>(i)];
      const std::size_t size = static_cast<std::size_t>(std::max<std::int16_t>(var.Size, 0));
      // This is checked for kept values too, so a Base too short for a variable named in the
      // buffer fails even when nothing would be stored.
      if (var.Offset < 0 || static_cast<std::size_t>(var.Offset) + size > values.size())
        throw RunTimeError(kRtSubscript, RecordText(operation, recordAt,
                                                    "variable " + Quoted(var.Name) + " at offset " +
                                                        std::to_string(var.Offset) + " lies past the end of the " +
                                                        std::to_string(values.size()) + "-byte group buffer"));
      if (!keep) {
        // A shorter value overwrites the leading bytes only; a longer one is cut.
        const std::size_t m = std::min(n, size);
        const auto from = buffer.begin() + (at - 1);
        std::transform(from, from + static_cast<std::ptrdiff_t>(m), values.begin() + var.Offset,
                       [](char c) { return static_cast<std::uint8_t>(c); });
        // Only bytes taken from the record are marked: a 2-byte value for a 4-byte variable marks
        // two, and a value kept from Base marks none.
        std::fill_n(stored.begin() + var.Offset, m, true);
      }
    }
    // The step is the recorded length, not the variable's size, so a 6-byte value cut to 4 bytes,
    // or one of an unknown variable, still leads to the next record.
    at += static_cast<std::int64_t>(n);
  }
  Vars = std::move(values);
  if (State != nullptr) *State = std::move(stored);
  position = static_cast<std::int32_t>(at);
  return kOk;
}

}  // namespace zaq
