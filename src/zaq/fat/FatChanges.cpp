// SPDX-License-Identifier: Apache-2.0
// Packing changes and what survives them being cut short.
//
// A packing change (deleting a file that is not the last, deleting a folder)
// is planned whole in memory, then written in this order: the change mark
// with the deleted slots cleared, the data moves, the page headers, the
// tables, the end marker. Until the tables go in, the old entries stand, so
// every file before the first cleared slot reads as it did; the change mark
// makes every load say that the table is damaged and which files may be.
//
// Before its first write the host keeps a record of the change in its own
// folder: every write after the mark, a moved block as the bytes it carries.
// Each write of the record lands the same bytes however far the change got,
// so replaying them all completes any change cut short. docs/FORMATS.md
// ("Packing cut short", "Change record") gives the order and the record.
#include <algorithm>

#include "zaq/fat/FAT.h"
#include "zaq/fat/FatFormat.h"
#include "zaq/frame/NumberText.h"
#include "zaq/frame/PCInfo.h"
#include "zaq/services/Tools.h"

namespace zaq {
namespace {

using namespace fatformat;

std::size_t U(std::int32_t value) { return static_cast<std::size_t>(value); }

constexpr char kRecordMagic[] = "ZAQ table change 1\n";
constexpr std::size_t kMaxNamed = 10;

// FNV-1a: the record's own check against a damaged file, not a seal.
std::uint32_t Checksum(const TB& bytes, std::size_t count) {
  std::uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 16777619u;
  return hash;
}

void Put(TB& out, std::uint32_t value, int bytes) {
  for (int b = bytes - 1; b >= 0; --b) out.push_back(static_cast<std::uint8_t>(value >> (8 * b)));
}

void PutBlock(TB& out, const TB& block, int lengthBytes) {
  Put(out, static_cast<std::uint32_t>(block.size()), lengthBytes);
  out.insert(out.end(), block.begin(), block.end());
}

// Reads a record front to back; every take is bounds-checked.
class Reader {
 public:
  explicit Reader(const TB& bytes, std::size_t end) : bytes_(bytes), end_(end) {}
  bool Take(int bytes, std::uint32_t& value) {
    if (end_ - at_ < static_cast<std::size_t>(bytes)) return false;
    value = 0;
    for (int b = 0; b < bytes; ++b) value = (value << 8) | bytes_[at_++];
    return true;
  }
  bool Block(int lengthBytes, std::uint32_t limit, TB& block) {
    std::uint32_t length = 0;
    if (!Take(lengthBytes, length) || length > limit || end_ - at_ < length) return false;
    block.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                 bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + length));
    at_ += length;
    return true;
  }
  bool AtEnd() const { return at_ == end_; }

 private:
  const TB& bytes_;
  std::size_t end_;
  std::size_t at_ = sizeof kRecordMagic - 1;
};

// While it lives, `other` stands in for the loaded model, so that the
// writers image it; the loaded model is back afterwards on every path.
class StandIn {
 public:
  StandIn(FatModel& loaded, FatModel& other) : loaded_(loaded), other_(other) { std::swap(loaded_, other_); }
  ~StandIn() { std::swap(loaded_, other_); }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

 private:
  FatModel& loaded_;
  FatModel& other_;
};

// Each byte of `unit` is that byte of `a` or of `b`: the header page lies
// somewhere between two images.
bool Between(const TB& unit, const TB& a, const TB& b) {
  if (unit.size() != a.size() || unit.size() != b.size()) return false;
  for (std::size_t i = 0; i < unit.size(); ++i)
    if (unit[i] != a[i] && unit[i] != b[i]) return false;
  return true;
}

}  // namespace

// ---- The steps of a change ----

TB FAT::HeaderRegion(FatModel& m) {
  TB image;
  bool built = false;
  if (&m == &m_) {
    built = HeaderPageImage(0, m_.Pages[0].HeaderAdr + m_.HeaderLen, image);
  } else {
    const StandIn standIn(m_, m);
    built = HeaderPageImage(0, m_.Pages[0].HeaderAdr + m_.HeaderLen, image);
  }
  Require(built, kRtInvalidCall, "FAT: the table header cannot be imaged");
  return image;
}

