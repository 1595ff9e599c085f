// zaqctl presets: the unit's user and factory preset stores, preset files
// on the PC, and backup and restore of every user preset.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <nlohmann/json.hpp>
#include <ostream>

#include "fat/FAT.h"
#include "frame/NumberText.h"
#include "frame/services/Tools.h"
#include "presets/BackupFolder.h"
#include "presets/Preset.h"
#include "presets/PresetOld.h"
#include "vars/DSPVars.h"
#include "zaqctl/Commands.h"
#include "zaqctl/Interrupt.h"
#include "zaqctl/PcFile.h"
#include "zaqctl/Text.h"

namespace zaqctl {
namespace {

using nlohmann::ordered_json;

// Pads with a leading zero to at least two digits and does not cut larger values: 7 gives "07",
// 123 gives "123". Decode passes single bytes, so at most three digits go into the eight-character
// buffer.
std::string Two(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

// The dates and the factory reference a preset keeps in its 15 extra bytes.
struct PresetInfo {
  std::string created, modified;
  std::uint8_t refLoc = 0;
  std::int32_t refAdr = 0;
};

// Bytes 0-2 and 3-5 hold the created and modified dates, 6-8 and 9-11 the matching times, 12 the
// location and 13-14 the address of the factory preset. Fewer than 15 bytes give empty dates and a
// zero reference instead of a read past the end.
PresetInfo Decode(const zaq::TB& info) {
  PresetInfo p;
  if (info.size() < 15) return p;
  // The third byte counts years from 1980, and the sum is made as an int, so it cannot wrap: the
  // bytes 5, 3, 30 read "05/03/2010".
  auto date = [&](int at) { return Two(info[at]) + "/" + Two(info[at + 1]) + "/" + std::to_string(info[at + 2] + 1980); };
  auto time = [&](int at) { return Two(info[at]) + ":" + Two(info[at + 1]) + ":" + Two(info[at + 2]); };
  p.created = date(0) + " " + time(6);
  p.modified = date(3) + " " + time(9);
  p.refLoc = info[12];
  // High byte first: the bytes 1 and 32 give 256 + 32 = 288.
  p.refAdr = info[13] * 256 + info[14];
  return p;
}

// What a deletion or a format did to the action and scheduler entries that
// recalled the presets it moved or removed: each emptied entry is named, the
// ones that follow their preset are counted.
ordered_json Recalls(const zaq::IPreset& any, std::ostream& out, bool json) {
  // Stays empty for a legacy store, which is not a zaq::Preset. Callers run this after the
  // deletion or format has succeeded, because it reports the changes the store then holds.
  ordered_json list = ordered_json::array();
  const auto* store = dynamic_cast<const zaq::Preset*>(&any);
  if (store == nullptr) return list;
  std::size_t followed = 0;
  for (const zaq::tRecallChange& change : store->RecallChanges()) {
    list.push_back({{"list", change.List},
                    {"number", change.Number},
                    {"when", change.When},
                    {"preset", ToUtf8(change.Preset)},
                    {"emptied", change.Emptied}});
    // In JSON mode the entry is already in the list, so no text may go to out. The count of
    // followed entries also stays at zero, which keeps the closing sentence from being printed.
    if (json) continue;
    if (!change.Emptied) {
      ++followed;
      continue;
    }
    out << "emptied " << change.List << " " << change.Number;
    if (!change.When.empty()) out << " (" << change.When << ")";
    out << ": it recalled " << (change.Preset.empty() ? std::string("a preset") : ToUtf8(change.Preset)) << "\n";
  }
  if (followed > 0)
    out << followed << (followed == 1 ? " entry recalls its preset" : " entries recall their presets")
        << " at the new places\n";
  return list;
}

// A list that cannot be read comes back as an empty vector, so a caller cannot tell it from an
// empty store. The loop depends on GetFromStringList shortening the list with each item it hands
// over.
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
  // A null result comes with a nonzero status, either the one from identification or 1 for an
  // absent store, so callers can return status as it is. The message for an absent store has been
  // printed by then.
  status = session.IdentifyWithVars(err);
  if (status != 0) return nullptr;
  auto store = factory ? session.Machine().FactoryPresets() : session.Machine().UserPresets();
  if (!store) {
    err << "zaqctl: the unit has no " << (factory ? "factory" : "user") << " preset store\n";
    status = 1;
  }
  return store;
}

// Null for a store that is not of the legacy type; otherwise the result shares ownership with the
// pointer passed in. Format uses it to pick its branch.
std::shared_ptr<zaq::PresetOld> Legacy(const std::shared_ptr<zaq::IPreset>& store) {
  return std::dynamic_pointer_cast<zaq::PresetOld>(store);
}

// One preset as the listing shows it.
struct Row {
  std::string path;
  // Without a value for a legacy store and when GetInput fails; the listing then shows null in
  // JSON and "-" in text.
  std::optional<std::uint8_t> input;
  // Empty for rows of the factory store itself and when the reference finds no factory preset.
  // Show takes an empty name to mean there is nothing to compare with.
  std::string factoryBase;
  std::string created, modified;
};

// Declared ahead because Rows calls it for each entry of a current store, while the definition
// follows Rows.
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
    // Position in paths, which has no entries for free slots, so it advances only on a slot in
    // use. With slots used, free, used and paths A, B, the first slot gets A and the third gets B.
    std::size_t next = 0;
    for (const zaq::tPresetSlot& slot : old->Slots()) {
      // The second test also covers a failed listing: paths is then empty and no row is made,
      // instead of an index past its end.
      if (slot.Free || next >= paths.size()) continue;
      rows.push_back({paths[next++], std::nullopt, factory ? "" : slot.Factory, slot.DateC + " " + slot.HeureC,
                      slot.DateM + " " + slot.HeureM});
    }
    return rows;
  }
  // The cast is to a reference, so a store of neither generation throws std::bad_cast here rather
  // than going on with a null pointer.
  auto& current = dynamic_cast<zaq::Preset&>(store);
  for (const auto& path : Paths(store)) {
    // A new buffer for each path, so one preset's bytes cannot show up under the next. If fewer
    // than 15 bytes arrive, Decode leaves the dates blank and the row is still listed.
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

// Looks up the name of the factory preset at the stored location and address. A failed lookup is
// not an error for the listing; it gives an empty name, which List prints as "-".
std::string FactoryBase(Session& session, const PresetInfo& info) {
  std::string name;
  if (session.Machine().FactoryPresets()->FindWithLocAdr(name, info.refLoc, info.refAdr) != 0) return "";
  return name;
}

// Both outputs come from the same JSON array: it is built in full first, then either dumped or
// walked again to print the text lines. A field added for one form is therefore at hand for the
// other.
int List(Session& session, bool factory, std::ostream& out, std::ostream& err) {
  int status = 0;
  auto store = Open(session, factory, err, status);
  if (!store) return status;
  ordered_json list = ordered_json::array();
  for (const Row& row : Rows(session, *store, factory)) {
    ordered_json j{{"path", ToUtf8(row.path)}};
    j["input"] = row.input ? ordered_json(*row.input) : ordered_json(nullptr);
    j["factory_base"] = factory ? ordered_json(nullptr) : ordered_json(ToUtf8(row.factoryBase));
    j["created"] = row.created;
    j["modified"] = row.modified;
    list.push_back(j);
  }
  if (session.Options().json) {
    out << list.dump(2) << "\n";
    return 0;
  }
  out << (factory ? "Factory presets" : "User presets") << " (" << list.size() << ")\n";
  for (const auto& j : list) {
    char line[256];
    // The c_str() pointers belong to temporary strings, which live until the end of this full
    // expression. Storing one of them in a variable before the call would leave it dangling.
    std::snprintf(line, sizeof line, "  %-28s input %-3s %-24s created %s  modified %s\n",
                  j["path"].get<std::string>().c_str(),
                  j["input"].is_null() ? "-" : std::to_string(j["input"].get<int>()).c_str(),
                  factory ? "" : ("base " + (j["factory_base"].get<std::string>().empty() ? std::string("-")
                                                                                         : j["factory_base"].get<std::string>()))
                                     .c_str(),
                  j["created"].get<std::string>().c_str(), j["modified"].get<std::string>().c_str());
    out << line;
  }
  return 0;
}

// Prints each variable of the "Preset" group as hex, cut out of the preset's value block by offset
// and size. For a user preset the same range of its factory preset is compared to set the mark.
int Show(Session& session, const std::string& name, bool factory, std::ostream& out, std::ostream& err) {
  int status = 0;
  auto store = Open(session, factory, err, status);
  if (!store) return status;
  zaq::TB values;
  if (zaq::Result r = store->GetValues(name, values); r != 0) return session.Fail(r, err);
  zaq::TB base;
  std::string baseName;
  // The base name comes from the listing row whose path equals name exactly. Without such a row,
  // or without a known base, base stays empty and no value is marked.
  if (!factory) {
    for (const Row& row : Rows(session, *store, false))
      if (row.path == name) baseName = row.factoryBase;
    if (!baseName.empty()) session.Machine().FactoryPresets()->GetValues(baseName, base, false);
  }
  ordered_json vars = ordered_json::array();
  const zaq::DSPVars& table = *session.Machine().DSPVars();
  for (const auto& group : table.Groups()) {
    if (group.Name != "Preset") continue;
    for (std::int16_t index : group.VarIdx) {
      // Group entries are signed indexes into the variable table; one that is negative or past the
      // end is skipped before it is used as a subscript.
      if (index < 0 || static_cast<std::size_t>(index) >= table.Vars().size()) continue;
      const auto& v = table.Vars()[static_cast<std::size_t>(index)];
      const auto begin = static_cast<std::size_t>(v.Offset), end = begin + static_cast<std::size_t>(v.Size);
      // A variable that does not lie wholly inside the block is left out: offset 10 with size 4
      // ends at 14 and needs at least 14 bytes of values.
      if (end > values.size()) continue;
      const zaq::TB value(values.begin() + static_cast<std::ptrdiff_t>(begin), values.begin() + static_cast<std::ptrdiff_t>(end));
      // The size test has to come first, since std::equal is given no end for base and would read
      // past a shorter or empty block.
      const bool asFactory = end <= base.size() && std::equal(value.begin(), value.end(), base.begin() + static_cast<std::ptrdiff_t>(begin));
      vars.push_back({{"name", ToUtf8(v.Name)}, {"hex", zaq::HexText(value)}, {"as_factory", asFactory}});
    }
  }
  if (session.Options().json) {
    out << ordered_json{{"preset", ToUtf8(name)}, {"factory_base", ToUtf8(baseName)}, {"values", vars}}.dump(2) << "\n";
    return 0;
  }
  out << ToUtf8(name) << (baseName.empty() ? "" : "  (factory base " + ToUtf8(baseName) + "; = marks its values)")
      << "\n";
  for (const auto& v : vars)
    out << "  " << (v["as_factory"].get<bool>() ? "= " : "  ") << v["name"].get<std::string>() << "  "
        << v["hex"].get<std::string>() << "\n";
  return 0;
}

// The host's progress receiver. The store tells how far it is in percent;
// with the list of what it works through, that is the count done and the
// item in hand: "backup 23/123 \Morning\Drive Time" on stderr when it is a
// terminal, cleared when the run ends. It also keeps what Ctrl-C says.
class ProgressBar : public zaq::ProgressControl {
 public:
  ProgressBar(std::string verb, std::vector<std::string> items, std::function<std::string(std::size_t)> note)
      : verb_(std::move(verb)), items_(std::move(items)), note_(std::move(note)), terminal_(isatty(STDERR_FILENO)) {
    // Set before any progress arrives, so Ctrl-C during the first item already has a fitting
    // message. The member note_ is called, as the parameter note has been moved from.
    SetInterruptNote(note_(0));
  }
  // Erases a line still on screen when a command leaves early. The interrupt note is not reset
  // here; Backup and Restore do that themselves after the run.
  ~ProgressBar() override { Clear(); }

  // Turns the percentage into a number of finished items: 18 percent of 123 is 22.14, rounded to
  // 22 done, so the line shows 23/123 and the name at index 22. Values outside 0 to 100 are
  // clamped first.
  void CallByName(const std::string&, double percent) override {
    const std::size_t count = items_.size();
    const double part = std::clamp(percent, 0.0, 100.0) * static_cast<double>(count) / 100.0;
    const std::size_t done = std::min(count, static_cast<std::size_t>(std::lround(part)));
    // Comes before the terminal test because the Ctrl-C message must keep up even when stderr is
    // redirected and no line is drawn.
    SetInterruptNote(note_(done));
    if (!terminal_) return;
    // Besides ending the display, this guards items_[done] below. With an empty item list done and
    // count are both 0, so nothing is ever drawn.
    if (done >= count) {
      Clear();
      return;
    }
    std::string line = verb_ + " " + std::to_string(done + 1) + "/" + std::to_string(count) + " ";
    // One line, never wrapped: the name is cut to the terminal's width.
    winsize size{};
    // Asked anew for each update, so a resized window is followed. If the call fails or reports
    // zero columns, 80 is used.
    const std::size_t width = ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
    const std::string& name = items_[done];
    // Keeps the last column free: at width 80, "backup 23/123 " takes 14 characters and leaves 65
    // for the name. The name is cut before conversion, so the cut cannot split a UTF-8 sequence
    // made by ToUtf8.
    if (line.size() + 1 < width) line += ToUtf8(name.substr(0, width - 1 - line.size()));
    // Said before it is drawn: Ctrl-C may come at any point after.
    shown_ = true;
    SetProgressLineShown(true);
    // The carriage return goes back to the start of the line and the escape sequence erases what
    // remains to its right, so a shorter name leaves no tail of the longer one before it.
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
  }

  // Can be called repeatedly: CallByName, the commands and the destructor all use it, and without
  // a drawn line it does nothing. The flags drop only after the erase, so an interrupt in between
  // still counts the line as shown.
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

std::string PresetCount(std::size_t count) { return std::to_string(count) + (count == 1 ? " preset" : " presets"); }

// Runs the save under a progress bar, then reads the written list file back to learn what was
// really saved. Presets the store skipped are reported as left out and do not make the command
// fail.
int Backup(Session& session, const std::string& dir, std::ostream& out, std::ostream& err) {
  int status = 0;
  auto store = Open(session, false, err, status);
  if (!store) return status;
  const std::vector<std::string> paths = Paths(*store);
  const std::size_t count = paths.size();
  // The list file is written last: a folder left part way restores nothing.
  auto bar = std::make_shared<ProgressBar>("backup", paths, [dir, count](std::size_t done) {
    // The function works on its own copies of dir and count, so the note stays valid for as long
    // as the bar holds it.
    return "presets backup stopped after " + std::to_string(done) + " of " + PresetCount(count) + ": the folder " + dir +
           " will not restore (its list of presets is written last); run the backup again";
  });
  session.Unit().SetProgressControl(bar, "Value");
  const zaq::Result result = store->SaveAllToPC(dir);
  // The line is erased and the standing note put back before the result is looked at, so a failure
  // message starts on a clean line and Ctrl-C no longer speaks of a running backup.
  bar->Clear();
  SetInterruptNote(session.UnchangedNote());
  if (result != 0) return session.Fail(result, err);
  // Saved: the presets the list file names (it may hold other items too).
  std::string list, item;
  zaq::Tools().FileTools->FullFileReadText(zaq::Preset::BackupListPath(dir), list);
  // A set, so a name listed twice counts once. Each path adds 0 or 1: with 10 paths of which 8 are
  // named, saved is 8 and 2 are left out.
  std::set<std::string> named;
  while (!list.empty()) {
    zaq::Tools().Standard->GetFromStringList(list, item);
    named.insert(item);
  }
  std::size_t saved = 0;
  for (const auto& path : paths) saved += named.count(path);
  if (session.Options().json)
    out << ordered_json{{"folder", dir}, {"saved", saved}, {"left_out", count - std::min(count, saved)}}.dump(2) << "\n";
  else
    out << "backed up " << saved << " of " << count << " user presets to " << dir
        << (saved < count ? " (" + std::to_string(count - saved) + " left out: their factory preset is not on the unit)" : "")
        << "\n";
  return 0;
}

// Counts the presets before and after the run and reports the difference, since a run may add only
// part of them. The summary is printed for a failed run too, and the exit status then comes from
// Fail.
int Restore(Session& session, const std::string& dir, bool useFactory, std::ostream& out, std::ostream& err) {
  int status = 0;
  auto store = Open(session, false, err, status);
  if (!store) return status;
  std::vector<zaq::BackupEntry> entries;
  bool withFlags = false;
  std::vector<std::string> names;
  // This reading only supplies names for the progress line. If it fails, names stays empty, no
  // line is drawn, and RestoreAllFromPC is still called and gives the result that counts.
  if (zaq::ReadBackupList(dir, entries, withFlags) == 0)
    for (const auto& entry : entries) names.push_back(entry.Name);
  // Nothing reaches the image before the command ends.
  const std::string unchanged = session.UnchangedNote();
  // names is copied into the bar, not moved, so names.size() in the capture is right whichever
  // argument is evaluated first.
  auto bar = std::make_shared<ProgressBar>("restore", names, [dir, unchanged, count = names.size()](std::size_t done) {
    return "presets restore from " + dir + " stopped after " + std::to_string(done) + " of " + PresetCount(count) +
           ": none was added" + (unchanged.empty() ? "" : ", " + unchanged);
  });
  session.Unit().SetProgressControl(bar, "Value");
  const std::size_t before = Paths(*store).size();
  bool factory = useFactory;
  const zaq::Result r = store->RestoreAllFromPC(dir, factory);
  bar->Clear();
  SetInterruptNote(unchanged);
  // Must come before the second count, which is meant to show the store as the restore left it and
  // not a listing kept from the first count.
  store->Invalidate();
  const std::size_t after = Paths(*store).size();
  // The counts are unsigned, so a store that shrank would wrap to a huge number: 12 before and 10
  // after must give 0.
  const std::size_t added = after > before ? after - before : 0;
  if (session.Options().json)
    out << ordered_json{{"folder", dir}, {"added", added}, {"presets", after}, {"result", zaq::CodeHex(r)}}.dump(2)
        << "\n";
  else
    out << "restored " << added << " presets from " << dir << "; the user store holds " << after << "\n";
  return r == 0 ? 0 : session.Fail(r, err);
}

// A legacy store has a fixed layout and takes no sizes; a current one is rebuilt with the geometry
// of its old table except where dirs or files is above zero. Zero means the option was not given.
int Format(Session& session, std::int32_t dirs, std::int32_t files, std::ostream& out, std::ostream& err) {
  int status = 0;
  auto any = Open(session, false, err, status);
  if (!any) return status;
  if (auto old = Legacy(any)) {
    // The fixed grids: every location of the store is filled with 0xFF.
    if (dirs > 0 || files > 0) {
      err << "zaqctl presets format: a legacy store has 15 folders and 15 presets per location; --dirs and "
             "--files do not apply\n";
      return 2;
    }
    std::uint8_t version = 0, defVersion = 0, flags = 0;
    zaq::TB loc = old->Loc().AsBytes(), temp = loc;
    std::int32_t nbDir = 0, nbFile = 0, fixed = 0;
    std::int16_t userDir = 0, userFile = 0;
    if (zaq::Result r = old->CreateEmpty(version, loc, temp, nbDir, nbFile, defVersion, flags, userDir, userFile, fixed);
        r != 0)
      return session.Fail(r, err);
    // Each byte of loc stands for one location with 15 presets, so a store of 4 locations is
    // reported as 60 preset slots.
    if (!session.Options().json)
      out << "formatted the legacy user preset store at locations " << PageList(old->Loc()) << ": "
          << 15 * loc.size() << " preset slots, 15 folders\n";
    return 0;
  }
  auto store = std::dynamic_pointer_cast<zaq::Preset>(any);
  // The geometry of the table it replaces, read before formatting.
  zaq::FAT& table = store->Table();
  // The defaults below all come from this table, so a table that cannot be read stops the command
  // before anything is erased.
  if (zaq::Result r = table.ReadFat(); r != 0) return session.Fail(r, err);
  // A copy, not a reference, so these values still describe the old table while CreateEmpty
  // replaces it.
  const zaq::FatModel m = table.Model();
  std::uint8_t fatVersion = m.Pages.empty() ? 1 : m.Pages[0].FatVersion, defVersion = m.FatDefVersion,
               flags = m.FatFlags;
  zaq::TB loc = m.PageNos, temp = m.PageNos;
  std::int32_t nbDir = dirs > 0 ? dirs : m.NbDir, nbFile = files > 0 ? files : m.NbFile;
  // The common file size is taken from the first file. Without fixed sizes, or without any file to
  // read it from, 0 is passed.
  std::int32_t fixed = m.Fixed() && !m.Files.empty() ? m.Files[0].Size : 0;
  // What is left of a folder entry after its fixed part and one bit per folder and per preset,
  // rounded up to bytes. With 20 folders, 100 presets and 64-byte entries: 64 - 32 - 3 - 13 = 16.
  // The old counts are used even with --dirs or --files, because DirEntrySize belongs to the old
  // table.
  std::int16_t userDir = static_cast<std::int16_t>(m.DirEntrySize - 32 - (m.NbDir + 7) / 8 - (m.NbFile + 7) / 8);
  std::int16_t userFile = static_cast<std::int16_t>(m.FileEntrySize - 55);
  if (zaq::Result r = store->CreateEmpty(fatVersion, loc, temp, nbDir, nbFile, defVersion, flags, userDir, userFile, fixed);
      r != 0)
    return session.Fail(r, err);
  if (!session.Options().json)
    out << "formatted the user preset store: " << nbDir << " folders, " << nbFile << " presets\n";
  // Called in both modes: as text it prints its own lines after the summary, in JSON mode it
  // prints nothing and its list goes into the single object below.
  const ordered_json recalls = Recalls(*store, out, session.Options().json);
  if (session.Options().json)
    out << ordered_json{{"formatted", "user"}, {"folders", nbDir}, {"presets", nbFile}, {"recalls", recalls}}.dump(2)
        << "\n";
  return 0;
}

}  // namespace

// The callbacks run during parsing, after this function has returned. Option values therefore live
// in shared pointers that each callback copies, while context is captured by reference and must
// outlive app. Checks made before a session is opened set context.status themselves.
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
      // For "-" the store writes to the temporary file behind Path(), and Give copies it out only
      // after the save has succeeded, so a failed export sends no partial preset to standard
      // output.
      PcFile file(*exportOut, PcFile::Use::Write);
      if (zaq::Result r = store->SavePresetToPC(file.Path(), UnitPathFromUtf8(*exportName)); r != 0)
        return s.Fail(r, *context.err);
      if (!file.Give(*context.out, *context.err)) return 1;
      // With "-" standard output carries the preset itself, and a message there would end up
      // inside the file the next command reads.
      if (!s.Options().json && !file.Standard())
        *context.out << "wrote " << *exportName << " to " << *exportOut << "\n";
      return 0;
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
  // The range keeps the later cast to std::uint8_t from losing bits.
  imp->add_option("--flags", *importFlags, "file flags of the new preset")->transform(NumberIn(0, 255));
  imp->footer("Example:\n  zaqctl --unit my.zaqunit presets import jazz.pst \"\\Evening Jazz 2\" --use-factory\n"
              "  zaqctl presets export \"\\Evening Jazz\" - | zaqctl --unit my.zaqunit presets import - \"Jazz/Copy\"");
  imp->callback([&context, importFile, importName, useFactory, importFlags] {
    // Filled before the session starts, so a failed read of standard input ends the command
    // without opening the unit. The object lives in the callback, outside the session function, so
    // its file name stays valid for the whole import.
    PcFile file(*importFile, PcFile::Use::Read);
    if (!file.Take(*context.in, *context.err)) {
      context.status = 1;
      return;
    }
    context.WithSession([&](Session& s) {
      int status = 0;
      auto store = Open(s, false, *context.err, status);
      if (!store) return status;
      bool factoryBase = *useFactory;
      zaq::TB specific(4, 0);
      if (zaq::Result r = store->AddPresetFromPC(file.Path(), UnitPathFromUtf8(*importName), factoryBase,
                                                 static_cast<std::uint8_t>(*importFlags), specific);
          r != 0)
        return s.Fail(r, *context.err);
      if (!s.Options().json) *context.out << "added " << *importName << "\n";
      return 0;
    });
  });

  auto rmName = std::make_shared<std::string>();
  auto* rm = presets->add_subcommand("rm", "remove a user preset");
  rm->add_option("NAME", *rmName, "preset path")->required();
  rm->footer("Example:\n  zaqctl --unit my.zaqunit presets rm \"\\Weekend\\Club Night\"\n"
             "  zaqctl --unit my.zaqunit presets rm \"Morning/News Hour\"");
  rm->callback([&context, rmName] {
    context.WithSession([&](Session& s) {
      int status = 0;
      auto any = Open(s, false, *context.err, status);
      if (!any) return status;
      // Null for a legacy store. The command then stops with status 1 and points to rmdir, before
      // anything is changed.
      auto store = std::dynamic_pointer_cast<zaq::Preset>(any);
      if (!store) {
        *context.err << "zaqctl presets rm: a legacy store removes presets by folder only: zaqctl presets rmdir "
                        "FOLDER removes a folder with its presets\n";
        return 1;
      }
      if (zaq::Result r = store->Table().DeleteFile(UnitPathFromUtf8(*rmName)); r != 0) return s.Fail(r, *context.err);
      if (!s.Options().json) *context.out << "removed " << *rmName << "\n";
      const ordered_json recalls = Recalls(*store, *context.out, s.Options().json);
      if (s.Options().json) *context.out << ordered_json{{"removed", *rmName}, {"recalls", recalls}}.dump(2) << "\n";
      return 0;
    });
  });

  auto rmdirName = std::make_shared<std::string>();
  auto rmdirYes = std::make_shared<bool>(false);
  auto* rmdir = presets->add_subcommand("rmdir", "remove a folder of the user store with every preset in it");
  rmdir->add_option("FOLDER", *rmdirName, "folder name (\\ removes every preset and folder, with --yes)")->required();
  rmdir->add_flag("--yes", *rmdirYes, "required for \\");
  rmdir->footer("Example:\n  zaqctl --unit my.zaqunit presets rmdir \\Weekend");
  rmdir->callback([&context, rmdirName, rmdirYes] {
    // Trailing backslashes are dropped, so "\Weekend\" becomes "\Weekend". The size test keeps the
    // last one, so "\\" also ends up as the root and meets the --yes check below.
    std::string folder = UnitPathFromUtf8(*rmdirName);
    while (folder.size() > 1 && folder.back() == '\\') folder.pop_back();
    if (folder == "\\" && !*rmdirYes) {
      *context.err << "zaqctl presets rmdir: \\ removes every user preset; add --yes to do it\n";
      context.status = 2;
      return;
    }
    context.WithSession([&](Session& s) {
      int status = 0;
      auto store = Open(s, false, *context.err, status);
      if (!store) return status;
      const std::size_t before = Paths(*store).size();
      if (zaq::Result r = store->DeleteFolder(folder); r != 0) {
        // Fail is used here for its message only; the status is fixed at 1, and an unknown folder
        // gets a second line with the name as the user typed it.
        s.Fail(r, *context.err);
        if (r == zaq::ZAQ_E_NO_FOLDER) *context.err << "  no folder " << *rmdirName << " in the user store\n";
        return 1;
      }
      // As in Restore, the listing is dropped before the recount. The number removed is the
      // difference of the two counts, 12 before and 9 after giving 3, and std::min keeps it from
      // going below zero.
      store->Invalidate();
      const std::size_t after = Paths(*store).size();
      if (!s.Options().json)
        *context.out << "removed folder " << *rmdirName << " and " << before - std::min(before, after)
                     << " presets\n";
      const ordered_json recalls = Recalls(*store, *context.out, s.Options().json);
      if (s.Options().json)
        *context.out << ordered_json{{"folder", *rmdirName},
                                     {"removed", before - std::min(before, after)},
                                     {"recalls", recalls}}
                            .dump(2)
                     << "\n";
      return 0;
    });
  });

  auto backupDir = std::make_shared<std::string>();
  auto* backup = presets->add_subcommand("backup", "save every user preset to a backup folder on the PC");
  backup->add_option("DIR", *backupDir, "backup folder (must exist)")->required();
  backup->footer("Example:\n  zaqctl presets backup ./presets-backup");
  backup->callback([&context, backupDir] {
    context.WithSession([&](Session& s) { return Backup(s, *backupDir, *context.out, *context.err); });
  });

  auto restoreDir = std::make_shared<std::string>();
  auto restoreFactory = std::make_shared<bool>(false);
  auto* restore = presets->add_subcommand("restore", "add every preset of a backup folder to the user store");
  restore->add_option("DIR", *restoreDir, "backup folder made by presets backup")->required();
  restore->add_flag("--use-factory", *restoreFactory, "take the values marked as factory values from the unit's factory presets");
  restore->footer("Example:\n  zaqctl --unit my.zaqunit presets restore ./presets-backup");
  restore->callback([&context, restoreDir, restoreFactory] {
    context.WithSession([&](Session& s) { return Restore(s, *restoreDir, *restoreFactory, *context.out, *context.err); });
  });

  auto yes = std::make_shared<bool>(false);
  auto dirs = std::make_shared<int>(0);
  auto files = std::make_shared<int>(0);
  auto* format = presets->add_subcommand("format", "erase the user store: a fresh, empty table of the same geometry");
  format->add_flag("--yes", *yes, "really erase every user preset");
  // The lower limit of 1 keeps 0 free as the sign that the option was not given, which Format
  // relies on to fall back to the old table's counts.
  format->add_option("--dirs", *dirs, "folder slots (default: those of the table replaced)")->transform(NumberIn(1, 32767));
  format->add_option("--files", *files, "preset slots (default: those of the table replaced)")->transform(NumberIn(1, 32767));
  format->footer("Example:\n  zaqctl --unit my.zaqunit presets format --yes");
  format->callback([&context, yes, dirs, files] {
    // Refused before a session is opened, so without --yes the unit is not touched; the status is
    // 2, as for rmdir on the root.
    if (!*yes) {
      *context.err << "zaqctl: presets format erases every user preset; add --yes to do it\n";
      context.status = 2;
      return;
    }
    context.WithSession([&](Session& s) { return Format(s, *dirs, *files, *context.out, *context.err); });
  });
}

}  // namespace zaqctl
