// SPDX-License-Identifier: Apache-2.0
// The password table: reading it from the unit, look-ups, writing it back,
// and its encrypted PC file image.
#include <gmock/gmock.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "MachineFixture.h"
#include "RunTimeFailure.h"
#include "zaq/services/ResultCodes.h"
#include "zaq/services/Tools.h"
#include "zaq/tables/Password.h"

namespace zaq::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::string_literals;

// Drives the password table against a simulated unit: raw table bytes are poked into the unit,
// read into records, then looked up, changed, saved or sent back and compared byte by byte.
// In-force bits run from 0x80 downward in the security byte, derogation bits from 0x01 upward, and
// a validity byte of 0xAA makes the in-force bits count. Records must be read before an image can
// be merged into them. Refused data gives a result code and a report, a failing link gives a code
// without a report, and an invalid description raises a run-time failure.
constexpr int kLoc = 64;
constexpr int kAdr = 0x93C0;
constexpr std::int64_t kAdrAsPassed = -27712;  // the description's 0x93C0, sign-extended
// "\PCInfo\Broadcaster.txt" of the demo unit, in bit order.
const std::vector<std::string> kDemoDerogs = {"Presets", "Scheduler", "Inputs", "Clock"};
// Order matters: record checks compare by position, and the saved image lists the derogations in
// this same sequence.
const std::vector<std::string> kBuiltInDerogs = {"Derog_AnaIn",  "Derog_DigIn", "Derog_AnaOut",
                                                 "Derog_DigOut", "Derog_TX1",   "Derog_TX2",
                                                 "Derog_TX",     "Derog_19k",   "Derog_TX2Mode"};

// The demo's 18-byte table: security byte, three 4-byte slots, the four
// derogation bytes of "Broadcaster", the validity byte.
TB DemoTable(std::uint8_t security, const std::string& slots, const TB& derogs, std::uint8_t valid) {
  // Braces give a vector holding this one byte; parentheses would take the value as a length. The
  // result has 1 + 12 + 4 + 1 = 18 bytes.
  TB table{security};
  std::string padded = slots;
  // Zero-fills short slot texts and cuts off anything past 12 characters, so the derogation bytes
  // start at offset 13 whatever the caller passes. A text holding zero bytes must come in as an
  // "s" literal, or it would end at the first of them.
  padded.resize(12, '\0');
  table.insert(table.end(), padded.begin(), padded.end());
  TB flags = derogs;
  flags.resize(4, 0);
  table.insert(table.end(), flags.begin(), flags.end());
  table.push_back(valid);
  return table;
}

// Tests call Ready first and mostly ReadTable next. Both clear what they logged, so a later count
// of reads or writes covers just the action under test.
class PasswordTest : public MachineTest {
 protected:
  // Identifies the demo unit before taking the table, because the table's place and layout come
  // from the description that ReadInfo loads. It returns void since the ASSERT macros need that.
  void Ready(const std::string& unitName = "demo") {
    UseDemo(unitName);
    ASSERT_EQ(machine->ReadInfo(), 0);
    pwd = machine->Pwd();
    ASSERT_NE(pwd, nullptr);
    host->Sink().Clear();
    unit->ClearLog();
  }
  // Puts `table` on the unit and reads it.
  void ReadTable(const TB& table) {
    // The block is poked at the demo description's place. If a test points the description
    // elsewhere, these bytes are not what the read sees, unless the built-in description brings it
    // back to the same place.
    unit->PokeBlock(kLoc, kAdr, table);
    ASSERT_EQ(pwd->ReadPasswords(), 0);
    unit->ClearLog();
  }
  // Uses at(), so a table with fewer records than expected throws instead of reading past the end.
  const tPassword& Pw(std::size_t i) const { return pwd->Passwords().at(i); }
  std::vector<std::string> DerogNames(std::size_t i) const {
    std::vector<std::string> names;
    // Bounded by DerogCount and not by the size of Derogs: a password without derogations still
    // holds one blank element, which must not show up as a name.
    for (int k = 0; k < Pw(i).DerogCount; ++k) names.push_back(Pw(i).Derogs.at(static_cast<std::size_t>(k)).Name);
    return names;
  }
  std::vector<bool> Granted(std::size_t i) const {
    std::vector<bool> granted;
    for (int k = 0; k < Pw(i).DerogCount; ++k) granted.push_back(Pw(i).Derogs.at(static_cast<std::size_t>(k)).Allowed);
    return granted;
  }
  // The result points at the log's own entries and copies nothing, so use it before ClearLog or
  // further calls to the unit.
  std::vector<const sim::SimUnit::Call*> Calls(const std::string& member) const {
    std::vector<const sim::SimUnit::Call*> calls;
    for (const auto& call : unit->Log())
      if (call.member == member) calls.push_back(&call);
    return calls;
  }
  // Builds an image the way the table's own files are sealed. Passing a different key gives an
  // image that the loader has to refuse.
  static TB Seal(const std::string& text, const std::string& key = TableFileKey()) {
    return Tools().FileTools->ZipAndCrypt(BytesOf(text), key);
  }
  static std::string Open(const TB& image) { return TextOf(Tools().FileTools->DeCryptAndDeZip(image, TableFileKey())); }