bool FAT::PlanSteps(DeletionPlan& plan, std::size_t firstPage, std::vector<ChangeStep>& steps) {
  const std::uint8_t headerLoc = m_.Pages[0].Loc;
  FatModel intent = m_;
  for (int slot : plan.deleted) intent.FileUsed[U(slot)] = false;
  ChangeStep mark;
  mark.loc = headerLoc;
  mark.adr = kEndAdr;
  mark.bytes = HeaderRegion(intent);
  mark.bytes.insert(mark.bytes.begin(), kChangeMark);
  steps.push_back(std::move(mark));
  for (const Move& run : CopyRuns(plan.moves)) {
    ChangeStep copy;
    copy.via = ChangeStep::Via::Copy;
    copy.loc = run.dstLoc;
    copy.adr = run.dstAdr;
    copy.copy = run;
    steps.push_back(std::move(copy));
  }
  // The page headers as the unit holds them: one that the change leaves
  // byte for byte the same (nothing moved into or out of its page) is not
  // written again.
  std::vector<TB> oldHeaders(m_.Pages.size());
  for (std::size_t p = std::max<std::size_t>(firstPage, 1); p < m_.Pages.size(); ++p)
    oldHeaders[p] = BuildPageHeader(static_cast<int>(p));
  // The new tables, written from the planned model.
  const StandIn standIn(m_, plan.planned);
  auto write = [&](ChangeStep::Via via, std::uint8_t loc, std::int32_t adr, TB bytes) {
    ChangeStep step;
    step.via = via;
    step.loc = loc;
    step.adr = adr;
    step.bytes = std::move(bytes);
    steps.push_back(std::move(step));
  };
  for (std::size_t p = std::max<std::size_t>(firstPage, 1); p < m_.Pages.size(); ++p)
    if (TB header = BuildPageHeader(static_cast<int>(p)); header != oldHeaders[p])
      write(ChangeStep::Via::WWrite, m_.Pages[p].Loc, 0, std::move(header));
  const std::int32_t tablesEnd =
      std::max(m_.DirAdr + m_.NbDir * m_.DirEntrySize, m_.FileAdr + m_.NbFile * m_.FileEntrySize);
  const std::int32_t from = firstPage == 0 ? 0 : m_.DirDescAdr + 6;
  TB image;
  if (HeaderPageImage(from, tablesEnd, image)) {
    write(ChangeStep::Via::WWrite, headerLoc, from, std::move(image));
  } else {
    // Tables apart from the header: each on its own, the bitmaps last.
    if (firstPage == 0) write(ChangeStep::Via::WWrite, headerLoc, 0, BuildPageHeader(0));
    write(ChangeStep::Via::Extended, m_.DirLoc, m_.DirAdr, BuildDirTable());
    write(ChangeStep::Via::Extended, m_.FileLoc, m_.FileAdr, BuildFileTable());
    const std::int32_t bitmapsEnd = m_.FileDescAdr + 6 + (m_.NbFile + 7) / 8;
    if (!HeaderPageImage(m_.DirDescAdr + 6, bitmapsEnd, image)) return false;
    write(ChangeStep::Via::WWrite, m_.Pages[0].HeaderLoc, m_.DirDescAdr + 6, std::move(image));
  }
  write(ChangeStep::Via::WWrite, headerLoc, kEndAdr, TB{kEndMarker});
  return true;
}

Result FAT::RunStep(const ChangeStep& step) {
  auto link = Link();
  TB bytes = step.bytes;
  switch (step.via) {
    case ChangeStep::Via::Copy:
      return link->Copy(0, 0, 0, 1, step.copy.dstLoc, step.copy.dstAdr, 1, step.copy.count, step.copy.srcLoc,
                        step.copy.srcAdr);
    case ChangeStep::Via::Extended:
      return link->Extend().CopyTBToZAQData(step.loc, step.adr, bytes, kDataLimit, false);
    case ChangeStep::Via::WWrite:
      break;
  }
  return link->WWrite(0, 0, 0, 1, step.loc, step.adr, 1, bytes);
}

// ---- The record ----

std::string FAT::UnitName() const {
  const Variant serial = MachineRef()->Info() ? MachineRef()->Info()->Value("SerialNumber") : Variant();
  if (serial.kind() == Variant::Kind::Bytes && !serial.AsBytes().empty()) return HexText(serial.AsBytes());
  return "unit";
}

