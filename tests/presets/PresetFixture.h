// SPDX-License-Identifier: Apache-2.0
// The demo unit with its two preset stores read from its description, and
// builders for preset buffers of its "Preset" group.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "MachineFixture.h"
#include "zaq/demo/DemoUnits.h"
#include "zaq/services/ResultCodes.h"
#include "zaq/services/Tools.h"
#include "zaq/presets/Preset.h"
#include "zaq/vars/DSPVars.h"
#include "zaq/vars/DSPVarsFile.h"

namespace zaq::testing {

// A factory store whose named presets have no readable values, as when the
// unit stops answering while the base of a user preset is fetched.
class FactoryWithUnreadable : public Preset {
 public:
  Result GetValues(const std::string& PresetName, TB& Vars, bool CheckPath) override {
    if (unreadable.count(Tools().FileTools->ExtractFileName(PresetName)) != 0)
      return RaiseError(ZAQ_E_LINK_FAULT, "no answer");
    return Preset::GetValues(PresetName, Vars, CheckPath);
  }
  std::set<std::string> unreadable;
};

// A read of the unit that fails, set up on the unit for its next transfer.
struct ReadFault {
  const char* what;
  std::function<void(sim::SimUnit&)> set;
  Result code;
};
inline const std::vector<ReadFault>& ReadFaults() {
  static const std::vector<ReadFault> faults = {
      {"one failed transfer", [](sim::SimUnit& u) { u.FailCall("CopyZAQDataToTB", 1, ZAQ_E_LINK_FAULT); },
       ZAQ_E_LINK_FAULT},
      {"a link that times out", [](sim::SimUnit& u) { u.SetTimeOut(true); }, ZAQ_E_LINK_TIMEOUT},
  };
  return faults;
}

// A backup that stops part way: `fault` sets it up and gives the store to
// back up; the run ends with `result`.
struct BackupStop {
  const char* what;
  std::function<IPreset&()> fault;
  Result result;
};

class RecordingProgress : public ProgressControl {
 public:
  void CallByName(const std::string& member, double percent) override { calls.emplace_back(member, percent); }
  std::vector<std::pair<std::string, double>> calls;
};

// The paths a store lists, in its order.
inline std::vector<std::string> Names(IPreset& store) {
  std::string list;
  std::int32_t count = 0;
  EXPECT_EQ(store.GetFileList(list, count), 0);
  std::vector<std::string> names;
  for (std::int32_t i = 0; i < count; ++i) {
    std::string name;
    Tools().Standard->GetFromStringList(list, name);
    names.push_back(name);
  }
  return names;
}

// Formats a store afresh with a demo table's geometry: it holds nothing.
inline void FormatPresetStore(IPreset& store, const demo::DemoTable& g) {
  std::uint8_t version = 1, defVersion = 1, flags = 0;
  TB loc = g.pages, temp = g.pages;
  std::int32_t nbDir = g.nbDir, nbFile = g.nbFile, fixed = g.fixedFileSize;
  std::int16_t dirSize = 0, fileSize = g.userFileSize;
  ASSERT_EQ(store.CreateEmpty(version, loc, temp, nbDir, nbFile, defVersion, flags, dirSize, fileSize, fixed), 0);
  ASSERT_TRUE(Names(store).empty());
}

// A preset's values, which must be there.
inline TB ValuesOf(IPreset& store, const std::string& name) {
  TB values;
  EXPECT_EQ(store.GetValues(name, values), 0) << name;
  return values;
}

struct Dates {
  std::string dateC = "01/02/2003", dateM = "04/05/2006", heureC = "07:08:09", heureM = "10:11:12";
};

// Group values that differ byte by byte from one seed to the next.
inline TB SeededValues(std::int32_t size, int seed) {
  TB values(static_cast<std::size_t>(size));
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint8_t>(seed * 37 + i * 11 + 1);
  return values;
}

// A preset buffer of `values` made on `machine`; records equal to `base`
// are flagged as the factory's (none when `base` is empty).
inline TB PresetBuffer(Machine& machine, const TB& values, const std::string& factory, const Dates& d = {},
                       const TB& base = {}) {
  auto header = std::make_shared<PresetHeaderInfo>();
  header->Factory = factory;
  header->DateC = d.dateC;
  header->DateM = d.dateM;
  header->HeureC = d.heureC;
  header->HeureM = d.heureM;
  TB buffer;
  EXPECT_EQ(machine.DSPVarsFile()->SaveToBuffer(values, buffer, "Preset", header,
                                                Variant::Bytes(base.empty() ? TB(values.size(), 0xEE) : base)),
            0);
  return buffer;
}

class PresetTest : public MachineTest {
 protected:
  void SetUp() override {
    UseDemo("demo");
    ASSERT_EQ(machine->ReadInfo(), 0);
    ASSERT_EQ(machine->ReadVars(), 0);
    ASSERT_EQ(machine->DSPVars()->GetGroupSize("Preset", groupSize, ramLoc, ramAdr), 0);
    // The demo unit ships presets and names the variable that holds a
    // preset's input; these tests start from empty stores and give the
    // input themselves unless a test names the variable.
    machine->Info()->Value("PresetInputVar", Variant::MakeNull());
    FormatStore(Factory(), demo::DemoFactoryPresets());
    FormatStore(User(), demo::DemoUserPresets());
    host->Sink().Clear();
    unit->ClearLog();
    unit->ResetCounters();
  }
  void TearDown() override {
    if (!folder.empty()) std::filesystem::remove_all(folder);
    MachineTest::TearDown();
  }

