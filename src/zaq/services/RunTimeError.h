// SPDX-License-Identifier: Apache-2.0
// The run-time failure: data that cannot be handled (a number that does not fit,
// an index out of range, a missing object) raises it, carrying the failure
// number that the reporting operations pass to the error sink.
#pragma once

#include <stdexcept>
#include <string>

#include "zaq/Export.h"

namespace zaq {

enum RunTimeNumber : int {
  kRtInvalidCall = 5,        // invalid procedure call or argument
  kRtOverflow = 6,           // a value does not fit its type
  kRtOutOfMemory = 7,
  kRtSubscript = 9,          // subscript (index, position) out of range
  kRtTypeMismatch = 13,      // a value of the wrong kind
  kRtObjectNotSet = 91,      // an object reference that is not set
  kRtInvalidUseOfNull = 94,  // a null value where a value is needed
};

class ZAQ_API RunTimeError : public std::runtime_error {
 public:
  RunTimeError(int number, const std::string& what) : std::runtime_error(what), number_(number) {}
  int Number() const { return number_; }

 private:
  int number_;
};

// Throws RunTimeError with `number` unless `condition` holds.
inline void Require(bool condition, int number, const char* what) {
  if (!condition) throw RunTimeError(number, what);
}

}  // namespace zaq
