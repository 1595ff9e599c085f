// SPDX-License-Identifier: Apache-2.0
// zaqctl presets: the unit's user and factory preset stores, preset files
// on the PC, and backup and restore of every user preset.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <ostream>

#include "zaq/fat/FAT.h"
#include "zaq/frame/NumberText.h"
#include "zaq/frame/Paths.h"
#include "zaq/services/Tools.h"
#include "zaq/services/ResultCodes.h"
#include "zaq/presets/BackupFolder.h"
#include "zaq/presets/Preset.h"
#include "zaq/presets/PresetDates.h"
#include "zaq/presets/PresetOld.h"
#include "zaq/vars/DSPVars.h"
#include "zaq/vars/DSPVarsFile.h"
#include "zaqctl/commands/BackupTarget.h"
#include "zaqctl/commands/Commands.h"
#include "zaqctl/session/Interrupt.h"
#include "zaqctl/commands/PcFile.h"
#include "zaqctl/output/Text.h"

namespace zaqctl {
namespace {

// The dates and the factory reference a preset keeps in its 15 extra bytes:
// day, month, year - 1980 of creation and of modification, then the two
// times, then the factory preset's place.
struct PresetInfo {
  Json created, modified;  // ISO 8601, or null
  std::uint8_t refLoc = 0;
  std::int32_t refAdr = 0;
};

Json Stamp(const zaq::TB& info, std::size_t date, std::size_t time) {
  return IsoDateTime(info[date + 2] + zaq::kPresetYearBase, info[date + 1], info[date], info[time], info[time + 1],
                     info[time + 2]);
}

PresetInfo Decode(const zaq::TB& info) {
  PresetInfo p;
  if (info.size() < 15) return p;
  p.created = Stamp(info, 0, 6);
  p.modified = Stamp(info, 3, 9);
  p.refLoc = info[12];
  p.refAdr = info[13] * 256 + info[14];
  return p;
}

// A legacy slot keeps its dates as the texts "dd/mm/yyyy" and "hh:mm:ss".
Json Stamp(const std::string& date, const std::string& time) {
  std::uint8_t d[3], t[3];
  if (!zaq::DateBytes(date, d) || !zaq::TimeBytes(time, t)) return nullptr;
  return Stamp(zaq::TB{d[0], d[1], d[2], t[0], t[1], t[2]}, 0, 3);
}

// "2025-02-03 06:15:00" for people; "-" for none.
std::string StampText(const Json& stamp) {
  if (stamp.is_null()) return "-";
  std::string text = stamp.get<std::string>();
  std::replace(text.begin(), text.end(), 'T', ' ');
  return text;
}

const char* StoreName(bool factory) { return factory ? "factory" : "user"; }

// What failed on preset `name`: one that is not in the store is said so.
std::string PresetWhat(zaq::Result r, const std::string& doing, const std::string& name, bool factory = false) {
  if (r == zaq::ZAQ_E_NO_FILE) return "no preset " + ToUtf8(name) + " in the " + StoreName(factory) + " store";
  return doing;
}

// What a deletion or a format did (`preview`: what a deletion would do) to
// the action and scheduler entries that recalled the presets it moved or
// removed: each emptied entry is named, the ones that follow their preset
// are counted.
Json Recalls(const std::vector<zaq::tRecallChange>& changes, std::ostream& out, bool json, bool preview = false) {
  Json list = Json::array();
  std::size_t followed = 0;
  for (const zaq::tRecallChange& change : changes) {
    // A scheduled entry's "Monday 12:00:00": its day and time.
    const std::size_t blank = change.When.find(' ');
    list.push_back({{"list", change.List},
                    {"entry", change.Number},
                    {"day", blank == std::string::npos ? Json(nullptr) : Json(change.When.substr(0, blank))},
                    {"time", blank == std::string::npos ? Json(nullptr) : Json(change.When.substr(blank + 1))},
                    {"preset", ToUtf8(change.Preset)},
                    {"emptied", change.Emptied}});
    if (json) continue;
    if (!change.Emptied) {
      ++followed;
      continue;
    }
    out << (preview ? "would empty " : "emptied ") << change.List << " " << change.Number;
    if (!change.When.empty()) out << " (" << change.When << ")";
    out << (preview ? ": it recalls " : ": it recalled ")
        << (change.Preset.empty() ? std::string("a preset") : ToUtf8(change.Preset)) << "\n";
  }
  if (followed > 0) {
    out << followed;
    if (preview)
      out << (followed == 1 ? " entry would recall its preset" : " entries would recall their presets");
    else
      out << (followed == 1 ? " entry recalls its preset" : " entries recall their presets");
    out << " at the new places\n";
  }
  return list;
}

// What the last deletion or format of a store of the current generation did;
// a legacy store follows no entry.
Json Recalls(const zaq::IPreset& any, std::ostream& out, bool json) {
  const auto* store = dynamic_cast<const zaq::Preset*>(&any);
  return Recalls(store != nullptr ? store->RecallChanges() : std::vector<zaq::tRecallChange>{}, out, json);
}

std::vector<std::string> Paths(zaq::IPreset& store) {
  std::string list;
  std::int32_t count = 0;
  std::vector<std::string> paths;
  if (store.GetFileList(list, count) != 0) return paths;
  std::string item;
  while (!list.empty()) {
    zaq::Tools().Standard->GetFromStringList(list, item);
    paths.push_back(item);
  }
  return paths;
}

// Identification, the variable table and the chosen store (of either
// generation).
std::shared_ptr<zaq::IPreset> Open(Session& session, bool factory, std::ostream& err, int& status) {
  status = session.IdentifyWithVars(err);
  if (status != 0) return nullptr;
  auto store = factory ? session.Machine().FactoryPresets() : session.Machine().UserPresets();
  if (!store) {
    err << "zaqctl: the unit has no " << StoreName(factory) << " preset store\n";
    status = kExitFailure;
  }
  return store;
}

std::shared_ptr<zaq::PresetOld> Legacy(const std::shared_ptr<zaq::IPreset>& store) {
  return std::dynamic_pointer_cast<zaq::PresetOld>(store);
}

// One preset as the listing shows it.
struct Row {
  std::string path;
  std::optional<std::uint8_t> input;
  std::string factoryBase;
  Json created, modified;
};

std::string FactoryBase(Session& session, const PresetInfo& info);

// The presets of a store in its own order. A current store keeps dates and
// the factory reference in each entry's extra bytes; a legacy one keeps
// dates and the factory preset's name in the slot header, and no input.
std::vector<Row> Rows(Session& session, zaq::IPreset& store, bool factory) {
  std::vector<Row> rows;
  if (auto* old = dynamic_cast<zaq::PresetOld*>(&store)) {
    // The store lists its slots in use in slot order, each under the path
    // it is found by (a header naming a folder not in use is in the root).
    const std::vector<std::string> paths = Paths(store);  // reads the store
    std::size_t next = 0;
    for (const zaq::tPresetSlot& slot : old->Slots()) {
      if (slot.Free || next >= paths.size()) continue;
      rows.push_back({paths[next++], std::nullopt, factory ? "" : slot.Factory, Stamp(slot.DateC, slot.HeureC),
                      Stamp(slot.DateM, slot.HeureM)});
    }
    return rows;
  }
  auto& current = dynamic_cast<zaq::Preset&>(store);
  for (const auto& path : Paths(store)) {
    zaq::TB other;
    current.Table().GetFileOtherInfo(path, other);
    const PresetInfo info = Decode(other);
    Row row{path, std::nullopt, factory ? "" : FactoryBase(session, info), info.created, info.modified};
    std::uint8_t input = 0;
    if (store.GetInput(path, input) == 0) row.input = input;
    rows.push_back(row);
  }
  return rows;
}

std::string FactoryBase(Session& session, const PresetInfo& info) {
  std::string name;
  if (session.Machine().FactoryPresets()->FindWithLocAdr(name, info.refLoc, info.refAdr) != 0) return "";
  return name;
}

int List(Session& session, bool factory, std::ostream& out, std::ostream& err) {
  int status = 0;
  auto store = Open(session, factory, err, status);
  if (!store) return status;
  Json list = Json::array();
  for (const Row& row : Rows(session, *store, factory)) {
    Json j{{"preset", ToUtf8(row.path)}};
    j["input"] = row.input ? Json(*row.input) : Json(nullptr);
    j["factory_base"] = factory ? Json(nullptr) : TextOrNull(ToUtf8(row.factoryBase));
    j["created"] = row.created;
    j["modified"] = row.modified;
    list.push_back(j);
  }
  if (session.Options().json) {
    PrintJson(out, list);
    return kExitOk;
  }
  out << (factory ? "Factory presets" : "User presets") << " (" << list.size() << ")\n";
  for (const auto& j : list) {
    char line[256];
    std::snprintf(line, sizeof line, "  %-28s input %-3s %-24s created %s  modified %s\n",
                  j["preset"].get<std::string>().c_str(),
                  j["input"].is_null() ? "-" : std::to_string(j["input"].get<int>()).c_str(),
                  factory ? "" : ("base " + (j["factory_base"].is_null() ? std::string("-")
                                                                        : j["factory_base"].get<std::string>()))
                                     .c_str(),
                  StampText(j["created"]).c_str(), StampText(j["modified"]).c_str());
    out << line;
  }
  return kExitOk;
}

// The factory base of user preset `name` ("" for none): a current store
// keeps its reference in the preset's extra bytes, a legacy one its name in
// the slot header.
std::string BaseOf(Session& session, zaq::IPreset& store, const std::string& name) {
  if (dynamic_cast<zaq::PresetOld*>(&store) != nullptr) {
    for (const Row& row : Rows(session, store, false))
      if (row.path == name) return row.factoryBase;
    return "";
  }
  zaq::TB other;
  if (dynamic_cast<zaq::Preset&>(store).Table().GetFileOtherInfo(name, other) != 0) return "";
  return FactoryBase(session, Decode(other));
}

// The variables of the preset group, in the variable table's order.
std::vector<const zaq::tDspVar*> PresetVariables(const zaq::DSPVars& table) {
  std::vector<const zaq::tDspVar*> list;
  for (const auto& group : table.Groups()) {
    if (group.Name != "Preset") continue;
    for (std::int16_t index : group.VarIdx)
      if (index >= 0 && static_cast<std::size_t>(index) < table.Vars().size())
        list.push_back(&table.Vars()[static_cast<std::size_t>(index)]);
  }
  return list;
}

// The bytes of variable `v` among a preset's values; none when the values
// end before it (a preset file of another writer may hold fewer).
std::optional<zaq::TB> ValueOf(const zaq::TB& values, const zaq::tDspVar& v) {
  const auto begin = static_cast<std::size_t>(v.Offset), end = begin + static_cast<std::size_t>(v.Size);
  if (v.Offset < 0 || v.Size < 0 || end > values.size()) return std::nullopt;
  return zaq::TB(values.begin() + static_cast<std::ptrdiff_t>(begin), values.begin() + static_cast<std::ptrdiff_t>(end));
}

// The values of preset `name`, read or failed as presets show reads them.
int ReadValues(Session& session, zaq::IPreset& store, const std::string& name, bool factory, zaq::TB& values,
               std::ostream& err) {
  if (zaq::Result r = store.GetValues(name, values); r != 0)
    return session.Fail(r, err,
                        PresetWhat(r, "reading preset " + ToUtf8(name) + " of the " + StoreName(factory) + " store",
                                   name, factory));
  return kExitOk;
}

int Show(Session& session, const std::string& name, bool factory, std::ostream& out, std::ostream& err) {
  int status = 0;
  auto store = Open(session, factory, err, status);
  if (!store) return status;
  zaq::TB values;
  if (int s = ReadValues(session, *store, name, factory, values, err); s != 0) return s;
  zaq::TB base;
  const std::string baseName = factory ? "" : BaseOf(session, *store, name);
  if (!baseName.empty()) session.Machine().FactoryPresets()->GetValues(baseName, base, false);
  Json vars = Json::array();
  for (const zaq::tDspVar* v : PresetVariables(*session.Machine().DSPVars())) {
    const std::optional<zaq::TB> value = ValueOf(values, *v);
    if (!value) continue;
    const std::optional<zaq::TB> inBase = ValueOf(base, *v);
    vars.push_back({{"name", ToUtf8(v->Name)},
                    {"hex", zaq::HexText(*value)},
                    {"size", value->size()},
                    {"integer", IntegerReadings(*value)},
                    {"as_factory", inBase == value}});
  }
  if (session.Options().json) {
    PrintJson(out, {{"preset", ToUtf8(name)}, {"factory_base", TextOrNull(ToUtf8(baseName))}, {"values", vars}});
    return kExitOk;
  }
  out << ToUtf8(name) << (baseName.empty() ? "" : "  (factory base " + ToUtf8(baseName) + "; = marks its values)")
      << "\n";
  for (const auto& v : vars)
    out << "  " << (v["as_factory"].get<bool>() ? "= " : "  ") << v["name"].get<std::string>() << "  "
        << v["hex"].get<std::string>() << "\n";
  return kExitOk;
}

// One side of a comparison: a preset of the user or the factory store.
struct Side {
  std::string name;
  bool factory = false;
  std::shared_ptr<zaq::IPreset> store;
  std::string base;
  zaq::TB values;
};

// "\Evening Jazz (user, factory base \Jazz)".
std::string SideText(const Side& side) {
  return ToUtf8(side.name) + " (" + StoreName(side.factory) +
         (side.base.empty() ? std::string() : ", factory base " + ToUtf8(side.base)) + ")";
}

int Compare(Session& session, Side a, Side b, bool differencesOnly, std::ostream& out, std::ostream& err) {
  int status = session.IdentifyWithVars(err);
  if (status != 0) return status;
  for (Side* side : {&a, &b}) {
    side->store = Open(session, side->factory, err, status);
    if (!side->store) return status;
  }
  // Two presets of one current store: their values come in one read of
  // the span of each page that holds them.
  if (auto current = std::dynamic_pointer_cast<zaq::Preset>(a.store); current && a.factory == b.factory)
    current->PrefetchValues({a.name, b.name}, true);
  for (Side* side : {&a, &b}) {
    if (int s = ReadValues(session, *side->store, side->name, side->factory, side->values, err); s != 0) return s;
    if (!side->factory) side->base = BaseOf(session, *side->store, side->name);
  }
  Json values = Json::array();
  std::size_t differing = 0, count = 0;
  for (const zaq::tDspVar* v : PresetVariables(*session.Machine().DSPVars())) {
    const std::optional<zaq::TB> va = ValueOf(a.values, *v), vb = ValueOf(b.values, *v);
    const bool differs = va != vb;
    ++count;
    if (differs) ++differing;
    if (differencesOnly && !differs) continue;
    auto reading = [](const std::optional<zaq::TB>& value) -> Json {
      if (!value) return {{"hex", nullptr}, {"integer", nullptr}};
      return {{"hex", zaq::HexText(*value)}, {"integer", IntegerReadings(*value)}};
    };
    values.push_back({{"name", ToUtf8(v->Name)},
                      {"size", v->Size},
                      {"a", reading(va)},
                      {"b", reading(vb)},
                      {"differs", differs}});
  }
  auto sideJson = [](const Side& side) -> Json {
    return {{"preset", ToUtf8(side.name)},
            {"factory", side.factory},
            {"factory_base", side.factory ? Json(nullptr) : TextOrNull(ToUtf8(side.base))}};
  };
  if (session.Options().json) {
    PrintJson(out, {{"a", sideJson(a)}, {"b", sideJson(b)}, {"values", values}, {"differing", differing}});
    return kExitOk;
  }
  out << SideText(a) << "  against  " << SideText(b) << "  (* marks a value that differs, - one the preset lacks)\n";
  std::size_t nameWidth = 0, hexWidth = 1;
  for (const auto& v : values) {
    nameWidth = std::max(nameWidth, v["name"].get<std::string>().size());
    hexWidth = std::max(hexWidth, JsonText(v["a"]["hex"]).size());
  }
  for (const auto& v : values) {
    const std::string name = v["name"].get<std::string>(), hexA = JsonText(v["a"]["hex"]);
    out << (v["differs"].get<bool>() ? "* " : "  ") << name << std::string(nameWidth - name.size(), ' ') << "  "
        << hexA << std::string(hexWidth - hexA.size(), ' ') << "  " << JsonText(v["b"]["hex"]) << "\n";
  }
  out << differing << " of " << count << (count == 1 ? " value differs" : " values differ") << "\n";
  return kExitOk;
}

// The host's progress receiver. The store tells how far it is in percent;
// with the list of what it works through, that is the count done and the
// item in hand: "backup 23/123 \Morning\Drive Time" on stderr when it is a
// terminal, cleared when the run ends. It also keeps what Ctrl-C says.
class ProgressBar : public zaq::ProgressControl {
 public:
  ProgressBar(std::string verb, std::vector<std::string> items, std::function<std::string(std::size_t)> note)
      : verb_(std::move(verb)), items_(std::move(items)), note_(std::move(note)), terminal_(isatty(STDERR_FILENO)) {
    SetInterruptNote(note_(0));
    TellProgress(verb_, 0, items_.size(), items_.empty() ? "" : ToUtf8(items_.front()));
  }
  ~ProgressBar() override { Clear(); }

