// The subcommands of zaqctl. Each Add* registers one command group on the
// application; the command runs against a Session opened from the global
// options and returns the process exit status.
#pragma once

#include <functional>
#include <iosfwd>

#include <CLI/CLI.hpp>

#include "frame/services/RunTimeError.h"
#include "zaqctl/Session.h"

namespace zaqctl {

struct Context {
  GlobalOptions options;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  std::istream* in = nullptr;
  int status = 0;
  // Opens the session, runs `body` on it and finishes (saving a changed unit).
  // A run-time failure of the component is printed and ends the command.
  void WithSession(const std::function<int(Session&)>& body);
};

// Numbers on the command line: decimal or 0x-hexadecimal, within [min, max].
CLI::Validator NumberIn(long long min, long long max);
// Prints a run-time failure that escaped the component (number, name,
// meaning and what it said) and returns exit status 1.
int RunTimeFailure(const zaq::RunTimeError& e, std::ostream& err);

void AddInfoCommand(CLI::App& app, Context& context);
void AddVarsCommands(CLI::App& app, Context& context);
void AddPasswordsCommands(CLI::App& app, Context& context);
void AddSettingsCommands(CLI::App& app, Context& context);
void AddPresetsCommands(CLI::App& app, Context& context);
void AddActionsCommands(CLI::App& app, Context& context);
void AddUnitCommands(CLI::App& app, Context& context);
void AddFatCommands(CLI::App& app, Context& context);
void AddFilesCommands(CLI::App& app, Context& context);

}  // namespace zaqctl