  // Belongs to the machine that was current when it was taken. After a test destroys its machine,
  // this must be set again before use.
  std::shared_ptr<PassWord> pwd;
};

// 0xA0 is 1010 0000, so the first and third passwords are in force and the second is not. 0x05 is
// 0101, which grants derogations 0 and 2. The slot literal is split before "1234" because digits
// directly after \0 would be taken into the octal escape.
TEST_F(PasswordTest, ReadsTheTableWhereTheDescriptionPlacesIt) {
  Ready();
  // Broadcaster and Preset in force; Broadcaster's derogations 0 and 2 granted.
  unit->PokeBlock(kLoc, kAdr, DemoTable(0xA0, "abcdef\0\0" "1234"s, {0x05}, 0xAA));
  ASSERT_EQ(pwd->ReadPasswords(), 0);
  EXPECT_TRUE(Reports().empty());
  EXPECT_TRUE(pwd->IsRead());
  EXPECT_EQ(pwd->Version(), 2);
  EXPECT_EQ(pwd->PwdCount(), 3);
  ASSERT_EQ(pwd->Passwords().size(), 3u);
  EXPECT_EQ(Pw(0).Name, "Broadcaster");
  EXPECT_EQ(Pw(1).Name, "User");
  EXPECT_EQ(Pw(2).Name, "Preset");
  EXPECT_TRUE(Pw(0).Active);
  EXPECT_FALSE(Pw(1).Active);
  EXPECT_TRUE(Pw(2).Active);
  EXPECT_EQ(Pw(0).Value, "abcd");
  EXPECT_EQ(Pw(1).Value, "ef\0\0"s) << "four characters, the padding included";
  EXPECT_EQ(Pw(2).Value, "1234");
  EXPECT_EQ(DerogNames(0), kDemoDerogs);
  EXPECT_EQ(Pw(0).Derogs.at(3).Caption, "Set the unit's clock");
  EXPECT_EQ(Granted(0), (std::vector<bool>{true, false, true, false}));
  // A count of zero goes with one blank element in the list, so the count is what tells whether
  // derogations exist.
  EXPECT_EQ(Pw(1).DerogCount, 0);
  EXPECT_EQ(Pw(1).Derogs.size(), 1u);
  // One read of the whole table, then the derogation file from the PC file table.
  const auto reads = Calls("Read");
  ASSERT_FALSE(reads.empty());
  // The address travels as a signed 16-bit value: 0x93C0 is 37824, and 37824 - 65536 = -27712. The
  // 18 is the whole table: 1 security byte, 3 * 4 slot bytes, 4 derogation bytes and 1 validity
  // byte.
  EXPECT_THAT(reads[0]->args, ElementsAre(0, 0, 0, 0, kLoc, kAdrAsPassed, 1, 18, 1));
  EXPECT_TRUE(Calls("WWrite").empty());
  ExpectProgressBalanced();
}

// 0xE0 would put the three passwords in force, but the validity byte is 0x00, so the reader
// ignores those bits. Texts and derogation flags do not depend on that byte.
TEST_F(PasswordTest, WithoutTheValidityMarkNothingIsInForce) {
  Ready();
  ReadTable(DemoTable(0xE0, "abcdwxyz1234", {0x0F}, 0x00));
  for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(Pw(i).Active) << i;
  EXPECT_EQ(Pw(0).Value, "abcd") << "texts are still read";
  EXPECT_EQ(Granted(0), (std::vector<bool>{true, true, true, true})) << "flags are read as stored";
  std::string value = "before";
  // A known password that is not in force counts as a successful look-up: the result is 0 and the
  // caller's string is overwritten with an empty one.
  EXPECT_EQ(pwd->GetPassword(value, "Broadcaster"), 0);
  EXPECT_EQ(value, "");
}

