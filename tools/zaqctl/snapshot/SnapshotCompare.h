// SPDX-License-Identifier: Apache-2.0
// How two snapshots differ, in the terms of the unit: a preset's variable
// with both values, a table entry with both lines, a settings group's
// variable, a file added, removed or changed, the password table (never its
// text). Items are compared by meaning where their bytes could differ
// without a change: the password images are opened and their plain tables
// compared in memory.
#pragma once

#include <string>
#include <vector>

#include "zaqctl/output/Output.h"
#include "zaqctl/snapshot/SnapshotFolder.h"

namespace zaqctl {

struct SnapshotDifference {
  // "identity", "presets", "actions", "schedule", "settings", "passwords",
  // "files" or "items" (an item no other area takes in hand: compared byte
  // by byte).
  std::string area;
  // What differs: "\Morning\Drive", "input entry 3", "Settings",
  // "\PCInfo\Notes.txt"; "" for the password table.
  std::string subject;
  // The variable, field or part of the subject ("Output_Level", "flags");
  // "" when the subject differs as a whole.
  std::string name;
  // "added" (in B only), "removed" (in A only) or "changed".
  std::string change;
  // The values in A and B; "" for none or for what is never shown.
  std::string a, b;
};

// Every difference from `a` to `b`, in the order of the areas above. The
// password images are opened with `tableKey`.
std::vector<SnapshotDifference> CompareSnapshots(const Snapshot& a, const Snapshot& b, const std::string& tableKey);

// One line for people: "preset \Drive, variable Gain: 00 01 -> 00 02", the
// value in A first; `aName` and `bName` say what A and B are ("the
// snapshot", "the unit") where one side alone has the subject.
std::string DifferenceText(const SnapshotDifference& d, const std::string& aName, const std::string& bName);
Json DifferenceJson(const SnapshotDifference& d, const std::string& aName, const std::string& bName);

}  // namespace zaqctl
