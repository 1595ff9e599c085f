// SPDX-License-Identifier: Apache-2.0
// What the parts of zaqctl files share: the unit paths the commands take,
// and the table a command works on.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "zaq/fat/FAT.h"
#include "zaq/services/RunTimeError.h"
#include "zaqctl/output/Output.h"
#include "zaqctl/session/Session.h"

namespace zaqctl::files {

inline std::string Hex2(int value) { return Hex(value & 0xFF, 2); }

// ---- Paths ----

// A unit path from the user's UTF-8 text: forward slashes become
// backslashes, the leading backslash may be left out, and a folder may end
// with a backslash. Empty when the text cannot be a path; `why` says why.
// `creating` adds the limits of the table's name fields.
std::string UnitPath(const std::string& input, bool folder, bool creating, std::string& why);
// The name after the last backslash, for display.
std::string LastName(const std::string& path);

// ---- The table a command works on ----

struct TableOptions {
  std::string table = "pc";
};

void AddTableOption(CLI::App* command, TableOptions& o);

// One command's view of a table: failures are rendered from the reports made
// since the last Mark, so that an earlier report of the same code (the end
// of an enumeration, say) is never shown as the cause.
class Table {
 public:
  Table(Session& session, std::ostream& err) : session_(session), err_(err) {}

  // Identifies the unit and picks the table; `allowUnpacked` accepts a table
  // that loads but whose data is not packed (for the integrity check).
  int Open(const std::string& which, bool allowUnpacked = false);
  zaq::FAT& Fat() { return *fat_; }
  const zaq::FatModel& Model() const { return fat_->Model(); }
  const std::string& Name() const { return name_; }
  void Mark() { mark_ = session_.Reports().size(); }
  std::vector<zaq::ErrorReport> ReportsSinceMark() const {
    const auto& reports = session_.Reports();
    return {reports.begin() + static_cast<std::ptrdiff_t>(std::min(mark_, reports.size())), reports.end()};
  }
  // Prints the failure: the component's report of `r` when it made one,
  // otherwise `what` went wrong with the code's name and meaning.
  int Fail(zaq::Result r, const std::string& what, const std::string& hint = "") const;
  // What to do about a table that fails the integrity check.
  std::string DamagedHint() const;

  // The file of a full path: its first slot, part count, stored size and flags.
  struct FileInfo {
    int slot = -1;
    int parts = 0;
    long long size = 0;
    int flags = 0;
  };
  zaq::Result Find(const std::string& path, FileInfo& info);
  // The sub-folders of a folder, then its files, each a full path, in table order.
  zaq::Result List(const std::string& folder, std::vector<std::string>& folders,
                   std::vector<std::string>& files);

 private:
  Session& session_;
  std::ostream& err_;
  std::shared_ptr<zaq::FAT> fat_;
  std::string name_;
  std::size_t mark_ = 0;
};

int NoFolder(const Table& table, zaq::Result r, const std::string& folder);
int NoFile(const Table& table, zaq::Result r, const std::string& path);

// A command on the PC file table of a legacy unit goes to the flat table's
// own commands: `legacy` tells the caller, which then returns `status`.
int RouteLegacy(Session& session, const std::string& table, std::ostream& err, bool& legacy);

}  // namespace zaqctl::files