// With an ordinary block, version 2 uses the unit's description, version 1 the built-in one, and 3
// is refused. Without a version key, or with a type 1 block, the hardware type decides: 0 is
// refused, while 1 or an absent type leads to the built-in description.
TEST_F(PasswordTest, VersionComesFromTheDescriptionOrTheHardware) {
  struct Case {
    const char* what;
    bool typeOneBlock;                  // the unit's global information block is of type 1
    // An empty optional leaves the key alone, while a null Variant makes it count as absent. The
    // two lead to different branches of the version choice, so they must stay distinct.
    std::optional<Variant> pwdVersion;  // replaces the description's PwdVersion (null: absent)
    std::optional<Variant> hardType;
    Result code;
    const char* text;        // of the report, when it fails
    bool builtIn;            // the built-in description was put in place
  };
  const Variant absent = Variant::MakeNull();
  const std::vector<Case> cases = {
      {"the description's version 2", false, std::nullopt, std::nullopt, 0, "", false},
      {"version 2 as text", false, Variant::Text("2"), std::nullopt, 0, "", false},
      {"version 1 means the built-in description", false, Variant::Int16(1), std::nullopt, 0, "", true},
      {"no version key, hardware type 1", false, absent, std::nullopt, 0, "", true},
      {"no version key, hardware type 0", false, absent, Variant::Byte(0), ZAQ_E_UNSUPPORTED,
       "Password:ReadPasswordV0", false},
      {"no version key, no hardware type", false, absent, absent, 0, "", true},
      {"an unknown version", false, Variant::Int16(3), std::nullopt, ZAQ_E_UNSUPPORTED,
       "Password:ReadPassword unsupported version", false},
      {"a type 1 block ignores the version key", true, std::nullopt, std::nullopt, 0, "", true},
      {"a type 1 block on hardware type 0", true, std::nullopt, Variant::Byte(0), ZAQ_E_UNSUPPORTED,
       "Password:ReadPasswordV0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.typeOneBlock) {
      // The same steps as Ready, spelled out because the item has to be changed between setting up
      // the unit and identifying it.
      Use(demo::MakeDemoUnit("demo-type1"));
      unit->SetInfoItem(5, {1});  // hardware type 1, so that identification reads the table
      ASSERT_EQ(machine->ReadInfo(), 0);
      ASSERT_EQ(machine->GlobalInformationType(), 1);
      pwd = machine->Pwd();
      host->Sink().Clear();
    } else {
      Ready();
    }
    // A place of its own, so that the built-in description shows.
    machine->Info()->Value("PwdLoc", Variant::Int16(65));
    // Two tables with different first texts show which description was used: "from" sits at
    // location 65, where the changed description points, and "blt-" at 64, where the built-in one
    // points.
    unit->PokeBlock(65, kAdr, DemoTable(0x80, "from", {}, 0xAA));
    unit->PokeBlock(kLoc, kAdr, DemoTable(0x80, "blt-", {}, 0xAA));
    if (c.pwdVersion) machine->Info()->Value("PwdVersion", *c.pwdVersion);
    if (c.hardType) machine->Info()->Value("HardType", *c.hardType);
    // Starts from an unread table, so that IsRead afterwards tells the outcome of this read and
    // not of an earlier one.
    pwd->ResetRead();

    EXPECT_EQ(pwd->ReadPasswords(), c.code);
    EXPECT_EQ(pwd->IsRead(), c.code == 0);
    if (c.code != 0) {
      ASSERT_EQ(Reports().size(), 1u);
      EXPECT_EQ(Reports()[0].source, "Password");
      EXPECT_EQ(Reports()[0].code, c.code);
      EXPECT_EQ(Reports()[0].text, c.text);
      EXPECT_EQ(Key("PwdLoc"), Variant::Int16(65)) << "the description is left as it was";
    } else {
      EXPECT_TRUE(Reports().empty());
      EXPECT_EQ(pwd->Version(), 2);
      EXPECT_EQ(Pw(0).Value, c.builtIn ? "blt-" : "from");
      EXPECT_EQ(DerogNames(0), c.builtIn ? kBuiltInDerogs : kDemoDerogs);
      if (c.builtIn) {
        // The built-in description is stored in the machine's info under version 2, replacing the
        // location 65 set above. A refused version leaves that location untouched.
        EXPECT_EQ(Key("PwdVersion"), Variant::Int16(2));
        EXPECT_EQ(Key("PwdLoc"), Variant::Int16(64));
        EXPECT_EQ(Key("PwdAdr"), Variant::Int16(-27712));
        EXPECT_EQ(Key("PwdType[]"), Variant::ListOf({Variant::Text("Broadcaster"), Variant::Text("User"),
                                                     Variant::Text("Preset")}));
        EXPECT_EQ(Key("PwdDerogType[]"), Variant::ListOf({Variant::Int16(0)}));
        EXPECT_EQ(Pw(0).Derogs.at(8).Caption, "TX2 Output Mode");
      }
    }
    // Each case changes the description, so the machine is torn down and the next case starts with
    // a fresh one.
    machine->Destroy();
    machine.reset();
  }
}

