// SPDX-License-Identifier: Apache-2.0
// Loading the description file and giving the stores their pages; building
// the stores from a description; switching formats.
#include <gmock/gmock.h>

#include "MachineFixture.h"
#include "RunTimeFailure.h"
#include "zaq/fat/FAT.h"
#include "zaq/frame/IPreset.h"
#include "zaq/services/ResultCodes.h"

namespace zaq::testing {
namespace {

// Nothing is identified in advance: each test picks the demo unit itself and calls ReadInfo only
// if it needs the stores that identification builds.
class MemoryMapTest : public MachineTest {
 protected:
  // Replaces the demo unit's description file.
  void PutDescription(const std::string& text) {
    auto fat = std::make_shared<FAT>();
    fat->SetLink(machine);
    fat->Loc(demo::kDemoPCFatPage1);
    // The result is ignored on purpose, since the file may already be gone after an earlier call
    // with an empty text. Such a call stops after the deletion and leaves the unit without a
    // description.
    fat->DeleteFile("\\PCInfo\\PCInfo.txt");
    // The Machine's own table object must read the change.
    if (machine->PCFiles()) machine->PCFiles()->Invalidate();
    if (text.empty()) return;
    TB specific(4, 0);
    TB data = BytesOf(text);
    ASSERT_EQ(fat->AddFile("\\PCInfo\\PCInfo.txt", 0, specific, data), 0);
  }
};

TEST_F(MemoryMapTest, KeepingOrErasingTheStore) {
  UseDemo("demo");
  ASSERT_EQ(machine->ReadInfo(), 0);
  ASSERT_EQ(machine->ReadPCInfo(false), 0);
  EXPECT_EQ(Key("KernelType"), Variant::Byte(0x21)) << "identification keys stay";
  EXPECT_EQ(Key("PwdCount"), Variant::Long(3));
  // Without the argument the store is emptied before the file is loaded. KernelType is not in the
  // description and disappears, while PwdCount is read from it again.
  ASSERT_EQ(machine->ReadPCInfo(), 0);
  EXPECT_TRUE(Key("KernelType").IsNull()) << "the store starts empty";
  EXPECT_EQ(Key("PwdCount"), Variant::Long(3));
  EXPECT_EQ(machine->PCFiles()->Loc(), demo::kDemoPCFatPage1);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(MemoryMapTest, DescriptionFailures) {
  UseDemo("demo");
  ASSERT_EQ(machine->ReadInfo(), 0);
  // The second line has no equals sign, so loading stops there: KernelLoc is already stored and
  // Later is not reached.
  PutDescription("KernelLoc = 32\r\nPwdCount 3\r\nLater = 1\r\n");
  host->Sink().Clear();
  EXPECT_EQ(machine->ReadPCInfo(), ZAQ_E_UNIDENTIFIED);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].code, ZAQ_E_UNIDENTIFIED);
  EXPECT_EQ(Key("KernelLoc"), Variant::Long(32)) << "lines before the bad one stay";
  EXPECT_TRUE(Key("Later").IsNull());

  PutDescription("");
  host->Sink().Clear();
  // The code is the same as for a malformed file, so only the report tells the two cases apart.
  EXPECT_EQ(machine->ReadPCInfo(false), ZAQ_E_UNIDENTIFIED);
  EXPECT_TRUE(Reports().empty()) << "a missing file is not reported";

