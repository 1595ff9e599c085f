// SPDX-License-Identifier: Apache-2.0
// The whole unit read into a snapshot, in one contact: one identification,
// one load of the variable table, and each table and page read once
// (docs/FORMATS.md, "Snapshot folder").
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "zaq/services/Types.h"
#include "zaq/vars/DSPVars.h"
#include "zaqctl/session/Session.h"
#include "zaqctl/snapshot/SnapshotFolder.h"

namespace zaqctl {

// The items of a snapshot taken from the unit of `session`, and its
// identity; the exit status (the failure printed on `err`).
int TakeSnapshot(Session& session, Snapshot& out, std::ostream& err);

// Lines "NAME = HEX BYTES" of a group's values: one variable a line, in
// the group's table order; a variable that lies past `values` is left out.
std::string ValuesText(const zaq::DSPVars& table, const std::string& group, const zaq::TB& values);

// "files/PCInfo/PCInfo.txt" for "\PCInfo\PCInfo.txt", and back (false for
// an item path that is none of a file of the table).
std::string FileItemPath(const std::string& unitPath);
bool UnitPathOfItem(const std::string& itemPath, std::string& unitPath);

}  // namespace zaqctl
