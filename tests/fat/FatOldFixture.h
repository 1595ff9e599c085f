// SPDX-License-Identifier: Apache-2.0
// A flat file table on a blank simulated unit, and a writer of raw table
// pages for the tests that start from what another program left.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "zaq/fat/FATOld.h"
#include "zaq/machine/Dummy.h"
#include "zaq/machine/Machine.h"
#include "zaq/services/HostObject.h"
#include "zaq/sim/SimUnit.h"

namespace zaq::testing {

constexpr std::uint8_t kFlatLoc = 8;

inline TB FlatBytes(std::size_t size, std::uint8_t seed) {
  TB data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(seed * 29 + i * 13 + i / 241);
  return data;
}

// One entry of a raw page: the name field is written as given, cut or
// padded with spaces to 10 bytes.
struct RawEntry {
  std::string name;
  std::int32_t adr, size;
};

class FatOldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine = Dummy().CreateMachine();
    machine->Upgrade(host);
    machine->Protocole(unit);
    table = NewTable();
  }
  void TearDown() override { machine->Destroy(); }

  std::shared_ptr<FATOld> NewTable() {
    auto t = std::make_shared<FATOld>();
    t->SetLink(machine);
    t->Loc(kFlatLoc);
    return t;
  }
  Result Create(FATOld& t, std::uint8_t loc = kFlatLoc) {
    std::uint8_t version = 0, defVersion = 0, flags = 0;
    TB locs{loc}, temp{loc};
    std::int32_t nbDir = 0, nbFile = 0, fixed = 0;
    std::int16_t userDir = 0, userFile = 0;
    return t.CreateEmpty(version, locs, temp, nbDir, nbFile, defVersion, flags, "", userDir, userFile, fixed);
  }
  Result Create() { return Create(*table); }
  Result Add(const std::string& path, const TB& data, FATOld* t = nullptr) {
    TB specific{1, 2, 3, 4}, copy = data;
    return (t ? *t : *table).AddFile(path, 0x20, specific, copy, std::string("info"));
  }
  TB Read(const std::string& name, Result* result = nullptr, FATOld* t = nullptr) {
    TB data;
    const Result r = (t ? *t : *table).ReadFileToTB(name, data);
    if (result != nullptr) *result = r;
    return data;
  }
  // A fresh object that loads the table from the unit.
  std::shared_ptr<FATOld> Reloaded(Result& result) {
    auto t = NewTable();
    result = t->ReadFat();
    return t;
  }
  // The names that enumeration hands out, in order; it stops at the last
  // entry, before the end of the enumeration, which is reported.
  static std::vector<std::string> Names(FATOld& t) {
    std::vector<std::string> names;
    if (t.GotoFirstFile("\\") != 0) return names;
    const auto& e = t.Entries();
    const bool empty = e.size() == 1 && e[0].Name.empty() && e[0].Adr == 0 && e[0].Size == 0;
    for (std::size_t i = 0; !empty && i < e.size(); ++i) {
      std::string name;
      EXPECT_EQ(t.GetNextFile(name), 0);
      names.push_back(name);
    }
    return names;
  }
  // Writes a table page by hand: signatures, version, entries, end byte.
  void PutPage(const std::vector<RawEntry>& entries, std::uint8_t version = 1) {
    TB image{0x50, 0x43, version};
    for (const RawEntry& e : entries) {
      image.push_back(0xAA);
      std::string name = e.name.substr(0, 10);
      name.resize(10, ' ');
      image.insert(image.end(), name.begin(), name.end());
      for (std::int32_t value : {e.adr, e.size}) {
        image.push_back(static_cast<std::uint8_t>(value & 0xFF));
        image.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
      }
    }
    image.push_back(0x00);
    unit->PokeBlock(kFlatLoc, 0, image);
    unit->PokeBlock(kFlatLoc, 0xFFFE, {0x50, 0x43});
  }
  const std::vector<ErrorReport>& Reports() const { return host->Sink().Reports(); }
  int Writes() const {
    int writes = 0;
    for (const auto& call : unit->Log())
      if (call.member == "WWrite" || call.member == "Copy" || call.member == "CopyTBToZAQData") ++writes;
    return writes;
  }
  std::vector<sim::SimUnit::Call> Calls(const std::string& member) const {
    std::vector<sim::SimUnit::Call> calls;
    for (const auto& call : unit->Log())
      if (call.member == member) calls.push_back(call);
    return calls;
  }

  std::shared_ptr<DefaultUpgrade> host = std::make_shared<DefaultUpgrade>();
  std::shared_ptr<sim::SimUnit> unit = std::make_shared<sim::SimUnit>();
  std::shared_ptr<Machine> machine;
  std::shared_ptr<FATOld> table;
};

}  // namespace zaq::testing
