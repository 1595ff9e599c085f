// SPDX-License-Identifier: Apache-2.0
// zaqctl snapshot: the whole unit in one folder (save), the unit checked
// against that folder without changing either (verify), and how two units
// or snapshots differ (diff).
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>

#include "zaq/services/ResultCodes.h"
#include "zaq/services/Tools.h"
#include "zaqctl/commands/BackupTarget.h"
#include "zaqctl/commands/Commands.h"
#include "zaqctl/output/Text.h"
#include "zaqctl/session/Interrupt.h"
#include "zaqctl/snapshot/SnapshotCompare.h"
#include "zaqctl/snapshot/SnapshotTake.h"

namespace zaqctl {
namespace {

namespace fs = std::filesystem;

// The names a snapshot folder holds: its manifest and the first names of
// its items, and what a write of one of them left ("x.tmp-...").
bool IsSnapshotsName(const std::string& name) {
  // Only the top-level names go here: "files" stands for everything below it. A new top-level item
  // needs an entry too, or a folder holding it counts as holding other files, which the help of
  // save says is refused.
  static const char* const kNames[] = {kSnapshotManifest, "presets",     "preset-values", "actions.lines",
                                       "schedule.lines",  "settings",    "passwords.img", "files.lines",
                                       "files"};
  // Without ".tmp-" in the name, find gives npos and substr keeps it whole. "settings.tmp-12"
  // becomes "settings" and matches; "files.lines" stays as it is and matches its own entry, not
  // "files".
  const std::string bare = name.substr(0, name.find(".tmp-"));
  for (const char* known : kNames)
    if (bare == known) return true;
  return false;
}

// Says in words what a folder already holds. The manifest is written last, so its absence marks a
// save that did not finish; the comparison is exact, so a leftover "snapshot.json.tmp-..." does
// not count as a manifest.
std::string SnapshotHolding(const std::vector<std::string>& owned) {
  bool manifest = false;
  for (const std::string& name : owned) manifest = manifest || name == kSnapshotManifest;
  return manifest ? std::string("its manifest ") + kSnapshotManifest
                  : "items of one not finished, without its manifest";
}

// A name starting with a dot is none of a snapshot's (".git" of a history
// kept in the folder itself): it is kept.
bool IsHidden(const std::string& name) { return !name.empty() && name[0] == '.'; }

// The snapshot's own rules for the folder handling of BackupTarget, which the save command passes
// to Plan: which names belong to a snapshot, how to describe them, and which to leave alone. The
// values go by position, so their order must follow TargetKind.
const TargetKind kSnapshotKind{"snapshot save", "snapshot", IsSnapshotsName, SnapshotHolding, IsHidden, true};

// "2027-01-02T23:59:00Z".
std::string NowUtc() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  // gmtime_r fills the caller's own tm, where gmtime would return storage shared by the whole
  // process.
  gmtime_r(&now, &utc);
  // The text takes 20 characters and its terminator for a four-digit year, so 32 bytes leave room.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Writes every item, then the manifest, into `folder`; false with the
// failure said.
bool WriteItems(const Snapshot& snapshot, const std::string& folder, const std::string& date, std::ostream& err) {
  const auto& files = *zaq::Tools().FileTools;
  std::error_code ec;
  for (const auto& [path, bytes] : snapshot.items) {
    const fs::path file = fs::path(folder) / path;
    // An item without a folder part, such as "schedule.lines", has the snapshot folder itself as
    // its parent, so this makes that one as well. A folder that already exists is no error.
    fs::create_directories(file.parent_path(), ec);
    const zaq::TB data(bytes.begin(), bytes.end());
    // The first item that cannot be written ends the save before the manifest is reached, so what
    // is left cannot pass for a complete snapshot.
    if (zaq::Result r = files.FileSaveBin(file.string(), data); r != 0) {
      err << "zaqctl: failed: cannot write the item " << path << " of the snapshot: " << zaq::DescribeCode(r)
          << "\n";
      return false;
    }
  }
  // Every folder's names durable before the manifest names them.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory(ec) && files.SyncFolder(it->path().string()) != 0) {
      err << "zaqctl: failed: cannot make the folder " << it->path().string() << " durable\n";
      return false;
    }
  // Last on purpose: IsSnapshotFolder takes a folder for a snapshot by this file alone. Written
  // earlier, it could name items that a stopped run never stored.
  if (zaq::Result r = files.FileSaveTxt((fs::path(folder) / kSnapshotManifest).string(), ManifestText(snapshot, date));
      r != 0) {
    err << "zaqctl: failed: cannot write the manifest of the snapshot: " << zaq::DescribeCode(r) << "\n";
    return false;
  }
  return true;
}

// Adds up the contents of the items only; the manifest is not one of them, so the total reported
// is less than the folder takes on disk.
std::size_t Bytes(const Snapshot& snapshot) {
  std::size_t total = 0;
  for (const auto& item : snapshot.items) total += item.second.size();
  return total;
}

// Gives "PRODUCT, serial N", or just the product when the serial is missing, empty or not a
// string.
std::string Named(const Json& unit) {
  const auto text = [&](const char* key) {
    // The contains test has to come first: operator[] on a const Json must not be asked for a key
    // that is absent.
    return unit.contains(key) && unit[key].is_string() ? unit[key].get<std::string>() : std::string();
  };
  std::string serial = text("serial");
  return text("product") + (serial.empty() ? "" : ", serial " + serial);
}

// Works in an order that keeps the target folder out of trouble: the unit is read whole into
// memory, then the target is prepared, written and finished. A unit that fails while being read
// therefore ends the command before Prepare is called.
int Save(Session& session, BackupTarget& target, const std::string& dir, std::ostream& out, std::ostream& err) {
  Snapshot snapshot;
  if (int s = TakeSnapshot(session, snapshot, err); s != 0) return s;
  if (!target.Prepare(err)) return kExitFailure;
  // From here Ctrl-C has a partly written folder to tell about, not just the unit. Both ways out
  // below put the session's own note back, so a later interrupt does not speak of a save that is
  // over.
  SetInterruptNote("snapshot save stopped: " + target.Left());
  // The order of the test matters: Finish is reached only when WriteItems stored every item and
  // the manifest. Either failure goes through Abandon.
  if (!WriteItems(snapshot, target.WriteFolder(), NowUtc(), err) || !target.Finish(err)) {
    target.Abandon();
    if (target.Replaces()) err << "  the snapshot " << dir << " held is as it was\n";
    SetInterruptNote(session.UnchangedNote());
    return kExitFailure;
  }
  SetInterruptNote(session.UnchangedNote());
  if (session.Options().json)
    PrintJson(out, {{"pc_folder", dir},
                    {"unit", snapshot.unit},
                    {"items", snapshot.items.size()},
                    {"bytes", Bytes(snapshot)},
                    {"replaced", target.Replaces()}});
  else
    out << "saved " << Named(snapshot.unit) << " to " << dir << ": " << snapshot.items.size() << " items, "
        << Bytes(snapshot) << " bytes" << (target.Replaces() ? ", in place of the snapshot it held" : "") << "\n";
  return kExitOk;
}

// A folder with a manifest is a snapshot; false with every problem said.
bool Load(const std::string& dir, Snapshot& snapshot, std::ostream& err) {
  // LoadSnapshot collects its findings here, so one run can list every damaged item under the
  // headline instead of stopping at the first.
  std::vector<std::string> problems;
  if (LoadSnapshot(dir, snapshot, problems)) return true;
  err << "zaqctl: failed: the snapshot " << dir << " is damaged; nothing was compared\n";
  for (const std::string& problem : problems) err << "  " << problem << "\n";
  return false;
}

// A missing key, a value that is not a string and a unit that is not an object all read as "", so
// callers can compare without checking first.
std::string UnitText(const Json& unit, const char* key) {
  return unit.is_object() && unit.contains(key) && unit[key].is_string() ? unit[key].get<std::string>() : "";
}

// A snapshot of another product or generation is none of this unit's.
bool SameKind(const Json& snapshot, const Json& unit, const std::string& dir, std::ostream& err) {
  // Stops at the first key that differs. A key missing on both sides compares equal, as "" with
  // "", and one missing on one side only is a mismatch. The serial is not asked for, so another
  // unit of the same product, project type and generation is still compared.
  for (const char* key : {"product", "project_type", "generation"}) {
    if (UnitText(snapshot, key) == UnitText(unit, key)) continue;
    err << "zaqctl: failed: the snapshot " << dir << " is of another unit: its " << key << " is '"
        << UnitText(snapshot, key) << "', the unit's '" << UnitText(unit, key) << "'; nothing was compared\n";
    return false;
  }
  return true;
}

// The differences, as text or one document; exit status 0 or 1.
int Report(const std::vector<SnapshotDifference>& differences, Json document, const std::string& aName,
           const std::string& bName, bool json, std::ostream& out) {
  // `document` arrives with what the caller knows about both sides and is completed here; the text
  // output does not use it.
  if (json) {
    Json list = Json::array();
    for (const auto& d : differences) list.push_back(DifferenceJson(d, aName, bName));
    document["same"] = differences.empty();
    document["differences"] = std::move(list);
    PrintJson(out, document);
  } else if (differences.empty()) {
    out << aName << " and " << bName << " agree\n";
  } else {
    out << differences.size() << (differences.size() == 1 ? " difference" : " differences") << " from " << aName
        << " to " << bName << ":\n";
    for (const auto& d : differences) out << "  " << DifferenceText(d, aName, bName) << "\n";
  }
  // Differences give the failing exit status in both output forms, so a script can test for
  // agreement without reading the output.
  return differences.empty() ? kExitOk : kExitFailure;
}

// Takes a fresh snapshot of the unit in memory and compares the two snapshots, so nothing is
// written to the folder. SameKind needs the unit's own description and so can only run after that
// reading; a mismatch ends with the refused status, not with a list of differences.
int Verify(Session& session, const Snapshot& saved, const std::string& dir, std::ostream& out, std::ostream& err) {
  Snapshot now;
  if (int s = TakeSnapshot(session, now, err); s != 0) return s;
  if (!SameKind(saved.unit, now.unit, dir, err)) return kExitSnapshotRefused;
  const auto differences = CompareSnapshots(saved, now, session.Machine().TableFileKey());
  return Report(differences, {{"snapshot", dir}, {"date", saved.date}, {"unit", now.unit}}, "the snapshot",
                "the unit", session.Options().json, out);
}

// The error_code overloads answer false instead of throwing on a path that cannot be looked up. A
// folder without a manifest, such as one left by an unfinished save, also gives false, and diff
// then takes the word for a unit.
bool IsSnapshotFolder(const std::string& word) {
  std::error_code ec;
  return fs::is_directory(word, ec) && fs::exists(fs::path(word) / kSnapshotManifest, ec);
}

// One side of a diff: a snapshot folder, else a unit as --unit names it.
// The exit status; `key` the table file key its password image opens with.
int Side(const Context& context, const std::string& word, Snapshot& snapshot, std::string& key) {
  std::ostream& err = *context.err;
  if (IsSnapshotFolder(word)) {
    if (!Load(word, snapshot, err)) return kExitSnapshotRefused;
    // The key a session would seal with: --table-key, else the process's.
    key = context.options.tableKey ? FromUtf8(*context.options.tableKey) : zaq::TableFileKey();
    return kExitOk;
  }
  // A copy, so the unit name and read-only mode set for this side do not reach the other side or
  // the context.
  GlobalOptions options = context.options;
  options.unit = word;
  options.readOnly = true;
  // The session lives only inside this function, so side A's is closed before side B's opens, even
  // when both words name the same unit.
  auto session = Session::Open(options, err);
  if (!session) return kExitFailure;
  // Holds failure until TakeSnapshot returns. A RunTimeError is turned into a status here, not
  // passed on, so that Finish and the statistics below still run for this session.
  int status = kExitFailure;
  try {
    status = TakeSnapshot(*session, snapshot, err);
  } catch (const zaq::RunTimeError& e) {
    status = RunTimeFailure(e, err);
  }
  key = session->Machine().TableFileKey();
  const int finished = session->Finish(err);
  if (context.options.stats) session->PrintStats(err);
  // A failed reading outranks the result of Finish, which counts only when the snapshot was taken.
  return status != 0 ? status : finished;
}

// Reads A completely, then B; if A fails, B is never opened. Unlike Verify it makes no SameKind
// check, so units of different products are compared and their differences listed.
int Diff(const Context& context, const std::string& a, const std::string& b) {
  Snapshot sa, sb;
  std::string keyA, keyB;
  if (int s = Side(context, a, sa, keyA); s != 0) return s;
  if (int s = Side(context, b, sb, keyB); s != 0) return s;
  // Both images open with their own key; a key of each side would be the
  // same key for one host.
  const auto differences = CompareSnapshots(sa, sb, keyA);
  // Uses the same test as Side, so the kind in the document matches how the word was read, as long
  // as the folder has not changed in between.
  const auto kind = [](const std::string& word) { return IsSnapshotFolder(word) ? "snapshot" : "unit"; };
  return Report(differences,
                {{"a", {{"given", a}, {"kind", kind(a)}, {"unit", sa.unit}}},
                 {"b", {{"given", b}, {"kind", kind(b)}, {"unit", sb.unit}}}},
                "A (" + a + ")", "B (" + b + ")", context.options.json, *context.out);
}

}  // namespace

