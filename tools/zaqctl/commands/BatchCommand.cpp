// SPDX-License-Identifier: Apache-2.0
// zaqctl batch: zaqctl commands, one a line, on one unit in one contact:
// one identification, one variable table and one hold of the unit image.
#include <fstream>
#include <istream>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>

#include "zaqctl/App.h"
#include "zaqctl/commands/Commands.h"
#include "zaqctl/session/Interrupt.h"

namespace zaqctl {
namespace {

// One line of a batch file: its number (from 1), its text and its words.
struct Line {
  std::size_t number = 0;
  std::string text;
  std::vector<std::string> words;
};

// The words of `text` as a POSIX shell splits them: blanks between words,
// '...' taken as it stands, "..." with \" \\ \$ \` escaped, a backslash
// outside quotes keeping the next character, and a # that starts a word
// starting a comment. Empty when the text is split; else why not.
std::string SplitWords(const std::string& text, std::vector<std::string>& words) {
  std::string word;
  bool inWord = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else if (c == '#' && !inWord) {
      break;
    } else if (c == '\\') {
      if (++i == text.size()) return "it ends in a backslash, which escapes nothing";
      word += text[i];
      inWord = true;
    } else if (c == '\'') {
      const std::size_t end = text.find('\'', i + 1);
      if (end == std::string::npos) return "a single quote is not closed";
      word += text.substr(i + 1, end - i - 1);
      i = end;
      inWord = true;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i == text.size()) return "a double quote is not closed";
        if (text[i] == '"') break;
        if (text[i] == '\\' && i + 1 < text.size() && std::string("\"\\$`").find(text[i + 1]) != std::string::npos)
          ++i;
        word += text[i];
      }
      inWord = true;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return "";
}

// The commands that hold a unit themselves, or run lines of their own.
const std::set<std::string> kRefusedGroups = {"batch", "console", "serve"};
// The global options a line may not give: the unit and how it is reached
// are fixed for the whole contact, and the output's form is the batch's.
const std::set<std::string> kOutputOptions = {"--json", "--stats", "-v", "--verbose", "--version"};

// Why a line cannot run in a batch, or "".
std::string Refusal(CLI::App& app, const Line& line) {
  const LineShape shape = ShapeOf(app, line.words);
  if (!shape.unknown.empty()) {
    const std::string first = shape.unknown.substr(0, shape.unknown.find('\n'));
    return first.rfind("zaqctl: ", 0) == 0 ? first.substr(8) : first;
  }
  const std::string group = shape.command.substr(0, shape.command.find(' '));
  if (kRefusedGroups.count(group) > 0) return group + " cannot run in a batch: it holds the unit itself";
  for (const std::string& option : shape.globals) {
    if (option == "-h" || option == "--help") continue;
    if (kOutputOptions.count(option) > 0)
      return option + " is given to batch itself, where it holds for every line";
    return "a line cannot change the unit or how it is reached (" + option +
           "): give the option to batch itself, where it holds for every line";
  }
  return "";
}

// "line 3 (presets rm '\Evening Jazz')".
std::string Named(const Line& line) { return "line " + std::to_string(line.number) + " (" + line.text + ")"; }

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// A batch file is a person's or a script's list of commands: a file past
// this size (or /dev/zero given by a slip) is refused before it fills memory.
constexpr std::size_t kBatchLimit = 4u << 20;

// Reads and checks every line before any runs: a batch with a line that
// cannot run does nothing. False with the failure said.
bool ReadLines(CLI::App& app, std::istream& source, std::vector<Line>& lines, std::ostream& err) {
  std::string whole(kBatchLimit + 1, '\0');
  source.read(whole.data(), static_cast<std::streamsize>(whole.size()));
  whole.resize(static_cast<std::size_t>(source.gcount()));
  if (whole.size() > kBatchLimit) {
    err << "zaqctl: batch: the batch file is larger than " << kBatchLimit << " bytes\n";
    return false;
  }
  std::istringstream in(whole);
  std::string text;
  bool ok = true;
  for (std::size_t number = 1; std::getline(in, text); ++number) {
    Line line{number, Trimmed(text), {}};
    std::string why = SplitWords(text, line.words);
    if (why.empty() && line.words.empty()) continue;
    if (why.empty()) why = Refusal(app, line);
    if (!why.empty()) {
      err << "zaqctl: batch: " << Named(line) << ": " << why << "\n";
      ok = false;
      continue;
    }
    lines.push_back(std::move(line));
  }
  return ok;
}

Json TextOrNullJson(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

int RunBatch(CLI::App& app, Context& context, const std::string& file, bool keepGoing) {
  std::ostream& out = *context.out;
  std::ostream& err = *context.err;
  std::ifstream opened;
  if (file != "-") {
    opened.open(file, std::ios::binary);
    if (!opened) {
      err << "zaqctl: failed: cannot read the batch file '" << file << "'\n";
      return kExitFailure;
    }
  }
  std::istream& source = file == "-" ? *context.in : opened;
  std::vector<Line> lines;
  if (!ReadLines(app, source, lines, err)) {
    err << "zaqctl: batch: nothing was run\n";
    return kExitUsage;
  }
  GlobalOptions options = context.options;
  // The image is held alone from the start when any line changes the unit.
  options.readOnly = true;
  for (const Line& line : lines) options.readOnly = options.readOnly && ShapeOf(app, line.words).readsOnly;
  auto session = Session::Open(options, err);
  if (!session) return kExitFailure;
  // The lines read standard input unless the batch itself comes from it.
  std::istringstream none;
  std::istream& input = file == "-" ? static_cast<std::istream&>(none) : *context.in;
  const std::string kept = session->FromFile() ? " and saved to '" + options.unit + "'" : "";
  Json results = Json::array();
  int first = kExitOk;
  std::size_t failed = 0;
  for (const Line& line : lines) {
    SetInterruptNote("batch stopped at " + Named(line) + ": the lines before it are done" + kept +
                     ", the changes of this one are not saved");
    std::ostringstream lineOut, lineErr;
    int status = kExitFailure;
    try {
      status = RunOn(*session, line.words, options.json ? lineOut : out, options.json ? lineErr : err, input);
    } catch (const std::exception& e) {
      (options.json ? lineErr : err) << "zaqctl: the command failed: " << e.what() << "\n";
    }
    if (options.json) {
      Json document = Json::parse(lineOut.str(), nullptr, false);
      results.push_back({{"line", line.number},
                         {"command", line.text},
                         {"status", status},
                         {"document", document.is_discarded() ? Json(nullptr) : document},
                         {"error", TextOrNullJson(lineErr.str())}});
    }
    if (status == kExitOk) continue;
    ++failed;
    if (first == kExitOk) first = status;
    if (!options.json)
      err << "zaqctl: batch: " << Named(line) << " failed (exit status " << status << ")"
          << (keepGoing ? "" : "; the lines after it were not run") << "\n";
    if (!keepGoing) break;
  }
  const int saved = session->Finish(err);
  if (first == kExitOk) first = saved;
  if (options.json) PrintJson(out, {{"lines", results}, {"status", first}});
  else if (keepGoing && failed > 0)
    err << "zaqctl: batch: " << failed << " of " << lines.size() << " lines failed\n";
  if (options.stats) session->PrintStats(err);
  return first;
}

}  // namespace

void AddBatchCommand(CLI::App& app, Context& context) {
  auto* batch = app.add_subcommand("batch", "run zaqctl commands, one a line, on one unit in one contact");
  auto file = std::make_shared<std::string>();
  auto keepGoing = std::make_shared<bool>(false);
  batch->add_option("FILE", *file, "the file of commands (- for standard input)")->required();
  batch->add_flag("--keep-going", *keepGoing, "run every line, even after one failed");
  batch->footer(
      "Examples:\n"
      "  printf 'info --quick\\nvars get Output_Level\\n' | zaqctl batch -\n"
      "  printf 'presets ls\\nfiles ls /PCInfo\\n' | zaqctl --json batch - --keep-going\n"
      "Each line is one zaqctl command without \"zaqctl\", its words split as a shell splits them (quotes, "
      "backslash); # starts a comment. The unit is identified once, and its image file is held for the whole "
      "batch (alone when any line changes the unit) and saved after each line that changed it. The global "
      "options given to batch hold for every line; a line gives none. It stops at the first line that fails "
      "unless --keep-going is given; the exit status is the first failure's. With --json it prints one "
      "document: each line with its status, its own document and what it said on stderr.");
  batch->callback([&app, &context, file, keepGoing] {
    context.status = RunBatch(app, context, *file, *keepGoing);
  });
}

}  // namespace zaqctl
