// SPDX-License-Identifier: Apache-2.0
// Writes the seed corpus of every fuzz target from the demo units:
//   fuzz_seeds OUTDIR [TARGET...]
// gives OUTDIR/<target>/seed-<name> for each target (all when none is
// named). The seeds are what each reader meets on a demo unit or in the PC
// files the demo units make, so the fuzzer starts from inputs that load.
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "zaq/demo/DemoUnits.h"
#include "zaq/fat/FAT.h"
#include "zaq/frame/IPreset.h"
#include "zaq/services/Tools.h"
#include "zaq/net/Wire.h"
#include "zaq/tables/Actions.h"
#include "zaq/tables/Schedul.h"
#include "zaq/vars/DSPVarsFile.h"
#include "zaq/vars/PresetHeaderInfo.h"

namespace {

using namespace zaq;
using fuzz::Join;
using Seeds = std::vector<std::pair<std::string, std::string>>;

// Seeds are kept as std::string whatever they hold; the iterator pair copies each byte, zeros
// included, so binary data keeps its length.
std::string Text(const TB& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A zlib stream at level 9. compressBound gives the worst-case size, so the buffer has room for
// input that does not shrink. compress2 takes `size` as the room available and leaves the length
// used in it, which is why the string is cut to `size` afterwards.
std::string Deflated(const std::string& text) {
  uLongf size = compressBound(text.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()), text.size(), 9);
  out.resize(size);
  return out;
}

// Four bytes, lowest first, whatever the byte order of the host: 300 (0x12C) gives 2C 01 00 00.
std::string Long(std::uint32_t value) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
  return out;
}

// The coded items stand one behind the other with nothing between them, so a reader has to find
// each item's end from its coding.
Seeds Coded() {
  const CodeTools& code = Tools().Standard->Code();
  std::string items;
  // The empty text and the one with a CR, a zero and 0xFF are edge cases for the coding. The
  // latter is given its length of 4, as a literal taken without one would stop at the zero.
  for (const std::string& text : {std::string("Broadcaster"), std::string(), std::string("a\r\0\xFF", 4),
                                  demo::DemoPasswordImage()})
    items += Text(code.CodeText(text));
  items += Text(code.CodeTB(TB{1, 2, 3}));
  // The truncated seed lacks the last three bytes, so the data stops before the last item is
  // whole. The line seeds mix CR, LF and CRLF ends, empty lines and a last line with no end.
  return {{"items", items},
          {"truncated", items.substr(0, items.size() - 3)},
          {"list", "first\r\rlast\r"},
          {"lines", "one\r\ntwo\n\n  three \rfour"}};
}

Seeds Cipher() {
  const std::string image = demo::DemoPasswordImage();
  const std::string table = demo::DemoVarsTable();
  // The odd first byte: the target seals the body; the even one: the envelope as given.
  const TB sealed = Tools().FileTools->ZipAndCrypt(BytesOf(image), "Mauve Kettle Orchard");
  // A body is the length of the plain text in four bytes, then its zlib stream. The empty body
  // still carries a stream, since deflating nothing gives a header and a checksum. The envelope
  // seed goes through ZipAndCrypt and has the even first byte.
  return {{"body-image", "\x01" + Long(static_cast<std::uint32_t>(image.size())) + Deflated(image)},
          {"body-table", "\x01" + Long(static_cast<std::uint32_t>(table.size())) + Deflated(table)},
          {"body-empty", "\x01" + Long(0) + Deflated("")},
          {"envelope", "\x02" + Text(sealed)}};
}

Seeds Description() {
  // The handwritten text puts the value forms side by side: a comma inside quotes, a trailing
  // comment, a hexadecimal number, a list within a list, an exponent and an empty list.
  return {{"demo", demo::DemoDescription()},
          {"legacy", demo::LegacyHostDescription("PT01")},
          {"values", "A = \"quoted, text\" // comment\r\nB[] = [1, &H1F, \"x\", (2, 3)]\r\nC = 1.5e3\r\nD[] = []\r\n"}};
}

