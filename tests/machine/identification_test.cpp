// SPDX-License-Identifier: Apache-2.0
// Identification of every generation of unit, its failures and what it asks
// of the device link.
#include <gmock/gmock.h>

#include <map>

#include "MachineFixture.h"
#include "zaq/frame/IFAT.h"
#include "zaq/frame/IPreset.h"
#include "zaq/services/ResultCodes.h"
#include "zaq/tables/Password.h"

namespace zaq::testing {
namespace {

using ::testing::ElementsAre;

// Picks the argument lists of the Read calls out of the unit's log, in call order. In such a list
// the fifth value is the location, the sixth the address and the eighth the byte count. The log
// keeps earlier calls, so a test that counts reads clears it first.
std::vector<std::vector<std::int64_t>> ReadsOf(const sim::SimUnit& unit) {
  std::vector<std::vector<std::int64_t>> reads;
  for (const auto& call : unit.Log())
    if (call.member == "Read") reads.push_back(call.args);
  return reads;
}

TEST_F(MachineTest, CurrentUnitIdentifies) {
  UseDemo("demo");
  ASSERT_EQ(machine->ReadInfo(), 0);
  EXPECT_TRUE(Reports().empty());
  EXPECT_TRUE(machine->InfoRead());
  EXPECT_EQ(machine->ProtocoleVersion(), 3);
  EXPECT_DOUBLE_EQ(machine->StoredProtocoleVersion(), 3.1);
  EXPECT_EQ(machine->KernelInfoCount(), 6);
  EXPECT_EQ(machine->FlashInfoCount(), 5);
  EXPECT_EQ(machine->GlobalInformationType(), 2);
  EXPECT_EQ(Key("KernelType"), Variant::Byte(0x21));
  EXPECT_EQ(Key("KernelVersion"), Variant::Byte(0x14));
  EXPECT_EQ(Key("HardType"), Variant::Byte(1));
  EXPECT_EQ(Key("HardVersion"), Variant::Byte(3));
  EXPECT_EQ(Key("FlashType"), Variant::Byte(0x0C));
  EXPECT_EQ(Key("FlashVersion"), Variant::Byte(2));
  EXPECT_EQ(Key("SerialNumber"), Variant::Bytes({0x5A, 0x51, 0x04, 0x00, 0x2E, 0x91}));
  EXPECT_EQ(Key("RelocSlotLoc"), Variant::Byte(0x18));
  EXPECT_EQ(Key("RelocSlotAdr"), Variant::Long(0xB200));
  EXPECT_EQ(Key("GlobalInformationLoc"), Variant::Byte(demo::kDemoInfoLoc));
  EXPECT_EQ(Key("GlobalInformationAdr"), Variant::Long(demo::kDemoInfoAdr));
  EXPECT_EQ(Key("ProjectType"), Variant::Text("PT04"));
  EXPECT_EQ(Key("EngineNumRequired"), Variant::Byte(7));
  EXPECT_EQ(Key("PCFatPage1").AsByte(), demo::kDemoPCFatPage1) << "the description says it too";
  EXPECT_EQ(Key("PresetFatPage1"), Variant::Byte(demo::kDemoPresetFatPage1));
  EXPECT_EQ(Key("FatType"), Variant::Byte(1));
  EXPECT_EQ(Key("UpgraderCompatibility"), Variant::Text("3.1"));
  EXPECT_EQ(Key("SoftwareCompatibility"), Variant::Text("3.12"));
  ASSERT_NE(machine->PCFiles(), nullptr);
  EXPECT_STREQ(machine->PCFiles()->TypeName(), "FAT");
  EXPECT_STREQ(machine->UserPresets()->TypeName(), "Preset");
  EXPECT_STREQ(machine->FactoryPresets()->TypeName(), "Preset");
  ExpectProgressBalanced();
  // The header, then the body right after it, both in the block's location;
  // then the PC file table, from the page the block names.
  const auto reads = ReadsOf(*unit);
  ASSERT_GE(reads.size(), 3u);
  // Three header bytes: marker, block type and body length. The body, 138 bytes for this type 2
  // block, starts at 0xD000 + 3 = 0xD003.
  EXPECT_THAT(reads[0], ElementsAre(0, 0, 0, 0, 2, 0xD000, 1, 3, 1));
  EXPECT_THAT(reads[1], ElementsAre(0, 0, 0, 0, 2, 0xD003, 1, 138, 1));
  // The table's first transfer: end marker, page header, longest table header.
  EXPECT_THAT(reads[2], ElementsAre(0, 0, 0, 0, demo::kDemoPCFatPage1, 0xFFFF, 1, 1 + 18 + 255, 1));
}

TEST_F(MachineTest, TheDescriptionFileGivesTheStoresTheirPages) {
  UseDemo("demo");
  ASSERT_EQ(machine->ReadInfo(), 0);
  EXPECT_EQ(machine->PCFiles()->Loc(), demo::kDemoPCFatPage1);
  EXPECT_EQ(machine->UserPresets()->Loc(), Variant::Bytes(demo::DemoUserPresets().pages));
  EXPECT_EQ(machine->FactoryPresets()->Loc(), Variant::Bytes(demo::DemoFactoryPresets().pages));
  // Each byte of the item becomes two upper-case hexadecimal digits with leading zeros kept: 0x04
  // gives 04 and 0x00 gives 00.
  EXPECT_EQ(machine->SerialNumber(), "5A5104002E91") << "from the serial number item";
  // Addresses above 0x7FFF occur in both forms: this one is the signed 16-bit reading of 0x93C0
  // (37824 - 65536 = -27712), while SchedulStateAdr below stays positive at 65524. Two values mean
  // the same address when their low 16 bits agree.
  EXPECT_EQ(Key("PwdAdr"), Variant::Long(-27712));
  EXPECT_EQ(Key("ActionsInputAdr"), Variant::Long(0x4000));
  EXPECT_EQ(Key("SchedulStateAdr"), Variant::Long(65524));
  EXPECT_EQ(Key("ProjectType"), Variant::Text("PT04")) << "identification keys stay";
}

// The second call returns 0 because InfoRead is already set, and it asks the unit for nothing. The
// log is cleared in between so that the two entries counted are those of the second call.
TEST_F(MachineTest, ReadInfoRunsOncePerIdentification) {
  UseDemo("demo");
  ASSERT_EQ(machine->ReadInfo(), 0);
  unit->ClearLog();
  EXPECT_EQ(machine->ReadInfo(), 0);
  ASSERT_EQ(unit->Log().size(), 2u) << "only the progress bracket";
  EXPECT_EQ(unit->Log()[0].member, "ProgressEnter");
  EXPECT_EQ(unit->Log()[1].member, "ProgressLeave");
  ExpectProgressBalanced();
}

// A caller that knows where the block is may pass both location and address, and ReadInfo then
// identifies a unit whose own items cannot lead to it. The failed first call leaves InfoRead
// false, so the next one really runs.
TEST_F(MachineTest, GivenPlaceSkipsTheLocationItems) {
  UseDemo("demo");
  unit->SetInfoItem(130, {0});  // FlashInfoCount 3: the protocol cannot name the block
  EXPECT_EQ(machine->ReadInfo(), ZAQ_E_UNIDENTIFIED);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].code, ZAQ_E_UNIDENTIFIED);
  EXPECT_EQ(Reports()[0].text, "");
  EXPECT_FALSE(machine->InfoRead());
  EXPECT_EQ(machine->ReadInfo(demo::kDemoInfoLoc, demo::kDemoInfoAdr), 0);
  EXPECT_EQ(Key("ProjectType").AsText(), "PT04");
  // One of the two is not enough.
  machine->Invalidate();
  host->Sink().Clear();
  // With a location but no address the call falls back to asking the link, whose item 130 is still
  // too small. Invalidate has to come first, since a set InfoRead would return 0 at once.
  EXPECT_EQ(machine->ReadInfo(demo::kDemoInfoLoc), ZAQ_E_UNIDENTIFIED);
  ExpectProgressBalanced();
}

