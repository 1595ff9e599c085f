// SPDX-License-Identifier: Apache-2.0
// The host object (`Upgrade`) and its error sink. The host implements both;
// every failure the component detects itself goes to `Error().SetError` with
// the reporting object, the code and the text, and the number the sink hands
// back becomes the failing operation's result.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "zaq/Export.h"
#include "zaq/services/Types.h"

namespace zaq {

// Anything that can report: every class of the component names its type.
class ZAQ_API ReportingObject {
 public:
  virtual ~ReportingObject() = default;
  virtual const char* TypeName() const = 0;
};

class ZAQ_API ErrorSink {
 public:
  virtual ~ErrorSink() = default;
  // Receives one report; returns the code the failing operation is to return.
  virtual Result SetError(const ReportingObject& source, Result& code, std::string& text) = 0;
};

class ZAQ_API UpgradeHost {
 public:
  virtual ~UpgradeHost() = default;
  // The error sink; a host without one makes every report a run-time failure.
  virtual ErrorSink* Error() = 0;
};

struct ZAQ_API ErrorReport {
  std::string source;  // type name of the reporting object
  Result code = 0;
  std::string text;
};

// A sink that records every report and returns its code unchanged.
class ZAQ_API RecordingErrorSink : public ErrorSink {
 public:
  Result SetError(const ReportingObject& source, Result& code, std::string& text) override {
    reports_.push_back({source.TypeName(), code, text});
    return code;
  }
  const std::vector<ErrorReport>& Reports() const { return reports_; }
  void Clear() { reports_.clear(); }

 private:
  std::vector<ErrorReport> reports_;
};

// The default host object: a recording sink.
class ZAQ_API DefaultUpgrade : public UpgradeHost {
 public:
  ErrorSink* Error() override { return &sink_; }
  RecordingErrorSink& Sink() { return sink_; }

 private:
  RecordingErrorSink sink_;
};

}  // namespace zaq