  void CallByName(const std::string&, double percent) override {
    const std::size_t count = items_.size();
    const double part = std::clamp(percent, 0.0, 100.0) * static_cast<double>(count) / 100.0;
    const std::size_t done = std::min(count, static_cast<std::size_t>(std::lround(part)));
    SetInterruptNote(note_(done));
    TellProgress(verb_, done, count, done < count ? ToUtf8(items_[done]) : "");
    if (!terminal_) return;
    if (done >= count) {
      Clear();
      return;
    }
    std::string line = verb_ + " " + std::to_string(done + 1) + "/" + std::to_string(count) + " ";
    // One line, never wrapped: the name is cut to the terminal's width.
    winsize size{};
    const std::size_t width = ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
    const std::string& name = items_[done];
    if (line.size() + 1 < width) line += ToUtf8(name.substr(0, width - 1 - line.size()));
    // Said before it is drawn: Ctrl-C may come at any point after.
    shown_ = true;
    SetProgressLineShown(true);
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
  }

  void Clear() {
    if (!shown_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    shown_ = false;
    SetProgressLineShown(false);
  }

 private:
  std::string verb_;
  std::vector<std::string> items_;
  std::function<std::string(std::size_t)> note_;
  bool terminal_;
  bool shown_ = false;
};

// The items of a backup folder's list file, in its order; none when it
// cannot be read.
std::vector<std::string> BackupList(const std::string& dir) {
  std::string list, item;
  std::vector<std::string> items;
  if (zaq::Tools().FileTools->FullFileReadText(zaq::Preset::BackupListPath(dir), list) != 0) return items;
  while (!list.empty()) {
    zaq::Tools().Standard->GetFromStringList(list, item);
    items.push_back(item);
  }
  return items;
}
std::string PresetCount(std::size_t count) { return std::to_string(count) + (count == 1 ? " preset" : " presets"); }

int Backup(Session& session, BackupTarget& target, const std::string& dir, std::ostream& out, std::ostream& err) {
  int status = 0;
  auto store = Open(session, false, err, status);
  if (!store) return status;
  if (!target.Prepare(err)) return kExitFailure;
  const std::vector<std::string> paths = Paths(*store);
  const std::size_t count = paths.size();
  // The list file is written last: a folder left part way restores nothing.
  auto bar = std::make_shared<ProgressBar>("backup", paths, [&target, count](std::size_t done) {
    return "presets backup stopped after " + std::to_string(done) + " of " + PresetCount(count) + ": " + target.Left();
  });
  session.SetProgressControl(bar, "Value");
  const std::string folder = target.WriteFolder();
  const zaq::Result result = store->SaveAllToPC(folder);
  bar->Clear();
  SetInterruptNote(session.UnchangedNote());
  if (result != 0) {
    target.Abandon();
    session.Fail(result, err, "backing up the user presets to " + dir);
    if (target.Replaces()) err << "  the backup " << dir << " held is as it was\n";
    return kExitFailure;
  }
  // Saved: the presets the list file names (it may hold other items too).
  const std::vector<std::string> listed = BackupList(folder);
  if (!target.Finish(err)) {
    target.Abandon();
    return kExitFailure;
  }
  const std::set<std::string> named(listed.begin(), listed.end());
  std::size_t saved = 0;
  for (const auto& path : paths) saved += named.count(path);
  if (session.Options().json)
    PrintJson(out, {{"pc_folder", dir},
                    {"saved", saved},
                    {"left_out", count - std::min(count, saved)},
                    {"replaced", target.Replaces()}});
  else
    out << "backed up " << saved << " of " << count << " user presets to " << dir
        << (target.Replaces() ? ", in place of the backup it held" : "")
        << (saved < count ? " (" + std::to_string(count - saved) + " left out: their factory preset is not on the unit)" : "")
        << "\n";
  return kExitOk;
}

// The factory presets the presets of a backup name as their base that the
// unit's factory store lacks, each with the presets that name it, in the
// order of the list. A preset file that does not read is left to the
// restore to report.
struct MissingBase {
  std::string base;
  std::vector<std::string> presets;
};

std::vector<MissingBase> MissingBases(Session& session, const std::string& dir,
                                      const std::vector<zaq::BackupEntry>& entries) {
  std::set<std::string> held;
  for (const std::string& path : Paths(*session.Machine().FactoryPresets())) held.insert(zaq::PathFileName(path));
  std::vector<MissingBase> missing;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    zaq::TB buffer;
    std::string base;
    if (zaq::Tools().FileTools->FullFileReadBin(zaq::BackupPresetPath(dir, static_cast<std::int32_t>(i + 1)),
                                                buffer) != 0 ||
        !zaq::DSPVarsFile::BaseNameOf(buffer, base) || base.empty() || held.count(zaq::PathFileName(base)) > 0)
      continue;
    auto same = std::find_if(missing.begin(), missing.end(), [&](const MissingBase& m) { return m.base == base; });
    if (same == missing.end()) same = missing.insert(missing.end(), MissingBase{base, {}});
    same->presets.push_back(entries[i].Name);
  }
  return missing;
}

// Says on `err` which bases of the backup the unit lacks and what became of
// the presets that name them: restored with their own values and a stand-in
// base (the first factory preset, for the current store), or, when their
// values need the base, not restored.
Json TellMissingBases(const std::vector<MissingBase>& missing, zaq::IPreset& store, bool legacy,
                      const std::string& standIn, std::size_t& notRestored, std::ostream& err) {
  Json list = Json::array();
  notRestored = 0;
  const std::vector<std::string> now = Paths(store);
  for (const MissingBase& m : missing) {
    std::vector<std::string> restored, left;
    for (const std::string& preset : m.presets)
      (std::find(now.begin(), now.end(), preset) != now.end() ? restored : left).push_back(preset);
    notRestored += left.size();
    const auto json = [](const std::vector<std::string>& items) {
      Json array = Json::array();
      for (const std::string& item : items) array.push_back(ToUtf8(item));
      return array;
    };
    list.push_back({{"factory_base", ToUtf8(m.base)}, {"restored", json(restored)}, {"not_restored", json(left)}});
    const auto names = [](const std::vector<std::string>& items) {
      std::string text;
      for (const std::string& item : items) text += (text.empty() ? "" : ", ") + ToUtf8(item);
      return text;
    };
    err << "zaqctl: note: this unit's factory store has no " << ToUtf8(m.base) << ", the factory base of "
        << names(m.presets) << " in the backup";
    if (!restored.empty()) {
      err << ": " << (restored.size() == 1 ? "it is" : "they are") << " restored with " << (restored.size() == 1 ? "its" : "their")
          << " own values";
      if (!legacy && !standIn.empty()) err << ", and " << ToUtf8(standIn) << ", the first factory preset, as base";
    }
    if (!left.empty())
      err << (restored.empty() ? ": " : "; ") << names(left) << (left.size() == 1 ? " is" : " are")
          << " not restored (its values need that factory preset; --no-factory-base restores them without it)";
    err << "\n";
  }
  return list;
}

// A copy of a backup folder that lists only some of its presets, each
// with its preset file, renumbered; removed with the object. Texts that
// name the copy's files name the backup's own with Unfiltered.
class FilteredBackup {
 public:
  FilteredBackup(const std::string& dir, const std::vector<zaq::BackupEntry>& entries, bool withFlags,
                 const std::vector<bool>& taken) : dir_(dir) {
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "zaqctl-restore-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) return;
    folder_ = buffer.data();
    std::string list;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (!taken[i]) continue;
      zaq::Tools().Standard->AddToStringList(list, entries[i].Name);
      if (withFlags) zaq::Tools().Standard->AddToStringList(list, entries[i].Flags);
      numbers_.push_back(static_cast<std::int32_t>(i + 1));
      // A file the backup lacks is lacking here too: the restore says so.
      std::filesystem::copy_file(zaq::BackupPresetPath(dir, numbers_.back()),
                                 zaq::BackupPresetPath(folder_, static_cast<std::int32_t>(numbers_.size())), ec);
    }
    if (zaq::Tools().FileTools->FileSaveTxt(zaq::BackupListPath(folder_), list) != 0) folder_.clear();
  }
  ~FilteredBackup() {
    if (folder_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  FilteredBackup(const FilteredBackup&) = delete;
  FilteredBackup& operator=(const FilteredBackup&) = delete;

  // The copy, or "" when it could not be made.
  const std::string& Folder() const { return folder_; }
  std::string Unfiltered(std::string text) const {
    if (folder_.empty()) return text;
    const auto replace = [&text](const std::string& from, const std::string& to) {
      for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    };
    for (std::size_t n = numbers_.size(); n > 0; --n)
      replace(zaq::BackupPresetPath(folder_, static_cast<std::int32_t>(n)), zaq::BackupPresetPath(dir_, numbers_[n - 1]));
    replace(folder_, dir_);
    return text;
  }

 private:
  std::string dir_, folder_;
  std::vector<std::int32_t> numbers_;  // the backup's number of each preset of the copy
};

int Restore(Session& session, const std::string& dir, bool useFactory, std::vector<std::string>& restored,
            std::ostream& out, std::ostream& err) {
  int status = 0;
  auto store = Open(session, false, err, status);
  if (!store) return status;
  std::vector<zaq::BackupEntry> entries;
  bool withFlags = false;
  const zaq::Result listed = zaq::ReadBackupList(dir, entries, withFlags);
  if (listed != 0) entries.clear();
  // The presets the store already holds stay as they are; the restore adds
  // the others, from a copy of the backup that lists only those.
  const std::vector<std::string> held = Paths(*store);
  std::vector<std::string> kept, names;
  std::vector<zaq::BackupEntry> adding;
  std::vector<bool> taken;
  // A list with flags items is read as one from its first preset's: the
  // copy would not be when that one's is no number. The copy thus ends
  // before the first preset whose flags are no byte, where the restore of
  // the whole list stops too, and that preset's failure is told here.
  std::optional<zaq::ErrorReport> badFlags;
  for (const auto& entry : entries) {
    const bool holds = std::find(held.begin(), held.end(), entry.Name) != held.end();
    std::uint8_t flags = 0;
    if (!holds && !badFlags && withFlags && !zaq::BackupFlagsByte(entry.Flags, flags))
      badFlags = zaq::ErrorReport{"Preset", zaq::ZAQ_E_BAD_TEXT,
                                  "Restore presets: the flags \"" + entry.Flags + "\" of " + entry.Name + " in " +
                                      zaq::BackupListPath(dir) + " are not a byte"};
    taken.push_back(!holds && !badFlags);
    if (holds) kept.push_back(entry.Name);
    if (!holds && !badFlags) {
      names.push_back(entry.Name);
      adding.push_back(entry);
    }
  }
  if (kept.empty()) badFlags.reset();
  std::optional<FilteredBackup> filtered;
  if (!kept.empty() && !adding.empty()) {
    filtered.emplace(dir, entries, withFlags, taken);
    if (filtered->Folder().empty()) {
      err << "zaqctl: failed: cannot make a copy of the backup " << dir << " without the presets the store holds\n";
      return kExitFailure;
    }
  }
  const std::string from = filtered ? filtered->Folder() : dir;
  const auto shown = [&filtered](const std::string& text) { return filtered ? filtered->Unfiltered(text) : text; };
  if (!kept.empty()) {
    std::string list;
    for (const std::string& name : kept) list += (list.empty() ? "" : ", ") + ToUtf8(name);
    err << "zaqctl: note: the user store already holds " << list << ": kept as " << (kept.size() == 1 ? "it is" : "they are")
        << ", not restored from the backup\n";
  }
  // Bases are looked up before the run: a preset whose base the unit lacks
  // takes another one, or is passed over, and either is said.
  const std::vector<MissingBase> missing =
      useFactory ? MissingBases(session, from, adding) : std::vector<MissingBase>{};
  const std::vector<std::string> factoryPaths = missing.empty() ? std::vector<std::string>{}
                                                                : Paths(*session.Machine().FactoryPresets());
  // Nothing reaches the image before the command ends; a served unit keeps
  // each write as it is answered.
  const std::string unchanged = session.UnchangedNote();
  auto bar = std::make_shared<ProgressBar>("restore", names, [dir, unchanged, count = names.size(),
                                                              served = session.Served()](std::size_t done) {
    return "presets restore from " + dir + " stopped after " + std::to_string(done) + " of " + PresetCount(count) +
           (served ? ": the presets restored before it are on the served unit"
                   : ": none was added" + (unchanged.empty() ? "" : ", " + unchanged));
  });
  session.SetProgressControl(bar, "Value");
  const std::size_t before = held.size();
  bool factory = useFactory;
  // Nothing to add when the store holds every preset of the backup.
  zaq::Result r = !kept.empty() && adding.empty() ? 0 : store->RestoreAllFromPC(from, factory);
  std::vector<zaq::ErrorReport> reports = session.Reports();
  if (r == 0 && badFlags) {
    r = badFlags->code;
    reports = {*badFlags};
  }
  bar->Clear();
  SetInterruptNote(unchanged);
  store->Invalidate();
  const std::vector<std::string> now = Paths(*store);
  for (const std::string& path : now)
    if (std::find(held.begin(), held.end(), path) == held.end()) restored.push_back(path);
  const std::size_t after = now.size();
  const std::size_t added = after > before ? after - before : 0;
  std::size_t notRestored = 0;
  const Json lacking = TellMissingBases(missing, *store, Legacy(store) != nullptr,
                                        factoryPaths.empty() ? "" : factoryPaths.front(), notRestored, err);
  if (session.Options().json) {
    Json result = ResultJson(r, reports);
    if (result["text"].is_string()) result["text"] = shown(result["text"].get<std::string>());
    Json keptJson = Json::array();
    for (const std::string& name : kept) keptJson.push_back(ToUtf8(name));
    PrintJson(out, {{"pc_folder", dir},
                    {"added", added},
                    {"kept", keptJson},
                    {"presets", after},
                    {"factory_bases", useFactory},
                    {"missing_factory_bases", lacking},
                    {"result", result}});
  }
  else
    out << "restored " << added << " presets from " << dir << "; the user store holds " << after << "\n";
  if (r == 0 && notRestored > 0) {
    err << "zaqctl: failed: " << PresetCount(notRestored) << " of the backup " << (notRestored == 1 ? "was" : "were")
        << " not restored (named above); the others were\n";
    return kExitFailure;
  }
  if (r == 0) return kExitOk;
  std::ostringstream failure;
  if (badFlags && r == badFlags->code)
    failure << RenderFailure(r, reports, "restoring the presets of " + dir);
  else
    session.Fail(r, failure, "restoring the presets of " + dir);
  err << shown(failure.str());
  // The presets the store held are kept before the run; a name still taken
  // is one the run itself added already (a backup that lists it twice).
  if (r == zaq::ZAQ_E_FILE_EXISTS)
    err << "  the backup names a preset twice, or one the user store holds under another form of its name\n";
  return kExitFailure;
}

int Format(Session& session, std::int32_t dirs, std::int32_t files, std::ostream& out, std::ostream& err) {
  int status = 0;
  auto any = Open(session, false, err, status);
  if (!any) return status;
  if (auto old = Legacy(any)) {
    // The fixed grids: every location of the store is filled with 0xFF.
    if (dirs > 0 || files > 0) {
      err << "zaqctl presets format: a legacy store has 15 folders and 15 presets per location; --dirs and "
             "--files do not apply\n";
      return kExitUsage;
    }
    std::uint8_t version = 0, defVersion = 0, flags = 0;
    zaq::TB loc = old->Loc().AsBytes(), temp = loc;
    std::int32_t nbDir = 0, nbFile = 0, fixed = 0;
    std::int16_t userDir = 0, userFile = 0;
    if (zaq::Result r = old->CreateEmpty(version, loc, temp, nbDir, nbFile, defVersion, flags, userDir, userFile, fixed);
        r != 0)
      return session.Fail(r, err, "formatting the user preset store");
    const std::size_t slots = zaq::PresetOld::kSlotsPerLocation * loc.size();
    if (session.Options().json)
      PrintJson(out, {{"format", "legacy"},
                      {"folder_slots", zaq::PresetOld::kFolderCount},
                      {"preset_slots", slots},
                      {"recalls", Json::array()}});
    else
      out << "formatted the legacy user preset store at locations " << PageList(old->Loc()) << ": " << slots
          << " preset slots, " << zaq::PresetOld::kFolderCount << " folders\n";
    return kExitOk;
  }
  auto store = std::dynamic_pointer_cast<zaq::Preset>(any);
  // The geometry of the table it replaces, read before formatting.
  zaq::FAT& table = store->Table();
  if (zaq::Result r = table.ReadFat(); r != 0) return session.Fail(r, err, "reading the user preset table");
  const zaq::FatModel m = table.Model();
  std::uint8_t fatVersion = m.Pages.empty() ? 1 : m.Pages[0].FatVersion, defVersion = m.FatDefVersion,
               flags = m.FatFlags;
  zaq::TB loc = m.PageNos, temp = m.PageNos;
  std::int32_t nbDir = dirs > 0 ? dirs : m.NbDir, nbFile = files > 0 ? files : m.NbFile;
  std::int32_t fixed = m.Fixed() && !m.Files.empty() ? m.Files[0].Size : 0;
  std::int16_t userDir = static_cast<std::int16_t>(m.DirEntrySize - 32 - (m.NbDir + 7) / 8 - (m.NbFile + 7) / 8);
  std::int16_t userFile = static_cast<std::int16_t>(m.FileEntrySize - 55);
  if (zaq::Result r = store->CreateEmpty(fatVersion, loc, temp, nbDir, nbFile, defVersion, flags, userDir, userFile, fixed);
      r != 0)
    return session.Fail(r, err, "formatting the user preset store");
  if (!session.Options().json)
    out << "formatted the user preset store: " << nbDir << " folders, " << nbFile << " presets\n";
  const Json recalls = Recalls(*store, out, session.Options().json);
  if (session.Options().json)
    PrintJson(out, {{"format", "current"}, {"folder_slots", nbDir}, {"preset_slots", nbFile}, {"recalls", recalls}});
  return kExitOk;
}

}  // namespace

void AddPresetsCommands(CLI::App& app, Context& context) {
  auto* presets = app.add_subcommand("presets", "the user and factory preset stores, preset files, backup and restore");
  presets->require_subcommand(1);
  presets->footer("Preset paths use backslashes (\\ is the root), as on the unit; forward slashes are taken as "
                  "backslashes.\n\nExamples:\n  zaqctl presets ls\n  zaqctl --unit my.zaqunit presets backup ./backup");

  auto factory = std::make_shared<bool>(false);
  auto* ls = presets->add_subcommand("ls", "list presets: path, input, factory base, created, modified");
  ls->add_flag("--factory", *factory, "the factory store instead of the user store");
  ls->footer("Example:\n  zaqctl presets ls --factory");
  ls->callback([&context, factory] { context.WithSession([&](Session& s) { return List(s, *factory, *context.out, *context.err); }); });

  auto name = std::make_shared<std::string>();
  auto showFactory = std::make_shared<bool>(false);
  auto* show = presets->add_subcommand("show", "a preset's values by variable, marking those equal to its factory preset's");
  show->add_option("NAME", *name, "preset path")->required();
  show->add_flag("--factory", *showFactory, "a preset of the factory store");
  show->footer("Example:\n  zaqctl presets show \"\\Morning\\Drive Time\"");
  show->callback([&context, name, showFactory] {
    context.WithSession([&](Session& s) { return Show(s, UnitPathFromUtf8(*name), *showFactory, *context.out, *context.err); });
  });

  auto compareA = std::make_shared<Side>();
  auto compareB = std::make_shared<Side>();
  auto differences = std::make_shared<bool>(false);
  auto* compare = presets->add_subcommand(
      "compare", "two presets side by side, user or factory, value by value, marking those that differ");
  compare->add_option("A", compareA->name, "preset path (of the user store unless --factory-a)")->required();
  compare->add_option("B", compareB->name, "preset path (of the user store unless --factory-b)")->required();
  compare->add_flag("--factory-a", compareA->factory, "A is a preset of the factory store");
  compare->add_flag("--factory-b", compareB->factory, "B is a preset of the factory store");
  compare->add_flag("--differences", *differences, "only the values that differ (the count is of them all)");
  compare->footer("A value that one preset lacks (a preset file of another writer may hold fewer) differs. The exit "
                  "status is 0 whether or not they differ.\n\n"
                  "Examples:\n  zaqctl presets compare \"\\Morning\\Drive Time\" \"\\Evening Jazz\"\n"
                  "  zaqctl presets compare \"\\Evening Jazz\" \\Rock --factory-b --differences\n"
                  "  zaqctl --json presets compare \\Rock \\Rock --factory-a --factory-b");
  compare->callback([&context, compareA, compareB, differences] {
    context.WithSession([&](Session& s) {
      Side a = *compareA, b = *compareB;
      a.name = UnitPathFromUtf8(a.name);
      b.name = UnitPathFromUtf8(b.name);
      return Compare(s, a, b, *differences, *context.out, *context.err);
    });
  });

  auto exportName = std::make_shared<std::string>();
  auto exportOut = std::make_shared<std::string>();
  auto* exp = presets->add_subcommand("export", "write a user preset to a preset file on the PC");
  exp->add_option("NAME", *exportName, "preset path")->required();
  exp->add_option("OUT", *exportOut, "preset file to write (- for standard output)")->required();
  exp->footer("Example:\n  zaqctl presets export \"\\Evening Jazz\" jazz.pst");
  exp->callback([&context, exportName, exportOut] {
    context.WithSession([&](Session& s) {
      int status = 0;
      auto store = Open(s, false, *context.err, status);
      if (!store) return status;
      const std::string preset = UnitPathFromUtf8(*exportName);
      PcFile file(*exportOut, PcFile::Use::Write);
      if (zaq::Result r = store->SavePresetToPC(file.Path(), preset); r != 0)
        return s.Fail(r, *context.err, PresetWhat(r, "writing preset " + *exportName + " to " + file.Shown(), preset));
      if (!file.Give(*context.out, *context.err)) return kExitFailure;
      // "-": the preset file itself is the output.
      if (file.Standard()) return kExitOk;
      if (s.Options().json)
        PrintJson(*context.out, {{"preset", *exportName}, {"pc_file", *exportOut}});
      else
        *context.out << "wrote " << *exportName << " to " << *exportOut << "\n";
      return kExitOk;
    });
  });

  auto importFile = std::make_shared<std::string>();
  auto importName = std::make_shared<std::string>();
  auto useFactory = std::make_shared<bool>(false);
  auto importFlags = std::make_shared<int>(0);
  auto* imp = presets->add_subcommand("import", "add a preset file to the user store");
  imp->add_option("FILE", *importFile, "preset file (- for standard input)")->required();
  imp->add_option("NAME", *importName, "preset path on the unit")->required();
  imp->add_flag("--use-factory", *useFactory, "keep the values marked as the factory preset's from the unit's factory preset");
  imp->add_option("--flags", *importFlags, "file flags of the new preset")->transform(NumberIn(0, 255));
  imp->footer("Example:\n  zaqctl --unit my.zaqunit presets import jazz.pst \"\\Evening Jazz 2\" --use-factory\n"
              "  zaqctl presets export \"\\Evening Jazz\" - | zaqctl --unit my.zaqunit presets import - \"Jazz/Copy\"");
  imp->callback([&context, importFile, importName, useFactory, importFlags] {
    PcFile file(*importFile, PcFile::Use::Read);
    if (!file.Take(*context.in, *context.err)) {
      context.status = kExitFailure;
      return;
    }
    context.WithSession([&](Session& s) {
      int status = 0;
      auto store = Open(s, false, *context.err, status);
      if (!store) return status;
      bool factoryBase = *useFactory;
      zaq::TB specific(4, 0);
      // A legacy store gives a clashing name a " (n)": the preset added is
      // the one the list did not hold before.
      const bool legacy = Legacy(store) != nullptr;
      const std::vector<std::string> before = legacy ? Paths(*store) : std::vector<std::string>{};
      const std::string wanted = UnitPathFromUtf8(*importName);
      if (zaq::Result r = store->AddPresetFromPC(file.Path(), wanted, factoryBase,
                                                 static_cast<std::uint8_t>(*importFlags), specific);
          r != 0) {
        s.Fail(r, *context.err, "adding " + *importFile + " to the user store as " + *importName);
        if (r == zaq::ZAQ_E_FILE_EXISTS)
          *context.err << "  the user store already holds a preset named " << *importName
                       << " (zaqctl presets rm removes it)\n";
        return kExitFailure;
      }
      std::string added = wanted;
      if (legacy) {
        store->Invalidate();
        for (const std::string& path : Paths(*store))
          if (std::find(before.begin(), before.end(), path) == before.end()) added = path;
      }
      context.Changed("preset", ToUtf8(added));
      if (s.Options().json)
        PrintJson(*context.out, {{"preset", ToUtf8(added)}, {"pc_file", *importFile}});
      else if (added != wanted)
        *context.out << "added " << ToUtf8(added) << " (the store already held " << *importName << ")\n";
      else
        *context.out << "added " << *importName << "\n";
      return kExitOk;
    });
  });

  auto rmName = std::make_shared<std::string>();
  auto rmDryRun = std::make_shared<bool>(false);
  auto* rm = presets->add_subcommand("rm", "remove a user preset");
  rm->add_option("NAME", *rmName, "preset path")->required();
  rm->add_flag("--dry-run", *rmDryRun,
               "say what the removal would do to the action and scheduler entries, and change nothing");
  rm->footer("Example:\n  zaqctl --unit my.zaqunit presets rm \"\\Weekend\\Club Night\"\n"
             "  zaqctl --unit my.zaqunit presets rm \"Morning/News Hour\"\n"
             "  zaqctl --unit my.zaqunit presets rm \"\\Evening Jazz\" --dry-run");
  rm->callback([&context, rmName, rmDryRun] {
    const bool dryRun = *rmDryRun;
    // A dry run only reads: it shares the image, and a write would be refused.
    if (dryRun) context.options.readOnly = true;
    context.WithSession([&](Session& s) {
      int status = 0;
      auto any = Open(s, false, *context.err, status);
      if (!any) return status;
      auto store = std::dynamic_pointer_cast<zaq::Preset>(any);
      if (!store) {
        *context.err << "zaqctl presets rm: a legacy store removes presets by folder only: zaqctl presets rmdir "
                        "FOLDER removes a folder with its presets\n";
        return kExitFailure;
      }
      const std::string preset = UnitPathFromUtf8(*rmName);
      context.Changed("preset", ToUtf8(preset));
      std::vector<zaq::tRecallChange> previewed;
      const zaq::Result r =
          dryRun ? store->PreviewRecalls(preset, false, previewed) : store->Table().DeleteFile(preset);
      if (r != 0) return s.Fail(r, *context.err, PresetWhat(r, "removing preset " + *rmName, preset));
      const bool json = s.Options().json;
      if (!json) *context.out << (dryRun ? "would remove " : "removed ") << *rmName << "\n";
      const Json recalls = dryRun ? Recalls(previewed, *context.out, json, true) : Recalls(*store, *context.out, json);
      if (json) PrintJson(*context.out, {{"preset", *rmName}, {"dry_run", dryRun}, {"recalls", recalls}});
      return kExitOk;
    });
  });

  auto rmdirName = std::make_shared<std::string>();
  auto rmdirYes = std::make_shared<bool>(false);
  auto rmdirDryRun = std::make_shared<bool>(false);
  auto* rmdir = presets->add_subcommand("rmdir", "remove a folder of the user store with every preset in it");
  rmdir->add_option("FOLDER", *rmdirName, "folder name (\\ removes every preset and folder, with --yes)")->required();
  rmdir->add_flag("--yes", *rmdirYes, "required for \\");
  rmdir->add_flag("--dry-run", *rmdirDryRun,
                  "say what the removal would remove and do to the action and scheduler entries, and change "
                  "nothing (\\ needs no --yes)");
  rmdir->footer("Example:\n  zaqctl --unit my.zaqunit presets rmdir \\Weekend\n"
                "  zaqctl --unit my.zaqunit presets rmdir \\Morning --dry-run");
  rmdir->callback([&context, rmdirName, rmdirYes, rmdirDryRun] {
    const bool dryRun = *rmdirDryRun;
    std::string folder = UnitPathFromUtf8(*rmdirName);
    while (folder.size() > 1 && folder.back() == '\\') folder.pop_back();
    if (folder == "\\" && !*rmdirYes && !dryRun) {
      *context.err << "zaqctl presets rmdir: \\ removes every user preset; add --yes to do it\n";
      context.status = kExitUsage;
      return;
    }
    if (dryRun) context.options.readOnly = true;
    context.Changed("preset folder", ToUtf8(folder));
    context.WithSession([&](Session& s) {
      int status = 0;
      auto store = Open(s, false, *context.err, status);
      if (!store) return status;
      std::size_t removed = 0;
      std::vector<zaq::tRecallChange> previewed;
      zaq::Result r = 0;
      if (!dryRun) {
        const std::size_t before = Paths(*store).size();
        r = store->DeleteFolder(folder);
        if (r == 0) {
          store->Invalidate();
          removed = before - std::min(before, Paths(*store).size());
        }
      } else if (auto current = std::dynamic_pointer_cast<zaq::Preset>(store)) {
        r = current->PreviewRecalls(folder, true, previewed, &removed);
      } else if (auto legacy = std::dynamic_pointer_cast<zaq::PresetOld>(store)) {
        std::vector<std::string> going;
        r = legacy->DeletionPreview(folder, going);
        removed = going.size();
      } else {
        r = zaq::ZAQ_E_UNSUPPORTED;
      }
      if (r != 0)
        return s.Fail(r, *context.err,
                      r == zaq::ZAQ_E_NO_FOLDER ? "no folder " + *rmdirName + " in the user store"
                                                : "removing folder " + *rmdirName + " of the user store");
      const bool json = s.Options().json;
      if (!json)
        *context.out << (dryRun ? "would remove folder " : "removed folder ") << *rmdirName << " and " << removed
                     << " presets\n";
      const Json recalls = dryRun ? Recalls(previewed, *context.out, json, true) : Recalls(*store, *context.out, json);
      if (json)
        PrintJson(*context.out,
                  {{"folder", *rmdirName}, {"removed", removed}, {"dry_run", dryRun}, {"recalls", recalls}});
      return kExitOk;
    });
  });

  auto backupDir = std::make_shared<std::string>();
  auto backupForce = std::make_shared<bool>(false);
  auto* backup = presets->add_subcommand("backup", "save every user preset to a backup folder on the PC");
  backup->add_option("DIR", *backupDir, "backup folder (made, with its parents, when it is missing)")->required();
  backup->add_flag("--force", *backupForce,
                   "replace the backup DIR holds: the new one takes its place once complete, and DIR's other "
                   "files stay");
  backup->footer("A folder that holds a backup (PresetList.$$$ or P*.$$$) is only replaced with --force.\n\n"
                 "Example:\n  zaqctl --unit my.zaqunit presets backup ./my-backup\n"
                 "  zaqctl --unit my.zaqunit presets backup ./presets-backup --force   # over the backup it holds");
  backup->callback([&context, backupDir, backupForce] {
    // The folder is looked at before the unit is opened: a backup refused
    // there reads nothing.
    std::optional<BackupTarget> target = BackupTarget::Plan(*backupDir, *backupForce, *context.err);
    if (!target) {
      context.status = kExitFailure;
      return;
    }
    context.copiedTo = *backupDir;
    context.WithSession([&](Session& s) { return Backup(s, *target, *backupDir, *context.out, *context.err); });
  });

  auto restoreDir = std::make_shared<std::string>();
  auto restoreFactory = std::make_shared<bool>(false);
  auto restoreNoBase = std::make_shared<bool>(false);
  auto* restore = presets->add_subcommand(
      "restore", "add every preset of a backup folder to the user store; those it already holds are kept as they are");
  restore->add_option("DIR", *restoreDir, "backup folder made by presets backup")->required();
  auto* noBase = restore->add_flag(
      "--no-factory-base", *restoreNoBase,
      "restore each preset with its own values alone and no factory base (presets ls shows -)");
  restore->add_flag("--use-factory", *restoreFactory,
                    "the default: each preset keeps its factory base, and the values it shares with it come from the "
                    "unit's factory preset")
      ->excludes(noBase);
  restore->footer("Example:\n  zaqctl --unit my.zaqunit presets restore ./presets-backup\n"
                  "  zaqctl --unit my.zaqunit presets restore ./presets-backup --no-factory-base");
  // --use-factory asks for the default; the callback keeps its flag alive.
  restore->callback([&context, restoreDir, restoreNoBase, restoreFactory] {
    context.WithSession([&](Session& s) {
      std::vector<std::string> restored;
      const int status = Restore(s, *restoreDir, !*restoreNoBase, restored, *context.out, *context.err);
      for (const std::string& path : restored) context.Changed("preset", ToUtf8(path));
      return status;
    });
  });

  auto yes = std::make_shared<bool>(false);
  auto dirs = std::make_shared<int>(0);
  auto files = std::make_shared<int>(0);
  auto* format = presets->add_subcommand("format", "erase the user store: a fresh, empty table of the same geometry");
  format->add_flag("--yes", *yes, "really erase every user preset");
  format->add_option("--dirs", *dirs, "folder slots (default: those of the table replaced)")->transform(NumberIn(1, 32767));
  format->add_option("--files", *files, "preset slots (default: those of the table replaced)")->transform(NumberIn(1, 32767));
  format->footer("Example:\n  zaqctl --unit my.zaqunit presets format --yes");
  format->callback([&context, yes, dirs, files] {
    if (!*yes) {
      *context.err << "zaqctl: presets format erases every user preset; add --yes to do it\n";
      context.status = kExitUsage;
      return;
    }
    context.Changed("preset store", "user");
    context.WithSession([&](Session& s) { return Format(s, *dirs, *files, *context.out, *context.err); });
  });
}

}  // namespace zaqctl
