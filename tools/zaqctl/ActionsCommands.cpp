// zaqctl actions and schedule: the unit's action table and weekly scheduler,
// as numbered lines, as a week grid, as PC file images sealed with the table
// file key, and as plain line files to edit in a text editor.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>

#include "frame/services/Tools.h"
#include "tables/Actions.h"
#include "tables/Schedul.h"
#include "zaqctl/Commands.h"
#include "zaqctl/PcFile.h"
#include "zaqctl/Text.h"

namespace zaqctl {
namespace {

using nlohmann::ordered_json;

constexpr const char* kDays[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

int Identify(Session& session, std::ostream& err) { return session.IdentifyWithVars(err); }

// The line form of every entry of a list; on a failure `failure` names the entry.
zaq::Result Lines(zaq::Actions& actions, const char* name, const std::vector<zaq::tAction>& list, std::int16_t count,
                  std::vector<std::string>& lines, std::string& failure) {
  for (std::int16_t i = 0; i < count && static_cast<std::size_t>(i) < list.size(); ++i) {
    zaq::tAction entry = list[static_cast<std::size_t>(i)];
    std::string line;
    if (zaq::Result r = actions.GetOneActionString(entry, line); r != 0) {
      failure = std::string(name) + " entry " + std::to_string(i + 1);
      return r;
    }
    lines.push_back(ToUtf8(line));
  }
  return 0;
}

// An entry the table cannot show as a line: which one, then the component's report.
int NoLineForm(Session& session, const std::string& entry, zaq::Result r, std::ostream& err) {
  err << "zaqctl: " << entry << " has no line form\n";
  return session.Fail(r, err);
}

int ReadActionTable(Session& session, std::ostream& err) {
  if (int s = Identify(session, err); s != 0) return s;
  if (zaq::Result r = session.Machine().Actions()->ReadActions(); r != 0) return session.Fail(r, err);
  return 0;
}

// The action table read from the unit, its input and output entries in
// their line form.
int ActionTableLines(Session& session, std::vector<std::string>& inputs, std::vector<std::string>& outputs,
                     std::ostream& err) {
  if (int s = ReadActionTable(session, err); s != 0) return s;
  zaq::Actions& actions = *session.Machine().Actions();
  std::string failure;
  zaq::Result r = Lines(actions, "input", actions.Inputs(), actions.InputNb(), inputs, failure);
  if (r == 0) r = Lines(actions, "output", actions.Outputs(), actions.OutputNb(), outputs, failure);
  return r == 0 ? 0 : NoLineForm(session, failure, r, err);
}

int ShowActions(Session& session, std::ostream& out, std::ostream& err) {
  std::vector<std::string> inputs, outputs;
  if (int s = ActionTableLines(session, inputs, outputs, err); s != 0) return s;
  const zaq::Actions& actions = *session.Machine().Actions();
  if (session.Options().json) {
    out << ordered_json{{"version", actions.Version()}, {"inputs", inputs}, {"outputs", outputs}}.dump(2) << "\n";
    return 0;
  }
  out << "Input entries (" << inputs.size() << ")\n";
  for (std::size_t i = 0; i < inputs.size(); ++i) out << "  " << i + 1 << "  " << inputs[i] << "\n";
  out << "Output entries (" << outputs.size() << ")\n";
  for (std::size_t i = 0; i < outputs.size(); ++i) out << "  " << i + 1 << "  " << outputs[i] << "\n";
  return 0;
}

// A plain line file: "# inputs" and "# outputs" open the two lists, one
// entry a line; blank lines are skipped.
int WriteActionLines(Session& session, const std::string& target, std::ostream& out, std::ostream& err) {
  std::vector<std::string> inputs, outputs;
  if (int s = ActionTableLines(session, inputs, outputs, err); s != 0) return s;
  std::string text = "# inputs\n";
  for (const auto& l : inputs) text += l + "\n";
  text += "# outputs\n";
  for (const auto& l : outputs) text += l + "\n";
  if (target.empty() || target == "-") {
    out << text;
    return 0;
  }
  if (zaq::Result r = zaq::Tools().FileTools->FileSaveTxt(target, text); r != 0) {
    err << "zaqctl: failed: cannot write '" << target << "': " << zaq::DescribeCode(r) << "\n";
    return 1;
  }
  out << "wrote " << inputs.size() << " input and " << outputs.size() << " output entries to " << target << "\n";
  return 0;
}

bool ReadTextFile(const std::string& path, std::istream& in, std::string& text, std::ostream& err) {
  PcFile file(path, PcFile::Use::Read);
  if (!file.Take(in, err)) return false;
  if (zaq::Result r = zaq::Tools().FileTools->FullFileReadText(file.Path(), text); r != 0) {
    err << "zaqctl: failed: cannot read '" << file.Shown() << "': " << zaq::DescribeCode(r) << "\n";
    return false;
  }
  return true;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

int LoadActionLines(Session& session, const std::string& path, std::istream& in, std::ostream& out,
                    std::ostream& err) {
  std::string text;
  if (!ReadTextFile(path, in, text, err)) return 1;
  std::vector<std::string> inputs, outputs, *list = &inputs;
  for (const auto& line : SplitLines(text)) {
    if (line.empty()) continue;
    if (line == "# inputs") {
      list = &inputs;
    } else if (line == "# outputs") {
      list = &outputs;
    } else {
      list->push_back(FromUtf8(line));
    }
  }
  if (int s = ReadActionTable(session, err); s != 0) return s;
  std::string failure;
  if (zaq::Result r = session.Machine().Actions()->ReplaceAll(inputs, outputs, failure); r != 0) {
    err << "zaqctl: failed: " << ToUtf8(failure) << " (" << zaq::DescribeCode(r) << "); nothing was written\n";
    return 1;
  }
  out << "wrote " << inputs.size() << " input and " << outputs.size() << " output entries to the unit\n";
  return 0;
}

// ---- Scheduler ----

int ReadSchedule(Session& session, std::ostream& err) {
  if (int s = ReadActionTable(session, err); s != 0) return s;
  if (zaq::Result r = session.Machine().Schedul()->ReadSchedul(); r != 0) return session.Fail(r, err);
  return 0;
}

struct Scheduled {
  std::size_t index;
  zaq::tSchedulAction entry;
  std::string line;
};

zaq::Result InUse(zaq::Schedul& schedul, std::vector<Scheduled>& used, std::string& failure) {
  const auto& entries = schedul.SchedulActions();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].InUse) continue;
    zaq::tSchedulAction entry = entries[i];
    std::string line;
    if (zaq::Result r = schedul.GetOneSchedulString(entry, line); r != 0) {
      failure = "scheduled entry " + std::to_string(i + 1);
      return r;
    }
    used.push_back({i, entries[i], ToUtf8(line)});
  }
  std::stable_sort(used.begin(), used.end(), [](const Scheduled& a, const Scheduled& b) {
    return std::tie(a.entry.Day, a.entry.Hour, a.entry.Minute, a.entry.Second) <
           std::tie(b.entry.Day, b.entry.Hour, b.entry.Minute, b.entry.Second);
  });
  return 0;
}

std::string Clock(const zaq::tSchedulAction& e) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", e.Hour, e.Minute, e.Second);
  return text;
}

