// SPDX-License-Identifier: Apache-2.0
// The network device link against a unit server on loopback: it answers
// every member as the simulated unit itself does and costs the same calls,
// progress stays on the host, a drop or a late answer is the link's
// time-out, a wrong key gets nowhere, one session holds the unit at a time,
// and a stop on a signal saves the image.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>

#include "zaq/services/ResultCodes.h"
#include "zaq/net/Endpoint.h"
#include "net/NetFixture.h"
#include "zaq/net/Socket.h"
#include "presets/PresetFixture.h"
#include "zaq/presets/Preset.h"

namespace zaq::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Counts = std::map<std::string, std::uint64_t>;

// The members whose calls are compared. Progress calls are not among them; the backup test checks
// those on their own.
const char* const kMembers[] = {"Read", "WWrite", "Copy", "CopyTBToZAQData", "CopyZAQDataToTB", "GetInfo",
                                "ReadAutoError"};

// Takes a function instead of an object, so that the simulated unit, the link and the server can
// all be counted the same way. Members without calls are left out, so an empty map means that
// nothing was called.
Counts CountsOf(const std::function<sim::SimUnit::Counter(const std::string&)>& counter) {
  Counts counts;
  for (const char* member : kMembers)
    if (const auto n = counter(member).calls; n > 0) counts[member] = n;
  return counts;
}

// The calls made between two counts. Counters grow, so the difference does not fall below zero,
// and members that did not move are dropped: {Copy 2, Read 5} less {Copy 1, Read 5} leaves {Copy
// 1}. Members that are new in the later count stay as they are.
Counts Minus(Counts after, const Counts& before) {
  for (const auto& [member, n] : before) {
    after[member] -= n;
    if (after[member] == 0) after.erase(member);
  }
  return after;
}

// The files of a folder and their bytes.
std::map<std::string, TB> FolderFiles(const std::filesystem::path& folder) {
  std::map<std::string, TB> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    TB bytes;
    EXPECT_EQ(Tools().FileTools->FullFileReadBin(entry.path().string(), bytes), 0);
    // Keyed by file name, so the order in which the folder is listed does not matter when two
    // folders are compared.
    files[entry.path().filename().string()] = bytes;
  }
  return files;
}

// Identifies the unit, backs up both preset stores, formats the user store
// and restores it: the calls of each step, by member.
std::vector<std::pair<std::string, Counts>> BackupAndRestore(
    const std::shared_ptr<DeviceLink>& link, const std::function<sim::SimUnit::Counter(const std::string&)>& counter,
    const std::filesystem::path& folder, std::vector<std::string>& names, std::vector<TB>& values) {
  // The same work runs on either link, so the test can compare the two lists of steps entry by
  // entry. The values are appended, so the caller passes an empty vector.
  LinkedMachine m(link);
  std::vector<std::pair<std::string, Counts>> steps;
  Counts before = CountsOf(counter);
  // Runs one part and records the calls since the last count. Calls made between two steps go to
  // the later one: whatever the reading of names and values below costs is counted with the
  // format. A failed ASSERT inside a step leaves that step alone, and the following ones still
  // run.
  const auto step = [&](const std::string& what, const std::function<void()>& run) {
    run();
    const Counts now = CountsOf(counter);
    steps.emplace_back(what, Minus(now, before));
    before = now;
  };
  step("identify", [&] {
    ASSERT_EQ(m->ReadInfo(), 0);
    ASSERT_EQ(m->ReadVars(), 0);
  });
  IPreset& user = *m->UserPresets();
  step("backup of the user presets", [&] {
    std::filesystem::create_directories(folder / "user");
    ASSERT_EQ(user.SaveAllToPC((folder / "user").string()), 0);
  });
  step("backup of the factory presets", [&] {
    std::filesystem::create_directories(folder / "factory");
    ASSERT_EQ(m->FactoryPresets()->SaveAllToPC((folder / "factory").string()), 0);
  });
  // Names and values are taken before the format wipes the store, and are what the restored store
  // is compared with at the end.
  names = Names(user);
  for (const auto& name : names) values.push_back(ValuesOf(user, name));
  step("format of the user store", [&] { FormatPresetStore(user, demo::DemoUserPresets()); });
  step("restore of the user presets", [&] {
    bool useFactory = true;
    ASSERT_EQ(user.RestoreAllFromPC((folder / "user").string(), useFactory), 0);
  });
  EXPECT_EQ(Names(user), names);
  for (std::size_t i = 0; i < names.size() && i < values.size(); ++i)
    EXPECT_EQ(ValuesOf(user, names[i]), values[i]) << names[i];
  return steps;
}

