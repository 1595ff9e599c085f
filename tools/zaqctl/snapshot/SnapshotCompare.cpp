// SPDX-License-Identifier: Apache-2.0
#include "zaqctl/snapshot/SnapshotCompare.h"

#include <sodium.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "zaq/fat/FAT.h"
#include "zaq/services/Tools.h"
#include "zaqctl/output/Text.h"
#include "zaqctl/snapshot/SnapshotTake.h"

namespace zaqctl {
namespace {

using Items = std::map<std::string, std::string>;
using Differences = std::vector<SnapshotDifference>;
// The item paths a comparison in the unit's terms took in hand; every other
// item is compared byte by byte.
using Used = std::set<std::string>;

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

const std::string* Find(const Items& items, const std::string& path) {
  const auto it = items.find(path);
  return it == items.end() ? nullptr : &it->second;
}

// "NAME = HEX BYTES" lines, in their order.
using Values = std::vector<std::pair<std::string, std::string>>;

Values ValuesOf(const std::vector<std::string>& lines, std::size_t from = 0) {
  Values values;
  for (std::size_t i = from; i < lines.size(); ++i) {
    const std::size_t at = lines[i].find(" = ");
    if (at == std::string::npos || at == 0) continue;
    values.emplace_back(lines[i].substr(0, at), lines[i].substr(at + 3));
  }
  return values;
}

// The variables of `a` and `b` that differ, in the order of `a`, then those
// of `b` alone.
void CompareValues(const Values& a, const Values& b, const std::string& area, const std::string& subject,
                   Differences& out) {
  std::map<std::string, std::string> inB(b.begin(), b.end());
  std::set<std::string> inA;
  for (const auto& [name, value] : a) {
    inA.insert(name);
    const auto other = inB.find(name);
    if (other == inB.end())
      out.push_back({area, subject, name, "removed", value, ""});
    else if (other->second != value)
      out.push_back({area, subject, name, "changed", value, other->second});
  }
  for (const auto& [name, value] : b)
    if (inA.count(name) == 0) out.push_back({area, subject, name, "added", "", value});
}

// ---- presets ----

struct PresetItems {
  std::string base;
  Values values;
  const std::string* file = nullptr;  // its preset file
};

// The presets of a snapshot by path, from its preset-values items.
std::map<std::string, PresetItems> PresetsOf(const Items& items, Used& used) {
  std::map<std::string, PresetItems> presets;
  const std::string prefix = "preset-values/";
  for (auto it = items.lower_bound(prefix); it != items.end() && it->first.rfind(prefix, 0) == 0; ++it) {
    const std::vector<std::string> lines = LinesOf(it->second);
    if (lines.size() < 2 || lines[0].rfind("preset = ", 0) != 0 || lines[0].size() == 9 ||
        lines[1].rfind("base = ", 0) != 0)
      continue;
    PresetItems p{lines[1].substr(7), ValuesOf(lines, 2), nullptr};
    std::string stem = it->first.substr(prefix.size());
    stem = stem.substr(0, stem.size() - std::min<std::size_t>(stem.size(), 4));  // ".txt"
    const std::string file = "presets/" + stem + ".$$$";
    p.file = Find(items, file);
    // A path named twice: the second is compared as the bytes it is.
    if (!presets.emplace(lines[0].substr(9), std::move(p)).second) continue;
    used.insert(it->first);
    used.insert(file);
  }
  return presets;
}

void ComparePresets(const Items& a, const Items& b, Used& used, Differences& out) {
  const auto pa = PresetsOf(a, used), pb = PresetsOf(b, used);
  bool same = true;
  for (const auto& [path, p] : pa) {
    const auto other = pb.find(path);
    if (other == pb.end()) {
      out.push_back({"presets", path, "", "removed", "", ""});
      same = false;
      continue;
    }
    const std::size_t before = out.size();
    if (p.base != other->second.base) out.push_back({"presets", path, "base", "changed", p.base, other->second.base});
    CompareValues(p.values, other->second.values, "presets", path, out);
    const bool filesDiffer = (p.file == nullptr) != (other->second.file == nullptr) ||
                             (p.file != nullptr && *p.file != *other->second.file);
    if (out.size() == before && filesDiffer) out.push_back({"presets", path, "file", "changed", "", ""});
    same = same && out.size() == before;
  }
  for (const auto& [path, p] : pb)
    if (pa.count(path) == 0) {
      out.push_back({"presets", path, "", "added", "", ""});
      same = false;
    }
  // The same presets, listed in another order or with other flags.
  const std::string list = "presets/PresetList.$$$";
  used.insert(list);
  const std::string *listA = Find(a, list), *listB = Find(b, list);
  if (same && ((listA == nullptr) != (listB == nullptr) || (listA != nullptr && *listA != *listB)))
    out.push_back({"presets", "", "list", "changed", "", ""});
}

// ---- tables ----

// The entries of a line file by name ("input entry 3", "scheduled entry 5").
Values EntriesOf(const std::string* text, bool actions) {
  Values entries;
  if (text == nullptr) return entries;
  std::string list = actions ? "input" : "scheduled";
  std::size_t n = 0;
  for (const std::string& line : LinesOf(*text)) {
    if (actions && (line == "# inputs" || line == "# outputs")) {
      list = line == "# inputs" ? "input" : "output";
      n = 0;
      continue;
    }
    if (actions && line.empty()) continue;
    entries.emplace_back(list + " entry " + std::to_string(++n), line);
  }
  return entries;
}

void CompareTable(const Items& a, const Items& b, const std::string& item, const std::string& area, Used& used,
                  Differences& out) {
  used.insert(item);
  const std::string *ta = Find(a, item), *tb = Find(b, item);
  if (ta == nullptr && tb == nullptr) return;
  if (ta == nullptr || tb == nullptr) {
    out.push_back({area, "", "", ta == nullptr ? "added" : "removed", "", ""});
    return;
  }
  const bool actions = area == "actions";
  Differences found;
  CompareValues(EntriesOf(ta, actions), EntriesOf(tb, actions), area, "", found);
  // The entry is the subject; its line the value.
  for (auto& d : found) {
    d.subject = d.name;
    d.name.clear();
    out.push_back(std::move(d));
  }
}

// ---- settings ----

void CompareSettings(const Items& a, const Items& b, Used& used, Differences& out) {
  std::set<std::string> stems;
  const std::string prefix = "settings/";
  for (const Items* items : {&a, &b})
    for (auto it = items->lower_bound(prefix); it != items->end() && it->first.rfind(prefix, 0) == 0; ++it) {
      const std::string& path = it->first;
      const std::size_t dot = path.rfind('.');
      const bool groupItem = path.find('/', prefix.size()) == std::string::npos && dot != std::string::npos &&
                             dot > prefix.size() && (path.substr(dot) == ".txt" || path.substr(dot) == ".set");
      if (groupItem) stems.insert(path.substr(0, dot));
    }
  for (const std::string& stem : stems) {
    used.insert(stem + ".txt");
    used.insert(stem + ".set");
    std::string group;
    if (!UnitName(stem.substr(prefix.size()), group)) group = stem.substr(prefix.size());
    group = ToUtf8(group);
    const std::string *ta = Find(a, stem + ".txt"), *tb = Find(b, stem + ".txt");
    const std::string *sa = Find(a, stem + ".set"), *sb = Find(b, stem + ".set");
    if ((ta == nullptr && sa == nullptr) || (tb == nullptr && sb == nullptr)) {
      out.push_back({"settings", group, "", ta == nullptr && sa == nullptr ? "added" : "removed", "", ""});
      continue;
    }
    const std::size_t before = out.size();
    CompareValues(ValuesOf(LinesOf(ta ? *ta : "")), ValuesOf(LinesOf(tb ? *tb : "")), "settings", group, out);
    if (out.size() == before && ((sa == nullptr) != (sb == nullptr) || (sa != nullptr && *sa != *sb)))
      out.push_back({"settings", group, "buffer", "changed", "", ""});
  }
}

// ---- passwords ----

// The plain table of a sealed image, wiped when it goes.
class Opened {
 public:
  Opened(const std::string& image, const std::string& key)
      : plain_(zaq::Tools().FileTools->DeCryptAndDeZip(zaq::TB(image.begin(), image.end()), key)) {}
  ~Opened() {
    if (!plain_.empty()) sodium_memzero(plain_.data(), plain_.size());
  }
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
  bool ok() const { return !plain_.empty(); }
  bool operator==(const Opened& other) const { return plain_ == other.plain_; }