// Byte 0 tells the two forms apart: 1 before the table as single bytes, 0 before the wide form,
// where a zero follows each character. "AB" becomes 00 41 00 42 00 in the wide seed.
Seeds TextVars() {
  const std::string table = demo::DemoVarsTable();
  std::string wide(1, '\0');
  // The braces matter: they make a string of two characters, while parentheses would make one of
  // `c` zero bytes.
  for (char c : table) wide += std::string{c, '\0'};
  return {{"demo", "\x01" + table}, {"demo-wide", wide}};
}

Seeds BinaryVars() {
  std::string varstab, hardregs;
  // The files are picked by name. A name that is not in the list leaves its string empty, and the
  // seed is still written.
  for (const auto& file : demo::LegacyFiles()) {
    if (file.name == "VARSTAB") varstab = Text(file.bytes);
    if (file.name == "HARDREGS") hardregs = Text(file.bytes);
  }
  return {{"varstab", varstab}, {"varstab-hardregs", Join({varstab, hardregs})}};
}

// A buffer for each variable group of the demo unit, behind a byte that holds the group's index in
// its low bits. The machine has to be a ReadyMachine, because reading a group's values needs the
// variables loaded.
Seeds Buffers() {
  const auto unit = demo::MakeDemoUnit("demo");
  const auto machine = fuzz::ReadyMachine(unit);
  Seeds seeds;
  const char* groups[] = {"Preset", "Settings", "VUMeters", "PlugIns", "Calibration"};
  // The bound has to follow the number of names in `groups`, and the index ends up in the seed's
  // first byte, so reordering the names changes what the seeds mean.
  for (std::uint8_t g = 0; g < 5; ++g) {
    TB values, buffer, base;
    machine->DSPVars()->ReadVarsFromMachine(values, groups[g]);
    auto header = std::make_shared<PresetHeaderInfo>();
    header->Factory = "\\Rock";
    // Fixed dates and times keep these header fields the same whenever the seeds are made.
    header->DateC = header->DateM = "03/02/2025";
    header->HeureC = header->HeureM = "06:15:00";
    // The values of \Rock go in as the base of each buffer, matching the factory name in the
    // header, also for the groups other than Preset.
    machine->FactoryPresets()->GetValues("\\Rock", base, false);
    machine->DSPVarsFile()->SaveToBuffer(values, buffer, groups[g], header, Variant::Bytes(base));
    const std::string name = groups[g];
    if (g == 0) {
      // The preset buffer is written three times with the same bytes behind another first byte:
      // 0x00, 0x08, and 0x18, which adds the 0x10 that the other groups carry too. The
      // one-character constructor is needed for the zero, since "\x00" as a literal would be an
      // empty string.
      seeds.push_back({"preset", std::string(1, '\x00') + Text(buffer)});
      seeds.push_back({"preset-factory", std::string(1, '\x08') + Text(buffer)});
      seeds.push_back({"preset-map", std::string(1, '\x18') + Text(buffer)});
    } else {
      // Group 2, VUMeters, gets 0x12: its index with 0x10 set.
      seeds.push_back({name, std::string(1, static_cast<char>(g | 0x10)) + Text(buffer)});
    }
  }
  return seeds;
}

// Lines joined by LF, with none after the last. The test is on what has been gathered so far, so
// empty lines ahead of the first filled one add nothing: {"", "a"} gives "a", but {"a", "", "b"}
// gives "a\n\nb".
std::string LinesOf(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += (out.empty() ? "" : "\n") + line;
  return out;
}

Seeds Passwords() {
  const std::string image = demo::DemoPasswordImage();
  // The set seed has a second part behind the image. The handwritten list ends its lines in CRLF
  // and leaves one of them empty.
  return {{"demo", image},
          {"demo-set", Join({image, "4321"})},
          {"derogs", "2\r\nBroadcaster\r\n12\r\n2\r\nPresets;1\r\nClock;0\r\nNobody\r\n\r\n0\r\n"}};
}