// Adds nothing to the base fixture; each test saves its own image and starts the server with the
// options it needs.
class NetLinkTest : public NetTest {};

// Does the same backup and restore twice, on a unit in this process and over the network, both
// starting from the same image. The steps, files, names and final image have to agree.
TEST_F(NetLinkTest, BackupAndRestoreOfEveryDemoPresetCostsTheCallsOfTheUnitItself) {
  SaveDemoImage();
  auto local = std::make_shared<sim::SimUnit>();
  std::string why;
  ASSERT_EQ(local->LoadImage(image, why), 0) << why;
  Serve();
  auto link = Connect();
  int enters = 0, leaves = 0;
  // Counts on the host how often progress is entered and left; further down the two counts must
  // match.
  link->SetProgressListener([&](bool enter, int) { ++(enter ? enters : leaves); });

  std::vector<std::string> localNames, netNames;
  std::vector<TB> localValues, netValues;
  const auto onUnit = BackupAndRestore(local, [&](const std::string& m) { return local->Counters(m); },
                                       dir / "local", localNames, localValues);
  const auto overNet = BackupAndRestore(link, [&](const std::string& m) { return link->Counters(m); }, dir / "net",
                                        netNames, netValues);

  // An ASSERT, since the loop below indexes both lists by the size of one.
  ASSERT_EQ(overNet.size(), onUnit.size());
  for (std::size_t i = 0; i < onUnit.size(); ++i) {
    EXPECT_EQ(overNet[i].second, onUnit[i].second) << overNet[i].first;
    // Without this, a step that called nothing on either side would pass as equal.
    EXPECT_FALSE(overNet[i].second.empty()) << overNet[i].first;
  }
  // A fixed number, so that two empty stores cannot pass as equal.
  EXPECT_EQ(netNames.size(), 5u);
  EXPECT_EQ(netNames, localNames);
  EXPECT_EQ(FolderFiles(dir / "net" / "user"), FolderFiles(dir / "local" / "user"));
  EXPECT_EQ(FolderFiles(dir / "net" / "factory"), FolderFiles(dir / "local" / "factory"));
  // Every call reached the server once; progress never left the host.
  EXPECT_EQ(CountsOf([&](const std::string& m) { return server->Counters(m); }),
            CountsOf([&](const std::string& m) { return link->Counters(m); }));
  EXPECT_EQ(server->Counters("ProgressEnter").calls, 0u);
  EXPECT_GT(enters, 0);
  EXPECT_EQ(enters, leaves);
  EXPECT_EQ(link->ProgressDepth(), 0);

  // The link and the server end first, so that each served write is in the image file when it is
  // compared.
  link->Close();
  StopServer();
  EXPECT_EQ(ImageBytes(), local->SaveImageBytes()) << "the served image differs from the unit worked on locally";
}