// Registers the subcommands; their work happens later, in callbacks that run during parsing.
// `context` is captured by reference and must outlive that parsing.
void AddSnapshotCommands(CLI::App& app, Context& context) {
  auto* snapshot = app.add_subcommand("snapshot", "the whole unit in one folder: save it, verify the unit against "
                                                  "it, and see how two units or snapshots differ");
  // Exactly one subcommand has to be given: "zaqctl snapshot" alone is a usage error.
  snapshot->require_subcommand(1);
  snapshot->footer("Examples:\n  zaqctl --unit my.zaqunit snapshot save ./my-snapshot\n"
                   "  zaqctl --unit my.zaqunit snapshot verify ./unit-snapshot\n"
                   "  zaqctl snapshot diff ./unit-snapshot my.zaqunit");

  // The option values are shared because this function returns before the command line is parsed:
  // the options write into them and the callback's copy of the pointer keeps them alive.
  auto dir = std::make_shared<std::string>();
  auto force = std::make_shared<bool>(false);
  auto* save = snapshot->add_subcommand("save", "save the whole unit, in one contact, to a snapshot folder");
  save->add_option("DIR", *dir, "snapshot folder (made, with its parents, when it is missing)")->required();
  save->add_flag("--force", *force, "replace the snapshot DIR holds: the new one takes its place once complete");
  save->footer("The folder gets the presets backup and each preset's values as text, the action and scheduler "
               "tables as lines, every settings group as a buffer and as text, the password table sealed with the "
               "table file key, every file of the PC file table, and snapshot.json naming each with its SHA-256. "
               "The same unit gives the same bytes, but for the manifest's date. A folder holding a snapshot is "
               "only replaced with --force, and then whole; one holding other files is refused.\n\n"
               "Example:\n  zaqctl --unit my.zaqunit snapshot save ./my-snapshot\n"
               "  zaqctl --unit my.zaqunit snapshot save ./unit-snapshot --force   # over the snapshot it holds");
  save->callback([&context, dir, force] {
    // The folder is judged before the unit is opened, so a refused DIR costs no contact with the
    // unit.
    std::optional<BackupTarget> target = BackupTarget::Plan(*dir, *force, *context.err, kSnapshotKind);
    if (!target) {
      context.status = kExitFailure;
      return;
    }
    context.copiedTo = *dir;
    context.WithSession([&](Session& s) { return Save(s, *target, *dir, *context.out, *context.err); });
  });

  auto verifyDir = std::make_shared<std::string>();
  auto* verify = snapshot->add_subcommand(
      "verify", "compare the unit with a snapshot, changing nothing; exit status 1 names every difference");
  verify->add_option("DIR", *verifyDir, "snapshot folder made by snapshot save")->required();
  verify->footer("Exit status 0 when the unit and the snapshot agree, 1 when they differ (each difference named), "
                 "3 when the snapshot is damaged or is of another product or generation.\n\n"
                 "Example:\n  zaqctl --unit my.zaqunit snapshot verify ./unit-snapshot");
  verify->callback([&context, verifyDir] {
    Snapshot saved;
    // The snapshot is checked whole before the unit is opened.
    if (!Load(*verifyDir, saved, *context.err)) {
      context.status = kExitSnapshotRefused;
      return;
    }
    context.WithSession([&](Session& s) { return Verify(s, saved, *verifyDir, *context.out, *context.err); });
  });

  auto a = std::make_shared<std::string>();
  auto b = std::make_shared<std::string>();
  auto* diff = snapshot->add_subcommand("diff", "how two units or snapshots differ, in the terms of verify");
  diff->add_option("A", *a, "a snapshot folder (one holding snapshot.json), else a unit as --unit names it")
      ->required();
  diff->add_option("B", *b, "the same for the other side")->required();
  diff->footer("A folder holding snapshot.json is a snapshot; any other word is a unit: a built-in unit's name, a "
               "unit image file or zaq://HOST:PORT (--unit-key and the other global options hold for both). Exit "
               "status 0 when they are the same, 1 when they differ, 3 when a snapshot is damaged.\n\n"
               "Examples:\n  zaqctl snapshot diff ./unit-snapshot my.zaqunit\n"
               "  zaqctl --json snapshot diff my.zaqunit ./unit-snapshot");
  // Sets the status itself and does not go through WithSession, since a diff may need two
  // sessions, one or none.
  diff->callback([&context, a, b] { context.status = Diff(context, *a, *b); });

  // Hung under the same parent, so restore counts as the one subcommand that "snapshot" requires.
  AddSnapshotRestoreCommand(*snapshot, context);
}

}  // namespace zaqctl