Seeds ActionSeeds() {
  const auto machine = fuzz::ReadyMachine(demo::MakeDemoUnit("demo"));
  std::string text;
  // The table is read from the unit first; ImageText writes out what the table holds at that
  // moment.
  machine->Actions()->ReadActions();
  machine->Actions()->ImageText(text);
  const std::string lines = LinesOf(demo::DemoActionLines());
  // The position of a part tells its role: image text, then lines for the whole table, then a
  // single line. The last seed keeps its empty first and last parts so that its lines stay in
  // second place.
  return {{"demo", text},
          {"demo-lines", Join({text, lines, "Action;WriteVar;Bypass;0;0"})},
          {"lines", Join({"", "None;;;;\nTest;Less2Var;Output_Level;255;7\nAction;99;Bypass;1;1", ""})}};
}

// Built like ActionSeeds, but with two parts at most: the image text, then the schedule's lines.
Seeds SchedulSeeds() {
  const auto machine = fuzz::ReadyMachine(demo::MakeDemoUnit("demo"));
  std::string text;
  machine->Schedul()->ReadSchedul();
  machine->Schedul()->ImageText(text);
  return {{"demo", text}, {"demo-lines", Join({text, LinesOf(demo::DemoScheduleLines())})}};
}

// The patches of the listed locations of a unit, then `control`.
std::string UnitPatches(const sim::SimUnit& unit, const std::vector<std::uint8_t>& locs, const std::string& control) {
  // A location can give several parts, as the byte at 0xFFFF is a part of its own. ApplyPatches
  // recognises a patch by its first letter and hands other parts back, so a control must not begin
  // with 'M' or 'I'; the ones used here begin with a byte below 7 or with 0x80.
  std::vector<std::string> parts;
  for (std::uint8_t loc : locs)
    for (std::string& part : fuzz::LocationPatches(unit, loc)) parts.push_back(std::move(part));
  parts.push_back(control);
  return Join(parts);
}

// A small table of another geometry at 0x30: fixed-size slots or one page,
// with a folder and two files, one of them in two slots' worth of pages.
std::shared_ptr<sim::SimUnit> SmallTable(std::int32_t fixedSize, std::uint8_t pages) {
  // The unit starts out blank and the table is made through FAT itself, so its bytes are what the
  // component writes, not a layout repeated here.
  auto unit = std::make_shared<sim::SimUnit>();
  auto machine = fuzz::MachineOn(unit);
  FAT fat;
  fat.SetLink(machine);
  std::uint8_t version = 1, defVersion = 1, flags = 0;
  TB loc, temp;
  // One location per page, upwards from 0x30: two pages would give 0x30 and 0x31. A caller has to
  // list the same locations when it takes the patches.
  for (std::uint8_t i = 0; i < pages; ++i) loc.push_back(static_cast<std::uint8_t>(0x30 + i));
  temp = loc;
  std::int32_t nbDir = 4, nbFile = 8, fixed = fixedSize;
  std::int16_t userDir = 2, userFile = 3;
  fat.CreateEmpty(version, loc, temp, nbDir, nbFile, defVersion, flags, "", userDir, userFile, fixed);
  // With slots of 64 bytes the second file has 40 bytes, fewer than a slot; without fixed slots it
  // has 300.
  TB specific{9, 8, 7, 6}, first = BytesOf("first file"), second(fixedSize > 0 ? 40 : 300, 0x5C);
  // No folder is added by itself; \A comes from the path of the first file.
  fat.AddFile("\\A\\first.txt", 0x01, specific, first, std::string("abc"));
  fat.AddFile("\\second.bin", 0x02, specific, second);
  // The table lives in the unit's memory, which the returned pointer keeps, so the machine can go.
  machine->Destroy();
  return unit;
}