// Units of the legacy generation keep no description file: their flat file
// table cannot hold "\PCInfo\PCInfo.txt". Identification sets up the tables
// and ends at the description step with 0x80040019, without a report.
void ExpectStopsAtTheDescription(Machine& machine, const std::vector<ErrorReport>& reports) {
  EXPECT_EQ(machine.ReadInfo(), ZAQ_E_UNIDENTIFIED);
  // The parameter is bound before ReadInfo runs, so it has to refer to the sink's live list for
  // this check to see what the call reported. The streamed text is evaluated only when the check
  // fails, so front() is not called on an empty list.
  EXPECT_TRUE(reports.empty()) << reports.front().source << ": " << reports.front().text;
  EXPECT_FALSE(machine.InfoRead());
}

TEST_F(MachineTest, LegacyUnitUsesFixedPlaces) {
  UseDemo("demo-legacy");
  ExpectStopsAtTheDescription(*machine, Reports());
  EXPECT_EQ(machine->ProtocoleVersion(), 0);
  EXPECT_EQ(machine->GlobalInformationType(), 0);
  EXPECT_EQ(Key("GlobalInformationLoc"), Variant::Byte(24));
  // Signed 16-bit form of 0xD000: 53248 - 65536 = -12288.
  EXPECT_EQ(Key("GlobalInformationAdr"), Variant::Long(-12288));
  EXPECT_EQ(Key("ProjectType"), Variant::Text("PT01"));
  // The engine number is the sum of the first two characters of the project type: 80 + 84 = 164,
  // which fits a byte.
  EXPECT_EQ(Key("EngineNumRequired"), Variant::Byte('P' + 'T'));
  EXPECT_EQ(Key("PCFatPage1"), Variant::Int16(8));
  // Signed form of 0xA0FC (41212 - 65536), the address in location 32 where
  // SerialNumberTextOfALegacyUnit puts its bytes.
  EXPECT_EQ(Key("HostSerialNumber"), Variant::Int16(-24324));
  EXPECT_EQ(Key("UpgradeScreenTextLen"), Variant::Int16(43));
  EXPECT_EQ(Key("KernelType"), Variant::Int16(0));
  EXPECT_EQ(Key("RelocSlotAdr"), Variant::Int16(-19968));
  EXPECT_EQ(Key("UpgraderCompatibility"), Variant::Text("0.0"));
  EXPECT_EQ(machine->SerialNumber(), "000186A3");
  EXPECT_STREQ(machine->PCFiles()->TypeName(), "FATOld");
  EXPECT_EQ(machine->PCFiles()->Loc(), 8);
  EXPECT_STREQ(machine->UserPresets()->TypeName(), "PresetOld");
  EXPECT_EQ(machine->UserPresets()->Loc(), Variant::Bytes({17, 18, 19, 20}));
  EXPECT_EQ(machine->FactoryPresets()->Loc(), Variant::Bytes({13, 14}));
  // The identification block starts at 0x18:FFFF and runs on into 0x19.
  const auto reads = ReadsOf(*unit);
  // The block is 33 bytes long and addresses end at 0xFFFF, so it takes one read for the first
  // byte and another of 32 bytes from address 0 of the next location. Contains leaves their
  // position among the other reads open.
  EXPECT_THAT(reads, ::testing::Contains(ElementsAre(0, 0, 0, 0, 0x18, 0xFFFF, 1, 1, 1)));
  EXPECT_THAT(reads, ::testing::Contains(ElementsAre(0, 0, 0, 0, 0x19, 0, 1, 32, 1)));
  ExpectProgressBalanced();
}

