// SPDX-License-Identifier: Apache-2.0
// The coded string and block readers, the string lists and the NUL-ended
// texts of byte arrays: the input is the buffer they read.
#include <string>

#include "FuzzSupport.h"
#include "zaq/frame/TextLines.h"
#include "zaq/services/Tools.h"

using namespace zaq;
using zaq::fuzz::Call;
using zaq::fuzz::Expect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string buffer(reinterpret_cast<const char*>(data), size);
  const CodeTools& code = Tools().Standard->Code();

  // Items one after another from the first byte, the decoders taking turns.
  std::int32_t position = 1;
  for (int k = 0;; ++k) {
    const std::int32_t before = position;
    std::string body;
    const bool decoded = Call("BufferDecode", [&] {
      switch (k % 3) {
        case 0: body = code.BufferDecodeChaine(buffer, position); break;
        case 1: body = code.BufferDecodeChaineZAQASCII(buffer, position); break;
        default: {
          const TB bytes = code.BufferDecodeTBasTB(buffer, position);
          body.assign(bytes.begin(), bytes.end());
        }
      }
    });
    if (!decoded) {
      Expect(position == before, "a failed decode moved the position");
      break;
    }
    // An item is its 2-byte length and that many bytes of the buffer.
    Expect(position == before + 2 + static_cast<std::int32_t>(body.size()), "a decode moved the position past its item");
    Expect(buffer.compare(static_cast<std::size_t>(before) + 1, body.size(), body) == 0, "a decoded body is not the buffer's bytes");
    const TB again = code.CodeText(body);
    Expect(buffer.compare(static_cast<std::size_t>(before) - 1, again.size(), std::string(again.begin(), again.end())) == 0,
           "coding a decoded body does not give its item back");
  }
  // Positions the decoders must refuse without reading.
  for (std::int32_t start : {0, -1, static_cast<std::int32_t>(size), static_cast<std::int32_t>(size) + 1}) {
    std::int32_t p = start;
    Call("BufferDecodeChaine", [&] { code.BufferDecodeChaine(buffer, p); });
    Expect(p == start || start == static_cast<std::int32_t>(size), "a decode at a refused position moved it");
  }

  // The string list form: taking every item and adding them back gives the list.
  std::string list = buffer, rebuilt, item;
  while (!list.empty()) {
    const std::size_t left = list.size();
    Tools().Standard->GetFromStringList(list, item);
    Expect(list.size() < left, "GetFromStringList took nothing from a list");
    Tools().Standard->AddToStringList(rebuilt, item);
  }
  Expect(rebuilt == buffer || rebuilt == buffer + '\r', "the items of a string list do not give the list back");

  // NUL-ended texts of a byte array, at its ends and in the middle.
  const TB tb(buffer.begin(), buffer.end());
  for (std::int32_t at : {0, static_cast<std::int32_t>(size / 2), static_cast<std::int32_t>(size), -1,
                          static_cast<std::int32_t>(size) + 1}) {
    std::string text;
    if (Call("GetStringFromTB", [&] { text = Tools().Standard->GetStringFromTB(tb, at); }))
      Expect(at >= 0 && static_cast<std::size_t>(at) + text.size() <= size, "GetStringFromTB read past the array");
  }

  // Lines of a text, as the description and image readers take them.
  std::int32_t linePos = 1;
  std::string line;
  while (Tools().FileTools->GetLine(buffer, linePos, line))
    Expect(linePos > 1 && static_cast<std::size_t>(linePos) <= size + 1, "GetLine left its position out of the text");
  std::string rest = buffer;
  for (std::size_t left = rest.size(); NextLine(rest, line); left = rest.size())
    Expect(rest.size() < left, "NextLine took nothing from a text");
  return 0;
}
