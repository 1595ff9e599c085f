// SPDX-License-Identifier: Apache-2.0
// The unit image file loader. The target writes the right checksum over the
// input's last four bytes so that the sections before it are what is
// tested. A refused image leaves the unit as it was; one that loads saves
// to an image that loads to the same unit.
#include "FuzzSupport.h"
#include "zaq/services/Tools.h"

using namespace zaq;
using zaq::fuzz::Call;
using zaq::fuzz::Expect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TB image(data, data + size);
  if (image.size() >= 4) {
    const std::uint32_t crc = Crc32(image.data(), image.size() - 4);
    for (std::size_t i = 0; i < 4; ++i) image[image.size() - 4 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  }
  sim::SimUnit unit;
  unit.SetInfoItem(3, {1, 2});
  unit.PokeBlock(9, 0x1234, {0xAB, 0xCD});
  const TB before = unit.SaveImageBytes();
  std::string error;
  Result r = -1;
  Call("LoadImageBytes", [&] { r = unit.LoadImageBytes(image, error); });
  if (r != 0) {
    Expect(!error.empty(), "a refused image gives no reason");
    Expect(unit.SaveImageBytes() == before, "a refused image changed the unit");
    return 0;
  }
  const TB saved = unit.SaveImageBytes();
  sim::SimUnit again;
  Expect(again.LoadImageBytes(saved, error) == 0, "the image of a loaded unit does not load: " + error);
  Expect(again.SaveImageBytes() == saved, "the image of a loaded unit loads to another unit");
  Expect(again.InfoItems() == unit.InfoItems(), "the image of a loaded unit loads other identification items");
  return 0;
}