TEST_F(MachineTest, LegacyProjectTypeRules) {
  struct Case {
    std::vector<std::pair<int, std::uint8_t>> bytes;  // block offset, value
    std::string projectType;
    std::uint8_t engine;
  };
  // How the engine numbers come about: 'A' + 'B' is 65 + 66 = 131 and stays; two blanks give 32 +
  // 32 = 64, too small, so 64 + 128 = 192; 0x10 + 0x20 is 48 and becomes 176. The last literal is
  // split before CD because C and D are hexadecimal digits and would be read as part of the escape
  // in front of them.
  const std::vector<Case> cases = {
      // Dot at byte 8: bytes 2 to 5.
      {{{2, 'A'}, {3, 'B'}, {4, 'C'}, {5, 'D'}, {8, '.'}}, "ABCD", 'A' + 'B'},
      // ... unless byte 3 is 0 and byte 2 is 1.
      {{{2, 1}, {3, 0}, {8, '.'}}, "    ", 192},
      // Otherwise a dot at byte 29: bytes 8 to 11.
      {{{8, 'W'}, {9, 'X'}, {10, 'Y'}, {11, 'Z'}, {29, '.'}}, "WXYZ", 'W' + 'X'},
      // No dot: four blanks, engine 64 + 128.
      {{}, "    ", 192},
      // A small sum gets 128 added.
      {{{2, 0x10}, {3, 0x20}, {4, 'C'}, {5, 'D'}, {8, '.'}}, std::string("\x10\x20" "CD"), 0x30 + 128},
  };
  for (const auto& c : cases) {
    UseDemo("demo-legacy");
    TB block(33, 0);
    block[0] = 0xAA;
    block[1] = '3';
    for (const auto& [at, value] : c.bytes) block[at] = value;
    // Offset 0 lives at 0x18:FFFF and offset n, from 1 up, at address n - 1 of location 0x19, so
    // the dot at byte 29 lands at 0x19:001C.
    unit->Poke(0x18, 0xFFFF, block[0]);
    unit->PokeBlock(0x19, 0, TB(block.begin() + 1, block.end()));
    ExpectStopsAtTheDescription(*machine, Reports());
    EXPECT_EQ(Key("ProjectType").AsText(), c.projectType);
    EXPECT_EQ(Key("EngineNumRequired"), Variant::Byte(c.engine));
    machine->Destroy();
  }
}

