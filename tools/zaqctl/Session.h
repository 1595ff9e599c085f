// One zaqctl run's connection to a unit: the simulated unit (a built-in demo
// unit or a unit image file), the Machine with its device link and host
// object, and the rendering of failures.
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame/Machine.h"
#include "frame/services/HostObject.h"
#include "sim/SimUnit.h"

namespace zaqctl {

struct GlobalOptions {
  std::string unit = "demo";
  bool json = false;
  std::optional<std::string> tableKey;
};

// The host object of zaqctl: records every report for the failure message.
class Host : public zaq::UpgradeHost {
 public:
  zaq::ErrorSink* Error() override { return &sink_; }
  const std::vector<zaq::ErrorReport>& Reports() const { return sink_.Reports(); }

 private:
  zaq::RecordingErrorSink sink_;
};

class Session {
 public:
  // Opens the unit named by the options; on failure prints why and returns nullptr.
  static std::unique_ptr<Session> Open(const GlobalOptions& options, std::ostream& err);
  ~Session();

  zaq::Machine& Machine() { return *machine_; }
  zaq::sim::SimUnit& Unit() { return *unit_; }
  const GlobalOptions& Options() const { return options_; }
  bool FromFile() const { return fromFile_; }
  // Every report the component made in this run, oldest first.
  const std::vector<zaq::ErrorReport>& Reports() const;

  // Prints the failure of `result` (the class that reported it, the code in
  // hex with its name and meaning, and the text) and returns exit status 1.
  int Fail(zaq::Result result, std::ostream& err) const;
  // Saves the unit back to its image file when a command changed it; the
  // exit status of the run.
  int Finish(std::ostream& err);

 private:
  Session() = default;
  GlobalOptions options_;
  bool fromFile_ = false;
  std::shared_ptr<zaq::sim::SimUnit> unit_;
  std::shared_ptr<Host> host_;
  std::shared_ptr<zaq::Machine> machine_;
};

// "Machine: ZAQ_E_UNIDENTIFIED (0x80040019): meaning" and the text, for stderr.
std::string RenderFailure(zaq::Result result, const std::vector<zaq::ErrorReport>& reports);

}  // namespace zaqctl
