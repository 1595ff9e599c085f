// SPDX-License-Identifier: Apache-2.0
// The journal of a served image: a record cut anywhere is left out and
// every record before it is replayed, a journal written before the image's
// last save is never applied twice, a start folds the journal into the
// image, and one server at a time serves an image.
#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "zaq/services/ResultCodes.h"
#include "zaq/net/Journal.h"
#include "net/NetFixture.h"

namespace zaq::testing {
namespace {

namespace wire = net::wire;
using ::testing::HasSubstr;

wire::Request WWriteRequest(std::int32_t loc, std::int32_t adr, TB data) {
  wire::Request r;
  r.kind = wire::kWWrite;
  r.args = {0, 0, 0, 1, loc, adr, 1};
  r.data = std::move(data);
  return r;
}

wire::Request CopyRequest(std::int32_t dstLoc, std::int32_t dstAdr, std::int32_t count, std::int32_t srcLoc,
                          std::int32_t srcAdr) {
  wire::Request r;
  r.kind = wire::kCopy;
  r.args = {0, 0, 0, 1, dstLoc, dstAdr, 1, count, srcLoc, srcAdr};
  return r;
}

wire::Request ExtendedWrite(std::int32_t loc, std::int32_t adr, TB data) {
  wire::Request r;
  r.kind = wire::kCopyTBToZAQData;
  r.args = {loc, adr, 0xFFFE};
  r.data = std::move(data);
  return r;
}

// The unit as it is after the first `n` of `requests`, applied by hand.
TB After(const TB& image, const std::vector<wire::Request>& requests, std::size_t n) {
  sim::SimUnit u;
  std::string why;
  EXPECT_EQ(u.LoadImageBytes(image, why), 0);
  for (std::size_t i = 0; i < n; ++i) {
    const wire::Request& q = requests[i];
    TB tb = q.data;
    const auto& g = q.args;
    if (q.kind == wire::kWWrite) u.WWrite(g[0], g[1], g[2], g[3], g[4], g[5], g[6], tb);
    if (q.kind == wire::kCopy) u.Copy(g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7], g[8], g[9]);
    if (q.kind == wire::kCopyTBToZAQData) u.CopyTBToZAQData(g[0], g[1], tb, g[2], q.flag);
  }
  return u.SaveImageBytes();
}

TB FileBytes(const std::string& path) {
  TB bytes;
  EXPECT_EQ(Tools().FileTools->FullFileReadBin(path, bytes), 0) << path;
  return bytes;
}

void WriteFile(const std::string& path, const TB& bytes, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
}

class NetJournalTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    sim::SimUnit u;
    u.PokeBlock(1, 0, {1, 2, 3, 4});
    u.SetInfoItem(1, {0x41});
    SaveImage(u);
    base = ImageBytes();
    journalPath = net::UnitServer::JournalPath(image);
  }
  // A journal of `requests` on the image as it is.
  TB Journaled(const std::vector<wire::Request>& requests) {
    {
      net::Journal journal;
      std::string why;
      EXPECT_EQ(journal.Open(journalPath, true, why), 0) << why;
      EXPECT_EQ(journal.Reset(base, why), 0) << why;
      for (const auto& q : requests) EXPECT_EQ(journal.Append(q, why), 0) << why;
    }
    return FileBytes(journalPath);
  }
  TB Loaded() {
    sim::SimUnit u;
    std::string why;
    EXPECT_EQ(net::UnitServer::LoadImage(image, u, why), 0) << why;
    return u.SaveImageBytes();
  }

  TB base;
  std::string journalPath;
};

TEST_F(NetJournalTest, ARecordCutAnywhereIsLeftOutAndTheRecordsBeforeItReplay) {
  // The copy reads what the first write left, so the order counts.
  const std::vector<wire::Request> requests = {WWriteRequest(1, 0x10, {9, 8, 7}), CopyRequest(2, 0, 3, 1, 0x10),
                                               ExtendedWrite(1, 0x10, TB(300, 0x5A))};
  const TB journal = Journaled(requests);
  std::vector<std::size_t> ends;  // where each record ends in the file
  std::size_t end = journal.size();
  for (std::size_t i = requests.size(); i-- > 0;) {
    ends.insert(ends.begin(), end);
    end -= 8 + wire::EncodeRequest(requests[i]).size();
  }
  const std::size_t header = end;
  for (std::size_t cut = header; cut <= journal.size(); ++cut) {
    WriteFile(journalPath, journal, cut);
    const std::size_t whole =
        static_cast<std::size_t>(std::count_if(ends.begin(), ends.end(), [&](std::size_t e) { return e <= cut; }));
    ASSERT_EQ(Loaded(), After(base, requests, whole)) << "journal cut at byte " << cut;
  }
  // A record whose bytes changed is left out with all after it.
  TB damaged = journal;
  damaged[ends[0] + 10] ^= 0x01;
  WriteFile(journalPath, damaged, damaged.size());
  EXPECT_EQ(Loaded(), After(base, requests, 1));
}

TEST_F(NetJournalTest, AJournalWrittenBeforeTheImagesLastSaveIsNotAppliedTwice) {
  // Applied twice, the copy would take the bytes the later write left.
  const std::vector<wire::Request> requests = {CopyRequest(1, 4, 4, 1, 0), WWriteRequest(1, 0, {0xA, 0xB, 0xC, 0xD})};
  Journaled(requests);
  const TB saved = After(base, requests, requests.size());
  WriteFile(image, saved, saved.size());  // a save whose journal reset never came
  EXPECT_EQ(Loaded(), saved);
  EXPECT_NE(After(saved, requests, requests.size()), saved);
}

TEST_F(NetJournalTest, AStartFoldsTheJournalIntoTheImage) {
  const std::vector<wire::Request> requests = {WWriteRequest(3, 0xFFFF, {1, 2}), ExtendedWrite(4, 0, {7})};
  Journaled(requests);
  auto options = ServerOptions();
  net::UnitServer first;
  std::string why;
  ASSERT_EQ(first.Open(options, why), 0) << why;
  EXPECT_TRUE(Logged({"2 writes replayed"}));
  EXPECT_EQ(ImageBytes(), After(base, requests, requests.size()));
  // One server at a time: the second is refused, and so is a reader.
  net::UnitServer second;
  EXPECT_EQ(second.Open(options, why), ZAQ_E_NET_SERVE);
  EXPECT_THAT(why, HasSubstr("serves this image"));
  sim::SimUnit u;
  EXPECT_EQ(net::UnitServer::LoadImage(image, u, why), ZAQ_E_NET_SERVE);
}

TEST_F(NetJournalTest, AJournalOfAnotherFormatVersionStopsTheStartAndStaysAsItIs) {
  TB journal = Journaled({WWriteRequest(1, 0, {5})});
  journal[8] = 2;
  WriteFile(journalPath, journal, journal.size());
  net::UnitServer server;
  std::string why;
  EXPECT_EQ(server.Open(ServerOptions(), why), ZAQ_E_FORMAT);
  EXPECT_THAT(why, HasSubstr("journal format version 2 is not supported"));
  EXPECT_EQ(FileBytes(journalPath), journal);
  EXPECT_EQ(ImageBytes(), base);
}

}  // namespace
}  // namespace zaq::testing