// The engine number has to fit a byte, and 240 + 240 = 480 does not. The failure is trapped inside
// ReadInfo, returned as its code and reported once.
TEST_F(MachineTest, EngineSumAboveAByteIsAnOverflow) {
  UseDemo("demo-legacy");
  // Two characters whose 16-bit forms add up past 255: 0xF0 + 0xF0.
  TB block(33, 0);
  block[0] = 0xAA;
  block[2] = 0xF0;
  block[3] = 0xF0;
  block[8] = '.';
  unit->PokeBlock(0x19, 0, TB(block.begin() + 1, block.end()));
  EXPECT_EQ(machine->ReadInfo(), kRtOverflow);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].code, kRtOverflow);
  ExpectProgressBalanced();
}

// The block type number is 0 as on a legacy unit, but here the pages come from the unit. The
// Variant type tells the two apart: PCFatPage1 is a Byte here, where the legacy value is an Int16.
TEST_F(MachineTest, TypeZeroBlockGivesPagesFromItsTable) {
  UseDemo("demo-type0");
  ExpectStopsAtTheDescription(*machine, Reports());
  EXPECT_EQ(machine->GlobalInformationType(), 0);
  EXPECT_EQ(Key("EngineNumRequired"), Variant::Byte(0));
  EXPECT_EQ(Key("PCFatPage1"), Variant::Byte(8));
  EXPECT_EQ(machine->PCFiles()->Loc(), 8);
  EXPECT_STREQ(machine->PCFiles()->TypeName(), "FATOld");
  EXPECT_EQ(machine->UserPresets()->Loc(), Variant::Bytes({17, 18, 19, 20}));
  EXPECT_EQ(machine->FactoryPresets()->Loc(), Variant::Bytes({13, 14}));
  EXPECT_EQ(machine->SerialNumber(), "0000129E");
}

TEST_F(MachineTest, TypeZeroRecordWithoutUKeepsTheLegacyPages) {
  UseDemo("demo-type0");
  // The record sits 0x208 bytes after the start of the block. The body length is one byte, so
  // header and body end at most 3 + 255 = 258 bytes in, and this write cannot change them.
  unit->Poke(demo::kDemoInfoLoc, 0xD208, 'X');  // factory record no longer marked
  ExpectStopsAtTheDescription(*machine, Reports());
  EXPECT_EQ(machine->FactoryPresets()->Loc(), Variant::Bytes({13, 14}));
}

// Type 1 accepts a body of 20 bytes and refuses 19. Byte 7 of the body holds the file-table
// format, which decides whether PCFiles and both preset stores are of the current or the legacy
// classes.
TEST_F(MachineTest, TypeOneBodyLengthAndLegacyFormat) {
  UseDemo("demo-type1");
  unit->Poke(demo::kDemoInfoLoc, demo::kDemoInfoAdr + 2, 19);
  EXPECT_EQ(machine->ReadInfo(), ZAQ_E_UNIDENTIFIED);
  EXPECT_EQ(Reports().size(), 1u);

  UseDemo("demo-type1");
  unit->Poke(demo::kDemoInfoLoc, demo::kDemoInfoAdr + 2, 20);
  ASSERT_EQ(machine->ReadInfo(), 0);
  EXPECT_EQ(machine->GlobalInformationType(), 1);
  EXPECT_EQ(Key("FatType"), Variant::Byte(1));
  EXPECT_STREQ(machine->PCFiles()->TypeName(), "FAT");
  // A type 1 block brings no compatibility versions: the upgrader's reads 0.0 while the software's
  // stays Null, so code that uses the key must allow for Null.
  EXPECT_EQ(Key("UpgraderCompatibility"), Variant::Text("0.0"));
  EXPECT_TRUE(Key("SoftwareCompatibility").IsNull());
  // File-table format 0 gives the legacy objects.
  UseDemo("demo-type1");
  host->Sink().Clear();
  unit->Poke(demo::kDemoInfoLoc, demo::kDemoInfoAdr + 3 + 7, 0);
  // The table at the PC page is a current one, which the flat table's load
  // refuses (reported); the description step then ends without a report.
  EXPECT_EQ(machine->ReadInfo(), ZAQ_E_UNIDENTIFIED);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].source, "FATOld");
  EXPECT_EQ(Reports()[0].code, ZAQ_E_FORMAT);
  EXPECT_EQ(Key("FatType"), Variant::Byte(0));
  EXPECT_STREQ(machine->PCFiles()->TypeName(), "FATOld");
  EXPECT_STREQ(machine->UserPresets()->TypeName(), "PresetOld");
  EXPECT_STREQ(machine->FactoryPresets()->TypeName(), "PresetOld");
}

