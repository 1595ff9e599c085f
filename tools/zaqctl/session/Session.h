// SPDX-License-Identifier: Apache-2.0
// One zaqctl run's connection to a unit: the simulated unit (a built-in demo
// unit or a unit image file) or a unit served over the network, the Machine
// with its device link and host object, and the rendering of failures.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zaq/machine/Machine.h"
#include "zaq/frame/Variant.h"
#include "zaq/services/HostObject.h"
#include "zaq/sim/SimUnit.h"

namespace zaq::net {
class NetLink;
}

namespace zaqctl {

class ImageLock;

struct GlobalOptions {
  std::string unit = "demo";
  bool json = false;
  std::optional<std::string> tableKey;
  // The host's own folder (Machine.AppPath): where the legacy configuration
  // checks keep "CFGFiles" and where descriptions of legacy products are
  // looked up. Empty: $ZAQ_HOME, else $XDG_DATA_HOME/zaq, else
  // $HOME/.local/share/zaq.
  std::string appDir;
  // A description file for a unit that keeps none (the legacy generation).
  std::optional<std::string> describe;
  // Print the link calls of the run on stderr when it ends.
  bool stats = false;
  // Milliseconds every call of the simulated unit waits, as a real link does.
  int linkDelayMs = 0;
  // Seconds to wait for a unit image file another run is using, or for a
  // served unit another session holds.
  int waitSeconds = 5;
  // A served unit (zaq://HOST:PORT): its key file (else $ZAQ_UNIT_KEY) and
  // the seconds each call may take.
  std::string unitKey;
  double timeoutSeconds = 5;
  // Notes on stderr that only some runs want (-v; info always gives them).
  bool verbose = false;
  // Set by the command, not the command line: it only reads the unit, so
  // it shares the image file with other runs that only read.
  bool readOnly = false;
};

// The unit's description file in its PC file table.
inline const std::string kDescriptionPath = "\\PCInfo\\PCInfo.txt";

// "17, 18, 19, 20": a store's page list; "none" when it is empty.
std::string PageList(const zaq::Variant& pages);

// The host folder the options name, or the default one.
std::string AppDirOf(const GlobalOptions& options);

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
  const GlobalOptions& Options() const { return options_; }
  bool FromFile() const { return fromFile_; }
  // The unit is served over the network (--unit zaq://HOST:PORT).
  bool Served() const { return net_ != nullptr; }
  // When the session took the unit (its image's lock, a served unit's
  // session): ISO 8601 UTC.
  const std::string& Since() const { return since_; }
  // The simulated unit of a built-in unit or a unit image file (its fault
  // plan is how tests make the link fail); nullptr for a served unit.
  zaq::sim::SimUnit* Simulated() const { return unit_.get(); }
  // The link's calls of this run by member, whichever link it is.
  zaq::sim::SimUnit::Counter Counters(const std::string& member) const;
  // The calls of every member of the link so far (none left out), and
  // how many of them wrote to the unit (WWrite, Copy, CopyTBToZAQData).
  std::map<std::string, std::uint64_t> CallCounts() const;
  std::uint64_t WriteCalls() const;
  // Identify has succeeded (a unit of the legacy generation or without its
  // description file carried on).
  bool Identified() const { return identified_; }
  // The object the link hands the component for its progress calls.
  void SetProgressControl(std::shared_ptr<zaq::ProgressControl> control, const std::string& member);
  // Identifies the unit, once per run. A unit of the legacy generation
  // keeps no description file (its flat file table cannot hold
  // "\PCInfo\PCInfo.txt"): its identification ends with 0x80040019 once
  // the tables are set up, and the run carries on with those, adding the
  // host's description of the product (--describe, the host folder's
  // CFGFiles/<project type>.txt, or the built-in one). A current unit whose
  // table has lost the file ends the same way; the run carries on with the
  // description --describe gives, else fails saying how to give one back.
  // On failure prints it and returns exit status 1.
  int Identify(std::ostream& err);
  // Identify, then load the variable table.
  int IdentifyWithVars(std::ostream& err);
  // "Tone Shaper @ FM": the product and its sub-name as identification
  // names them (UTF-8), or "" before it.
  std::string Product() const;
  // The unit keeps its PC files in the legacy flat table (after Identify).
  bool LegacyFiles() const;
  // Where the description of a legacy unit came from ("" for a current unit).
  const std::string& HostDescription() const { return hostDescription_; }

  // Every report the component made in this run, oldest first.
  const std::vector<zaq::ErrorReport>& Reports() const;

  // Prints the failure of `result`: `what` failed (the variable, preset,
  // file, table or location it worked on), the class that reported it, the
  // code in hex with its name and meaning, and the text; returns exit
  // status 1.
  int Fail(zaq::Result result, std::ostream& err, const std::string& what = "") const;
  // Saves the unit back to its image file when a command changed it (a
  // built-in unit keeps no change: a note says so); the exit status of the
  // run.
  int Finish(std::ostream& err);
  // Saves what the commands since the last save changed, as Finish does,
  // and keeps the session open (the console saves after every request).
  int SaveChanges(std::ostream& err);
  // What Ctrl-C leaves of the unit before the command ends: "the unit image
  // 'my.zaqunit' is unchanged", or "" for a built-in unit.
  std::string UnchangedNote() const;
  // The link calls of the run by member, those that failed, the bytes read
  // and written and the calls' time, for --stats.
  void PrintStats(std::ostream& err) const;
  // The same figures as a JSON document (the console's "console stats").
  nlohmann::ordered_json StatsJson() const;

 private:
  Session() = default;
  GlobalOptions options_;
  bool fromFile_ = false;
  bool identified_ = false;
  // The write calls the image file held when it was last saved, and whether
  // the note that a built-in unit keeps no change was given.
  std::uint64_t savedWrites_ = 0;
  bool builtInNoted_ = false;
  std::string hostDescription_;
  std::string since_;
  // After identification ended with 0x80040019: the PC file table is a
  // current one that loads and lacks the description file.
  bool DescriptionMissing() const;
  int CarryOnLegacy(std::ostream& err);
  int CarryOnWithoutDescription(std::ostream& err);
  // Reads the file hostDescription_ names; false with the failure said.
  bool ReadHostDescription(std::string& text, std::ostream& err) const;
  int AddHostDescription(const std::string& text, std::ostream& err);
  // Saves a changed image; `goOn`: the session goes on and keeps the image
  // locked.
  int Save(std::ostream& err, bool goOn);
  // Opens the link to a served unit; false when it failed (said on `err`).
  bool Connect(std::ostream& err);

  std::shared_ptr<zaq::sim::SimUnit> unit_;  // a built-in unit or an image file
  std::shared_ptr<zaq::net::NetLink> net_;    // or a served unit
  std::shared_ptr<Host> host_;
  std::shared_ptr<zaq::Machine> machine_;
  std::unique_ptr<ImageLock> lock_;
};

// "zaqctl: failed: identifying the unit: Machine: ZAQ_E_UNIDENTIFIED
// (0x80040019): meaning" and the text, for stderr. `what` names what failed;
// without it the line starts with the class.
std::string RenderFailure(zaq::Result result, const std::vector<zaq::ErrorReport>& reports,
                          const std::string& what = "");

}  // namespace zaqctl
