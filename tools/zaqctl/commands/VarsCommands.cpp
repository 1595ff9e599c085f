// SPDX-License-Identifier: Apache-2.0
// zaqctl vars: the unit's variable table, and single variables and whole
// groups read from and written to the unit.
#include <algorithm>
#include <cstdio>
#include <ostream>

#include "zaq/frame/NumberText.h"
#include "zaq/services/ResultCodes.h"
#include "zaq/services/Tools.h"
#include "zaq/vars/DSPVars.h"
#include "zaqctl/commands/Commands.h"
#include "zaqctl/commands/PcFile.h"
#include "zaqctl/output/Text.h"

namespace zaqctl {
namespace {

// "0a 0B", "0A0B" and "0x0a,0x0b" all give the bytes 0A 0B.
bool ParseHex(std::string text, zaq::TB& bytes) {
  std::string digits;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == ',' || c == ':' || c == '-') continue;
    if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
      ++i;
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    digits += c;
  }
  if (digits.empty() || digits.size() % 2 != 0) return false;
  bytes.clear();
  for (std::size_t i = 0; i < digits.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return true;
}

// Loads identification and the variable table; on failure prints it.
int Load(Session& session, std::ostream& err) { return session.IdentifyWithVars(err); }

const zaq::tDspVar* FindVariable(const zaq::DSPVars& vars, const std::string& name) {
  for (const auto& v : vars.Vars())
    if (v.Name == name) return &v;
  return nullptr;
}

// After a variable was not found: names match exactly, and the nearest one.
void NoVariable(const zaq::DSPVars& vars, const std::string& name, std::ostream& err) {
  std::vector<std::string> names;
  for (const auto& v : vars.Vars()) names.push_back(ToUtf8(v.Name));
  const std::string nearest = NearestName(name, names);
  err << "  the variable table has no variable " << name << " (names match exactly, case included); "
      << (nearest.empty() ? "zaqctl vars ls lists them" : "the nearest name is " + nearest) << "\n";
}

Json VariableJson(const zaq::tDspVar& v) {
  return {{"name", ToUtf8(v.Name)}, {"group", ToUtf8(v.GroupName)}, {"position", v.Pos},
          {"loc", v.Loc},           {"adr", Address(v.Adr)},     {"size", v.Size},
          {"offset", v.Offset}};
}

int Groups(Session& session, std::ostream& out, std::ostream& err) {
  if (int s = Load(session, err); s != 0) return s;
  const zaq::DSPVars& vars = *session.Machine().DSPVars();
  Json list = Json::array();
  for (std::size_t g = 0; g < vars.Groups().size(); ++g) {
    const auto& group = vars.Groups()[g];
    std::size_t count = 0;
    for (const auto& v : vars.Vars()) count += v.Group == static_cast<std::int16_t>(g) ? 1 : 0;
    list.push_back({{"index", g}, {"name", ToUtf8(group.Name)}, {"loc", group.Loc}, {"adr", Address(group.Adr)},
                    {"size", group.Size}, {"variables", count}});
  }
  if (session.Options().json) {
    PrintJson(out, list);
    return kExitOk;
  }
  out << "index  name            place        size  variables\n";
  for (const auto& g : list) {
    char line[160];
    std::snprintf(line, sizeof line, "%5d  %-14s  %s:%s  %5d  %9d\n", g["index"].get<int>(),
                  g["name"].get<std::string>().c_str(), Hex(g["loc"].get<int>(), 2).c_str(),
                  Hex(g["adr"].get<int>(), 4).c_str(), g["size"].get<int>(), g["variables"].get<int>());
    out << line;
  }
  return kExitOk;
}

int List(Session& session, const std::string& groupName, std::ostream& out, std::ostream& err) {
  if (int s = Load(session, err); s != 0) return s;
  const zaq::DSPVars& vars = *session.Machine().DSPVars();
  const std::string wanted = FromUtf8(groupName);
  if (!wanted.empty()) {
    bool known = false;
    for (const auto& g : vars.Groups()) known = known || g.Name == wanted;
    if (!known) {
      err << "zaqctl: failed: the variable table has no group '" << groupName << "' (see zaqctl vars groups)\n";
      return kExitFailure;
    }
  }
  Json list = Json::array();
  for (const auto& v : vars.Vars())
    if (wanted.empty() || v.GroupName == wanted) list.push_back(VariableJson(v));
  if (session.Options().json) {
    PrintJson(out, list);
    return kExitOk;
  }
  out << "name                       group        pos  place          size  offset\n";
  for (const auto& v : list) {
    char line[200];
    std::snprintf(line, sizeof line, "%-26s %-12s %4d  %s:%s  %4d  %6d\n", v["name"].get<std::string>().c_str(),
                  v["group"].get<std::string>().c_str(), v["position"].get<int>(),
                  Hex(v["loc"].get<int>(), 2).c_str(), Hex(v["adr"].get<int>(), 4).c_str(), v["size"].get<int>(),
                  v["offset"].get<int>());
    out << line;
  }
  return kExitOk;
}

int Get(Session& session, const std::vector<std::string>& names, std::ostream& out, std::ostream& err) {
  if (int s = Load(session, err); s != 0) return s;
  Json list = Json::array();
  std::vector<std::string> spaced;
  for (const auto& name : names) {
    zaq::TB value;
    if (zaq::Result r = session.Machine().ReadVar(value, FromUtf8(name)); r != 0) {
      session.Fail(r, err, "reading variable " + name);
      if (r == zaq::ZAQ_E_NO_VARIABLE) NoVariable(*session.Machine().DSPVars(), name, err);
      return kExitFailure;
    }
    list.push_back({{"name", name}, {"size", value.size()}, {"hex", zaq::HexText(value)}, {"integer", IntegerReadings(value)}});
    spaced.push_back(HexBytes(value));
  }
  if (session.Options().json) {
    PrintJson(out, list);
    return kExitOk;
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Json& j = list[i];
    out << j["name"].get<std::string>() << " = " << spaced[i];
    if (!j["integer"].is_null()) out << "  (" << IntegerReadingsText(j["integer"]) << ")";
    out << "\n";
  }
  return kExitOk;
}

// A value longer than its variable is written on past the variable's
// place, over whatever lies there: the variables it reached are named.
void NoteOverrun(const zaq::DSPVars& vars, const zaq::tDspVar& variable, std::size_t size, std::ostream& err) {
  const long long begin = static_cast<long long>(variable.Adr) + variable.Size;
  const long long end = static_cast<long long>(variable.Adr) + static_cast<long long>(size);
  std::string touched;
  for (const auto& v : vars.Vars()) {
    if (&v == &variable || v.Loc != variable.Loc || v.Size <= 0) continue;
    if (v.Adr < end && static_cast<long long>(v.Adr) + v.Size > begin)
      touched += (touched.empty() ? "" : ", ") + ToUtf8(v.Name);
  }
  const auto bytes = [](long long n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); };
  err << "zaqctl: note: " << ToUtf8(variable.Name) << " holds " << bytes(variable.Size) << "; the other "
      << bytes(end - begin) << " of the value went to " << Hex(variable.Loc, 2) << ":" << Hex(begin, 4) << " to "
      << Hex(variable.Loc, 2) << ":" << Hex(end - 1, 4) << ", "
      << (touched.empty() ? "where no variable lies" : "over " + touched) << "\n";
}

