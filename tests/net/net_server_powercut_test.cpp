// SPDX-License-Identifier: Apache-2.0
// Processes killed with SIGKILL around a served unit. A server killed at
// any moment of a restore comes back with every write it acknowledged (and
// at most the one it was doing), and the store loads as it was, as
// restored, or is refused; a client killed while it writes leaves the unit
// at a whole number of its writes, and the unit to the next client.
#include <gmock/gmock.h>

#include <random>

#include "zaq/services/ResultCodes.h"
#include "net/NetFixture.h"
#include "presets/PresetFixture.h"

namespace zaq::testing {
namespace {

// Passes every call on to the network link and keeps each write as a call
// that can be made again on another unit, with whether its answer came.
class RecordingLink : public DeviceLink, public LinkExtension {
 public:
  struct Write {
    std::function<void(DeviceLink&)> again;
    bool answered = false;
  };
  explicit RecordingLink(std::shared_ptr<net::NetLink> link) : link_(std::move(link)) {}

  Result Read(TB& tb, std::int32_t a1, std::int32_t a2, std::int32_t vf, std::int32_t a4, std::int32_t loc,
              std::int32_t adr, std::int32_t a7, std::int32_t count, std::int32_t a9) override {
    return link_->Read(tb, a1, a2, vf, a4, loc, adr, a7, count, a9);
  }
  Result WWrite(std::int32_t a1, std::int32_t a2, std::int32_t vf, std::int32_t a4, std::int32_t loc,
                std::int32_t adr, std::int32_t a7, TB& tb) override {
    return Keep([=](DeviceLink& l) { TB t = tb; l.WWrite(a1, a2, vf, a4, loc, adr, a7, t); },
                [&] { return link_->WWrite(a1, a2, vf, a4, loc, adr, a7, tb); });
  }
  Result Copy(std::int32_t a1, std::int32_t a2, std::int32_t vf, std::int32_t a4, std::int32_t dl, std::int32_t da,
              std::int32_t a7, std::int32_t count, std::int32_t sl, std::int32_t sa) override {
    return Keep([=](DeviceLink& l) { l.Copy(a1, a2, vf, a4, dl, da, a7, count, sl, sa); },
                [&] { return link_->Copy(a1, a2, vf, a4, dl, da, a7, count, sl, sa); });
  }
  LinkExtension& Extend() override { return *this; }
  Result CopyTBToZAQData(std::int32_t loc, std::int32_t adr, TB& tb, std::int32_t limit, bool flag) override {
    return Keep([=](DeviceLink& l) { TB t = tb; l.Extend().CopyTBToZAQData(loc, adr, t, limit, flag); },
                [&] { return link_->CopyTBToZAQData(loc, adr, tb, limit, flag); });
  }
  Result CopyZAQDataToTB(TB& tb, std::int32_t loc, std::int32_t adr, std::int32_t count, bool flag) override {
    return link_->CopyZAQDataToTB(tb, loc, adr, count, flag);
  }
  Result GetInfo(TB& tb, std::int16_t item) override { return link_->GetInfo(tb, item); }
  Result ReadAutoError() override { return link_->ReadAutoError(); }
  const AutoErrorState& Ae() override { return link_->Ae(); }
  void ProgressEnter(ProgressControl* c, const std::string& caption) override { link_->ProgressEnter(c, caption); }
  void ProgressLeave() override { link_->ProgressLeave(); }
  void GetProgressControl(std::shared_ptr<ProgressControl>& c, std::string& m) override {
    link_->GetProgressControl(c, m);
  }

  std::vector<Write> writes;
  // Called with each write's number (from 0) just before it goes out.
  std::function<void(std::size_t)> beforeWrite;

