// SPDX-License-Identifier: Apache-2.0
#include "zaqctl/App.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <stdexcept>

#include "zaq/Version.h"
#include "zaqctl/commands/Commands.h"
#include "zaqctl/output/Output.h"
#include "zaqctl/session/ChangeLog.h"
#include "zaqctl/session/Interrupt.h"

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
    "passwords export", "settings save",  "presets ls",    "presets show",   "presets compare", "presets export",
    "presets backup", "actions show",     "actions export", "actions lines", "schedule show",
    "schedule week",  "schedule export",  "schedule lines", "snapshot save",  "snapshot verify",
    "snapshot diff",  "log"};

std::vector<CLI::App*> Children(CLI::App& app) {
  // Without a filter CLI11 returns just the subcommands seen in the parse; a filter that accepts
  // everything returns all those registered.
  return app.get_subcommands([](CLI::App*) { return true; });
}

CLI::App* Child(CLI::App& app, const std::string& name) {
  for (CLI::App* child : Children(app))
    if (child->get_name() == name) return child;
  return nullptr;
}

// "presets backup" -> the subcommand backup of presets.
CLI::App* Command(CLI::App& app, const std::string& path) {
  // For "presets backup" the first round takes characters 0 to 6 and moves start to 8; the second
  // finds no further space, so end becomes the length 14 and start 15, which ends the loop. An
  // unknown word gives null, an empty path the app itself.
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
  // Replaces a requirement set when the group was registered. With zero commands allowed, a bare
  // group parses and its callback runs; get_subcommands without a filter then lists only what was
  // given, so no help is printed when a command was chosen.
  app.require_subcommand(0, 1);
  app.callback([&app, &out, parents] {
    if (app.get_subcommands().empty()) out << app.help(parents);
  });
  const std::string path = parents.empty() ? app.get_name() : parents + " " + app.get_name();
  for (CLI::App* child : Children(app))
    if (!Children(*child).empty()) HelpWhenBare(*child, out, path);
}

// What a command line names, word by word: the deepest command it reaches
// and the first word that should name a command or an option and names
// none.
struct Typed {
  CLI::App* command = nullptr;
  std::string path = "zaqctl";  // "zaqctl presets backup"
  std::string unknownCommand;   // the whole message, when a word names no command
  std::string unknownOption;    // "--jsn"
  std::vector<std::string> globals;  // the global options named ("--unit")
  // The words after the command's own that are no global option nor its
  // value: the command's arguments and options as given.
  std::vector<std::string> arguments;
};

// The option `name` ("--json", "-v") at `level` or, since global options
// go anywhere, at a level above it.
const CLI::Option* FindOption(CLI::App* level, const std::string& name) {
  for (; level != nullptr; level = level->get_parent())
    if (const CLI::Option* option = level->get_option_no_throw(name)) return option;
  return nullptr;
}

// What stands in the arguments for a key's text.
constexpr const char* kNotKept = "(not kept)";

bool TakesValue(const CLI::Option* option) { return option != nullptr && option->get_items_expected_max() > 0; }

