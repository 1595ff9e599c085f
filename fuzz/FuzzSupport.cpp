// SPDX-License-Identifier: Apache-2.0
#include "FuzzSupport.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <cstdlib>
#include <new>

#include "zaq/demo/DemoUnits.h"
#include "zaq/frame/IFAT.h"
#include "zaq/machine/Dummy.h"
#include "zaq/frame/PCInfo.h"
#include "zaq/services/ResultCodes.h"
#include "zaq/services/RunTimeError.h"

namespace zaq::fuzz {

// Common ground for fuzz targets: it turns an input into changes to a simulated unit, puts a
// Machine on that unit and checks what the component promises. Parts splits the input,
// ApplyPatches writes the patch parts into the unit and hands back the rest, and Call runs an
// entry point and judges what it throws. UnitSnapshot records a prepared unit, and Restore brings
// it back to that state. A broken promise ends in Broken, which prints this string when it is set,
// so it has to be filled before the component is called.
std::string currentInput;

void Broken(const std::string& what) {
  std::fprintf(stderr, "contract broken: %s\n", what.c_str());
  if (!currentInput.empty()) std::fprintf(stderr, "input: %s\n", currentInput.c_str());
  std::fflush(stderr);
  std::abort();
}

// Returns true when the body ran to its end and false when it threw RunTimeError or ran out of
// memory, so a caller knows whether its outputs may be checked. Other exceptions end the process
// in Broken, which is why no return follows them. The bad_alloc handler must stay ahead of the one
// for std::exception, its base class.
bool Call(const char* name, const std::function<void()>& body) {
  try {
    body();
    return true;
  } catch (const RunTimeError&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::exception& e) {
    Broken(std::string(name) + " let an exception out: " + e.what());
  } catch (...) {
    Broken(std::string(name) + " let an unknown exception out");
  }
}

// N separators give N + 1 parts, and empty input gives one empty part, so the result is never
// empty.
std::vector<std::string> Parts(const std::uint8_t* data, std::size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = all.find(kSeparator, start);
    if (at == std::string_view::npos) {
      parts.emplace_back(all.substr(start));
      return parts;
    }
    parts.emplace_back(all.substr(start, at - start));
    start = at + kSeparator.size();
  }
}

// Undoes Parts. A part that itself contains the separator is split there the next time.
std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += kSeparator;
    out += parts[i];
  }
  return out;
}

// Unlike Parts, an empty part gives no lines. A final newline does give an empty last line: "a\n"
// becomes "a" and "".
std::vector<std::string> Lines(const std::string& part) {
  std::vector<std::string> lines;
  if (part.empty()) return lines;
  std::size_t start = 0;
  for (std::size_t at; (at = part.find('\n', start)) != std::string::npos; start = at + 1)
    lines.push_back(part.substr(start, at - start));
  lines.push_back(part.substr(start));
  return lines;
}

// Patches are applied in input order, so a later one overwrites an earlier one. A part too short
// for its header is not dropped but returned with the rest.
std::vector<std::string> ApplyPatches(sim::SimUnit& unit, const std::vector<std::string>& parts) {
  std::vector<std::string> rest;
  for (const std::string& part : parts) {
    // Without the cast, a char of 0x80 or more could turn negative and spoil the address built
    // from it.
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(part[i]); };
    if (part.size() >= 4 && part[0] == 'M') {
      // At most one location's worth: a longer part wraps onto its own start.
      const std::size_t count = std::min<std::size_t>(part.size() - 4, sim::SimUnit::kLocationSize);
      unit.PokeBlock(byte(1), byte(2) << 8 | byte(3), TB(part.begin() + 4, part.begin() + 4 + count));
    } else if (part.size() >= 3 && part[0] == 'I') {
      unit.SetInfoItem(static_cast<std::int16_t>(byte(1) << 8 | byte(2)), TB(part.begin() + 3, part.end()));
    } else {
      rest.push_back(part);
    }
  }
  return rest;
}

// The parts rebuild the location only where the stretches left out are already erased.
std::vector<std::string> LocationPatches(const sim::SimUnit& unit, std::uint8_t loc) {
  // One part for each stretch of written bytes; erased gaps of 32 bytes or
  // more are left out, and the byte at 0xFFFF is a part of its own.
  const TB bytes = unit.PeekBlock(loc, 0, 0xFFFF);
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (bytes[i] == 0xFF) {
      ++i;
      continue;
    }
    std::size_t end = i, gap = 0;
    // The end moves only on a written byte, so a closing gap stays out of the part. With bytes
    // written at 10 to 12 and at 20, the gap of 7 is bridged and one part covers 10 to 20, 11
    // bytes.
    for (std::size_t k = i; k < bytes.size() && gap < 32; ++k) {
      if (bytes[k] == 0xFF) {
        ++gap;
      } else {
        gap = 0;
        end = k + 1;
      }
    }
    parts.push_back(RangePatch(unit, loc, static_cast<std::int32_t>(i), static_cast<std::int32_t>(end - i)));
    i = end;
  }
  // The block above stops at 0xFFFE. This part is added even when its byte is erased.
  parts.push_back(RangePatch(unit, loc, 0xFFFF, 1));
  return parts;
}

