// SPDX-License-Identifier: Apache-2.0
// zaqctl log: the change log of a unit, oldest record first.
#include <cstdint>
#include <optional>
#include <ostream>
#include <sstream>
#include <tuple>

#include "zaqctl/commands/Commands.h"
#include "zaqctl/session/ChangeLog.h"

namespace zaqctl {
namespace {

struct LogOptions {
  std::string since;
  std::string until;
  std::string user;
  std::string serial;
};

// What a run shows of the log: the records from `since` up to and including
// `until` (seconds, each when given), of `user` when given.
struct LogFilter {
  std::optional<std::int64_t> since, until;
  std::optional<std::string> user;

  bool Keeps(const Json& record) const {
    if (user && record.value("user", Json()) != Json(*user)) return false;
    // ReadLog keeps only records whose time parses.
    std::int64_t seconds = 0;
    return !until || (ParseIsoTime(record["time"].get<std::string>(), seconds) && seconds <= *until);
  }
};

const char kDateForms[] = "an ISO 8601 date, or a date and time (2027-01-02, 2027-01-02T08:00, 2027-01-02T08:00:00Z, "
                          "2027-01-02T09:00+01:00)";

// A date without a time of day ("2027-01-02", "2027-01-02Z").
bool BareDate(const std::string& text) { return text.size() == 10 || (text.size() == 11 && text[10] == 'Z'); }

// A text of the log on a terminal: the file is outside input, and a
// control character in it would drive the terminal.
std::string Plain(const std::string& text) {
  std::string plain;
  for (const char c : text) plain += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
  return plain;
}

std::string TextOf(const Json& j) { return j.is_string() ? Plain(j.get<std::string>()) : ""; }

// An argument as a shell would take it back: quoted when it must be.
std::string Quoted(const std::string& word) {
  if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                              "-_./=:,+@%") == std::string::npos)
    return word;
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

void PrintRecord(const Json& r, std::ostream& out) {
  std::string who = TextOf(r.value("user", Json()));
  if (const std::string host = TextOf(r.value("host", Json())); !host.empty()) who += "@" + host;
  std::string line = TextOf(r["time"]) + "  " + (who.empty() ? "someone" : who) + "  " + TextOf(r["command"]);
  if (const Json args = r.value("arguments", Json()); args.is_array())
    for (const auto& arg : args) line += " " + Plain(Quoted(arg.is_string() ? arg.get<std::string>() : arg.dump()));
  if (const std::string peer = TextOf(r.value("peer", Json())); !peer.empty()) line += " (from " + peer + ")";
  if (const Json status = r.value("status", Json()); status.is_number_integer() && status.get<std::int64_t>() != 0)
    line += "  [failed: exit status " + std::to_string(status.get<std::int64_t>()) + "]";
  out << line << "\n";
  if (const Json changed = r.value("changed", Json()); changed.is_array())
    for (const auto& change : changed)
      if (change.is_object())
        out << "    " << TextOf(change.value("what", Json())) << " " << TextOf(change.value("name", Json())) << "\n";
}

// `options` are the session's when the unit was identified (a batch's lines
// and the console's requests share theirs), else the command line's.
int ShowLog(Context& context, const GlobalOptions& options, const LogOptions& o, const LogFilter& filter,
            const std::string& serial) {
  std::ostream& out = *context.out;
  std::ostream& err = *context.err;
  const std::string path = LogFileOf(AppDirOf(options), serial);
  Json read, skipped;
  std::string why;
  if (!ReadLog(path, filter.since ? &*filter.since : nullptr, read, skipped, why)) {
    err << "zaqctl: failed: " << why << "\n";
    return kExitFailure;
  }
  Json records = Json::array();
  for (auto& r : read)
    if (filter.Keeps(r)) records.push_back(std::move(r));
  for (const auto& s : skipped)
    err << "zaqctl: note: line " << s["line"].get<std::size_t>() << " of " << path
        << " is skipped: " << s["why"].get<std::string>() << "\n";
  if (options.json) {
    PrintJson(out, {{"serial", serial.empty() ? Json(nullptr) : Json(serial)},
                    {"file", path},
                    {"records", records},
                    {"skipped", skipped}});
    return kExitOk;
  }
  if (records.empty()) {
    out << "no change recorded" << (o.user.empty() ? "" : " by " + Plain(o.user))
        << (o.since.empty() ? "" : " since " + o.since) << (o.until.empty() ? "" : " until " + o.until)
        << " for the unit " << (serial.empty() ? std::string(kUnnamedUnitLog) : Plain(serial)) << " (" << path
        << ")\n";
    return kExitOk;
  }
  for (const auto& r : records) PrintRecord(r, out);
  return kExitOk;
}

}  // namespace

void AddLogCommand(CLI::App& app, Context& context) {
  auto o = std::make_shared<LogOptions>();
  auto* log = app.add_subcommand(
      "log", "the unit's change log: who changed what and when, from every zaqctl command that wrote to it");
  log->add_option("--since", o->since,
                  "only the records from DATE on (ISO 8601: a date, or a date and time; UTC unless a zone is given)")
      ->type_name("DATE");
  log->add_option("--until", o->until,
                  "only the records up to and including DATE (the same forms as --since; a date alone means to "
                  "the end of that day)")
      ->type_name("DATE");
  log->add_option("--user", o->user, "only the records of USER, as the log names who changed the unit")
      ->type_name("USER");
  log->add_option("--serial", o->serial,
                  "the unit by its serial number, as info gives it, without contacting it (else --unit is "
                  "identified)")
      ->type_name("SERIAL");
  log->footer(
      "Examples:\n"
      "  zaqctl --unit my.zaqunit log\n"
      "  zaqctl --unit my.zaqunit log --since 2027-01-02 --json\n"
      "  zaqctl --unit my.zaqunit log --since 2027-01-01 --until 2027-01-02 --user \"$USER\"\n"
      "  zaqctl log --serial 0012AB34 --since 2027-01-02T08:00Z\n"
      "The records are in the host folder's log/<serial>.jsonl (--app-dir, $ZAQ_HOME, $XDG_DATA_HOME/zaq, "
      "~/.local/share/zaq), oldest first. A changed built-in unit keeps no change and records none.");
  log->callback([&app, &context, o, log] {
    LogFilter filter;
    for (const auto& [name, text, bound] : {std::tuple{"--since", &o->since, &filter.since},
                                            std::tuple{"--until", &o->until, &filter.until}}) {
      if (text->empty()) continue;
      std::int64_t seconds = 0;
      if (!ParseIsoTime(*text, seconds)) {
        *context.err << "zaqctl: log: " << name << " takes " << kDateForms << ", not '" << *text << "'\n";
        context.status = kExitUsage;
        return;
      }
      *bound = seconds;
    }
    if (filter.until && BareDate(o->until)) *filter.until += 86400 - 1;
    if (log->get_option("--user")->count() > 0) filter.user = o->user;
    if (!o->serial.empty()) {
      if (app.get_option("--unit")->count() > 0) {
        *context.err << "zaqctl: log: --serial names the unit without contacting one; give it or --unit, "
                        "not both\n";
        context.status = kExitUsage;
        return;
      }
      context.status = ShowLog(context, context.options, *o, filter, o->serial);
      return;
    }
    context.WithSession([&, filter](Session& s) {
      if (int status = s.Identify(*context.err); status != 0) return status;
      return ShowLog(context, s.Options(), *o, filter, s.Machine().SerialNumber());
    });
  });
}

}  // namespace zaqctl