// What an action does, shortly: the preset it recalls, or the operation
// and its variable.
std::string Target(const zaq::tAction& a) {
  if (a.Oper == zaq::AOp_Commut) return ToUtf8(a.LinkName);
  return zaq::Actions::OperText(a.Oper) + " " + ToUtf8(a.LinkName);
}

int ShowSchedule(Session& session, bool week, std::ostream& out, std::ostream& err) {
  if (int s = ReadSchedule(session, err); s != 0) return s;
  std::vector<Scheduled> used;
  std::string failure;
  if (zaq::Result r = InUse(*session.Machine().Schedul(), used, failure); r != 0)
    return NoLineForm(session, failure, r, err);
  if (session.Options().json) {
    ordered_json list = ordered_json::array();
    for (const auto& u : used) {
      const int day = std::clamp(u.entry.Day, 1, 7);
      list.push_back({{"entry", u.index + 1}, {"day", kDays[day - 1]}, {"time", Clock(u.entry)},
                      {"target", Target(u.entry.Action)}, {"line", u.line}});
    }
    out << list.dump(2) << "\n";
    return 0;
  }
  if (!week) {
    out << "Scheduled actions in use (" << used.size() << "), in time order\n";
    for (const auto& u : used) out << "  " << u.index + 1 << "  " << u.line << "\n";
    return 0;
  }
  // One column a day, each action at its time.
  std::vector<std::vector<std::string>> columns(7);
  for (const auto& u : used)
    columns[static_cast<std::size_t>(std::clamp(u.entry.Day, 1, 7) - 1)].push_back(
        Clock(u.entry).substr(0, 5) + " " + Target(u.entry.Action));
  std::size_t rows = 0, width = 10;
  for (const auto& c : columns) {
    rows = std::max(rows, c.size());
    for (const auto& cell : c) width = std::max(width, cell.size() + 2);
  }
  width = std::min<std::size_t>(width, 26);
  auto cell = [width](const std::string& text) {
    std::string t = text.substr(0, width - 1);
    return t + std::string(width - t.size(), ' ');
  };
  for (const char* day : kDays) out << cell(day);
  out << "\n";
  for (std::size_t r = 0; r < rows; ++r) {
    for (const auto& c : columns) out << cell(r < c.size() ? c[r] : "");
    out << "\n";
  }
  return 0;
}