std::string FAT::ChangeRecordPath() const {
  if (!IsLinked()) return {};
  const std::string app = MachineRef()->AppPath();
  if (app.empty()) return {};
  // The header page's location as loaded, else the one the table was given.
  const std::uint8_t loc = isRead_ && !m_.Pages.empty() ? m_.Pages[0].Loc : loc_;
  return app + "/Changes/" + UnitName() + "-" + HexText(TB{loc}) + ".zaqchange";
}

TB FAT::EncodeRecord(const ChangeRecord& record) {
  TB out(kRecordMagic, kRecordMagic + sizeof kRecordMagic - 1);
  Put(out, record.headerLoc, 1);
  PutBlock(out, TB(record.unit.begin(), record.unit.end()), 1);
  PutBlock(out, record.pageLocs, 1);
  for (const TB* header : {&record.oldHeader, &record.intentHeader, &record.finalHeader}) PutBlock(out, *header, 2);
  Put(out, static_cast<std::uint32_t>(record.steps.size()), 4);
  for (const ChangeStep& step : record.steps) {
    // A copy is replayed as the bytes it moved.
    Put(out, step.via == ChangeStep::Via::Extended ? 1 : 0, 1);
    Put(out, step.loc, 1);
    Put(out, static_cast<std::uint32_t>(step.adr), 2);
    PutBlock(out, step.bytes, 4);
  }
  Put(out, Checksum(out, out.size()), 4);
  return out;
}

bool FAT::DecodeRecord(const TB& bytes, ChangeRecord& record, std::string& why) {
  const std::size_t magic = sizeof kRecordMagic - 1;
  if (bytes.size() < magic + 4 || !std::equal(kRecordMagic, kRecordMagic + magic, bytes.begin())) {
    why = "it is not a record of a table change";
    return false;
  }
  const std::size_t end = bytes.size() - 4;
  std::uint32_t stored = 0;
  for (std::size_t i = end; i < bytes.size(); ++i) stored = (stored << 8) | bytes[i];
  if (stored != Checksum(bytes, end)) {
    why = "it is damaged (its check sum does not match)";
    return false;
  }
  Reader in(bytes, end);
  ChangeRecord r;
  std::uint32_t value = 0, count = 0;
  TB unit;
  bool ok = in.Take(1, value) && in.Block(1, 255, unit) && in.Block(1, 255, r.pageLocs);
  r.headerLoc = static_cast<std::uint8_t>(value);
  r.unit.assign(unit.begin(), unit.end());
  for (TB* header : {&r.oldHeader, &r.intentHeader, &r.finalHeader}) ok = ok && in.Block(2, 0xFFFF, *header);
  ok = ok && in.Take(4, count);
  for (std::uint32_t k = 0; ok && k < count; ++k) {
    ChangeStep step;
    std::uint32_t via = 0, loc = 0, adr = 0;
    ok = in.Take(1, via) && via <= 1 && in.Take(1, loc) && in.Take(2, adr) && in.Block(4, 0x10000, step.bytes);
    step.via = via == 1 ? ChangeStep::Via::Extended : ChangeStep::Via::WWrite;
    step.loc = static_cast<std::uint8_t>(loc);
    step.adr = static_cast<std::int32_t>(adr);
    if (ok) r.steps.push_back(std::move(step));
  }
  if (!ok || !in.AtEnd()) {
    why = "it does not parse";
    return false;
  }
  record = std::move(r);
  return true;
}

// ---- After a load ----

Result FAT::HeaderOnUnit(const ChangeRecord& record, TB& unit) {
  return Fetch(m_.Pages[0].Loc, 0, static_cast<std::int32_t>(record.oldHeader.size()), unit);
}

// The record is of the change this table was cut in: of its header page,
// which lies between the record's mark header and its final header.
bool FAT::Fits(const ChangeRecord& record, const TB& unit) const {
  return record.headerLoc == m_.Pages[0].Loc && Between(unit, record.intentHeader, record.finalHeader);
}

std::vector<std::string> FAT::PossiblyDamaged() const {
  std::vector<std::string> names;
  if (!CutShort()) return names;
  bool freeSeen = false;
  for (std::int32_t i = 0; i < m_.NbFile; ++i) {
    const bool used = m_.FileUsed[U(i)] && m_.Files[U(i)].Used;
    if (!used) {
      freeSeen = true;
      continue;
    }
    if (freeSeen && !ContinuesPrevious(m_, i)) names.push_back(FilePath(i));
  }
  return names;
}

