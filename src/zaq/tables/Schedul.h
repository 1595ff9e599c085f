// SPDX-License-Identifier: Apache-2.0
// The unit's weekly scheduler: a fixed-size table of scheduled actions, each
// saying on which day of the week and at what time of day one action entry
// is carried out. The action part of every entry is read, shown, parsed and
// built by the Actions object of the same Machine, so both tables agree on
// the entry layout and its line form. Where the table lies and how large it
// is comes from the unit's description (the Schedul* keys and ActionsSize);
// descriptions without them get a built-in one. The table is several
// kilobytes, so it moves through the device link's extension object. It
// travels to the PC only as an encrypted image sealed with the table file key.
//
// Values that cannot be stored (a time field that is not a whole number or
// does not fit a byte, a day above 7, an address outside 16 bits, an entry
// size below 4 + ActionsSize) and answers from the unit that are too short
// are run-time failures: the operation stops before anything is written and
// nothing is reported.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zaq/Export.h"
#include "zaq/frame/MachineLink.h"
#include "zaq/services/Types.h"
#include "zaq/tables/Actions.h"

namespace zaq {

struct ZAQ_API tSchedulAction {
  // When false, nothing below is stored on the unit or shown in the line.
  bool InUse = false;
  // A second flag bit of the entry, kept as it is; the unit gives it meaning.
  bool Flag = false;
  std::int32_t Day = 0;  // 1 = Monday ... 7 = Sunday
  std::uint8_t Hour = 0;
  std::uint8_t Minute = 0;
  std::uint8_t Second = 0;
  tAction Action;
};

class ZAQ_API Schedul : public LinkedObject {
 public:
  Schedul() { ResetRead(); }
  const char* TypeName() const override { return "Schedul"; }

  // ---- Published interface ----
  void Destroy() { DetachMachine(); }
  void SetLink(const std::shared_ptr<MachineLink>& aMachine);
  // Back to the unread state: no entries, the table one empty record.
  Result ResetRead();
  Result ReadSchedul();
  // The encrypted PC file image of the table (read first when unread).
  Result SaveToFile(TB& tb);
  // Parses an encrypted PC file image into the table, then writes it to the
  // unit. On return tb holds the decrypted image. Memory is changed before
  // the write, so a failed write leaves memory and unit different.
  Result LoadFromFile(TB& tb);

  // ---- For the component's own classes ----
  // Where the table lies, for code that rewrites entries in place on the
  // unit: one list, each entry's action 4 bytes in. ZAQ_E_UNSUPPORTED, not
  // reported, for a table of a version whose entries this class cannot read.
  Result EntryLists(std::vector<tEntryList>& lists);
  // "Monday" for 1 ... "Sunday" for 7; "" otherwise.
  static const char* DayName(std::int32_t day);

  // ---- Beside the published interface, for hosts and tests ----
  bool IsRead() const { return isRead_; }
  std::int16_t Version() const { return version_; }
  std::int16_t ActionNb() const { return actionNb_; }
  // The table in the unit's order; one empty record while it is empty.
  const std::vector<tSchedulAction>& SchedulActions() const { return entries_; }

  // "InUse;Flag;Day;Hour;Minute;Second;<action line>", the day by its English
  // name; day and time are empty when the entry is not in use.
  Result GetOneSchedulString(tSchedulAction& entry, std::string& line);
  // The entry a line gives, fields read as ParseSchedulLine reads them: an
  // in-use field whose leading number is 0 (an empty line, "0", a word)
  // gives an entry not in use, and the rest of the line is not looked at.
  // A day or time that is refused is reported (ZAQ_E_BAD_TEXT) and leaves
  // the entry empty; the action part is the action table's to report.
  Result ReadOneSchedulString(tSchedulAction& entry, std::string& line);
  // The unit form of one entry in exactly entrySize bytes.
  Result CreateBufForSchedul(tSchedulAction& entry, TB& buffer, std::int32_t actionSize, std::int32_t entrySize);

  // Replaces the whole table from line forms, one per entry, and writes it to
  // the unit. Every line is parsed and every target resolved before anything
  // changes: on the first bad line the result is its code (or the run-time
  // failure number), `failure` names the line and why, and memory and unit
  // are left as they were. Fewer lines than the table leave the remaining
  // entries unused; more are refused. Reads first when unread.
  Result ReplaceAll(const std::vector<std::string>& lines, std::string& failure);
  // Checks the lines exactly as ReplaceAll does (the same result and
  // `failure`) and changes nothing, in memory or on the unit.
  Result CheckAll(const std::vector<std::string>& lines, std::string& failure);

  // Image and unit writing, for hosts that edit the table.
  Result BuildFileImage(TB& tb);
  Result ParseFileImage(TB& tb);
  Result ImageText(std::string& text);
  Result ApplyImageText(std::string text);
  Result SendDataToProcessorV0();
  Result SendDataToProcessorV1();

  Result SaveToPCFile(const std::string& path);
  Result LoadFromPCFile(const std::string& path);

 private:
  struct Layout {
    std::uint8_t loc = 0;
    std::int32_t adr = 0;
    std::int16_t count = 0;
    std::int32_t entrySize = 0;
    std::int32_t actionSize = 0;
  };
  Layout ReadLayout() const;
  std::shared_ptr<::zaq::Actions> ActionTable() const;

  Result DefaultInitV0();
  Result DefaultInitV1();
  Result ReadSchedulV0();
  Result ReadSchedulV1();
  Result ClearSchedul();
  Result SendByVersion(const char* operation);
  Result EnsureRead();
  // The entries the lines make, parsed and their targets resolved; the
  // table itself is untouched.
  Result ParseAll(const std::vector<std::string>& lines, std::vector<tSchedulAction>& entries, std::string& failure);

  bool isRead_ = false;
  std::int16_t version_ = 0;
  std::int16_t actionNb_ = 0;
  std::vector<tSchedulAction> entries_;
};

// The line-form parse without reporting: 0, or ZAQ_E_BAD_TEXT for an unknown
// day name, a time out of range or an unknown action type. The in-use and
// flag fields and the hour are read by their leading numbers ("7x" is 7, a
// word is 0); a minute or second that is not a whole number, or any field
// that does not fit a byte, is a run-time failure.
ZAQ_API Result ParseSchedulLine(const std::string& line, tSchedulAction& entry);

}  // namespace zaq
