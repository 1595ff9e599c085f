// SPDX-License-Identifier: Apache-2.0
// zaqctl passwords: the unit's password table. Password texts are shown
// masked unless asked for, are never taken from the command line, and every
// edit goes through the table's own image path (build, change, load), so the
// unit is written by the table's writer.
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>
#include <ostream>

#include "zaq/frame/PCInfo.h"
#include "zaq/tables/Password.h"
#include "zaqctl/commands/Commands.h"
#include "zaqctl/commands/PcFile.h"
#include "zaqctl/output/Text.h"

namespace zaqctl {
namespace {

// A password's text for people: its characters up to the first 0 byte.
std::string Shown(const std::string& value) { return ToUtf8(value.substr(0, value.find('\0'))); }

int Identify(Session& session, std::ostream& err) {
  if (int s = session.Identify(err); s != 0) return s;
  zaq::PassWord& pwd = *session.Machine().Pwd();
  if (!pwd.IsRead())
    if (zaq::Result r = pwd.ReadPasswords(); r != 0) return session.Fail(r, err, "reading the password table");
  return kExitOk;
}

int Show(Session& session, bool reveal, std::ostream& out, std::ostream& err) {
  if (int s = Identify(session, err); s != 0) return s;
  const zaq::PassWord& pwd = *session.Machine().Pwd();
  Json list = Json::array();
  for (const auto& p : pwd.Passwords()) {
    Json derogs = Json::array();
    for (int k = 0; k < p.DerogCount && k < static_cast<int>(p.Derogs.size()); ++k)
      derogs.push_back({{"name", ToUtf8(p.Derogs[static_cast<std::size_t>(k)].Name)},
                        {"caption", ToUtf8(p.Derogs[static_cast<std::size_t>(k)].Caption)},
                        {"granted", p.Derogs[static_cast<std::size_t>(k)].Allowed}});
    Json j{{"type", ToUtf8(p.Name)}, {"in_force", p.Active}};
    j["text"] = !p.Active ? Json(nullptr) : reveal ? Json(Shown(p.Value)) : Json("****");
    j["derogations"] = derogs;
    list.push_back(j);
  }
  if (session.Options().json) {
    PrintJson(out, {{"version", std::to_string(pwd.Version())}, {"passwords", list}});
    return kExitOk;
  }
  out << "Password table, format version " << pwd.Version() << "\n";
  for (const auto& j : list) {
    out << "  " << j["type"].get<std::string>() << ": "
        << (j["in_force"].get<bool>() ? "in force, " + j["text"].get<std::string>() : std::string("not in force"))
        << "\n";
    for (const auto& d : j["derogations"])
      out << "      [" << (d["granted"].get<bool>() ? "x" : " ") << "] " << d["name"].get<std::string>() << "  "
          << d["caption"].get<std::string>() << "\n";
  }
  return kExitOk;
}

int Export(Session& session, const std::string& path, std::ostream& out, std::ostream& err) {
  if (int s = Identify(session, err); s != 0) return s;
  PcFile file(path, PcFile::Use::Write);
  if (zaq::Result r = session.Machine().Pwd()->SaveToPCFile(file.Path()); r != 0)
    return session.Fail(r, err, "writing the password table to " + file.Shown());
  if (!file.Give(out, err)) return kExitFailure;
  // "-": the image itself is the output.
  if (file.Standard()) return kExitOk;
  if (session.Options().json)
    PrintJson(out, {{"pc_file", path}});
  else
    out << "wrote the password table, sealed with the table file key, to " << path << "\n";
  return kExitOk;
}

int Import(Session& session, const PcFile& file, std::ostream& out, std::ostream& err) {
  if (int s = Identify(session, err); s != 0) return s;
  if (zaq::Result r = session.Machine().Pwd()->LoadFromPCFile(file.Path()); r != 0) {
    session.Fail(r, err, "loading " + file.Shown() + " into the password table");
    ImageHint(r, "the password table", err);
    return kExitFailure;
  }
  if (session.Options().json)
    PrintJson(out, {{"pc_file", file.Shown()}});
  else
    out << "loaded " << file.Shown() << " and wrote the password table to the unit\n";
  return kExitOk;
}

// The image text as records, for editing.
struct ImageRecord {
  std::string type, text;
  std::vector<std::pair<std::string, std::string>> derogs;  // name, "0" or "1"
};

bool SplitImage(const std::string& text, std::vector<ImageRecord>& records) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\r') {
      lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  std::size_t at = 0;
  auto next = [&](std::string& line) {
    if (at >= lines.size()) return false;
    line = lines[at++];
    return true;
  };
  std::string line;
  if (!next(line)) return false;
  const long count = std::strtol(line.c_str(), nullptr, 10);
  for (long i = 0; i < count; ++i) {
    ImageRecord record;
    std::string n;
    if (!next(record.type) || !next(record.text) || !next(n)) return false;
    const long derogs = std::strtol(n.c_str(), nullptr, 10);
    for (long k = 0; k < derogs; ++k) {
      if (!next(line)) return false;
      const auto semicolon = line.find(';');
      if (semicolon == std::string::npos) return false;
      record.derogs.emplace_back(line.substr(0, semicolon), line.substr(semicolon + 1));
    }
    records.push_back(std::move(record));
  }
  return true;
}

std::string JoinImage(const std::vector<ImageRecord>& records) {
  std::string text = std::to_string(records.size()) + "\r";
  for (const auto& r : records) {
    text += r.type + "\r" + r.text + "\r" + std::to_string(r.derogs.size()) + "\r";
    for (const auto& [name, flag] : r.derogs) text += name + ";" + flag + "\r";
  }
  return text;
}

// One line typed on the terminal after `prompt`, without echo.
bool ReadQuietly(std::ostream& err, const std::string& prompt, std::string& line) {
  termios saved{};
  tcgetattr(STDIN_FILENO, &saved);
  termios quiet = saved;
  quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
  tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  err << prompt << std::flush;
  const bool ok = static_cast<bool>(std::getline(std::cin, line));
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  err << "\n";
  return ok;
}

// Reads a secret from the terminal without echo, twice, the second time to
// catch a slip of the keyboard that no one saw. 0, or the exit status of the
// refusal, said on stderr.
int ReadSecret(Context& context, const std::string& prompt, std::string& secret) {
  std::ostream& err = *context.err;
  if (context.in != &std::cin || !isatty(STDIN_FILENO)) {
    err << "zaqctl: no terminal to read the password from; give it on standard input with --stdin\n";
    return kExitUsage;
  }
  std::string again;
  if (!ReadQuietly(err, prompt, secret) || !ReadQuietly(err, "Again: ", again)) return kExitUsage;
  if (again != secret) {
    err << "zaqctl: the two passwords typed differ; the password table is unchanged\n";
    return kExitFailure;
  }
  return kExitOk;
}

struct SetOptions {
  std::string type;
  bool off = false;
  bool changeText = false;
  bool fromStdin = false;
  std::vector<std::string> derogs;
  // The new text, read before the unit is opened: the first line of
  // --stdin (none when standard input was empty) or what was typed.
  std::optional<std::string> given;
};

int Set(Session& session, Context& context, const SetOptions& options) {
  std::ostream& err = *context.err;
  // What to change is checked before the unit is touched.
  std::vector<std::pair<std::string, std::string>> derogs;
  for (const auto& d : options.derogs) {
    // The flag follows the last '=': a name may hold one.
    const auto equals = d.rfind('=');
    const std::string flag = equals == std::string::npos ? "" : d.substr(equals + 1);
    if (equals == std::string::npos || equals == 0 || (flag != "0" && flag != "1")) {
      err << "zaqctl: --derog takes NAME=0 or NAME=1, not '" << d << "'\n";
      return kExitUsage;
    }
    derogs.emplace_back(FromUtf8(d.substr(0, equals)), flag);
  }
  if (int s = Identify(session, err); s != 0) return s;
  zaq::PassWord& pwd = *session.Machine().Pwd();
  const std::string type = FromUtf8(options.type);
  const zaq::tPassword* password = nullptr;
  for (const auto& p : pwd.Passwords())
    if (p.Name == type && password == nullptr) password = &p;
  if (password == nullptr) {
    err << "zaqctl: the password table has no password of type '" << options.type << "' (see zaqctl passwords show)\n";
    return kExitUsage;
  }
  const auto known = password->Derogs.begin() +
                     std::clamp<std::ptrdiff_t>(password->DerogCount, 0, static_cast<std::ptrdiff_t>(password->Derogs.size()));
  for (const auto& derog : derogs) {
    if (std::none_of(password->Derogs.begin(), known, [&](const zaq::tDerog& d) { return d.Name == derog.first; })) {
      err << "zaqctl: " << options.type << " has no derogation named '" << ToUtf8(derog.first) << "'\n";
      return kExitUsage;
    }
  }
  // The text goes first and through the table's own setter, which refuses a
  // text the image could not hold; the derogations then travel through the
  // image, which thus holds the new text already.
  if (options.off || derogs.empty() || options.changeText) {
    std::string secret;
    if (!options.off) {
      if (options.fromStdin && !options.given) {
        err << "zaqctl: standard input is empty: --stdin reads the new text from its first line\n";
        return kExitUsage;
      }
      secret = options.given.value_or("");
      if (!secret.empty() && secret.back() == '\r') secret.pop_back();
      secret = FromUtf8(secret);
      const zaq::Variant size = session.Machine().Info()->Value("PwdSize");
      const std::size_t limit = size.IsNumber() ? static_cast<std::size_t>(size.AsLong()) : 4;
      if (secret.empty() || secret.size() > limit || secret.find(' ') != std::string::npos) {
        err << "zaqctl: a password is 1 to " << limit << " characters without blanks (use --off to take it out of force)\n";
        return kExitUsage;
      }
    }
    if (zaq::Result r = pwd.SetPassword(type, secret); r != 0)
      return session.Fail(r, err, "setting password " + options.type);
  }
  if (!derogs.empty()) {
    std::string text;
    if (zaq::Result r = pwd.ImageText(text); r != 0)
      return session.Fail(r, err, "reading the password table back to change the derogations of " + options.type);
    std::vector<ImageRecord> records;
    if (!SplitImage(text, records)) {
      err << "zaqctl: failed: the password table could not be read back to change the derogations of "
          << options.type << "\n";
      return kExitFailure;
    }
    for (auto& record : records)
      if (record.type == type)
        for (auto& [have, value] : record.derogs)
          for (const auto& [name, flag] : derogs)
            if (have == name) value = flag;
    if (zaq::Result r = pwd.ApplyImageText(JoinImage(records)); r != 0)
      return session.Fail(r, err, "changing the derogations of " + options.type);
  }
  const zaq::Result r = pwd.Version() == 0 ? pwd.SendDataToProcessorV0() : pwd.SendDataToProcessorV2();
  if (r != 0) return session.Fail(r, err, "writing the password table to the unit");
  if (session.Options().json) {
    Json changed = Json::array();
    for (const auto& [name, flag] : derogs) changed.push_back({{"name", ToUtf8(name)}, {"granted", flag == "1"}});
    bool inForce = false;
    for (const auto& p : pwd.Passwords())
      if (p.Name == type) inForce = p.Active;
    PrintJson(*context.out, {{"type", options.type},
                             {"in_force", inForce},
                             {"text_changed", !options.off && (derogs.empty() || options.changeText)},
                             {"derogations", changed}});
  } else {
    *context.out << "password table written: " << options.type << " "
                 << (options.off ? "taken out of force" : "updated") << "\n";
  }
  return kExitOk;
}

}  // namespace