int WriteScheduleLines(Session& session, const std::string& target, std::ostream& out, std::ostream& err) {
  if (int s = ReadSchedule(session, err); s != 0) return s;
  zaq::Schedul& schedul = *session.Machine().Schedul();
  std::string text;
  std::size_t count = 0;
  for (const auto& e : schedul.SchedulActions()) {
    zaq::tSchedulAction entry = e;
    std::string line;
    if (zaq::Result r = schedul.GetOneSchedulString(entry, line); r != 0)
      return NoLineForm(session, "scheduled entry " + std::to_string(count + 1), r, err);
    text += ToUtf8(line) + "\n";
    ++count;
  }
  if (target.empty() || target == "-") {
    out << text;
    return 0;
  }
  if (zaq::Result r = zaq::Tools().FileTools->FileSaveTxt(target, text); r != 0) {
    err << "zaqctl: failed: cannot write '" << target << "': " << zaq::DescribeCode(r) << "\n";
    return 1;
  }
  out << "wrote " << count << " scheduled entries to " << target << "\n";
  return 0;
}

int LoadScheduleLines(Session& session, const std::string& path, std::istream& in, std::ostream& out,
                      std::ostream& err) {
  std::string text;
  if (!ReadTextFile(path, in, text, err)) return 1;
  std::vector<std::string> lines;
  for (const auto& line : SplitLines(text))
    if (!line.empty()) lines.push_back(FromUtf8(line));
  if (int s = ReadSchedule(session, err); s != 0) return s;
  std::string failure;
  if (zaq::Result r = session.Machine().Schedul()->ReplaceAll(lines, failure); r != 0) {
    err << "zaqctl: failed: " << ToUtf8(failure) << " (" << zaq::DescribeCode(r) << "); nothing was written\n";
    return 1;
  }
  out << "wrote " << lines.size() << " scheduled entries to the unit\n";
  return 0;
}

template <typename Table>
int ExportImage(Session& session, Table& table, int (*read)(Session&, std::ostream&), const std::string& path,
                bool load, std::istream& in, std::ostream& out, std::ostream& err) {
  if (int s = read(session, err); s != 0) return s;
  PcFile file(path, load ? PcFile::Use::Read : PcFile::Use::Write);
  if (load && !file.Take(in, err)) return 1;
  const zaq::Result r = load ? table.LoadFromPCFile(file.Path()) : table.SaveToPCFile(file.Path());
  if (r != 0) return session.Fail(r, err);
  if (!load && !file.Give(out, err)) return 1;
  if (!session.Options().json && (load || !file.Standard()))
    out << (load ? "loaded " + file.Shown() + " and wrote the table to the unit" : "wrote the table, sealed with the table file key, to " + path)
        << "\n";
  return 0;
}

// The four file commands both tables have: the sealed PC file image out and
// in, and the plain line form out and in.
struct FileCommands {
  std::string group;      // "actions" or "schedule"
  std::string table;      // "the table" or "the scheduler", for the help texts
  std::string imageFile;  // example file names
  std::string linesFile;
  std::function<int(Session&, const std::string&, bool load)> image;
  std::function<int(Session&, const std::string&)> writeLines;
  std::function<int(Session&, const std::string&)> loadLines;
};

