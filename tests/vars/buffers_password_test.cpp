// SPDX-License-Identifier: Apache-2.0
// Presets protected by the unit's preset password: the packed password in
// the header, and reloading only where the unit's password packs the same.
#include <gmock/gmock.h>

#include "MachineFixture.h"
#include "BuffersFixture.h"
#include "zaq/tables/Password.h"

namespace zaq::testing {
namespace {

// Saves and reloads a demo unit's Preset group while the password table in the simulated unit
// changes. SetPresetPassword writes that table into the unit and has the machine read it again;
// Save and Reload then work under whatever password was set last. A buffer therefore keeps the
// password block of the moment it was saved, and a reload compares it with the unit's present one.
// The block is 0xAB and two packed bytes when a password is in force, or 0xAA alone.
constexpr int kPwdLoc = 64;
constexpr int kPwdAdr = 0x93C0;

class PresetPasswordTest : public MachineTest {
 protected:
  // The table and the variables must be read before the group's values can be. Those values are
  // kept as the reference that each successful reload is compared with.
  void SetUp() override {
    UseDemo("demo");
    ASSERT_EQ(machine->ReadInfo(), 0);
    ASSERT_EQ(machine->ReadVars(), 0);
    machine->FactoryPresets(factory);
    ASSERT_EQ(machine->DSPVars()->ReadVarsFromMachine(values, "Preset"), 0);
  }
  // The unit's password table: security byte, three 4-byte slots
  // ("Broadcaster", "User", "Preset"), one derogation table, validity byte.
  void SetPresetPassword(const std::string& text, bool inForce = true) {
    // The 18 bytes hold the security byte at 0, the slots at 1, 5 and 9, and the validity byte at
    // 17. The third slot is Preset, so its text goes to 9 to 12 and its bit is the top one moved
    // down by two, 0x20. Shorter texts leave zeros behind them; anything after four characters is
    // dropped.
    TB table(18, 0);
    table[0] = inForce ? 0x80 >> 2 : 0;
    for (std::size_t i = 0; i < 4 && i < text.size(); ++i) table[9 + i] = static_cast<std::uint8_t>(text[i]);
    table[17] = 0xAA;
    unit->PokeBlock(kPwdLoc, kPwdAdr, table);
    // Writing to the unit does not by itself change the passwords the machine has already read, so
    // they are reset and read again before the next save or reload.
    ASSERT_EQ(machine->Pwd()->ResetRead(), 0);
    ASSERT_EQ(machine->Pwd()->ReadPasswords(), 0);
  }
  TB Save(std::shared_ptr<PresetHeaderInfo> header = std::make_shared<PresetHeaderInfo>()) {
    // Changes the caller's header record too, so a test that passes its own can look at
    // HasPassword afterwards.
    header->Factory = "Rock";
    TB buffer;
    EXPECT_EQ(machine->DSPVarsFile()->SaveToBuffer(values, buffer, "Preset", header, Variant::Bytes(values)), 0);
    return buffer;
  }
  Result Reload(const TB& buffer, bool useFactory = false) {
    TB reloaded;
    std::shared_ptr<PresetHeaderInfo> header;
    const Result r = machine->DSPVarsFile()->ReloadFromBuffer(reloaded, buffer, "Preset", header, useFactory);
    // The values and the header are checked and kept only on success. After a refusal lastHeader
    // still holds the record of an earlier reload.
    if (r == 0) {
      EXPECT_EQ(reloaded, values);
      lastHeader = header;
    }
    return r;
  }
  // The password block follows the five header texts.
  static TB PasswordBlock(const TB& buffer) {
    // Starts after the 18-byte kind line and steps over five texts, each a 2-byte low-first length
    // and its bytes: Rock moves it from 18 to 24. Using at() makes a short buffer throw instead of
    // reading past its end.
    std::size_t at = 18;
    for (int field = 0; field < 5; ++field) at += 2 + buffer.at(at) + 256u * buffer.at(at + 1);
    const std::size_t size = buffer.at(at) + 256u * buffer.at(at + 1);
    return TB(buffer.begin() + static_cast<std::ptrdiff_t>(at + 2),
              buffer.begin() + static_cast<std::ptrdiff_t>(at + 2 + size));
  }
  void ExpectNoPasswordInReports(const std::string& password) const {
    // The password must not be empty, because an empty text is found at position 0 of every
    // report.
    for (const auto& report : Reports()) EXPECT_EQ(report.text.find(password), std::string::npos) << report.text;
  }