void AddPasswordsCommands(CLI::App& app, Context& context) {
  auto* passwords = app.add_subcommand("passwords", "the unit's password table");
  passwords->require_subcommand(1);
  passwords->footer("Examples:\n  zaqctl passwords show\n  zaqctl --unit my.zaqunit passwords set User");

  auto reveal = std::make_shared<bool>(false);
  auto* show = passwords->add_subcommand("show", "list the passwords (types, in force or not, derogations)");
  show->add_flag("--reveal", *reveal, "show the password texts instead of masking them");
  show->footer("Example:\n  zaqctl passwords show --json");
  show->callback([&context, reveal] {
    context.WithSession([&](Session& s) { return Show(s, *reveal, *context.out, *context.err); });
  });

  auto exportPath = std::make_shared<std::string>();
  auto* exp = passwords->add_subcommand("export", "write the table to a PC file image, sealed with the table file key");
  exp->add_option("OUT", *exportPath, "PC file to write (- for standard output)")->required();
  exp->footer("Example:\n  zaqctl passwords export passwords.img");
  exp->callback([&context, exportPath] {
    context.WithSession([&](Session& s) { return Export(s, *exportPath, *context.out, *context.err); });
  });

  auto importPath = std::make_shared<std::string>();
  auto* imp = passwords->add_subcommand("import", "load a PC file image into the table and write it to the unit");
  imp->add_option("IN", *importPath, "PC file image made by export (same table file key; - for standard input)")
      ->required();
  imp->footer("Example:\n  zaqctl --unit my.zaqunit passwords import passwords.img");
  imp->callback([&context, importPath] {
    PcFile file(*importPath, PcFile::Use::Read);
    if (!file.Take(*context.in, *context.err)) {
      context.status = 1;
      return;
    }
    context.Changed("table", "the password table");
    context.WithSession([&](Session& s) { return Import(s, file, *context.out, *context.err); });
  });

  auto options = std::make_shared<SetOptions>();
  auto* set = passwords->add_subcommand(
      "set", "change one password: its text (typed twice on the terminal without echo, or one line of "
             "standard input with --stdin; never from the command line), --off, or its derogations");
  set->add_option("TYPE", options->type, "password type, for example Broadcaster or User")->required();
  set->add_flag("--off", options->off, "take the password out of force");
  set->add_option("--derog", options->derogs, "grant (NAME=1) or withdraw (NAME=0) a derogation; repeatable");
  set->add_flag("--text", options->changeText, "with --derog: change the password text too");
  set->add_flag("--stdin", options->fromStdin, "read the new text from standard input (one line)");
  set->footer("Examples:\n  zaqctl --unit my.zaqunit passwords set User\n"
              "  echo 4711 | zaqctl --unit my.zaqunit passwords set User --stdin\n"
              "  zaqctl --unit my.zaqunit passwords set Broadcaster --derog Clock=0");
  set->callback([&context, options] {
    // The new text is read before the unit is opened: a pipe from the same
    // unit never waits on this run, and no one at the prompt holds the image.
    if (!options->off && (options->derogs.empty() || options->changeText)) {
      if (options->fromStdin) {
        if (std::string line; std::getline(*context.in, line)) options->given = line;
      } else {
        std::string typed;
        if (int s = ReadSecret(context, "New password for " + options->type + ": ", typed); s != 0) {
          context.status = s;
          return;
        }
        options->given = typed;
      }
    }
    // The type alone: the text typed is never named.
    context.Changed("password", options->type);
    context.WithSession([&](Session& s) { return Set(s, context, *options); });
  });
}

}  // namespace zaqctl