// 0x60 is 0110 0000: User and Preset are in force, Broadcaster is not. Zero padding is part of the
// returned value, so "12" comes back as four characters.
TEST_F(PasswordTest, GetPasswordLooksUpByType) {
  Ready();
  unit->PokeBlock(kLoc, kAdr, DemoTable(0x60, "abcd" "wxyz" "12\0\0"s, {}, 0xAA));
  pwd->ResetRead();
  std::string value;
  // Unread: the look-up reads the table first; no type given means "Preset".
  EXPECT_EQ(pwd->GetPassword(value), 0);
  EXPECT_EQ(value, "12\0\0"s);
  EXPECT_EQ(Calls("Read").size(), 1u) << "the table, in one read";
  EXPECT_EQ(pwd->GetPassword(value, "User"), 0);
  EXPECT_EQ(value, "wxyz");
  EXPECT_EQ(pwd->GetPassword(value, "Broadcaster"), 0);
  EXPECT_EQ(value, "") << "not in force";
  EXPECT_TRUE(Reports().empty());

  // An unknown type is an error and leaves the caller's string alone, unlike a password not in
  // force, which empties it. Names are matched with case, and an empty name does not stand for the
  // default "Preset".
  value = "kept";
  for (const char* type : {"Nobody", "preset", ""}) {
    host->Sink().Clear();
    EXPECT_EQ(pwd->GetPassword(value, type), ZAQ_E_NO_PASSWORD) << type;
    EXPECT_EQ(value, "kept");
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].text, "password not defined");
  }
  EXPECT_EQ(Calls("Read").size(), 1u) << "read once";
}

// The image text starts with the number of passwords; each record then gives type, text,
// derogation count and that many "name;flag" lines, each ended by a CR. A record with a text puts
// its password in force, one with an empty text takes it out.
TEST_F(PasswordTest, WritesWhatTheReaderReadsBack) {
  Ready();
  ReadTable(DemoTable(0x00, "", {}, 0xFF));
  // Broadcaster in force with a short text and derogations 0, 2, 3; User in
  // force; Preset not, though the image grants nothing of its own.
  ASSERT_EQ(pwd->ApplyImageText("3\rBroadcaster\rab\r4\rPresets;1\rScheduler;0\rInputs;1\rClock;1\r"
                                "User\rwxyz\r0\rPreset\r\r0\r"),
            0);
  ASSERT_EQ(pwd->SendDataToProcessorV2(), 0);
  // Broadcaster and User give 0x80 + 0x40 = 0xC0. Derogations 0, 2 and 3 give 1 + 4 + 8 = 0x0D.
  // The writer sets the validity byte to 0xAA itself, although 0xFF was read before.
  const TB expected = DemoTable(0xC0, "ab\0\0" "wxyz"s, {0x0D}, 0xAA);
  const auto writes = Calls("WWrite");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_THAT(writes[0]->args, ElementsAre(0, 0, 0, 1, kLoc, kAdrAsPassed, 1));
  EXPECT_EQ(writes[0]->data, expected);
  EXPECT_EQ(unit->PeekBlock(kLoc, kAdr, 18), expected);
  // Sending pads the short text in the record too, so memory already equals what the next read
  // returns.
  EXPECT_EQ(Pw(0).Value, "ab\0\0"s) << "memory keeps the padding it sent";

  ASSERT_EQ(pwd->ReadPasswords(), 0);
  EXPECT_EQ(Pw(0).Value, "ab\0\0"s);
  EXPECT_EQ(Granted(0), (std::vector<bool>{true, false, true, true}));
  EXPECT_TRUE(Pw(1).Active);
  EXPECT_FALSE(Pw(2).Active);
  EXPECT_EQ(Pw(2).Value, "\0\0\0\0"s);
}

// The empty text takes Broadcaster out of force, so its four granted flags are sent as zero bits.
// Sending does not clear them in memory; the difference shows once the table is read again.
TEST_F(PasswordTest, DerogationsOfAPasswordNotInForceAreWrittenAsNotGranted) {
  Ready();
  ReadTable(DemoTable(0x00, "", {}, 0xAA));
  ASSERT_EQ(pwd->ApplyImageText("1\rBroadcaster\r\r4\rPresets;1\rScheduler;1\rInputs;1\rClock;1\r"), 0);
  EXPECT_EQ(Granted(0), (std::vector<bool>{true, true, true, true})) << "memory has them granted";
  ASSERT_EQ(pwd->SendDataToProcessorV2(), 0);
  EXPECT_EQ(unit->PeekBlock(kLoc, kAdr, 18), DemoTable(0x00, "", {}, 0xAA));
  ASSERT_EQ(pwd->ReadPasswords(), 0);
  EXPECT_EQ(Granted(0), (std::vector<bool>{false, false, false, false}));
}

