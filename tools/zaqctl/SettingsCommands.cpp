// zaqctl settings: settings buffers of the unit's variable groups (every
// group but "Preset", whose values presets keep), saved to and loaded from
// PC files.
#include <ostream>

#include "frame/services/Tools.h"
#include "vars/DSPVars.h"
#include "vars/DSPVarsFile.h"
#include "vars/PresetHeaderInfo.h"
#include "zaqctl/Commands.h"
#include "zaqctl/Text.h"

namespace zaqctl {
namespace {

// Each check returns its own status: Preset is a usage error and is refused before the unit is
// contacted, a failed identification passes its status on, and an unknown group is a failure.
// `group` must already be Windows-1252, because it is compared byte for byte with the table's
// names; ToUtf8 turns it back for the message.
int Prepare(Session& session, const std::string& group, std::ostream& err) {
  if (group == "Preset") {
    err << "zaqctl: the group Preset is kept by presets, not by settings buffers\n";
    return kExitUsage;
  }
  if (int s = session.IdentifyWithVars(err); s != 0) return s;
  for (const auto& g : session.Machine().DSPVars()->Groups())
    if (g.Name == group) return kExitOk;
  err << "zaqctl: failed: the variable table has no group '" << ToUtf8(group) << "' (see zaqctl vars groups)\n";
  return kExitFailure;
}

int Save(Session& session, const std::string& group, const std::string& path, std::ostream& out,
         std::ostream& err) {
  if (int s = Prepare(session, group, err); s != 0) return s;
  zaq::TB vars, buffer;
  if (zaq::Result r = session.Machine().DSPVars()->ReadVarsFromMachine(vars, group); r != 0)
    return session.Fail(r, err, "reading group " + ToUtf8(group));
  if (zaq::Result r = session.Machine().DSPVarsFile()->SaveToBuffer(vars, buffer, group, nullptr); r != 0)
    return session.Fail(r, err, "making the settings buffer of group " + ToUtf8(group));
  if (zaq::Result r = zaq::Tools().FileTools->FileSaveBin(path, buffer); r != 0) {
    err << "zaqctl: failed: cannot write '" << path << "': " << zaq::DescribeCode(r) << "\n";
    return kExitFailure;
  }
  if (session.Options().json)
    PrintJson(out, {{"group", ToUtf8(group)}, {"pc_file", path}, {"size", buffer.size()}});
  else
    out << "saved the settings of " << ToUtf8(group) << " (" << vars.size() << " bytes of values) to " << path << "\n";
  return kExitOk;
}

int Load(Session& session, const std::string& path, const std::string& group, std::ostream& out,
         std::ostream& err) {
  zaq::TB buffer;
  if (zaq::Result r = zaq::Tools().FileTools->FullFileReadBin(path, buffer); r != 0) {
    err << "zaqctl: failed: cannot read '" << path << "': " << zaq::DescribeCode(r) << "\n";
    return kExitFailure;
  }
  if (int s = Prepare(session, group, err); s != 0) return s;
  zaq::DSPVars& vars = *session.Machine().DSPVars();
  zaq::TB current, loaded;
  if (zaq::Result r = vars.ReadVarsFromMachine(current, group); r != 0)
    return session.Fail(r, err, "reading group " + ToUtf8(group));
  std::vector<bool> state;
  std::shared_ptr<zaq::PresetHeaderInfo> header;
  const std::string what = "reading the settings buffer " + path + " for group " + ToUtf8(group);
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
  std::size_t written = 0;
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < merged.size() && i < loaded.size() && i < state.size(); ++i) {
    if (!state[i]) continue;
    ++written;
    if (merged[i] != loaded[i]) changed.push_back(i);
    merged[i] = loaded[i];
  }
  if (zaq::Result r = vars.SendVarsToMachine(merged, group); r != 0)
    return session.Fail(r, err, "writing group " + ToUtf8(group));
  // The variables whose bytes changed, by their offsets in the group buffer.
  Json names = Json::array();
  for (const auto& v : vars.Vars()) {
    if (v.GroupName != group) continue;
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
  out << "loaded " << path << " into " << ToUtf8(group) << ": " << written << " bytes written, " << changed.size()
      << " changed";
  if (!names.empty()) {
    out << " (";
    for (std::size_t i = 0; i < names.size(); ++i) out << (i ? ", " : "") << names[i].get<std::string>();
    out << ")";
  }
  out << "\n";
  return kExitOk;
}

}  // namespace

void AddSettingsCommands(CLI::App& app, Context& context) {
  auto* settings = app.add_subcommand("settings", "settings buffers of the variable groups, on PC files");
  settings->require_subcommand(1);
  settings->footer("Examples:\n  zaqctl settings save Settings studio.set\n"
                   "  zaqctl --unit my.zaqunit settings load studio.set Settings");

  auto group = std::make_shared<std::string>();
  auto out = std::make_shared<std::string>();
  auto* save = settings->add_subcommand("save", "save a group's values from the unit to a settings buffer file");
  save->add_option("GROUP", *group, "variable group (any but Preset)")->required();
  save->add_option("OUT", *out, "PC file to write")->required();
  save->footer("Example:\n  zaqctl settings save Calibration calibration.set");
  save->callback([&context, group, out] {
    context.WithSession([&](Session& s) { return Save(s, FromUtf8(*group), *out, *context.out, *context.err); });
  });

  auto in = std::make_shared<std::string>();
  auto loadGroup = std::make_shared<std::string>();
  auto* load = settings->add_subcommand(
      "load", "load a settings buffer file into a group and write the group back to the unit; says which "
              "variables changed");
  load->add_option("IN", *in, "settings buffer file")->required();
  load->add_option("GROUP", *loadGroup, "variable group (any but Preset)")->required();
  load->footer("Example:\n  zaqctl --unit my.zaqunit settings load calibration.set Calibration");
  load->callback([&context, in, loadGroup] {
    context.WithSession([&](Session& s) { return Load(s, *in, FromUtf8(*loadGroup), *context.out, *context.err); });
  });
}

}  // namespace zaqctl
