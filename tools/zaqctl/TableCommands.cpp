#include "zaqctl/TableCommands.h"

#include <iostream>

#include <ostream>
#include <sstream>

#include "frame/services/ResultCodes.h"
#include "frame/services/Tools.h"
#include "tables/Actions.h"
#include "tables/TableSupport.h"
#include "zaqctl/Text.h"

namespace zaqctl {

int ReadActionTable(Session& session, std::ostream& err) {
  if (int s = session.IdentifyWithVars(err); s != 0) return s;
  if (zaq::Result r = session.Machine().Actions()->ReadActions(); r != 0)
    return session.Fail(r, err, "reading the action table");
  return kExitOk;
}

// The entry gets a line of its own first, so Fail is called without a `what`. Its status is
// returned, which lets a caller end with this call.
int NoLineForm(Session& session, const std::string& entry, zaq::Result r, std::ostream& err) {
  err << "zaqctl: " << entry << " has no line form\n";
  return session.Fail(r, err);
}

namespace {
// Not owned, and null until one of the file commands runs; the stream it points to must stay alive
// as long as TableInput may be called.
std::istream* standardInput = nullptr;
}  // namespace

std::istream& TableInput() { return standardInput != nullptr ? *standardInput : std::cin; }

// Lines are added to what `lines` already holds. "a\r\n\r\nb\n" gives "a", "" and "b": blank lines
// are kept, so positions still match the file's lines, and the final line end adds no extra entry.
bool ReadLineFile(const std::string& path, std::vector<std::string>& lines, std::ostream& err) {
  PcFile file(path, PcFile::Use::Read);
  if (!file.Take(TableInput(), err)) return false;
  std::string text;
  if (zaq::Result r = zaq::Tools().FileTools->FullFileReadText(file.Path(), text); r != 0) {
    err << "zaqctl: failed: cannot read '" << file.Shown() << "': " << zaq::DescribeCode(r) << "\n";
    return false;
  }
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return true;
}

bool ImageRefused(const std::string& path, const std::string& shown, const std::string& name,
                  const ImageCheck& check, std::ostream& err) {
  zaq::TB image;
  if (zaq::Tools().FileTools->FullFileReadBin(path, image) != 0) return false;
  const std::string text = zaq::tables::OpenImageText(image);
  if (text.empty()) return false;
  const std::string why = check(text);
  if (why.empty()) return false;
  err << "zaqctl: failed: loading " << shown << " into " << name << ": " << ToUtf8(why) << " ("
      << zaq::DescribeCode(zaq::ZAQ_E_BAD_TEXT) << "); nothing was written\n";
  return true;
}

// The text is written as given, so the caller supplies the line ends. Unlike ReadLineFile this
// makes no PcFile, which leaves "-" to the caller.
bool WriteLineFile(const std::string& path, const std::string& text, std::ostream& err) {
  if (zaq::Result r = zaq::Tools().FileTools->FileSaveTxt(path, text); r != 0) {
    err << "zaqctl: failed: cannot write '" << path << "': " << zaq::DescribeCode(r) << "\n";
    return false;
  }
  return true;
}

void AddFileCommands(CLI::App& parent, Context& context, const FileCommands& c) {
  // The stream is set before the session starts because the body may call TableInput. The
  // callbacks copy `run` and `c`, as both are gone or may be gone when parsing runs them.
  auto run = [&context](const std::function<int(Session&)>& body) {
    standardInput = context.in;
    context.WithSession(body);
  };
  auto exportOut = std::make_shared<std::string>();
  auto* exp = parent.add_subcommand("export", "write " + c.table + " to a PC file image, sealed with the table file key");
  exp->add_option("OUT", *exportOut, "PC file to write")->required();
  exp->footer("Example:\n  zaqctl " + c.group + " export " + c.imageFile);
  // Export and import call the same `image` function; the last argument, false here and true for
  // import, gives the direction.
  exp->callback([run, c, exportOut] { run([&](Session& s) { return c.image(s, *exportOut, false); }); });
  auto importIn = std::make_shared<std::string>();
  auto* imp = parent.add_subcommand("import", "load a PC file image into " + c.table + " and write it to the unit");
  imp->add_option("IN", *importIn, "PC file image made by export")->required();
  imp->footer("Example:\n  zaqctl --unit my.zaqunit " + c.group + " import " + c.imageFile);
  imp->callback([run, c, importIn] { run([&](Session& s) { return c.image(s, *importIn, true); }); });
  auto linesOut = std::make_shared<std::string>();
  auto* lines = parent.add_subcommand("lines", "the plain line form, one entry a line, for a text editor");
  lines->add_option("OUT", *linesOut, "text file to write (standard output when absent or -)");
  lines->footer("Example:\n  zaqctl " + c.group + " lines " + c.linesFile);
  // OUT is optional, so writeLines gets an empty string when it is absent and has to treat that
  // like "-".
  lines->callback([run, c, linesOut] { run([&](Session& s) { return c.writeLines(s, *linesOut); }); });
  auto linesIn = std::make_shared<std::string>();
  auto* load = parent.add_subcommand("load-lines", "replace " + c.table +
                                                       " from a line file; every line is checked first, and nothing "
                                                       "is written when one is wrong");
  load->add_option("IN", *linesIn, "text file made by " + c.group + " lines")->required();
  load->footer("Example:\n  zaqctl --unit my.zaqunit " + c.group + " load-lines " + c.linesFile);
  load->callback([run, c, linesIn] { run([&](Session& s) { return c.loadLines(s, *linesIn); }); });
}

}  // namespace zaqctl