  // A description without its page lists is a failed call.
  PutDescription("PCFatPage1 = 0x30\r\n");
  // The text itself loads, but the page lists looked up afterwards are null. The failure leaves
  // ReadPCInfo as an exception and not as a result, hence FailureOf.
  EXPECT_EQ(FailureOf([&] { machine->ReadPCInfo(); }), kRtInvalidUseOfNull);
  // Inside ReadInfo the trap reports it.
  machine->Invalidate();
  host->Sink().Clear();
  EXPECT_EQ(machine->ReadInfo(), kRtInvalidUseOfNull);
  EXPECT_EQ(Reports().size(), 1u);
  ExpectProgressBalanced();
}

// The link failing while the description loads is no missing description:
// its code is passed on, reported once with the call, whatever its value.
TEST_F(MemoryMapTest, ALinkFailureWhileReadingTheFileIsPassedOnAndReported) {
  UseDemo("demo");
  ASSERT_EQ(machine->ReadInfo(), 0);
  machine->PCFiles()->Invalidate();
  unit->ClearLog();
  ASSERT_EQ(machine->ReadPCInfo(false), 0);
  std::vector<std::pair<std::string, int>> calls;
  for (const auto& [member, count] : LinkCallsByMember(*unit))
    for (int nth = 1; nth <= count; ++nth) calls.emplace_back(member, nth);
  ASSERT_FALSE(calls.empty());
  calls.emplace_back("time-out", 0);
  for (const Result code : {ZAQ_E_LINK_FAULT, ZAQ_E_NO_FILE}) {
    for (const auto& [member, nth] : calls) {
      SCOPED_TRACE(member + " " + std::to_string(nth));
      machine->PCFiles()->Invalidate();
      host->Sink().Clear();
      Result want = code;
      if (nth == 0) {
        unit->SetTimeOut(true);
        want = ZAQ_E_LINK_TIMEOUT;
      } else {
        unit->FailCall(member, nth, code);
      }
      EXPECT_EQ(machine->ReadPCInfo(false), want);
      ASSERT_EQ(Reports().size(), 1u);
      EXPECT_EQ(Reports()[0].code, want);
      EXPECT_THAT(Reports()[0].text, ::testing::StartsWith("Machine:ReadPCInfo the device link's "));
      unit->ClearFaults();
    }
  }
  host->Sink().Clear();
  machine->PCFiles()->Invalidate();
  EXPECT_EQ(machine->ReadPCInfo(false), 0);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(MemoryMapTest, SerialNumberFromTheDescriptionOrTheUnit) {
  UseDemo("demo");
  ASSERT_EQ(machine->ReadInfo(), 0);
  // The two bytes become the hex text "1234". ReadPCInfo(false) keeps this key, so the number can
  // be taken from it without asking the unit.
  machine->Info()->Value("SerialNumber", Variant::Bytes({0x12, 0x34}));
  unit->ClearLog();
  ASSERT_EQ(machine->ReadPCInfo(false), 0);
  EXPECT_EQ(machine->SerialNumber(), "1234");
  for (const auto& call : unit->Log()) {
    if (call.member == "Read") {
      // 32 is the page that the PokeBlock below fills. The check refuses a Read with that page at
      // any address, not just at the serial number.
      EXPECT_NE(call.args[4], 32) << "the serial number place is not read";
    }
  }
  // Without the key, the description's place is read.
  unit->PokeBlock(32, 0xA0FC, {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01});
  // This call empties the store first and so removes the key set above, which is why the unit's
  // six bytes are read and give twelve hex digits.
  ASSERT_EQ(machine->ReadPCInfo(), 0);
  EXPECT_EQ(machine->SerialNumber(), "DEADBEEF0001");
  // A serial number that is not a byte array is a failed call.
  machine->Info()->Value("SerialNumber", Variant::Text("1234"));
  EXPECT_EQ(FailureOf([&] { machine->ReadPCInfo(false); }), kRtTypeMismatch);
}

TEST_F(MemoryMapTest, ObjectsFromAHostsDescription) {
  // No identification runs here; the page lists are put in by hand, as a host would do it.
  // CreateObjectsFromInfo builds the older classes for 0 and the current ones for 1. The file
  // table gets the single page of its list, while the preset stores get theirs as a byte array.
  UseDemo("demo");
  PCInfo& info = *machine->Info();
  info.Value("PagePC[]", Variant::ListOf({Variant::Long(8)}));
  info.Value("PagePreset[]", Variant::ListOf({Variant::Long(17), Variant::Long(18)}));
  info.Value("PageFactory[]", Variant::ListOf({Variant::Long(13)}));
  EXPECT_EQ(machine->CreateObjectsFromInfo(0), 0);
  EXPECT_STREQ(machine->PCFiles()->TypeName(), "FATOld");
  EXPECT_EQ(machine->PCFiles()->Loc(), 8);
  EXPECT_STREQ(machine->UserPresets()->TypeName(), "PresetOld");
  EXPECT_EQ(machine->UserPresets()->Loc(), Variant::Bytes({17, 18}));
  // A second call replaces the objects that the first one built.
  EXPECT_EQ(machine->CreateObjectsFromInfo(1), 0);
  EXPECT_STREQ(machine->PCFiles()->TypeName(), "FAT");
  EXPECT_STREQ(machine->FactoryPresets()->TypeName(), "Preset");
  EXPECT_EQ(machine->FactoryPresets()->Loc(), Variant::Bytes({13}));
  // With the store emptied, PagePC[] reads as null, which cannot be used as a page list, so the
  // call fails with a type mismatch.
  info.Clear();
  EXPECT_EQ(FailureOf([&] { machine->CreateObjectsFromInfo(1); }), kRtTypeMismatch) << "no PagePC[]";
}

TEST_F(MemoryMapTest, SwitchingFormats) {
  UseDemo("demo");
  ASSERT_EQ(machine->ReadInfo(), 0);
  // Held to show that choosing the format already in use keeps the object, whereas a real change
  // builds one of the other class at the same page.
  auto files = machine->PCFiles();
  EXPECT_EQ(machine->ChooseFat(1), 0);
  EXPECT_EQ(machine->PCFiles(), files) << "already current";
  EXPECT_EQ(machine->ChooseFat(0), 0);
  EXPECT_STREQ(machine->PCFiles()->TypeName(), "FATOld");
  EXPECT_EQ(machine->PCFiles()->Loc(), demo::kDemoPCFatPage1);
  EXPECT_EQ(machine->ChooseFat(1), 0);
  EXPECT_STREQ(machine->PCFiles()->TypeName(), "FAT");
  EXPECT_EQ(machine->PCFiles()->Loc(), demo::kDemoPCFatPage1);
  EXPECT_TRUE(Reports().empty());
  EXPECT_EQ(machine->ChooseFat(2), ZAQ_E_FORMAT);
  EXPECT_EQ(Reports().size(), 1u);
  EXPECT_FALSE(machine->VarsRead());

  // Taken before the switch, to compare with the objects that replace these stores. One
  // ChoosePresetFat call changes the user and the factory store together.
  const Variant userPages = machine->UserPresets()->Loc();
  const Variant factoryPages = machine->FactoryPresets()->Loc();
  EXPECT_EQ(machine->ChoosePresetFat(0), 0);
  EXPECT_STREQ(machine->UserPresets()->TypeName(), "PresetOld");
  EXPECT_STREQ(machine->FactoryPresets()->TypeName(), "PresetOld");
  EXPECT_EQ(machine->UserPresets()->Loc(), userPages);
  EXPECT_EQ(machine->FactoryPresets()->Loc(), factoryPages);
  EXPECT_EQ(machine->ChoosePresetFat(1), 0);
  EXPECT_STREQ(machine->UserPresets()->TypeName(), "Preset");
  EXPECT_EQ(machine->ChoosePresetFat(3), ZAQ_E_FORMAT);
}

}  // namespace
}  // namespace zaq::testing