int Set(Session& session, const std::string& name, const std::string& hex, bool force, std::ostream& out,
        std::ostream& err) {
  zaq::TB value;
  if (!ParseHex(hex, value)) {
    err << "zaqctl: '" << hex << "' is not a byte string in hexadecimal (for example 0A1B or \"0a 1b\")\n";
    return kExitUsage;
  }
  if (int s = Load(session, err); s != 0) return s;
  const zaq::tDspVar* variable = FindVariable(*session.Machine().DSPVars(), FromUtf8(name));
  if (variable != nullptr && static_cast<std::size_t>(variable->Size) != value.size() && !force) {
    err << "zaqctl: " << name << " holds " << variable->Size << " bytes, the value has " << value.size()
        << "; nothing written (--force writes it as given)\n";
    return kExitUsage;
  }
  if (zaq::Result r = session.Machine().WriteVar(value, FromUtf8(name)); r != 0) {
    session.Fail(r, err, "writing variable " + name);
    if (r == zaq::ZAQ_E_NO_VARIABLE) NoVariable(*session.Machine().DSPVars(), name, err);
    return kExitFailure;
  }
  if (variable != nullptr && value.size() > static_cast<std::size_t>(std::max<std::int16_t>(variable->Size, 0)))
    NoteOverrun(*session.Machine().DSPVars(), *variable, value.size(), err);
  if (session.Options().json)
    PrintJson(out, {{"name", name}, {"size", value.size()}, {"hex", zaq::HexText(value)}});
  else
    out << name << " = " << HexBytes(value) << " written\n";
  return kExitOk;
}