TEST_F(MachineTest, TypeTwoNeedsItsFullBody) {
  UseDemo("demo");
  // One byte short of the 138 that a type 2 body needs.
  unit->Poke(demo::kDemoInfoLoc, demo::kDemoInfoAdr + 2, 137);
  EXPECT_EQ(machine->ReadInfo(), ZAQ_E_UNIDENTIFIED);
  EXPECT_EQ(Reports().size(), 1u);
}

// Each case spoils one thing on an otherwise good current unit. The report text tells the kinds of
// failure apart: conditions the Machine finds for itself and trapped run-time failures have an
// empty text, a failed link call names the method, the call and its target, and an unknown block
// type ends without a report.
TEST_F(MachineTest, IdentificationFailures) {
  struct Case {
    const char* what;
    std::function<void(sim::SimUnit&)> damage;
    Result result;
    const char* report;  // the text of the one report; nullptr: none
  };
  // The run-time codes come from replies the Machine takes apart: an empty or one-byte reply is
  // indexed past its end (kRtSubscript), and 253 no longer fits a byte after the addition that
  // forms the count (kRtOverflow). Call numbers start at 1, so Read 1 is the header and Read 2 the
  // body.
  const std::vector<Case> cases = {
      {"unknown block type", [](sim::SimUnit& u) { u.Poke(demo::kDemoInfoLoc, demo::kDemoInfoAdr + 1, 3); },
       ZAQ_E_UNIDENTIFIED, nullptr},
      {"no marker on a protocol unit", [](sim::SimUnit& u) { u.Poke(demo::kDemoInfoLoc, demo::kDemoInfoAdr, 0); },
       ZAQ_E_UNIDENTIFIED, ""},
      {"unit in its kernel", [](sim::SimUnit& u) { u.AutoError().AE_IsInKernel = true; }, ZAQ_E_UNIDENTIFIED, ""},
      {"time-out state", [](sim::SimUnit& u) { u.AutoError().AE_TimeOut = true; }, ZAQ_E_LINK_TIMEOUT, ""},
      {"malformed place reply", [](sim::SimUnit& u) { u.SetInfoItem(131, {2, 0xD0}); }, ZAQ_E_UNIDENTIFIED, ""},
      // Codes the link returns pass on, reported once with the call.
      {"place item missing", [](sim::SimUnit& u) { u.RemoveInfoItem(131); }, ZAQ_E_LINK_NO_ITEM,
       "Machine:ReadInfo the device link's GetInfo item 131 failed"},
      {"protocol item missing", [](sim::SimUnit& u) { u.RemoveInfoItem(0); }, ZAQ_E_LINK_NO_ITEM,
       "Machine:ReadKernelInfo the device link's GetInfo item 0 failed"},
      {"kernel item fails", [](sim::SimUnit& u) { u.RemoveInfoItem(5); }, ZAQ_E_LINK_NO_ITEM,
       "Machine:ReadKernelInfo the device link's GetInfo item 5 failed"},
      {"header read fails", [](sim::SimUnit& u) { u.FailCall("Read", 1, ZAQ_E_LINK_FAULT); }, ZAQ_E_LINK_FAULT,
       "Machine:ReadGlobalInformation the device link's Read of 3 bytes at 0x02:D000 failed"},
      {"body read fails", [](sim::SimUnit& u) { u.FailCall("Read", 2, ZAQ_E_LINK_FAULT); }, ZAQ_E_LINK_FAULT,
       "Machine:ReadGlobalInformation the device link's Read of 138 bytes at 0x02:D003 failed"},
      {"link times out", [](sim::SimUnit& u) { u.SetTimeOut(true); }, ZAQ_E_LINK_TIMEOUT,
       "Machine:ReadKernelInfo the device link's GetInfo item 0 failed"},
      {"kernel count overflows", [](sim::SimUnit& u) { u.SetInfoItem(3, {253}); }, kRtOverflow, ""},
      {"empty count reply", [](sim::SimUnit& u) { u.SetInfoItem(130, {}); }, kRtSubscript, ""},
      {"short relocation reply", [](sim::SimUnit& u) { u.SetInfoItem(132, {1}); }, kRtSubscript, ""},
  };
  for (const auto& c : cases) {
    UseDemo("demo");
    c.damage(*unit);
    host->Sink().Clear();
    EXPECT_EQ(machine->ReadInfo(), c.result) << c.what;
    EXPECT_EQ(Reports().size(), c.report ? 1u : 0u) << c.what;
    // EXPECT does not stop the loop, so the second condition keeps back() off an empty list when
    // the count check has already failed.
    if (c.report && !Reports().empty()) {
      EXPECT_EQ(Reports().back().source, "Machine") << c.what;
      EXPECT_EQ(Reports().back().code, c.result) << c.what;
      EXPECT_EQ(Reports().back().text, c.report) << c.what;
    }
    EXPECT_FALSE(machine->InfoRead()) << c.what;
    ExpectProgressBalanced();
    machine->Destroy();
  }
}

