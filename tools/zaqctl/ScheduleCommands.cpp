// zaqctl schedule: the unit's weekly scheduler, as the actions in use in
// time order, as a week grid, as a PC file image sealed with the table file
// key, and as a plain line file to edit in a text editor.
#include <algorithm>
#include <cstdio>
#include <ostream>
#include <tuple>

#include "frame/TextLines.h"
#include "frame/services/ResultCodes.h"
#include "frame/services/Tools.h"
#include "tables/Actions.h"
#include "tables/Schedul.h"
#include "tables/TableSupport.h"
#include "zaqctl/TableCommands.h"
#include "zaqctl/Text.h"

namespace zaqctl {
namespace {

// Indexed by an entry's Day minus one, with 1 as Monday and 7 as Sunday; users of the table clamp
// Day to 1..7 before subtracting.
constexpr const char* kDays[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

// The scheduler's entries hold actions: the action table is read first.
int ReadSchedule(Session& session, std::ostream& err) {
  if (int s = ReadActionTable(session, err); s != 0) return s;
  if (zaq::Result r = session.Machine().Schedul()->ReadSchedul(); r != 0)
    return session.Fail(r, err, "reading the scheduler");
  return kExitOk;
}

std::string Trimmed(const std::string& text) { return zaq::Tools().FileTools->ClearStartEndSpaces(text); }

bool WholeNumber(const std::string& text) {
  const std::string digits = Trimmed(text);
  return !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
}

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

// The first line of a scheduler image's text that is not well formed, named
// by its place in the image, or "".
std::string NotWellFormedImage(std::string text) {
  zaq::tables::RemoveLineFeeds(text);
  std::string line;
  if (!zaq::NextLine(text, line)) return "";  // the scheduler says what is missing
  if (!WholeNumber(line)) return "its first line '" + line + "' is not the number of entries";
  const unsigned long count = std::stoul(Trimmed(line).substr(0, 6));
  for (unsigned long i = 1; i <= count && zaq::NextLine(text, line); ++i)
    if (const std::string why = NotWellFormed(line); !why.empty())
      return "entry line " + std::to_string(i) + " '" + line + "': " + why;
  return "";
}

// One entry in use. The index is its zero-based place in the unit's table, kept because sorting
// loses that place; it is printed plus one. The line is already UTF-8.
struct Scheduled {
  std::size_t index;
  zaq::tSchedulAction entry;
  std::string line;
};

// Collects the entries in use and sorts them by time. The first entry without a line form ends the
// work: failure names it, counted from one, and used is left partly filled and unsorted, so
// callers must check the result before they touch used.
zaq::Result InUse(zaq::Schedul& schedul, std::vector<Scheduled>& used, std::string& failure) {
  const auto& entries = schedul.SchedulActions();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].InUse) continue;
    // GetOneSchedulString works on this copy, so nothing it does to its argument reaches the table
    // or the entry stored in used.
    zaq::tSchedulAction entry = entries[i];
    std::string line;
    if (zaq::Result r = schedul.GetOneSchedulString(entry, line); r != 0) {
      failure = "scheduled entry " + std::to_string(i + 1);
      return r;
    }
    used.push_back({i, entries[i], ToUtf8(line)});
  }
  // Day is compared first, so day 1 at 23:00:00 comes before day 2 at 06:00:00. Entries with the
  // same day and time keep their table order, because the sort is stable.
  std::stable_sort(used.begin(), used.end(), [](const Scheduled& a, const Scheduled& b) {
    return std::tie(a.entry.Day, a.entry.Hour, a.entry.Minute, a.entry.Second) <
           std::tie(b.entry.Day, b.entry.Hour, b.entry.Minute, b.entry.Second);
  });
  return 0;
}

// Two digits a field, so 7, 5, 0 gives "07:05:00". The week grid relies on this width when it
// keeps the first five characters as hours and minutes.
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

// Serves both show and week. JSON is decided before the week flag, so both subcommands give the
// same list with --json.
int ShowSchedule(Session& session, bool week, std::ostream& out, std::ostream& err) {
  if (int s = ReadSchedule(session, err); s != 0) return s;
  std::vector<Scheduled> used;
  std::string failure;
  if (zaq::Result r = InUse(*session.Machine().Schedul(), used, failure); r != 0)
    return NoLineForm(session, failure, r, err);
  if (session.Options().json) {
    Json list = Json::array();
    for (const auto& u : used) {
      // Keeps the index inside kDays whatever the unit holds: a Day of 0 is listed as Monday, a
      // Day of 9 as Sunday.
      const int day = std::clamp(u.entry.Day, 1, 7);
      list.push_back({{"entry", u.index + 1}, {"day", kDays[day - 1]}, {"time", Clock(u.entry)},
                      {"target", Target(u.entry.Action)}, {"line", u.line}});
    }
    PrintJson(out, list);
    return kExitOk;
  }
  if (!week) {
    out << "Scheduled actions in use (" << used.size() << "), in time order\n";
    for (const auto& u : used) out << "  " << u.index + 1 << "  " << u.line << "\n";
    return kExitOk;
  }
  // One column a day, each action at its time.
  std::vector<std::vector<std::string>> columns(7);
  // The entries arrive sorted, so plain appending leaves the days 1 to 7 in time order within
  // their columns.
  for (const auto& u : used)
    columns[static_cast<std::size_t>(std::clamp(u.entry.Day, 1, 7) - 1)].push_back(
        Clock(u.entry).substr(0, 5) + " " + Target(u.entry.Action));
  // The grid is as tall as its fullest day. A column is at least 10 wide, which leaves one blank
  // after "Wednesday", and otherwise two more than the longest cell, up to the limit of 26 below.
  std::size_t rows = 0, width = 10;
  for (const auto& c : columns) {
    rows = std::max(rows, c.size());
    for (const auto& cell : c) width = std::max(width, cell.size() + 2);
  }
  width = std::min<std::size_t>(width, 26);
  // Cuts to one less than the width, then pads to the full width, so neighbouring columns keep a
  // blank between them: at width 26, a text of 30 keeps 25 and gets one blank.
  auto cell = [width](const std::string& text) {
    std::string t = text.substr(0, width - 1);
    return t + std::string(width - t.size(), ' ');
  };
  for (const char* day : kDays) out << cell(day);
  out << "\n";
  for (std::size_t r = 0; r < rows; ++r) {
    // A day with fewer actions than the fullest one gives blank cells here, which keeps the later
    // columns in place.
    for (const auto& c : columns) out << cell(r < c.size() ? c[r] : "");
    out << "\n";
  }
  return kExitOk;
}