// The security byte has eight bits, one for each of the first eight passwords, from 0x80 down to
// 0x01. A ninth password can have a text but no bit, so it reads as not in force even with the
// byte at 0xFF.
TEST_F(PasswordTest, PasswordsFromTheNinthOnHaveNoInForceBit) {
  Ready();
  auto info = machine->Info();
  Variant::List types;
  for (int i = 0; i < 9; ++i) types.push_back(Variant::Text("P" + std::to_string(i)));
  info->Value("PwdCount", Variant::Int16(9));
  info->Value("PwdType[]", Variant::ListOf(types));
  info->Value("PwdDerogCount", Variant::Int16(0));
  // One security byte, nine slots of 4 and one validity byte make 38 bytes. With the derogation
  // count at zero there are no derogation bytes between the slots and the validity byte.
  TB table(1 + 9 * 4 + 1, 'x');
  table[0] = 0xFF;
  table.back() = 0xAA;
  ReadTable(table);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_TRUE(Pw(i).Active) << i;
  EXPECT_FALSE(Pw(8).Active);

  std::string image = "9\r";
  // Only the first and the ninth record get a text; the seven between are put out of force by
  // their empty lines.
  for (int i = 0; i < 9; ++i) image += "P" + std::to_string(i) + "\r" + (i == 0 || i == 8 ? "pass" : "") + "\r0\r";
  ASSERT_EQ(pwd->ApplyImageText(image), 0);
  ASSERT_EQ(pwd->SendDataToProcessorV2(), 0);
  const TB written = unit->PeekBlock(kLoc, kAdr, static_cast<int>(table.size()));
  EXPECT_EQ(written[0], 0x80) << "only the first password's bit";
  // The ninth slot starts at 1 + 8 * 4 = 33 and ends before 37. Its text is written even though no
  // bit can mark it as in force.
  EXPECT_EQ(TextOf(TB(written.begin() + 33, written.begin() + 37)), "pass") << "the text is still sent";
  EXPECT_EQ(written.back(), 0xAA);
}

TEST_F(PasswordTest, FileImageRoundTripsThroughAPCFile) {
  Ready();
  const TB original = DemoTable(0xE0, "ab\0\0" "wxyz" "1234"s, {0x09}, 0xAA);
  ReadTable(original);
  TB image;
  ASSERT_EQ(pwd->SaveToFile(image), 0);
  // Zero padding goes into the image as part of the text, so "ab" is saved as four characters.
  // 0x09 sets bits 0 and 3, hence the flags of Presets and Clock.
  EXPECT_EQ(Open(image), "3\rBroadcaster\rab\0\0\r4\rPresets;1\rScheduler;0\rInputs;0\rClock;1\r"
                               "User\rwxyz\r0\rPreset\r1234\r0\r"s);
  const std::string text = TextOf(image);
  EXPECT_EQ(text.find("wxyz"), std::string::npos) << "the image is sealed";
  // Opening with the wrong key gives an empty result and not garbled text.
  EXPECT_TRUE(Tools().FileTools->DeCryptAndDeZip(image, "Not the table's key!").empty());

  const std::string path = ::testing::TempDir() + "zaq-passwords.bin";
  ASSERT_EQ(pwd->SaveToPCFile(path), 0);
  // Wipes the unit's copy and forgets the records, so the bytes compared below can only come from
  // the file.
  unit->PokeBlock(kLoc, kAdr, TB(18, 0));
  pwd->ResetRead();
  unit->ClearLog();
  ASSERT_EQ(pwd->LoadFromPCFile(path), 0);
  EXPECT_EQ(Calls("Read").size(), 1u) << "an unread table is read before the image is merged";
  EXPECT_EQ(unit->PeekBlock(kLoc, kAdr, 18), original);
  EXPECT_TRUE(Reports().empty());
}

// An image line holding CR or LF would put the lines after it out of step
// when the image is loaded: the table has no image then.
TEST_F(PasswordTest, ARecordWithALineBreakHasNoImage) {
  struct Case {
    const char* what;
    TB table;
    const char* type;  // replaces User's type; nullptr keeps it
    const char* named;  // in the report; nullptr: the image is made
  };
  // The last case is accepted because 0x80 has only Broadcaster in force: User's text is saved as
  // an empty line, and its CR does not get into the image.
  const std::vector<Case> cases = {
      {"a CR in a text", DemoTable(0xE0, "abcd" "w\rxy" "1234", {}, 0xAA), nullptr, "User"},
      {"a LF in a text", DemoTable(0xE0, "abcd" "wxyz" "12\n4", {}, 0xAA), nullptr, "Preset"},
      {"a LF in a type", DemoTable(0xE0, "abcdwxyz1234", {}, 0xAA), "Us\ner", "Us\ner"},
      {"a CR in a text not in force", DemoTable(0x80, "abcd" "w\rxy" "1234", {}, 0xAA), nullptr, nullptr},
  };
  const std::string path = ::testing::TempDir() + "zaq-passwords-broken.bin";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Ready();
    // Changed before the table is read, because the records take their types from the description
    // at that moment.
    if (c.type != nullptr)
      machine->Info()->Value("PwdType[]", Variant::ListOf({Variant::Text("Broadcaster"), Variant::Text(c.type),
                                                           Variant::Text("Preset")}));
    ReadTable(c.table);
    // Starts with a value other than the expected single zero byte, which proves that a refused
    // save overwrites the caller's buffer.
    TB image{7};
    // Removes a file left by an earlier run; otherwise the failing read below would say nothing
    // about whether this save made one.
    std::remove(path.c_str());
    if (c.named == nullptr) {
      EXPECT_EQ(pwd->SaveToFile(image), 0);
      EXPECT_EQ(Open(image), "3\rBroadcaster\rabcd\r4\rPresets;0\rScheduler;0\rInputs;0\rClock;0\r"
                             "User\r\r0\rPreset\r\r0\r") << "not in force: an empty line";
      continue;
    }
    EXPECT_EQ(pwd->SaveToFile(image), ZAQ_E_INCONSISTENT);
    EXPECT_EQ(image, TB(1, 0)) << "no image";
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].source, "Password");
    EXPECT_THAT(Reports()[0].text, HasSubstr(c.named));
    // The report may name the password's type but must not give away any of its text.
    EXPECT_EQ(Reports()[0].text.find("xy"), std::string::npos) << "never the text";
    EXPECT_EQ(pwd->SaveToPCFile(path), ZAQ_E_INCONSISTENT);
    TB written;
    EXPECT_NE(Tools().FileTools->FullFileReadBin(path, written), 0) << "no file";
    std::string text = "before";
    EXPECT_EQ(pwd->ImageText(text), ZAQ_E_INCONSISTENT);
    EXPECT_EQ(text, "");
    machine->Destroy();
    machine.reset();
  }
}