std::string FAT::CutShortFault(const std::vector<std::string>& names) {
  std::string text = "a change of the table was cut short; ";
  if (names.empty()) return text + "no file of it may be damaged";
  text += "files that may be damaged: ";
  for (std::size_t i = 0; i < names.size() && i < kMaxNamed; ++i) text += (i == 0 ? "" : ", ") + names[i];
  if (names.size() > kMaxNamed) text += " and " + std::to_string(names.size() - kMaxNamed) + " more";
  return text;
}

void FAT::AfterLoad(bool& reload) {
  reload = false;
  const std::string path = ChangeRecordPath();
  const auto& files = *Tools().FileTools;
  if (path.empty() || !files.FileExists(path)) return;
  TB bytes;
  ChangeRecord record;
  std::string why;
  if (files.FullFileReadBin(path, bytes) != 0 || !DecodeRecord(bytes, record, why)) {
    if (cutShort_) changeNote_ = "the change record " + path + " cannot be used: " + (why.empty() ? "unreadable" : why);
    return;
  }
  if (record.headerLoc != m_.Pages[0].Loc) return;
  TB unit;
  if (HeaderOnUnit(record, unit) != 0) return;
  if (!cutShort_) {
    // The change ended, or never reached the unit: the record is spent. A
    // table that is neither (another unit of the same serial number) keeps it.
    if (unit == record.finalHeader || unit == record.oldHeader) files.FileDelete(path);
    return;
  }
  if (!Fits(record, unit)) {
    changeNote_ = "the change record " + path + " is of another change than the one this table was cut in";
    return;
  }
  if (!MachineRef()->CompletesCutChanges()) {
    changeNote_ = "this host's record " + path + " completes the change; the next command that changes the unit does";
    return;
  }
  if (ApplyRecord(record) != 0) return;
  files.FileDelete(path);
  changeNote_ = "a change of the table cut short was completed from the record " + path;
  reload = true;
}

Result FAT::ApplyRecord(const ChangeRecord& record) {
  // Nothing outside the table's own pages is ever written.
  for (const ChangeStep& step : record.steps) {
    const bool ours = std::any_of(m_.Pages.begin(), m_.Pages.end(), [&](const tFatPage& p) { return p.Loc == step.loc; });
    const bool wraps = step.adr == kEndAdr && step.loc == m_.Pages[0].Loc && step.bytes.size() <= 0x10000;
    // An extended transfer ends at the data limit at the latest.
    const std::size_t end = step.via == ChangeStep::Via::Extended ? U(kDataLimit) + 1 : 0x10000;
    if (!ours || step.bytes.empty() || (!(wraps && step.via == ChangeStep::Via::WWrite) && U(step.adr) + step.bytes.size() > end))
      return Fail(ZAQ_E_INCONSISTENT, "FAT: the change record writes outside the table");
  }
  for (const ChangeStep& step : record.steps)
    if (Result r = RunStep(step); r != 0) {
      loaded_.clear();
      return r;
    }
  loaded_.clear();
  return 0;
}

Result FAT::CompleteChange(const std::string& recordPath) {
  TB bytes;
  if (Result r = Tools().FileTools->FullFileReadBin(recordPath, bytes); r != 0)
    return Fail(r, "FAT:CompleteChange " + recordPath);
  return CompleteChange(bytes, recordPath);
}

Result FAT::CompleteChange(const TB& recordBytes, const std::string& source) {
  if (Result r = EnsureRead(); r != 0 && !(r == ZAQ_E_INCONSISTENT && isRead_)) return r;
  if (!CutShort()) return ZAQ_E_NO_FILE;
  ChangeRecord record;
  std::string why;
  if (!DecodeRecord(recordBytes, record, why)) return Fail(ZAQ_E_INCONSISTENT, "FAT:CompleteChange " + source + ": " + why);
  TB unit;
  {
    LoadScope scope(*this);
    if (Result r = HeaderOnUnit(record, unit); r != 0) return r;
  }
  if (!Fits(record, unit))
    return Fail(ZAQ_E_INCONSISTENT,
                "FAT:CompleteChange " + source + " is of another change than the one this table was cut in");
  if (Result r = ApplyRecord(record); r != 0) return r;
  isRead_ = false;
  const Result r = EnsureRead();
  changeNote_ = "a change of the table cut short was completed from the record " + source;
  return r;
}

}  // namespace zaq