// Writes the header ApplyPatches reads: location, then the address high byte first, so the address
// must fit 16 bits.
std::string RangePatch(const sim::SimUnit& unit, std::uint8_t loc, std::int32_t adr, std::int32_t count) {
  const TB bytes = unit.PeekBlock(loc, adr, count);
  return std::string{'M', static_cast<char>(loc), static_cast<char>(adr >> 8), static_cast<char>(adr & 0xFF)} +
         std::string(bytes.begin(), bytes.end());
}

std::string ItemPatch(std::int16_t item, const TB& value) {
  // Going through the unsigned type keeps a negative item intact: -2 is stored as FF FE and read
  // back as -2.
  const auto number = static_cast<std::uint16_t>(item);
  return std::string{'I', static_cast<char>(number >> 8), static_cast<char>(number & 0xFF)} +
         std::string(value.begin(), value.end());
}

// The preparation runs before anything is recorded, so its changes belong to the state Restore
// returns to. Only locations that are not erased are kept, in ascending order, and Restore relies
// on that order.
UnitSnapshot::UnitSnapshot(const std::string& demoName, const std::function<void(sim::SimUnit&)>& prepare)
    : unit_(demo::MakeDemoUnit(demoName)) {
  if (!unit_) Broken("no demo unit " + demoName);
  if (prepare) prepare(*unit_);
  unit_->EnableLog(false);
  for (int loc = 0; loc < sim::SimUnit::kLocations; ++loc)
    if (!unit_->IsErased(loc)) locations_.emplace_back(loc, unit_->PeekBlock(loc, 0, sim::SimUnit::kLocationSize));
  items_ = unit_->InfoItems();
  virtualTable_ = unit_->VirtualTable();
}

void CutDemoDeletion(sim::SimUnit& unit, const std::string& app) {
  // The Machine borrows the unit for the one change.
  auto machine = MachineOn(std::shared_ptr<sim::SimUnit>(&unit, [](sim::SimUnit*) {}));
  machine->AppPath(app);
  if (machine->ReadInfo() != 0) Broken("the demo unit is not identified");
  // Armed only after ReadInfo, so the two writes are counted from the deletion. The deletion's
  // result is ignored, since it is meant to be interrupted.
  unit.PowerCutAfterWrites(2);
  machine->PCFiles()->DeleteFolder("\\Logs");
  // The unit goes back to the caller with the deletion half done but no fault pending.
  unit.ClearFaults();
  machine->Destroy();
}

// Walks the locations and the recorded list side by side. A recorded location is rewritten whole,
// one written since is erased, and one still erased is left alone.
void UnitSnapshot::Restore() const {
  std::size_t next = 0;
  for (int loc = 0; loc < sim::SimUnit::kLocations; ++loc) {
    if (next < locations_.size() && locations_[next].first == loc) {
      unit_->PokeBlock(loc, 0, locations_[next++].second);
    } else if (!unit_->IsErased(loc)) {
      unit_->EraseLocation(loc);
    }
  }
  if (unit_->InfoItems() != items_) {
    // The numbers are copied out first, so that nothing is removed while the items are being
    // walked.
    std::vector<std::int16_t> items;
    for (const auto& [item, value] : unit_->InfoItems()) items.push_back(item);
    for (std::int16_t item : items) unit_->RemoveInfoItem(item);
    for (const auto& [item, value] : items_) unit_->SetInfoItem(item, value);
  }
  unit_->SetVirtualTable(virtualTable_);
  unit_->ClearFaults();
}

Result FuzzHost::Sink::SetError(const ReportingObject& source, Result& code, std::string& text) {
  Expect(code != 0, std::string(source.TypeName()) + " reported a failure with code 0: " + text);
  // For reading a reproducer: ZAQ_FUZZ_REPORTS=1 shows what the component reported.
  static const bool show = std::getenv("ZAQ_FUZZ_REPORTS") != nullptr;
  if (show) std::fprintf(stderr, "report: %s %s %s\n", source.TypeName(), DescribeCode(code).c_str(), text.c_str());
  // The code goes back unchanged, so the component carries on with the failure it reported.
  return code;
}