// What a complete identification leaves in the Machine, to compare a run
// that follows a failed one with a run on a fresh Machine.
struct Identified {
  std::map<std::string, Variant> keys;
  std::string serial;
  std::uint8_t pcFiles = 0;
  Variant userPages, factoryPages;
  bool passwordsRead = false;
  // Compares each member, so a new field joins the comparison by itself but has to be filled in
  // IdentifiedState too; otherwise both sides hold its default and match.
  bool operator==(const Identified&) const = default;
};

// Dereferences the file and preset stores, so call it only after identification has created them.
// That holds for the legacy unit as well, which ends with a failure code but after its tables are
// set up.
Identified IdentifiedState(const Machine& machine) {
  Identified state;
  for (const auto& entry : machine.Info()->GetAll()) state.keys.emplace(entry.Name, entry.Value);
  state.serial = machine.SerialNumber();
  state.pcFiles = machine.PCFiles()->Loc();
  state.userPages = machine.UserPresets()->Loc();
  state.factoryPages = machine.FactoryPresets()->Loc();
  state.passwordsRead = machine.Pwd()->IsRead();
  return state;
}

// A link call that fails, at any call of identification, ends it with the
// link's own code (a thrown failure: the trapped run-time failure), reported
// once with the call it was: never the 0x80040019 of a unit without a
// description, which a host carries on from. The code a link returns is the
// link's whatever its value, even one a file table uses itself. Nothing is
// kept half read: the next identification reads the unit again, as a fresh
// Machine does.
TEST_F(MachineTest, AFailingLinkCallAtAnyPointOfIdentificationEndsItWithTheLinksCode) {
  // A first run without faults gives the expected result, the state to compare with and the number
  // of calls of each link member. The loops then repeat identification for each single call and
  // kind of fault, so a link call added later is covered without a change here.
  for (const char* name : {"demo", "demo-legacy"}) {
    SCOPED_TRACE(name);
    UseDemo(name);
    unit->ClearLog();
    const Result good = machine->ReadInfo();
    EXPECT_EQ(good, std::string(name) == "demo" ? 0 : ZAQ_E_UNIDENTIFIED) << "the legacy unit keeps no description";
    ASSERT_TRUE(Reports().empty());
    const Identified fresh = IdentifiedState(*machine);
    const std::map<std::string, int> calls = LinkCallsByMember(*unit);
    EXPECT_THAT(calls, ::testing::Contains(::testing::Key("ReadAutoError")));
    EXPECT_THAT(calls, ::testing::Contains(::testing::Key("GetInfo")));
    EXPECT_THAT(calls, ::testing::Contains(::testing::Key("Read")));
    EXPECT_THAT(calls, ::testing::Contains(::testing::Key("CopyZAQDataToTB"))) << "the description file";

    // Code 0 can stand for a throw because 0 is success and so not a code to fail with.
    struct Fault {
      const char* how;
      Result code;  // 0: the call throws
    };
    for (const Fault fault : {Fault{"returns 0x80040006", ZAQ_E_LINK_FAULT}, Fault{"returns 0x80040016", ZAQ_E_NO_FILE},
                              Fault{"throws", 0}}) {
      for (const auto& [member, count] : calls) {
        for (int n = 1; n <= count; ++n) {
          SCOPED_TRACE(member + " call " + std::to_string(n) + " " + fault.how);
          // A new unit and Machine, so that call n is the nth of a complete identification and not
          // of one that found InfoRead set.
          UseDemo(name);
          if (fault.code == 0)
            unit->ThrowCall(member, n);
          else
            unit->FailCall(member, n, fault.code);
          const Result r = machine->ReadInfo();
          EXPECT_EQ(r, fault.code == 0 ? kRtInvalidCall : fault.code);
          ASSERT_EQ(Reports().size(), 1u);
          EXPECT_EQ(Reports()[0].source, "Machine");
          EXPECT_EQ(Reports()[0].code, r);
          // The blank after the name keeps Read from matching a text about ReadAutoError, which is
          // itself matched without one.
          EXPECT_THAT(Reports()[0].text,
                      ::testing::HasSubstr("the device link's " + member + (member == "ReadAutoError" ? "" : " ")));
          EXPECT_THAT(Reports()[0].text, ::testing::HasSubstr(fault.code == 0 ? " threw: " : " failed"));
          EXPECT_FALSE(machine->InfoRead());
          ExpectProgressBalanced();

          // Same Machine and unit with the fault gone: a key or table kept from the broken run
          // would show as a difference from the fresh state.
          unit->ClearFaults();
          host->Sink().Clear();
          EXPECT_EQ(machine->ReadInfo(), good);
          EXPECT_TRUE(Reports().empty());
          EXPECT_TRUE(IdentifiedState(*machine) == fresh);
          machine->Destroy();
        }
      }
    }
  }
}