// A unit with a wrap-around pattern, identification items, a virtual table
// and its kernel flag set: every kind of answer a member can give.
void MakeMemberUnit(sim::SimUnit& u) {
  // The pattern starts 16 bytes before the end of location 5: 0x10 to 0x1F fill 0xFFF0 to 0xFFFF,
  // and 0x20 to 0x2F wrap to addresses 0 to 15. A read of 16 bytes from 0xFFF8 then gives 0x18 to
  // 0x27.
  TB pattern(32);
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(0x10 + i);
  u.PokeBlock(5, 0xFFF0, pattern);
  // Read back through address -12288, whose low 16 bits are 0xD000.
  u.PokeBlock(5, 0xD000, {0xD0, 0x0D});
  u.SetInfoItem(1, {0x41});
  // Its length of 300 does not fit in one byte, so a length cut to 8 bits on the way would show.
  u.SetInfoItem(7, TB(300, 0x77));
  // An item that is present but empty, to be told apart from one the unit lacks.
  u.SetInfoItem(8, {});
  // The table lies in location 0x21 from address 0, with four bytes per entry: the second is the
  // location, the last two the address, low byte first. A read of virtual location 3 at 0x10
  // therefore ends at location 6, address 0x1010, where AB CD is stored below.
  u.SetVirtualTable(std::make_pair(std::uint8_t{0x21}, 0));
  u.PokeBlock(0x21, 4 * 3, {0, 6, 0x00, 0x10});  // virtual 3: location 6 from 0x1000
  u.PokeBlock(0x21, 4 * 4, {0, 0xFF, 0, 0});      // virtual 4: unmapped
  u.PokeBlock(6, 0x1010, {0xAB, 0xCD});
  u.AutoError().AE_IsInKernel = true;
}

// One call that can be made on any device link. The buffer receives the bytes of a read and
// supplies those of a write, so both are compared in the same way afterwards.
struct MemberCase {
  const char* what;
  std::function<Result(DeviceLink&, TB&)> call;
};

// Steps by 3, which shares no factor with 256, so the bytes repeat after 256 and not sooner, and
// data that lands a few addresses off shows. Filled(15, 1) runs 1, 4, 7 up to 43.
TB Filled(std::size_t size, std::uint8_t first) {
  TB tb(size);
  for (std::size_t i = 0; i < size; ++i) tb[i] = static_cast<std::uint8_t>(first + i * 3);
  return tb;
}