// Writes one line for each entry of the table, in use or not and in table order, unlike the sorted
// list of InUse. An empty target or "-" means the output stream.
int WriteScheduleLines(Session& session, const std::string& target, std::ostream& out, std::ostream& err) {
  if (int s = ReadSchedule(session, err); s != 0) return s;
  zaq::Schedul& schedul = *session.Machine().Schedul();
  std::vector<std::string> lines;
  std::string text;
  for (const auto& e : schedul.SchedulActions()) {
    zaq::tSchedulAction entry = e;
    std::string line;
    // Each entry before this one added a line, so the size plus one is the number of the entry
    // that failed.
    if (zaq::Result r = schedul.GetOneSchedulString(entry, line); r != 0)
      return NoLineForm(session, "scheduled entry " + std::to_string(lines.size() + 1), r, err);
    lines.push_back(ToUtf8(line));
    text += lines.back() + "\n";
  }
  const bool toFile = !target.empty() && target != "-";
  // By now every entry has its line form, so an entry that fails leaves no half-made file behind.
  if (toFile && !WriteLineFile(target, text, err)) return kExitFailure;
  if (session.Options().json)
    PrintJson(out, {{"pc_file", toFile ? Json(target) : Json(nullptr)}, {"lines", lines}});
  else if (toFile)
    out << "wrote " << lines.size() << " scheduled entries to " << target << "\n";
  else
    out << text;
  return kExitOk;
}

int LoadScheduleLines(Session& session, const std::string& path, std::ostream& out, std::ostream& err) {
  std::vector<std::string> read, lines;
  if (!ReadLineFile(path, read, err)) return kExitFailure;
  for (const auto& line : read)
    if (!line.empty()) lines.push_back(FromUtf8(line));
  // Lines are numbered as the scheduler numbers them: blank lines not counted.
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (const std::string why = NotWellFormed(lines[i]); !why.empty()) {
      err << "zaqctl: failed: " << path << ": line " << i + 1 << " '" << ToUtf8(lines[i]) << "': " << ToUtf8(why)
          << " (" << zaq::DescribeCode(zaq::ZAQ_E_BAD_TEXT) << "); nothing was written\n";
      return kExitFailure;
    }
  if (int s = ReadSchedule(session, err); s != 0) return s;
  std::string failure;
  if (zaq::Result r = session.Machine().Schedul()->ReplaceAll(lines, failure); r != 0) {
    err << "zaqctl: failed: " << path << ": " << ToUtf8(failure) << " (" << zaq::DescribeCode(r)
        << "); nothing was written\n";
    return kExitFailure;
  }
  if (session.Options().json) {
    std::vector<std::string> loaded;
    for (const auto& l : lines) loaded.push_back(ToUtf8(l));
    PrintJson(out, {{"pc_file", path}, {"lines", loaded}});
  } else {
    out << "wrote " << lines.size() << " scheduled entries to the unit\n";
  }
  return kExitOk;
}

}  // namespace

void AddScheduleCommands(CLI::App& app, Context& context) {
  auto* schedule = app.add_subcommand("schedule", "the unit's weekly scheduler");
  schedule->require_subcommand(1);
  schedule->footer("Examples:\n  zaqctl schedule week\n  zaqctl schedule lines week.txt");
  auto* show = schedule->add_subcommand("show", "the scheduled actions in use, in time order");
  show->footer("Example:\n  zaqctl schedule show --json");
  show->callback([&context] { context.WithSession([&](Session& s) { return ShowSchedule(s, false, *context.out, *context.err); }); });
  auto* week = schedule->add_subcommand("week", "a week grid: one column a day, each action at its time");
  week->footer("Example:\n  zaqctl schedule week");
  week->callback([&context] { context.WithSession([&](Session& s) { return ShowSchedule(s, true, *context.out, *context.err); }); });
  AddFileCommands(*schedule, context,
                  {"schedule", "the scheduler", "week.img", "week.txt",
                   [&context](Session& s, const std::string& path, bool load) {
                     return TableImage(s, *s.Machine().Schedul(), "the scheduler", ReadSchedule, path, load,
                                       *context.out, *context.err, NotWellFormedImage);
                   },
                   [&context](Session& s, const std::string& path) { return WriteScheduleLines(s, path, *context.out, *context.err); },
                   [&context](Session& s, const std::string& path) { return LoadScheduleLines(s, path, *context.out, *context.err); }});
}

}  // namespace zaqctl
