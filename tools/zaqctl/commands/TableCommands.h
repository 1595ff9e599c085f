// SPDX-License-Identifier: Apache-2.0
// What the actions and schedule command groups share: the action table read
// from the unit (scheduled entries hold actions too), plain line files, the
// guard against input that would empty a table, and the four file commands
// both tables have. Every file command reads its input whole before it opens
// the unit, so a pipe from the same unit never waits on the run it feeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "zaqctl/commands/Commands.h"
#include "zaqctl/commands/PcFile.h"

namespace zaqctl {

// Identifies the unit, loads the variable table and reads the action table
// (and, with `schedule`, the scheduler); on failure prints it. A unit of the
// legacy generation keeps neither: that is said so.
int ReadActionTable(Session& session, std::ostream& err);
int ReadSchedule(Session& session, std::ostream& err);

// A table's read failed because the unit keeps no such table: a unit of
// the legacy generation (`version` 0, chosen from its hardware type).
bool NoSuchTable(zaq::Result r, std::int16_t version);

// The line files `actions lines` and `schedule lines` write, of the tables
// as read already (ReadActionTable, ReadSchedule); on failure prints it.
int ActionLinesText(Session& session, std::string& text, std::ostream& err);
int ScheduleLinesText(Session& session, std::string& text, std::ostream& err);

// An entry the table cannot show as a line: which one, then the component's report.
int NoLineForm(Session& session, const std::string& entry, zaq::Result r, std::ostream& err);

// A line file read whole: its name for messages ("standard input" for "-")
// and its lines, without their line ends (LF or CR LF).
struct LineFile {
  std::string name;  // as given
  std::string shown;
  std::vector<std::string> lines;
};
// False, with the failure printed, when the file cannot be read.
bool ReadLineFile(const std::string& path, std::istream& in, LineFile& file, std::ostream& err);
// Writes a line file; false, with the failure printed, when it cannot.
bool WriteLineFile(const std::string& path, const std::string& text, std::ostream& err);

// The plain text of the sealed image in `file`, or "" when it does not open
// with `key`, the session's table file key (the table's own load then says
// why).
std::string OpenedImage(const PcFile& file, const std::string& key);
// One list of an image's text: its number of entries on a line, then that
// many lines, taken from the front of `text`. "" or why the text is not one.
std::string TakeImageList(std::string& text, const std::string& entries, std::vector<std::string>& lines);

// "zaqctl: failed: WHAT: WHY (code); nothing was written".
void PrintRefusal(const std::string& what, const std::string& why, zaq::Result code, std::ostream& err);

// Input that holds no entry in use while the table has `inUseNow` is
// refused, unless --allow-empty asks for it: true with the refusal printed
// (`command` "schedule load-lines", `input` the file or "standard input",
// `entry` "scheduled entry", `table` "the scheduler"). Input that leaves an
// empty table empty is taken.
bool EmptyingRefused(const std::string& command, const std::string& input, const std::string& entry,
                     const std::string& table, std::size_t inUseNow, std::size_t inUseGiven, bool allowEmpty,
                     std::ostream& err);

// The fields of a line form are not trimmed by the component; the numbers of
// an image's text and the scheduler's in-use field are read with blanks around.
std::string Trimmed(const std::string& text);
bool WholeNumber(const std::string& text);

// The sealed PC file image of a table written to `path` ("-": standard
// output); `name` says which table in messages ("the action table").
template <typename Table>
int TableExport(Session& session, Table& table, const std::string& name, int (*read)(Session&, std::ostream&),
                const std::string& path, std::ostream& out, std::ostream& err) {
  if (int s = read(session, err); s != 0) return s;
  PcFile file(path, PcFile::Use::Write);
  if (zaq::Result r = table.SaveToPCFile(file.Path()); r != 0)
    return session.Fail(r, err, "writing " + name + " to " + file.Shown());
  if (!file.Give(out, err)) return kExitFailure;
  // "-": the image itself is the output.
  if (file.Standard()) return kExitOk;
  if (session.Options().json)
    PrintJson(out, {{"pc_file", path}});
  else
    out << "wrote " << name << ", sealed with the table file key, to " << path << "\n";
  return kExitOk;
}

// An image that does not open with the table file key: the table's own load
// of it, which fails and says why, with what may be wrong.
template <typename Table>
int ImageNotOpened(Session& session, Table& table, const std::string& name, const PcFile& file, std::ostream& err) {
  const zaq::Result r = table.LoadFromPCFile(file.Path());
  if (r == 0) return kExitOk;  // the image opened after all; it was loaded as it is
  session.Fail(r, err, "loading " + file.Shown() + " into " + name);
  ImageHint(r, name, err);
  return kExitFailure;
}

// The four file commands both tables have: the sealed PC file image out and
// in, and the plain line form out and in. The input of import and
// load-lines is read before the session opens.
struct FileCommands {
  std::string group;      // "actions" or "schedule"
  std::string table;      // "the action table" or "the scheduler", for the help texts
  std::string imageFile;  // example file names
  std::string linesFile;
  std::string edit;  // a sed edit of the lines, for the example of a pipe
  std::function<int(Session&, const std::string& path)> exportImage;
  std::function<int(Session&, const PcFile&, bool allowEmpty)> importImage;
  std::function<int(Session&, const std::string& path)> writeLines;
  std::function<int(Session&, const LineFile&, bool allowEmpty)> loadLines;
  // When set, load-lines takes --dry-run: the lines are checked as loadLines
  // checks them and nothing is written.
  std::function<int(Session&, const LineFile&, bool allowEmpty)> checkLines;
};

// Replaces the table on the unit by the lines of `file` as load-lines does:
// every line is checked and every target resolved before anything is
// written; the refusal names file.shown. Input that would empty the table
// is refused unless `allowEmpty`.
int ReplaceActionLines(Session& session, const LineFile& file, bool allowEmpty, std::ostream& err);
int ReplaceScheduleLines(Session& session, const LineFile& file, bool allowEmpty, std::ostream& err);

void AddFileCommands(CLI::App& parent, Context& context, const FileCommands& commands);

}  // namespace zaqctl
