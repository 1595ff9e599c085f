// SPDX-License-Identifier: Apache-2.0
// zaqctl schedule: the unit's weekly scheduler, as the actions in use in
// time order, as a week grid, as a PC file image sealed with the table file
// key, and as a plain line file to edit in a text editor.
#include <algorithm>
#include <cstdio>
#include <ostream>
#include <tuple>

#include "zaq/frame/TextLines.h"
#include "zaq/services/ResultCodes.h"
#include "zaq/services/Tools.h"
#include "zaq/tables/Actions.h"
#include "zaq/tables/Schedul.h"
#include "zaq/tables/TableSupport.h"
#include "zaqctl/commands/TableCommands.h"
#include "zaqctl/output/Text.h"

namespace zaqctl {
namespace {

constexpr const char* kDays[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

// Why a line is not a scheduled entry in the form `schedule lines` writes,
// or "". The component reads a line by its leading numbers: a line cut
// short ("0"), a line of the action table or an in-use field that is a word
// reads as an entry not in use, and "7x" as hour 7. Loaded so, a slip in a
// line file, or another table's image, would empty entries of the week; such
// input is refused before anything is written. Ranges and targets are the
// component's to check.
std::string NotWellFormed(const std::string& line) {
  if (std::count(line.begin(), line.end(), ';') < 6)
    return "it has fewer than the seven fields in use;flag;day;hour;minute;second;action";
  const std::vector<std::string> parts = zaq::tables::SplitFields(line, 7);
  const char* const bits[] = {"in-use", "flag"};
  for (std::size_t k = 0; k < 2; ++k) {
    const std::string bit = Trimmed(parts[k]);
    if (bit != "0" && bit != "1") return std::string("the ") + bits[k] + " field '" + parts[k] + "' is not 0 or 1";
  }
  // An entry not in use may keep its day and time, or leave them empty.
  const bool inUse = Trimmed(parts[0]) == "1";
  if ((inUse || !parts[2].empty()) && std::find(std::begin(kDays), std::end(kDays), parts[2]) == std::end(kDays))
    return "the day '" + parts[2] + "' is not one of Monday ... Sunday";
  const char* const times[] = {"hour", "minute", "second"};
  for (std::size_t k = 3; k < 6; ++k)
    if ((inUse || !Trimmed(parts[k]).empty()) && !WholeNumber(parts[k]))
      return std::string("the ") + times[k - 3] + " '" + parts[k] + "' is not a whole number";
  return "";
}

// The entries of the scheduler's image text, refused as lines of a line
// file are when one is not well formed: "" or why, the entry named by its
// place in the image.
std::string ImageEntries(std::string text, std::vector<std::string>& lines) {
  if (const std::string why = TakeImageList(text, "scheduled entries", lines); !why.empty()) return why;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (const std::string why = NotWellFormed(lines[i]); !why.empty())
      return "entry line " + std::to_string(i + 1) + " '" + lines[i] + "': " + why;
  return "";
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

// What an action does, in words: "recall preset", "WriteVar 12", a test
// "Test EqualVar 2", "none".
std::string ActionText(const zaq::tAction& a) {
  if (a.Type == zaq::AT_None) return "none";
  std::string text = a.Type == zaq::AT_Action ? "" : std::string(zaq::Actions::TypeText(a.Type)) + " ";
  if (a.Oper == zaq::AOp_Commut) return text + "recall preset";
  return text + zaq::Actions::OperText(a.Oper) + " " + std::to_string(a.Data);
}

// Rows of cells in columns as wide as their widest cell, the first row the heads.
void PrintColumns(const std::vector<std::vector<std::string>>& rows, std::ostream& out) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows)
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (widths.size() <= c) widths.push_back(0);
      widths[c] = std::max(widths[c], row[c].size());
    }
  for (const auto& row : rows) {
    std::string line = " ";
    for (std::size_t c = 0; c < row.size(); ++c)
      line += " " + (c + 1 < row.size() ? row[c] + std::string(widths[c] - row[c].size() + 1, ' ') : row[c]);
    out << line << "\n";
  }
}

// The entries the table has room for.
std::size_t TableSize(const zaq::Schedul& schedul) {
  return std::min(schedul.SchedulActions().size(), static_cast<std::size_t>(std::max<std::int16_t>(schedul.ActionNb(), 0)));
}

std::size_t InUse(const zaq::Schedul& schedul) {
  const auto& entries = schedul.SchedulActions();
  return static_cast<std::size_t>(std::count_if(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(TableSize(schedul)),
                                                [](const zaq::tSchedulAction& e) { return e.InUse; }));
}

// Lines (well formed) of entries in use.
std::size_t InUse(const std::vector<std::string>& lines) {
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return Trimmed(zaq::tables::SplitFields(line, 2)[0]) == "1";
  }));
}