Seeds FatSeeds() {
  const auto unit = demo::MakeDemoUnit("demo");
  const std::vector<std::uint8_t> pc{0x30, 0x31, 0x32};
  // The controls that begin with a zero byte need their explicit length, or the string would end
  // before it started. In the batch seed the literal is split because a hexadecimal escape runs on
  // over hex digits: the "ba" of "batch" would be drawn into \x06.
  Seeds seeds = {{"demo-add", UnitPatches(*unit, pc, std::string("\x00\x00new data", 10))},
                 {"demo-delete-first", UnitPatches(*unit, pc, std::string("\x01\x01", 2))},
                 {"demo-delete-last", UnitPatches(*unit, pc, std::string("\x00\x02", 2))},
                 {"demo-delete-folder", UnitPatches(*unit, pc, std::string("\x00\x03", 2))},
                 {"demo-batch", UnitPatches(*unit, pc, std::string("\x01\x06" "batch", 7))}};
  // The two small tables cover both geometries, slots of 64 bytes and pages without fixed slots.
  // Each takes up location 0x30 alone, so no other location needs a patch.
  seeds.push_back({"fixed", UnitPatches(*SmallTable(64, 1), {0x30}, std::string("\x00\x01", 2))});
  seeds.push_back({"one-page", UnitPatches(*SmallTable(0, 1), {0x30}, std::string("\x00\x05", 2))});
  return seeds;
}

Seeds FatOldSeeds() {
  const auto unit = demo::MakeDemoUnit("demo-legacy");
  // The literal is split before "added" for the same reason as the batch seed in FatSeeds: its
  // letters are hex digits and would join the escape.
  return {{"legacy-add", UnitPatches(*unit, {8}, std::string("\x00" "added", 6))},
          {"legacy-replace", UnitPatches(*unit, {8}, std::string("\x01" "new text", 9))},
          {"legacy-empty", UnitPatches(*unit, {8}, std::string(1, '\x02'))}};
}

// The controls follow the layout FuzzPresetStore reads: byte 0 picks the change and the rest is a
// name. A 1 deletes the folder of the first preset and a 4 alters that preset's values; neither
// needs a name, so those controls are one byte long.
Seeds PresetSeeds() {
  const auto unit = demo::MakeDemoUnit("demo");
  const std::vector<std::uint8_t> pages{0x50, 0x51};
  return {{"demo-add", UnitPatches(*unit, pages, std::string("\x00\\Fuzz\\Added", 13))},
          {"demo-add-factory", UnitPatches(*unit, pages, std::string("\x80\\Evening Jazz", 14))},
          {"demo-delete-folder", UnitPatches(*unit, pages, std::string(1, '\x01'))},
          {"demo-set-values", UnitPatches(*unit, pages, std::string(1, '\x04'))}};
}

Seeds PresetOldSeeds() {
  const auto unit = demo::MakeDemoUnit("demo-legacy");
  const std::vector<std::uint8_t> locs{17, 18, 19, 20};
  // Same control layout as in PresetSeeds; the 3 picks AddFolder, with "Late" as the folder's
  // name.
  return {{"legacy-add", UnitPatches(*unit, locs, std::string("\x00\\Show\\Live", 11))},
          {"legacy-delete-folder", UnitPatches(*unit, locs, std::string(1, '\x01'))},
          {"legacy-add-folder", UnitPatches(*unit, locs, std::string("\x03Late", 5))},
          {"legacy-set-values", UnitPatches(*unit, locs, std::string(1, '\x04'))}};
}

// The identification items of a unit, then the places identification reads.
std::string IdentityPatches(const sim::SimUnit& unit, const std::vector<std::string>& places) {
  // No control part follows: the whole input is patches, the unit's answers first and its memory
  // after them.
  std::vector<std::string> parts;
  for (const auto& [item, value] : unit.InfoItems()) parts.push_back(fuzz::ItemPatch(item, value));
  parts.insert(parts.end(), places.begin(), places.end());
  return Join(parts);
}