Typed Walk(CLI::App& app, const std::vector<std::string>& words) {
  Typed typed;
  typed.command = &app;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--") {
      typed.arguments.insert(typed.arguments.end(), words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
      break;
    }
    // "-5" is a negative number, an argument, unless an option is named so.
    const bool number = word.size() > 1 && word[0] == '-' && std::isdigit(static_cast<unsigned char>(word[1])) &&
                        FindOption(typed.command, word.substr(0, 2)) == nullptr;
    if (word.size() > 1 && word[0] == '-' && !number) {
      const std::size_t equals = word.find('=');
      const bool longName = word[1] == '-';
      const std::string name = longName ? word.substr(0, equals) : word.substr(0, 2);
      const CLI::Option* option = FindOption(typed.command, name);
      if (option == nullptr) {
        if (typed.unknownOption.empty()) typed.unknownOption = name;
        continue;
      }
      const bool global = app.get_option_no_throw(name) == option;
      if (global) typed.globals.push_back(name);
      if (longName) {
        // "--unit FILE" takes the next word along, "--unit=FILE" none.
        const bool valueNext = TakesValue(option) && equals == std::string::npos && i + 1 < words.size();
        // A key's text (fat format --key) is never kept.
        const bool secret = name.size() >= 5 && name.compare(name.size() - 3, 3, "key") == 0;
        if (!global) {
          typed.arguments.push_back(secret && equals != std::string::npos ? name + "=" + kNotKept : word);
          if (valueNext) typed.arguments.push_back(secret ? kNotKept : words[i + 1]);
        }
        if (valueNext) ++i;
        continue;
      }
      // "-vx": flags run together; a short option that takes a value takes
      // the rest of the word, or the next one.
      std::size_t at = 1;
      bool allGlobal = global;
      while (!TakesValue(option) && ++at < word.size()) {
        option = FindOption(typed.command, std::string("-") + word[at]);
        if (option == nullptr) {
          if (typed.unknownOption.empty()) typed.unknownOption = std::string("-") + word[at];
          break;
        }
        if (app.get_option_no_throw(std::string("-") + word[at]) == option)
          typed.globals.push_back(std::string("-") + word[at]);
        else
          allGlobal = false;
      }
      const bool valueNext = TakesValue(option) && at + 1 >= word.size() && i + 1 < words.size();
      if (!allGlobal) {
        typed.arguments.push_back(word);
        if (valueNext) typed.arguments.push_back(words[i + 1]);
      }
      if (valueNext) ++i;
      continue;
    }
    const std::vector<CLI::App*> commands = Children(*typed.command);
    // A word after a command that has no commands of its own is an argument.
    if (commands.empty()) {
      typed.arguments.push_back(word);
      continue;
    }
    if (CLI::App* next = Child(*typed.command, word)) {
      typed.command = next;
      typed.path += " " + word;
      continue;
    }
    std::vector<std::string> names;
    for (CLI::App* command : commands) names.push_back(command->get_name());
    const std::string nearest = NearestName(word, names);
    std::string text = "zaqctl: '" + word + "' is not a command of " + typed.path;
    if (!nearest.empty()) {
      text += "; did you mean '" + typed.path + " " + nearest + "'?";
    } else {
      std::string listed;
      for (const std::string& name : names) listed += (listed.empty() ? "" : ", ") + name;
      text += " (its commands: " + listed + ")";
    }
    typed.unknownCommand = text + "\nRun '" + typed.path + " --help' for more information.\n";
    break;
  }
  return typed;
}

std::vector<std::string> Words(int argc, const char* const* argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + std::max(argc, 0));
}

// The long names of the options at `level` and above, for the nearest
// one to a name that is none of them.
std::vector<std::string> OptionNames(CLI::App* level) {
  std::vector<std::string> names;
  for (; level != nullptr; level = level->get_parent())
    for (const CLI::Option* option : level->get_options()) {
      for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    }
  return names;
}

// `text` after `prefix`, or empty when it does not start with it.
bool After(const std::string& text, const std::string& prefix, std::string& rest) {
  if (text.rfind(prefix, 0) != 0) return false;
  rest = text.substr(prefix.size());
  return true;
}

// "NAME: DETAIL", as the parser words most of its errors.
bool Split(const std::string& text, std::string& name, std::string& detail) {
  const std::size_t colon = text.find(": ");
  if (colon == std::string::npos) return false;
  name = text.substr(0, colon);
  detail = text.substr(colon + 2);
  return true;
}