// Makes each call on a local unit and over the link and compares the result code and the buffer.
// Both start from the same saved image and go through the cases in the same order, so their
// contents stay in step and the final images can be compared too.
TEST_F(NetLinkTest, MembersAnswerAsTheSimulatedUnitDoes) {
  sim::SimUnit made;
  MakeMemberUnit(made);
  SaveImage(made);
  sim::SimUnit local;
  std::string why;
  ASSERT_EQ(local.LoadImage(image, why), 0) << why;
  Serve();
  auto link = Connect();

  // The order counts, as later cases work on what earlier ones wrote: location 10 is read whole
  // after the CopyTBToZAQData cases. At the limit, 15 bytes from 0xFFF0 end at 0xFFFE; one past
  // it, 16 bytes from 0xFFE0 end at 0xFFEF with a limit of 0xFFEE. The first Copy has source and
  // target one byte apart, so its outcome depends on the order in which bytes move. The case with
  // too much data for location -1 has two faults, and both sides must report the same one.
  const std::vector<MemberCase> cases = {
      {"Read that wraps within its location", [](DeviceLink& l, TB& tb) { return l.Read(tb, 0, 0, 0, 0, 5, 0xFFF8, 1, 16, 1); }},
      {"Read at a sign-extended address", [](DeviceLink& l, TB& tb) { return l.Read(tb, 0, 0, 0, 0, 5, -12288, 1, 2, 1); }},
      {"Read of a whole location", [](DeviceLink& l, TB& tb) { return l.Read(tb, 0, 0, 0, 0, 5, 0, 1, 0x10000, 1); }},
      {"Read of no byte", [](DeviceLink& l, TB& tb) { return l.Read(tb, 0, 0, 0, 0, 5, 7, 1, 0, 1); }},
      {"Read of more than a location", [](DeviceLink& l, TB& tb) { return l.Read(tb, 0, 0, 0, 0, 5, 0, 1, 0x10001, 1); }},
      {"Read of a negative count", [](DeviceLink& l, TB& tb) { return l.Read(tb, 0, 0, 0, 0, 5, 0, 1, -1, 1); }},
      {"Read of a location the unit lacks", [](DeviceLink& l, TB& tb) { return l.Read(tb, 0, 0, 0, 0, 256, 0, 1, 4, 1); }},
      {"Read through the virtual table", [](DeviceLink& l, TB& tb) { return l.Read(tb, 0, 0, 1, 0, 3, 0x10, 1, 2, 1); }},
      {"Read of an unmapped virtual location", [](DeviceLink& l, TB& tb) { return l.Read(tb, 0, 0, 1, 0, 4, 0, 1, 2, 1); }},
      {"WWrite that wraps", [](DeviceLink& l, TB& tb) { tb = {1, 2, 3, 4}; return l.WWrite(0, 0, 0, 1, 9, 0xFFFE, 1, tb); }},
      {"WWrite of a whole location", [](DeviceLink& l, TB& tb) { tb = Filled(0x10000, 9); return l.WWrite(0, 0, 0, 1, 11, 0, 1, tb); }},
      {"WWrite of more than a location", [](DeviceLink& l, TB& tb) { tb = TB(0x10001, 1); return l.WWrite(0, 0, 0, 1, 12, 0, 1, tb); }},
      {"WWrite to an unmapped virtual location", [](DeviceLink& l, TB& tb) { tb = {9}; return l.WWrite(0, 0, 1, 1, 4, 0, 1, tb); }},
      {"Copy that spreads a pattern", [](DeviceLink& l, TB&) { return l.Copy(0, 0, 0, 1, 5, 0xFFF1, 1, 0x20, 5, 0xFFF0); }},
      {"Copy to another location", [](DeviceLink& l, TB&) { return l.Copy(0, 0, 0, 1, 13, 0x100, 1, 0x40, 5, 0xFFE0); }},
      {"Copy of a negative count", [](DeviceLink& l, TB&) { return l.Copy(0, 0, 0, 1, 13, 0, 1, -5, 5, 0); }},
      {"CopyTBToZAQData ending at its limit", [](DeviceLink& l, TB& tb) { tb = Filled(15, 1); return l.Extend().CopyTBToZAQData(10, 0xFFF0, tb, 0xFFFE, false); }},
      {"CopyTBToZAQData one byte past its limit", [](DeviceLink& l, TB& tb) { tb = Filled(16, 2); return l.Extend().CopyTBToZAQData(10, 0xFFE0, tb, 0xFFEE, false); }},
      {"CopyTBToZAQData of nothing past its limit", [](DeviceLink& l, TB& tb) { tb.clear(); return l.Extend().CopyTBToZAQData(10, 0xFFFF, tb, 0, true); }},
      {"CopyTBToZAQData of more than a location", [](DeviceLink& l, TB& tb) { tb = TB(0x10001, 3); return l.Extend().CopyTBToZAQData(10, 0, tb, 0xFFFF, false); }},
      {"CopyTBToZAQData of too much to a missing location", [](DeviceLink& l, TB& tb) { tb = TB(0x10001, 3); return l.Extend().CopyTBToZAQData(-1, 0, tb, 0xFFFF, false); }},
      {"CopyZAQDataToTB past the location's end", [](DeviceLink& l, TB& tb) { return l.Extend().CopyZAQDataToTB(tb, 5, 0xFFF0, 0x20, false); }},
      {"CopyZAQDataToTB of a whole location", [](DeviceLink& l, TB& tb) { return l.Extend().CopyZAQDataToTB(tb, 10, 0, 0x10000, true); }},
      {"GetInfo of an item", [](DeviceLink& l, TB& tb) { return l.GetInfo(tb, 7); }},
      {"GetInfo of an empty item", [](DeviceLink& l, TB& tb) { return l.GetInfo(tb, 8); }},
      {"GetInfo of an item the unit lacks", [](DeviceLink& l, TB& tb) { return l.GetInfo(tb, -99); }},
      {"ReadAutoError", [](DeviceLink& l, TB& tb) {
         // This member returns no bytes, so the two flags it updates are packed into the buffer,
         // where the common comparison covers them.
         const Result r = l.ReadAutoError();
         tb = {static_cast<std::uint8_t>(l.Ae().AE_TimeOut), static_cast<std::uint8_t>(l.Ae().AE_IsInKernel)};
         return r;
       }},
  };
  for (const MemberCase& c : cases) {
    TB onUnit{0xEE, 0xEE}, overNet{0xEE, 0xEE};  // a refused read leaves these
    // The local unit goes first and sets what is expected; the link is measured against it and not
    // against fixed codes.
    const Result expected = c.call(local, onUnit);
    EXPECT_EQ(c.call(*link, overNet), expected) << c.what;
    EXPECT_EQ(overNet, onUnit) << c.what;
  }
  // The cases include counts for which a unit server refuses the frame and closes. A link that is
  // still connected here has settled those on the host.
  EXPECT_TRUE(link->Connected()) << link->LastError();
  link->Close();
  StopServer();
  EXPECT_EQ(ImageBytes(), local.SaveImageBytes());
}