Seeds IdentificationSeeds() {
  Seeds seeds;
  // One seed for each demo unit, holding its items and the 160 bytes at the identification block.
  for (const char* name : {"demo", "demo-type1", "demo-type0"}) {
    const auto unit = demo::MakeDemoUnit(name);
    const std::string block = fuzz::RangePatch(*unit, demo::kDemoInfoLoc, demo::kDemoInfoAdr, 160);
    seeds.push_back({std::string(name) + "-block", IdentityPatches(*unit, {block})});
  }
  const auto current = demo::MakeDemoUnit("demo");
  // The fuller seed also has two ranges in locations 32 and 64, then the three locations of the PC
  // file table, the ones FatSeeds uses.
  std::vector<std::string> places{fuzz::RangePatch(*current, demo::kDemoInfoLoc, demo::kDemoInfoAdr, 160),
                                  fuzz::RangePatch(*current, 32, 0xA0FC, 6),
                                  fuzz::RangePatch(*current, 64, 0x93C0, 64)};
  for (std::uint8_t loc : {0x30, 0x31, 0x32})
    for (std::string& part : fuzz::LocationPatches(*current, loc)) places.push_back(std::move(part));
  seeds.push_back({"demo-tables", IdentityPatches(*current, places)});
  const auto legacy = demo::MakeDemoUnit("demo-legacy");
  // The legacy unit is given by other places: among them the single byte at the very end of
  // location 0x18 and the start of 0x19.
  seeds.push_back({"legacy", IdentityPatches(*legacy, {fuzz::RangePatch(*legacy, 0x18, 0xFFFF, 1),
                                                       fuzz::RangePatch(*legacy, 0x19, 0, 32),
                                                       fuzz::RangePatch(*legacy, 0x18, 0x9000, 128),
                                                       fuzz::RangePatch(*legacy, 32, 0xA0FC, 4)})});
  return seeds;
}

Seeds UnitImageSeeds() {
  Seeds seeds;
  // A unit made by hand that touches each kind of state in a few bytes: an item with a value, an
  // item with a negative number and no value, a kernel flag, a virtual table and memory.
  sim::SimUnit small;
  small.SetInfoItem(1, {0x41});
  small.SetInfoItem(-2, {});
  small.AutoError().AE_IsInKernel = true;
  small.SetVirtualTable(std::pair<std::uint8_t, std::int32_t>{0x21, 0x100});
  // Together with the byte at 0xFFFF this leaves two stretches far apart in one location, the
  // first with a run of 0xFF between other values.
  small.PokeBlock(2, 0x10, {0x00, 0xFF, 0xFF, 0x01});
  small.PokeBlock(2, 0xFFFF, {0x06});
  seeds.push_back({"small", Text(small.SaveImageBytes())});
  // The legacy demo unit without its data areas: identification and tables.
  const auto legacy = demo::MakeDemoUnit("demo-legacy");
  // Location 8 is the one FatOldSeeds patches, and 0x18 and 0x19 are read by the legacy
  // identification seed. Locations that are erased already are passed over.
  for (int loc = 0; loc < sim::SimUnit::kLocations; ++loc)
    if (loc != 8 && loc != 0x18 && loc != 0x19 && loc != 0x21 && !legacy->IsErased(loc)) legacy->EraseLocation(loc);
  seeds.push_back({"legacy", Text(legacy->SaveImageBytes())});
  return seeds;
}

// The record of a deletion cut short on the demo unit, as its host keeps it.
Seeds ChangeRecordSeeds() {
  // The process id in the folder's name keeps two runs at the same time from sharing a folder.
  const std::filesystem::path app =
      std::filesystem::temp_directory_path() / ("zaq-seeds-" + std::to_string(::getpid()));
  auto unit = demo::MakeDemoUnit("demo");
  fuzz::CutDemoDeletion(*unit, app.string());
  Seeds seeds;
  // The record has to be read before remove_all deletes it. Each entry gets the same seed name,
  // which relies on the cut deletion leaving a single record.
  for (const auto& entry : std::filesystem::directory_iterator(app / "Changes")) {
    std::ifstream in(entry.path(), std::ios::binary);
    seeds.push_back({"demo-logs", std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())});
  }
  std::filesystem::remove_all(app);
  return seeds;
}

