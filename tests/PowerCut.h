// SPDX-License-Identifier: Apache-2.0
// Power cuts at every write of a change: the writes a change stores, a run
// of the change for each cut point, and the outcomes of the runs grouped
// for a report. A run sets the cut on its own unit (PowerCutAfterWrites),
// as only it knows which unit the change reaches.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zaq/sim/SimUnit.h"

namespace zaq::testing {

// The writes `unit` has stored: the calls a power cut counts.
inline std::uint64_t StoredWrites(const sim::SimUnit& unit) {
  return unit.Counters("WWrite").calls + unit.Counters("Copy").calls + unit.Counters("CopyTBToZAQData").calls;
}

// Runs `run(cut)` for every cut from 0 to `last` (none when `last` is
// negative); stops at the first fatal failure, as a loop in the test would.
inline void CutAfterEachWrite(std::int64_t last, const std::function<void(int cut)>& run) {
  for (std::int64_t cut = 0; cut <= last; ++cut) {
    run(static_cast<int>(cut));
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Runs a change cut short after 0, 1, 2 ... writes until it runs to its
// end with the power on, at most `limit` times. `run(cut)` starts the change
// afresh on `unit` (which it may replace) with the cut set; then the cut is
// cleared (ClearFaults) and `check(cut, finished)` looks at what survived.
// True when a run ended with the power on.
inline bool CutUntilFinished(int limit, const std::shared_ptr<sim::SimUnit>& unit,
                             const std::function<void(int cut)>& run,
                             const std::function<void(int cut, bool finished)>& check) {
  for (int cut = 0; cut < limit; ++cut) {
    run(cut);
    if (::testing::Test::HasFatalFailure()) return false;
    const bool finished = !unit->PowerIsCut();
    unit->ClearFaults();
    check(cut, finished);
    if (::testing::Test::HasFatalFailure() || finished) return finished;
  }
  return false;
}

// "0 old | 1-12 cut short | 13 new": the cut points grouped by outcome.
inline std::string CutSummary(const std::vector<std::string>& outcomes) {
  std::string text;
  for (std::size_t k = 0; k < outcomes.size();) {
    std::size_t end = k;
    while (end + 1 < outcomes.size() && outcomes[end + 1] == outcomes[k]) ++end;
    text += (text.empty() ? "" : " | ") + std::to_string(k) + (end > k ? "-" + std::to_string(end) : "") + " " +
            outcomes[k];
    k = end + 1;
  }
  return text;
}

}  // namespace zaq::testing
