// SPDX-License-Identifier: Apache-2.0
// The unit's action table: a list of input entries and a list of output
// entries, each naming an operation on one device variable (or a switch to a
// user preset) with a data byte and an option byte. In memory an entry names
// its target; on the unit it holds the target's location and address, found
// again through the variable table or the user preset store on every write.
// Where the lists lie and how large they are comes from the unit's
// description (the Actions* keys); descriptions without them get a built-in
// one. The scheduler table stores its actions in the same entry layout and
// uses the entry operations of this class. The table travels to the PC only
// as an encrypted image sealed with the table file key.
//
// Values that cannot be stored (a byte field above 255, an address outside
// 0..65535, an entry size below 7) and answers from the unit or images that
// are too short are run-time failures: the operation stops before anything
// is written and nothing is reported.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zaq/Export.h"
#include "zaq/frame/MachineLink.h"
#include "zaq/services/Types.h"

namespace zaq {

enum tActionType : std::int32_t {
  AT_None = 0,
  AT_Action = 4,
  AT_Test = 5,
  AT_NotTest = 21,
};

// Values outside the named ones are kept as they are (shown as numbers).
enum tActionOp : std::int32_t {
  AOp_Commut = 12,  // the only operation whose target is a user preset
  AOp_WriteVar = 13,
  AOp_AddVar = 14,
  AOp_SubVar = 15,
  AOp_AnlVar = 16,
  AOp_OrlVar = 17,
  AOp_XrlVar = 18,
  AOp_TstBitVar = 19,
  AOp_EqualVar = 20,
  AOp_GreaterVar = 21,
  AOp_LessVar = 22,
  AOp_Equal2Var = 23,
  AOp_Greater2Var = 24,
  AOp_Less2Var = 25,
  AOp_TstBitNum = 26,
  AOp_SetBitNum = 27,
};

struct ZAQ_API tAction {
  tActionType Type = AT_None;
  tActionOp Oper = static_cast<tActionOp>(0);
  std::uint8_t Loc = 0;
  std::int32_t Adr = 0;
  std::uint8_t Data = 0;
  std::uint8_t Option = 0;
  // A device variable, or for AOp_Commut the path of a user preset.
  std::string LinkName;
};

// Bytes of an entry the unit interprets; the rest of a slot is zero.
inline constexpr int kActionBytes = 7;

// Where a list of table entries lies on the unit: Count entries of Size
// bytes from (Loc, Adr), each with its action entry ActionAt bytes in.
struct ZAQ_API tEntryList {
  std::string Name;  // what a host calls the list: "input action", ...
  std::uint8_t Loc = 0;
  std::int32_t Adr = 0;
  std::int16_t Count = 0;
  std::int32_t Size = 0;
  std::int32_t ActionAt = 0;
};

class ZAQ_API Actions : public LinkedObject {
 public:
  Actions() { ResetRead(); }
  const char* TypeName() const override { return "Actions"; }

  // ---- Published interface ----
  void Destroy() { DetachMachine(); }
  void SetLink(const std::shared_ptr<MachineLink>& aMachine);
  // Back to the unread state: no entries, each list one empty record.
  Result ResetRead();
  Result ReadActions();
  // The encrypted PC file image of the table (read first when unread).
  Result SaveToFile(TB& tb);
  // Parses an encrypted PC file image into the lists, then writes them to the
  // unit. On return tb holds the decrypted image. Memory is changed before
  // the write, so a failed write leaves memory and unit different.
  Result LoadFromFile(TB& tb);
  // "Type;Oper;LinkName;Data;Option", "None;;;;" for an empty entry.
  Result GetOneActionString(tAction& aAction, std::string& aStr);
  // The reverse; Loc and Adr are left alone (they follow LinkName on write).
  Result ReadOneActionString(tAction& aAction, std::string& aStr);
  // The unit form of one entry in exactly Size bytes; resolves LinkName into
  // the record's Loc and Adr first.
  Result CreateBufForAction(tAction& aAction, TB& aBuf, std::int16_t Size);
  // Reads the entry at tb[Offset] and names its target; an entry whose target
  // is gone reads as AT_None.
  Result MapOneAction(const TB& tb, std::int32_t Offset, tAction& aAction);

