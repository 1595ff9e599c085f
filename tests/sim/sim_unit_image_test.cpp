// SPDX-License-Identifier: Apache-2.0
// Unit image files: what they keep, their byte layout, and what they refuse.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "zaq/services/ResultCodes.h"
#include "zaq/services/Tools.h"
#include "zaq/sim/SimUnit.h"

namespace zaq::sim {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::IsEmpty;

// An ASSERT in this helper ends only the helper, not the test that called it. The erased state is
// compared apart from the bytes, since a location written with 0xFF reads like an erased one.
void ExpectSameUnit(SimUnit& a, SimUnit& b) {
  for (int loc = 0; loc < SimUnit::kLocations; ++loc) {
    ASSERT_EQ(a.IsErased(loc), b.IsErased(loc)) << "location " << loc;
    if (!a.IsErased(loc)) {
      ASSERT_EQ(a.PeekBlock(loc, 0, SimUnit::kLocationSize),
                b.PeekBlock(loc, 0, SimUnit::kLocationSize))
          << "location " << loc;
    }
  }
  EXPECT_EQ(a.InfoItems(), b.InfoItems());
  EXPECT_EQ(a.AutoError().AE_TimeOut, b.AutoError().AE_TimeOut);
  EXPECT_EQ(a.AutoError().AE_IsInKernel, b.AutoError().AE_IsInKernel);
  EXPECT_EQ(a.VirtualTable(), b.VirtualTable());
}

// A unit with something in every part of the image.
void Furnish(SimUnit& u) {
  // Adding i >> 8 makes each 256-byte page differ from the one before: address 0 gets 0, address
  // 256 gets 1793 & 0xFF = 1. Data landing a page off would be noticed. The pattern also contains
  // 0xFF, for instance at address 73, where 7 * 73 = 511.
  for (int i = 0; i < SimUnit::kLocationSize; ++i)
    u.Poke(0, i, static_cast<std::uint8_t>(i * 7 + (i >> 8)));
  u.PokeBlock(17, 0x0000, {1, 2, 3});
  u.PokeBlock(17, 0x1000, {4, 0xFF, 0xFF, 5, 0xFF});  // short erased gaps inside data
  // The run is longer than 255 bytes, so its length does not fit into one byte.
  u.PokeBlock(17, 0x8000, TB(300, 0x00));
  // This is the last address of a location, so the run ends exactly at the 64 KiB limit.
  u.Poke(17, 0xFFFF, 6);
  u.Poke(200, 0x10, 0xFF);  // written, though it reads as erased
  u.SetInfoItem(1, BytesOf("ZAQ-8"));
  // Item numbers are signed, and an item with an empty value is still an item. The next line takes
  // the largest 16-bit number.
  u.SetInfoItem(-3, {});
  u.SetInfoItem(32767, TB(1000, 0x5C));
  u.AutoError().AE_IsInKernel = true;
  u.AutoError().AE_TimeOut = true;
  u.SetVirtualTable(std::make_pair(std::uint8_t{9}, -4));
}

// A different unit to load over, so a partial load would show.
void FurnishOther(SimUnit& u) {
  // Location 5 and item 99 are not used by Furnish, so they can only survive a load that fails to
  // clear the old content.
  u.PokeBlock(5, 0x20, {9, 9, 9});
  u.SetInfoItem(99, {1});
  u.SetVirtualTable(std::make_pair(std::uint8_t{1}, 2));
}

TEST(SimImage, RoundTripKeepsMemoryItemsErrorStateAndVirtualTable) {
  SimUnit source;
  Furnish(source);
  const TB image = source.SaveImageBytes();

  SimUnit target;
  FurnishOther(target);
  // Starting with a text shows that a successful load clears the error.
  std::string error = "stale";
  ASSERT_EQ(target.LoadImageBytes(image, error), kOk) << error;
  EXPECT_THAT(error, IsEmpty());
  ExpectSameUnit(source, target);
  EXPECT_FALSE(target.IsErased(200));
  EXPECT_TRUE(target.IsErased(5));
  // Saving the loaded unit gives the same bytes again, so the image depends on the content and not
  // on how the unit came to it.
  EXPECT_EQ(target.SaveImageBytes(), image);
}

TEST(SimImage, ErasedFlashCostsNothing) {
  SimUnit u;
  // An erased unit takes 27 bytes: 8 magic, 2 version, 4 item count, 1 flags, 6 virtual table, 2
  // location count and 4 checksum. The 3 bytes added below are the location's number and its run
  // count.
  const std::size_t empty = u.SaveImageBytes().size();
  u.Poke(3, 0x10, 1);
  u.Poke(3, 0xF000, 2);
  // Two runs of one byte each: 8 bytes of run lengths per run plus the data.
  EXPECT_EQ(u.SaveImageBytes().size(), empty + 3 + 2 * 9);
}

// Literal bytes catch what a round trip cannot: a change made to saving and loading alike, which
// would leave existing files unreadable. Numbers are stored low byte first.
TEST(SimImage, LayoutIsTheDocumentedOne) {
  SimUnit u;
  u.SetInfoItem(1, {0x41});
  u.Poke(2, 0x10, 0x00);
  const TB expected = {
      0x5A, 0x41, 0x51, 0x55, 0x4E, 0x49, 0x54, 0x1A,  // magic "ZAQUNIT" 0x1A
      0x01, 0x00,                                      // format version 1
      0x01, 0x00, 0x00, 0x00,                          // one item
      0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x41,        // item 1, 1 byte
      0x00,                                            // error flags
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00,              // no virtual table
      0x01, 0x00,                                      // one location
      0x02, 0x01, 0x00,                                // location 2, one run pair
      0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // skip 16, 1 literal byte
      0x00,                                            //
      0xE2, 0x08, 0x61, 0x63,                          // CRC-32
  };
  EXPECT_EQ(u.SaveImageBytes(), expected);
}

// "truncated (at byte N of M)": N is where the field the file ends inside
// starts, M the file's size. Cuts of the documented example image.
TEST(SimImage, ATruncationNamesWhereTheFieldItEndsInStarts) {
  SimUnit u;
  u.SetInfoItem(1, {0x41});
  u.Poke(2, 0x10, 0x00);
  const TB image = u.SaveImageBytes();
  ASSERT_EQ(image.size(), 46u);
  struct Case {
    std::size_t size;
    std::size_t at;
  };
  const Case cases[] = {
      {5, 0},    // inside the magic
      {9, 8},    // inside the format version
      {16, 16},  // right before the item's length
      {20, 20},  // right before the item's value
      {27, 24},  // inside the virtual table's address
      {40, 37},  // inside a literal run's length
      {45, 42},  // inside the checksum
  };
  // Size 27 shows the rule: the table's address takes bytes 24 to 27, the cut leaves three of its
  // four, and the message names 24, not 27.
  for (const Case& c : cases) {
    SimUnit target;
    std::string error;
    EXPECT_EQ(target.LoadImageBytes(TB(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(c.size)), error),
              ZAQ_E_FORMAT);
    EXPECT_EQ(error, "unit image is truncated (at byte " + std::to_string(c.at) + " of " +
                         std::to_string(c.size) + ")");
  }
  // The walk comes before the checksum: a length damaged into a larger
  // number is a truncation of the field it measures.
  TB damaged = image;
  // Byte 16 is the low byte of the item's length, which grows from 1 to 255. The value starts at
  // 20 and would need 275 bytes of a 46-byte file.
  damaged[16] = 0xFF;
  SimUnit target;
  std::string error;
  EXPECT_EQ(target.LoadImageBytes(damaged, error), ZAQ_E_FORMAT);
  EXPECT_EQ(error, "unit image is truncated (at byte 20 of 46)");
}

TEST(SimImage, EveryTruncationIsRefusedAndTheUnitKept) {
  SimUnit source;
  source.PokeBlock(4, 0x10, {1, 2});
  source.PokeBlock(4, 0x100, {3});
  source.SetInfoItem(7, {8, 9});
  source.AutoError().AE_IsInKernel = true;
  source.SetVirtualTable(std::make_pair(std::uint8_t{4}, 0x200));
  const TB image = source.SaveImageBytes();

  SimUnit target;
  FurnishOther(target);
  const TB before = target.SaveImageBytes();
  // One target takes all the cuts, so a change left by any of them would show in the comparison
  // after the loop. The error is only checked for being there, because its text varies: an empty
  // file is reported as no unit image, a longer cut as truncated.
  for (std::size_t size = 0; size < image.size(); ++size) {
    std::string error;
    const TB part(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(size));
    ASSERT_EQ(target.LoadImageBytes(part, error), ZAQ_E_FORMAT) << size;
    EXPECT_THAT(error, Not(IsEmpty())) << size;
  }
  EXPECT_EQ(target.SaveImageBytes(), before);
}

TEST(SimImage, EveryFlippedBitIsRefused) {
  SimUnit source;
  source.PokeBlock(4, 0x10, {1, 2});
  source.SetInfoItem(7, {8, 9});
  source.SetVirtualTable(std::make_pair(std::uint8_t{4}, 0x200));
  const TB image = source.SaveImageBytes();

  SimUnit target;
  FurnishOther(target);
  const TB before = target.SaveImageBytes();
  for (std::size_t at = 0; at < image.size(); ++at) {
    // The lowest and the highest bit of each byte are tried. A flip may hit the magic, a length,
    // the data or the checksum, so the reason varies while the result code does not.
    for (std::uint8_t bit : {0x01, 0x80}) {
      TB damaged = image;
      damaged[at] ^= bit;
      std::string error;
      ASSERT_EQ(target.LoadImageBytes(damaged, error), ZAQ_E_FORMAT) << at;
      EXPECT_THAT(error, Not(IsEmpty()));
    }
  }
  EXPECT_EQ(target.SaveImageBytes(), before);

  TB data = image;
  // The last 4 bytes are the checksum and the 2 before them the literals 1 and 2, so this turns
  // the 1 into 0x11. The structure stays valid, which leaves the checksum as the only check that
  // can object.
  data[data.size() - 6] ^= 0x10;  // inside the literal bytes
  std::string error;
  EXPECT_EQ(target.LoadImageBytes(data, error), ZAQ_E_FORMAT);
  EXPECT_EQ(error, "unit image is damaged (checksum mismatch)");
}

// Images put together by hand, each sealed with a correct checksum, so the
// check under test is the one that refuses them.
class Image {
 public:
  Image& U8(std::uint8_t v) {
    bytes_.push_back(v);
    return *this;
  }
  // The low byte goes first, and U32 builds on this: 0xFFFF becomes FF FF 00 00.
  Image& U16(std::uint16_t v) { return U8(v & 0xFF).U8(v >> 8); }
  Image& U32(std::uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
  // The version is a parameter so that a case can seal an otherwise valid image of another
  // version.
  Image& Head(std::uint16_t version = 1) {
    for (std::uint8_t c : {'Z', 'A', 'Q', 'U', 'N', 'I', 'T'}) U8(c);
    return U8(0x1A).U16(version);
  }
  // An absent table still takes its 6 bytes, and they must be zero; a case below sets its location
  // to 3 and is refused.
  Image& NoTable() { return U8(0).U8(0).U32(0); }
  // The checksum covers all bytes before it and is appended to a copy, so the builder itself stays
  // unsealed and can be extended further.
  TB Sealed() const {
    TB out = bytes_;
    const std::uint32_t crc = Crc32(out.data(), out.size());
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(crc >> shift));
    return out;
  }

