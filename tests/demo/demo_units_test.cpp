// SPDX-License-Identifier: Apache-2.0
// The built-in units are what the component itself would leave on a unit.
#include <gtest/gtest.h>

#include "zaq/demo/DemoUnits.h"
#include "zaq/fat/FAT.h"
#include "zaq/machine/Dummy.h"
#include "zaq/machine/Machine.h"
#include "zaq/frame/PCInfo.h"

namespace zaq::demo {
namespace {

TEST(DemoUnits, EveryNamedUnitExistsAndOthersDoNot) {
  // Fatal on purpose, since front() on an empty list is undefined.
  ASSERT_FALSE(DemoUnits().empty());
  EXPECT_EQ(DemoUnits().front().name, "demo");
  for (const auto& info : DemoUnits()) EXPECT_NE(MakeDemoUnit(info.name), nullptr) << info.name;
  // Unit names are case-sensitive: "demo" exists, while "Demo" gives null instead of an error.
  EXPECT_EQ(MakeDemoUnit("Demo"), nullptr);
}

// Loads each table from the unit through a fresh FAT object and compares the result with the
// description the demo unit was built from, so a mismatch in either shows up.
TEST(DemoUnits, TheCurrentUnitCarriesItsThreeFormattedTables) {
  auto unit = MakeDemoUnit("demo");
  auto machine = Dummy().CreateMachine();
  auto host = std::make_shared<DefaultUpgrade>();
  machine->Upgrade(host);
  machine->Protocole(unit);
  ASSERT_EQ(machine->ReadInfo(), 0);
  EXPECT_EQ(machine->Info()->Value("PCFatPage1").AsByte(), DemoPCFiles().pages[0]);
  EXPECT_EQ(machine->Info()->Value("PresetFatPage1").AsByte(), DemoUserPresets().pages[0]);
  for (const DemoTable* table : {&DemoPCFiles(), &DemoUserPresets(), &DemoFactoryPresets()}) {
    auto fat = std::make_shared<FAT>();
    fat->SetLink(machine);
    // The first page must be set before ReadFat, which finds the other pages itself; PageNos is
    // then compared with the full list.
    fat->Loc(table->pages[0]);
    // The cast makes a failure print the page as a number, not as a character.
    ASSERT_EQ(fat->ReadFat(), 0) << int(table->pages[0]);
    const FatModel& m = fat->Model();
    EXPECT_EQ(m.PageNos, TB(table->pages.begin(), table->pages.end()));
    EXPECT_EQ(m.NbFile, table->nbFile);
    // An entry is 55 fixed bytes plus the table's user bytes, so 15 user bytes give 70.
    EXPECT_EQ(m.FileEntrySize, 55 + table->userFileSize);
    EXPECT_TRUE(m.Dirs[0].Used) << "root folder";
  }
  EXPECT_GE(DemoUserPresets().userFileSize, 15) << "presets keep dates and a reference in OtherInfo";
  EXPECT_GE(DemoFactoryPresets().userFileSize, 15);
  EXPECT_TRUE(host->Sink().Reports().empty());
  machine->Destroy();
}

}  // namespace
}  // namespace zaq::demo
