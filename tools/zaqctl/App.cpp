#include "zaqctl/App.h"

#include <algorithm>
#include <iostream>
#include <numeric>
#include <stdexcept>

#include "zaqctl/Commands.h"
#include "zaqctl/Output.h"
#include "zaqctl/Interrupt.h"

#ifndef ZAQCTL_VERSION
#define ZAQCTL_VERSION "unknown"
#endif

namespace zaqctl {
namespace {

// The commands that only read the unit (info too, below): they share a
// unit image file with other runs that only read, where every other command
// holds it alone.
constexpr const char* kReadOnlyCommands[] = {
    "fat show",       "files ls",         "files tree",    "files get",      "files check",
    "vars groups",    "vars ls",          "vars get",      "vars dump",      "passwords show",
    "passwords export", "settings save",  "presets ls",    "presets show",   "presets export",
    "presets backup", "actions show",     "actions export", "actions lines", "schedule show",
    "schedule week",  "schedule export",  "schedule lines"};

std::vector<CLI::App*> Children(CLI::App& app) {
  return app.get_subcommands([](CLI::App*) { return true; });
}

CLI::App* Child(CLI::App& app, const std::string& name) {
  for (CLI::App* child : Children(app))
    if (child->get_name() == name) return child;
  return nullptr;
}

// "presets backup" -> the subcommand backup of presets.
CLI::App* Command(CLI::App& app, const std::string& path) {
  CLI::App* command = &app;
  std::size_t start = 0;
  while (command != nullptr && start < path.size()) {
    const std::size_t end = std::min(path.find(' ', start), path.size());
    command = Child(*command, path.substr(start, end - start));
    start = end + 1;
  }
  return command;
}

// A command group run without one of its commands prints its help, as
// --help does.
void HelpWhenBare(CLI::App& app, std::ostream& out, const std::string& parents = "") {
  app.require_subcommand(0, 1);
  app.callback([&app, &out, parents] {
    if (app.get_subcommands().empty()) out << app.help(parents);
  });
  const std::string path = parents.empty() ? app.get_name() : parents + " " + app.get_name();
  for (CLI::App* child : Children(app))
    if (!Children(*child).empty()) HelpWhenBare(*child, out, path);
}

std::size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The first word of the command line that should name a command and names
// none: what it is, the nearest command when one is near, or the commands
// there are. Empty when every command word is known.
std::string UnknownCommand(CLI::App& app, int argc, const char* const* argv) {
  CLI::App* current = &app;
  std::string path = "zaqctl";
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--") break;
    if (word.size() > 1 && word[0] == '-') {
      // An option given as "--unit FILE" takes the next word along.
      if (word.find('=') != std::string::npos) continue;
      for (CLI::App* level = current; level != nullptr; level = level->get_parent())
        if (const CLI::Option* option = level->get_option_no_throw(word)) {
          if (option->get_items_expected_max() > 0) ++i;
          break;
        }
      continue;
    }
    const std::vector<CLI::App*> commands = Children(*current);
    if (commands.empty()) break;
    if (CLI::App* next = Child(*current, word)) {
      current = next;
      path += " " + word;
      continue;
    }
    std::string nearest, names;
    std::size_t best = word.size();
    for (CLI::App* command : commands) {
      const std::string& name = command->get_name();
      names += (names.empty() ? "" : ", ") + name;
      const std::size_t distance = EditDistance(word, name);
      if (distance < best) {
        best = distance;
        nearest = name;
      }
    }
    std::string text = "zaqctl: '" + word + "' is not a command of " + path;
    // Near: a typing slip or two, never a word that merely shares a letter.
    if (!nearest.empty() && best <= std::max<std::size_t>(1, std::min(word.size(), nearest.size()) / 3))
      text += "; did you mean '" + path + " " + nearest + "'?";
    else
      text += " (its commands: " + names + ")";
    return text + "\nRun '" + path + " --help' for more information.\n";
  }
  return "";
}

}  // namespace

void Context::WithSession(const std::function<int(Session&)>& body) {
  std::unique_ptr<Session> own;
  if (shared == nullptr) {
    own = Session::Open(options, *err);
    if (!own) {
      status = kExitFailure;
      return;
    }
  }
  Session& session = shared != nullptr ? *shared : *own;
  try {
    status = body(session);
  } catch (const zaq::RunTimeError& e) {
    // A run-time failure of the component ends the command with its number.
    status = RunTimeFailure(e, *err);
  }
  // A shared session goes on: its image is saved and stays held.
  const int saved = own ? session.Finish(*err) : session.SaveChanges(*err);
  if (status == 0) status = saved;
  if (own && options.stats) session.PrintStats(*err);
}

int Run(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  return Run(argc, argv, out, err, std::cin);
}

int Run(int argc, const char* const* argv, std::ostream& out, std::ostream& err, std::istream& in) {
  return Run(argc, argv, out, err, in, nullptr);
}

