// SPDX-License-Identifier: Apache-2.0
// What the bulk operations of a table cost in link calls: each page read in
// one transfer, packing in one copy per run, only what changed written.
#include <gmock/gmock.h>

#include "FatFixture.h"
#include "zaq/services/ResultCodes.h"
#include "zaq/services/Tools.h"

namespace zaq::testing {
namespace {

constexpr int kFiles = 300;

class FatCostTest : public FatTest {
 protected:
  void Make(bool fixed) {
    Geometry g;
    g.loc = {0x40, 0x41};
    g.nbDir = 8;
    g.nbFile = kFiles + 4;  // room for the parts of split files
    g.fixedFileSize = fixed ? 200 : 0;
    ASSERT_EQ(Create(g), 0);
    TB specific(4, 0);
    for (int i = 0; i < kFiles; ++i) {
      TB data(200, static_cast<std::uint8_t>(i));
      ASSERT_EQ(fat->AddFile("\\Logs\\F" + std::to_string(i), 0, specific, data), 0);
    }
    table = NewFat();
    table->Loc(0x40);
    unit->ResetCounters();
  }
  std::uint64_t Count(const char* member) const { return unit->Counters(member).calls; }
  std::shared_ptr<TestFat> table;
};

TEST_F(FatCostTest, ALoadReadsEachPageOnceAndEveryFileComesPageByPage) {
  Make(false);
  ASSERT_EQ(table->ReadFat(), 0);
  // Each page from its end marker on; the header page's tables in one more.
  EXPECT_EQ(Count("Read"), 2u + 1u);
  std::string list;
  std::int32_t count = 0;
  ASSERT_EQ(table->GetFileList(list, count), 0);
  std::vector<std::string> names;
  for (std::string name; !list.empty();) {
    Tools().Standard->GetFromStringList(list, name);
    names.push_back(name);
  }
  std::vector<TB> data;
  ASSERT_EQ(table->ReadFilesToTB(names, data), 0);
  EXPECT_EQ(Count("CopyZAQDataToTB"), 2u) << "the data of both pages, one transfer each";
  ASSERT_EQ(data.size(), static_cast<std::size_t>(kFiles));
  for (int i = 0; i < kFiles; i += 37) {
    EXPECT_EQ(data[static_cast<std::size_t>(i)], TB(200, static_cast<std::uint8_t>(i))) << i;
    TB one;
    ASSERT_EQ(table->ReadFileToTB(names[static_cast<std::size_t>(i)], one), 0);
    EXPECT_EQ(one, data[static_cast<std::size_t>(i)]);
  }
  // A name that is not there fails the whole read and changes nothing.
  names.push_back("\\Logs\\Nope");
  EXPECT_EQ(table->ReadFilesToTB(names, data), ZAQ_E_NO_FILE);
  EXPECT_EQ(data.size(), static_cast<std::size_t>(kFiles));
}

TEST_F(FatCostTest, PackingCopiesEachRunOnceAndWritesTheTablesOnce) {
  Make(false);
  ASSERT_EQ(table->ReadFat(), 0);
  unit->ResetCounters();
  ASSERT_EQ(table->DeleteFile("\\Logs\\F0"), 0);
  EXPECT_EQ(Count("Read"), 0u);
  // Page 0's run, the piece of the split file that comes back to page 0,
  // page 1's run.
  EXPECT_EQ(Count("Copy"), 3u);
  // Change mark and header, the second page's header, the tables, the end
  // marker.
  EXPECT_EQ(Count("WWrite"), 4u);
  EXPECT_EQ(Count("CopyTBToZAQData"), 0u);
  auto again = NewFat();
  again->Loc(0x40);
  ASSERT_EQ(again->ReadFat(), 0);
  TB data;
  ASSERT_EQ(again->ReadFileToTB("\\Logs\\F299", data), 0);
  EXPECT_EQ(data, TB(200, static_cast<std::uint8_t>(299)));
  EXPECT_TRUE(Reports().empty());
}

TEST_F(FatCostTest, AFixedSizeDeleteWritesOnlyWhatItChanges) {
  Make(true);
  ASSERT_EQ(table->ReadFat(), 0);
  unit->ResetCounters();
  unit->ClearLog();
  ASSERT_EQ(table->DeleteFile("\\Logs\\F5"), 0);
  EXPECT_EQ(Count("Copy"), 0u);
  EXPECT_EQ(Count("CopyTBToZAQData"), 0u);
  // The folder's entry, the slot bitmap, the slot's entry.
  EXPECT_EQ(Count("WWrite"), 3u);
  std::uint64_t bytes = unit->Counters("WWrite").bytes;
  EXPECT_LT(bytes, 200u);
  auto again = NewFat();
  again->Loc(0x40);
  ASSERT_EQ(again->ReadFat(), 0);
  int slot = -1;
  EXPECT_EQ(again->FindFile("\\Logs\\F5", false, slot), ZAQ_E_NO_FILE);
  EXPECT_EQ(again->FindFile("\\Logs\\F6", false, slot), 0);
  EXPECT_EQ(slot, 6) << "slots of a fixed-size table never move";
}

}  // namespace
}  // namespace zaq::testing
