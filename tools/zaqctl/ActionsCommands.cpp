// zaqctl actions: the unit's action table, as numbered lines, as a PC file
// image sealed with the table file key, and as a plain line file to edit in
// a text editor.
#include <ostream>

#include "tables/Actions.h"
#include "zaqctl/TableCommands.h"
#include "zaqctl/Text.h"

namespace zaqctl {
namespace {

// The line form of every entry of a list; on a failure `failure` names the entry.
zaq::Result Lines(zaq::Actions& actions, const char* name, const std::vector<zaq::tAction>& list, std::int16_t count,
                  std::vector<std::string>& lines, std::string& failure) {
  // Both bounds matter: entries beyond the count are left out, and a count larger than the list
  // does not read past its end.
  for (std::int16_t i = 0; i < count && static_cast<std::size_t>(i) < list.size(); ++i) {
    zaq::tAction entry = list[static_cast<std::size_t>(i)];
    std::string line;
    if (zaq::Result r = actions.GetOneActionString(entry, line); r != 0) {
      // Counted from 1, to match the numbering that actions show prints.
      failure = std::string(name) + " entry " + std::to_string(i + 1);
      return r;
    }
    lines.push_back(ToUtf8(line));
  }
  return 0;
}

// The action table read from the unit, its input and output entries in
// their line form.
int ActionTableLines(Session& session, std::vector<std::string>& inputs, std::vector<std::string>& outputs,
                     std::ostream& err) {
  // The table must be read before Inputs and Outputs are used, and a failure here is returned with
  // its own exit status. The outputs are formatted only once the inputs have succeeded, so failure
  // names the first entry that has no line form.
  if (int s = ReadActionTable(session, err); s != 0) return s;
  zaq::Actions& actions = *session.Machine().Actions();
  std::string failure;
  zaq::Result r = Lines(actions, "input", actions.Inputs(), actions.InputNb(), inputs, failure);
  if (r == 0) r = Lines(actions, "output", actions.Outputs(), actions.OutputNb(), outputs, failure);
  return r == 0 ? kExitOk : NoLineForm(session, failure, r, err);
}

int ShowActions(Session& session, std::ostream& out, std::ostream& err) {
  // Both lists are built in full before the first output, so a failed read or format prints
  // nothing to out.
  std::vector<std::string> inputs, outputs;
  if (int s = ActionTableLines(session, inputs, outputs, err); s != 0) return s;
  const zaq::Actions& actions = *session.Machine().Actions();
  if (session.Options().json) {
    PrintJson(out, {{"version", std::to_string(actions.Version())}, {"inputs", inputs}, {"outputs", outputs}});
    return kExitOk;
  }
  out << "Input entries (" << inputs.size() << ")\n";
  for (std::size_t i = 0; i < inputs.size(); ++i) out << "  " << i + 1 << "  " << inputs[i] << "\n";
  out << "Output entries (" << outputs.size() << ")\n";
  for (std::size_t i = 0; i < outputs.size(); ++i) out << "  " << i + 1 << "  " << outputs[i] << "\n";
  return kExitOk;
}

// What lines and load-lines did, under --json: the entries, as lines.
Json LinesJson(const std::string& file, const std::vector<std::string>& inputs,
               const std::vector<std::string>& outputs) {
  return {{"pc_file", TextOrNull(file)}, {"inputs", inputs}, {"outputs", outputs}};
}

// A plain line file: "# inputs" and "# outputs" open the two lists, one
// entry a line; blank lines are skipped.
int WriteActionLines(Session& session, const std::string& target, std::ostream& out, std::ostream& err) {
  // The unit is read and the text put together before the target is written, so a failure on the
  // unit side leaves an existing file as it was.
  std::vector<std::string> inputs, outputs;
  if (int s = ActionTableLines(session, inputs, outputs, err); s != 0) return s;
  std::string text = "# inputs\n";
  for (const auto& l : inputs) text += l + "\n";
  text += "# outputs\n";
  for (const auto& l : outputs) text += l + "\n";
  // An empty target and - both mean standard output. There --json replaces the plain text by the
  // JSON form, while with a file the lines are written in either case and the JSON only reports
  // them.
  const bool toFile = !target.empty() && target != "-";
  if (toFile && !WriteLineFile(target, text, err)) return kExitFailure;
  if (session.Options().json)
    PrintJson(out, LinesJson(toFile ? target : "", inputs, outputs));
  else if (toFile)
    out << "wrote " << inputs.size() << " input and " << outputs.size() << " output entries to " << target << "\n";
  else
    out << text;
  return kExitOk;
}

int LoadActionLines(Session& session, const std::string& path, std::ostream& out, std::ostream& err) {
  std::vector<std::string> lines;
  if (!ReadLineFile(path, lines, err)) return kExitFailure;
  // list points at the section being filled. It starts at the inputs, so entries before the first
  // heading count as inputs, and a heading that comes again goes on adding to its list. Headings
  // must match exactly; other text, even if it starts with #, is taken as an entry.
  std::vector<std::string> inputs, outputs, *list = &inputs;
  for (const auto& line : lines) {
    if (line.empty()) continue;
    if (line == "# inputs") {
      list = &inputs;
    } else if (line == "# outputs") {
      list = &outputs;
    } else {
      list->push_back(FromUtf8(line));
    }
  }
  // By now the file has been read in full, so an unreadable file ends the command before the
  // action table is read or replaced.
  if (int s = ReadActionTable(session, err); s != 0) return s;
  std::string failure;
  if (zaq::Result r = session.Machine().Actions()->ReplaceAll(inputs, outputs, failure); r != 0) {
    err << "zaqctl: failed: " << path << ": " << ToUtf8(failure) << " (" << zaq::DescribeCode(r)
        << "); nothing was written\n";
    return kExitFailure;
  }
  if (session.Options().json) {
    // The entries were converted from UTF-8 on reading, so they are converted back for the JSON
    // output.
    std::vector<std::string> in, outList;
    for (const auto& l : inputs) in.push_back(ToUtf8(l));
    for (const auto& l : outputs) outList.push_back(ToUtf8(l));
    PrintJson(out, LinesJson(path, in, outList));
  } else {
    out << "wrote " << inputs.size() << " input and " << outputs.size() << " output entries to the unit\n";
  }
  return kExitOk;
}

}  // namespace

void AddActionsCommands(CLI::App& app, Context& context) {
  auto* actions = app.add_subcommand("actions", "the unit's action table: input and output entries");
  // HelpWhenBare, run in App.cpp once the commands are added, relaxes this to zero or one, so a
  // bare actions prints its help instead of failing.
  actions->require_subcommand(1);
  actions->footer("Examples:\n  zaqctl actions show\n  zaqctl actions lines actions.txt");
  auto* show = actions->add_subcommand("show", "the input and output entries in the line form, numbered");
  show->footer("Example:\n  zaqctl actions show --json");
  show->callback([&context] { context.WithSession([&](Session& s) { return ShowActions(s, *context.out, *context.err); }); });
  // One callback serves both directions of the image file, with load telling which. The lambdas
  // hold context by reference and run during parsing, so it must outlive the parse.
  AddFileCommands(*actions, context,
                  {"actions", "the action table", "actions.img", "actions.txt",
                   [&context](Session& s, const std::string& path, bool load) {
                     return TableImage(s, *s.Machine().Actions(), "the action table", ReadActionTable, path, load,
                                       *context.out, *context.err);
                   },
                   [&context](Session& s, const std::string& path) { return WriteActionLines(s, path, *context.out, *context.err); },
                   [&context](Session& s, const std::string& path) { return LoadActionLines(s, path, *context.out, *context.err); }});
}

}  // namespace zaqctl
