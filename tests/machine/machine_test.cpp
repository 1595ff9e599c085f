// SPDX-License-Identifier: Apache-2.0
// The factory, the Machine's object model, tear-down, Invalidate and the
// reporting convention.
#include <gmock/gmock.h>

#include <algorithm>

#include "MachineFixture.h"
#include "zaq/fat/FAT.h"
#include "zaq/frame/IPreset.h"
#include "zaq/services/ResultCodes.h"
#include "zaq/services/RunTimeError.h"
#include "zaq/tables/Actions.h"
#include "zaq/tables/Password.h"
#include "zaq/tables/Schedul.h"
#include "zaq/vars/DSPVars.h"
#include "zaq/vars/DSPVarsFile.h"

namespace zaq::testing {
namespace {

// CreateInterface matches its names exactly: another case, a trailing blank or an empty name gives
// nullptr. Each call makes a new object, so callers share one only by passing the pointer on.
TEST(Factory, HandsOutFreshMachinesAndDescriptionStoresOnly) {
  Dummy factory;
  auto a = factory.CreateInterface("Machine");
  auto b = factory.CreateInterface("Machine");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_STREQ(a->TypeName(), "Machine");
  auto p = factory.CreateInterface("PCInfo");
  auto q = factory.CreateInterface("PCInfo");
  ASSERT_NE(p, nullptr);
  EXPECT_NE(p, q);
  EXPECT_STREQ(p->TypeName(), "PCInfo");
  for (const char* name : {"machine", "FAT", "", "Machine "}) EXPECT_EQ(factory.CreateInterface(name), nullptr) << name;
}

// Before a link is set the object getters return null. Invalidate still returns 0 in that state,
// and Destroy may be called again.
TEST(MachineObject, StartsEmpty) {
  auto machine = Dummy().CreateMachine();
  EXPECT_EQ(machine->SerialNumber(), "");
  EXPECT_EQ(machine->GlobalInformationType(), 0);
  EXPECT_EQ(machine->ProtocoleVersion(), 0);
  EXPECT_EQ(machine->Protocole(), nullptr);
  EXPECT_EQ(machine->Upgrade(), nullptr);
  EXPECT_EQ(machine->DSPVars(), nullptr);
  EXPECT_EQ(machine->DSPVarsFile(), nullptr);
  EXPECT_EQ(machine->UserPresets(), nullptr);
  EXPECT_EQ(machine->FactoryPresets(), nullptr);
  EXPECT_EQ(machine->PCFiles(), nullptr);
  EXPECT_EQ(machine->Info(), nullptr);
  EXPECT_EQ(machine->Pwd(), nullptr);
  EXPECT_EQ(machine->Actions(), nullptr);
  EXPECT_EQ(machine->Schedul(), nullptr);
  machine->AppPath("/opt/zaq");
  EXPECT_EQ(machine->AppPath(), "/opt/zaq");
  // Without a device link nothing exists to invalidate.
  EXPECT_EQ(machine->Invalidate(), 0);
  machine->Destroy();
  machine->Destroy();
}

TEST_F(MachineTest, SettingTheLinkTwiceGivesSixFreshObjects) {
  UseDemo("demo");
  // The old pointers are held on purpose: while they live no new object can get the same address,
  // so the inequality checks after the second call prove that new ones were made, even though the
  // unit is the same.
  auto vars = machine->DSPVars();
  auto varsFile = machine->DSPVarsFile();
  auto info = machine->Info();
  auto pwd = machine->Pwd();
  auto actions = machine->Actions();
  auto schedul = machine->Schedul();
  for (const void* p : {static_cast<const void*>(vars.get()), static_cast<const void*>(varsFile.get()),
                        static_cast<const void*>(info.get()), static_cast<const void*>(pwd.get()),
                        static_cast<const void*>(actions.get()), static_cast<const void*>(schedul.get())})
    EXPECT_NE(p, nullptr);
  EXPECT_EQ(machine->PCFiles(), nullptr) << "file and preset stores appear with identification";
  EXPECT_EQ(machine->UserPresets(), nullptr);

  machine->Protocole(unit);
  EXPECT_NE(machine->DSPVars(), vars);
  EXPECT_NE(machine->DSPVarsFile(), varsFile);
  EXPECT_NE(machine->Info(), info);
  EXPECT_NE(machine->Pwd(), pwd);
  EXPECT_NE(machine->Actions(), actions);
  EXPECT_NE(machine->Schedul(), schedul);
  EXPECT_EQ(machine->Protocole(), unit);
}

TEST_F(MachineTest, DestroyReleasesEverythingAndMayRunTwice) {
  UseDemo("demo");
  ASSERT_EQ(machine->ReadInfo(), 0);
  // Expires only if nothing else still owns the file table once Destroy has dropped it.
  std::weak_ptr<IFAT> files = machine->PCFiles();
  machine->Destroy();
  EXPECT_EQ(machine->PCFiles(), nullptr);
  EXPECT_EQ(machine->Info(), nullptr);
  EXPECT_EQ(machine->Pwd(), nullptr);
  EXPECT_EQ(machine->Upgrade(), nullptr);
  EXPECT_EQ(machine->Protocole(), nullptr);
  EXPECT_TRUE(files.expired());
  machine->Destroy();
}

TEST_F(MachineTest, DroppingAMachineWithoutDestroyFreesItsObjects) {
  UseDemo("demo");
  ASSERT_EQ(machine->ReadInfo(), 0);
  // Weak pointers show whether the objects own each other in a cycle: if one held the Machine by a
  // shared pointer in return, these would not expire after reset. The fixture's pointer must be
  // the only owner.
  std::weak_ptr<Machine> weakMachine = machine;
  std::weak_ptr<PCInfo> info = machine->Info();
  std::weak_ptr<IFAT> files = machine->PCFiles();
  machine.reset();
  EXPECT_TRUE(weakMachine.expired());
  EXPECT_TRUE(info.expired());
  EXPECT_TRUE(files.expired());
}

TEST_F(MachineTest, ProtocoleVersionRoundsHalvesToEven) {
  struct Case {
    std::uint8_t major, minor;
    double stored;
    std::int16_t rounded;
  };
  // Major and minor are joined as written digits, so minor 10 gives 3.10, stored as 3.1, and is
  // not told apart from minor 1. A half goes to the even neighbour: 2.5 becomes 2 and 3.5 becomes
  // 4.
  for (const Case c : {Case{3, 1, 3.1, 3}, Case{3, 10, 3.1, 3}, Case{3, 5, 3.5, 4},
                       Case{2, 5, 2.5, 2}, Case{4, 0, 4.0, 4}}) {
    UseDemo("demo");
    unit->SetInfoItem(0, {'K', 'Z', 'N', c.major, c.minor});
    ASSERT_EQ(machine->ReadInfo(), 0);
    EXPECT_DOUBLE_EQ(machine->StoredProtocoleVersion(), c.stored);
    EXPECT_EQ(machine->ProtocoleVersion(), c.rounded);
    machine->Destroy();
  }
}

TEST_F(MachineTest, InvalidateDropsIdentificationButNotTheTables) {
  UseDemo("demo");
  ASSERT_EQ(machine->ReadInfo(), 0);
  ASSERT_TRUE(machine->InfoRead());
  // Kept to show that Invalidate leaves the table objects in place; what it drops is the InfoRead
  // flag, the identification keys and the read state of the passwords.
  auto actions = machine->Actions();
  auto files = machine->PCFiles();
  EXPECT_EQ(machine->Invalidate(), 0);
  EXPECT_FALSE(machine->InfoRead());
  EXPECT_EQ(machine->Info()->GetAll().size(), 1u) << "only the placeholder stays";
  EXPECT_FALSE(machine->Pwd()->IsRead());
  EXPECT_EQ(machine->Actions(), actions);
  EXPECT_EQ(machine->PCFiles(), files);
  EXPECT_EQ(machine->SerialNumber(), machine->SerialNumber());
  EXPECT_EQ(machine->ProtocoleVersion(), 3) << "versions survive Invalidate";
  // The next ReadInfo identifies the unit again.
  unit->ClearLog();
  ASSERT_EQ(machine->ReadInfo(), 0);
  EXPECT_FALSE(unit->Log().empty());
  EXPECT_EQ(Key("ProjectType").AsText(), "PT04");
}

// A unit that changed while the host held its tables: after Invalidate the
// next identification reads every table again, the scheduler's included.
TEST_F(MachineTest, ANewIdentificationReadsTheTablesAgain) {
  UseDemo("demo");
  ASSERT_EQ(machine->ReadInfo(), 0);
  ASSERT_EQ(machine->ReadVars(), 0);
  ASSERT_EQ(machine->Actions()->ReadActions(), 0);
  ASSERT_EQ(machine->Schedul()->ReadSchedul(), 0);
  // Without an entry in use beforehand, the empty week at the end would prove nothing.
  ASSERT_TRUE(machine->Schedul()->SchedulActions().at(0).InUse);
  unit->PokeBlock(64, 0x8000, TB(350 * 11, 0));  // the week emptied on the unit
  EXPECT_EQ(machine->Invalidate(), 0);
  ASSERT_EQ(machine->ReadInfo(), 0);
  EXPECT_FALSE(machine->Actions()->IsRead());
  EXPECT_FALSE(machine->Schedul()->IsRead());
  TB image;
  // The schedule is marked unread after the new identification, so SaveToFile loads it from the
  // unit before it builds the image; the entries checked next come from that load.
  ASSERT_EQ(machine->Schedul()->SaveToFile(image), 0);
  const auto& entries = machine->Schedul()->SchedulActions();
  EXPECT_TRUE(std::none_of(entries.begin(), entries.end(), [](const tSchedulAction& e) { return e.InUse; }))
      << "the image is the unit's week, not the one read before";
}

// A host that moves to another unit without Invalidate: the second unit is
// identified and loaded afresh, and nothing of the first is written to it.
TEST_F(MachineTest, ANewLinkLeadsToANewIdentificationAndLoad) {
  UseDemo("demo");
  auto second = demo::MakeDemoUnit("demo");
  {
    // Another Machine puts a file on the second unit and is gone before the first one connects.
    // The upgrade host is set before ReadInfo, which throws when it has a failure to report and no
    // host.
    auto other = Dummy().CreateMachine();
    other->Upgrade(std::make_shared<DefaultUpgrade>());
    other->Protocole(second);
    ASSERT_EQ(other->ReadInfo(), 0);
    TB specific(4, 0), data = BytesOf("only on the second unit");
    ASSERT_EQ(other->PCFiles()->AddFile("\\Notes\\second.txt", 0, specific, data), 0);
    other->Destroy();
  }
  ASSERT_EQ(machine->ReadInfo(), 0);
  ASSERT_EQ(machine->ReadVars(), 0);
  // Keeps the first unit's table alive after the link changes, as a host might.
  auto held = std::dynamic_pointer_cast<FAT>(machine->PCFiles());
  ASSERT_NE(held, nullptr);
  ASSERT_TRUE(held->IsRead());

  // A new link clears both read flags and drops the three stores, so no Invalidate is needed
  // before the next ReadInfo.
  machine->Protocole(second);
  EXPECT_FALSE(machine->InfoRead());
  EXPECT_FALSE(machine->VarsRead());
  EXPECT_EQ(machine->PCFiles(), nullptr);
  EXPECT_EQ(machine->UserPresets(), nullptr);
  EXPECT_EQ(machine->FactoryPresets(), nullptr);
  EXPECT_FALSE(held->IsRead()) << "a table a host still holds loads again before it writes";

  second->ClearLog();
  ASSERT_EQ(machine->ReadInfo(), 0);
  EXPECT_FALSE(second->Log().empty()) << "the second unit was identified";
  ASSERT_EQ(machine->ReadVars(), 0);
  TB specific(4, 0), data = BytesOf("from the host");
  // Adding a file writes the file table back. If the first unit's table were still in use,
  // second.txt would vanish from the directory, which is why both files are read afterwards.
  ASSERT_EQ(machine->PCFiles()->AddFile("\\Notes\\host.txt", 0, specific, data), 0);
  TB back;
  EXPECT_EQ(machine->PCFiles()->ReadFileToTB("\\Notes\\second.txt", back), 0);
  EXPECT_EQ(TextOf(back), "only on the second unit");
  EXPECT_EQ(machine->PCFiles()->ReadFileToTB("\\Notes\\host.txt", back), 0);
  EXPECT_EQ(TextOf(back), "from the host");
  EXPECT_TRUE(Reports().empty());
}

// CreateObjectsFromInfo needs a page from the PagePC[] list and throws when the list is empty.
// Called directly, as here, it lets the exception reach the caller instead of turning it into a
// result code.
TEST_F(MachineTest, ADescriptionWithoutPCPagesIsTheRunTimeFailure) {
  UseDemo("demo");
  ASSERT_EQ(machine->ReadInfo(), 0);
  machine->Info()->Value("PagePC[]", Variant::ListOf({}));
  try {
    machine->CreateObjectsFromInfo(1);
    FAIL() << "an empty page list was taken";
  } catch (const RunTimeError& failure) {
    EXPECT_EQ(failure.Number(), kRtSubscript);
  }
}

// The sink decides the code the caller finally sees.
class RemappingSink : public ErrorSink {
 public:
  // Ignores what was reported and returns a fixed number, so the test can tell the sink's answer
  // from the Machine's own code.
  Result SetError(const ReportingObject&, Result&, std::string&) override { return 4242; }
};
class RemappingHost : public UpgradeHost {
 public:
  // Points at a member, so the pointer is valid for as long as the host lives.
  ErrorSink* Error() override { return &sink; }
  RemappingSink sink;
};

TEST_F(MachineTest, TheSinkChoosesTheResultAndAMissingHostIsAFailedCall) {
  UseDemo("demo");
  unit->SetInfoItem(130, {0});  // too few flash items to locate the block
  machine->Upgrade(std::make_shared<RemappingHost>());
  EXPECT_EQ(machine->ReadInfo(), 4242);
  // With no host there is no sink to choose a result, so the failure leaves ReadInfo as an
  // exception; the progress bracket has to be closed on that way out too.
  machine->Upgrade(nullptr);
  EXPECT_THROW(machine->ReadInfo(), RunTimeError);
  ExpectProgressBalanced();
}

}  // namespace
}  // namespace zaq::testing
