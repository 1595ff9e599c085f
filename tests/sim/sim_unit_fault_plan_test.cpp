// SPDX-License-Identifier: Apache-2.0
// What the simulated unit records about its callers, and the faults it plays.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zaq/services/ResultCodes.h"
#include "zaq/sim/SimUnit.h"

namespace zaq::sim {
namespace {

using ::testing::ElementsAre;
using ::testing::Each;

// The whole log is compared at the end. SetInfoItem, PokeBlock, Ae and Extend leave no entry, so
// the table holds twelve rows; a recorded call added to the sequence needs a row at the same
// position.
TEST(SimLog, EveryMemberIsRecordedWithItsArgumentsInCallOrder) {
  SimUnit u;
  u.SetInfoItem(2, {0x61, 0x62});
  u.PokeBlock(4, 0x10, {5, 6});
  TB in{1, 2, 3};
  TB out;
  // The fifth, sixth and eighth numbers are location, address and byte count: two bytes from
  // 4:0x10, which PokeBlock set to 5 and 6.
  u.Read(out, 10, 11, 0, 13, 4, 0x10, 17, 2, 19);
  u.WWrite(20, 21, 0, 23, 4, 0x20, 27, in);
  // The last two arguments are the source, location 4 at 0x10. Copied bytes do not pass through
  // the caller, so the entry's data stays empty.
  u.Copy(30, 31, 0, 33, 5, 0x30, 37, 2, 4, 0x10);
  u.Extend().CopyTBToZAQData(6, 0x40, in, 0x1000, true);
  u.Extend().CopyZAQDataToTB(out, 6, 0x40, 3, false);
  u.GetInfo(out, 2);
  // Item 3 was not set, so the entry carries the error and no data, although out was filled by the
  // call before.
  u.GetInfo(out, 3);
  u.ReadAutoError();
  u.ProgressEnter(nullptr, "caption");
  struct Display : ProgressControl {
    void CallByName(const std::string&, double) override {}
  } display;
  // The pointer is logged as 1 when a display is given and as 0 for null; the caption is not
  // logged.
  u.ProgressEnter(&display, "");
  u.ProgressLeave();
  std::shared_ptr<ProgressControl> control;
  std::string member;
  u.GetProgressControl(control, member);
  (void)u.Ae();
  (void)u.Extend();

  struct Expected {
    std::string member;
    std::vector<std::int64_t> args;
    TB data;
    Result result;
  };
  const std::vector<Expected> expected = {
      {"Read", {10, 11, 0, 13, 4, 0x10, 17, 2, 19}, {5, 6}, kOk},
      {"WWrite", {20, 21, 0, 23, 4, 0x20, 27}, {1, 2, 3}, kOk},
      {"Copy", {30, 31, 0, 33, 5, 0x30, 37, 2, 4, 0x10}, {}, kOk},
      {"CopyTBToZAQData", {6, 0x40, 0x1000, 1}, {1, 2, 3}, kOk},
      {"CopyZAQDataToTB", {6, 0x40, 3, 0}, {1, 2, 3}, kOk},
      {"GetInfo", {2}, {0x61, 0x62}, kOk},
      {"GetInfo", {3}, {}, ZAQ_E_LINK_NO_ITEM},
      {"ReadAutoError", {}, {}, kOk},
      {"ProgressEnter", {0}, {}, kOk},
      {"ProgressEnter", {1}, {}, kOk},
      {"ProgressLeave", {}, {}, kOk},
      {"GetProgressControl", {}, {}, kOk},
  };
  // This must be an ASSERT, because the loop indexes the log by the size of the table and would
  // run past the end of a shorter log.
  ASSERT_EQ(u.Log().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& call = u.Log()[i];
    EXPECT_EQ(call.member, expected[i].member) << i;
    EXPECT_EQ(call.args, expected[i].args) << call.member;
    EXPECT_EQ(call.data, expected[i].data) << call.member;
    EXPECT_EQ(call.result, expected[i].result) << call.member;
  }
}

TEST(SimLog, AFailedReadRecordsNoData) {
  SimUnit u;
  TB tb;
  // Location 300 does not exist, so the read of 4 bytes is refused with an address error.
  u.Read(tb, 0, 0, 0, 0, 300, 0, 1, 4, 1);
  ASSERT_EQ(u.Log().size(), 1u);
  EXPECT_EQ(u.Log()[0].result, ZAQ_E_LINK_ADDRESS);
  EXPECT_TRUE(u.Log()[0].data.empty());
}

TEST(SimLog, CountersKeepCountingWhileTheLogIsOff) {
  SimUnit u;
  TB tb;
  u.EnableLog(false);
  u.Read(tb, 0, 0, 0, 0, 1, 0, 1, 100, 1);
  u.Read(tb, 0, 0, 0, 0, 1, 0, 1, 20, 1);
  // Location 999 is refused: the call counts, its 50 bytes do not. Read therefore ends at 3 calls
  // and 100 + 20 = 120 bytes.
  u.Read(tb, 0, 0, 0, 0, 999, 0, 1, 50, 1);
  TB in(7, 0);
  u.WWrite(0, 0, 0, 1, 1, 0, 1, in);
  u.Copy(0, 0, 0, 1, 2, 0, 1, 30, 1, 0);
  EXPECT_TRUE(u.Log().empty());
  EXPECT_EQ(u.Counters("Read").calls, 3u);
  EXPECT_EQ(u.Counters("Read").bytes, 120u);
  EXPECT_EQ(u.Counters("WWrite").bytes, 7u);
  EXPECT_EQ(u.Counters("Copy").bytes, 30u);
  // A member that was not called yet reports zero.
  EXPECT_EQ(u.Counters("GetInfo").calls, 0u);
  u.ResetCounters();
  EXPECT_EQ(u.Counters("Read").calls, 0u);
  u.EnableLog(true);
  // Logging resumes with this call; those made while it was off are not added later, hence one
  // entry.
  u.ProgressLeave();
  EXPECT_EQ(u.Log().size(), 1u);
  u.ClearLog();
  EXPECT_TRUE(u.Log().empty());
}

TEST(SimFaults, ThePlannedCallFailsOnceAndChangesNothing) {
  SimUnit u;
  // The number is the position of the call to fail, counted from 1, so the first and third writes
  // go through.
  u.FailCall("WWrite", 2, ZAQ_E_LINK_FAULT);
  u.FailCall("Read", 1, ZAQ_E_LINK_TIMEOUT);
  TB one{1}, two{2}, three{3};
  EXPECT_EQ(u.WWrite(0, 0, 0, 1, 0, 0, 1, one), kOk);
  EXPECT_EQ(u.WWrite(0, 0, 0, 1, 0, 1, 1, two), ZAQ_E_LINK_FAULT);
  EXPECT_EQ(u.WWrite(0, 0, 0, 1, 0, 2, 1, three), kOk);
  // Address 1 still reads 0xFF, the erased value, because the refused write stored nothing.
  EXPECT_THAT(u.PeekBlock(0, 0, 3), ElementsAre(1, 0xFF, 3));

  TB tb{7};
  EXPECT_EQ(u.Read(tb, 0, 0, 0, 0, 0, 0, 1, 3, 1), ZAQ_E_LINK_TIMEOUT);
  EXPECT_THAT(tb, ElementsAre(7));
  EXPECT_EQ(u.Read(tb, 0, 0, 0, 0, 0, 0, 1, 3, 1), kOk);

  EXPECT_EQ(u.Counters("WWrite").calls, 3u);
  // The failed write counts as a call but adds no bytes: 3 calls, 2 bytes.
  EXPECT_EQ(u.Counters("WWrite").bytes, 2u);
  ASSERT_EQ(u.Log().size(), 5u);
  EXPECT_EQ(u.Log()[1].result, ZAQ_E_LINK_FAULT);
}

TEST(SimFaults, FaultsOfOneMemberCountItsCallsIndependently) {
  SimUnit u;
  u.SetInfoItem(1, {1});
  // Plans for one member may be added in any order and coexist. Calls 1 and 3 fail here, calls 2
  // and 4 succeed.
  u.FailCall("GetInfo", 3, ZAQ_E_LINK_FAULT);
  u.FailCall("GetInfo", 1, ZAQ_E_UNSUPPORTED);
  u.FailCall("ReadAutoError", 1, ZAQ_E_LINK_FAULT);
  TB tb;
  EXPECT_EQ(u.GetInfo(tb, 1), ZAQ_E_UNSUPPORTED);
  EXPECT_EQ(u.GetInfo(tb, 1), kOk);
  EXPECT_EQ(u.GetInfo(tb, 1), ZAQ_E_LINK_FAULT);
  EXPECT_EQ(u.GetInfo(tb, 1), kOk);
  // AutoError is the state of the unit, Ae the caller's view of it. A failed ReadAutoError must
  // leave that view as it was.
  u.AutoError().AE_IsInKernel = true;
  EXPECT_EQ(u.ReadAutoError(), ZAQ_E_LINK_FAULT);
  EXPECT_FALSE(u.Ae().AE_IsInKernel);
}

TEST(SimFaults, APlannedThrowEscapesOnceAndChangesNothing) {
  SimUnit u;
  u.ThrowCall("CopyTBToZAQData", 2);
  u.FailCall("CopyTBToZAQData", 2, ZAQ_E_LINK_FAULT);  // the throw wins the call they share
  TB one{1}, two{2};
  EXPECT_EQ(u.Extend().CopyTBToZAQData(0, 0, one, 0xFFFE, false), kOk);
  EXPECT_THROW(u.Extend().CopyTBToZAQData(0, 1, two, 0xFFFE, false), std::runtime_error);
  EXPECT_EQ(u.Extend().CopyTBToZAQData(0, 1, two, 0xFFFE, false), kOk);
  EXPECT_THAT(u.PeekBlock(0, 0, 2), ElementsAre(1, 2));
  EXPECT_EQ(u.Counters("CopyTBToZAQData").calls, 2u);
  EXPECT_EQ(u.Log().size(), 2u);
  EXPECT_THROW(u.ThrowCall("ProgressLeave", 1), std::invalid_argument);
  EXPECT_THROW(u.ThrowCall("Read", 0), std::invalid_argument);
  u.ThrowCall("Read", 1);
  u.ClearFaults();
  TB tb;
  EXPECT_EQ(u.Read(tb, 0, 0, 0, 0, 0, 0, 1, 1, 1), kOk);
}

TEST(SimFaults, ClearFaultsDropsPlannedOnes) {
  SimUnit u;
  u.FailCall("Copy", 1, ZAQ_E_LINK_FAULT);
  u.ClearFaults();
  EXPECT_EQ(u.Copy(0, 0, 0, 1, 0, 0, 1, 1, 1, 0), kOk);
  // A misspelt member throws instead of planning a fault that no call would reach. ProgressEnter
  // is recorded but cannot be made to fail, and 0 is no valid position.
  EXPECT_THROW(u.FailCall("Reed", 1, ZAQ_E_LINK_FAULT), std::invalid_argument);
  EXPECT_THROW(u.FailCall("ProgressEnter", 1, ZAQ_E_LINK_FAULT), std::invalid_argument);
  EXPECT_THROW(u.FailCall("Read", 0, ZAQ_E_LINK_FAULT), std::invalid_argument);
}

TEST(SimFaults, TimeOutFailsEveryTransferButNotProgress) {
  SimUnit u;
  u.SetInfoItem(1, {1});
  u.SetTimeOut(true);
  EXPECT_TRUE(u.TimeOut());
  TB tb{9};
  TB in{1};
  EXPECT_EQ(u.Read(tb, 0, 0, 0, 0, 0, 0, 1, 1, 1), ZAQ_E_LINK_TIMEOUT);
  EXPECT_EQ(u.WWrite(0, 0, 0, 1, 0, 0, 1, in), ZAQ_E_LINK_TIMEOUT);
  EXPECT_EQ(u.Copy(0, 0, 0, 1, 0, 0, 1, 1, 1, 0), ZAQ_E_LINK_TIMEOUT);
  EXPECT_EQ(u.Extend().CopyTBToZAQData(0, 0, in, 0xFFFF, false), ZAQ_E_LINK_TIMEOUT);
  EXPECT_EQ(u.Extend().CopyZAQDataToTB(tb, 0, 0, 1, false), ZAQ_E_LINK_TIMEOUT);
  EXPECT_EQ(u.GetInfo(tb, 1), ZAQ_E_LINK_TIMEOUT);
  // Read, CopyZAQDataToTB and GetInfo all failed with this buffer, and none of them touched it.
  EXPECT_THAT(tb, ElementsAre(9));
  EXPECT_TRUE(u.IsErased(0));
  u.ProgressEnter(nullptr, "");
  EXPECT_EQ(u.ProgressDepth(), 1);
  u.SetTimeOut(false);
  EXPECT_EQ(u.GetInfo(tb, 1), kOk);
}

TEST(SimFaults, WritesAfterAPowerCutAreAcceptedAndLost) {
  SimUnit u;
  // WWrite and Copy share one count. The second write still lands, and the power goes off right
  // after it.
  u.PowerCutAfterWrites(2);
  TB a{0xA}, b{0xB};
  EXPECT_EQ(u.WWrite(0, 0, 0, 1, 0, 0, 1, a), kOk);
  EXPECT_FALSE(u.PowerIsCut());
  EXPECT_EQ(u.Copy(0, 0, 0, 1, 0, 1, 1, 1, 0, 0), kOk);
  EXPECT_TRUE(u.PowerIsCut());
  EXPECT_EQ(u.WWrite(0, 0, 0, 1, 0, 2, 1, b), kOk);
  EXPECT_EQ(u.Copy(0, 0, 0, 1, 0, 3, 1, 1, 0, 0), kOk);
  EXPECT_EQ(u.Extend().CopyTBToZAQData(1, 0, b, 0xFFFF, false), kOk);
  // A refused write stays refused while the power is off.
  EXPECT_EQ(u.WWrite(0, 0, 0, 1, 256, 0, 1, b), ZAQ_E_LINK_ADDRESS);

  TB tb;
  ASSERT_EQ(u.Read(tb, 0, 0, 0, 0, 0, 0, 1, 4, 1), kOk);
  // Address 0 holds the first write and address 1 its copy. Addresses 2 and 3 stay erased although
  // their writes returned kOk; reading still works without power.
  EXPECT_THAT(tb, ElementsAre(0xA, 0xA, 0xFF, 0xFF));
  EXPECT_TRUE(u.IsErased(1));

  // Clearing the faults also restores the power, and the same write to address 2 now sticks.
  u.ClearFaults();
  EXPECT_FALSE(u.PowerIsCut());
  EXPECT_EQ(u.WWrite(0, 0, 0, 1, 0, 2, 1, b), kOk);
  EXPECT_EQ(u.Peek(0, 2), 0xB);
}

TEST(SimFaults, ACutAfterNoWritesIsImmediate) {
  SimUnit u;
  u.PowerCutAfterWrites(0);
  EXPECT_TRUE(u.PowerIsCut());
  // Zeros differ from the erased value 0xFF, so a write that got through would show.
  TB a(16, 0);
  EXPECT_EQ(u.WWrite(0, 0, 0, 1, 3, 0, 1, a), kOk);
  EXPECT_TRUE(u.IsErased(3));
  EXPECT_THAT(u.PeekBlock(3, 0, 16), Each(0xFF));
}

}  // namespace
}  // namespace zaq::sim
