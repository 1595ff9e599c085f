// SPDX-License-Identifier: Apache-2.0
// zaqctl actions: the unit's action table, as numbered lines, as a PC file
// image sealed with the table file key, and as a plain line file to edit in
// a text editor.
#include <algorithm>
#include <ostream>

#include "zaq/services/ResultCodes.h"
#include "zaq/tables/Actions.h"
#include "zaq/tables/TableSupport.h"
#include "zaqctl/commands/TableCommands.h"
#include "zaqctl/output/Text.h"

namespace zaqctl {
namespace {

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

// The input and output entries of the action table as read, in their line form.
int LinesOfRead(Session& session, std::vector<std::string>& inputs, std::vector<std::string>& outputs,
                std::ostream& err) {
  zaq::Actions& actions = *session.Machine().Actions();
  std::string failure;
  zaq::Result r = Lines(actions, "input", actions.Inputs(), actions.InputNb(), inputs, failure);
  if (r == 0) r = Lines(actions, "output", actions.Outputs(), actions.OutputNb(), outputs, failure);
  return r == 0 ? kExitOk : NoLineForm(session, failure, r, err);
}

// The action table read from the unit, its input and output entries in
// their line form.
int ActionTableLines(Session& session, std::vector<std::string>& inputs, std::vector<std::string>& outputs,
                     std::ostream& err) {
  if (int s = ReadActionTable(session, err); s != 0) return s;
  return LinesOfRead(session, inputs, outputs, err);
}

// A plain line file: "# inputs" and "# outputs" open the two lists, one
// entry a line.
std::string LineFileText(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs) {
  std::string text = "# inputs\n";
  for (const auto& l : inputs) text += l + "\n";
  text += "# outputs\n";
  for (const auto& l : outputs) text += l + "\n";
  return text;
}

// The entries of a list that do something: of a type other than None.
std::size_t InUse(const std::vector<zaq::tAction>& list, std::int16_t count) {
  const std::size_t n = std::min(list.size(), static_cast<std::size_t>(std::max<std::int16_t>(count, 0)));
  return static_cast<std::size_t>(
      std::count_if(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(n),
                    [](const zaq::tAction& a) { return a.Type != zaq::AT_None; }));
}

std::size_t InUse(const zaq::Actions& actions) {
  return InUse(actions.Inputs(), actions.InputNb()) + InUse(actions.Outputs(), actions.OutputNb());
}

// Lines of entries in use: those whose type is not None.
std::size_t InUse(const std::vector<std::string>& lines) {
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return zaq::tables::SplitFields(line, 2)[0] != zaq::Actions::TypeText(zaq::AT_None);
  }));
}

// "wrote 24 input and 0 output entries to the unit, 6 in use": the table as
// it stands, written `to`.
std::string Wrote(const zaq::Actions& actions, const std::string& to) {
  return "wrote " + std::to_string(std::max<std::int16_t>(actions.InputNb(), 0)) + " input and " +
         std::to_string(std::max<std::int16_t>(actions.OutputNb(), 0)) + " output entries to " + to + ", " +
         std::to_string(InUse(actions)) + " in use";
}

int ShowActions(Session& session, std::ostream& out, std::ostream& err) {
  std::vector<std::string> inputs, outputs;
  if (int s = ActionTableLines(session, inputs, outputs, err); s != 0) return s;
  const zaq::Actions& actions = *session.Machine().Actions();
  if (session.Options().json) {
    PrintJson(out, {{"version", std::to_string(actions.Version())}, {"inputs", inputs}, {"outputs", outputs}});
    return kExitOk;
  }
  out << "Input entries (" << inputs.size() << ", " << InUse(actions.Inputs(), actions.InputNb()) << " in use)\n";
  for (std::size_t i = 0; i < inputs.size(); ++i) out << "  " << i + 1 << "  " << inputs[i] << "\n";
  out << "Output entries (" << outputs.size() << ", " << InUse(actions.Outputs(), actions.OutputNb()) << " in use)\n";
  for (std::size_t i = 0; i < outputs.size(); ++i) out << "  " << i + 1 << "  " << outputs[i] << "\n";
  return kExitOk;
}

// What lines and load-lines did, under --json: the entries, as lines.
Json LinesJson(const std::string& file, const std::vector<std::string>& inputs,
               const std::vector<std::string>& outputs) {
  return {{"pc_file", TextOrNull(file)}, {"inputs", inputs}, {"outputs", outputs}};
}

// The line file; blank lines are skipped when it is read back.
int WriteActionLines(Session& session, const std::string& target, std::ostream& out, std::ostream& err) {
  std::vector<std::string> inputs, outputs;
  if (int s = ActionTableLines(session, inputs, outputs, err); s != 0) return s;
  const std::string text = LineFileText(inputs, outputs);
  const bool toFile = !target.empty() && target != "-";
  if (toFile && !WriteLineFile(target, text, err)) return kExitFailure;
  if (session.Options().json)
    PrintJson(out, LinesJson(toFile ? target : "", inputs, outputs));
  else if (toFile)
    out << Wrote(*session.Machine().Actions(), target) << "\n";
  else
    out << text;
  return kExitOk;
}

