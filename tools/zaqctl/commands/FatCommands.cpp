// SPDX-License-Identifier: Apache-2.0
// zaqctl fat: the geometry of a file table in the current format, and the
// formatting of a new one.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "zaq/fat/FAT.h"
#include "zaq/services/ResultCodes.h"
#include "zaq/services/RunTimeError.h"
#include "zaq/services/Tools.h"
#include "zaqctl/commands/Commands.h"
#include "zaqctl/session/Interrupt.h"
#include "zaqctl/commands/LegacyFiles.h"
#include "zaqctl/output/Text.h"

namespace zaqctl {
namespace {

// FolderPath takes a folder whose Parent holds this value as the root and ends its walk there.
constexpr std::int32_t kNoParent = 0xFFFF;
// Counted in Windows-1252 bytes, after the key text has been converted from the UTF-8 of the
// command line.
constexpr std::size_t kKeyChars = 15;

// The verdict of the integrity check: the texts the table reported.
struct Verdict {
  // While this is false, an empty fault list says nothing about the table, so a reader must look
  // at it before `faults`. Show leaves it false when the entries did not load completely.
  bool checked = false;
  std::vector<std::string> faults;
};

// The check gives its findings through the session's report list rather than its result, so the
// verdict is made from the reports that CheckContiguity adds. The table counts as packed only when
// none was added and the result is 0.
Verdict CheckPacking(zaq::FAT& fat, const Session& session) {
  Verdict verdict;
  verdict.checked = true;
  // Loading the table may already have left reports in the session. Without this mark they would
  // be counted as packing faults: with 2 reports before and 5 after, the faults are those at index
  // 2, 3 and 4.
  const std::size_t before = session.Reports().size();
  const zaq::Result r = fat.CheckContiguity();
  const auto& reports = session.Reports();
  for (std::size_t i = before; i < reports.size(); ++i) verdict.faults.push_back(ToUtf8(reports[i].text));
  // A check that fails without a report still has to leave a fault, since an empty list is shown
  // as "packed". The description of the result code stands in for the text.
  if (r != 0 && verdict.faults.empty()) verdict.faults.push_back(zaq::DescribeCode(r));
  return verdict;
}

}  // namespace

// Used on a table that has been read or just formatted. The result always carries the four keys
// that PrintChangeState reads without testing for them, with null where there is no record or
// note.
Json ChangeState(const zaq::FAT& fat) {
  Json damaged = Json::array();
  for (const std::string& path : fat.PossiblyDamaged()) damaged.push_back(ToUtf8(path));
  const std::string record = fat.ChangeRecordPath();
  // A record is named only when it can be used: the change was cut short, the table knows a path
  // for it and the file is on this host. PrintChangeState chooses its advice by whether this is
  // null, so a path to a missing file would send the user the wrong way.
  const bool kept = fat.CutShort() && !record.empty() && zaq::Tools().FileTools->FileExists(record);
  return {{"cut_short", fat.CutShort()},
          {"possibly_damaged", damaged},
          {"record", kept ? Json(ToUtf8(record)) : Json(nullptr)},
          {"note", fat.ChangeNote().empty() ? Json(nullptr) : Json(ToUtf8(fat.ChangeNote()))}};
}

// Takes an object made by ChangeState. A note is printed even when no change was cut short; the
// list of files and the ways to go on follow only for a change that was.
void PrintChangeState(const Json& state, std::ostream& out) {
  if (!state["note"].is_null()) out << "  " << state["note"].get<std::string>() << "\n";
  if (!state["cut_short"].get<bool>()) return;
  out << "  a change of the table was cut short (a power loss or a dropped link during a deletion); ";
  if (state["possibly_damaged"].empty()) {
    out << "no file of it may be damaged\n";
  } else {
    out << "files that may be damaged:\n";
    for (const auto& path : state["possibly_damaged"]) out << "    " << path.get<std::string>() << "\n";
  }
  // The way to go on depends on the record. With one on this host the next changing command
  // completes the deletion; without one the user has to bring the file from the host that made the
  // change.
  out << "  every other file reads as before the change. To go on: "
      << (state["record"].is_null()
              ? "zaqctl files complete --record FILE completes it from the record of the host that made it; "
              : "any command that changes the unit completes it from this host's record " +
                    state["record"].get<std::string>() + "; ")
      << "zaqctl files rmdir / --yes empties the table, zaqctl fat format formats it\n";
}

namespace {

// A folder counts only when the model's DirUsed mark and the entry's own Used field agree. The
// bounds are tested first, on both arrays, because FolderPath passes parent numbers straight from
// the table, and a table that loaded in part may have arrays shorter than its slot count.
bool DirUsed(const zaq::FatModel& m, std::int32_t k) {
  return k >= 0 && static_cast<std::size_t>(k) < m.Dirs.size() &&
         static_cast<std::size_t>(k) < m.DirUsed.size() && m.DirUsed[static_cast<std::size_t>(k)] &&
         m.Dirs[static_cast<std::size_t>(k)].Used;
}

// The counterpart of DirUsed for file slots, with the same two marks and the same bounds on both
// arrays.
bool FileUsed(const zaq::FatModel& m, std::size_t i) {
  return i < m.Files.size() && i < m.FileUsed.size() && m.FileUsed[i] && m.Files[i].Used;
}

// The path of folder k from its parent links. A damaged table may link
// folders in a loop or out of the table: the walk stops after NbDir steps or
// at a parent that is no used folder, and the path then starts with "?".
std::string FolderPath(const zaq::FatModel& m, std::int32_t k) {
  // Collected from the folder up to the root, then joined in reverse. If slot 5 "Jazz" has parent
  // 2 "Presets", whose parent is the root, this holds Jazz, Presets and the path becomes
  // \Presets\Jazz.
  std::vector<std::string> names;
  std::int32_t at = k;
  bool rooted = false;
  // NbDir steps are enough for the deepest sound chain, root included, since it can visit each
  // slot once. Folders 3 and 4 naming each other as parent in a table of 8 slots end the walk
  // after 8 steps with `rooted` still false.
  for (std::int32_t steps = 0; steps < m.NbDir && DirUsed(m, at); ++steps) {
    const zaq::tFatDir& dir = m.Dirs[static_cast<std::size_t>(at)];
    // Tested before the name is taken, so the root's own name never becomes part of a path.
    if (dir.Parent == kNoParent) {
      rooted = true;
      break;
    }
    names.push_back(ToUtf8(dir.Name));
    at = dir.Parent;
  }
  std::string path = rooted ? "" : "?";
  for (auto it = names.rbegin(); it != names.rend(); ++it) path += "\\" + *it;
  // The root itself gathers no names and leaves the path empty; it is shown as a single backslash.
  return path.empty() ? "\\" : path;
}

// Builds the document that both fat show and fat format give, from a model that may have loaded
// only in part: the page version falls back to 0 without pages, and entries go through DirUsed and
// FileUsed. The callers add "change", and Show replaces "load" after a failure.
Json GeometryJson(std::uint8_t loc, const zaq::FatModel& m, const Verdict& verdict) {
  Json j;
  j["loc"] = loc;
  // Both versions are stored as text, and PrintGeometry reads them back as strings; a number here
  // would make that read throw.
  j["page_format_version"] = std::to_string(m.Pages.empty() ? 0 : m.Pages[0].FatVersion);
  j["table_format_version"] = std::to_string(m.FatDefVersion);
  j["flags"] = m.FatFlags;
  j["layout"] = m.Fixed() ? "fixed-size" : "variable-size";
  j["fixed_slot_size"] = m.Fixed() ? Json(m.FixedFileSize) : Json(nullptr);
  // The key text is a setting of the table, not something to show.
  j["key"] = m.CryptKey.empty() ? "none" : "present";
  j["header_len"] = m.HeaderLen;
  j["page_list"] = Json(m.PageNos);
  Json pages = Json::array();
  for (const zaq::tFatPage& page : m.Pages) {
    Json p = {{"page", page.PageNo},
                      {"loc", page.Loc},
                      {"first_data_adr", page.FirstDataAdr},
                      {"data_limit_adr", page.DataLimitAdr},
                      {"next_free_adr", page.NextFreeAdr},
                      {"free", nullptr},
                      {"slots", nullptr}};
    // In a fixed-size table a page's room is told by its file slots, in a variable-size table by
    // the bytes left after its data. One of "free" and "slots" therefore stays null, and a reader
    // chooses by "layout".
    if (m.Fixed()) {
      Json first = nullptr;
      int count = 0;
      for (std::size_t i = 0; i < m.Files.size(); ++i)
        if (m.Files[i].PageNo == page.PageNo) {
          // Slots are counted whether or not they hold a file, as this is the page's capacity.
          // `first` is the lowest slot on the page and stays null for a page that has none.
          if (count++ == 0) first = i;
        }
      p["slots"] = {{"first", first}, {"count", count}};
    } else {
      // DataLimitAdr is the last address that can hold data, hence the + 1: a limit of 0x7FFF with
      // the next free address at 0x7F00 leaves 0x100 bytes. A full page, whose next free address
      // is one past the limit, gives 0, and a damaged header that points further on is held at 0
      // too.
      p["free"] = std::max(0, page.DataLimitAdr - page.NextFreeAdr + 1);
    }
    pages.push_back(p);
  }
  j["pages"] = pages;

  Json folders = Json::array();
  for (std::int32_t k = 0; k < m.NbDir; ++k)
    if (DirUsed(m, k)) folders.push_back({{"slot", k}, {"path", FolderPath(m, k)}});
  // "slots" is the room of the table and "used" the length of the list that follows. The list
  // keeps the slot numbers because unused slots are left out, so a position in it is not a slot
  // number.
  j["folders"] = {{"slots", m.NbDir},
                  {"entry_size", m.DirEntrySize},
                  {"adr", m.DirAdr},
                  {"used", folders.size()},
                  {"list", folders}};
  Json files = Json::array();
  for (std::size_t i = 0; i < m.Files.size(); ++i) {
    if (!FileUsed(m, i)) continue;
    const zaq::tFatFile& file = m.Files[i];
    files.push_back({{"slot", i},
                     {"name", ToUtf8(file.Name)},
                     {"flags", file.Flags},
                     {"page", file.PageNo},
                     {"adr", file.Adr},
                     {"size", file.Size}});
  }
  j["files"] = {{"slots", m.NbFile},
                {"entry_size", m.FileEntrySize},
                {"adr", m.FileAdr},
                {"used", files.size()},
                {"list", files}};
  // "packed" needs both conditions: an unchecked table has no faults either and would otherwise be
  // reported as packed.
  j["integrity"] = {{"checked", verdict.checked},
                    {"packed", verdict.checked && verdict.faults.empty()},
                    {"faults", verdict.faults}};
  // Null means the load did not fail. The key has to exist, because PrintGeometry reads it without
  // testing for it first.
  j["load"] = nullptr;
  return j;
}

// Prints from the finished document and not from the model, so the text and the --json output rest
// on the same values. A key renamed or given another type in GeometryJson has to be changed here
// as well.
void PrintGeometry(const Json& j, std::ostream& out) {
  auto row = [&](const char* label, const std::string& value) {
    char line[512];
    std::snprintf(line, sizeof line, "%-22s %s\n", label, value.c_str());
    out << line;
  };
  const bool fixed = j["layout"] == "fixed-size";
  row("File table at", "location " + HexOf(j["loc"], 2));
  row("Page format version", j["page_format_version"].get<std::string>());
  row("Table format version", j["table_format_version"].get<std::string>());
  row("Flags", HexOf(j["flags"], 2) + " (" + j["layout"].get<std::string>() + ")");
  if (fixed) row("Fixed slot size", std::to_string(j["fixed_slot_size"].get<long long>()) + " bytes");
  row("Key text", j["key"].get<std::string>());
  row("Header length", std::to_string(j["header_len"].get<int>()) + " bytes");
  std::string list;
  for (const auto& page : j["page_list"]) list += (list.empty() ? "" : " ") + HexOf(page, 2);
  row("Page list", list.empty() ? "-" : list);
  auto slots = [](const Json& t) {
    return std::to_string(t["slots"].get<long long>()) + " x " +
           std::to_string(t["entry_size"].get<long long>()) + " bytes at " + HexOf(t["adr"], 4) +
           ", " + std::to_string(t["used"].get<long long>()) + " used";
  };
  row("Folder slots", slots(j["folders"]));
  row("File slots", slots(j["files"]));
  const auto& integrity = j["integrity"];
  // Asked before "packed", which is false for an unchecked table too and would then be printed as
  // "NOT packed" with no fault under it.
  if (!integrity["checked"].get<bool>()) {
    row("Integrity", "not checked (the table did not load)");
  } else if (integrity["packed"].get<bool>()) {
    row("Integrity", "packed");
  } else {
    row("Integrity", "NOT packed:");
    for (const auto& fault : integrity["faults"]) out << "  " << fault.get<std::string>() << "\n";
  }
  // GeometryJson does not set "change"; it comes from the caller, and is null when Show has no
  // table that counts as read.
  if (j.contains("change") && !j["change"].is_null()) PrintChangeState(j["change"], out);
  if (!j["load"].is_null())
    row("Load", "failed: " + (j["load"]["name"].is_null() ? std::string("?") : j["load"]["name"].get<std::string>()) +
                    " (" + Hex(j["load"]["code"].get<long long>(), 8) + ")");

  char line[256];
  out << "\nPages (page list order)\n";
  std::snprintf(line, sizeof line, "  %-5s %-5s %-7s %-7s %-7s %s\n", "page", "loc", "first", "limit",
                "next", fixed ? "slots" : "free");
  out << line;
  for (const auto& p : j["pages"]) {
    std::string last;
    if (fixed) {
      const long long count = p["slots"]["count"].get<long long>();
      // The slots of a page are shown as a range: first 32 and count 32 print as 32..63. This
      // takes them to be consecutive. A page without slots has a null `first`, which must not be
      // read as a number.
      last = count == 0 ? "none"
                        : std::to_string(p["slots"]["first"].get<long long>()) + ".." +
                              std::to_string(p["slots"]["first"].get<long long>() + count - 1);
    } else {
      last = std::to_string(p["free"].get<long long>());
    }
    std::snprintf(line, sizeof line, "  %-5s %-5s %-7s %-7s %-7s %s\n", HexOf(p["page"], 2).c_str(),
                  HexOf(p["loc"], 2).c_str(), HexOf(p["first_data_adr"], 4).c_str(),
                  HexOf(p["data_limit_adr"], 4).c_str(), HexOf(p["next_free_adr"], 4).c_str(),
                  last.c_str());
    out << line;
  }
  out << "\nFolders (used)\n";
  if (j["folders"]["list"].empty()) out << "  none\n";
  for (const auto& f : j["folders"]["list"]) {
    // Only the slot number goes through the fixed buffer. The path is written straight to the
    // stream, as a deep folder could make it longer than the buffer; the file names below are
    // handled the same way.
    std::snprintf(line, sizeof line, "  %5lld  ", f["slot"].get<long long>());
    out << line << f["path"].get<std::string>() << "\n";
  }
  out << "\nFiles (used)\n";
  if (j["files"]["list"].empty()) out << "  none\n";
  for (const auto& f : j["files"]["list"]) {
    std::snprintf(line, sizeof line, "  %5lld  flags %s  page %s  adr %s  size %6lld  ",
                  f["slot"].get<long long>(), HexOf(f["flags"], 2).c_str(), HexOf(f["page"], 2).c_str(),
                  HexOf(f["adr"], 4).c_str(), f["size"].get<long long>());
    out << line << f["name"].get<std::string>() << "\n";
  }
}

void Emit(const Json& j, const Session& session, std::ostream& out) {
  if (session.Options().json)
    PrintJson(out, j);
  else
    PrintGeometry(j, out);
}

// Gives a table object of its own, apart from the one the Machine keeps for the PC files, so it
// starts with nothing read. shared_from_this needs a Machine that a shared pointer already owns.
std::shared_ptr<zaq::FAT> LinkedFat(Session& session) {
  auto fat = std::make_shared<zaq::FAT>();
  fat->SetLink(session.Machine().shared_from_this());
  return fat;
}

// There are three outcomes. When the geometry is unknown only the failure is printed. When it is
// known but the load failed, the failure goes to `err` and the geometry is still shown. Otherwise
// the table is shown alone. The second case still returns the failing status, so a script must not
// take printed geometry for success.
int Show(Session& session, std::uint8_t loc, std::ostream& out, std::ostream& err) {
  auto fat = LinkedFat(session);
  std::uint8_t at = loc;
  // The call works on a variable of its own, so the document names the location the user asked for
  // whatever the call does to its argument.
  const zaq::Result r = fat->ReadFromOne(at);
  const zaq::FatModel& m = fat->Model();
  // The folder table is only read once every page header and the table
  // header have passed their checks: from then on the geometry is known and
  // worth showing beside the failure.
  const bool geometryRead = r == 0 || (!m.Dirs.empty() && m.Dirs.size() == static_cast<std::size_t>(m.NbDir));
  const std::string what = "loading the file table at location " + Hex(loc, 2);
  if (!geometryRead) return session.Fail(r, err, what);
  Json failure = r == 0 ? Json(nullptr) : ResultJson(r, session.Reports());
  // The same failure is told twice: here as text on `err`, and above as the value of "load", so
  // that a reader of the JSON document finds it there as well.
  const int status = r == 0 ? kExitOk : session.Fail(r, err, what);
  // The check needs every entry: only a complete load (a page list mismatch
  // comes after the last entry was read) gives it that.
  const Verdict verdict = r == 0 || r == zaq::ZAQ_E_PAGE_LIST ? CheckPacking(*fat, session) : Verdict{};
  Json j = GeometryJson(loc, m, verdict);
  j["load"] = failure;
  // The state of a cut-short change is asked only of a table that counts as read; for any other
  // the document says null instead of claiming there was none.
  j["change"] = fat->IsRead() ? ChangeState(*fat) : Json(nullptr);
  Emit(j, session, out);
  return status;
}

struct FormatOptions {
  // `locs` are the page numbers the pages know each other by, `tempLocs` the locations they are
  // written at. An empty `tempLocs` means the two are the same; otherwise they pair up by
  // position.
  std::vector<int> locs, tempLocs;
  // The options that fill these fields limit their ranges, and Format relies on that when it
  // narrows them to 8 and 16 bits: the caller data sizes, for instance, end at 200 and 223.
  int dirs = 0, files = 0, fixedSize = 0, userFileSize = 0, userDirSize = 0;
  std::string key;
  int formatVersion = 1, tableVersion = 1, flags = 0;
  bool yes = false;
  bool eraseDescription = false;
};

// Serves the int lists of the options, byte strings and sets alike. The loop variable is an int so
// that a byte is shown as a number and not as a character.
template <class Locations>
std::string LocList(const Locations& locs) {
  std::string text;
  for (int loc : locs) text += (text.empty() ? "" : ", ") + Hex(loc, 2);
  return text;
}

// The unit's description when a format erases the PC file table that holds
// it: kept in the host folder before the format, written back after it.
struct Description {
  // Together with `copy` this gives the three cases Format tells apart: false, the description is
  // not touched; true with a copy, it is written back; true without one, the user gave it up with
  // --erase-description and is only told so.
  bool erased = false;  // the format erases it
  zaq::TB bytes;
  std::uint8_t flags = 0;
  zaq::TB specific;
  zaq::TB otherInfo;
  // The header location of the PC file table before the format. PlanDescription makes sure the new
  // table takes the same place, so the description is looked for here again afterwards.
  std::uint8_t tableLoc = 0;
  std::string copy;  // the copy in the host folder, when it is kept
};

// The copy is named twice on purpose: --describe lets zaqctl reach a unit that has lost its
// description, and files put then stores the same file on it.
std::string GiveBackCommand(const Session& session, const std::string& copy) {
  return "zaqctl --unit " + session.Options().unit + " --describe " + copy + " files put " + copy +
         " /PCInfo/PCInfo.txt";
}

// "<host folder>/Descriptions/<serial>.PCInfo.txt": a copy that holds other
// bytes is never replaced, the next free number is taken instead.
std::string KeepCopy(Session& session, const zaq::TB& bytes, std::ostream& err) {
  // Returns the path of the copy, or an empty string with the reason on `err`. Nothing on the unit
  // has been written at this point, so a caller that gets an empty string can still refuse the
  // format.
  const std::string dir = AppDirOf(session.Options());
  if (dir.empty()) {
    err << "zaqctl fat format: no host folder to keep the unit's description in (--app-dir DIR); nothing was "
           "changed\n";
    return "";
  }
  const auto& files = *zaq::Tools().FileTools;
  const std::string folder = dir + "/Descriptions";
  std::string serial = session.Machine().SerialNumber();
  // Units without a serial number share this name; the numbering below keeps their copies apart
  // when the contents differ.
  if (serial.empty()) serial = "unit";
  // The first name has no number and the next ones count from 2, up to 999: <serial>.PCInfo.txt,
  // then <serial>.2.PCInfo.txt.
  for (int n = 1; n < 1000; ++n) {
    const std::string path = folder + "/" + serial + (n == 1 ? "" : "." + std::to_string(n)) + ".PCInfo.txt";
    zaq::TB there;
    const zaq::Result read = files.FullFileReadBin(path, there);
    // A copy with the same bytes is used again, so formatting the same unit repeatedly does not
    // add a file each time.
    if (read == 0 && there == bytes) return path;
    // Only a name that is not found counts as free. A file that exists but cannot be read is
    // passed over like one with other contents, so it is not overwritten.
    if (read != zaq::ZAQ_E_PC_NOT_FOUND) continue;
    // The folder is made only when a copy is about to be saved. A second copy in the same folder
    // comes through here too, so this relies on MakeDir giving 0 for a folder that is already
    // there.
    zaq::Result r = files.MakeDir(folder);
    if (r == 0) r = files.FileSaveBin(path, bytes);
    if (r == 0) return path;
    err << "zaqctl fat format: cannot keep the unit's description in " << path << ": " << zaq::DescribeCode(r)
        << "; nothing was changed\n";
    return "";
  }
  err << "zaqctl fat format: " << folder << " holds too many copies of this unit's description; nothing was changed\n";
  return "";
}

// Finds whether the format erases the PC file table that holds the unit's
// description, and then keeps the description; kExitOk when the format may
// go on. A format that erases pages of that table without putting the new
// one in its place could not write the description back: it is refused,
// unless --erase-description.
int PlanDescription(Session& session, const FormatOptions& o, const zaq::TB& locs, const zaq::TB& written,
                    Description& d, std::ostream& err) {
  // Runs before the first write and decides alone whether the format goes on. It narrows down step
  // by step: whether there is a current PC file table, whether it holds a description, whether the
  // locations to be written touch it, and whether it can be put back. A "no" to one of the first
  // three ends with kExitOk and `d` unchanged.
  zaq::Machine& machine = session.Machine();
  // What could not be found out refuses the format, unless the description
  // may go anyway.
  auto unknown = [&](zaq::Result r, const std::string& what, const char* why) {
    // With --erase-description the answer no longer matters, so not knowing it does not stop the
    // format.
    if (o.eraseDescription) return kExitOk;
    err << RenderFailure(r, session.Reports(), what);
    err << "  zaqctl fat format: " << why << "; nothing was changed (--erase-description formats without keeping "
        << "it)\n";
    return kExitFailure;
  };
  const char* cannotTell = "cannot tell whether the locations hold the unit's description";
  const zaq::Result id = machine.ReadInfo();
  // A unit that cannot be identified is let through: its file table may still be readable, and the
  // steps below look for the description there directly.
  if (id != 0 && id != zaq::ZAQ_E_UNIDENTIFIED)
    return unknown(id, "identifying the unit to keep its description", cannotTell);
  auto pc = std::dynamic_pointer_cast<zaq::FAT>(machine.PCFiles());
  if (!pc) return kExitOk;  // no current PC file table: no description
  const zaq::Result load = pc->ReadFat();
  if (load == zaq::ZAQ_E_FORMAT || load == zaq::ZAQ_E_PAGE_LIST) return kExitOk;  // no table there to hold one
  // An inconsistent table that was nevertheless read has entries that can be searched, so it goes
  // on. Any other failure leaves open whether a description is there.
  if (load != 0 && !(load == zaq::ZAQ_E_INCONSISTENT && pc->IsRead()))
    return unknown(load, "loading the PC file table to keep the unit's description", cannotTell);
  int slot = -1;
  if (pc->FindFile(kDescriptionPath, false, slot) != 0) return kExitOk;  // gone already
  // The description is lost with the header page, which holds every entry,
  // or with a page that holds a part of its data.
  std::set<int> holding = {pc->Model().Pages.empty() ? pc->Loc() : pc->Model().Pages[0].Loc};
  // The parts of a file lie in consecutive slots from `slot`, and each names the location of its
  // own page. With the header at 0x30 and the data at 0x31 the set is {0x30, 0x31}.
  for (int p = 0; p < pc->PartCount(slot); ++p) holding.insert(pc->Model().Files[static_cast<std::size_t>(slot + p)].Loc);
  std::set<int> hit;
  // Compared with the locations written to, not the page numbers of --loc, because it is the
  // former that get erased. Formatting page 0x30 at temporary location 0x90 leaves a table at 0x30
  // alone and so hits nothing.
  for (const int loc : holding)
    if (std::find(written.begin(), written.end(), loc) != written.end()) hit.insert(loc);
  if (hit.empty()) return kExitOk;
  d.erased = true;
  // `erased` is already set, so Format can still tell the user that the description went, though
  // no copy is made.
  if (o.eraseDescription) return kExitOk;
  if (const zaq::Result read = pc->ReadFileToTB(kDescriptionPath, d.bytes); read != 0)
    return unknown(read, "reading the unit's description to keep it", "the format would erase it");
  d.tableLoc = pc->Loc();
  // Both the page number and the location of the new header have to match the old table. With the
  // old header at 0x30, --loc 0x31 alone is refused if the description's data lies there, and so
  // is --loc 0x60 --temp-loc 0x30: the new table would sit at 0x30 but call its header page 0x60.
  if (locs[0] != d.tableLoc || written[0] != d.tableLoc) {
    err << "zaqctl fat format: formatting location" << (hit.size() > 1 ? "s " : " ") << LocList(hit)
        << " erases the unit's description (" << ToUtf8(kDescriptionPath) << ") from the PC file table at "
        << Hex(d.tableLoc, 2) << "; it can only be kept when the new table takes that table's place (--loc "
        << Hex(d.tableLoc, 2) << " first, written there). Nothing was changed; --erase-description erases it.\n";
    return kExitUsage;
  }
  const zaq::tFatFile& file = pc->Model().Files[static_cast<std::size_t>(slot)];
  // The flags and caller data come from the entry of the first part. They are kept beside the
  // bytes so that WriteBack can make the same entry again and not just a file with the same
  // contents.
  d.flags = file.Flags;
  d.specific.assign(file.Specific.begin(), file.Specific.end());
  d.otherInfo = file.OtherInfo;
  d.copy = KeepCopy(session, d.bytes, err);
  // The copy has to be on the host before the format may start; from the erase until the
  // write-back it may be the only one left.
  if (d.copy.empty()) return kExitFailure;
  err << "zaqctl: note: the table at " << Hex(d.tableLoc, 2) << " holds the unit's description ("
      << ToUtf8(kDescriptionPath) << ", " << d.bytes.size() << " bytes): a copy is kept in " << d.copy
      << ", and it is written back into the new table\n";
  return kExitOk;
}

// The description as a fresh load of the table at `loc` finds it: what
// identification will read.
zaq::Result ReadDescription(Session& session, std::uint8_t loc, zaq::TB& bytes) {
  // A new table object is used so that the bytes come from the unit and not from what the
  // formatting object still holds in memory.
  auto fat = LinkedFat(session);
  fat->Loc(loc);
  return fat->ReadFileToTB(kDescriptionPath, bytes);
}

// Writes the kept description into the new table and reads it back.
int WriteBack(Session& session, zaq::FAT& fat, const Description& d, std::ostream& err) {
  // Sealed again only where the new table has a key text to seal it with.
  std::uint8_t flags = static_cast<std::uint8_t>(d.flags & ~zaq::kFileFlagPart);
  if (fat.Model().CryptKey.empty()) flags = static_cast<std::uint8_t>(flags & ~zaq::kFileFlagEncrypted);
  // AddFile works on copies, so `d` stays as it was read and its bytes can be compared with what
  // comes back.
  zaq::TB specific = d.specific, data = d.bytes, back;
  const std::optional<std::string> otherInfo =
      d.otherInfo.empty() ? std::nullopt : std::optional<std::string>(zaq::TextOf(d.otherInfo));
  // Marks the end of the reports so far, so that a failure below shows those of the write-back and
  // none from planning or formatting.
  const std::size_t before = session.Reports().size();
  zaq::Result r = fat.AddFile(kDescriptionPath, flags, specific, data, otherInfo);
  if (r == 0) r = ReadDescription(session, d.tableLoc, back);
  // Success needs both parts: neither call failed, and the unit returned the same bytes. A result
  // of 0 with other bytes falls through and is reported as a failure of its own kind.
  if (r == 0 && back == d.bytes) return kExitOk;
  const std::vector<zaq::ErrorReport> reports(session.Reports().begin() + static_cast<std::ptrdiff_t>(before),
                                              session.Reports().end());
  if (r != 0)
    err << RenderFailure(r, reports, "writing the unit's description back into the new table");
  else
    err << "zaqctl: failed: writing the unit's description back into the new table: it reads back other bytes\n";
  err << "  the table is formatted without it; the description is kept in " << d.copy
      << ". Once the table can hold it (zaqctl files ls shows the room), give it back with:\n    "
      << GiveBackCommand(session, d.copy) << "\n";
  return kExitFailure;
}

// After a format that failed: where the description is, when the unit no
// longer gives it.
void SayWhereTheDescriptionIs(Session& session, const Description& d, std::ostream& err) {
  // Without a copy there is nothing to point to: either the format did not touch the description
  // or the user chose to lose it.
  if (d.copy.empty()) return;
  zaq::TB bytes;
  // A format can fail before it erases anything, for instance on impossible geometry. The unit
  // then still gives the same description, and telling the user to restore it would be misleading.
  if (ReadDescription(session, d.tableLoc, bytes) == 0 && bytes == d.bytes) return;
  err << "  the unit's description is kept in " << d.copy << "; once a table holds the PC files again, give it "
      << "back with:\n    " << GiveBackCommand(session, d.copy) << "\n";
}

// Command-line mistakes that CLI11's per-value checks cannot see; empty when
// there is none.
std::string CheckFormatOptions(const FormatOptions& o) {
  // Returns the first mistake found. The count is tested before the pairing, and both before
  // duplicates, so the message names the coarsest error.
  if (o.locs.size() > 255) return "--loc lists " + std::to_string(o.locs.size()) + " pages (at most 255)";
  if (!o.tempLocs.empty() && o.tempLocs.size() != o.locs.size())
    return "--temp-loc lists " + std::to_string(o.tempLocs.size()) + " locations for " +
           std::to_string(o.locs.size()) + " pages in --loc";
  // Each list is checked by itself: a set drops repeats, so 0x60,0x61,0x60 shrinks from 3 to 2 and
  // is refused. The same location in both lists is allowed, as that only places one page where
  // another number points.
  for (const auto* list : {&o.locs, &o.tempLocs})
    if (std::set<int>(list->begin(), list->end()).size() != list->size())
      return std::string(list == &o.locs ? "--loc" : "--temp-loc") + " names a location twice";
  if ((o.flags & 0x01) != 0 && o.fixedSize == 0)
    return "--flags bit 0x01 marks a fixed-size table: give its slot size with --fixed-size";
  return "";
}

// The order matters: the description is secured first, then the table is created, the Machine's
// old view is dropped, the description is written back, and only then is the result checked and
// shown. A failure at any of these steps up to the write-back returns without printing the
// geometry.
int Format(Session& session, const FormatOptions& o, std::ostream& out, std::ostream& err) {
  auto fat = LinkedFat(session);
  std::uint8_t formatVersion = static_cast<std::uint8_t>(o.formatVersion);
  std::uint8_t tableVersion = static_cast<std::uint8_t>(o.tableVersion);
  std::uint8_t flags = static_cast<std::uint8_t>(o.flags);
  zaq::TB locs(o.locs.begin(), o.locs.end());
  zaq::TB tempLocs = o.tempLocs.empty() ? locs : zaq::TB(o.tempLocs.begin(), o.tempLocs.end());
  std::int32_t dirs = o.dirs, files = o.files, fixedSize = o.fixedSize;
  std::int16_t userDirSize = static_cast<std::int16_t>(o.userDirSize);
  std::int16_t userFileSize = static_cast<std::int16_t>(o.userFileSize);
  Description d;
  // Done before interrupts are held, so Ctrl-C still works while the unit is only being read and a
  // copy is saved on the host.
  if (int status = PlanDescription(session, o, locs, tempLocs, d, err); status != kExitOk) return status;
  // From the erase to the description written back, Ctrl-C waits: a served
  // unit keeps every write at once.
  const InterruptsHeld held;
  zaq::Result r = 0;
  try {
    // Geometry beyond its fields is a run-time failure, raised before any write.
    r = fat->CreateEmpty(formatVersion, locs, tempLocs, dirs, files, tableVersion, flags, FromUtf8(o.key),
                         userDirSize, userFileSize, fixedSize);
  } catch (const zaq::RunTimeError& e) {
    // Caught here and not left to WithSession, because the user also has to be told where the
    // description is.
    const int status = RunTimeFailure(e, err, "formatting a file table at " + LocList(tempLocs));
    SayWhereTheDescriptionIs(session, d, err);
    return status;
  }
  // The Machine's own table object holds what it read before the format.
  if (auto pc = session.Machine().PCFiles()) pc->Invalidate();
  // Tested after the Machine's table was invalidated, since a format that failed part way may have
  // erased pages as well.
  if (r != 0) {
    const int status = session.Fail(r, err, "formatting a file table at " + LocList(tempLocs));
    SayWhereTheDescriptionIs(session, d, err);
    return status;
  }
  if (!d.copy.empty()) {
    if (int status = WriteBack(session, *fat, d, err); status != kExitOk) return status;
  } else if (d.erased) {
    err << "zaqctl: note: the unit's description (" << ToUtf8(kDescriptionPath)
        << ") is erased with its table; until it is given back (zaqctl --describe FILE files put FILE "
           "/PCInfo/PCInfo.txt), zaqctl reaches the unit with --describe FILE\n";
  }
  // The check and the document come after the write-back, so a description that was put back is
  // listed among the files and included in the integrity check.
  const Verdict verdict = CheckPacking(*fat, session);
  // The table is reported at the place its header was written, which differs from its page number
  // when --temp-loc is given.
  Json j = GeometryJson(tempLocs[0], fat->Model(), verdict);
  j["change"] = ChangeState(*fat);
  Emit(j, session, out);
  return kExitOk;
}

}  // namespace

// Only registers the commands; the work is done in the callbacks once the line has been parsed.
// `context` is captured by reference, so it has to outlive the application object.
void AddFatCommands(CLI::App& app, Context& context) {
  auto* fat = app.add_subcommand("fat", "file tables at a location: show one, format one (current format, or the "
                                        "legacy flat table with --legacy / format-legacy)");
  fat->require_subcommand(1);
  fat->footer(
      "Examples:\n"
      "  zaqctl --unit my.zaqunit fat show --loc 0x30\n"
      "  zaqctl --unit my.zaqunit fat format --loc 0x60,0x61 --dirs 16 --files 64 --yes");

  auto* show = fat->add_subcommand(
      "show", "load the file table whose header page is at a location and show its geometry, "
              "folders, files and integrity (the key text is never shown)");
  // CLI11 stores the value while parsing, after this function has returned. The shared pointer
  // captured by the callback keeps it alive until then; a local variable would be gone. The other
  // options of this group are held the same way.
  auto loc = std::make_shared<int>(0);
  show->add_option("--loc", *loc, "location of the table's header page")
      ->required()
      ->transform(NumberIn(0, 255));
  auto legacyShow = std::make_shared<bool>(false);
  show->add_flag("--legacy", *legacyShow,
                 "the table is a legacy flat table (a unit of the legacy generation keeps its PC files in one "
                 "at location 8): its files with their place and size, and the free room");
  show->footer(
      "Example:\n"
      "  zaqctl --unit my.zaqunit fat show --loc 0x30\n"
      "  zaqctl --unit my.zaqunit --json fat show --loc 48\n"
      "  zaqctl --unit demo-legacy fat show --loc 8 --legacy");
  show->callback([&context, loc, legacyShow] {
    context.WithSession([&](Session& session) {
      const auto at = static_cast<std::uint8_t>(*loc);
      return *legacyShow ? legacy::Show(session, at, *context.out, *context.err)
                         : Show(session, at, *context.out, *context.err);
    });
  });

  auto* formatLegacy = fat->add_subcommand(
      "format-legacy", "write an empty legacy flat table at a location (the data area is not erased; its files "
                       "are no longer listed)");
  auto legacyLoc = std::make_shared<int>(0);
  auto legacyYes = std::make_shared<bool>(false);
  formatLegacy->add_option("--loc", *legacyLoc, "location of the table")->required()->transform(NumberIn(0, 255));
  formatLegacy->add_flag("--yes", *legacyYes, "required: the table's files are lost");
  formatLegacy->footer("Example:\n  zaqctl --unit my-legacy.zaqunit fat format-legacy --loc 8 --yes");
  formatLegacy->callback([&context, legacyLoc, legacyYes] {
    // Refused before a session is opened, so a line without --yes does not even contact the unit.
    if (!*legacyYes) {
      *context.err << "zaqctl fat format-legacy: this empties the table at location " << *legacyLoc
                   << "; nothing was changed. Add --yes to format.\n";
      context.status = kExitUsage;
      return;
    }
    // Named before the session runs, so a format that writes and then fails is still recorded with
    // its location.
    context.Changed("file table", "location " + std::to_string(*legacyLoc));
    context.WithSession([&](Session& session) {
      return legacy::Format(session, static_cast<std::uint8_t>(*legacyLoc), *context.out, *context.err);
    });
  });

  auto* format = fat->add_subcommand(
      "format", "erase locations and write an empty file table there (its root folder only)");
  auto o = std::make_shared<FormatOptions>();
  format->add_option("--loc", o->locs,
                     "page numbers of the table, header page first (comma-separated); the pages are "
                     "written at these locations unless --temp-loc is given")
      ->required()
      ->delimiter(',')
      ->transform(NumberIn(0, 255));
  format->add_option("--temp-loc", o->tempLocs,
                     "locations to write the pages at, one for each page of --loc (default: the "
                     "page numbers themselves); the pages still refer to each other by page number")
      ->delimiter(',')
      ->transform(NumberIn(0, 255));
  format->add_option("--dirs", o->dirs, "number of folder slots (the root folder takes one)")
      ->required()
      ->transform(NumberIn(1, 65535));
  format->add_option("--files", o->files, "number of file slots")->required()->transform(NumberIn(1, 65535));
  format->add_option("--fixed-size", o->fixedSize,
                     "slot size in bytes of a fixed-size table (0: a variable-size table)")
      ->transform(NumberIn(0, 65535))
      ->capture_default_str();
  format->add_option("--user-file-size", o->userFileSize, "bytes of caller data in each file entry")
      ->transform(NumberIn(0, 200))
      ->capture_default_str();
  format->add_option("--user-dir-size", o->userDirSize, "bytes of caller data in each folder entry")
      ->transform(NumberIn(0, 223))
      ->capture_default_str();
  format->add_option("--key", o->key,
                     "key text the table's encrypted files are sealed with (at most 15 "
                     "Windows-1252 characters; stored in the table, never shown)")
      ->check(
          [](const std::string& key) -> std::string {
            // The conversion there and back shows whether Windows-1252 can hold the text, since a
            // character it lacks does not come back the same. The length is measured on the
            // converted text: an "é" takes two bytes in UTF-8 but one here, so 15 of them are
            // accepted.
            const std::string cp1252 = FromUtf8(key);
            if (ToUtf8(cp1252) != key) return "the key text has characters that Windows-1252 cannot hold";
            if (cp1252.size() > kKeyChars)
              return "the key text has " + std::to_string(cp1252.size()) + " characters (at most 15)";
            return "";
          },
          "at most 15 characters", "TEXT");
  format->add_option("--format-version", o->formatVersion, "page format version written in each page header")
      ->transform(NumberIn(0, 255))
      ->capture_default_str();
  format->add_option("--table-version", o->tableVersion, "table format version written in the table header")
      ->transform(NumberIn(0, 255))
      ->capture_default_str();
  format->add_option("--flags", o->flags, "table flags (bit 0x01, fixed-size, is set by --fixed-size)")
      ->transform(NumberIn(0, 255))
      ->capture_default_str();
  format->add_flag("--yes", o->yes, "erase the locations: required, as formatting destroys what is there");
  format->add_flag("--erase-description", o->eraseDescription,
                   "erase the unit's description (\\PCInfo\\PCInfo.txt) with the PC file table that holds it; "
                   "without it, formatting that table in its place keeps the description (a copy in the host "
                   "folder's Descriptions, written back into the new table), and formatting its pages elsewhere "
                   "is refused");
  format->footer(
      "Example:\n"
      "  zaqctl --unit my.zaqunit fat format --loc 0x60,0x61 --dirs 16 --files 64 --yes\n"
      "  zaqctl --unit my.zaqunit fat format --loc 0x70 --dirs 4 --files 100 --fixed-size 512 --yes\n"
      "  zaqctl --unit my.zaqunit fat format --loc 0x60 --temp-loc 0x90 --dirs 8 --files 32 --yes\n"
      "  zaqctl --unit my.zaqunit fat format --loc 0x30,0x31,0x32 --dirs 32 --files 160 --yes   # keeps the "
      "description\n"
      "  zaqctl --unit my.zaqunit fat format --loc 0x30 --dirs 8 --files 32 --erase-description --yes");
  format->callback([&context, o] {
    // These mistakes come before the --yes test, so a wrong line is explained even when the
    // confirmation is missing too.
    if (const std::string why = CheckFormatOptions(*o); !why.empty()) {
      *context.err << "zaqctl fat format: " << why << "\n";
      context.status = kExitUsage;
      return;
    }
    // The warning and the change log name the locations that are erased, which are those of
    // --temp-loc when it is given.
    const std::vector<int>& written = o->tempLocs.empty() ? o->locs : o->tempLocs;
    if (!o->yes) {
      *context.err << "zaqctl fat format: this erases everything at location"
                   << (written.size() > 1 ? "s " : " ") << LocList(written)
                   << "; nothing was changed. Add --yes to format.\n";
      context.status = kExitUsage;
      return;
    }
    context.Changed("file table", (written.size() > 1 ? "locations " : "location ") + LocList(written));
    context.WithSession([&](Session& session) { return Format(session, *o, *context.out, *context.err); });
  });
}

}  // namespace zaqctl