// The place is taken from two keys in Info, which are there after ReadInfo has run. On a new
// Machine they are absent and read as Null, and using that gives kRtInvalidUseOfNull.
TEST_F(MachineTest, ReadGlobalInformationAloneUsesTheStoredPlace) {
  UseDemo("demo");
  machine->Info()->Value("GlobalInformationLoc", Variant::Byte(demo::kDemoInfoLoc));
  machine->Info()->Value("GlobalInformationAdr", Variant::Long(demo::kDemoInfoAdr));
  ASSERT_EQ(machine->ReadGlobalInformation(), 0);
  EXPECT_EQ(Key("ProjectType").AsText(), "PT04");
  EXPECT_FALSE(machine->InfoRead()) << "only ReadInfo sets InfoRead";
  // Without the place keys the call fails with a trapped run-time failure.
  UseDemo("demo");
  EXPECT_EQ(machine->ReadGlobalInformation(), kRtInvalidUseOfNull);
  ExpectProgressBalanced();
}

TEST_F(MachineTest, QuickInfoReadsTheBlockAndChangesNothing) {
  UseDemo("demo");
  std::string type = "x", name = "x", subName = "x", identity = "x", version = "x";
  std::uint8_t hardType = 9, hardVersion = 9;
  ASSERT_EQ(machine->QuickInfo(type, name, subName, identity, version, hardType, hardVersion), 0);
  EXPECT_EQ(type, "PT04");
  EXPECT_EQ(name, "Tone Shaper");
  EXPECT_EQ(subName, "@ FM");
  EXPECT_EQ(identity, "Tone Shaper @ FM, studio B rack 2");
  EXPECT_EQ(version, "3.2.0");
  EXPECT_EQ(hardType, 1);
  EXPECT_EQ(hardVersion, 3);
  // The single key is the placeholder that an unidentified Info holds; with the version still 0 it
  // shows that QuickInfo stores neither keys nor versions in the Machine.
  EXPECT_EQ(machine->Info()->GetAll().size(), 1u);
  EXPECT_EQ(machine->ProtocoleVersion(), 0);
  ExpectProgressBalanced();
}

// The quick identification passes a failed link call on as identification
// does: the link's code, reported once with the call.
TEST_F(MachineTest, QuickInfoPassesAFailedLinkCallOnReported) {
  UseDemo("demo");
  std::string type, name, subName, identity, version;
  std::uint8_t hardType = 0, hardVersion = 0;
  // The fault-free run counts the link calls, and each is then failed in turn. One Machine serves
  // for the whole test because QuickInfo leaves no state that would shorten the next run.
  unit->ClearLog();
  ASSERT_EQ(machine->QuickInfo(type, name, subName, identity, version, hardType, hardVersion), 0);
  const std::map<std::string, int> calls = LinkCallsByMember(*unit);
  ASSERT_FALSE(calls.empty());
  for (const auto& [member, count] : calls) {
    for (int n = 1; n <= count; ++n) {
      SCOPED_TRACE(member + " call " + std::to_string(n));
      host->Sink().Clear();
      unit->FailCall(member, n, ZAQ_E_LINK_FAULT);
      EXPECT_EQ(machine->QuickInfo(type, name, subName, identity, version, hardType, hardVersion), ZAQ_E_LINK_FAULT);
      ASSERT_EQ(Reports().size(), 1u);
      EXPECT_THAT(Reports()[0].text, ::testing::StartsWith("Machine:QuickInfo the device link's " + member));
      ExpectProgressBalanced();
    }
  }
}

// Checks both sides of the limit: with 125 the block is used, with 124 QuickInfo goes on as for a
// legacy unit. Type and name agree on both paths; the version tells them apart, 1.9.2 from the
// block and 0.0.0 without it.
TEST_F(MachineTest, QuickInfoTypeZeroNeedsItsFullBody) {
  for (const int length : {124, 125}) {
    UseDemo("demo-type0");
    unit->SetInfoItem(1, {0});  // kernel type 0: the fixed place 24:D000
    // 128 bytes are the 3 header bytes and the 125 of the body. The length byte is set after the
    // copy, which would otherwise overwrite it.
    unit->PokeBlock(24, 0xD000, unit->PeekBlock(demo::kDemoInfoLoc, demo::kDemoInfoAdr, 128));
    unit->Poke(24, 0xD002, static_cast<std::uint8_t>(length));
    std::string type, name, subName, identity, version;
    std::uint8_t hardType = 7, hardVersion = 7;
    ASSERT_EQ(machine->QuickInfo(type, name, subName, identity, version, hardType, hardVersion), 0);
    EXPECT_EQ(hardType, 0);
    if (length == 125) {
      EXPECT_EQ(type, "PT02");
      EXPECT_EQ(name, "Studio Engine");
      EXPECT_EQ(version, "1.9.2");
    } else {
      // The legacy path: identification block and identity text.
      EXPECT_EQ(type, "PT02");
      EXPECT_EQ(name, "Studio Engine");
      EXPECT_EQ(subName, "@ NET");
      EXPECT_EQ(identity, "Studio Engine NET");
      EXPECT_EQ(version, "0.0.0");
    }
    machine->Destroy();
  }
}

