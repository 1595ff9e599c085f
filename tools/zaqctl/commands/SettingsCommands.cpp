// SPDX-License-Identifier: Apache-2.0
// zaqctl settings: settings buffers of the unit's variable groups (every
// group but "Preset", whose values presets keep), saved to and loaded from
// PC files.
#include <algorithm>
#include <ostream>

#include "zaq/services/Tools.h"
#include "zaq/vars/DSPVars.h"
#include "zaq/vars/DSPVarsFile.h"
#include "zaq/vars/PresetHeaderInfo.h"
#include "zaqctl/commands/Commands.h"
#include "zaqctl/commands/PcFile.h"
#include "zaqctl/output/Text.h"

namespace zaqctl {
namespace {

// Shared first step of Save and Load. It refuses Preset before the unit is touched, has the
// session identify the unit, then looks the name up among the groups of the variable table.
// Callers pass a nonzero result straight on as the exit status.
int Prepare(Session& session, const std::string& group, std::ostream& err) {
  // The match is exact, so "preset" is not caught here and goes on to the lookup below. This
  // refusal is a usage error, while an unknown group is a plain failure.
  if (group == "Preset") {
    err << "zaqctl: the group Preset is kept by presets, not by settings buffers\n";
    return kExitUsage;
  }
  // This has to come before the loop below, which walks the groups of the table it loads.
  if (int s = session.IdentifyWithVars(err); s != 0) return s;
  for (const auto& g : session.Machine().DSPVars()->Groups())
    if (g.Name == group) return kExitOk;
  err << "zaqctl: failed: the variable table has no group '" << ToUtf8(group) << "' (see zaqctl vars groups)\n";
  return kExitFailure;
}

// Values go from the unit into `vars`, from there into the settings buffer, and then to the PC
// file. Each step returns at its first failure, so Give is reached only once the buffer has been
// written to file.Path().
int Save(Session& session, const std::string& group, PcFile& file, std::ostream& out, std::ostream& err) {
  if (int s = Prepare(session, group, err); s != 0) return s;
  zaq::TB vars, buffer;
  if (zaq::Result r = session.Machine().DSPVars()->ReadVarsFromMachine(vars, group); r != 0)
    return session.Fail(r, err, "reading group " + ToUtf8(group));
  if (zaq::Result r = session.Machine().DSPVarsFile()->SaveToBuffer(vars, buffer, group, nullptr); r != 0)
    return session.Fail(r, err, "making the settings buffer of group " + ToUtf8(group));
  if (zaq::Result r = zaq::Tools().FileTools->FileSaveBin(file.Path(), buffer); r != 0) {
    err << "zaqctl: failed: cannot write '" << file.Shown() << "': " << zaq::DescribeCode(r) << "\n";
    return kExitFailure;
  }
  if (!file.Give(out, err)) return kExitFailure;
  // With "-" the settings buffer is the output itself, so a closing message on `out` would end up
  // behind its bytes.
  if (file.Standard()) return kExitOk;
  // The two forms report different sizes: JSON gives the length of the settings buffer as filed,
  // the text gives the length of the raw values read from the unit.
  if (session.Options().json)
    PrintJson(out, {{"group", ToUtf8(group)}, {"pc_file", file.Path()}, {"size", buffer.size()}});
  else
    out << "saved the settings of " << ToUtf8(group) << " (" << vars.size() << " bytes of values) to " << file.Path()
        << "\n";
  return kExitOk;
}

// The groups other than `group` that records of the buffer belong to.
std::vector<std::string> GroupsOfBuffer(Session& session, const zaq::TB& buffer, const std::string& group) {
  // Load calls this only to word its refusal. The buffer is tried against one group after another,
  // and nothing is sent to the unit.
  std::vector<std::string> groups;
  for (const auto& g : session.Machine().DSPVars()->Groups()) {
    if (g.Name == group || g.Name == "Preset") continue;
    // These are declared inside the loop so that flags set for one group cannot count for the
    // next.
    zaq::TB values;
    std::vector<bool> state;
    std::shared_ptr<zaq::PresetHeaderInfo> header;
    // A zero result alone does not prove a match: a buffer can reload without error and still flag
    // no byte of the group, which is the very case that brings Load here.
    if (session.Machine().DSPVarsFile()->ReloadSettingsFromBuffer(values, state, buffer, g.Name, header) == 0 &&
        std::find(state.begin(), state.end(), true) != state.end())
      groups.push_back(g.Name);
  }
  return groups;
}

// Lays the buffer's values over the group's present ones and writes the whole group back. The file
// is read first, so an unreadable one fails before the unit is identified, and everything that can
// refuse the buffer runs before SendVarsToMachine.
int Load(Session& session, const std::string& path, const std::string& shown, const std::string& group,
         std::ostream& out, std::ostream& err) {
  zaq::TB buffer;
  if (zaq::Result r = zaq::Tools().FileTools->FullFileReadBin(path, buffer); r != 0) {
    err << "zaqctl: failed: cannot read '" << shown << "': " << zaq::DescribeCode(r) << "\n";
    return kExitFailure;
  }
  if (int s = Prepare(session, group, err); s != 0) return s;
  zaq::DSPVars& vars = *session.Machine().DSPVars();
  zaq::TB current, loaded;
  // The present values are the base of the merge: SendVarsToMachine is given the full group, so
  // bytes missing from the buffer need a value from here.
  if (zaq::Result r = vars.ReadVarsFromMachine(current, group); r != 0)
    return session.Fail(r, err, "reading group " + ToUtf8(group));
  std::vector<bool> state;
  std::shared_ptr<zaq::PresetHeaderInfo> header;
  const std::string what = "reading the settings buffer " + path + " for group " + ToUtf8(group);
  // The reload can fail by a result code or by throwing RunTimeError, and both ways report with
  // the same `what`. Other exception types pass through.
  try {
    if (zaq::Result r = session.Machine().DSPVarsFile()->ReloadSettingsFromBuffer(loaded, state, buffer, group, header);
        r != 0)
      return session.Fail(r, err, what);
  } catch (const zaq::RunTimeError& e) {
    // A buffer cut short or malformed: the failure names the file.
    return RunTimeFailure(e, err, what);
  }
  // Bytes the buffer does not mention keep the unit's values.
  zaq::TB merged = current;
  // `written` counts the bytes the buffer supplies, `changed` keeps the offsets where they differ.
  // With present bytes 5 6 7, loaded bytes 5 9 0 and flags set on the first two, the merge is 5 9
  // 7, `written` is 2 and `changed` holds only offset 1.
  std::size_t written = 0;
  std::vector<std::size_t> changed;
  // The shortest of the three bounds the loop, so the index is valid in each; bytes past that end
  // keep the present values.
  for (std::size_t i = 0; i < merged.size() && i < loaded.size() && i < state.size(); ++i) {
    if (!state[i]) continue;
    ++written;
    // The comparison must come before the assignment below, after which the two bytes are equal.
    if (merged[i] != loaded[i]) changed.push_back(i);
    merged[i] = loaded[i];
  }
  // The buffer names its variables, not its group: one that holds nothing
  // of this group was saved from another.
  if (written == 0) {
    const std::vector<std::string> others = GroupsOfBuffer(session, buffer, group);
    err << "zaqctl: failed: " << shown;
    if (others.empty()) {
      err << " holds no value of a variable of " << ToUtf8(group) << " (nor of any other group)";
    } else {
      err << " holds settings of ";
      // Joins the names as a sentence does: "A", "A and B", "A, B and C".
      for (std::size_t i = 0; i < others.size(); ++i)
        err << (i == 0 ? "" : i + 1 == others.size() ? " and " : ", ") << ToUtf8(others[i]);
      err << ", not of " << ToUtf8(group);
    }
    err << "; nothing was written\n";
    return kExitFailure;
  }
  // The group is sent even when no byte differs; only a buffer that supplies no byte at all stops
  // short of this.
  if (zaq::Result r = vars.SendVarsToMachine(merged, group); r != 0)
    return session.Fail(r, err, "writing group " + ToUtf8(group));
  // The variables whose bytes changed, by their offsets in the group buffer.
  Json names = Json::array();
  for (const auto& v : vars.Vars()) {
    if (v.GroupName != group) continue;
    // A variable covers the offsets from Offset up to, but not including, Offset + Size: at offset
    // 4 with size 2 it matches changes at 4 and 5. The break lists it once however many of its
    // bytes changed. A changed byte outside every variable counts in the total but adds no name.
    for (std::size_t i : changed)
      if (i >= static_cast<std::size_t>(v.Offset) && i < static_cast<std::size_t>(v.Offset + v.Size)) {
        names.push_back(ToUtf8(v.Name));
        break;
      }
  }
  if (session.Options().json) {
    PrintJson(out, {{"group", ToUtf8(group)},
                    {"pc_file", path},
                    {"bytes_written", written},
                    {"bytes_changed", changed.size()},
                    {"variables_changed", names}});
    return kExitOk;
  }
  out << "loaded " << shown << " into " << ToUtf8(group) << ": " << written << " bytes written, " << changed.size()
      << " changed";
  if (!names.empty()) {
    out << " (";
    // get<std::string>() yields the bare name; streaming the JSON element itself would print it in
    // quotes.
    for (std::size_t i = 0; i < names.size(); ++i) out << (i ? ", " : "") << names[i].get<std::string>();
    out << ")";
  }
  out << "\n";
  return kExitOk;
}

}  // namespace

// Only registers the commands; the callbacks run later, when the command line is parsed, so
// `context` must still exist then.
void AddSettingsCommands(CLI::App& app, Context& context) {
  auto* settings = app.add_subcommand("settings", "settings buffers of the variable groups, on PC files");
  settings->require_subcommand(1);
  settings->footer("Examples:\n  zaqctl settings save Settings studio.set\n"
                   "  zaqctl --unit my.zaqunit settings load studio.set Settings");

  // The options write into these strings during parsing, after this function has returned. The
  // callback's copy of the shared pointer keeps them alive, where plain locals would dangle.
  auto group = std::make_shared<std::string>();
  auto out = std::make_shared<std::string>();
  auto* save = settings->add_subcommand("save", "save a group's values from the unit to a settings buffer file");
  save->add_option("GROUP", *group, "variable group (any but Preset)")->required();
  save->add_option("OUT", *out, "PC file to write (- for standard output)")->required();
  save->footer("Example:\n  zaqctl settings save Calibration calibration.set");
  save->callback([&context, group, out] {
    context.WithSession([&](Session& s) {
      PcFile file(*out, PcFile::Use::Write);
      return Save(s, FromUtf8(*group), file, *context.out, *context.err);
    });
  });

  auto in = std::make_shared<std::string>();
  auto loadGroup = std::make_shared<std::string>();
  auto* load = settings->add_subcommand(
      "load", "load a settings buffer file into a group and write the group back to the unit; says which "
              "variables changed");
  load->add_option("IN", *in, "settings buffer file (- for standard input)")->required();
  load->add_option("GROUP", *loadGroup, "variable group (any but Preset)")->required();
  load->footer("Example:\n  zaqctl --unit my.zaqunit settings load calibration.set Calibration");
  load->callback([&context, in, loadGroup] {
    // The input is taken in before the session opens, so a failure here ends the command without
    // opening the unit. Save, in contrast, makes its PcFile inside the session.
    PcFile file(*in, PcFile::Use::Read);
    if (!file.Take(*context.in, *context.err)) {
      context.status = 1;
      return;
    }
    context.Changed("settings group", *loadGroup);
    context.WithSession(
        [&](Session& s) { return Load(s, file.Path(), file.Shown(), FromUtf8(*loadGroup), *context.out, *context.err); });
  });
}

}  // namespace zaqctl
