// Writes the seed corpus of every fuzz target from the demo units:
//   fuzz_seeds OUTDIR [TARGET...]
// gives OUTDIR/<target>/seed-<name> for each target (all when none is
// named). The seeds are what each reader meets on a demo unit or in the PC
// files the demo units make, so the fuzzer starts from inputs that load.
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "demo/DemoUnits.h"
#include "frame/services/Tools.h"

namespace {

using namespace zaq;
using fuzz::Join;
using Seeds = std::vector<std::pair<std::string, std::string>>;

std::string Text(const TB& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string Deflated(const std::string& text) {
  uLongf size = compressBound(text.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()), text.size(), 9);
  out.resize(size);
  return out;
}

std::string Long(std::uint32_t value) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
  return out;
}

Seeds Coded() {
  const CodeTools& code = Tools().Standard->Code();
  std::string items;
  for (const std::string& text : {std::string("Broadcaster"), std::string(), std::string("a\r\0\xFF", 4),
                                  demo::DemoPasswordImage()})
    items += Text(code.CodeText(text));
  items += Text(code.CodeTB(TB{1, 2, 3}));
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
  return {{"body-image", "\x01" + Long(static_cast<std::uint32_t>(image.size())) + Deflated(image)},
          {"body-table", "\x01" + Long(static_cast<std::uint32_t>(table.size())) + Deflated(table)},
          {"body-empty", "\x01" + Long(0) + Deflated("")},
          {"envelope", "\x02" + Text(sealed)}};
}

Seeds Description() {
  return {{"demo", demo::DemoDescription()},
          {"legacy", demo::LegacyHostDescription("PT01")},
          {"values", "A = \"quoted, text\" // comment\r\nB[] = [1, &H1F, \"x\", (2, 3)]\r\nC = 1.5e3\r\nD[] = []\r\n"}};
}

const std::map<std::string, std::function<Seeds()>>& Makers() {
  static const std::map<std::string, std::function<Seeds()>> kMakers = {
      {"coded", Coded},
      {"cipher", Cipher},
      {"pcinfo", Description},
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
  std::vector<std::string> wanted(argv + 2, argv + argc);
  if (wanted.empty())
    for (const auto& [name, maker] : Makers()) wanted.push_back(name);
  for (const std::string& target : wanted) {
    const auto maker = Makers().find(target);
    if (maker == Makers().end()) {
      std::fprintf(stderr, "no fuzz target %s\n", target.c_str());
      return 2;
    }
    std::filesystem::create_directories(out / target);
    for (const auto& [name, bytes] : maker->second()) {
      std::ofstream file(out / target / ("seed-" + name), std::ios::binary | std::ios::trunc);
      file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::printf("%s: %zu seeds\n", target.c_str(), maker->second().size());
  }
  return 0;
}