// A refused text changes neither the record nor its in-force state, wherever the CR or LF stands.
// An accepted one changes memory, and the unit follows only when the table is sent.
TEST_F(PasswordTest, SetPasswordRefusesATextWithALineBreak) {
  Ready();
  ReadTable(DemoTable(0xE0, "abcdwxyz1234", {0x0F}, 0xAA));
  EXPECT_EQ(pwd->SetPassword("User", "q7"), 0);
  EXPECT_TRUE(Pw(1).Active);
  // Not padded yet: the text is filled up to the slot size when the table is sent.
  EXPECT_EQ(Pw(1).Value, "q7");
  EXPECT_EQ(pwd->SetPassword("Preset", ""), 0);
  EXPECT_FALSE(Pw(2).Active) << "an empty text is out of force";
  EXPECT_TRUE(Reports().empty());
  for (const char* text : {"a\rb", "ab\n", "\r"}) {
    SCOPED_TRACE(::testing::PrintToString(text));
    host->Sink().Clear();
    EXPECT_EQ(pwd->SetPassword("Broadcaster", text), ZAQ_E_BAD_TEXT);
    EXPECT_TRUE(Pw(0).Active);
    EXPECT_EQ(Pw(0).Value, "abcd") << "left as it was";
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].source, "Password");
    EXPECT_THAT(Reports()[0].text, HasSubstr("Broadcaster"));
  }
  host->Sink().Clear();
  EXPECT_EQ(pwd->SetPassword("Nobody", "abcd"), ZAQ_E_NO_PASSWORD);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].text, "password not defined");
  EXPECT_TRUE(Calls("WWrite").empty()) << "memory only";
  ASSERT_EQ(pwd->SendDataToProcessorV2(), 0);
  // Preset's empty text drops bit 0x20, so 0xE0 becomes 0xC0 and its slot is sent as zeros. The
  // refused texts left "abcd" in the first slot.
  EXPECT_EQ(unit->PeekBlock(kLoc, kAdr, 18), DemoTable(0xC0, "abcdq7\0\0"s, {0x0F}, 0xAA));
}

// Version 1 brings in the built-in description with its nine derogations, and that description
// points to the place where ReadTable pokes its bytes. Zero flags and no password in force give
// ";0" lines and empty text lines.
TEST_F(PasswordTest, TheBuiltInTableSavesAsTheDocumentedText) {
  Ready();
  machine->Info()->Value("PwdVersion", Variant::Int16(1));
  ReadTable(DemoTable(0x00, "", {}, 0x00));
  TB image;
  ASSERT_EQ(pwd->SaveToFile(image), 0);
  std::string expected = "3\rBroadcaster\r\r9\r";
  for (const auto& name : kBuiltInDerogs) expected += name + ";0\r";
  expected += "User\r\r0\rPreset\r\r0\r";
  EXPECT_EQ(Open(image), expected);
}

