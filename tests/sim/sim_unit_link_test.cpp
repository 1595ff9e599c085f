// SPDX-License-Identifier: Apache-2.0
// The simulated unit seen through the device link: memory, transfers,
// virtual locations, identification, error state and progress.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "zaq/services/ResultCodes.h"
#include "zaq/sim/SimUnit.h"

namespace zaq::sim {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;

// The argument vectors the component passes.
Result Rd(SimUnit& u, TB& tb, int loc, int adr, int count, int virt = 0) {
  // virt defaults to 0, which makes loc a real location. With 1 and a virtual table set, loc is
  // looked up in that table first.
  return u.Read(tb, 0, 0, virt, 0, loc, adr, 1, count, 1);
}
// The block comes by value so that a braced list can be passed. Its size is the transfer length,
// as there is no count argument.
Result Wr(SimUnit& u, int loc, int adr, TB tb, int virt = 0) {
  return u.WWrite(0, 0, virt, 1, loc, adr, 1, tb);
}
// The destination comes before the count and the source after it. The one virt flag covers both
// sides, so a copy cannot mix a virtual and a real location.
Result Cp(SimUnit& u, int dstLoc, int dstAdr, int count, int srcLoc, int srcAdr, int virt = 0) {
  return u.Copy(0, 0, virt, 1, dstLoc, dstAdr, 1, count, srcLoc, srcAdr);
}

bool AllErased(const SimUnit& u) {
  for (int loc = 0; loc < SimUnit::kLocations; ++loc)
    if (!u.IsErased(loc)) return false;
  return true;
}

TEST(SimMemory, NeverWrittenReadsErasedAndWritesLandWhereAddressed) {
  SimUnit u;
  TB tb;
  ASSERT_EQ(Rd(u, tb, 3, 0x1234, 16), kOk);
  EXPECT_EQ(tb.size(), 16u);
  EXPECT_THAT(tb, Each(0xFF));
  EXPECT_TRUE(u.IsErased(3));

  ASSERT_EQ(Wr(u, 3, 0x1234, {1, 2, 3}), kOk);
  // Starts one byte early and ends one byte late (0x1233 to 0x1237), so a write that missed its
  // address by one would show in the neighbours.
  ASSERT_EQ(Rd(u, tb, 3, 0x1233, 5), kOk);
  EXPECT_THAT(tb, ElementsAre(0xFF, 1, 2, 3, 0xFF));
  EXPECT_FALSE(u.IsErased(3));
  EXPECT_TRUE(u.IsErased(2));
  EXPECT_TRUE(u.IsErased(4));

  // A count of 0 is a valid request. It still replaces the output, which held five bytes from the
  // read before.
  ASSERT_EQ(Rd(u, tb, 3, 0x1234, 0), kOk);
  EXPECT_TRUE(tb.empty());

  u.EraseLocation(3);
  EXPECT_TRUE(u.IsErased(3));
  EXPECT_EQ(u.Peek(3, 0x1234), 0xFF);
}

TEST(SimMemory, TransfersWrapWithinTheirLocation) {
  SimUnit u;
  // The second byte goes to 0xFFFF + 1, which wraps to address 0 of location 5. Running on into
  // location 6 would make that one non-erased.
  ASSERT_EQ(Wr(u, 5, 0xFFFF, {0xAA, 0xBB}), kOk);
  EXPECT_EQ(u.Peek(5, 0xFFFF), 0xAA);
  EXPECT_EQ(u.Peek(5, 0), 0xBB);
  EXPECT_TRUE(u.IsErased(6));

  TB tb;
  ASSERT_EQ(Rd(u, tb, 5, 0xFFFF, 2), kOk);
  EXPECT_THAT(tb, ElementsAre(0xAA, 0xBB));

  // A whole location read from its middle comes back rotated.
  ASSERT_EQ(Rd(u, tb, 5, 0x8000, 0x10000), kOk);
  ASSERT_EQ(tb.size(), 0x10000u);
  // Index i holds address (0x8000 + i) modulo 0x10000, so 0x7FFF is the top byte at 0xFFFF and
  // 0x8000 is the byte at 0.
  EXPECT_EQ(tb[0x7FFF], 0xAA);
  EXPECT_EQ(tb[0x8000], 0xBB);
}

TEST(SimMemory, AddressesAreTakenModuloTheLocationSize) {
  SimUnit u;
  // -12288 is -0x3000, and 0x10000 - 0x3000 = 0xD000. The read below reaches the same byte from
  // the other side, as 0x1D000 - 0x10000.
  ASSERT_EQ(Wr(u, 1, -12288, {0x42}), kOk);
  EXPECT_EQ(u.Peek(1, 0xD000), 0x42);
  TB tb;
  ASSERT_EQ(Rd(u, tb, 1, 0x1D000, 1), kOk);
  EXPECT_THAT(tb, ElementsAre(0x42));
  u.Poke(1, -1, 0x43);
  EXPECT_EQ(u.Peek(1, 0xFFFF), 0x43);
}

TEST(SimMemory, RefusedRequestsChangeNothing) {
  SimUnit u;
  // Every call gets a fresh copy of these two bytes, so a refusal that cleared, resized or filled
  // the output would be noticed.
  const TB sentinel{9, 9};
  struct Case {
    const char* what;
    std::function<Result(TB&)> call;
    Result expected;
  };
  // One byte more than a location holds. A transfer of exactly 0x10000 is accepted, as the wrap
  // test shows.
  TB big(0x10001, 0);
  TB one{1};
  // Each case breaks a single rule: the bad locations come with a valid count and the bad counts
  // with valid locations, so the expected code can have one cause only.
  const std::vector<Case> cases = {
      {"read loc -1", [&](TB& tb) { return Rd(u, tb, -1, 0, 1); }, ZAQ_E_LINK_ADDRESS},
      {"read loc 256", [&](TB& tb) { return Rd(u, tb, 256, 0, 1); }, ZAQ_E_LINK_ADDRESS},
      {"read count -1", [&](TB& tb) { return Rd(u, tb, 0, 0, -1); }, ZAQ_E_LINK_REQUEST},
      {"read count 0x10001", [&](TB& tb) { return Rd(u, tb, 0, 0, 0x10001); }, ZAQ_E_LINK_REQUEST},
      {"write loc 256", [&](TB&) { return Wr(u, 256, 0, one); }, ZAQ_E_LINK_ADDRESS},
      {"write loc -1", [&](TB&) { return Wr(u, -1, 0, one); }, ZAQ_E_LINK_ADDRESS},
      {"write 0x10001 bytes", [&](TB&) { return Wr(u, 0, 0, big); }, ZAQ_E_LINK_REQUEST},
      {"copy to loc 256", [&](TB&) { return Cp(u, 256, 0, 1, 0, 0); }, ZAQ_E_LINK_ADDRESS},
      {"copy from loc -1", [&](TB&) { return Cp(u, 0, 0, 1, -1, 0); }, ZAQ_E_LINK_ADDRESS},
      {"copy count -1", [&](TB&) { return Cp(u, 0, 0, -1, 1, 0); }, ZAQ_E_LINK_REQUEST},
      {"copy count 0x10001", [&](TB&) { return Cp(u, 0, 0, 0x10001, 1, 0); }, ZAQ_E_LINK_REQUEST},
      {"store to loc 256",
       [&](TB&) { return u.Extend().CopyTBToZAQData(256, 0, one, 0xFFFF, false); },
       ZAQ_E_LINK_ADDRESS},
      {"fetch from loc 256",
       [&](TB& tb) { return u.Extend().CopyZAQDataToTB(tb, 256, 0, 1, false); },
       ZAQ_E_LINK_ADDRESS},
      {"fetch count -1", [&](TB& tb) { return u.Extend().CopyZAQDataToTB(tb, 0, 0, -1, false); },
       ZAQ_E_LINK_REQUEST},
  };
  for (const auto& c : cases) {
    TB tb = sentinel;
    EXPECT_EQ(c.call(tb), c.expected) << c.what;
    EXPECT_EQ(tb, sentinel) << c.what;
  }
  // The cases share one unit, so this single check after the loop catches a byte stored by any of
  // them.
  EXPECT_TRUE(AllErased(u));
  for (const char* member : {"Read", "WWrite", "Copy", "CopyTBToZAQData", "CopyZAQDataToTB"})
    EXPECT_EQ(u.Counters(member).bytes, 0u) << member;
}

// Peek, Poke and their block forms answer a bad location with an exception, where the link calls
// return a result code.
TEST(SimMemory, DirectAccessRejectsMissingLocations) {
  SimUnit u;
  EXPECT_THROW(u.Peek(256, 0), std::out_of_range);
  EXPECT_THROW(u.Poke(-1, 0, 1), std::out_of_range);
  EXPECT_THROW(u.PeekBlock(300, 0, 1), std::out_of_range);
  EXPECT_THROW(u.PokeBlock(256, 0, {1}), std::out_of_range);
  EXPECT_THROW(u.EraseLocation(256), std::out_of_range);
  // 0xFFFE and -2 are the same address, and the three bytes lie at 0xFFFE, 0xFFFF and 0.
  u.PokeBlock(4, 0xFFFE, {1, 2, 3});
  EXPECT_THAT(u.PeekBlock(4, -2, 3), ElementsAre(1, 2, 3));
  // Direct access leaves no trace in the call log, so tests can prepare and inspect memory without
  // disturbing the calls they count.
  EXPECT_TRUE(u.Log().empty());
}

TEST(SimCopy, ByteAtZeroSpreadsOverTheWholeLocation) {
  SimUnit u;
  u.Poke(7, 0, 0x5A);
  // The copy runs byte by byte upwards: address 1 takes the byte at 0, address 2 takes the one
  // just stored at 1, and so on up to 0xFFFF. Buffering the source first would spread 0xFF
  // instead.
  ASSERT_EQ(Cp(u, 7, 1, 0xFFFF, 7, 0), kOk);
  EXPECT_THAT(u.PeekBlock(7, 0, 0x10000), Each(0x5A));
}

TEST(SimCopy, OverlapRepeatsThePatternOnlyUpwards) {
  SimUnit u;
  u.PokeBlock(0, 10, {1, 2, 3});
  // The source is 10 to 18 and the destination 13 to 21. From address 16 on, the bytes read are
  // ones this same copy has stored, which repeats the group of three.
  ASSERT_EQ(Cp(u, 0, 13, 9, 0, 10), kOk);
  EXPECT_THAT(u.PeekBlock(0, 10, 12), ElementsAre(1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3));

  // Downwards every source byte is read before it is overwritten.
  u.PokeBlock(1, 20, {1, 2, 3, 4, 5});
  // Addresses 18 to 22 receive 1 to 5. The 4 and 5 at 23 and 24 are what is left of the source.
  ASSERT_EQ(Cp(u, 1, 18, 5, 1, 20), kOk);
  EXPECT_THAT(u.PeekBlock(1, 18, 7), ElementsAre(1, 2, 3, 4, 5, 4, 5));

  // The overlap counts across the wrap too.
  u.PokeBlock(2, 0xFFFE, {7, 8, 9});
  // 0xFFFF takes the 7 from 0xFFFE, address 0 then takes that 7 from 0xFFFF, and address 1 takes
  // it from 0. The 8 and 9 are overwritten before they are read.
  ASSERT_EQ(Cp(u, 2, 0xFFFF, 3, 2, 0xFFFE), kOk);
  EXPECT_THAT(u.PeekBlock(2, 0xFFFE, 4), ElementsAre(7, 7, 7, 7));
}

TEST(SimCopy, AcrossLocationsBothSidesWrap) {
  SimUnit u;
  u.PokeBlock(1, 0xFFFE, {0xA, 0xB, 0xC, 0xD});
  ASSERT_EQ(Cp(u, 2, 0xFFFF, 4, 1, 0xFFFE), kOk);
  EXPECT_THAT(u.PeekBlock(2, 0xFFFF, 4), ElementsAre(0xA, 0xB, 0xC, 0xD));
  EXPECT_THAT(u.PeekBlock(1, 0xFFFE, 4), ElementsAre(0xA, 0xB, 0xC, 0xD));
  // The byte just below the destination start stays erased, so the wrap did not shift the block.
  EXPECT_EQ(u.Peek(2, 0xFFFE), 0xFF);

  // Copying an erased location writes erased bytes over the destination.
  ASSERT_EQ(Cp(u, 2, 0, 2, 9, 0), kOk);
  // Only addresses 0 and 1 were overwritten; their neighbours at 0xFFFF and 2 keep the bytes of
  // the first copy.
  EXPECT_THAT(u.PeekBlock(2, 0xFFFF, 4), ElementsAre(0xA, 0xFF, 0xFF, 0xD));
  EXPECT_TRUE(u.IsErased(9));
}

TEST(SimExtended, StoreMustEndAtTheLimit) {
  struct Case {
    std::int32_t adr;
    std::size_t size;
    std::int32_t limit;
    Result expected;
  };
  // The limit is the last address that may be written: 0x100 + 16 - 1 = 0x10F passes at 0x10F and
  // fails at 0x10E. A start of -16 is taken as 0xFFF0, but a limit of -1 is not turned into
  // 0xFFFF, or the single byte at 0x100 would be stored.
  const Case cases[] = {
      {0x100, 16, 0x10F, kOk},
      {0x100, 16, 0x10E, ZAQ_E_LINK_LIMIT},
      {0xFFF0, 16, 0xFFFF, kOk},
      {-16, 16, 0xFFFF, kOk},
      {0xFFF0, 17, 0x1FFFF, ZAQ_E_LINK_LIMIT},  // never wraps, whatever the limit
      {0x100, 1, -1, ZAQ_E_LINK_LIMIT},
      {0x200, 0, 0x100, kOk},  // nothing to store
  };
  for (const auto& c : cases) {
    SimUnit u;
    TB tb(c.size, 0x11);
    EXPECT_EQ(u.Extend().CopyTBToZAQData(8, c.adr, tb, c.limit, true), c.expected)
        << std::hex << c.adr << " +" << c.size << " limit " << c.limit;
    // An empty store succeeds too but writes nothing, so it is checked together with the refused
    // cases.
    if (c.expected == kOk && c.size > 0)
      EXPECT_THAT(u.PeekBlock(8, c.adr, static_cast<int>(c.size)), Each(0x11));
    else
      EXPECT_TRUE(u.IsErased(8));
  }
}

TEST(SimExtended, FetchNeverRunsPastTheTop) {
  SimUnit u;
  u.PokeBlock(8, 0xFFF0, TB(16, 0x22));
  TB tb;
  ASSERT_EQ(u.Extend().CopyZAQDataToTB(tb, 8, 0xFFF0, 16, false), kOk);
  EXPECT_EQ(tb, TB(16, 0x22));
  TB kept{1};
  // Sixteen bytes from 0xFFF0 end exactly at the top. The seventeenth would be at address 0, where
  // Read would wrap but this fetch refuses and leaves the output as it was.
  EXPECT_EQ(u.Extend().CopyZAQDataToTB(kept, 8, 0xFFF0, 17, false), ZAQ_E_LINK_LIMIT);
  EXPECT_THAT(kept, ElementsAre(1));
  ASSERT_EQ(u.Extend().CopyZAQDataToTB(tb, 8, 0, 0x10000, true), kOk);
  EXPECT_EQ(tb.size(), 0x10000u);
}

// Table at (9, 0xFFFC), so the entry of virtual location 1 wraps to (9, 0).
class SimVirtual : public ::testing::Test {
 protected:
  // An entry takes four bytes: the location is the second, then come the low and the high address
  // byte. Entry v starts at the table address + 4 * v, so v2 is at 0xFFFC + 8, which wraps to
  // 0x0004. Location 0xFF marks it unmapped.
  void SetUp() override {
    u.PokeBlock(9, 0xFFFC, {0, 20, 0x00, 0x12});  // v0 -> (20, 0x1200)
    u.PokeBlock(9, 0x0000, {0, 21, 0xF0, 0xFF});  // v1 -> (21, 0xFFF0)
    u.PokeBlock(9, 0x0004, {0, 0xFF, 0, 0});      // v2 unmapped
    u.SetVirtualTable(std::make_pair(std::uint8_t{9}, 0xFFFC));
  }
  SimUnit u;
};

TEST_F(SimVirtual, FlagSelectsTheMappedArea) {
  // The address given is an offset into the mapped area: 0x1200 + 5 = 0x1205.
  ASSERT_EQ(Wr(u, 0, 5, {0x33}, 1), kOk);
  EXPECT_EQ(u.Peek(20, 0x1205), 0x33);
  u.PokeBlock(21, 0xFFFF, {0x44, 0x55});
  TB tb;
  // 0xFFF0 + 0x0F = 0xFFFF, so the second byte wraps and comes from address 0 of location 21.
  ASSERT_EQ(Rd(u, tb, 1, 0x0F, 2, 1), kOk);
  EXPECT_THAT(tb, ElementsAre(0x44, 0x55));
  ASSERT_EQ(Cp(u, 0, 0, 2, 1, 0x0F, 1), kOk);
  EXPECT_THAT(u.PeekBlock(20, 0x1200, 2), ElementsAre(0x44, 0x55));

  // Without the flag the location is real.
  ASSERT_EQ(Wr(u, 0, 5, {0x66}), kOk);
  EXPECT_EQ(u.Peek(0, 5), 0x66);
}

TEST_F(SimVirtual, WithoutATableTheFlagChangesNothing) {
  u.SetVirtualTable(std::nullopt);
  // Location 2 is the one the table left unmapped. With the table gone it is written as a real
  // location in spite of the flag.
  ASSERT_EQ(Wr(u, 2, 5, {0x77}, 1), kOk);
  EXPECT_EQ(u.Peek(2, 5), 0x77);
}

TEST_F(SimVirtual, UnmappedAndMissingVirtualLocationsAreRefused) {
  const TB before = u.SaveImageBytes();
  TB tb{1};
  // Reading an unmapped location has its own code, while a number outside the range is an address
  // error. Writes and copies give the address error for both, and a copy does so whichever side is
  // unmapped.
  EXPECT_EQ(Rd(u, tb, 2, 0, 1, 1), ZAQ_E_READ_REFUSED);
  EXPECT_EQ(Rd(u, tb, 256, 0, 1, 1), ZAQ_E_LINK_ADDRESS);
  EXPECT_EQ(Rd(u, tb, -1, 0, 1, 1), ZAQ_E_LINK_ADDRESS);
  EXPECT_THAT(tb, ElementsAre(1));
  EXPECT_EQ(Wr(u, 2, 0, {1}, 1), ZAQ_E_LINK_ADDRESS);
  EXPECT_EQ(Wr(u, 256, 0, {1}, 1), ZAQ_E_LINK_ADDRESS);
  EXPECT_EQ(Cp(u, 2, 0, 1, 0, 0, 1), ZAQ_E_LINK_ADDRESS);
  EXPECT_EQ(Cp(u, 0, 0, 1, 2, 0, 1), ZAQ_E_LINK_ADDRESS);
  EXPECT_EQ(u.SaveImageBytes(), before);
}

TEST(SimInfo, AnswersOnlyItemsThatAreSet) {
  SimUnit u;
  u.SetInfoItem(3, BytesOf("ABC"));
  TB tb;
  ASSERT_EQ(u.GetInfo(tb, 3), kOk);
  EXPECT_EQ(TextOf(tb), "ABC");
  EXPECT_EQ(u.GetInfo(tb, 4), ZAQ_E_LINK_NO_ITEM);
  // The refused request leaves the earlier answer in the output, so callers have to go by the
  // result code.
  EXPECT_EQ(TextOf(tb), "ABC");
  u.RemoveInfoItem(3);
  EXPECT_EQ(u.GetInfo(tb, 3), ZAQ_E_LINK_NO_ITEM);
}

TEST(SimAutoError, AeReportsTheStateOfTheLastRead) {
  SimUnit u;
  EXPECT_FALSE(u.Ae().AE_TimeOut);
  EXPECT_FALSE(u.Ae().AE_IsInKernel);
  // AutoError() is the state the unit would report, and Ae() is what the last ReadAutoError
  // brought over. A change to the first stays invisible until the next read.
  u.AutoError().AE_IsInKernel = true;
  EXPECT_FALSE(u.Ae().AE_IsInKernel);
  ASSERT_EQ(u.ReadAutoError(), kOk);
  EXPECT_TRUE(u.Ae().AE_IsInKernel);
  EXPECT_FALSE(u.Ae().AE_TimeOut);

  u.SetTimeOut(true);
  ASSERT_EQ(u.ReadAutoError(), kOk);
  EXPECT_TRUE(u.Ae().AE_TimeOut);
  EXPECT_TRUE(u.Ae().AE_IsInKernel);
  // The time-out is added to what a read reports and is not stored in the state set through
  // AutoError().
  EXPECT_FALSE(u.AutoError().AE_TimeOut);

  u.ClearFaults();
  ASSERT_EQ(u.ReadAutoError(), kOk);
  EXPECT_FALSE(u.Ae().AE_TimeOut);
}

TEST(SimProgress, SectionsNestAndAStrayLeaveStaysAtZero) {
  SimUnit u;
  std::vector<std::pair<bool, int>> seen;
  // The listener receives the depth after the step, so the first enter gives 1 and its matching
  // leave 0.
  u.SetProgressListener([&](bool enter, int depth) { seen.emplace_back(enter, depth); });
  u.ProgressEnter(nullptr, "");
  u.ProgressEnter(nullptr, "");
  u.ProgressLeave();
  u.ProgressLeave();
  u.ProgressLeave();
  u.ProgressEnter(nullptr, "");
  // The third leave finds no open section. The listener still hears of it with depth 0, but it
  // counts as unbalanced and not as a leave, and the next enter starts again at 1.
  EXPECT_THAT(seen, ElementsAre(std::pair{true, 1}, std::pair{true, 2}, std::pair{false, 1},
                                std::pair{false, 0}, std::pair{false, 0}, std::pair{true, 1}));
  EXPECT_EQ(u.ProgressDepth(), 1);
  EXPECT_EQ(u.ProgressEnters(), 3);
  EXPECT_EQ(u.ProgressLeaves(), 2);
  EXPECT_EQ(u.UnbalancedLeaves(), 1);
  EXPECT_EQ(u.MaxProgressDepth(), 2);
}

TEST(SimProgress, HandsOutTheControlItWasGiven) {
  struct Display : ProgressControl {
    // An empty body is enough, since the test compares pointers and never calls the control.
    void CallByName(const std::string&, double) override {}
  };
  SimUnit u;
  std::shared_ptr<ProgressControl> control = std::make_shared<Display>();
  std::string member = "x";
  // Both outputs are overwritten even when no control was set, so the caller's old pointer and
  // name do not survive.
  u.GetProgressControl(control, member);
  EXPECT_EQ(control, nullptr);
  EXPECT_EQ(member, "");
  auto display = std::make_shared<Display>();
  u.SetProgressControl(display, "Percent");
  u.GetProgressControl(control, member);
  EXPECT_EQ(control, display);
  EXPECT_EQ(member, "Percent");
}

}  // namespace
}  // namespace zaq::sim