// A parser error in zaqctl's own words, without the "zaqctl: " in front.
std::string UsageText(const CLI::ParseError& e, const Typed& typed, CLI::App& app) {
  const std::string what = e.what();
  // "presets backup", after the "zaqctl: " of the message.
  const std::string command = typed.path == "zaqctl" ? typed.path : typed.path.substr(std::string("zaqctl ").size());
  std::string name, detail, rest;
  if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
    std::vector<std::string> extras = app.remaining(true);
    std::string listed;
    for (const std::string& extra : extras) listed += (listed.empty() ? "'" : ", '") + extra + "'";
    if (listed.empty()) return what;
    return command + (extras.size() > 1 ? " takes fewer arguments: " + listed + " are too many"
                                        : " takes no further argument: " + listed + " is one too many");
  }
  if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) {
    const std::string suffix = " is required";
    if (what.size() > suffix.size() && what.compare(what.size() - suffix.size(), suffix.size(), suffix) == 0) {
      name = what.substr(0, what.size() - suffix.size());
      return command + " needs " + (name[0] == '-' ? "the option " : "its argument ") + name;
    }
    return what;
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr && Split(what, name, detail)) {
    const CLI::Option* option = FindOption(typed.command, name);
    if (After(detail, "At Most ", rest)) {
      const std::string received = rest.substr(rest.rfind(' ') + 1);
      const std::string most = rest.substr(0, rest.find(' '));
      return name + " is given " + received + " times; it takes " +
             (most == "1" ? std::string("one value: give it once") : "at most " + most + " values");
    }
    if (After(detail, "At least ", rest)) return name + " takes at least " + rest.substr(0, rest.find(' ')) + " values";
    if (detail.find(" missing") != std::string::npos)
      return name + " needs a value" +
             (option != nullptr && !option->get_type_name().empty() ? " (" + option->get_type_name() + ")" : "");
    return what;
  }
  if (dynamic_cast<const CLI::ExcludesError*>(&e) != nullptr) {
    const std::size_t at = what.find(" excludes ");
    if (at != std::string::npos) return what.substr(0, at) + " and " + what.substr(at + 10) + " do not go together";
    return what;
  }
  if (dynamic_cast<const CLI::RequiresError*>(&e) != nullptr) {
    const std::size_t at = what.find(" requires ");
    if (at != std::string::npos) return what.substr(0, at) + " needs " + what.substr(at + 10) + " as well";
    return what;
  }
  if (dynamic_cast<const CLI::ValidationError*>(&e) != nullptr && Split(what, name, detail)) {
    if (detail.rfind("Value ", 0) == 0) detail[0] = 'v';
    return "bad value for " + name + ": " + detail;
  }
  if (dynamic_cast<const CLI::ConversionError*>(&e) != nullptr) {
    if (After(what, "Could not convert: ", rest)) {
      const std::size_t equals = rest.find(" = ");
      name = rest.substr(0, equals);
      const std::string value = equals == std::string::npos ? "" : rest.substr(equals + 3);
      const CLI::Option* option = FindOption(typed.command, name);
      if (option != nullptr && !TakesValue(option)) return name + " takes no value (given '" + value + "')";
      return "'" + value + "' is not a value of " + name +
             (option != nullptr && !option->get_type_name().empty() ? " (" + option->get_type_name() + ")" : "");
    }
    if (Split(what, name, detail) && detail.find("too many inputs for a flag") != std::string::npos)
      return name + " is a flag and takes no value";
    return what;
  }
  return what;
}

// The text for a command line the parser refused: a word that names no
// command or option first (it is most often what went wrong), else the
// parser's error, then where the command's help is.
std::string UsageError(const CLI::ParseError& e, CLI::App& app, int argc, const char* const* argv) {
  const Typed typed = Walk(app, Words(argc, argv));
  // The walk stops at a word that names no command: an unknown option it
  // met came before it.
  if (!typed.unknownCommand.empty() && typed.unknownOption.empty()) return typed.unknownCommand;
  std::string text;
  if (!typed.unknownOption.empty()) {
    text = "'" + typed.unknownOption + "' is not an option of " + typed.path;
    // A single letter is near every other: only long names are suggested.
    const std::string nearest =
        typed.unknownOption.rfind("--", 0) == 0 ? NearestName(typed.unknownOption, OptionNames(typed.command)) : "";
    if (!nearest.empty()) text += "; did you mean " + nearest + "?";
  } else {
    text = UsageText(e, typed, app);
  }
  return "zaqctl: " + text + "\nRun '" + typed.path + " --help' for more information.\n";
}

