// SPDX-License-Identifier: Apache-2.0
// The unit's variable tables and the transfer of variable values.
//
// A table names every variable of the DSP software: where its value lies on
// the unit, its size and its group. Groups are blocks of unit memory whose
// image (the group buffer) presets and settings are made of. Tables come in
// two formats, a binary one from legacy units ("VARSTAB", "HARDREGS") and a
// text one ("\PCBin\Vars.csv"); docs/FORMATS.md, "Variable tables", has both.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zaq/Export.h"
#include "zaq/frame/MachineLink.h"
#include "zaq/services/Types.h"

namespace zaq {

// One variable. In a binary table `Loc` is a virtual location (its high
// nibble is the group code) and `Adr` the offset inside that location's area.
// A binary-table variable that no address chain of its group reaches (or that
// is in no group) has no place in a group buffer: `Pos` and `Offset` are -1
// (DSPVars::kNoPosition, kNoOffset) and its group's VarIdx leaves it out.
struct ZAQ_API tDspVar {
  std::int32_t Adr = 0;
  std::int16_t Loc = 0;
  std::int16_t Size = 0;
  std::string Name;
  std::uint8_t Attr = 0;
  std::int16_t Group = -1;  // index in the group list; negative: in no group
  std::string GroupName;
  std::int16_t Pos = 0;
  std::int32_t Offset = 0;  // of the value in the group buffer
};

// One group: the block of unit memory holding the values of its variables.
struct ZAQ_API tDspGroup {
  std::string Name;
  std::uint8_t Loc = 0;
  std::int32_t Adr = 0;
  std::int32_t Size = 0;
  std::vector<std::int16_t> VarIdx;  // variable index by position
  std::int16_t LastPos = 0;
  std::int16_t VirtualLoc = -1;
};

// The order sorted tables are written in: names compared byte by byte after
// folding the Windows-1252 lower-case letters to upper case. <0, 0 or >0.
ZAQ_API int CompareNamesNoCase(std::string_view a, std::string_view b);

// For the members of other classes whose results are made of variable
// values (the preset stores' values, backups and restores, the preset and
// settings buffers): 0 when the Machine's variable table is loaded, else
// ZAQ_E_NO_VARIABLE reported by `source` with the text "<class>:<member> no
// variable table loaded". They ask before they read or write anything, so
// that a host that has not called ReadVars gets the code, never an empty
// backup reported as a success.
ZAQ_API Result RequireVariableTable(const MachineLink& machine, const ReportingObject& source, const char* member);

class ZAQ_API DSPVars : public LinkedObject {
 public:
  static constexpr std::int16_t kBinaryTable = 0;
  static constexpr std::int16_t kTextTable = 1;
  // Variable indexes are 16-bit signed.
  static constexpr std::size_t kMaxVars = 32767;
  // The end of the usable area of a group's block.
  static constexpr std::int32_t kGroupLimitAdr = 0xFFFE;
  // Pos and Offset of a variable without a place in a group buffer.
  static constexpr std::int16_t kNoPosition = -1;
  static constexpr std::int32_t kNoOffset = -1;

  const char* TypeName() const override { return "DSPVars"; }

  // ---- Published interface ----
  // A binary table; ReInit false appends to the table already loaded.
  Result CreateDspVarsV0(const TB& BufTB, bool ReInit = true);
  // A text table given as 2-byte characters, low byte first.
  Result CreateDspVarsV1(const TB& BufTB);
  void Destroy() { DetachMachine(); }
  // The variable's bytes out of the group buffer `Vars` (fewer when it ends
  // sooner); 0x80040023 for a variable without a place in a group buffer.
  Result ReadValue(const TB& Vars, const std::string& VarName, TB& Value);
  Result ReadDirectValue(const std::string& VarName, TB& Value);
  Result WriteDirectValue(const std::string& VarName, const TB& Value);
  // The group's block, from (Location, Address) unless both are 0.
  Result ReadVarsFromMachine(TB& Vars, const std::string& GroupName, std::uint8_t Location = 0,
                             std::int32_t Address = 0);
  Result SendVarsToMachine(const TB& Vars, const std::string& GroupName, std::uint8_t Location = 0,
                           std::int32_t Address = 0);
  Result GetGroupSize(const std::string& aGroupName, std::int32_t& aGroupSize, std::uint8_t& aLocRam,
                      std::int32_t& aAdrRam);
  Result CopyAllGroupsVirtual();
  Result FindVarFromLocAdr(std::uint8_t aLoc, std::int32_t aAdr, std::string& aName);
  Result GetLocAdr(const std::string& NomVar, std::uint8_t& Loc, std::int32_t& Adr);

