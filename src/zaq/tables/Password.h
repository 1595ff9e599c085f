// SPDX-License-Identifier: Apache-2.0
// The unit's password table: a fixed number of typed passwords, each in force
// or not, some with a list of derogations (named exemptions, each granted or
// not). Where the table lies and how large its areas are comes from the
// unit's description (the Pwd* keys); descriptions that predate those keys get
// a built-in one. The table travels to the PC only as an encrypted image
// sealed with the table file key. Published members come first, in the
// published order.
//
// A description that cannot describe a table (no password, a type or
// derogation list shorter than its count, a derogation table naming no
// password, areas that do not fit 16 bits) is the run-time failure: the
// operation stops before anything is written and nothing is reported.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zaq/Export.h"
#include "zaq/frame/IPresetPassword.h"
#include "zaq/frame/MachineLink.h"
#include "zaq/services/Types.h"

namespace zaq {

struct ZAQ_API tDerog {
  std::string Name;     // identifier, "Derog_AnaIn"
  std::string Caption;  // label for people, "Analog Input Level"
  bool Allowed = false;
};

struct ZAQ_API tPassword {
  std::string Name;  // password type, "Broadcaster"
  bool Active = false;
  // Bytes of the password, one per character; read from the unit it is
  // always 4 characters with its 0 padding.
  std::string Value;
  // Only the first DerogCount entries of Derogs count; Derogs is never empty.
  std::int16_t DerogCount = 0;
  std::vector<tDerog> Derogs{tDerog{}};
};

class ZAQ_API PassWord : public LinkedObject, public IPresetPassword {
 public:
  PassWord() { ResetRead(); }
  const char* TypeName() const override { return "Password"; }

  // ---- Published interface ----
  void Destroy() { DetachMachine(); }
  void SetLink(const std::shared_ptr<MachineLink>& aMachine);
  // Back to the unread state; the cached derogation texts go too. Version stays.
  Result ResetRead();
  Result ReadPasswords();
  // The encrypted PC file image of the table (read first when unread).
  Result SaveToFile(TB& tb);
  // Merges an encrypted PC file image into the table, then writes the table
  // to the unit. Memory is changed before the write, so a failed write
  // leaves memory and unit different until the next read.
  Result LoadFromFile(TB& tb);
  // aPwd = the Value of the first password of type aPwdID when in force, ""
  // when not; ZAQ_E_NO_PASSWORD (aPwd unchanged) when there is no such type.
  Result GetPassword(std::string& aPwd, const std::string& aPwdID = "Preset") override;

  // ---- For the component's own classes ----
  // The version choice of ReadPasswords picks version 0, the table of the
  // legacy generation, which this system does not read.
  bool LegacyTable() const override;

  // ---- Beside the published interface, for hosts and tests ----
  bool IsRead() const { return isRead_; }
  std::int16_t Version() const { return version_; }
  std::int16_t PwdCount() const { return pwdCount_; }
  // The table in the unit's order; one empty record while unread.
  const std::vector<tPassword>& Passwords() const { return passwords_; }
  // Derogation description text of each derogation table ("" = not loaded).
  const std::vector<std::string>& DerogTexts() const { return derogTexts_; }

  // Gives the first password of type aPwdID the text aValue, in force unless
  // aValue is empty, in memory only (the table's writer puts it on the unit).
  // Reads first when unread. A text holding CR or LF could not be shown in
  // the image: ZAQ_E_BAD_TEXT, and the table is left as it was. No such
  // type: ZAQ_E_NO_PASSWORD.
  Result SetPassword(const std::string& aPwdID, const std::string& aValue);

  // Image and unit writing, for hosts that edit the table. A password whose
  // type or text holds CR or LF has no image line: ZAQ_E_INCONSISTENT naming
  // its type, and no image (tb is left one byte long).
  Result BuildFileImage(TB& tb) const;
  Result ParseFileImage(TB& tb);
  // The image's text before encryption (lines ended by CR), and its reading:
  // for a host that edits lines in memory. The text holds the passwords in
  // clear: a host must never store or print it; files get BuildFileImage.
  Result ImageText(std::string& text) const;
  Result ApplyImageText(const std::string& text);
  Result SendDataToProcessorV0();
  Result SendDataToProcessorV2();

  // SaveToFile / LoadFromFile with the image kept in a PC file; codes of the
  // host's file tools are returned as they are.
  Result SaveToPCFile(const std::string& path);
  Result LoadFromPCFile(const std::string& path);

 private:
  // The geometry of a version 2 table, read from the description and checked.
  struct Layout {
    std::uint8_t loc = 0;
    std::int32_t adr = 0;
    std::int16_t securitySize = 0;
    std::int16_t count = 0;
    std::vector<std::string> types;
    std::int16_t size = 0;
    std::int16_t derogCount = 0;
    std::vector<std::int16_t> derogTypes;
    std::int16_t derogSize = 0;
    std::int16_t validSize = 0;
    std::int16_t total = 0;
  };
  Layout ReadLayout(bool withTypes) const;

  Result DefaultInitV0();
  Result DefaultInitV2();
  Result ReadPasswordV0();
  Result ReadPasswordV2();
  Result ParseDerogList(std::string text, std::vector<tDerog>& derogs, std::int16_t& count) const;
  Result ClearPasswords();
  // The image lines after the count checks and the clearing.
  Result ParseImageLines(std::string text);

  bool isRead_ = false;
  std::int16_t version_ = 0;
  std::int16_t pwdCount_ = 0;
  std::vector<tPassword> passwords_;
  std::vector<std::string> derogTexts_;
};

// The name clients know the class by.
using Password = PassWord;

}  // namespace zaq
