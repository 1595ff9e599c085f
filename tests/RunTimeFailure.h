// SPDX-License-Identifier: Apache-2.0
// The run-time failure number a call raises, for tests of bad input.
#pragma once

#include "zaq/services/RunTimeError.h"

namespace zaq::testing {

// Runs `f` and returns the run-time failure number it raised, or -1 when it
// raised none.
template <typename F>
int FailureOf(F&& f) {
  try {
    f();
  } catch (const RunTimeError& e) {
    return e.Number();
  }
  return -1;
}

}  // namespace zaq::testing