// Replaces the table (read already) by the lists of `input`, which
// `command` read; `what` starts a failure. Input without an entry in use is
// refused while the table has one, unless `allowEmpty`.
int Replace(Session& session, const std::string& command, const std::string& input, const std::string& what,
            const std::vector<std::string>& inputs, const std::vector<std::string>& outputs, bool allowEmpty,
            std::ostream& err) {
  zaq::Actions& actions = *session.Machine().Actions();
  if (EmptyingRefused(command, input, "action entry", "the action table", InUse(actions),
                      InUse(inputs) + InUse(outputs), allowEmpty, err))
    return kExitUsage;
  std::string failure;
  if (zaq::Result r = actions.ReplaceAll(inputs, outputs, failure); r != 0) {
    PrintRefusal(what, failure, r, err);
    return kExitFailure;
  }
  return kExitOk;
}

// The two lists of a line file: "# inputs" and "# outputs" open them, one
// entry a line; blank lines are skipped.
void SplitLines(const LineFile& file, std::vector<std::string>& inputs, std::vector<std::string>& outputs) {
  std::vector<std::string>* list = &inputs;
  for (const auto& line : file.lines) {
    if (line.empty()) continue;
    if (line == "# inputs") {
      list = &inputs;
    } else if (line == "# outputs") {
      list = &outputs;
    } else {
      list->push_back(FromUtf8(line));
    }
  }
}

int LoadActionLines(Session& session, const LineFile& file, bool allowEmpty, std::ostream& out, std::ostream& err) {
  if (int s = ReplaceActionLines(session, file, allowEmpty, err); s != 0) return s;
  if (session.Options().json) {
    std::vector<std::string> inputs, outputs, in, outList;
    SplitLines(file, inputs, outputs);
    for (const auto& l : inputs) in.push_back(ToUtf8(l));
    for (const auto& l : outputs) outList.push_back(ToUtf8(l));
    PrintJson(out, LinesJson(file.name, in, outList));
  } else {
    out << Wrote(*session.Machine().Actions(), "the unit") << "\n";
  }
  return kExitOk;
}

// The image's entries go in as load-lines takes lines: every target is
// resolved before anything is written, and the first that is not names its
// entry and the variable or preset.
int ImportActions(Session& session, const PcFile& file, bool allowEmpty, std::ostream& out, std::ostream& err) {
  if (int s = ReadActionTable(session, err); s != 0) return s;
  zaq::Actions& actions = *session.Machine().Actions();
  const std::string what = "loading " + file.Shown() + " into the action table";
  std::string text = OpenedImage(file, session.Machine().TableFileKey());
  if (text.empty()) return ImageNotOpened(session, actions, "the action table", file, err);
  std::vector<std::string> inputs, outputs;
  std::string why = TakeImageList(text, "input entries", inputs);
  if (why.empty()) why = TakeImageList(text, "output entries", outputs);
  if (!why.empty()) {
    PrintRefusal(what, why, zaq::ZAQ_E_BAD_TEXT, err);
    return kExitFailure;
  }
  if (int s = Replace(session, "actions import", file.Shown(), what, inputs, outputs, allowEmpty, err); s != 0)
    return s;
  if (session.Options().json)
    PrintJson(out, {{"pc_file", file.Name()}});
  else
    out << "loaded " << file.Shown() << ": " << Wrote(actions, "the unit") << "\n";
  return kExitOk;
}

}  // namespace

int ActionLinesText(Session& session, std::string& text, std::ostream& err) {
  std::vector<std::string> inputs, outputs;
  if (int s = LinesOfRead(session, inputs, outputs, err); s != 0) return s;
  text = LineFileText(inputs, outputs);
  return kExitOk;
}

int ReplaceActionLines(Session& session, const LineFile& file, bool allowEmpty, std::ostream& err) {
  std::vector<std::string> inputs, outputs;
  SplitLines(file, inputs, outputs);
  if (int s = ReadActionTable(session, err); s != 0) return s;
  return Replace(session, "actions load-lines", file.shown, file.shown, inputs, outputs, allowEmpty, err);
}

void AddActionsCommands(CLI::App& app, Context& context) {
  auto* actions = app.add_subcommand("actions", "the unit's action table: input and output entries");
  actions->require_subcommand(1);
  actions->footer("Examples:\n  zaqctl actions show\n  zaqctl actions lines actions.txt");
  auto* show = actions->add_subcommand("show", "the input and output entries in the line form, numbered");
  show->footer("Example:\n  zaqctl actions show --json");
  show->callback([&context] { context.WithSession([&](Session& s) { return ShowActions(s, *context.out, *context.err); }); });
  AddFileCommands(*actions, context,
                  {"actions", "the action table", "actions.img", "actions.txt", "s/;Bypass;1;/;Bypass;0;/",
                   [&context](Session& s, const std::string& path) {
                     return TableExport(s, *s.Machine().Actions(), "the action table", ReadActionTable, path,
                                        *context.out, *context.err);
                   },
                   [&context](Session& s, const PcFile& file, bool allowEmpty) {
                     return ImportActions(s, file, allowEmpty, *context.out, *context.err);
                   },
                   [&context](Session& s, const std::string& path) { return WriteActionLines(s, path, *context.out, *context.err); },
                   [&context](Session& s, const LineFile& file, bool allowEmpty) {
                     return LoadActionLines(s, file, allowEmpty, *context.out, *context.err);
                   },
                   nullptr});
}

}  // namespace zaqctl