// Records are matched by type and derogations by name, and unknown ones are skipped without a
// report. Loading also sends the merged table to the unit at once.
TEST_F(PasswordTest, LoadingAnImageClearsThenMergesByName) {
  Ready();
  ReadTable(DemoTable(0xE0, "abcdwxyz1234", {0x0F}, 0xAA));
  // No "Preset" record; an unknown password and an unknown derogation; a
  // text with spaces at both ends.
  const std::string text =
      "4\rGhost\rboo!\r0\r"
      "Broadcaster\rnew1\r2\rClock;1\rNothing;1\r"
      "User\r  sp  \r0\r"
      "Broadcaster\rlast\r1\rInputs;1\r";
  TB image = Seal(text);
  ASSERT_EQ(pwd->LoadFromFile(image), 0);
  EXPECT_TRUE(Reports().empty());
  EXPECT_EQ(pwd->Passwords().size(), 3u);
  EXPECT_TRUE(Pw(0).Active);
  EXPECT_EQ(Pw(0).Value, "last") << "a later record of the same type wins";
  // The second Broadcaster record replaces the text but leaves the Clock flag set by the first.
  // Clock is bit 3 and Inputs bit 2, so 8 + 4 = 0x0C is sent; the 0x0F read earlier was cleared
  // first.
  EXPECT_EQ(Granted(0), (std::vector<bool>{false, false, true, true})) << "merged over the cleared flags";
  EXPECT_TRUE(Pw(1).Active);
  EXPECT_EQ(Pw(1).Value, "sp\0\0"s) << "trimmed, then padded to the slot when written";
  EXPECT_FALSE(Pw(2).Active) << "missing from the image";
  EXPECT_EQ(Pw(2).Value, "");
  EXPECT_EQ(unit->PeekBlock(kLoc, kAdr, 18), DemoTable(0xC0, "lastsp\0\0"s, {0x0C}, 0xAA));
}

TEST_F(PasswordTest, MalformedImagesAreRefusedAndNothingIsWritten) {
  struct Case {
    const char* what;
    TB image;
  };
  // Announced counts must be matched by the lines that follow: a record that promises two
  // derogations and gives one is refused, not taken in part.
  const std::vector<Case> cases = {
      {"no password", Seal("0\rBroadcaster\rabcd\r0\r")},
      {"a negative count", Seal("-2\r")},
      {"empty", Seal("")},
      {"ends before the text", Seal("3\rBroadcaster\r")},
      {"ends before the derogations", Seal("1\rBroadcaster\rabcd\r2\rPresets;1\r")},
      {"a derogation line without ';'", Seal("1\rBroadcaster\rabcd\r1\rPresets 1\r")},
      {"a count beyond 16 bits", Seal("70000\r")},
      {"another key", Seal("1\rUser\rabcd\r0\r", "Another key, 20 chr")},
      {"not an image", BytesOf("1\rUser\rabcd\r0\r")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Ready();
    ReadTable(DemoTable(0xE0, "abcdwxyz1234", {0x0F}, 0xAA));
    TB image = c.image;
    EXPECT_EQ(pwd->LoadFromFile(image), ZAQ_E_BAD_TEXT);
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].source, "Password");
    EXPECT_EQ(Reports()[0].code, ZAQ_E_BAD_TEXT);
    EXPECT_EQ(Reports()[0].text, "");
    EXPECT_TRUE(Calls("WWrite").empty());
    // After a refusal, memory and unit differ: the unit keeps its table while the records are
    // empty, so they need a new read before they show the unit again.
    EXPECT_EQ(unit->PeekBlock(kLoc, kAdr, 18), DemoTable(0xE0, "abcdwxyz1234", {0x0F}, 0xAA));
    // The table in memory was cleared before the image was read.
    EXPECT_FALSE(Pw(0).Active);
    EXPECT_EQ(Pw(0).Value, "");
    machine->Destroy();
    machine.reset();
  }
}

