// What the actions and schedule command groups share: the action table read
// from the unit (scheduled entries hold actions too), plain line files, and
// the four file commands both tables have.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "zaqctl/Commands.h"
#include "zaqctl/PcFile.h"

namespace zaqctl {

// Identifies the unit, loads the variable table and reads the action table;
// on failure prints it.
int ReadActionTable(Session& session, std::ostream& err);

// An entry the table cannot show as a line: which one, then the component's report.
int NoLineForm(Session& session, const std::string& entry, zaq::Result r, std::ostream& err);

// The lines of a PC text file, without their line ends (LF or CR LF); false,
// with the failure printed, when it cannot be read.
bool ReadLineFile(const std::string& path, std::vector<std::string>& lines, std::ostream& err);
// Writes a line file; false, with the failure printed, when it cannot.
bool WriteLineFile(const std::string& path, const std::string& text, std::ostream& err);

// "-" is standard input (or output): the stream the file commands read it from.
std::istream& TableInput();

// Says why the plain text of a table's image is refused before it is
// loaded, or "" to load it.
using ImageCheck = std::function<std::string(const std::string& text)>;
// True, with the refusal printed, when the image in `path` opens with the
// table file key and `check` refuses its text. An image that does not open
// is left to the table, which says why.
bool ImageRefused(const std::string& path, const std::string& shown, const std::string& name,
                  const ImageCheck& check, std::ostream& err);

// The sealed PC file image of a table, written (`load` false) or loaded and
// written to the unit; `name` says which table in messages ("the action
// table"). `read` reads the table from the unit first; `check`, when given,
// looks at the image's text before the table loads it.

template <typename Table>
int TableImage(Session& session, Table& table, const std::string& name, int (*read)(Session&, std::ostream&),
               const std::string& path, bool load, std::ostream& out, std::ostream& err,
               const ImageCheck& check = {}) {
  if (int s = read(session, err); s != 0) return s;
  PcFile file(path, load ? PcFile::Use::Read : PcFile::Use::Write);
  if (load && !file.Take(TableInput(), err)) return kExitFailure;
  if (load && check && ImageRefused(file.Path(), file.Shown(), name, check, err)) return kExitFailure;
  const zaq::Result r = load ? table.LoadFromPCFile(file.Path()) : table.SaveToPCFile(file.Path());
  if (r != 0) {
    session.Fail(r, err, load ? "loading " + file.Shown() + " into " + name : "writing " + name + " to " + file.Shown());
    if (load) ImageHint(r, name, err);
    return kExitFailure;
  }
  if (!load && !file.Give(out, err)) return kExitFailure;
  // "-": the image itself is the output.
  if (!load && file.Standard()) return kExitOk;
  if (session.Options().json)
    PrintJson(out, {{"pc_file", path}});
  else
    out << (load ? "loaded " + path + " and wrote " + name + " to the unit"
                 : "wrote " + name + ", sealed with the table file key, to " + path)
        << "\n";
  return kExitOk;
}

// The four file commands both tables have: the sealed PC file image out and
// in, and the plain line form out and in.
struct FileCommands {
  std::string group;      // "actions" or "schedule"
  std::string table;      // "the action table" or "the scheduler", for the help texts
  std::string imageFile;  // example file names
  std::string linesFile;
  std::function<int(Session&, const std::string&, bool load)> image;
  std::function<int(Session&, const std::string&)> writeLines;
  std::function<int(Session&, const std::string&)> loadLines;
};

void AddFileCommands(CLI::App& parent, Context& context, const FileCommands& commands);

}  // namespace zaqctl