 private:
  zaq::TB plain_;
};

void ComparePasswords(const Items& a, const Items& b, const std::string& key, Used& used, Differences& out) {
  used.insert("passwords.img");
  const std::string *ia = Find(a, "passwords.img"), *ib = Find(b, "passwords.img");
  if (ia == nullptr && ib == nullptr) return;
  if (ia == nullptr || ib == nullptr) {
    out.push_back({"passwords", "", "", ia == nullptr ? "added" : "removed", "", ""});
    return;
  }
  if (*ia == *ib) return;
  const Opened pa(*ia, key), pb(*ib, key);
  if (!pa.ok() || !pb.ok()) {
    out.push_back({"passwords", "", "image", "changed", pa.ok() ? "" : "does not open with the table file key",
                   pb.ok() ? "" : "does not open with the table file key"});
    return;
  }
  if (!(pa == pb)) out.push_back({"passwords", "", "", "changed", "", ""});
}

// ---- files ----

struct Entry {
  std::string kind;  // "folder" or "file"
  std::string flags, specific;
};

std::vector<std::pair<std::string, Entry>> EntriesOfTable(const std::string* text) {
  std::vector<std::pair<std::string, Entry>> entries;
  if (text == nullptr) return entries;
  for (const std::string& line : LinesOf(*text)) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
      const std::size_t tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    if (fields.size() < 2 || (fields[0] != "folder" && fields[0] != "file")) continue;
    Entry e{fields[0], fields.size() > 2 ? fields[2] : "", fields.size() > 3 ? fields[3] : ""};
    entries.emplace_back(fields[1], e);
  }
  return entries;
}

std::string UnitPathShown(const std::string& item) {
  std::string path;
  return UnitPathOfItem(item, path) ? ToUtf8(path) : item;
}

// Two files stored sealed hold the same text when both open, with the key
// text of either side's table, to the same plain bytes (a new seal of the
// same text gives other bytes).
bool SameSealed(const std::string& flags, const std::string& a, const std::string& b,
                const std::vector<std::string>& keys) {
  if (flags.empty() || (std::stoi(flags) & zaq::kFileFlagEncrypted) == 0) return false;
  for (const std::string& key : keys) {
    if (key.empty()) continue;
    const Opened pa(a, key), pb(b, key);
    if (pa.ok() && pb.ok()) return pa == pb;
  }
  return false;
}

bool Decimal(const std::string& text) {
  return !text.empty() && text.size() <= 3 && std::all_of(text.begin(), text.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
}

void CompareFiles(const Snapshot& sa, const Snapshot& sb, Used& used, Differences& out) {
  const Items &a = sa.items, &b = sb.items;
  const auto ea = EntriesOfTable(Find(a, "files.lines")), eb = EntriesOfTable(Find(b, "files.lines"));
  used.insert("files.lines");
  for (const auto* entries : {&ea, &eb})
    for (const auto& [item, e] : *entries)
      if (e.kind == "file") used.insert(item);
  std::map<std::string, Entry> inB(eb.begin(), eb.end());
  std::set<std::string> inA;
  for (const auto& [item, e] : ea) {
    inA.insert(item);
    const std::string shown = UnitPathShown(item);
    const auto other = inB.find(item);
    if (other == inB.end() || other->second.kind != e.kind) {
      out.push_back({"files", shown, e.kind, "removed", "", ""});
      if (other != inB.end()) out.push_back({"files", shown, other->second.kind, "added", "", ""});
      continue;
    }
    if (e.kind != "file") continue;
    const std::string *da = Find(a, item), *db = Find(b, item);
    const bool sealedSame = da != nullptr && db != nullptr && e.flags == other->second.flags && Decimal(e.flags) &&
                            SameSealed(e.flags, *da, *db, {sa.fileKey, sb.fileKey});
    if (((da == nullptr) != (db == nullptr) || (da != nullptr && *da != *db)) && !sealedSame)
      out.push_back({"files", shown, "contents", "changed", da ? std::to_string(da->size()) + " bytes" : "",
                     db ? std::to_string(db->size()) + " bytes" : ""});
    if (e.flags != other->second.flags) out.push_back({"files", shown, "flags", "changed", e.flags, other->second.flags});
    if (e.specific != other->second.specific)
      out.push_back({"files", shown, "specific", "changed", e.specific, other->second.specific});
  }
  for (const auto& [item, e] : eb)
    if (inA.count(item) == 0) out.push_back({"files", UnitPathShown(item), e.kind, "added", "", ""});
}

// ---- the rest ----

void CompareOthers(const Items& a, const Items& b, const Used& used, Differences& out) {
  for (const auto& [path, bytes] : a) {
    if (used.count(path) > 0) continue;
    const std::string* other = Find(b, path);
    if (other == nullptr) out.push_back({"items", path, "", "removed", "", ""});
    else if (*other != bytes) out.push_back({"items", path, "", "changed", "", ""});
  }
  for (const auto& [path, bytes] : b)
    if (used.count(path) == 0 && Find(a, path) == nullptr) out.push_back({"items", path, "", "added", "", ""});
}

void CompareIdentity(const Json& a, const Json& b, Differences& out) {
  for (const char* key : {"product", "project_type", "serial", "generation", "versions"}) {
    const Json va = a.is_object() && a.contains(key) ? a[key] : Json(nullptr);
    const Json vb = b.is_object() && b.contains(key) ? b[key] : Json(nullptr);
    if (va == vb) continue;
    const auto text = [](const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); };
    out.push_back({"identity", "", key, "changed", text(va), text(vb)});
  }
}

}  // namespace