// zaqctl help [COMMAND...]: the help of that command, as --help prints it.
int PrintHelp(CLI::App& app, const std::vector<std::string>& words, std::ostream& out, std::ostream& err) {
  const Typed typed = Walk(app, words);
  if (!typed.unknownCommand.empty()) {
    err << typed.unknownCommand;
    return kExitUsage;
  }
  if (!typed.unknownOption.empty()) {
    err << "zaqctl: help takes the words of a command, not '" << typed.unknownOption
        << "'\nRun 'zaqctl help --help' for more information.\n";
    return kExitUsage;
  }
  // The formatter itself: the help of the application would go down into
  // the help command it is running.
  out << app.get_formatter()->make_help(typed.command, typed.path, CLI::AppFormatMode::Normal);
  return kExitOk;
}

}  // namespace

LineShape ShapeOf(CLI::App& app, const std::vector<std::string>& words) {
  const Typed typed = Walk(app, words);
  LineShape shape;
  shape.command = typed.path == "zaqctl" ? "" : typed.path.substr(std::string("zaqctl ").size());
  shape.globals = typed.globals;
  shape.unknown = typed.unknownCommand;
  const std::string group = shape.command.substr(0, shape.command.find(' '));
  // help and the unit group open no unit; a dry run is counted as a change.
  shape.readsOnly = shape.command.empty() || shape.command == "info" || group == "help" || group == "unit" ||
                    std::any_of(std::begin(kReadOnlyCommands), std::end(kReadOnlyCommands),
                                [&](const char* path) { return shape.command == path; });
  return shape;
}

namespace {

// Appends the record of a command that wrote to the unit. A built-in
// unit keeps no change, so it has none to record.
void LogChange(const Context& context, Session& session, const std::map<std::string, std::uint64_t>& before) {
  if (!session.FromFile() && !session.Served()) return;
  // A command may write without identifying the unit (a table formatted at
  // a location it names): the serial number names the log all the same.
  if (!session.Identified()) {
    std::ostringstream quiet;
    try {
      (void)session.Identify(quiet);
    } catch (const zaq::RunTimeError&) {
    }
  }
  ChangeRecord record;
  record.user = LocalUser();
  record.host = LocalHost();
  record.unit = session.Options().unit;
  record.serial = session.Identified() ? session.Machine().SerialNumber() : "";
  record.product = session.Identified() ? session.Product() : "";
  record.command = context.command;
  record.arguments = context.arguments;
  record.status = context.status;
  for (const auto& [member, calls] : session.CallCounts()) {
    const auto was = before.find(member);
    const std::uint64_t made = calls - (was == before.end() ? 0 : was->second);
    if (made > 0) record.calls[member] = made;
  }
  record.changed = context.changed;
  std::string why;
  if (!AppendRecord(AppDirOf(session.Options()), record, why))
    *context.err << "zaqctl: the change was made but not logged: " << why << "\n";
}

// After a copy of the unit to the PC succeeded: the record of the last copy
// for the status of the unit (the console's). A built-in unit keeps none, as
// it keeps no log. A record that cannot be written leaves the copy made.
void NoteCopy(const Context& context, Session& session) {
  if (context.copiedTo.empty() || !session.Identified() || (!session.FromFile() && !session.Served())) return;
  std::string why;
  if (!WriteLastCopy(AppDirOf(session.Options()), session.Machine().SerialNumber(), context.command, context.copiedTo,
                     why))
    *context.err << "zaqctl: note: the copy is made, but not recorded as the unit's last one: " << why << "\n";
}

}  // namespace