// QuickInfo returns 0 also when it cannot name the unit, so a caller has to look at the outputs.
// An output it does not reach keeps the caller's value, which the texts set to kept make visible.
TEST_F(MachineTest, QuickInfoOnOtherUnits) {
  std::string type, name, subName, identity, version;
  std::uint8_t hardType = 0, hardVersion = 0;
  UseDemo("demo-legacy");
  ASSERT_EQ(machine->QuickInfo(type, name, subName, identity, version, hardType, hardVersion), 0);
  EXPECT_EQ(type, "PT01");
  EXPECT_EQ(name, "Studio Engine");
  EXPECT_EQ(identity, "Studio Engine FM, studio C");
  // A kernel unit without a block.
  UseDemo("demo");
  unit->Poke(demo::kDemoInfoLoc, demo::kDemoInfoAdr, 0);
  identity = "kept";
  ASSERT_EQ(machine->QuickInfo(type, name, subName, identity, version, hardType, hardVersion), 0);
  EXPECT_EQ(type, "");
  EXPECT_EQ(name, "Unknown Product");
  EXPECT_EQ(subName, "Unknown Version");
  EXPECT_EQ(identity, "kept");
  // No usable place: the hardware type picks the location; an unknown one ends with 0.
  UseDemo("demo");
  unit->SetInfoItem(131, {1});  // answered, but not a place
  // Hardware type 7 has no block location of its own, so QuickInfo ends before it reads any
  // memory; hardType has been written by then.
  unit->SetInfoItem(5, {7});
  name = "kept";
  unit->ClearLog();
  ASSERT_EQ(machine->QuickInfo(type, name, subName, identity, version, hardType, hardVersion), 0);
  EXPECT_EQ(hardType, 7);
  EXPECT_EQ(name, "kept");
  EXPECT_TRUE(ReadsOf(*unit).empty());
}

// No link is set, so the protocol version is 0 and the Tone Shaper and Speech Polisher names carry
// the "in ZAQ" ending. The match is exact: another case or a trailing blank gives the unknown
// names, still with result 0.
TEST(ProjectNames, TableAndSuffix) {
  auto machine = Dummy().CreateMachine();
  struct Case {
    const char* type;
    const char* name;
    const char* subName;
  };
  for (const Case c : {Case{"PT01", "Studio Engine", "@ FM"}, Case{"PT03", "Studio Engine", "@ AM"},
                       Case{"PT04", "Tone Shaper in ZAQ", "@ FM"},
                       Case{"PT07", "Tone Shaper Twin in ZAQ", "@ NET"},
                       Case{"PT09", "Speech Polisher in ZAQ", "@ Broadcast"},
                       Case{"pt04", "Unknown Product", "Unknown Version"},
                       Case{"PT04 ", "Unknown Product", "Unknown Version"},
                       Case{"", "Unknown Product", "Unknown Version"}}) {
    std::string name, subName;
    EXPECT_EQ(machine->LookupProjectName(c.type, name, subName), 0);
    EXPECT_EQ(name, c.name) << c.type;
    EXPECT_EQ(subName, c.subName) << c.type;
  }
}

// Counterpart of the table test: after ReadInfo the protocol version is 3, and PT04 loses the "in
// ZAQ" ending.
TEST_F(MachineTest, SuffixDependsOnTheProtocolVersion) {
  UseDemo("demo");
  ASSERT_EQ(machine->ReadInfo(), 0);
  std::string name, subName;
  machine->LookupProjectName("PT04", name, subName);
  EXPECT_EQ(name, "Tone Shaper");
}

TEST_F(MachineTest, SerialNumberTextOfALegacyUnit) {
  UseDemo("demo-legacy");
  // Four bytes at location 32 become eight digits, zeros kept: 01, AB, 00, 0A.
  unit->PokeBlock(32, 0xA0FC, {0x01, 0xAB, 0x00, 0x0A});
  ExpectStopsAtTheDescription(*machine, Reports());
  EXPECT_EQ(machine->SerialNumber(), "01AB000A");
}

}  // namespace
}  // namespace zaq::testing