// The unit server's cases: byte 0 even, what a peer without the key sends;
// odd, a keyholder's script of steps (the target's header comment).
Seeds ServerSeeds() {
  namespace wire = net::wire;
  // 38 bytes: four letters, two bytes of version and 32 filler bytes. The cases below cut it at 20
  // or replace bytes 4 and 5 to claim version 2.
  std::string hello = std::string("ZAQN\x01\x00", 6) + std::string(32, '\x09');
  // Arguments that are not given are zero: {1} sets the first of the ten and leaves nine at 0.
  const auto request = [](std::uint8_t kind, std::array<std::int32_t, 10> args = {}, TB data = {}) {
    wire::Request r;
    r.kind = kind;
    r.args = args;
    r.data = std::move(data);
    return Text(wire::EncodeRequest(r));
  };
  // A step is its operation, the length of its bytes in two bytes, lowest first, then the bytes:
  // 300 bytes are announced as 2C 01. Longer data than 65535 bytes would not fit the length.
  const auto step = [](char op, const std::string& bytes) {
    return std::string(1, op) + static_cast<char>(bytes.size() & 0xFF) + static_cast<char>(bytes.size() >> 8) + bytes;
  };
  const std::string info = step(0, request(wire::kGetInfo, {1}));
  const std::string read = step(0, request(wire::kRead, {0, 0, 0, 0, 0x30, 0, 0, 16, 0}));
  const std::string write = step(0, request(wire::kWWrite, {0, 0, 0, 0, 0x7F, 0xFF00, 0}, TB{1, 2, 3}));
  // The keyholder scripts begin with an ordinary request, so the odd step comes after one that is
  // well formed. The protocol case builds its zero byte as a string, because a char added to a
  // literal would move the pointer instead of joining the two.
  return {{"silent", std::string(1, '\0')},
          {"hello-truncated", '\0' + hello.substr(0, 20)},
          {"hello-then-silent", '\0' + hello},
          {"hello-wrong-proof", '\0' + hello + std::string(56, '\0')},
          {"hello-version-2", '\0' + hello.substr(0, 4) + std::string("\x02\x00", 2) + hello.substr(6)},
          {"not-this-protocol", std::string(1, '\0') + "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
          {"session", '\x01' + info + read + write + step(0, request(wire::kBye))},
          {"oversized", '\x01' + info + step(4, std::string("\xFF\xFF\xFF\xFF", 4))},
          {"truncated", '\x01' + info + step(4, std::string("\x40\x00\x00\x00\x01\x02", 6))},
          {"flipped", '\x01' + info + step(2, std::string("\x28\x00", 2) + request(wire::kGetInfo, {1}))},
          {"spliced", '\x01' + info + read + step(3, request(wire::kWWrite, {0, 0, 0, 0, 0x7F, 0, 0}, TB{9}))},
          {"replayed", '\x01' + write + step(1, std::string(1, '\0'))},
          {"bad-requests", '\x01' + info + step(0, "\x42") + step(0, "") + step(0, request(wire::kOpen))}};
}

// Requests to the console: byte 0 picks Serve (1) or Handle (0), then the
// request as text. The cases a console must refuse or take literally:
// fields named twice, deep nesting, paths and values that are no UTF-8,
// names that look like options, a body past the limits.
Seeds ConsoleSeeds() {
  // No Content-Length is written: the body is whatever follows the empty line.
  const auto post = [](const std::string& path, const std::string& body) {
    return "\x01POST " + path + "\r\nContent-Type: application/json\r\n\r\n" + body;
  };
  // Each case goes to Serve but the last, which goes to Handle and needs its length of 38 as it
  // begins with a zero byte. The "deep" body is 4096 brackets that are never closed. The oversized
  // one has 1048578 hex digits, an even number, which stand for one byte more than 512 KiB.
  Seeds seeds = {
      {"info", "\x01GET /api/info\r\n\r\n"},
      {"page", "\x01GET /\r\n\r\n"},
      {"not-utf8-path", "\x01GET /%FF\r\n\r\n"},
      {"not-utf8-factory", "\x01GET /api/presets/ls?factory=%FF\r\n\r\n"},
      {"not-utf8-file", "\x01GET /api/files/get?path=%FF\r\n\r\n"},
      {"names", "\x01GET /api/vars/get?name=Output_Level&name=--help\r\n\r\n"},
      {"job", "\x01GET /api/jobs/1\r\n\r\n"},
      {"field-twice", post("/api/presets/rm", R"({"preset":"\\Evening Jazz","dry_run":true,"dry_run":false})")},
      {"derogation-option", post("/api/passwords/set", R"({"type":"Broadcaster","derogations":{"Inputs":true,"--off":true}})")},
      {"derogation-help", post("/api/passwords/set", R"({"type":"Broadcaster","derogations":{"--help":true}})")},
      {"option-path", post("/api/files/mkdir", R"({"path":"--unit=demo"})")},
      {"put", post("/api/files/put", R"({"path":"\\Notes\\a.txt","hex":"4869"})")},
      {"lines", post("/api/schedule/load-lines", R"({"lines":["0;0;;;;;None;;;;"]})")},
      {"deep", post("/api/presets/rm", std::string(4096, '['))},
      {"deep-objects", post("/api/presets/rm", [] {
         // Unlike "deep", this body is well-formed JSON: 64 objects opened, a 1 inside the
         // innermost, and 64 closed.
         std::string body;
         for (int i = 0; i < 64; ++i) body += R"({"a":)";
         return body + "1" + std::string(64, '}');
       }())},
      {"oversized", post("/api/files/put", R"({"path":"\\Big","hex":")" + std::string((1u << 20) + 2, '0') + R"("})")},
      {"many-values", post("/api/schedule/load-lines", [] {
         // One zero and 17000 more make a valid array of 17001 numbers.
         std::string body = R"({"lines":[0)";
         for (int i = 0; i < 17000; ++i) body += ",0";
         return body + "]}";
       }())},
      {"not-utf8-body", post("/api/files/mkdir", "{\"path\":\"\\\\\xFF\"}")},
      {"unadmitted", std::string("\x00GET /api/info\r\nHost: evil.example\r\n\r\n", 38)},
  };
  return seeds;
}

// The key is both the name given on the command line and the name of the seed folder. The map is
// built on the first call and is sorted, so a run without names goes through the targets in
// alphabetical order.
const std::map<std::string, std::function<Seeds()>>& Makers() {
  static const std::map<std::string, std::function<Seeds()>> kMakers = {
      {"coded", Coded},
      {"cipher", Cipher},
      {"pcinfo", Description},
      {"vars_text", TextVars},
      {"vars_binary", BinaryVars},
      {"buffers", Buffers},
      {"passwords", Passwords},
      {"actions", ActionSeeds},
      {"schedul", SchedulSeeds},
      {"fat", FatSeeds},
      {"fatold", FatOldSeeds},
      {"preset", PresetSeeds},
      {"presetold", PresetOldSeeds},
      {"identification", IdentificationSeeds},
      {"unit_image", UnitImageSeeds},
      {"change_record", ChangeRecordSeeds},
      {"server", ServerSeeds},
      {"console", ConsoleSeeds},
  };
  return kMakers;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fuzz_seeds OUTDIR [TARGET...]\n");
    return 2;
  }
  const std::filesystem::path out(argv[1]);
  // With OUTDIR alone the range is empty, which stands for all targets.
  std::vector<std::string> wanted(argv + 2, argv + argc);
  if (wanted.empty())
    for (const auto& [name, maker] : Makers()) wanted.push_back(name);
  for (const std::string& target : wanted) {
    const auto maker = Makers().find(target);
    // An unknown name ends the run with 2; the seeds of the targets named before it have been
    // written by then.
    if (maker == Makers().end()) {
      std::fprintf(stderr, "no fuzz target %s\n", target.c_str());
      return 2;
    }
    // A folder that exists is kept: seeds of the same name are overwritten, while files of other
    // names stay.
    std::filesystem::create_directories(out / target);
    for (const auto& [name, bytes] : maker->second()) {
      std::ofstream file(out / target / ("seed-" + name), std::ios::binary | std::ios::trunc);
      file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // The count comes from running the maker a second time, so a maker has to be repeatable.
    // ChangeRecordSeeds is, because it removes its folder at the end.
    std::printf("%s: %zu seeds\n", target.c_str(), maker->second().size());
  }
  return 0;
}
