// SPDX-License-Identifier: Apache-2.0
#include "zaqctl/commands/TableCommands.h"

#include <algorithm>
#include <ostream>
#include <sstream>

#include "zaq/frame/TextLines.h"
#include "zaq/services/ResultCodes.h"
#include "zaq/services/Tools.h"
#include "zaq/tables/Actions.h"
#include "zaq/tables/Schedul.h"
#include "zaq/tables/TableSupport.h"
#include "zaqctl/output/Text.h"

namespace zaqctl {

namespace {

// Prints the component's report and then the reason in plain words. The exit status is
// kExitFailure whatever `r` holds.
int NoTable(Session& session, zaq::Result r, const std::string& table, std::ostream& err) {
  err << RenderFailure(r, session.Reports(), "this unit has no " + table)
      << "  this unit is of the legacy generation (hardware type 0), which keeps no action table and no scheduler\n";
  return kExitFailure;
}

// Does the work of ReadActionTable and ReadSchedule. The action table is read in both cases, the
// scheduler only when `schedule` is set, and a unit without the table is told apart from a read
// that went wrong.
int ReadTables(Session& session, bool schedule, std::ostream& err) {
  if (int s = session.IdentifyWithVars(err); s != 0) return s;
  zaq::Actions& actions = *session.Machine().Actions();
  zaq::Schedul& schedul = *session.Machine().Schedul();
  const std::string table = schedule ? "scheduler" : "action table";
  if (zaq::Result r = actions.ReadActions(); r != 0) {
    // Version() is asked only after the read has failed, since the result code alone does not
    // settle the matter: ZAQ_E_UNSUPPORTED with a version other than 0 is reported as an ordinary
    // failure.
    if (!NoSuchTable(r, actions.Version())) return session.Fail(r, err, "reading the action table");
    // The scheduler's entries are actions: it is read after the action
    // table, but its own failure is the one that tells.
    if (schedule)
      if (zaq::Result own = schedul.ReadSchedul(); NoSuchTable(own, schedul.Version()))
        return NoTable(session, own, table, err);
    // Reached for the action table, and for the scheduler when its own read did not also say that
    // there is no such table; the action table's result is then reported under the name asked for.
    return NoTable(session, r, table, err);
  }
  if (!schedule) return kExitOk;
  if (zaq::Result r = schedul.ReadSchedul(); r != 0)
    return NoSuchTable(r, schedul.Version()) ? NoTable(session, r, table, err)
                                             : session.Fail(r, err, "reading the scheduler");
  return kExitOk;
}

}  // namespace

// A table of version 0 is that of a unit of the legacy generation, which
// the component neither reads nor writes: the unit is said to have none.
bool NoSuchTable(zaq::Result r, std::int16_t version) { return r == zaq::ZAQ_E_UNSUPPORTED && version == 0; }

int ReadActionTable(Session& session, std::ostream& err) { return ReadTables(session, false, err); }
int ReadSchedule(Session& session, std::ostream& err) { return ReadTables(session, true, err); }

int NoLineForm(Session& session, const std::string& entry, zaq::Result r, std::ostream& err) {
  err << "zaqctl: " << entry << " has no line form\n";
  return session.Fail(r, err);
}

// `name` keeps the path as given, while the text is read from input.Path(), which is valid to read
// only after Take has succeeded. Both names are filled in before that, so they are set even when
// this returns false.
bool ReadLineFile(const std::string& path, std::istream& in, LineFile& file, std::ostream& err) {
  PcFile input(path, PcFile::Use::Read);
  file.name = path;
  file.shown = input.Shown();
  // Lines are appended below, so a LineFile used a second time would otherwise keep its old ones.
  file.lines.clear();
  if (!input.Take(in, err)) return false;
  std::string text;
  if (zaq::Result r = zaq::Tools().FileTools->FullFileReadText(input.Path(), text); r != 0) {
    err << "zaqctl: failed: cannot read '" << file.shown << "': " << zaq::DescribeCode(r) << "\n";
    return false;
  }
  std::istringstream lines(text);
  std::string line;
  // A line end at the very end adds no empty line: "a\nb\n" and "a\nb" both give two lines. Blank
  // lines in between are kept as empty strings, so index i stays line i + 1 of the file.
  while (std::getline(lines, line)) {
    // getline splits at LF only, so the CR of a CR LF pair would otherwise remain as part of the
    // last field. One CR at most is removed.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    file.lines.push_back(line);
  }
  return true;
}

// The path goes to FileSaveTxt as it is, without a PcFile in between, so "-" has no special
// meaning here and callers must deal with standard output themselves.
bool WriteLineFile(const std::string& path, const std::string& text, std::ostream& err) {
  if (zaq::Result r = zaq::Tools().FileTools->FileSaveTxt(path, text); r != 0) {
    err << "zaqctl: failed: cannot write '" << path << "': " << zaq::DescribeCode(r) << "\n";
    return false;
  }
  return true;
}

std::string OpenedImage(const PcFile& file, const std::string& key) {
  zaq::TB image;
  // A file that cannot be read gives the same "" as one that does not open, so the caller has a
  // single case to handle.
  if (zaq::Tools().FileTools->FullFileReadBin(file.Path(), image) != 0) return "";
  std::string text = zaq::tables::OpenImageText(image, key);
  zaq::tables::RemoveLineFeeds(text);
  return text;
}

// NextLine consumes `text` from the front, so lists that follow one another are taken by calling
// this again on the same string. `lines` is appended to, not cleared, and after a failure it still
// holds the entries taken so far.
std::string TakeImageList(std::string& text, const std::string& entries, std::vector<std::string>& lines) {
  std::string line;
  if (!zaq::NextLine(text, line)) return "it ends before the number of " + entries;
  // Rejects "", "-1" and "1.5" but takes " 12 ". Only digits are left for the conversion below,
  // which would throw on a line without a number.
  if (!WholeNumber(line)) return "the line '" + line + "' is not the number of " + entries;
  // A count the text cannot hold ends with the text: no more than it has is taken.
  const std::string digits = Trimmed(line);
  // Up to six digits are converted, so 999999 is the largest count that reaches stoul. Anything
  // longer becomes 1000000 without conversion, because stoul throws on a number too large for
  // unsigned long.
  const unsigned long count = digits.size() > 6 ? 1000000UL : std::stoul(digits);
  for (unsigned long i = 0; i < count; ++i) {
    // A count of 3 followed by two lines gives "it ends after 2 of its 3" and the entry name. The
    // message shows the digits as written, not the capped count.
    if (!zaq::NextLine(text, line))
      return "it ends after " + std::to_string(i) + " of its " + digits + " " + entries;
    lines.push_back(line);
  }
  return "";
}

// The text promises that nothing was written, so call this only before the first write to the
// unit. `why` goes through ToUtf8 here; `what` is printed as it comes and must be ready for
// output.
void PrintRefusal(const std::string& what, const std::string& why, zaq::Result code, std::ostream& err) {
  err << "zaqctl: failed: " << what << ": " << ToUtf8(why) << " (" << zaq::DescribeCode(code)
      << "); nothing was written\n";
}

bool EmptyingRefused(const std::string& command, const std::string& input, const std::string& entry,
                     const std::string& table, std::size_t inUseNow, std::size_t inUseGiven, bool allowEmpty,
                     std::ostream& err) {
  // Refuses only when all three hold: no --allow-empty, nothing in use in the input, and something
  // in use on the unit. With 3 in use now and 0 given it refuses; with 0 and 0 there is nothing to
  // lose and the input is taken.
  if (allowEmpty || inUseGiven > 0 || inUseNow == 0) return false;
  err << "zaqctl " << command << ": " << input << " holds no " << entry << " in use, and would take "
      << (inUseNow == 1 ? "the one" : "the " + std::to_string(inUseNow)) << " in use on the unit out of use; "
      << "nothing was written (add --allow-empty to empty " << table << ")\n";
  return true;
}

std::string Trimmed(const std::string& text) { return zaq::Tools().FileTools->ClearStartEndSpaces(text); }

// Empty or blank text is not a number. Length is not limited, so a caller that converts the digits
// must guard against overflow itself, as TakeImageList does.
bool WholeNumber(const std::string& text) {
  const std::string digits = Trimmed(text);
  return !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
}

// Registers export, import, lines and load-lines under `parent`. The callbacks run after this
// returns, so each holds its own copy of `c` and shares its option values by pointer; `context` is
// held by reference and must outlive them.
void AddFileCommands(CLI::App& parent, Context& context, const FileCommands& c) {
  auto exportOut = std::make_shared<std::string>();
  auto* exp = parent.add_subcommand("export", "write " + c.table + " to a PC file image, sealed with the table file key");
  exp->add_option("OUT", *exportOut, "PC file to write (- for standard output)")->required();
  exp->footer("Example:\n  zaqctl " + c.group + " export " + c.imageFile);
  exp->callback([&context, c, exportOut] {
    context.WithSession([&](Session& s) { return c.exportImage(s, *exportOut); });
  });

  const std::string allowEmpty =
      "take input that holds no entry in use, which empties " + c.table + " (refused without it)";
  auto importIn = std::make_shared<std::string>();
  auto importEmpty = std::make_shared<bool>(false);
  auto* imp = parent.add_subcommand("import", "load a PC file image into " + c.table + " and write it to the unit");
  imp->add_option("IN", *importIn, "PC file image made by export (- for standard input)")->required();
  imp->add_flag("--allow-empty", *importEmpty, allowEmpty);
  imp->footer("Example:\n  zaqctl --unit my.zaqunit " + c.group + " import " + c.imageFile);
  imp->callback([&context, c, importIn, importEmpty] {
    // The image is read whole before the unit is opened.
    PcFile file(*importIn, PcFile::Use::Read);
    if (!file.Take(*context.in, *context.err)) {
      // The callback returns no value, so a failure before the session is passed on through
      // context.status.
      context.status = kExitFailure;
      return;
    }
    context.Changed("table", c.table);
    context.WithSession([&](Session& s) { return c.importImage(s, file, *importEmpty); });
  });

  // Stays empty when OUT is left out, so writeLines has to take both "" and "-" as standard
  // output.
  auto linesOut = std::make_shared<std::string>();
  auto* lines = parent.add_subcommand("lines", "the plain line form, one entry a line, for a text editor");
  lines->add_option("OUT", *linesOut, "text file to write (standard output when absent or -)");
  lines->footer("Example:\n  zaqctl " + c.group + " lines " + c.linesFile);
  lines->callback([&context, c, linesOut] {
    context.WithSession([&](Session& s) { return c.writeLines(s, *linesOut); });
  });

  auto linesIn = std::make_shared<std::string>();
  auto linesEmpty = std::make_shared<bool>(false);
  auto linesDryRun = std::make_shared<bool>(false);
  auto* load = parent.add_subcommand("load-lines", "replace " + c.table +
                                                       " from a line file; every line is checked first, and nothing "
                                                       "is written when one is wrong");
  load->add_option("IN", *linesIn, "text file made by " + c.group + " lines (- for standard input)")->required();
  load->add_flag("--allow-empty", *linesEmpty, allowEmpty);
  std::string examples = "Examples:\n  zaqctl --unit my.zaqunit " + c.group + " load-lines " + c.linesFile +
                         "\n  zaqctl --unit my.zaqunit " + c.group + " lines - | sed '" + c.edit +
                         "' | zaqctl --unit my.zaqunit " + c.group + " load-lines -";
  // The flag exists only when checkLines is set. This keeps the choice in the callback below
  // sound: without the flag dryRun stays false, and an empty std::function, which throws when
  // called, is never picked.
  if (c.checkLines) {
    load->add_flag("--dry-run", *linesDryRun,
                   "check every line as a load does, and write nothing: the exit status and the refusals are a "
                   "load's");
    examples += "\n  zaqctl --unit my.zaqunit " + c.group + " load-lines " + c.linesFile + " --dry-run";
  }
  load->footer(examples);
  load->callback([&context, c, linesIn, linesEmpty, linesDryRun] {
    const bool dryRun = *linesDryRun;
    // The lines are read whole before the unit is opened.
    LineFile file;
    if (!ReadLineFile(*linesIn, *context.in, file, *context.err)) {
      context.status = kExitFailure;
      return;
    }
    // A dry run only reads: it shares the image, and a write would be refused.
    if (dryRun)
      context.options.readOnly = true;
    else
      context.Changed("table", c.table);
    // Both functions get the same lines and the same --allow-empty, so a dry run can refuse what a
    // load would. readOnly has to be set before this call, which opens the session.
    context.WithSession([&](Session& s) { return (dryRun ? c.checkLines : c.loadLines)(s, file, *linesEmpty); });
  });
}

}  // namespace zaqctl