// What a host sees once the link is gone: the call that found out and every
// later transfer time out, and the error state says so.
void ExpectDropped(net::NetLink& link, const std::string& why, Result first) {
  // The call that meets the drop is written in the caller's argument list, so it has already run
  // when these checks begin, and its result arrives as first.
  EXPECT_EQ(first, ZAQ_E_LINK_TIMEOUT);
  EXPECT_FALSE(link.Connected());
  EXPECT_THAT(link.LastError(), HasSubstr(why));
  EXPECT_THAT(link.LastError(), HasSubstr("the link is closed"));
  TB tb{0xEE};
  EXPECT_EQ(link.Read(tb, 0, 0, 0, 0, 1, 0, 1, 4, 1), ZAQ_E_LINK_TIMEOUT);
  // A read that times out leaves the caller's buffer as it was.
  EXPECT_EQ(tb, TB{0xEE});
  TB write{1};
  EXPECT_EQ(link.WWrite(0, 0, 0, 1, 1, 0, 1, write), ZAQ_E_LINK_TIMEOUT);
  // Reading the error state succeeds although the link is closed, since this is how a host learns
  // of the time-out.
  EXPECT_EQ(link.ReadAutoError(), 0);
  EXPECT_TRUE(link.Ae().AE_TimeOut);
}

TEST_F(NetLinkTest, AnAnswerThatComesLateTimesOutAndClosesTheLink) {
  SaveDemoImage();
  auto options = ServerOptions();
  // Far later than the link waits, so that a client slowed down by a busy
  // machine still finds no answer when its time is up; the server's stop
  // cuts the delay short.
  options.callDelay = std::chrono::milliseconds(3000);
  Serve(options);
  auto linkOptions = LinkOptions();
  // The link gives up after 100 ms, while the server holds each answer for 3000 ms.
  linkOptions.timeout = std::chrono::milliseconds(100);
  auto link = Connect(linkOptions);
  TB tb{0xEE};
  ExpectDropped(*link, "did not answer Read within 100 ms", link->Read(tb, 0, 0, 0, 0, 2, 0, 1, 4, 1));
  // The link is closed by now; the buffer handed to the late Read must still hold its first byte.
  EXPECT_EQ(tb, TB{0xEE});
  // The component passes the link's code on.
  LinkedMachine m(link);
  // A whole component on the closed link has to return the same code, not one of its own.
  EXPECT_EQ(m->ReadInfo(), ZAQ_E_LINK_TIMEOUT);
}

// Covers two ways to lose a server: an orderly stop, which tells the client the reason, and a
// killed process, which can tell it nothing.
TEST_F(NetLinkTest, AServerThatGoesAwayGivesTheLinkTimeOut) {
  SaveDemoImage();
  {
    // The inner block ends the first link before the next server starts. That first server must
    // have stopped by then, because an image is served by one server at a time.
    Serve();
    auto link = Connect();
    StopServer();
    TB tb;
    ExpectDropped(*link, "the unit server is stopping", link->Read(tb, 0, 0, 0, 0, 2, 0, 1, 4, 1));
  }
  ForkedServer killed;
  std::string why;
  // This server is a process of its own, so it can be killed without any of its closing steps and
  // without ending the test.
  ASSERT_TRUE(killed.Start(ServerOptions(), why)) << why;
  // Connect uses the fixture's address, which still names the stopped server until it is replaced
  // here.
  address = killed.Address();
  auto link = Connect();
  TB tb;
  // One call that succeeds shows the session was up, so the failure after the kill comes from the
  // kill.
  ASSERT_EQ(link->Read(tb, 0, 0, 0, 0, 2, 0, 1, 4, 1), 0) << link->LastError();
  killed.Kill();
  ExpectDropped(*link, "lost the connection to the unit server", link->GetInfo(tb, 1));
}