 private:
  Result Keep(std::function<void(DeviceLink&)> again, const std::function<Result()>& send) {
    writes.push_back({std::move(again), false});
    if (beforeWrite) beforeWrite(writes.size() - 1);
    const Result r = send();
    writes.back().answered = r != ZAQ_E_LINK_TIMEOUT;
    return r;
  }
  std::shared_ptr<net::NetLink> link_;
};

// The unit after the first `n` writes.
TB After(const TB& image, const std::vector<RecordingLink::Write>& writes, std::size_t n) {
  sim::SimUnit u;
  std::string why;
  EXPECT_EQ(u.LoadImageBytes(image, why), 0) << why;
  for (std::size_t i = 0; i < n; ++i) writes[i].again(u);
  return u.SaveImageBytes();
}

class NetServerPowerCutTest : public NetTest {};

TEST_F(NetServerPowerCutTest, AServerKilledDuringARestoreKeepsEveryWriteItAnswered) {
  // The demo unit with its user presets backed up and its user store empty.
  const std::string backup = (dir / "backup").string();
  std::filesystem::create_directories(backup);
  std::vector<std::string> presets;
  TB formatted;
  {
    auto unit = demo::MakeDemoUnit("demo");
    LinkedMachine m(unit);
    ASSERT_EQ(m->ReadInfo(), 0);
    ASSERT_EQ(m->ReadVars(), 0);
    presets = Names(*m->UserPresets());
    ASSERT_EQ(m->UserPresets()->SaveAllToPC(backup), 0);
    FormatPresetStore(*m->UserPresets(), demo::DemoUserPresets());
    formatted = unit->SaveImageBytes();
  }
  ASSERT_EQ(presets.size(), 5u);

  std::mt19937 rng(0xC0FFEE);
  std::size_t restoreWrites = 0;
  int old = 0, restored = 0, refused = 0;
  for (int cycle = 0; cycle < 12; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    ASSERT_TRUE(Tools().FileTools->FileSaveBin(image, formatted) == 0);
    std::filesystem::remove(net::UnitServer::JournalPath(image));
    std::string why;
    ForkedServer served;
    ASSERT_TRUE(served.Start(ServerOptions(), why)) << why;
    address = served.Address();
    auto net = Connect();
    auto recorder = std::make_shared<RecordingLink>(net);
    std::thread killer;
    {
      LinkedMachine m(recorder);
      ASSERT_EQ(m->ReadInfo(), 0);
      ASSERT_EQ(m->ReadVars(), 0);
      // The first run restores whole and counts the restore's writes; each
      // later run kills the server a moment after one of them goes out.
      const std::size_t first = recorder->writes.size();
      const std::size_t victim = cycle == 0 ? SIZE_MAX : first + rng() % restoreWrites;
      const auto delay = std::chrono::microseconds(rng() % 800);
      const pid_t pid = served.Pid();
      recorder->beforeWrite = [&, victim, delay, pid](std::size_t n) {
        if (n == victim) killer = std::thread([delay, pid] {
            std::this_thread::sleep_for(delay);
            ::kill(pid, SIGKILL);
          });
      };
      bool useFactory = true;
      const Result r = m->UserPresets()->RestoreAllFromPC(backup, useFactory);
      if (cycle == 0) {
        ASSERT_EQ(r, 0) << net->LastError();
        restoreWrites = recorder->writes.size() - first;
        ASSERT_GT(restoreWrites, 2u);
      } else {
        EXPECT_TRUE(r == 0 || r == ZAQ_E_LINK_TIMEOUT) << CodeHex(r);
      }
    }
    if (killer.joinable()) {
      killer.join();
      served.Reap();
    } else {
      EXPECT_EQ(served.Terminate(), 0);
    }
    // The image on disk loads as it is, whenever the kill came.
    sim::SimUnit onDisk;
    ASSERT_EQ(onDisk.LoadImage(image, why), 0) << why;
    const auto& writes = recorder->writes;
    const std::size_t answered =
        static_cast<std::size_t>(std::count_if(writes.begin(), writes.end(), [](const auto& w) { return w.answered; }));
    for (std::size_t i = 0; i < answered; ++i) ASSERT_TRUE(writes[i].answered) << "answers come in order";

    // Restarted, the server serves the store as it was, restored, or refused.
    ForkedServer again;
    ASSERT_TRUE(again.Start(ServerOptions(), why)) << why;
    address = again.Address();
    {
      LinkedMachine m(Connect());
      ASSERT_EQ(m->ReadInfo(), 0);
      ASSERT_EQ(m->ReadVars(), 0);
      const Result load = m->UserPresets()->ReadFat();
      if (load != 0) {
        EXPECT_EQ(load, ZAQ_E_FORMAT);
        ++refused;
      } else if (Names(*m->UserPresets()).empty()) {
        ++old;
      } else {
        EXPECT_EQ(Names(*m->UserPresets()), presets);
        ++restored;
      }
    }
    EXPECT_EQ(again.Terminate(), 0);
    // On disk: the writes answered, and perhaps the one under way.
    sim::SimUnit saved;
    ASSERT_EQ(saved.LoadImage(image, why), 0) << why;
    const TB now = saved.SaveImageBytes();
    const bool kept = now == After(formatted, writes, answered) ||
                      (answered < writes.size() && now == After(formatted, writes, answered + 1));
    EXPECT_TRUE(kept) << answered << " of " << writes.size() << " writes answered";
  }
  RecordProperty("old", old);
  RecordProperty("restored", restored);
  RecordProperty("refused", refused);
}

TEST_F(NetServerPowerCutTest, AClientKilledWhileItWritesLeavesWholeWritesAndTheUnitFree) {
  SaveDemoImage();
  ForkedServer served;
  std::string why;
  ASSERT_TRUE(served.Start(ServerOptions(), why)) << why;
  address = served.Address();
  constexpr int kBlocks = 48;
  constexpr int kBlockSize = 0x4000;
  const auto place = [](int i) { return std::make_pair(0x60 + i / 4, (i % 4) * kBlockSize); };
  std::vector<std::uint8_t> held(kBlocks, 0xFF);  // what each block holds now
  std::mt19937 rng(99);
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    const auto value = [cycle](int i) { return static_cast<std::uint8_t>(1 + (cycle * kBlocks + i) % 250); };
    int acks[2];
    ASSERT_EQ(::pipe(acks), 0);
    auto options = LinkOptions();
    options.wait = std::chrono::seconds(10);
    const pid_t client = ::fork();
    if (client == 0) {
      ::close(acks[0]);
      net::NetLink link;
      if (link.Connect(options) != 0) ::_exit(2);
      for (int i = 0; i < kBlocks; ++i) {
        TB block(kBlockSize, value(i));
        const auto [loc, adr] = place(i);
        if (link.WWrite(0, 0, 0, 1, loc, adr, 1, block) != 0) ::_exit(3);
        (void)!::write(acks[1], &i, sizeof i);
      }
      ::_exit(0);
    }
    ::close(acks[1]);
    const int killAfter = 1 + static_cast<int>(rng() % (kBlocks / 2));
    int seen = 0, i = 0;
    while (seen < killAfter && ::read(acks[0], &i, sizeof i) == sizeof i) ++seen;
    ::kill(client, SIGKILL);
    int status = 0;
    ::waitpid(client, &status, 0);
    ::close(acks[0]);
    ASSERT_EQ(seen, killAfter) << "the client stopped by itself";

    // The next client gets the unit; every block is whole, old or new, and
    // the new ones are the first ones.
    auto link = Connect(options);
    int written = 0;
    for (int b = 0; b < kBlocks; ++b) {
      TB tb;
      const auto [loc, adr] = place(b);
      ASSERT_EQ(link->Read(tb, 0, 0, 0, 0, loc, adr, 1, kBlockSize, 1), 0) << link->LastError();
      const bool isNew = tb == TB(kBlockSize, value(b));
      EXPECT_TRUE(isNew || tb == TB(kBlockSize, held[static_cast<std::size_t>(b)])) << "block " << b << " is mixed";
      if (isNew) {
        EXPECT_EQ(b, written) << "block " << b << " is written, one before it is not";
        ++written;
        held[static_cast<std::size_t>(b)] = value(b);
      }
    }
    EXPECT_GE(written, seen);
    link->Close();
  }
  EXPECT_EQ(served.Terminate(), 0);
}

}  // namespace
}  // namespace zaq::testing
