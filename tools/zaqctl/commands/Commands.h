// SPDX-License-Identifier: Apache-2.0
// The subcommands of zaqctl. Each Add* registers one command group on the
// application; the command runs against a Session opened from the global
// options and returns the process exit status.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "zaq/fat/FAT.h"
#include "zaq/services/RunTimeError.h"
#include "zaqctl/output/Output.h"
#include "zaqctl/session/Session.h"

namespace zaqctl {

struct Context {
  GlobalOptions options;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  std::istream* in = nullptr;
  int status = kExitOk;
  // A session that outlives the command (the console's): the command runs
  // on it, and a changed unit image is saved when the command ends.
  Session* shared = nullptr;
  // The command the line names ("presets rm") and its words after it but
  // for the global options (which hold the unit's keys or where they are):
  // what the change log records of it.
  std::string command;
  std::vector<std::string> arguments;
  // What the command changed on the unit, by kind and name, for the change
  // log: Changed("preset", "\\Evening Jazz"). Names only, never a secret.
  Json changed = Json::array();
  void Changed(const std::string& what, const std::string& name);
  // The PC folder a copy of the unit goes to (presets backup, snapshot
  // save, as the command line gave it): once the command succeeds it is
  // recorded as the unit's last copy.
  std::string copiedTo;
  // Opens the session, runs `body` on it and finishes (saving a changed unit).
  // A run-time failure of the component is printed and ends the command.
  // A command that wrote to a unit (any writing call of the link) is
  // appended to the unit's change log, whatever its exit status.
  void WithSession(const std::function<int(Session&)>& body);
};

// Numbers on the command line: decimal or 0x-hexadecimal, within [min, max].
CLI::Validator NumberIn(long long min, long long max);
// The name among `names` that `name` is nearest to, counting the characters
// to change, add or remove (a change of case only counts as none); empty
// when the nearest differs in more than a third of its characters (at least
// two), which no longer reads as a slip.
std::string NearestName(const std::string& name, const std::vector<std::string>& names);
// After a sealed PC file image of the password, action or scheduler table
// (`table`: "the password table", ...) did not load: what may be wrong.
void ImageHint(zaq::Result result, const std::string& table, std::ostream& err);
// Prints a run-time failure that escaped the component (`what` failed, the
// number, name, meaning and what it said) and returns exit status 1.
int RunTimeFailure(const zaq::RunTimeError& e, std::ostream& err, const std::string& what = "");

// What a loaded file table shows of a change cut short: whether it carries
// one, the files that may be damaged, this host's record of it and what the
// load did ("change" of files check and fat show, docs/JSON.md).
Json ChangeState(const zaq::FAT& fat);
// The same as lines of text, after a table's integrity lines.
void PrintChangeState(const Json& state, std::ostream& out);

// What a command line (its words without "zaqctl") names: the command
// ("presets backup", "" for none), the global options it gives ("--unit"),
// whether the command only reads the unit, and the whole message when a
// word names no command.
struct LineShape {
  std::string command;
  std::vector<std::string> globals;
  bool readsOnly = false;
  std::string unknown;
};
LineShape ShapeOf(CLI::App& app, const std::vector<std::string>& words);

void AddInfoCommand(CLI::App& app, Context& context);
void AddVarsCommands(CLI::App& app, Context& context);
void AddPasswordsCommands(CLI::App& app, Context& context);
void AddSettingsCommands(CLI::App& app, Context& context);
void AddPresetsCommands(CLI::App& app, Context& context);
void AddActionsCommands(CLI::App& app, Context& context);
void AddScheduleCommands(CLI::App& app, Context& context);
void AddUnitCommands(CLI::App& app, Context& context);
void AddFatCommands(CLI::App& app, Context& context);
void AddFilesCommands(CLI::App& app, Context& context);
void AddServeCommand(CLI::App& app, Context& context);
void AddConsoleCommand(CLI::App& app, Context& context);
void AddBatchCommand(CLI::App& app, Context& context);
void AddLogCommand(CLI::App& app, Context& context);
// snapshot save, verify and diff (tools/zaqctl/snapshot/).
void AddSnapshotCommands(CLI::App& app, Context& context);
// snapshot restore, on the snapshot command group.
void AddSnapshotRestoreCommand(CLI::App& snapshot, Context& context);

}  // namespace zaqctl