  // ---- For the component's own classes ----
  // Where the input and output lists lie, for code that rewrites entries in
  // place on the unit. ZAQ_E_UNSUPPORTED, not reported, for a table of a
  // version whose entries this class cannot read.
  Result EntryLists(std::vector<tEntryList>& lists);

  // ---- Beside the published interface, for hosts and tests ----
  bool IsRead() const { return isRead_; }
  std::int16_t Version() const { return version_; }
  std::int16_t InputNb() const { return inputNb_; }
  std::int16_t OutputNb() const { return outputNb_; }
  // The lists in the unit's order; one empty record while a list is empty.
  const std::vector<tAction>& Inputs() const { return inputs_; }
  const std::vector<tAction>& Outputs() const { return outputs_; }

  // Replaces both lists from line forms, one per entry, and writes the table
  // to the unit. Every line is parsed and every target resolved before
  // anything changes: on the first bad line the result is its code (or the
  // run-time failure number), `failure` names the line and why, and memory
  // and unit are left as they were. Lists shorter than the table leave the
  // remaining entries empty; longer ones are refused. Reads first when
  // unread. Nothing is reported to the error sink for a bad line.
  Result ReplaceAll(const std::vector<std::string>& inputLines, const std::vector<std::string>& outputLines,
                    std::string& failure);

  // Image and unit writing, for hosts that edit the table.
  Result BuildFileImage(TB& tb);
  Result ParseFileImage(TB& tb);
  // The image's text before encryption (lines ended by CR) and its reading.
  Result ImageText(std::string& text);
  Result ApplyImageText(std::string text);
  Result SendDataToProcessorV0();
  Result SendDataToProcessorV1();

  // SaveToFile / LoadFromFile with the image kept in a PC file.
  Result SaveToPCFile(const std::string& path);
  Result LoadFromPCFile(const std::string& path);

  // The texts of the line form; "" for a type outside tActionType, the
  // decimal number for an operation outside tActionOp.
  static const char* TypeText(tActionType type);
  static std::string OperText(tActionOp oper);

 private:
  struct Layout {
    std::uint8_t loc = 0;
    std::int32_t inputAdr = 0;
    std::int32_t outputAdr = 0;
    std::int32_t size = 0;
    std::int16_t inputNb = 0;
    std::int16_t outputNb = 0;
  };
  Layout ReadLayout() const;

  Result DefaultInitV0();
  Result DefaultInitV1();
  Result ReadActionsV0();
  Result ReadActionsV1();
  Result MapActions(const TB& tb, std::int16_t count, std::int32_t size, std::vector<tAction>& list);
  Result ClearActions();
  Result BuildList(std::vector<tAction>& list, std::int16_t count, std::int32_t size, TB& bytes);
  Result SendByVersion(const char* operation);
  Result EnsureRead();

  bool isRead_ = false;
  std::int16_t version_ = 0;
  std::int16_t inputNb_ = 0;
  std::int16_t outputNb_ = 0;
  std::vector<tAction> inputs_;
  std::vector<tAction> outputs_;
};

// The line-form parse without reporting: 0, or ZAQ_E_BAD_TEXT for an unknown
// type text (aAction unchanged). Byte fields above 255 are run-time failures.
ZAQ_API Result ParseActionLine(const std::string& line, tAction& aAction);

// Why the entry's line form would not read back as the entry (its target's
// name holds ';', CR or LF), or "" when it would. Such an entry is never
// shown as a line: GetOneActionString fails with ZAQ_E_INCONSISTENT.
ZAQ_API std::string LinkNameFault(const tAction& aAction);

}  // namespace zaq
