// SPDX-License-Identifier: Apache-2.0
// The checks of the three configuration files a unit of the legacy
// generation keeps in its flat PC file table: the variable table "VARSTAB",
// the display table "AFFICHAGE" and the hardware register table "HARDREGS".
// Each file must carry its identifier and a format version of 01 or 02; the
// version text that follows is kept in the public texts.
//
// Every FATOld makes one of these, linked to itself, and ends it with its
// own Destroy. The link is not owning: the table owns this object. Nothing
// here reports to the host's error sink; a failed check shows only as false.
#pragma once

#include <string>

#include "zaq/Export.h"
#include "zaq/services/HostObject.h"

namespace zaq {

class FATOld;

class ZAQ_API ObsoleteFunctions : public ReportingObject {
 public:
  const char* TypeName() const override { return "ObsoleteFunctions"; }

  // ---- Published interface ----
  std::string VARTABBINARY() const { return vartabBinary_; }
  void VARTABBINARY(const std::string& value) { vartabBinary_ = value; }
  std::string AFFICHAGEBINARY() const { return affichageBinary_; }
  void AFFICHAGEBINARY(const std::string& value) { affichageBinary_ = value; }
  std::string HOSTTABBINARY() const { return hostTabBinary_; }
  void HOSTTABBINARY(const std::string& value) { hostTabBinary_ = value; }
  // Releases the file-table link.
  void Destroy() { table_ = nullptr; }
  // Loads the linked table again at its own location (it stays there), makes
  // the folder CFGFiles in the component's installation folder when it is
  // missing, and checks all three files; true when each passes.
  bool CheckPCFilesInFat();
  // Checks the head of the file ZAQFileName against Identif and, when it
  // passes, puts its version text in Version.
  bool GetPCFileVersion(const std::string& ZAQFileName, const std::string& Identif, std::string& Version);

  // ---- Beside the published interface, for hosts and tests ----
  // The folder the configuration files go to on the PC: <AppPath>/CFGFiles,
  // or "" when the host has given no installation folder.
  std::string CFGFilesFolder() const;

 private:
  friend class FATOld;
  FATOld& Table() const;

  FATOld* table_ = nullptr;  // set by the owning table, cleared when it ends
  std::string vartabBinary_, affichageBinary_, hostTabBinary_;
};

}  // namespace zaq
