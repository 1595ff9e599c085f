// SPDX-License-Identifier: Apache-2.0
// The cipher envelope of FileToolsObject: zlib deflate, then libsodium
// XChaCha20-Poly1305 (IETF) with a key derived from the key text by BLAKE2b.
// The byte layout is recorded in docs/FORMATS.md ("Cipher envelope").
#include <sodium.h>
#include <zlib.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "zaq/services/RunTimeError.h"
#include "zaq/services/Tools.h"

namespace zaq {
namespace {

constexpr std::uint8_t kMagic[4] = {'Z', 'Q', 'C', 'E'};
constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;  // 24
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;       // 16
constexpr std::size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;     // 32
// magic, version, plain length, sealed length, nonce. The sealed length makes
// the envelope self-delimiting: a file in a fixed-size slot is read with the
// slot's filler after it, which is not part of the envelope.
constexpr std::size_t kHeaderBytes = sizeof(kMagic) + 1 + 4 + 4 + kNonceBytes;      // 37
constexpr std::size_t kSealedAt = 9;
constexpr std::size_t kNonceAt = 13;
// The largest plain text an envelope may hold; checked before inflating.
constexpr std::size_t kMaxPlainBytes = 16u * 1024u * 1024u;
// BLAKE2b personalisation: ties the derived key to this use (16 bytes, no NUL).
constexpr char kPersonal[crypto_generichash_blake2b_PERSONALBYTES + 1] = "zaq-envelope-v01";

// BLAKE2b personalisation of the nonce of a repeatable seal (16 bytes, no NUL).
constexpr char kNoncePersonal[crypto_generichash_blake2b_PERSONALBYTES + 1] = "zaq-env-nonce-01";

static_assert(kNonceBytes == 24 && kTagBytes == 16 && kKeyBytes == 32);
static_assert(sizeof(kNoncePersonal) - 1 == crypto_generichash_blake2b_PERSONALBYTES);
static_assert(sizeof(kPersonal) - 1 == crypto_generichash_blake2b_PERSONALBYTES);

bool SodiumReady() {
  // Thread-safe once: sodium_init() is itself idempotent.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The 32-byte key for `text`, wiped by its destructor.
class DerivedKey {
 public:
  explicit DerivedKey(const std::string& text) {
    ok_ = crypto_generichash_blake2b_salt_personal(
              key_.data(), key_.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
              nullptr, 0, nullptr, reinterpret_cast<const unsigned char*>(kPersonal)) == 0;
  }
  ~DerivedKey() { sodium_memzero(key_.data(), key_.size()); }
  DerivedKey(const DerivedKey&) = delete;
  DerivedKey& operator=(const DerivedKey&) = delete;
  bool ok() const { return ok_; }
  const unsigned char* data() const { return key_.data(); }

 private:
  std::array<unsigned char, kKeyBytes> key_{};
  bool ok_ = false;
};

void Wipe(TB& bytes) {
  if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
}

void PutLe32(std::uint8_t* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t GetLe32(const std::uint8_t* in) {
  return static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
         (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
}

// Inflates a zlib stream that must hold exactly `expected` bytes; the output
// buffer is bounded by `expected` + 1, so no stream can make it grow further.
bool InflateExactly(const TB& in, std::size_t expected, TB& out) {
  TB buf(expected + 1);
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return false;
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = buf.data();
  zs.avail_out = static_cast<uInt>(buf.size());
  const int rc = inflate(&zs, Z_FINISH);
  const bool ok = rc == Z_STREAM_END && zs.total_out == expected && zs.avail_in == 0;
  inflateEnd(&zs);
  if (!ok) {
    Wipe(buf);
    return false;
  }
  buf.resize(expected);
  out = std::move(buf);
  return true;
}

// The envelope of `data`; `repeatable`: its nonce is the keyed BLAKE2b of
// the plain text under the derived key, else random.
TB Seal(const TB& data, const std::string& key, bool repeatable) {
  if (data.size() > kMaxPlainBytes)
    throw RunTimeError(kRtOverflow, "ZipAndCrypt: plain text above the envelope limit");
  if (!SodiumReady()) throw RunTimeError(kRtInvalidCall, "ZipAndCrypt: libsodium cannot start");

  uLongf zipped_size = compressBound(static_cast<uLong>(data.size()));
  TB zipped(zipped_size);
  if (compress2(zipped.data(), &zipped_size, data.data(), static_cast<uLong>(data.size()), Z_BEST_COMPRESSION) !=
      Z_OK)
    throw RunTimeError(kRtOutOfMemory, "ZipAndCrypt: deflate failed");
  zipped.resize(zipped_size);

  const DerivedKey k(key);
  if (!k.ok()) throw RunTimeError(kRtInvalidCall, "ZipAndCrypt: key derivation failed");

  TB out(kHeaderBytes + zipped.size() + kTagBytes);
  std::memcpy(out.data(), kMagic, sizeof(kMagic));
  out[4] = kVersion;
  PutLe32(out.data() + 5, static_cast<std::uint32_t>(data.size()));
  PutLe32(out.data() + kSealedAt, static_cast<std::uint32_t>(zipped.size() + kTagBytes));
  std::uint8_t* nonce = out.data() + kNonceAt;
  if (!repeatable) {
    randombytes_buf(nonce, kNonceBytes);
  } else if (crypto_generichash_blake2b_salt_personal(nonce, kNonceBytes, data.data(), data.size(), k.data(),
                                                      kKeyBytes, nullptr,
                                                      reinterpret_cast<const unsigned char*>(kNoncePersonal)) != 0) {
    Wipe(zipped);
    throw RunTimeError(kRtInvalidCall, "ZipAndCrypt: nonce derivation failed");
  }

  unsigned long long cipher_size = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + kHeaderBytes, &cipher_size, zipped.data(), zipped.size(),
                                             out.data(), kHeaderBytes, nullptr, nonce, k.data());
  Wipe(zipped);
  out.resize(kHeaderBytes + static_cast<std::size_t>(cipher_size));
  return out;
}

}  // namespace

TB FileToolsObject::ZipAndCrypt(const TB& data, const std::string& key) const { return Seal(data, key, false); }

TB FileToolsObject::ZipAndCryptRepeatable(const TB& data, const std::string& key) const {
  return Seal(data, key, true);
}

TB FileToolsObject::DeCryptAndDeZip(const TB& data, const std::string& key) const {
  if (data.size() < kHeaderBytes + kTagBytes) return {};
  if (std::memcmp(data.data(), kMagic, sizeof(kMagic)) != 0 || data[4] != kVersion) return {};
  const std::size_t plain_size = GetLe32(data.data() + 5);
  if (plain_size > kMaxPlainBytes) return {};
  if (!SodiumReady()) return {};

  const DerivedKey k(key);
  if (!k.ok()) return {};
  const std::size_t cipher_size = GetLe32(data.data() + kSealedAt);
  if (cipher_size < kTagBytes || cipher_size > data.size() - kHeaderBytes) return {};
  TB zipped(cipher_size - kTagBytes);
  unsigned long long zipped_size = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(zipped.data(), &zipped_size, nullptr, data.data() + kHeaderBytes,
                                                 cipher_size, data.data(), kHeaderBytes, data.data() + kNonceAt,
                                                 k.data()) != 0)
    return {};
  zipped.resize(static_cast<std::size_t>(zipped_size));

  TB plain;
  const bool ok = InflateExactly(zipped, plain_size, plain);
  Wipe(zipped);
  if (!ok) return {};
  return plain;
}

}  // namespace zaq