  std::shared_ptr<StandInFactory> factory = std::make_shared<StandInFactory>();
  TB values;
  std::shared_ptr<PresetHeaderInfo> lastHeader;
};

TEST_F(PresetPasswordTest, TheHeaderCarriesThePackedPresetPassword) {
  // Each character gives four bits: a digit its value, a letter or zero byte 0. So a1b2 becomes 0,
  // 1, 0, 2, packed as 0x01 0x02. The explicit length of 4 keeps the two zero bytes in the string.
  struct Case {
    std::string password;
    bool inForce;
    TB block;
  };
  const Case cases[] = {
      {"1234", true, {0xAB, 0x12, 0x34}},
      {"9870", true, {0xAB, 0x98, 0x70}},
      {std::string("12\0\0", 4), true, {0xAB, 0x12, 0x00}},
      {"a1b2", true, {0xAB, 0x01, 0x02}},
      {"1234", false, {0xAA}},
  };
  for (const Case& c : cases) {
    SetPresetPassword(c.password, c.inForce);
    auto header = std::make_shared<PresetHeaderInfo>();
    const TB buffer = Save(header);
    EXPECT_EQ(PasswordBlock(buffer), c.block) << c.password;
    EXPECT_TRUE(header->HasPassword) << c.password;
    ASSERT_EQ(Reload(buffer), 0) << c.password;
    // Saving sets HasPassword in either case, but the reloaded header says whether the block
    // really carried a password.
    EXPECT_EQ(lastHeader->HasPassword, c.inForce) << c.password;
  }
  EXPECT_TRUE(Reports().empty());
}

TEST_F(PresetPasswordTest, AProtectedPresetReloadsOnlyWhereThePasswordPacksTheSame) {
  // The three buffers are saved under different unit passwords before any reload, so each case
  // below changes only the unit.
  SetPresetPassword("1234");
  const TB protectedBuffer = Save();
  SetPresetPassword("12a4");
  const TB looselyProtected = Save();
  SetPresetPassword("", false);
  const TB open = Save();

  struct Case {
    const char* unitPassword;
    bool inForce;
    Result protectedResult, looseResult;
  };
  const Case cases[] = {
      {"1234", true, 0, ZAQ_E_BAD_BUFFER},
      {"1235", true, ZAQ_E_BAD_BUFFER, ZAQ_E_BAD_BUFFER},
      {"12b4", true, ZAQ_E_BAD_BUFFER, 0},  // letters pack as 0: 12 04 either way
      {"1234", false, ZAQ_E_BAD_BUFFER, ZAQ_E_BAD_BUFFER},
  };
  for (const Case& c : cases) {
    SetPresetPassword(c.unitPassword, c.inForce);
    host->Sink().Clear();
    EXPECT_EQ(Reload(protectedBuffer), c.protectedResult) << c.unitPassword << (c.inForce ? "" : " (not in force)");
    EXPECT_EQ(Reload(looselyProtected), c.looseResult) << c.unitPassword;
    EXPECT_EQ(Reload(open), 0) << "an open preset reloads anywhere";
    for (const auto& report : Reports()) {
      EXPECT_EQ(report.source, "DSPVarsFile");
      EXPECT_EQ(report.code, ZAQ_E_BAD_BUFFER);
      EXPECT_EQ(report.text, "");
    }
    ExpectNoPasswordInReports(c.unitPassword);
  }
}

TEST_F(PresetPasswordTest, AProtectedPresetNeedsItsFactoryWhenReloadedOnIt) {
  SetPresetPassword("1234");
  const TB protectedBuffer = Save();
  SetPresetPassword("", false);
  const TB open = Save();
  SetPresetPassword("1234");
  host->Sink().Clear();

  // The unit's password matches here, so the missing factory preset is the only reason for the
  // refusal.
  EXPECT_EQ(Reload(protectedBuffer, true), ZAQ_E_NO_FACTORY);
  ASSERT_EQ(Reports().size(), 2u) << "the store's failure, then the buffer's";
  EXPECT_EQ(Reports()[1].source, "DSPVarsFile");
  EXPECT_EQ(Reports()[1].code, ZAQ_E_NO_FACTORY);
  EXPECT_EQ(Reload(open, true), 0) << "an open preset does without its factory";

  factory->presets["Rock"] = values;
  EXPECT_EQ(Reload(protectedBuffer, true), 0);
  for (const auto& asked : factory->asked) EXPECT_EQ(asked, (std::pair<std::string, bool>{"Rock", false}));
  // One request for each of the three reloads, including the open one that went on without its
  // factory.
  EXPECT_EQ(factory->asked.size(), 3u);
}

TEST_F(PresetPasswordTest, WithoutAPresetPasswordTypeSavingFailsAndProtectedPresetsAreRefused) {
  SetPresetPassword("1234");
  const TB protectedBuffer = Save();
  SetPresetPassword("", false);
  const TB open = Save();
  // Renames the third password type, so no type is called Preset any more. The names take effect
  // with the password read in the next line, and the assertion after it confirms that.
  machine->Info()->Value("PwdType[]",
                         Variant::ListOf({Variant::Text("Broadcaster"), Variant::Text("User"), Variant::Text("Other")}));
  SetPresetPassword("1234");
  ASSERT_EQ(machine->Pwd()->Passwords().at(2).Name, "Other");
  host->Sink().Clear();

  TB buffer{7};
  auto header = std::make_shared<PresetHeaderInfo>();
  EXPECT_EQ(machine->DSPVarsFile()->SaveToBuffer(values, buffer, "Preset", header, Variant::Bytes(values)),
            ZAQ_E_NO_PASSWORD);
  EXPECT_EQ(buffer, TB{7});
  EXPECT_FALSE(header->HasPassword);
  ASSERT_EQ(Reports().size(), 1u) << "reported once, by the password table";
  EXPECT_EQ(Reports()[0].code, ZAQ_E_NO_PASSWORD);

  // The unit still holds 1234 in the third slot and in force, but with no Preset type there is
  // nothing to compare the block with.
  EXPECT_EQ(Reload(protectedBuffer), ZAQ_E_BAD_BUFFER);
  EXPECT_EQ(Reload(open), 0);
  TB settingsValues, settings;
  ASSERT_EQ(machine->DSPVars()->ReadVarsFromMachine(settingsValues, "Settings"), 0);
  EXPECT_EQ(machine->DSPVarsFile()->SaveToBuffer(settingsValues, settings, "Settings", header), 0)
      << "settings have no header to protect";
}

}  // namespace
}  // namespace zaq::testing