// A bad description raises a failure instead of returning a code. It is found before any call to
// the unit and before the records are replaced, so the earlier table survives in memory.
TEST_F(PasswordTest, InvalidDescriptionsFailBeforeTheUnitIsTouched) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, Variant>> keys;
    int failure;
    // False where the writer does not fail on the changed key: it does not depend on the type
    // list, and the check for slots too small belongs to the reader.
    bool writerToo;  // the writer reads those keys as well
  };
  const auto i16 = [](int v) { return Variant::Int16(static_cast<std::int16_t>(v)); };
  // Sizes are summed in signed 16 bits, with a limit of 32767. Three slots of 12000 make 36000,
  // and a validity area of 32767 after the other 17 bytes makes 32784, so both overflow. Owners
  // are zero-based, so 3 is just past the three passwords.
  const std::vector<Case> cases = {
      {"no password", {{"PwdCount", i16(0)}}, kRtInvalidCall, true},
      {"a negative count", {{"PwdCount", i16(-1)}}, kRtInvalidCall, true},
      {"a type list too short",
       {{"PwdType[]", Variant::ListOf({Variant::Text("Broadcaster"), Variant::Text("User")})}}, kRtInvalidCall,
       false},
      {"types not a list", {{"PwdType[]", Variant::Text("Broadcaster")}}, kRtInvalidCall, false},
      {"an owner list too short", {{"PwdDerogType[]", Variant::ListOf({})}}, kRtInvalidCall, true},
      {"an owner past the passwords", {{"PwdDerogType[]", Variant::ListOf({i16(3)})}}, kRtInvalidCall, true},
      {"a negative owner", {{"PwdDerogType[]", Variant::ListOf({i16(-1)})}}, kRtInvalidCall, true},
      {"a negative derogation count", {{"PwdDerogCount", i16(-1)}}, kRtInvalidCall, true},
      {"no security area", {{"PwdSecuritySize", i16(0)}}, kRtInvalidCall, true},
      {"no validity area", {{"PwdValidSize", i16(0)}}, kRtInvalidCall, true},
      {"slots past 16 bits", {{"PwdSize", i16(12000)}}, kRtOverflow, true},
      {"a total past 16 bits", {{"PwdValidSize", i16(32767)}}, kRtOverflow, true},
      {"slots too small to read", {{"PwdSize", i16(1)}, {"PwdDerogSize", i16(0)}}, kRtInvalidCall, false},
      {"a missing key", {{"PwdSize", Variant::MakeNull()}}, kRtInvalidUseOfNull, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Ready();
    ReadTable(DemoTable(0xE0, "abcdwxyz1234", {0x0F}, 0xAA));
    for (const auto& [key, value] : c.keys) machine->Info()->Value(key, value);
    std::string message;
    // Keeps the message for the check below and throws the same failure on, so that FailureOf can
    // still see its number.
    auto read = [&] {
      try {
        pwd->ReadPasswords();
      } catch (const RunTimeError& e) {
        message = e.what();
        throw;
      }
    };
    EXPECT_EQ(FailureOf(read), c.failure);
    EXPECT_EQ(message.find("abcd"), std::string::npos) << "a failure never tells a password";
    EXPECT_TRUE(Calls("Read").empty());
    EXPECT_EQ(Pw(0).Value, "abcd") << "the table in memory is kept";
    if (c.writerToo) {
      EXPECT_EQ(FailureOf([&] { pwd->SendDataToProcessorV2(); }), c.failure);
    }
    EXPECT_TRUE(Calls("WWrite").empty());
    EXPECT_TRUE(Reports().empty()) << "not reported";
    machine->Destroy();
    machine.reset();
  }
}

// Link errors come back as the unit gave them, and a failed read leaves the earlier records in
// place. The table adds no report of its own.
TEST_F(PasswordTest, FailuresOfTheUnitArePassedOnUnreported) {
  Ready();
  ReadTable(DemoTable(0x80, "abcd", {}, 0xAA));
  unit->FailCall("Read", 1, ZAQ_E_LINK_TIMEOUT);
  EXPECT_EQ(pwd->ReadPasswords(), ZAQ_E_LINK_TIMEOUT);
  EXPECT_EQ(Pw(0).Value, "abcd") << "the records stay as they were";
  unit->FailCall("WWrite", 1, ZAQ_E_LINK_FAULT);
  EXPECT_EQ(pwd->SendDataToProcessorV2(), ZAQ_E_LINK_FAULT);
  EXPECT_TRUE(Reports().empty());

  // A password type whose derogation file the unit lacks.
  machine->Info()->Value("PwdType[]", Variant::ListOf({Variant::Text("Studio"), Variant::Text("User"),
                                                       Variant::Text("Preset")}));
  // The earlier table still counts as read; forgetting it makes the IsRead check below depend on
  // this attempt alone.
  pwd->ResetRead();
  EXPECT_NE(pwd->ReadPasswords(), 0);
  EXPECT_FALSE(pwd->IsRead());
  // Other sources may report the missing file, so only reports from the table itself are ruled
  // out.
  for (const auto& report : Reports()) EXPECT_NE(report.source, "Password");
}

// A reset leaves one blank record and one blank derogation text, not empty lists, so index 0 stays
// valid while the password count is 0.
TEST_F(PasswordTest, ResetReadForgetsTheTableButNotItsVersion) {
  Ready();
  ReadTable(DemoTable(0x80, "abcd", {}, 0xAA));
  // Makes sure there is a text to forget, or the blank one after the reset would prove nothing.
  ASSERT_FALSE(pwd->DerogTexts().at(0).empty());
  EXPECT_EQ(pwd->ResetRead(), 0);
  EXPECT_FALSE(pwd->IsRead());
  EXPECT_EQ(pwd->PwdCount(), 0);
  EXPECT_EQ(pwd->Passwords().size(), 1u);
  EXPECT_EQ(pwd->Passwords()[0].Name, "");
  EXPECT_THAT(pwd->DerogTexts(), ElementsAre(""));
  EXPECT_EQ(pwd->Version(), 2);
  // Nothing to merge into: an unread table ignores an image.
  TB image = Seal("1\rBroadcaster\rzzzz\r0\r");
  // Returns 0 though the image is dropped, so success here does not mean a merge took place.
  // LoadFromPCFile avoids this by reading an unread table first.
  EXPECT_EQ(pwd->ParseFileImage(image), 0);
  EXPECT_EQ(pwd->Passwords()[0].Value, "");
}

}  // namespace
}  // namespace zaq::testing