  // ---- For the component's own classes ----
  void LinkMachine(const std::shared_ptr<MachineLink>& aMachine) { AttachMachine(aMachine); }
  // False before the first load.
  bool HasTable() const { return hasTable_; }

  // The variable records of preset and settings buffers, for DSPVarsFile
  // (docs/FORMATS.md, "Preset and settings buffers"). The buffers come from
  // PC files: a record cut short is refused (0x8004001B), a variable lying
  // past the group buffer is the run-time failure, and either leaves every
  // output as it was.
  //
  // Appends one record per variable of the group, in position order; with
  // HasFactory each record opens with its flag against VarFactory.
  Result EncodeGroup(const TB& Vars, TB& BufTB, const std::string& GroupName, bool HasFactory,
                     const TB& VarFactory);
  // Applies the records from the 1-based `position` to the end of `buffer`
  // to a copy of Base, or to zeros of the group's size without one. Records
  // of variables without a place in the group buffer are passed over.
  Result DecodeGroup(TB& Vars, const std::string& buffer, std::int32_t& position, bool HasFlags,
                     const std::optional<TB>& Base, const std::string& GroupName);
  // DecodeGroup that also marks in State every byte of Vars it stored.
  Result DecodeSettings(TB& Vars, std::vector<bool>& State, const std::string& buffer,
                        std::int32_t& position, bool HasFlags, const std::optional<TB>& Base,
                        const std::string& GroupName);

  // ---- Beside the published interface, for hosts and tests ----
  // Read-only view of the tables; both lists are empty before the first load.
  const std::vector<tDspVar>& Vars() const { return vars_; }
  const std::vector<tDspGroup>& Groups() const { return groups_; }
  std::int16_t TableKind() const { return tableKind_; }
  bool Sorted() const { return sorted_; }

 protected:
  // The record takes the place of the initial empty one, else is appended.
  void AddVar(tDspVar record);
  void RegisterInGroup(const tDspVar& record, std::int16_t index);
  Result FinishTables();
  void AssignOffsets(tDspGroup& group);
  Result ResolveVirtualGroup(std::size_t group, std::uint8_t vtLoc, std::int32_t vtAdr);
  // Reads, one transfer per virtual table, the run of entries from the
  // lowest to the highest code the groups use that this load has not read.
  Result FetchPointers(std::uint8_t vtLoc, std::int32_t vtAdr);
  // The 3 bytes of the entry of code s of the table at tableAdr, from this
  // load's reads, else read now.
  Result PointerEntry(std::uint8_t vtLoc, std::int32_t tableAdr, std::int16_t s, TB& entry);
  static std::string NextField(std::string& line);
  // Index of the variable, -1 when there is none.
  int FindVar(const std::string& name) const;
  int FindVarEx(const std::string& name, bool ignoreCase) const;
  int FindGroupByName(const std::string& name) const;
  int FindGroupByCode(int loc) const;

 private:
  void StartTables(std::int16_t kind);
  int SearchSorted(const std::string& name, bool ignoreCase) const;
  // 0x80040023 for an operation that needs a table when none is loaded.
  Result NoTable(const char* operation) const;
  Result NoGroup(const char* operation, const std::string& name) const;
  Result DecodeRecords(TB& Vars, std::vector<bool>* State, const std::string& buffer,
                       std::int32_t& position, bool HasFlags, const std::optional<TB>& Base,
                       const std::string& GroupName, const char* operation);

  bool hasTable_ = false;
  std::vector<tDspVar> vars_;
  std::vector<tDspGroup> groups_;
  std::int16_t tableKind_ = kBinaryTable;
  bool sorted_ = false;
  // The virtual table entries this load has read, by (location, address):
  // a load of several files reads each once. Emptied when a load starts.
  std::map<std::pair<std::uint8_t, std::int32_t>, TB> pointers_;
};

}  // namespace zaq