 private:
  TB bytes_;
};

TEST(SimImage, MalformedImagesAreRefusedWithTheirReason) {
  struct Case {
    const char* what;
    TB image;
    const char* reason;
  };
  // The extra byte is added after sealing, so the checksum before it is still correct.
  TB trailing = Image().Head().U32(0).U8(0).NoTable().U16(0).Sealed();
  trailing.push_back(0);
  Image locations = Image().Head().U32(0).U8(0).NoTable().U16(257);
  // The last number, 256, wraps to 0 and repeats the first location. The expected reason is the
  // count, so the count has to be checked before duplicates are.
  for (int i = 0; i < 257; ++i) locations.U8(static_cast<std::uint8_t>(i)).U16(0);

  // Reasons are matched as parts of the message. For the run past the top, a skip of 65535 plus 2
  // literal bytes gives 65537, one more than a location holds; the next case has no literal bytes
  // at all, so skips must be checked by themselves.
  const std::vector<Case> cases = {
      {"empty", {}, "not a unit image file"},
      {"zip", {'P', 'K', 3, 4, 0, 0, 0, 0, 0, 0, 0, 0}, "not a unit image file"},
      {"version 2", Image().Head(2).U32(0).U8(0).NoTable().U16(0).Sealed(), "version 2"},
      {"duplicate item",
       Image().Head().U32(2).U16(5).U32(0).U16(5).U32(0).U8(0).NoTable().U16(0).Sealed(),
       "item 5 twice"},
      {"unknown flag", Image().Head().U32(0).U8(0x04).NoTable().U16(0).Sealed(), "flags"},
      {"table flag", Image().Head().U32(0).U8(0).U8(2).U8(0).U32(0).U16(0).Sealed(),
       "virtual table"},
      {"absent table placed", Image().Head().U32(0).U8(0).U8(0).U8(3).U32(0).U16(0).Sealed(),
       "virtual table"},
      {"duplicate location",
       Image().Head().U32(0).U8(0).NoTable().U16(2).U8(6).U16(0).U8(6).U16(0).Sealed(),
       "location 6 twice"},
      {"run past the top",
       Image().Head().U32(0).U8(0).NoTable().U16(1).U8(6).U16(1).U32(0xFFFF).U32(2).U8(1).U8(2)
           .Sealed(),
       "exceed 64 KiB"},
      {"skips past the top",
       Image().Head().U32(0).U8(0).NoTable().U16(1).U8(6).U16(2).U32(0xFFFFFFFF).U32(0)
           .U32(0xFFFFFFFF).U32(0).Sealed(),
       "exceed 64 KiB"},
      {"257 locations", locations.Sealed(), "257 locations"},
      {"item longer than the file",
       Image().Head().U32(1).U16(1).U32(0xFFFFFFFF).Sealed(), "truncated"},
      {"trailing byte", trailing, "trailing"},
  };
  SimUnit target;
  FurnishOther(target);
  const TB before = target.SaveImageBytes();
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(target.LoadImageBytes(c.image, error), ZAQ_E_FORMAT) << c.what;
    EXPECT_THAT(error, HasSubstr(c.reason)) << c.what;
  }
  EXPECT_EQ(target.SaveImageBytes(), before);