int RunOn(Session& session, const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
          std::istream& in) {
  std::vector<const char*> argv{"zaqctl"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return Run(static_cast<int>(argv.size()), argv.data(), out, err, in, &session);
}

int Run(int argc, const char* const* argv, std::ostream& out, std::ostream& err, std::istream& in, Session* shared) {
  Context context;
  context.out = &out;
  context.err = &err;
  context.in = &in;
  context.shared = shared;
  CLI::App app{"zaqctl: maintain a broadcast audio processor (a built-in demo unit or a unit image file)",
               "zaqctl"};
  // Global options go anywhere on the line, after a command's own too.
  app.fallthrough();
  app.set_version_flag("--version", "zaqctl " ZAQCTL_VERSION, "print the version of zaqctl and exit");
  app.add_option("--unit", context.options.unit,
                 "unit to work on: a built-in unit (demo, demo-type1, demo-type0, demo-legacy), a unit "
                 "image file (changes are saved back to it) or a served unit, zaq://HOST:PORT")
      ->capture_default_str();
  app.add_option("--unit-key", context.options.unitKey,
                 "key file of a served unit (zaq://...); without it, the key line in $ZAQ_UNIT_KEY")
      ->type_name("KEYFILE");
  app.add_option("--timeout", context.options.timeoutSeconds,
                 "a served unit's every call, connecting included, fails after SECONDS without an answer")
      ->type_name("SECONDS")
      ->check(CLI::Range(0.01, 3600.0))
      ->capture_default_str();
  app.add_flag("--json", context.options.json, "print results as JSON");
  app.add_option("--table-key", context.options.tableKey,
                 "key of the password, action and scheduler file images (overrides ZAQ_TABLE_KEY)");
  app.add_option("--app-dir", context.options.appDir,
                 "the host's own folder: the legacy checks keep CFGFiles there, and CFGFiles/<project "
                 "type>.txt describes a legacy product (default: $ZAQ_HOME, else $XDG_DATA_HOME/zaq, "
                 "else ~/.local/share/zaq)");
  app.add_option("--describe", context.options.describe,
                 "description file for a unit that keeps none (legacy generation), or whose own is gone from "
                 "its PC file table: its keys are added after identification, e.g. VirtualTableLoc and "
                 "VirtualTableAdr; files put FILE /PCInfo/PCInfo.txt then gives a current unit its description back")
      ->check(CLI::ExistingFile);
  app.add_flag("--stats", context.options.stats,
               "print on stderr, when the command ends, its link calls by member, the bytes read and written "
               "and the time the calls took");
  app.add_option("--link-delay", context.options.linkDelayMs,
                 "make every call of the simulated unit wait MS milliseconds, as a real link's round trip does "
                 "(see the cost with --stats)")
      ->type_name("MS")
      ->check(CLI::Range(0, 60000));
  app.add_option("--wait", context.options.waitSeconds,
                 "when another zaqctl is using the unit image file, or another session the served unit, wait "
                 "for it at most SECONDS, then fail naming who holds it (commands that only read share a file)")
      ->type_name("SECONDS")
      ->check(CLI::Range(0, 86400))
      ->capture_default_str();
  app.add_flag("-v,--verbose", context.options.verbose,
               "notes on stderr that are otherwise left out: on a unit of the legacy generation, where "
               "the description of the product comes from (info always gives it)");
  app.footer(
      "Global options go anywhere on the line. A file argument of - is standard input or output.\n\n"
      "Examples:\n"
      "  zaqctl info                                    # identify the default demo unit\n"
      "  zaqctl --unit demo-legacy info --json          # identify the legacy demo unit, as JSON\n"
      "  zaqctl unit create --from demo my.zaqunit && zaqctl --unit my.zaqunit info\n"
      "  zaqctl --unit my.zaqunit files ls /PCInfo      # list a folder of the PC file table\n"
      "  zaqctl --unit my.zaqunit vars get Output_Level # read a variable from the unit\n"
      "  zaqctl --unit my.zaqunit presets backup ./bak  # save every user preset to a folder\n"
      "  zaqctl presets ls --json --unit my.zaqunit     # global options after the command\n"
      "  zaqctl --unit my.zaqunit --wait 30 files mkdir /Studio  # waits for another zaqctl using the image\n"
      "  zaqctl --unit demo-legacy files ls -v          # says where the legacy unit's description comes from\n"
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
  AddServeCommand(app, context);
  AddConsoleCommand(app, context);
  HelpWhenBare(app, out);
  for (const char* path : kReadOnlyCommands) {
    CLI::App* command = Command(app, path);
    // A name here that no command has would leave a reader holding its image alone.
    if (command == nullptr) throw std::logic_error(std::string("zaqctl: no command ") + path);
    command->preparse_callback([&context](std::size_t) { context.options.readOnly = true; });
  }
  // info only reads, and says where a legacy unit's description comes
  // from: the note -v gives.
  Command(app, "info")->preparse_callback([&context](std::size_t) {
    context.options.readOnly = true;
    context.options.verbose = true;
  });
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
    if (const std::string unknown = UnknownCommand(app, argc, argv); !unknown.empty()) {
      err << unknown;
      return 2;
    }
    app.exit(e, out, err);
    return kExitUsage;
  }
  return context.status;
}

int Main(int argc, char** argv) {
  HandleInterrupts();
  return Run(argc, argv, std::cout, std::cerr);
}

}  // namespace zaqctl
