// SPDX-License-Identifier: Apache-2.0
// The layout of preset and settings buffers as they are written, the kind
// lines and versions a reload accepts, and buffers that break the layout.
#include <gmock/gmock.h>

#include "RunTimeFailure.h"
#include "BuffersFixture.h"

namespace zaq::testing {
namespace {

// Saves small groups and compares the result byte for byte, then feeds hand-built buffers back
// through both reload calls. The expected bytes come from Cat, KindLine, Header and Record, which
// build the layout independently of DSPVarsFile. A buffer is a kind line, a header if it has one,
// then the records. Bad input shows in one of two ways: a result code with a report in the host's
// sink, or a run-time failure whose code FailureOf hands back. In both cases output arguments
// start with marker values, so a partial write before the refusal would be seen.
const TB kSettings{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
// Every byte is different, so a value taken from the wrong offset shows at once: Gain is 0x11 to
// 0x14, Mix 0x15 and 0x16.
const TB kPreset{0x11, 0x12, 0x13, 0x14, 0x15, 0x16};

TEST_F(BuffersTest, SettingsAreSavedWithoutHeaderOrFlagsInPositionOrder) {
  // The two old bytes must be gone afterwards: saving replaces the buffer and does not append to
  // it.
  TB buffer{9, 9};
  auto header = std::make_shared<PresetHeaderInfo>();
  ASSERT_EQ(File().SaveToBuffer(kSettings, buffer, "Settings", header), 0);
  // Level follows Bass directly although Gain stands between them in the table, because Gain
  // belongs to the other group. Treble's record is 2 + 6 + 1 + 4 = 13 bytes: name length, name,
  // value length, value.
  EXPECT_EQ(buffer, Cat({KindLine("UPGVAR SETTING 02"), Record("Bass", {0x01, 0x02}), Record("Level", {0x03, 0x04}),
                         Record("Treble", {0x05, 0x06, 0x07, 0x08})}));
  EXPECT_FALSE(header->HasPassword) << "no header was written";
  EXPECT_TRUE(Reports().empty());
}

TEST_F(BuffersTest, PresetIsSavedWithHeaderAndAFlagAgainstTheFactoryValue) {
  auto header = std::make_shared<PresetHeaderInfo>();
  header->Factory = "Rock";
  header->DateC = "01/02/2003";
  header->DateM = "04/05/2006";
  header->HeureC = "07:08:09";
  header->HeureM = "10:11:12";
  header->Password = "kept out of the buffer";
  // The flag compares a variable's whole value with the same bytes of the factory values: 0x55
  // when they are equal, 0xAA when they differ or the factory values do not reach the variable's
  // end. With five factory bytes Gain (0 to 3) can still be compared, but Mix (4 and 5) cannot and
  // counts as different.
  struct Case {
    const char* what;
    TB factoryValues;
    std::uint8_t gainFlag, mixFlag;
  };
  const Case cases[] = {
      {"same values", kPreset, 0x55, 0x55},
      {"Gain differs", {0x11, 0x12, 0x13, 0x00, 0x15, 0x16}, 0xAA, 0x55},
      {"factory ends inside Mix", {0x11, 0x12, 0x13, 0x14, 0x15}, 0x55, 0xAA},
      {"empty factory", {}, 0xAA, 0xAA},
  };
  for (const Case& c : cases) {
    TB buffer;
    ASSERT_EQ(File().SaveToBuffer(kPreset, buffer, "Preset", header, Variant::Bytes(c.factoryValues)), 0) << c.what;
    // The block {0xAA} stands for no password. The text in header->Password is not what gets
    // written, so the expected bytes are the same whatever that field holds.
    EXPECT_EQ(buffer, Cat({KindLine("UPGVAR VERSION 03"), Header("Rock", {0xAA}),
                           Record("Gain", {0x11, 0x12, 0x13, 0x14}, c.gainFlag), Record("Mix", {0x15, 0x16}, c.mixFlag)}))
        << c.what;
  }
  EXPECT_TRUE(header->HasPassword) << "set once a header is written, whichever password block";
}

TEST_F(BuffersTest, PresetWithoutHeaderInfoHasKindLineAndRecordsOnly) {
  TB buffer;
  // Passing no header record drops the header, but the flags stay: they depend on the group and
  // its factory values, not on the header.
  ASSERT_EQ(File().SaveToBuffer(kPreset, buffer, "Preset", nullptr, Variant::Bytes(kPreset)), 0);
  EXPECT_EQ(buffer, Cat({KindLine("UPGVAR VERSION 03"), Record("Gain", {0x11, 0x12, 0x13, 0x14}, 0x55),
                         Record("Mix", {0x15, 0x16}, 0x55)}));
}

struct KindCase {
  const char* what;
  TB buffer;
  const char* group;
  Result expected;
};

// The kind is read from byte 7 on, and the kind line must be 17 characters and a zero byte.
// SETTING is accepted only as version 02 and only into a settings group; VERSION is accepted as 02
// or 03 into either group. The result tells the two apart: a wrong SETTING version gives
// ZAQ_E_BAD_BUFFER, a wrong VERSION number ZAQ_E_BUFFER_VERSION. The version is judged before the
// header is decoded, so an undecodable header under version 04 still gives the version error.
TEST_F(BuffersTest, KindLinesAndVersions) {
  const TB settingsRecord = Record("Bass", {0xB1, 0xB2});
  const TB presetRecord = Record("Gain", {0xC1, 0xC2, 0xC3, 0xC4});
  const KindCase cases[] = {
      {"settings", Cat({KindLine("UPGVAR SETTING 02"), settingsRecord}), "Settings", 0},
      {"first seven bytes are not checked", Cat({KindLine("ZZZZZZZSETTING 02"), settingsRecord}), "Settings", 0},
      {"settings into Preset", Cat({KindLine("UPGVAR SETTING 02"), presetRecord}), "Preset", ZAQ_E_BAD_BUFFER},
      {"settings version 03", Cat({KindLine("UPGVAR SETTING 03"), settingsRecord}), "Settings", ZAQ_E_BAD_BUFFER},
      {"settings version 01", Cat({KindLine("UPGVAR SETTING 01"), settingsRecord}), "Settings", ZAQ_E_BAD_BUFFER},
      {"spaces in the version are passed over", Cat({KindLine("UPGVAR SETTING  2"), settingsRecord}), "Settings", 0},
      {"a trailing space too", Cat({KindLine("UPGVAR SETTING 2 "), settingsRecord}), "Settings", 0},
      {"a version of spaces is no number", Cat({KindLine("UPGVAR SETTING   "), settingsRecord}), "Settings",
       ZAQ_E_BAD_BUFFER},
      {"version 03 into a settings group",
       Cat({KindLine("UPGVAR VERSION 03"), Header("Rock"), Record("Bass", {0xB1, 0xB2}, 0xAA)}), "Settings", 0},
      {"version 03 into Preset", Cat({KindLine("UPGVAR VERSION 03"), Header("Rock"), Record("Gain", {0xC1, 0xC2, 0xC3, 0xC4}, 0x55)}),
       "Preset", 0},
      {"version 02 has a header and no flags", Cat({KindLine("UPGVAR VERSION 02"), Header("Rock"), presetRecord}), "Preset", 0},
      {"version 02 into a settings group", Cat({KindLine("UPGVAR VERSION 02"), Header("Rock"), settingsRecord}), "Settings", 0},
      {"version 04", Cat({KindLine("UPGVAR VERSION 04"), Header("Rock"), presetRecord}), "Preset", ZAQ_E_BUFFER_VERSION},
      {"version 01", Cat({KindLine("UPGVAR VERSION 01"), Header("Rock"), presetRecord}), "Preset", ZAQ_E_BUFFER_VERSION},
      {"version 04 with a header this reader cannot decode", Cat({KindLine("UPGVAR VERSION 04"), TB{0xFF, 0xFF, 1}}),
       "Preset", ZAQ_E_BUFFER_VERSION},
      {"version not a number", Cat({KindLine("UPGVAR VERSION x3"), Header("Rock"), presetRecord}), "Preset",
       ZAQ_E_BUFFER_VERSION},
      {"kind in lower case", Cat({KindLine("UPGVAR setting 02"), settingsRecord}), "Settings", ZAQ_E_BAD_BUFFER},
      {"other kind", Cat({KindLine("UPGVAR PRESETS 02"), settingsRecord}), "Settings", ZAQ_E_BAD_BUFFER},
      {"kind line of 16 bytes", Cat({KindLine("UPGVAR SETTING 2"), settingsRecord}), "Settings", ZAQ_E_BAD_BUFFER},
      {"kind line of 18 bytes", Cat({KindLine("UPGVAR SETTING 002"), settingsRecord}), "Settings", ZAQ_E_BAD_BUFFER},
      {"shorter than 10 bytes", Bytes(std::string("UPGVAR\0\0\0", 9)), "Settings", ZAQ_E_BAD_BUFFER},
      {"empty", {}, "Settings", ZAQ_E_BAD_BUFFER},
  };
  for (const KindCase& c : cases) {
    // Without this, reports of earlier cases would add to the count of exactly one that a refused
    // case is checked for.
    host->Sink().Clear();
    TB vars{0xEE};
    std::vector<bool> state{true};
    auto header = std::make_shared<PresetHeaderInfo>();
    header->Factory = "as passed";
    // A second pointer to the same record lets the checks tell two things apart: whether the
    // caller's pointer was moved to a new record, and whether the old record was written to.
    auto passed = header;
    const Result r = File().ReloadSettingsFromBuffer(vars, state, c.buffer, c.group, header);
    EXPECT_EQ(r, c.expected) << c.what;
    if (c.expected == 0) {
      const bool preset = std::string(c.group) == "Preset";
      EXPECT_EQ(vars.size(), preset ? 6u : 8u) << c.what;
      // Gain and Bass both lie at offset 0, so the first byte shows whose value arrived. In the
      // version 03 case into Preset, Gain is flagged 0x55 and its own 0xC1 is still used, since no
      // factory values were asked for.
      EXPECT_EQ(vars[0], preset ? 0xC1 : 0xB1) << c.what;
      // Byte 7 is the first letter of the kind, V for VERSION and S for SETTING. Only the former
      // carries a header that can replace the caller's.
      const bool versionBuffer = c.buffer[7] == 'V';
      EXPECT_EQ(header->Factory, versionBuffer ? "Rock" : "as passed") << c.what;
      EXPECT_EQ(header == passed, !versionBuffer) << c.what << ": a VERSION buffer gives a new record";
      EXPECT_TRUE(Reports().empty()) << c.what;
    } else {
      EXPECT_EQ(vars, TB{0xEE}) << c.what;
      EXPECT_EQ(state, std::vector<bool>{true}) << c.what;
      EXPECT_EQ(header, passed) << c.what;
      EXPECT_EQ(header->Factory, "as passed") << c.what;
      // Has to stop the test when it fails, because the next lines index the first report.
      ASSERT_EQ(Reports().size(), 1u) << c.what;
      EXPECT_EQ(Reports()[0].source, "DSPVarsFile");
      EXPECT_EQ(Reports()[0].code, c.expected);
      EXPECT_EQ(Reports()[0].text, "");
    }
  }
}

TEST_F(BuffersTest, ReadHeaderFillsEveryField) {
  TB vars;
  std::shared_ptr<PresetHeaderInfo> header;
  // The name holds a byte above 0x7F, which must come back unchanged. The space after \x80 also
  // ends the escape; without it the C of Club would be read as another hex digit.
  ASSERT_EQ(File().ReloadFromBuffer(vars, Cat({KindLine("UPGVAR VERSION 03"), Header("Jazz \x80 Club")}), "Preset", header),
            0);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->Factory, "Jazz \x80 Club");
  EXPECT_EQ(header->DateC, "01/02/2003");
  EXPECT_EQ(header->DateM, "04/05/2006");
  EXPECT_EQ(header->HeureC, "07:08:09");
  EXPECT_EQ(header->HeureM, "10:11:12");
  // The header's block is {0xAA}, so reading it leaves HasPassword false, whereas saving a header
  // sets it to true even for that block.
  EXPECT_EQ(header->Password, "");
  EXPECT_FALSE(header->HasPassword);
  EXPECT_EQ(vars, TB(6, 0)) << "no records: the group's size in zeros";
}

TEST_F(BuffersTest, KindLineAloneReloadsAsAnEmptyGroup) {
  TB vars{1, 2, 3};
  std::vector<bool> state{true};
  auto header = std::make_shared<PresetHeaderInfo>();
  ASSERT_EQ(File().ReloadSettingsFromBuffer(vars, state, KindLine("UPGVAR SETTING 02"), "Settings", header), 0);
  // The result takes its size from the group, here 8 bytes, and not from the 3 bytes passed in. No
  // byte is marked in the state, as no record wrote one.
  EXPECT_EQ(vars, TB(8, 0));
  EXPECT_EQ(state, std::vector<bool>(8, false));
}

// Buffers that break the layout change nothing the caller passed. A record
// cut anywhere, even right after its name (which once reloaded as default
// values), is a buffer that is not acceptable, reported with the record's
// byte; a kind line or header that breaks is the run-time failure, unreported.
TEST_F(BuffersTest, MalformedBuffersAreRefusedAndChangeNothing) {
  const TB settings = KindLine("UPGVAR SETTING 02");
  const TB preset = Cat({KindLine("UPGVAR VERSION 03"), Header("Rock")});
  const TB good = Record("Bass", {0xB1, 0xB2});  // bytes 18 to 26
  // Byte positions count from 0. The kind line takes 18 bytes and the header 6 + 12 + 12 + 10 + 10
  // + 3 = 53, which makes 71; the flagged Gain record adds 1 + 11, so the broken record starts at
  // byte 83. For a flagged record the position is that of its flag byte.
  const std::size_t afterPreset = preset.size() + 1 + Record("Gain", {1, 2, 3, 4}).size();
  struct Case {
    const char* what;
    TB buffer;
    const char* group;
    std::string text;  // empty: the run-time failure
  };
  // Each cut leaves a length that promises more than follows: a password block of 3 with 1 byte, a
  // name of 6 with 3 letters, a value of 2 with 1 byte. Unknown variables are checked as strictly
  // as known ones, since their length is needed to find the next record.
  const Case cases[] = {
      {"no end of the kind line", Bytes("UPGVAR SETTING 02 and no zero byte"), "Settings", ""},
      {"header cut short", Cat({KindLine("UPGVAR VERSION 03"), Coded("Rock"), Coded("01/02/2003")}), "Preset", ""},
      {"password block cut short", Cat({KindLine("UPGVAR VERSION 02"), Coded("R"), Coded(""), Coded(""), Coded(""),
                                        Coded(""), TB{0x03, 0x00, 0xAB}}),
       "Preset", ""},
      {"name cut short", Cat({settings, good, TB{0x06, 0x00, 'L', 'e', 'v'}}), "Settings",
       "record at byte 27: the name runs past the end of the buffer"},
      {"name length cut short", Cat({settings, good, TB{0x06}}), "Settings",
       "record at byte 27: the name runs past the end of the buffer"},
      {"ends right after its name", Cat({settings, good, Coded("Level")}), "Settings",
       "record at byte 27: the record of \"Level\" ends after its name"},
      {"an unknown variable's ends right after its name", Cat({settings, Coded("Nobody")}), "Settings",
       "record at byte 18: the record of \"Nobody\" ends after its name"},
      {"value runs past the end", Cat({settings, good, Coded("Level"), TB{0x02, 0x01}}), "Settings",
       "record at byte 27: the value of \"Level\" runs past the end of the buffer"},
      {"value of an unknown variable runs past the end", Cat({settings, Coded("Nobody"), TB{0xFF, 0x01, 0x02}}),
       "Settings", "record at byte 18: the value of \"Nobody\" runs past the end of the buffer"},
      {"flag byte without a record", Cat({preset, Record("Gain", {1, 2, 3, 4}, 0xAA), TB{0x55}}), "Preset",
       "record at byte " + std::to_string(afterPreset) + ": the record ends after its flag byte"},
      {"flagged record ends right after its name", Cat({preset, Record("Gain", {1, 2, 3, 4}, 0xAA), TB{0x55}, Coded("Mix")}),
       "Preset", "record at byte " + std::to_string(afterPreset) + ": the record of \"Mix\" ends after its name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host->Sink().Clear();
    TB vars{0xEE};
    std::vector<bool> state{true};
    auto header = std::make_shared<PresetHeaderInfo>();
    auto passed = header;
    // An empty text selects the cases where the kind line or header breaks. Both reload calls must
    // then fail alike and leave the sink empty.
    if (c.text.empty()) {
      EXPECT_EQ(FailureOf([&] { File().ReloadSettingsFromBuffer(vars, state, c.buffer, c.group, header); }), kRtSubscript);
      EXPECT_EQ(FailureOf([&] { File().ReloadFromBuffer(vars, c.buffer, c.group, header); }), kRtSubscript);
      EXPECT_TRUE(Reports().empty());
    } else {
      EXPECT_EQ(File().ReloadSettingsFromBuffer(vars, state, c.buffer, c.group, header), ZAQ_E_BAD_BUFFER);
      EXPECT_EQ(File().ReloadFromBuffer(vars, c.buffer, c.group, header), ZAQ_E_BAD_BUFFER);
      ASSERT_EQ(Reports().size(), 2u);
      // The reports lie in the order of the two calls above. Their texts differ only in the
      // operation, DecodeSettings for the reload with a state and DecodeGroup for the one without.
      for (const auto& [report, operation] :
           {std::pair{Reports()[0], "DecodeSettings"}, std::pair{Reports()[1], "DecodeGroup"}}) {
        EXPECT_EQ(report.source, "DSPVars");
        EXPECT_EQ(report.code, ZAQ_E_BAD_BUFFER);
        EXPECT_EQ(report.text, std::string("DSPVars:") + operation + " " + c.text);
      }
    }
    EXPECT_EQ(vars, TB{0xEE});
    EXPECT_EQ(state, std::vector<bool>{true});
    EXPECT_EQ(header, passed);
  }
}

// Covers the limits of saving: missing factory values, a group buffer that is too short, and a
// value longer than its length byte can tell.
TEST_F(BuffersTest, SavingRefusesWhatARecordCannotHold) {
  TB buffer{7};
  auto header = std::make_shared<PresetHeaderInfo>();
  EXPECT_EQ(FailureOf([&] { File().SaveToBuffer(kPreset, buffer, "Preset", header); }), kRtInvalidCall)
      << "the group \"Preset\" needs the factory values";
  // Treble covers bytes 4 to 7, so 7 bytes miss its last one. Bass and Level would still fit, yet
  // none of their records may reach the caller's buffer.
  EXPECT_EQ(FailureOf([&] { File().SaveToBuffer(TB(7, 0), buffer, "Settings", header); }), kRtSubscript)
      << "a group buffer that ends inside Treble";
  EXPECT_EQ(buffer, TB{7});
  EXPECT_FALSE(header->HasPassword);

  // The value length is a single byte, so 256 is the first size that fails and 255 the last that
  // fits. Both are tried by loading a new table into the same machine.
  ASSERT_EQ(machine->DSPVars()->CreateDspVarsV1(
                Wide(Lines({":GROUPS", "0;Settings;2;&H1000;300", ":VARS", "Huge;256;2;&H1000;0;0"}))),
            0);
  EXPECT_EQ(FailureOf([&] { File().SaveToBuffer(TB(300, 0), buffer, "Settings", header); }), kRtOverflow);
  ASSERT_EQ(machine->DSPVars()->CreateDspVarsV1(
                Wide(Lines({":GROUPS", "0;Settings;2;&H1000;255", ":VARS", "Huge;255;2;&H1000;0;0"}))),
            0);
  ASSERT_EQ(File().SaveToBuffer(TB(255, 0x5A), buffer, "Settings", header), 0) << "255 bytes fit";
  EXPECT_EQ(buffer, Cat({KindLine("UPGVAR SETTING 02"), Record("Huge", TB(255, 0x5A))}));
  EXPECT_TRUE(Reports().empty());
}

// Bass covers bytes 0 and 1, Wide starts at 2 and needs 4 bytes, but the group has only 3.
TEST_F(BuffersTest, AVariableLyingPastItsGroupBufferIsRefused) {
  // The group is declared smaller than its variables.
  ASSERT_EQ(machine->DSPVars()->CreateDspVarsV1(
                Wide(Lines({":GROUPS", "0;Settings;2;&H1000;3", ":VARS", "Bass;2;2;&H1000;0;0", "Wide;4;2;&H1002;0;1"}))),
            0);
  TB vars{0xEE};
  std::shared_ptr<PresetHeaderInfo> header;
  // Wide's record holds one byte, which would fit at offset 2. The reload is refused all the same,
  // so what counts is the variable's declared size and not the record's.
  const TB buffer = Cat({KindLine("UPGVAR SETTING 02"), Record("Bass", {1, 2}), Record("Wide", {3})});
  EXPECT_EQ(FailureOf([&] { File().ReloadFromBuffer(vars, buffer, "Settings", header); }), kRtSubscript);
  EXPECT_EQ(vars, TB{0xEE});
  EXPECT_EQ(FailureOf([&] { File().SaveToBuffer(TB(3, 0), vars, "Settings", header); }), kRtSubscript);
  EXPECT_EQ(vars, TB{0xEE});
}

TEST_F(BuffersTest, AGroupTheTableDoesNotHoldIsReported) {
  // The kind line is valid, so the group name is the only thing left to refuse. Reload and save
  // each report once, and neither touches the marker.
  TB vars{0xEE};
  std::shared_ptr<PresetHeaderInfo> header;
  EXPECT_EQ(File().ReloadFromBuffer(vars, KindLine("UPGVAR SETTING 02"), "Nowhere", header), ZAQ_E_NO_VARIABLE);
  EXPECT_EQ(File().SaveToBuffer(TB(8, 0), vars, "Nowhere", header), ZAQ_E_NO_VARIABLE);
  EXPECT_EQ(vars, TB{0xEE});
  ASSERT_EQ(Reports().size(), 2u);
  EXPECT_EQ(Reports()[0].source, "DSPVars");
}

}  // namespace
}  // namespace zaq::testing
