#include "zaqctl/App.h"

#include <iostream>

#include "zaqctl/Commands.h"
#include "zaqctl/Output.h"

namespace zaqctl {

void Context::WithSession(const std::function<int(Session&)>& body) {
  auto session = Session::Open(options, *err);
  if (!session) {
    status = kExitFailure;
    return;
  }
  try {
    status = body(*session);
  } catch (const zaq::RunTimeError& e) {
    // A run-time failure of the component ends the command with its number.
    status = RunTimeFailure(e, *err);
  }
  const int saved = session->Finish(*err);
  if (status == 0) status = saved;
  if (options.stats) session->PrintStats(*err);
}

int Run(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  return Run(argc, argv, out, err, std::cin);
}

int Run(int argc, const char* const* argv, std::ostream& out, std::ostream& err, std::istream& in) {
  Context context;
  context.out = &out;
  context.err = &err;
  context.in = &in;
  CLI::App app{"zaqctl: maintain a broadcast audio processor (a built-in demo unit or a unit image file)",
               "zaqctl"};
  app.require_subcommand(1);
  app.add_option("--unit", context.options.unit,
                 "unit to work on: a built-in unit (demo, demo-type1, demo-type0, demo-legacy) or a unit "
                 "image file; changes are saved back to an image file")
      ->capture_default_str();
  app.add_flag("--json", context.options.json, "print results as JSON");
  app.add_option("--table-key", context.options.tableKey,
                 "key of the password, action and scheduler file images (overrides ZAQ_TABLE_KEY)");
  app.add_option("--app-dir", context.options.appDir,
                 "the host's own folder: the legacy checks keep CFGFiles there, and CFGFiles/<project "
                 "type>.txt describes a legacy product (default: $ZAQ_HOME, else $XDG_DATA_HOME/zaq, "
                 "else ~/.local/share/zaq)");
  app.add_option("--describe", context.options.describe,
                 "description file for a unit that keeps none (legacy generation): its keys are added "
                 "after identification, e.g. VirtualTableLoc and VirtualTableAdr")
      ->check(CLI::ExistingFile);
  app.add_flag("--stats", context.options.stats,
               "print on stderr, when the command ends, its link calls by member, the bytes read and written "
               "and the time the calls took");
  app.add_option("--link-delay", context.options.linkDelayMs,
                 "make every call of the simulated unit wait MS milliseconds, as a real link's round trip does "
                 "(see the cost with --stats)")
      ->type_name("MS")
      ->check(CLI::Range(0, 60000));
  app.footer(
      "Examples:\n"
      "  zaqctl info                        identify the default demo unit\n"
      "  zaqctl --unit demo-legacy info --json   identify the legacy demo unit, as JSON\n"
      "  zaqctl unit create --from demo my.zaqunit && zaqctl --unit my.zaqunit info\n"
      "  zaqctl --unit my.zaqunit files ls \\PCInfo      list a folder of the PC file table\n"
      "  zaqctl --unit my.zaqunit vars get Output_Level read a variable from the unit\n"
      "  zaqctl --unit my.zaqunit presets backup ./bak  save every user preset to a folder\n"
      "Every command has its own --help, with examples.");
  AddInfoCommand(app, context);
  AddUnitCommands(app, context);
  AddFatCommands(app, context);
  AddFilesCommands(app, context);
  AddVarsCommands(app, context);
  AddPasswordsCommands(app, context);
  AddSettingsCommands(app, context);
  AddPresetsCommands(app, context);
  AddActionsCommands(app, context);
  AddScheduleCommands(app, context);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    out << app.help();
    return kExitOk;
  } catch (const CLI::CallForAllHelp& e) {
    out << app.help("", CLI::AppFormatMode::All);
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    // Help asked of a subcommand arrives here too, with exit code 0.
    if (e.get_exit_code() == 0) {
      app.exit(e, out, err);
      return kExitOk;
    }
    app.exit(e, out, err);
    return kExitUsage;
  }
  return context.status;
}

int Main(int argc, char** argv) { return Run(argc, argv, std::cout, std::cerr); }

}  // namespace zaqctl