int Dump(Session& session, const std::string& group, const std::string& target, std::ostream& out,
         std::ostream& err) {
  if (int s = Load(session, err); s != 0) return s;
  zaq::DSPVars& vars = *session.Machine().DSPVars();
  bool known = false;
  for (const auto& g : vars.Groups()) known = known || g.Name == FromUtf8(group);
  if (!known) {
    err << "zaqctl: failed: the variable table has no group '" << group << "' (see zaqctl vars groups)\n";
    return kExitFailure;
  }
  zaq::TB buffer;
  if (zaq::Result r = vars.ReadVarsFromMachine(buffer, FromUtf8(group)); r != 0)
    return session.Fail(r, err, "reading group " + group);
  const bool toFile = !target.empty();
  if (toFile) {
    PcFile file(target, PcFile::Use::Write);
    if (zaq::Result r = zaq::Tools().FileTools->FileSaveBin(file.Path(), buffer); r != 0) {
      err << "zaqctl: failed: cannot write '" << file.Shown() << "': " << zaq::DescribeCode(r) << "\n";
      return kExitFailure;
    }
    if (!file.Give(out, err)) return kExitFailure;
    // "-": the group's bytes themselves are the output.
    if (file.Standard()) return kExitOk;
  }
  if (session.Options().json) {
    PrintJson(out, {{"group", group},
                    {"size", buffer.size()},
                    {"hex", toFile ? Json(nullptr) : Json(zaq::HexText(buffer))},
                    {"pc_file", toFile ? Json(target) : Json(nullptr)}});
    return kExitOk;
  }
  if (toFile) {
    out << "wrote " << buffer.size() << " bytes of " << group << " to " << target << "\n";
    return kExitOk;
  }
  for (std::size_t at = 0; at < buffer.size(); at += 16) {
    const zaq::TB row(buffer.begin() + static_cast<std::ptrdiff_t>(at),
                      buffer.begin() + static_cast<std::ptrdiff_t>(std::min(buffer.size(), at + 16)));
    out << Hex(static_cast<long long>(at), 4).substr(2) << "  " << HexBytes(row) << "\n";
  }
  return kExitOk;
}

}  // namespace

void AddVarsCommands(CLI::App& app, Context& context) {
  auto* vars = app.add_subcommand("vars", "the unit's variable table, single variables and whole groups");
  vars->require_subcommand(1);
  vars->footer("Examples:\n  zaqctl vars groups\n  zaqctl vars get Output_Level Station_Name");

  auto* groups = vars->add_subcommand("groups", "list the groups of the variable table with their blocks");
  groups->footer("Example:\n  zaqctl vars groups --json");
  groups->callback([&context] {
    context.WithSession([&](Session& s) { return Groups(s, *context.out, *context.err); });
  });

  auto group = std::make_shared<std::string>();
  auto* ls = vars->add_subcommand("ls", "list the variables: name, group, position, place, size, offset");
  ls->add_option("--group", *group, "only the variables of this group");
  ls->footer("Example:\n  zaqctl vars ls --group Preset");
  ls->callback([&context, group] {
    context.WithSession([&](Session& s) { return List(s, *group, *context.out, *context.err); });
  });

  auto names = std::make_shared<std::vector<std::string>>();
  auto* get = vars->add_subcommand("get", "read variables from the unit: hex bytes and integer readings");
  get->add_option("NAME", *names, "variable names")->required();
  get->footer("Example:\n  zaqctl vars get Output_Level Band1_Gain");
  get->callback([&context, names] {
    context.WithSession([&](Session& s) { return Get(s, *names, *context.out, *context.err); });
  });

  auto name = std::make_shared<std::string>();
  auto hex = std::make_shared<std::string>();
  auto force = std::make_shared<bool>(false);
  auto* set = vars->add_subcommand("set", "write a variable on the unit, as hexadecimal bytes");
  set->add_option("NAME", *name, "variable name")->required();
  set->add_option("HEXBYTES", *hex, "the value, for example 0A1B or \"0a 1b\"")->required();
  set->add_flag("--force", *force, "write a value whose length differs from the variable's size");
  set->footer("Example:\n  zaqctl --unit my.zaqunit vars set Output_Level 0C80");
  set->callback([&context, name, hex, force] {
    context.Changed("variable", *name);
    context.WithSession([&](Session& s) { return Set(s, *name, *hex, *force, *context.out, *context.err); });
  });

  auto dumpGroup = std::make_shared<std::string>();
  auto target = std::make_shared<std::string>();
  auto* dump = vars->add_subcommand("dump", "read a whole group's block from the unit");
  dump->add_option("GROUP", *dumpGroup, "group name")->required();
  dump->add_option("OUT", *target, "file to write the block to (- for standard output; as hexadecimal on stdout when absent)");
  dump->footer("Example:\n  zaqctl vars dump Preset preset.bin\n  zaqctl vars dump Calibration - | od -A d -t x1");
  dump->callback([&context, dumpGroup, target] {
    context.WithSession([&](Session& s) { return Dump(s, *dumpGroup, *target, *context.out, *context.err); });
  });
}

}  // namespace zaqctl