// Names the first difference only, checking presence, result code, size and then bytes. Equal
// sizes are settled before the byte loop, which indexes both buffers by the length of one.
std::string Difference(const Listing& expected, const Listing& actual) {
  for (const auto& [path, read] : expected) {
    const auto found = actual.find(path);
    if (found == actual.end()) return path + " is missing";
    if (found->second.first != read.first)
      return path + " reads with " + DescribeCode(found->second.first) + " instead of " + DescribeCode(read.first);
    const TB& a = read.second;
    const TB& b = found->second.second;
    if (a.size() != b.size())
      return path + " reads " + std::to_string(b.size()) + " bytes instead of " + std::to_string(a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
      if (a[i] != b[i]) return path + " differs at byte " + std::to_string(i);
  }
  for (const auto& [path, read] : actual)
    if (expected.find(path) == expected.end()) return path + " was not there";
  return "no difference";
}

// Clears contents and info items, but does not reset the virtual table or pending faults as
// Restore does.
void Blank(sim::SimUnit& unit) {
  for (int loc = 0; loc < sim::SimUnit::kLocations; ++loc)
    if (!unit.IsErased(loc)) unit.EraseLocation(loc);
  std::vector<std::int16_t> items;
  for (const auto& [item, value] : unit.InfoItems()) items.push_back(item);
  for (std::int16_t item : items) unit.RemoveInfoItem(item);
}

// The machine is not identified yet: ReadInfo is left to the caller, as is Destroy.
std::shared_ptr<Machine> MachineOn(const std::shared_ptr<sim::SimUnit>& unit) {
  // Millions of calls: the log would only grow.
  unit->EnableLog(false);
  auto machine = Dummy().CreateMachine();
  machine->Upgrade(std::make_shared<FuzzHost>());
  machine->Protocole(unit);
  return machine;
}

std::shared_ptr<Machine> ReadyMachine(const std::shared_ptr<sim::SimUnit>& unit) {
  auto machine = MachineOn(unit);
  const Result identified = machine->ReadInfo();
  // ProjectType can be read from Info even after this result, and it selects the description to
  // add. That has to happen before ReadVars.
  if (identified == ZAQ_E_UNIDENTIFIED) {
    // A legacy unit keeps no description: the host adds what it knows.
    if (!machine->Info()->AddFromBuffer(demo::LegacyHostDescription(machine->Info()->Value("ProjectType").AsText())))
      Broken("the host description of the template unit does not parse");
  } else if (identified != 0) {
    Broken("the template unit does not identify: " + DescribeCode(identified));
  }
  if (Result r = machine->ReadVars(); r != 0) Broken("the template unit's variables do not load: " + DescribeCode(r));
  return machine;
}

// With loaded false the table may be half built, so unset positions are accepted and no value
// sizes are checked.
void CheckVarTable(DSPVars& vars, bool loaded) {
  const auto& list = vars.Vars();
  const auto& groups = vars.Groups();
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const tDspGroup& group = groups[g];
    std::int32_t size = 0;
    std::uint8_t loc = 0;
    std::int32_t adr = 0;
    Call("GetGroupSize", [&] { vars.GetGroupSize(group.Name, size, loc, adr); });
    // A load that stopped may leave positions unset; one that loaded has none.
    for (std::int16_t index : group.VarIdx)
      Expect((index < 0 && !loaded) || (index >= 0 && static_cast<std::size_t>(index) < list.size()),
             "a group lists a variable the table does not hold");
  }
  // A binary table may name two variables alike: a lookup finds one of them.
  std::map<std::string, int> named;
  // ReadValue goes by name, so for a name held twice it may read the other variable. The size
  // check is therefore kept to names counted once.
  for (const tDspVar& var : list) ++named[var.Name];
  for (const tDspVar& var : list) {
    TB value;
    std::uint8_t loc = 0;
    std::int32_t adr = 0;
    std::string name;
    if (loaded && var.Offset != DSPVars::kNoOffset) {
      Expect(var.Group >= 0 && static_cast<std::size_t>(var.Group) < groups.size(), "a placed variable is in no group");
      // A text table declares its groups' sizes, which need not cover the
      // variables laid in them: every reader of a group buffer checks.
      const tDspGroup& group = groups[static_cast<std::size_t>(var.Group)];
      // A negative declared size is raised to 0, as the cast would otherwise ask for a huge
      // buffer.
      const TB buffer(static_cast<std::size_t>(std::max<std::int32_t>(group.Size, 0)), 0x5A);
      if (Call("ReadValue", [&] { vars.ReadValue(buffer, var.Name, value); }) && named[var.Name] == 1)
        Expect(value.size() <= static_cast<std::size_t>(var.Size), "ReadValue gave more bytes than the variable's size");
    } else {
      // The group index cannot be relied on here, so a fixed buffer is used and only the
      // exceptions are judged.
      const TB buffer(64, 0);
      Call("ReadValue", [&] { vars.ReadValue(buffer, var.Name, value); });
    }
    Call("GetLocAdr", [&] { vars.GetLocAdr(var.Name, loc, adr); });
    Call("ReadDirectValue", [&] { vars.ReadDirectValue(var.Name, value); });
    Call("FindVarFromLocAdr", [&] { vars.FindVarFromLocAdr(static_cast<std::uint8_t>(var.Loc), var.Adr, name); });
  }
}

}  // namespace zaq::fuzz