std::vector<SnapshotDifference> CompareSnapshots(const Snapshot& a, const Snapshot& b, const std::string& tableKey) {
  Differences out;
  Used used;
  CompareIdentity(a.unit, b.unit, out);
  ComparePresets(a.items, b.items, used, out);
  CompareTable(a.items, b.items, "actions.lines", "actions", used, out);
  CompareTable(a.items, b.items, "schedule.lines", "schedule", used, out);
  CompareSettings(a.items, b.items, used, out);
  ComparePasswords(a.items, b.items, tableKey, used, out);
  CompareFiles(a, b, used, out);
  CompareOthers(a.items, b.items, used, out);
  return out;
}

std::string DifferenceText(const SnapshotDifference& d, const std::string& aName, const std::string& bName) {
  std::string subject;
  if (d.area == "identity") subject = "the unit's " + d.name;
  else if (d.area == "presets") subject = d.subject.empty() ? "the list of presets (order or flags)" : "preset " + d.subject;
  else if (d.area == "actions" || d.area == "schedule")
    subject = d.subject.empty() ? (d.area == "actions" ? "the action table" : "the scheduler") : d.subject;
  else if (d.area == "settings") subject = "settings group " + d.subject;
  else if (d.area == "passwords") subject = "the password table";
  else if (d.area == "files") subject = d.name + " " + d.subject;
  else subject = "item " + d.subject;
  std::string part;
  if (d.area == "presets" && !d.subject.empty() && !d.name.empty())
    part = d.name == "base" ? ", its factory base" : d.name == "file" ? ", its preset file (header, dates or flags)"
                                                                        : ", variable " + d.name;
  if (d.area == "settings" && !d.name.empty())
    part = d.name == "buffer" ? ", its buffer" : ", variable " + d.name;
  if (d.area == "files" && d.change == "changed") {
    subject = "file " + d.subject;
    part = ", its " + d.name;
  }
  if (d.area == "passwords" && d.change == "changed")
    return d.name == "image" ? "the password image does not open with the table file key (in " +
                                   (d.a.empty() ? bName : d.b.empty() ? aName : aName + " and " + bName) + ")"
                             : "the password table differs";
  if (d.change != "changed") return subject + part + ": only in " + (d.change == "added" ? bName : aName);
  if (d.a.empty() && d.b.empty()) return subject + part + " differs";
  return subject + part + ": " + (d.a.empty() ? "-" : d.a) + " -> " + (d.b.empty() ? "-" : d.b);
}

Json DifferenceJson(const SnapshotDifference& d, const std::string& aName, const std::string& bName) {
  return {{"area", d.area},
          {"subject", TextOrNull(d.subject)},
          {"name", TextOrNull(d.name)},
          {"change", d.change},
          {"a", TextOrNull(d.a)},
          {"b", TextOrNull(d.b)},
          {"text", DifferenceText(d, aName, bName)}};
}

}  // namespace zaqctl