  // The smallest valid image: an erased unit with nothing set.
  std::string error;
  // The target still holds the content of FurnishOther, so equality with a fresh unit shows that
  // loading an empty image erases it.
  ASSERT_EQ(target.LoadImageBytes(Image().Head().U32(0).U8(0).NoTable().U16(0).Sealed(), error),
            kOk)
      << error;
  SimUnit fresh;
  ExpectSameUnit(target, fresh);
}

class SimImageFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the path, so the tests of this fixture do not delete each other's
    // folder when run at the same time.
    folder_ = std::filesystem::path(::testing::TempDir()) /
              ("zaq-sim-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // This removes what an aborted run may have left; a folder that does not exist is no error
    // here.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
};

TEST_F(SimImageFile, SaveAndLoadThroughAFile) {
  SimUnit source;
  Furnish(source);
  const std::string path = (folder_ / "unit.zaqunit").string();
  ASSERT_EQ(source.SaveImage(path), kOk);
  SimUnit target;
  FurnishOther(target);
  std::string error;
  ASSERT_EQ(target.LoadImage(path, error), kOk) << error;
  ExpectSameUnit(source, target);
}

TEST_F(SimImageFile, FileFailuresArePassedOn) {
  SimUnit u;
  u.Poke(1, 1, 1);
  // The folder "missing" is not created, so the file cannot be opened. Saving must not create it
  // either, which the exists check confirms.
  const std::string lost = (folder_ / "missing" / "unit.zaqunit").string();
  EXPECT_NE(u.SaveImage(lost), kOk);
  EXPECT_FALSE(std::filesystem::exists(lost));

  SimUnit target;
  FurnishOther(target);
  const TB before = target.SaveImageBytes();
  TB ignored;
  // The expected code comes from reading the same path directly, so LoadImage is held to passing
  // on the file tool's own result, whatever it is. The ASSERT after it rules out comparing two
  // successes.
  const Result expected = Tools().FileTools->FullFileReadBin(lost, ignored);
  ASSERT_NE(expected, kOk);
  std::string error;
  EXPECT_EQ(target.LoadImage(lost, error), expected);
  EXPECT_THAT(error, HasSubstr(lost));

  const std::string foreign = (folder_ / "notes.txt").string();
  // This file can be read, so the refusal comes from the format check and not from the file
  // access.
  ASSERT_EQ(Tools().FileTools->FileSaveBin(foreign, BytesOf("hello, unit")), kOk);
  EXPECT_EQ(target.LoadImage(foreign, error), ZAQ_E_FORMAT);
  EXPECT_THAT(error, HasSubstr("not a unit image file"));
  EXPECT_EQ(target.SaveImageBytes(), before);
}

}  // namespace
}  // namespace zaq::sim
