// SPDX-License-Identifier: Apache-2.0
// The cipher envelope's open. The first byte chooses what the rest is: an
// envelope as it came (even), or the inflated length and the body of one
// (odd), which the target seals itself under the right key so that the
// inflation behind the seal is reached. The rest also makes a round trip.
#include <sodium.h>

#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "zaq/services/Tools.h"

using namespace zaq;
using zaq::fuzz::Call;
using zaq::fuzz::Expect;

namespace {

constexpr std::size_t kHeader = 37;
constexpr std::size_t kTag = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr std::uint32_t kMaxPlain = 16u << 20;

void PutLong(TB& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

// An envelope whose sealed body is `body` as given, not a deflate stream made here.
TB Seal(const std::string& keyText, std::uint32_t plainLength, const TB& body) {
  std::uint8_t key[32];
  std::uint8_t salt[crypto_generichash_blake2b_SALTBYTES] = {};
  const char personal[] = "zaq-envelope-v01";
  crypto_generichash_blake2b_salt_personal(key, sizeof key, reinterpret_cast<const unsigned char*>(keyText.data()),
                                           keyText.size(), nullptr, 0, salt,
                                           reinterpret_cast<const unsigned char*>(personal));
  TB out(kHeader + body.size() + kTag, 0);
  std::memcpy(out.data(), "ZQCE", 4);
  out[4] = 1;
  PutLong(out, 5, plainLength);
  PutLong(out, 9, static_cast<std::uint32_t>(body.size() + kTag));
  for (std::size_t i = 0; i < 24; ++i) out[13 + i] = static_cast<std::uint8_t>(i * 7);
  unsigned long long sealed = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + kHeader, &sealed, body.data(), body.size(), out.data(),
                                             kHeader, nullptr, out.data() + 13, key);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (sodium_init() < 0) fuzz::Broken("libsodium does not start");
  const FileToolsObject& files = *Tools().FileTools;
  const std::string key = "Mauve Kettle Orchard";
  const TB rest(data + 1, data + size);

  TB envelope = rest;
  std::uint32_t plainLength = 0;
  if (data[0] & 1) {
    if (rest.size() < 4) return 0;
    for (int i = 0; i < 4; ++i) plainLength |= static_cast<std::uint32_t>(rest[static_cast<std::size_t>(i)]) << (8 * i);
    // Lengths past the limit are refused before any work; keep the runs quick.
    plainLength %= 1u << 17;
    envelope = Seal(key, plainLength, TB(rest.begin() + 4, rest.end()));
  }
  TB plain;
  if (Call("DeCryptAndDeZip", [&] { plain = files.DeCryptAndDeZip(envelope, key); })) {
    if (!plain.empty()) {
      Expect(plain.size() <= kMaxPlain, "an envelope opened to more than its limit");
      std::uint32_t stated = 0;
      for (int i = 0; i < 4; ++i) stated |= static_cast<std::uint32_t>(envelope[5 + static_cast<std::size_t>(i)]) << (8 * i);
      Expect(plain.size() == stated, "an envelope opened to another length than it states");
    }
  }
  // Under any other key nothing opens.
  TB other;
  if (Call("DeCryptAndDeZip", [&] { other = files.DeCryptAndDeZip(envelope, key + "!"); }))
    Expect(other.empty(), "an envelope opened under another key");

  TB sealed, back;
  if (Call("ZipAndCrypt", [&] { sealed = files.ZipAndCrypt(rest, key); }) &&
      Call("DeCryptAndDeZip", [&] { back = files.DeCryptAndDeZip(sealed, key); }))
    Expect(back == rest, "a sealed envelope does not open to what was sealed");
  return 0;
}