  Preset& User() const { return dynamic_cast<Preset&>(*machine->UserPresets()); }
  Preset& Factory() const { return dynamic_cast<Preset&>(*machine->FactoryPresets()); }
  // Replaces the factory store by one that can fail to give values.
  std::shared_ptr<FactoryWithUnreadable> UseUnreadableFactory() {
    auto store = std::make_shared<FactoryWithUnreadable>();
    machine->FactoryPresets(store);
    store->Loc(Variant::Bytes(demo::DemoFactoryPresets().pages));
    return store;
  }

  TB Values(int seed) const { return SeededValues(groupSize, seed); }
  TB Buffer(const TB& values, const std::string& factory, const Dates& d = {}, const TB& base = {}) const {
    return PresetBuffer(*machine, values, factory, d, base);
  }
  Result AddFactory(const std::string& name, const TB& values, const Dates& d = {}) {
    TB buffer = Buffer(values, name, d);
    bool useFactory = false;
    TB specific{0, 0, 0, 0};
    return machine->FactoryPresets()->AddPresetFromBuffer(buffer, name, useFactory, 0, specific);
  }
  // A user preset derived from a factory preset: `values` records equal to
  // the factory's are stored as "the factory's value".
  Result AddUser(const std::string& name, const TB& values, const std::string& factory, const TB& base,
                 std::uint8_t flags = 0, const Dates& d = {}) {
    TB buffer = Buffer(values, factory, d, base);
    bool useFactory = true;
    TB specific{0, 0, 0, 0};
    return User().AddPresetFromBuffer(buffer, name, useFactory, flags, specific);
  }
  TB OtherInfo(Preset& store, const std::string& name) const {
    TB info;
    EXPECT_EQ(store.Table().GetFileOtherInfo(name, info), 0) << name;
    return info;
  }
  // Formats the user store again, with the demo unit's geometry.
  void FormatUserStore() { FormatStore(User(), demo::DemoUserPresets()); }
  void FormatStore(Preset& store, const demo::DemoTable& g) { FormatPresetStore(store, g); }
  const std::string& Folder() {
    if (folder.empty()) {
      folder = (std::filesystem::temp_directory_path() /
                ("zaq-presets-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                   .string();
      std::filesystem::remove_all(folder);
      std::filesystem::create_directories(folder);
    }
    return folder;
  }

  std::int32_t groupSize = 0, ramAdr = 0;
  std::uint8_t ramLoc = 0;
  std::string folder;
};

}  // namespace zaq::testing