void Context::Changed(const std::string& what, const std::string& name) {
  changed.push_back({{"what", what}, {"name", name}});
}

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
  const std::map<std::string, std::uint64_t> before = session.CallCounts();
  const std::uint64_t writesBefore = session.WriteCalls();
  try {
    status = body(session);
  } catch (const zaq::RunTimeError& e) {
    // A run-time failure of the component ends the command with its number.
    status = RunTimeFailure(e, *err);
  } catch (...) {
    // Whoever catches it says what failed. An image of its own is left as
    // it was; what a served unit answered stays on it, and a shared
    // session (a batch's) saves it with the next line.
    status = kExitFailure;
    if ((session.Served() || shared != nullptr) && session.WriteCalls() > writesBefore)
      LogChange(*this, session, before);
    throw;
  }
  // A shared session goes on: its image is saved and stays held.
  const int saved = own ? session.Finish(*err) : session.SaveChanges(*err);
  if (status == 0) status = saved;
  if (own && options.stats) session.PrintStats(*err);
  if (status == kExitOk) NoteCopy(*this, session);
  // Whatever wrote, whether it went on to fail or not, is the unit's history.
  if (session.WriteCalls() > writesBefore) LogChange(*this, session, before);
}

int Run(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  return Run(argc, argv, out, err, std::cin);
}

int Run(int argc, const char* const* argv, std::ostream& out, std::ostream& err, std::istream& in) {
  return Run(argc, argv, out, err, in, nullptr);
}

int RunOn(Session& session, const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
          std::istream& in) {
  // The parser takes element 0 as the program name, so the real words start at 1. The pointers
  // refer to the strings in args, which stay in place for the whole call.
  std::vector<const char*> argv{"zaqctl"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  // WithSession uses the shared session, so a --unit among these words does not make it open
  // another.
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
  app.set_version_flag("--version", "zaqctl " ZAQCTL_VERSION, "print the version of zaqctl and exit (with --json: zaqctl's and its library's, as JSON)");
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
      "  zaqctl help presets backup                     # the same as zaqctl presets backup --help\n"
      "Every command has its own --help, with examples.\n\n"
      "Exit status: " + std::to_string(kExitOk) + " done; " + std::to_string(kExitFailure) +
      " failed, or a check did not pass (files check); " + std::to_string(kExitUsage) +
      " the command line is wrong, nothing done; " + std::to_string(kInterruptedStatus) + " stopped by Ctrl-C.");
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
  AddBatchCommand(app, context);
  AddSnapshotCommands(app, context);
  AddLogCommand(app, context);
  // zaqctl help [COMMAND...], as git and gh have it: the words after it
  // are the command whose help to print, never parsed as that command.
  auto* help = app.add_subcommand("help", "print the help of zaqctl or of one of its commands, as --help does");
  auto helpWords = std::make_shared<std::vector<std::string>>();
  help->add_option("COMMAND", *helpWords, "the command's words, e.g. presets backup");
  help->fallthrough(false);
  help->footer("Examples:\n  zaqctl help\n  zaqctl help presets backup");
  help->callback([&app, helpWords, &context, &out, &err] { context.status = PrintHelp(app, *helpWords, out, err); });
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
  {
    // What the change log records of the line, should the command write.
    const Typed typed = Walk(app, Words(argc, argv));
    context.command = typed.path == "zaqctl" ? "" : typed.path.substr(std::string("zaqctl ").size());
    context.arguments = typed.arguments;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    out << app.help();
    return kExitOk;
  } catch (const CLI::CallForAllHelp& e) {
    out << app.help("", CLI::AppFormatMode::All);
    return kExitOk;
  } catch (const CLI::CallForVersion& e) {
    // The flag ends the parse where it stands; a --json on the line was
    // read all the same.
    if (app.get_option("--json")->count() > 0)
      PrintJson(out, {{"zaqctl", ZAQCTL_VERSION}, {"library", zaq::kVersionText}});
    else
      out << e.what() << "\n";
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    // Help asked of a subcommand arrives here too, with exit code 0.
    if (e.get_exit_code() == 0) {
      app.exit(e, out, err);
      return kExitOk;
    }
    err << UsageError(e, app, argc, argv);
    return kExitUsage;
  }
  return context.status;
}

int Main(int argc, char** argv) {
  HandleInterrupts();
  return Run(argc, argv, std::cout, std::cerr);
}

}  // namespace zaqctl