// "wrote 350 scheduled entries to the unit, 18 in use": the table as it
// stands, written `to`.
std::string Wrote(const zaq::Schedul& schedul, const std::string& to) {
  return "wrote " + std::to_string(TableSize(schedul)) + " scheduled entries to " + to + ", " +
         std::to_string(InUse(schedul)) + " in use";
}

int ShowSchedule(Session& session, bool week, std::ostream& out, std::ostream& err) {
  if (int s = ReadSchedule(session, err); s != 0) return s;
  std::vector<Scheduled> used;
  std::string failure;
  if (zaq::Result r = InUse(*session.Machine().Schedul(), used, failure); r != 0)
    return NoLineForm(session, failure, r, err);
  if (session.Options().json) {
    Json list = Json::array();
    for (const auto& u : used) {
      const int day = std::clamp(u.entry.Day, 1, 7);
      list.push_back({{"entry", u.index + 1}, {"day", kDays[day - 1]}, {"time", Clock(u.entry)},
                      {"target", Target(u.entry.Action)}, {"line", u.line}});
    }
    PrintJson(out, list);
    return kExitOk;
  }
  if (!week) {
    out << "Scheduled actions in use: " << used.size() << " of " << TableSize(*session.Machine().Schedul())
        << " entries, in time order (schedule lines gives them as lines)\n";
    if (used.empty()) return kExitOk;
    std::vector<std::vector<std::string>> rows = {{"Entry", "Day", "Time", "Action", "Target"}};
    for (const auto& u : used)
      rows.push_back({std::to_string(u.index + 1), kDays[std::clamp(u.entry.Day, 1, 7) - 1], Clock(u.entry),
                      ActionText(u.entry.Action), ToUtf8(u.entry.Action.LinkName)});
    PrintColumns(rows, out);
    return kExitOk;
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
  return kExitOk;
}

// Every entry of the scheduler as read, in its line form.
int LinesOfRead(Session& session, std::vector<std::string>& lines, std::string& text, std::ostream& err) {
  zaq::Schedul& schedul = *session.Machine().Schedul();
  for (const auto& e : schedul.SchedulActions()) {
    zaq::tSchedulAction entry = e;
    std::string line;
    if (zaq::Result r = schedul.GetOneSchedulString(entry, line); r != 0)
      return NoLineForm(session, "scheduled entry " + std::to_string(lines.size() + 1), r, err);
    lines.push_back(ToUtf8(line));
    text += lines.back() + "\n";
  }
  return kExitOk;
}

int WriteScheduleLines(Session& session, const std::string& target, std::ostream& out, std::ostream& err) {
  if (int s = ReadSchedule(session, err); s != 0) return s;
  zaq::Schedul& schedul = *session.Machine().Schedul();
  std::vector<std::string> lines;
  std::string text;
  if (int s = LinesOfRead(session, lines, text, err); s != 0) return s;
  const bool toFile = !target.empty() && target != "-";
  if (toFile && !WriteLineFile(target, text, err)) return kExitFailure;
  if (session.Options().json)
    PrintJson(out, {{"pc_file", toFile ? Json(target) : Json(nullptr)}, {"lines", lines}});
  else if (toFile)
    out << Wrote(schedul, target) << "\n";
  else
    out << text;
  return kExitOk;
}

// Replaces the table (read already) by `lines`, which `command` read from
// `input`; `what` starts a failure. Input without an entry in use is refused
// while the table has one, unless `allowEmpty`. A dry run checks all the
// same and writes nothing.
int Replace(Session& session, const std::string& command, const std::string& input, const std::string& what,
            const std::vector<std::string>& lines, bool allowEmpty, std::ostream& err, bool dryRun = false) {
  zaq::Schedul& schedul = *session.Machine().Schedul();
  if (EmptyingRefused(command, input, "scheduled entry", "the scheduler", InUse(schedul), InUse(lines), allowEmpty,
                      err))
    return kExitUsage;
  std::string failure;
  if (zaq::Result r = dryRun ? schedul.CheckAll(lines, failure) : schedul.ReplaceAll(lines, failure); r != 0) {
    PrintRefusal(what, failure, r, err);
    return kExitFailure;
  }
  return kExitOk;
}

// The lines of a line file, blank ones left out; each is refused as
// NotWellFormed says before any is loaded.
bool FileLines(const LineFile& file, std::vector<std::string>& lines, std::ostream& err) {
  for (const auto& line : file.lines)
    if (!line.empty()) lines.push_back(FromUtf8(line));
  // Lines are numbered as the scheduler numbers them: blank lines not counted.
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (const std::string why = NotWellFormed(lines[i]); !why.empty()) {
      PrintRefusal(file.shown, "line " + std::to_string(i + 1) + " '" + lines[i] + "': " + why, zaq::ZAQ_E_BAD_TEXT,
                   err);
      return false;
    }
  return true;
}

// The lines of `file` (in `lines`) replace the table, or with `dryRun` are
// only checked.
int ReplaceFromFile(Session& session, const LineFile& file, bool allowEmpty, bool dryRun,
                    std::vector<std::string>& lines, std::ostream& err) {
  if (!FileLines(file, lines, err)) return kExitFailure;
  if (int s = ReadSchedule(session, err); s != 0) return s;
  return Replace(session, "schedule load-lines", file.shown, file.shown, lines, allowEmpty, err, dryRun);
}

int LoadScheduleLines(Session& session, const LineFile& file, bool allowEmpty, bool dryRun, std::ostream& out,
                      std::ostream& err) {
  std::vector<std::string> lines;
  if (int s = ReplaceFromFile(session, file, allowEmpty, dryRun, lines, err); s != 0) return s;
  if (session.Options().json) {
    std::vector<std::string> loaded;
    for (const auto& l : lines) loaded.push_back(ToUtf8(l));
    PrintJson(out, {{"pc_file", file.name}, {"lines", loaded}, {"dry_run", dryRun}});
  } else if (dryRun) {
    out << "checked " << lines.size() << (lines.size() == 1 ? " line" : " lines") << " of " << file.shown << ", "
        << InUse(lines) << " in use: the scheduler would take them; nothing was written\n";
  } else {
    out << Wrote(*session.Machine().Schedul(), "the unit") << "\n";
  }
  return kExitOk;
}

// The image's entries go in as load-lines takes lines: each is checked and
// every target resolved before anything is written.
int ImportSchedule(Session& session, const PcFile& file, bool allowEmpty, std::ostream& out, std::ostream& err) {
  if (int s = ReadSchedule(session, err); s != 0) return s;
  zaq::Schedul& schedul = *session.Machine().Schedul();
  const std::string what = "loading " + file.Shown() + " into the scheduler";
  const std::string text = OpenedImage(file, session.Machine().TableFileKey());
  if (text.empty()) return ImageNotOpened(session, schedul, "the scheduler", file, err);
  std::vector<std::string> lines;
  if (const std::string why = ImageEntries(text, lines); !why.empty()) {
    PrintRefusal(what, why, zaq::ZAQ_E_BAD_TEXT, err);
    return kExitFailure;
  }
  if (int s = Replace(session, "schedule import", file.Shown(), what, lines, allowEmpty, err); s != 0) return s;
  if (session.Options().json)
    PrintJson(out, {{"pc_file", file.Name()}});
  else
    out << "loaded " << file.Shown() << ": " << Wrote(schedul, "the unit") << "\n";
  return kExitOk;
}

}  // namespace

