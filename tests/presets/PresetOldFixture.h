// SPDX-License-Identifier: Apache-2.0
// The demo unit with legacy preset stores on locations it does not use
// (user presets 0x60-0x61, factory presets 0x68), a clock the test sets, and
// builders for preset buffers and raw slot headers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "MachineFixture.h"
#include "PresetFixture.h"
#include "zaq/services/ResultCodes.h"
#include "zaq/services/Tools.h"
#include "zaq/presets/PresetOld.h"
#include "zaq/vars/DSPVars.h"
#include "zaq/vars/DSPVarsFile.h"

namespace zaq::testing {

inline const TB kLegacyUserLocs{0x60, 0x61};
inline const TB kLegacyFactoryLocs{0x68};

// A slot header as another writer may leave it.
inline TB Header(const std::string& name, std::uint8_t folder) {
  TB h(256, 0);
  h[0] = 'K';
  h[1] = 'Z';
  h[2] = 'N';
  for (int i = 6; i < 12; ++i) h[static_cast<std::size_t>(i)] = 1;
  h[43] = static_cast<std::uint8_t>(name.size());
  std::copy(name.begin(), name.end(), h.begin() + 44);
  h[224] = folder;
  return h;
}

class PresetOldTest : public MachineTest {
 protected:
  void SetUp() override {
    UseDemo("demo");
    Tools().CZAQTime->SetClock([this] { return clock; });
    ASSERT_EQ(machine->ReadInfo(), 0);
    ASSERT_EQ(machine->ReadVars(), 0);
    ASSERT_EQ(machine->DSPVars()->GetGroupSize("Preset", groupSize, ramLoc, ramAdr), 0);
    for (int loc = 0x60; loc <= 0x6F; ++loc) ASSERT_TRUE(unit->IsErased(loc)) << "the demo unit uses " << loc;
    ASSERT_EQ(machine->ChoosePresetFat(0), 0);
    User().Loc(Variant::Bytes(kLegacyUserLocs));
    Factory().Loc(Variant::Bytes(kLegacyFactoryLocs));
    ASSERT_EQ(Format(User(), kLegacyUserLocs), 0);
    ASSERT_EQ(Format(Factory(), kLegacyFactoryLocs), 0);
    host->Sink().Clear();
    unit->ClearLog();
  }
  void TearDown() override {
    Tools().CZAQTime->SetClock({});
    if (!folder.empty()) std::filesystem::remove_all(folder);
    MachineTest::TearDown();
  }

  PresetOld& User() const { return dynamic_cast<PresetOld&>(*machine->UserPresets()); }
  PresetOld& Factory() const { return dynamic_cast<PresetOld&>(*machine->FactoryPresets()); }
  // A second legacy store object on the same machine, for what another
  // host would see of the same locations.
  std::shared_ptr<PresetOld> Store(const TB& locs) const {
    auto store = std::make_shared<PresetOld>();
    store->SetLink(machine);
    store->Loc(Variant::Bytes(locs));
    return store;
  }

  static Result Format(PresetOld& store, TB locs) {
    std::uint8_t version = 0, defVersion = 0, flags = 0;
    TB temp;
    std::int32_t nbDir = 0, nbFile = 0, fixed = 0;
    std::int16_t dirSize = 0, fileSize = 0;
    return store.CreateEmpty(version, locs, temp, nbDir, nbFile, defVersion, flags, dirSize, fileSize, fixed);
  }

  // What the first preset written into a location leaves there: formatting
  // alone erases the signature with everything else.
  void Sign(int loc) const {
    unit->Poke(loc, 0xFFFF, 0xAA);
    unit->Poke(loc, 0x0000, 0x44);
  }

  TB Values(int seed) const { return SeededValues(groupSize, seed); }
  TB Buffer(const TB& values, const std::string& factory, const Dates& d = {}) const {
    return PresetBuffer(*machine, values, factory, d);
  }
  Result Add(IPreset& store, const std::string& name, const TB& values, const std::string& factory = "Rock",
             const Dates& d = {}, bool useFactory = false) {
    TB buffer = Buffer(values, factory, d);
    TB specific{0, 0, 0, 0};
    return store.AddPresetFromBuffer(buffer, name, useFactory, 0, specific);
  }
  // The folders in use, the store read first if it has not been.
  std::vector<std::string> FolderNames(PresetOld& store) const {
    if (!store.IsRead()) {
      EXPECT_EQ(store.ReadFat(), 0);
    }
    std::vector<std::string> names;
    for (const tPresetFolder& f : store.Folders())
      if (!f.Free) names.push_back(f.Name);
    return names;
  }
  // Every byte of the given locations, to show that nothing was written.
  std::vector<TB> Memory(const TB& locs) const {
    std::vector<TB> memory;
    for (const std::uint8_t loc : locs) memory.push_back(unit->PeekBlock(loc, 0, sim::SimUnit::kLocationSize));
    return memory;
  }
  int Calls(const std::string& member) const {
    int n = 0;
    for (const auto& call : unit->Log())
      if (call.member == member) ++n;
    return n;
  }
  const std::string& Folder() {
    if (folder.empty()) {
      folder =
          (std::filesystem::temp_directory_path() / ("zaq-presetold-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name()))
              .string();
      std::filesystem::remove_all(folder);
      std::filesystem::create_directories(folder);
    }
    return folder;
  }

  ZAQDateTime clock{2024, 3, 5, 6, 7, 8};
  std::int32_t groupSize = 0, ramAdr = 0;
  std::uint8_t ramLoc = 0;
  std::string folder;
};

}  // namespace zaq::testing