void AddFileCommands(CLI::App& parent, Context& context, const FileCommands& c) {
  auto run = [&context](const std::function<int(Session&)>& body) { context.WithSession(body); };
  auto exportOut = std::make_shared<std::string>();
  auto* exp = parent.add_subcommand("export", "write " + c.table + " to a PC file image, sealed with the table file key");
  exp->add_option("OUT", *exportOut, "PC file to write (- for standard output)")->required();
  exp->footer("Example:\n  zaqctl " + c.group + " export " + c.imageFile);
  exp->callback([run, c, exportOut] { run([&](Session& s) { return c.image(s, *exportOut, false); }); });
  auto importIn = std::make_shared<std::string>();
  auto* imp = parent.add_subcommand("import", "load a PC file image into " + c.table + " and write it to the unit");
  imp->add_option("IN", *importIn, "PC file image made by export (- for standard input)")->required();
  imp->footer("Example:\n  zaqctl --unit my.zaqunit " + c.group + " import " + c.imageFile);
  imp->callback([run, c, importIn] { run([&](Session& s) { return c.image(s, *importIn, true); }); });
  auto linesOut = std::make_shared<std::string>();
  auto* lines = parent.add_subcommand("lines", "the plain line form, one entry a line, for a text editor");
  lines->add_option("OUT", *linesOut, "text file to write (standard output when absent or -)");
  lines->footer("Example:\n  zaqctl " + c.group + " lines " + c.linesFile);
  lines->callback([run, c, linesOut] { run([&](Session& s) { return c.writeLines(s, *linesOut); }); });
  auto linesIn = std::make_shared<std::string>();
  auto* load = parent.add_subcommand("load-lines", "replace " + c.table +
                                                       " from a line file; every line is checked first, and nothing "
                                                       "is written when one is wrong");
  load->add_option("IN", *linesIn, "text file made by " + c.group + " lines (- for standard input)")->required();
  load->footer("Example:\n  zaqctl --unit my.zaqunit " + c.group + " load-lines " + c.linesFile);
  load->callback([run, c, linesIn] { run([&](Session& s) { return c.loadLines(s, *linesIn); }); });
}

}  // namespace

void AddActionsCommands(CLI::App& app, Context& context) {
  auto* actions = app.add_subcommand("actions", "the unit's action table: input and output entries");
  actions->require_subcommand(1);
  actions->footer("Examples:\n  zaqctl actions show\n  zaqctl actions lines actions.txt");
  auto* show = actions->add_subcommand("show", "the input and output entries in the line form, numbered");
  show->footer("Example:\n  zaqctl actions show --json");
  show->callback([&context] { context.WithSession([&](Session& s) { return ShowActions(s, *context.out, *context.err); }); });
  AddFileCommands(*actions, context,
                  {"actions", "the table", "actions.img", "actions.txt",
                   [&context](Session& s, const std::string& path, bool load) {
                     return ExportImage(s, *s.Machine().Actions(), ReadActionTable, path, load, *context.in, *context.out,
                                        *context.err);
                   },
                   [&context](Session& s, const std::string& path) { return WriteActionLines(s, path, *context.out, *context.err); },
                   [&context](Session& s, const std::string& path) {
                     return LoadActionLines(s, path, *context.in, *context.out, *context.err);
                   }});

  auto* schedule = app.add_subcommand("schedule", "the unit's weekly scheduler");
  schedule->require_subcommand(1);
  schedule->footer("Examples:\n  zaqctl schedule week\n  zaqctl schedule lines week.txt");
  auto* sshow = schedule->add_subcommand("show", "the scheduled actions in use, in time order");
  sshow->footer("Example:\n  zaqctl schedule show --json");
  sshow->callback([&context] { context.WithSession([&](Session& s) { return ShowSchedule(s, false, *context.out, *context.err); }); });
  auto* week = schedule->add_subcommand("week", "a week grid: one column a day, each action at its time");
  week->footer("Example:\n  zaqctl schedule week");
  week->callback([&context] { context.WithSession([&](Session& s) { return ShowSchedule(s, true, *context.out, *context.err); }); });
  AddFileCommands(*schedule, context,
                  {"schedule", "the scheduler", "week.img", "week.txt",
                   [&context](Session& s, const std::string& path, bool load) {
                     return ExportImage(s, *s.Machine().Schedul(), ReadSchedule, path, load, *context.in, *context.out,
                                        *context.err);
                   },
                   [&context](Session& s, const std::string& path) { return WriteScheduleLines(s, path, *context.out, *context.err); },
                   [&context](Session& s, const std::string& path) {
                     return LoadScheduleLines(s, path, *context.in, *context.out, *context.err);
                   }});
}

}  // namespace zaqctl