int ScheduleLinesText(Session& session, std::string& text, std::ostream& err) {
  std::vector<std::string> lines;
  text.clear();
  return LinesOfRead(session, lines, text, err);
}

int ReplaceScheduleLines(Session& session, const LineFile& file, bool allowEmpty, std::ostream& err) {
  std::vector<std::string> lines;
  return ReplaceFromFile(session, file, allowEmpty, false, lines, err);
}

void AddScheduleCommands(CLI::App& app, Context& context) {
  auto* schedule = app.add_subcommand("schedule", "the unit's weekly scheduler");
  schedule->require_subcommand(1);
  schedule->footer("Examples:\n  zaqctl schedule week\n  zaqctl schedule lines week.txt");
  auto* show = schedule->add_subcommand("show", "the scheduled actions in use, in time order: day, time, action and its target");
  show->footer("Example:\n  zaqctl schedule show --json");
  show->callback([&context] { context.WithSession([&](Session& s) { return ShowSchedule(s, false, *context.out, *context.err); }); });
  auto* week = schedule->add_subcommand("week", "a week grid: one column a day, each action at its time");
  week->footer("Example:\n  zaqctl schedule week");
  week->callback([&context] { context.WithSession([&](Session& s) { return ShowSchedule(s, true, *context.out, *context.err); }); });
  AddFileCommands(*schedule, context,
                  {"schedule", "the scheduler", "week.img", "week.txt", "s/^1;0;Sunday;10;0;0;/1;0;Sunday;9;45;0;/",
                   [&context](Session& s, const std::string& path) {
                     return TableExport(s, *s.Machine().Schedul(), "the scheduler", ReadSchedule, path, *context.out,
                                        *context.err);
                   },
                   [&context](Session& s, const PcFile& file, bool allowEmpty) {
                     return ImportSchedule(s, file, allowEmpty, *context.out, *context.err);
                   },
                   [&context](Session& s, const std::string& path) { return WriteScheduleLines(s, path, *context.out, *context.err); },
                   [&context](Session& s, const LineFile& file, bool allowEmpty) {
                     return LoadScheduleLines(s, file, allowEmpty, false, *context.out, *context.err);
                   },
                   [&context](Session& s, const LineFile& file, bool allowEmpty) {
                     return LoadScheduleLines(s, file, allowEmpty, true, *context.out, *context.err);
                   }});
}

}  // namespace zaqctl