// Tries a wrong key and then no key. Both give the same code, and the texts tell them apart.
TEST_F(NetLinkTest, AWrongKeyIsRefusedBeforeAnyRequestAndLoggedWithoutTheKey) {
  SaveDemoImage();
  Serve();
  const net::UnitKey other = net::UnitKey::Generate();
  auto options = LinkOptions();
  options.key = other;
  net::NetLink link;
  EXPECT_EQ(link.Connect(options), ZAQ_E_NET_AUTH);
  EXPECT_THAT(link.LastError(), HasSubstr("do not hold the same unit key"));
  EXPECT_FALSE(link.Connected());
  options.key = net::UnitKey();
  EXPECT_EQ(link.Connect(options), ZAQ_E_NET_AUTH);
  EXPECT_THAT(link.LastError(), HasSubstr("no unit key"));

  // The server logs the refusal in its own thread.
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !Logged({"refused", "does not hold the unit key"}) && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(Logged({"127.0.0.1:", "refused", "does not hold the unit key"}));
  for (const auto& text : {key.FileText(), other.FileText()}) {
    // The digits follow the last space of the key file's text, and 64 of them are taken, which
    // leaves out the end of the line. Neither the server's key nor the wrong one may turn up in
    // the log or in the link's error.
    const std::string digits = text.substr(text.rfind(' ') + 1, 64);
    for (const std::string& line : Log()) EXPECT_EQ(line.find(digits), std::string::npos) << line;
    EXPECT_EQ(link.LastError().find(digits), std::string::npos);
  }
  // An empty count means that no member call got past the failed handshake.
  EXPECT_TRUE(CountsOf([&](const std::string& m) { return server->Counters(m); }).empty());
  // The refusals must not keep a client with the right key from connecting afterwards.
  EXPECT_EQ(Connect()->Connected(), true);
}

