// SPDX-License-Identifier: Apache-2.0
// A file table on a blank simulated unit, with access to the table's own
// writers for the tests that check them one by one.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "zaq/fat/FAT.h"
#include "zaq/machine/Dummy.h"
#include "zaq/machine/Machine.h"
#include "zaq/services/HostObject.h"
#include "zaq/sim/SimUnit.h"

namespace zaq::testing {

class TestFat : public FAT {
 public:
  using FAT::m_;
  using FAT::pFileAddNotFixed;
  using FAT::WriteFileEntry;
  using FAT::WriteFileBitmap;
  using FAT::BuildDirEntry;
  using FAT::BuildFileEntry;
};

// The arguments of one CreateEmpty call; tests change what they need.
struct Geometry {
  std::uint8_t fatVersion = 1;
  TB loc{0x40};
  TB tempLoc;  // empty: same as loc
  std::int32_t nbDir = 10;
  std::int32_t nbFile = 20;
  std::uint8_t defVersion = 1;
  std::uint8_t flags = 0;
  std::string key;
  std::int16_t userDirSize = 0;
  std::int16_t userFileSize = 0;
  std::int32_t fixedFileSize = 0;
};

class FatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine = Dummy().CreateMachine();
    machine->Upgrade(host);
    machine->Protocole(unit);
    fat = NewFat();
  }
  void TearDown() override { machine->Destroy(); }

  std::shared_ptr<TestFat> NewFat() {
    auto table = std::make_shared<TestFat>();
    table->SetLink(machine);
    return table;
  }
  Result Create(Geometry g, TestFat& table) {
    TB temp = g.tempLoc.empty() ? g.loc : g.tempLoc;
    return table.CreateEmpty(g.fatVersion, g.loc, temp, g.nbDir, g.nbFile, g.defVersion, g.flags,
                             g.key, g.userDirSize, g.userFileSize, g.fixedFileSize);
  }
  Result Create(const Geometry& g) { return Create(g, *fat); }
  // Loads the table whose header page is at `loc` into a fresh object.
  std::shared_ptr<TestFat> Load(std::uint8_t loc, Result& result) {
    auto table = NewFat();
    result = table->ReadFromOne(loc);
    return table;
  }
  const std::vector<ErrorReport>& Reports() const { return host->Sink().Reports(); }
  std::vector<std::string> Members() const {
    std::vector<std::string> members;
    for (const auto& call : unit->Log()) members.push_back(call.member);
    return members;
  }
  int Writes() const {
    int writes = 0;
    for (const auto& call : unit->Log())
      if (call.member == "WWrite" || call.member == "Copy" || call.member == "CopyTBToZAQData") ++writes;
    return writes;
  }

  std::shared_ptr<DefaultUpgrade> host = std::make_shared<DefaultUpgrade>();
  std::shared_ptr<sim::SimUnit> unit = std::make_shared<sim::SimUnit>();
  std::shared_ptr<Machine> machine;
  std::shared_ptr<TestFat> fat;
};

}  // namespace zaq::testing