// Takes three clients through one unit: alice holds it, bob is turned away and later waits for it
// with success, and carol waits in vain while bob holds it.
TEST_F(NetLinkTest, ASecondClientIsToldWhoHoldsTheUnitAndSinceWhenAndMayWait) {
  SaveDemoImage();
  auto options = ServerOptions();
  // A short interval, so that a waiting client hears several notices within the brief waits used
  // here.
  options.busyNotice = std::chrono::milliseconds(50);
  Serve(options);
  // Whole seconds since the Unix epoch, the unit of the holder's start time. The readings before
  // and after alice connects enclose the time the server may report.
  const auto unixNow = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  auto aliceOptions = LinkOptions();
  aliceOptions.clientName = "alice@studio";
  const std::int64_t before = unixNow();
  auto alice = Connect(aliceOptions);
  const std::int64_t after = unixNow();

  auto bobOptions = LinkOptions();
  bobOptions.clientName = "bob@transmitter";
  net::NetLink bob;
  // No wait is set yet, so bob is turned away at once. An ASSERT, because the checks that follow
  // read the holder from this answer.
  ASSERT_EQ(bob.Connect(bobOptions), ZAQ_E_NET_BUSY);
  EXPECT_EQ(bob.Busy().holder, "alice@studio");
  EXPECT_THAT(bob.Busy().address, StartsWith("127.0.0.1:"));
  EXPECT_GE(bob.Busy().since, before);
  EXPECT_LE(bob.Busy().since, after);
  EXPECT_THAT(bob.LastError(), HasSubstr("in use by alice@studio (127.0.0.1:"));
  EXPECT_TRUE(Logged({"bob@transmitter", "told the unit is busy", "alice@studio"}));

  // A client that may wait gets the unit once alice lets it go.
  std::promise<void> heard;
  // Atomic, because the callback can run in the thread that connects while the test goes on in its
  // own.
  std::atomic<int> notices{0};
  bobOptions.wait = std::chrono::seconds(20);
  bobOptions.onBusy = [&](const net::BusyInfo& busy) {
    EXPECT_EQ(busy.holder, "alice@studio");
    // A promise can be set once; a second set_value would throw, so later notices are just
    // counted.
    if (notices++ == 0) heard.set_value();
  };
  // Connect blocks while it waits, so it runs in a thread of its own. A future from std::async
  // waits in its destructor, and this one is declared after bob and the objects the callback uses,
  // so they are still there if a check below returns early.
  auto waited = std::async(std::launch::async, [&] { return bob.Connect(bobOptions); });
  // Alice lets go only after bob has heard a notice, which proves that he was really waiting and
  // did not find the unit free.
  ASSERT_EQ(heard.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  alice->Close();
  ASSERT_EQ(waited.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_EQ(waited.get(), 0) << bob.LastError();
  TB tb;
  // A call on the new session shows that bob really has the unit, not just a result code that says
  // so.
  EXPECT_EQ(bob.GetInfo(tb, 1), 0) << bob.LastError();

  // A wait has its end.
  auto carolOptions = LinkOptions();
  carolOptions.clientName = "carol@office";
  // Four notice intervals long, so at least one notice should come before the time is up.
  carolOptions.wait = std::chrono::milliseconds(200);
  int carolNotices = 0;
  carolOptions.onBusy = [&](const net::BusyInfo&) { ++carolNotices; };
  net::NetLink carol;
  EXPECT_EQ(carol.Connect(carolOptions), ZAQ_E_NET_BUSY);
  // The holder named is now bob, so the server has followed the change of session.
  EXPECT_EQ(carol.Busy().holder, "bob@transmitter");
  EXPECT_GT(carolNotices, 0);
}

// A signal handler is a plain function without captures, so it finds the server through this
// pointer, which must be set before the handler can run.
net::UnitServer* stopOnSignal = nullptr;

// Stops the server the way a service manager would, from inside a SIGTERM handler, and then looks
// for a served write in the image file.
TEST_F(NetLinkTest, AStopFromASignalHandlerEndsTheSessionAndSavesTheImage) {
  SaveDemoImage();
  Serve();
  auto link = Connect();
  TB written{0x12, 0x34, 0x56};
  ASSERT_EQ(link->WWrite(0, 0, 0, 1, 0x70, 0x20, 1, written), 0);

  stopOnSignal = server.get();
  struct sigaction stop{}, previous{};
  // Stop runs in a signal handler here, so it has to keep to what is allowed there: no locks and
  // no memory allocation.
  stop.sa_handler = [](int) { stopOnSignal->Stop(); };
  // The previous action is kept and put back after the stop, so that later tests in this process
  // do not run into this handler.
  ASSERT_EQ(::sigaction(SIGTERM, &stop, &previous), 0);
  ::raise(SIGTERM);
  // The join comes before the result of the run is read, so the server's thread has finished by
  // then.
  serverThread.join();
  ::sigaction(SIGTERM, &previous, nullptr);
  EXPECT_EQ(runResult, 0) << runError;
  EXPECT_TRUE(Logged({"stopped", "saved"}));

  // The image file alone holds the write: the journal is folded in.
  sim::SimUnit saved;
  std::string why;
  ASSERT_EQ(saved.LoadImage(image, why), 0) << why;
  // Loaded by a plain unit that knows nothing of a journal, so the three bytes can have come from
  // the image file alone.
  EXPECT_EQ(saved.PeekBlock(0x70, 0x20, 3), written);
  TB tb;
  ExpectDropped(*link, "the unit server is stopping", link->Read(tb, 0, 0, 0, 0, 0x70, 0x20, 1, 3, 1));
}

// Goes through the ways connecting can fail, from an address that cannot be parsed to a peer that
// is no unit server, each with its own code or text.
TEST_F(NetLinkTest, ConnectingSaysWhyItCannot) {
  // A port nobody listens on: one held by a socket that is bound and never
  // listens, so that no other program on the machine can take it meanwhile.
  const int quiet = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(quiet, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port was left at zero, so the system picks a free one, and LocalName reads back which it
  // was.
  ASSERT_EQ(::bind(quiet, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
  const std::string unserved = net::LocalName(quiet);
  // A peer that speaks another protocol.
  net::Socket listener;
  std::string why;
  net::Endpoint loopback;
  ASSERT_EQ(net::ParseEndpoint("127.0.0.1:0", loopback, why), 0);
  ASSERT_TRUE(net::ListenOn(loopback, listener, why)) << why;
  // Plays the other peer in a thread, because Connect below blocks until it gets an answer.
  std::thread stranger([&] {
    net::Socket s;
    // The accept may come back without a connection, so it is tried again every 10 ms. The 30
    // seconds bound the loop, so the join further down returns even if no client comes.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !s.Open() && std::chrono::steady_clock::now() < until;) {
      s = net::AcceptFrom(listener);
      if (!s.Open()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string reply = "HTTP/1.0 400 Bad Request\r\n\r\n";
    (void)net::WriteAll(s.Fd(), reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size(),
                        net::Clock::now() + std::chrono::seconds(5));
  });

  // The first two fail on the text of the address. The last one is the connection the stranger
  // thread waits for, so it must stay in the list for that thread to end promptly.
  const struct {
    std::string address;
    Result code;
    const char* why;
  } cases[] = {
      {"127.0.0.1:99999", ZAQ_E_BAD_TEXT, "not a number from 0 to 65535"},
      {"zaq://", ZAQ_E_BAD_TEXT, "no host"},
      {unserved, ZAQ_E_NET_CONNECT, "cannot reach the unit server"},
      {net::LocalName(listener.Fd()), ZAQ_E_NET_PROTOCOL, "is not a unit server"},
  };
  for (const auto& c : cases) {
    auto options = LinkOptions();
    options.address = c.address;
    net::NetLink link;
    EXPECT_EQ(link.Connect(options), c.code) << c.address;
    EXPECT_THAT(link.LastError(), HasSubstr(c.why)) << c.address;
  }
  // A thread that is still joinable when it is destroyed ends the program, and this one uses the
  // listener, so it is joined before either goes away.
  stranger.join();
  ::close(quiet);
}

// The scheme and the port are optional, and a missing port becomes the default one. An IPv6
// address needs brackets, since in "::1:7410" nothing tells the port from the address. Port 0 is
// accepted and 65536, one above the highest, is refused.
TEST(NetAddressTest, AddressesNameAHostAndAPort) {
  const struct {
    const char* text;
    Result code;
    const char* host;
    std::uint16_t port;
  } cases[] = {
      {"127.0.0.1:7410", 0, "127.0.0.1", 7410},
      {"zaq://unit-3.example:9000", 0, "unit-3.example", 9000},
      {"unit-3.example", 0, "unit-3.example", net::kDefaultPort},
      {"[::1]:0", 0, "::1", 0},
      {"zaq://[fe80::1]", 0, "fe80::1", net::kDefaultPort},
      {"::1:7410", ZAQ_E_BAD_TEXT, "", 0},
      {"[::1", ZAQ_E_BAD_TEXT, "", 0},
      {"[::1]7410", ZAQ_E_BAD_TEXT, "", 0},
      {"host:", ZAQ_E_BAD_TEXT, "", 0},
      {"host:74a", ZAQ_E_BAD_TEXT, "", 0},
      {"host:65536", ZAQ_E_BAD_TEXT, "", 0},
      {":7410", ZAQ_E_BAD_TEXT, "", 0},
      {"a b:1", ZAQ_E_BAD_TEXT, "", 0},
  };
  for (const auto& c : cases) {
    net::Endpoint e;
    std::string why;
    ASSERT_EQ(net::ParseEndpoint(c.text, e, why), c.code) << c.text;
    // A refused address has no host or port to compare; its message must quote the text that was
    // given.
    if (c.code != 0) {
      EXPECT_THAT(why, HasSubstr(c.text));
      continue;
    }
    EXPECT_EQ(e.host, c.host) << c.text;
    EXPECT_EQ(e.port, c.port) << c.text;
  }
}

}  // namespace
}  // namespace zaq::testing
