// SPDX-License-Identifier: Apache-2.0
// The cipher envelope of FileToolsObject. The conformance cases build
// envelopes by hand from the layout in docs/FORMATS.md ("Cipher envelope"),
// with libsodium and zlib directly, so the document and the code agree and
// the limits hold even for input that authenticates.
#include <gtest/gtest.h>
#include <sodium.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "zaq/services/RunTimeError.h"
#include "zaq/services/Tools.h"

namespace zaq {
namespace {

constexpr std::size_t kHeader = 37;  // magic 4, version 1, plain length 4, sealed length 4, nonce 24
constexpr std::size_t kTag = 16;
constexpr std::size_t kLimit = 16u * 1024u * 1024u;

TB Sample() { return BytesOf("table image: passwords, actions, scheduler"); }

// An envelope made as the document describes, around `zipped` (any bytes),
// declaring `declared` plain bytes.
TB HandMadeEnvelope(const TB& zipped, std::uint32_t declared, const std::string& key_text,
                    std::uint8_t version = 1) {
  EXPECT_GE(sodium_init(), 0);
  unsigned char key[32];
  const char personal[] = "zaq-envelope-v01";
  const unsigned char salt[16] = {};  // the document's 16 zero bytes, spelled out
  EXPECT_EQ(crypto_generichash_blake2b_salt_personal(key, sizeof key,
                                                     reinterpret_cast<const unsigned char*>(key_text.data()),
                                                     key_text.size(), nullptr, 0, salt,
                                                     reinterpret_cast<const unsigned char*>(personal)),
            0);
  TB out(kHeader + zipped.size() + kTag);
  std::memcpy(out.data(), "ZQCE", 4);
  out[4] = version;
  for (int i = 0; i < 4; ++i) out[5 + i] = static_cast<std::uint8_t>(declared >> (8 * i));
  const std::size_t sealed = zipped.size() + kTag;
  for (int i = 0; i < 4; ++i) out[9 + i] = static_cast<std::uint8_t>(sealed >> (8 * i));
  randombytes_buf(out.data() + 13, 24);
  unsigned long long size = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + kHeader, &size, zipped.data(), zipped.size(),
                                             out.data(), kHeader, nullptr, out.data() + 13, key);
  out.resize(kHeader + size);
  return out;
}

TB Deflate(const TB& plain) {
  uLongf size = compressBound(static_cast<uLong>(plain.size()));
  TB out(size);
  EXPECT_EQ(compress2(out.data(), &size, plain.data(), static_cast<uLong>(plain.size()), 9), Z_OK);
  out.resize(size);
  return out;
}

TEST(CipherEnvelope, RoundTrips) {
  FileToolsObject f;
  TB larger;
  for (int i = 0; i < 200000; ++i) larger.push_back(static_cast<std::uint8_t>("compressible "[i % 13]));
  TB binary;
  for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<std::uint8_t>((i * 7919) >> 3));
  for (const TB& plain : {TB{}, TB{0}, Sample(), binary, larger}) {
    const TB env = f.ZipAndCrypt(plain, "k1");
    ASSERT_GE(env.size(), kHeader + kTag);
    EXPECT_EQ(std::memcmp(env.data(), "ZQCE", 4), 0);
    EXPECT_EQ(env[4], 1);
    EXPECT_EQ(TBtoLong(TB(env.begin() + 5, env.begin() + 9)), static_cast<std::int32_t>(plain.size()));
    EXPECT_EQ(f.DeCryptAndDeZip(env, "k1"), plain) << plain.size();
  }
  const TB env = f.ZipAndCrypt(larger, "k1");
  EXPECT_LT(env.size(), larger.size() / 10) << "the plain text is deflated before encryption";
}

TEST(CipherEnvelope, EmptyPlainTextStillMakesAnEnvelope) {
  FileToolsObject f;
  const TB env = f.ZipAndCrypt(TB{}, "k");
  EXPECT_GT(env.size(), kHeader + kTag);  // the deflate stream of nothing is not empty
  EXPECT_TRUE(f.DeCryptAndDeZip(env, "k").empty());
}

TEST(CipherEnvelope, FreshNonceEachTime) {
  FileToolsObject f;
  const TB a = f.ZipAndCrypt(Sample(), "k");
  const TB b = f.ZipAndCrypt(Sample(), "k");
  EXPECT_NE(TB(a.begin() + 9, a.begin() + kHeader), TB(b.begin() + 9, b.begin() + kHeader));
  EXPECT_NE(a, b);
}

// The repeatable seal: the nonce the document derives from the key and the
// plain text, computed here by hand; the rest is the envelope as always.
TEST(CipherEnvelope, RepeatableSealDerivesItsNonceFromKeyAndText) {
  FileToolsObject f;
  ASSERT_GE(sodium_init(), 0);
  const auto nonceOf = [](const TB& plain, const std::string& keyText) {
    unsigned char key[32], nonce[24];
    const unsigned char salt[16] = {};
    EXPECT_EQ(crypto_generichash_blake2b_salt_personal(key, sizeof key,
                                                       reinterpret_cast<const unsigned char*>(keyText.data()),
                                                       keyText.size(), nullptr, 0, salt,
                                                       reinterpret_cast<const unsigned char*>("zaq-envelope-v01")),
              0);
    EXPECT_EQ(crypto_generichash_blake2b_salt_personal(nonce, sizeof nonce, plain.data(), plain.size(), key,
                                                       sizeof key, salt,
                                                       reinterpret_cast<const unsigned char*>("zaq-env-nonce-01")),
              0);
    return TB(nonce, nonce + sizeof nonce);
  };
  const TB other = BytesOf("table image: passwords, actions, schedulers");
  for (const TB& plain : {TB{}, Sample(), other})
    for (const char* key : {"", "k", "other key"}) {
      const TB env = f.ZipAndCryptRepeatable(plain, key);
      EXPECT_EQ(env, f.ZipAndCryptRepeatable(plain, key));
      EXPECT_EQ(TB(env.begin() + 13, env.begin() + kHeader), nonceOf(plain, key)) << key;
      EXPECT_EQ(f.DeCryptAndDeZip(env, key), plain);
      EXPECT_TRUE(f.DeCryptAndDeZip(env, std::string(key) + "x").empty());
    }
  EXPECT_NE(f.ZipAndCryptRepeatable(Sample(), "k"), f.ZipAndCryptRepeatable(other, "k"));
  EXPECT_NE(f.ZipAndCryptRepeatable(Sample(), "k"), f.ZipAndCryptRepeatable(Sample(), "k2"));
}

TEST(CipherEnvelope, WrongKeyGivesEmpty) {
  FileToolsObject f;
  const TB env = f.ZipAndCrypt(Sample(), "right key");
  for (const char* wrong : {"", "right ke", "right key ", "Right key", "wrong"})
    EXPECT_TRUE(f.DeCryptAndDeZip(env, wrong).empty()) << wrong;
  EXPECT_EQ(f.DeCryptAndDeZip(env, "right key"), Sample());
  // The empty key text is a key like any other.
  EXPECT_EQ(f.DeCryptAndDeZip(f.ZipAndCrypt(Sample(), ""), ""), Sample());
}

TEST(CipherEnvelope, EverySingleBitFlipGivesEmpty) {
  FileToolsObject f;
  const TB env = f.ZipAndCrypt(BytesOf("small"), "k");
  for (std::size_t i = 0; i < env.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      TB bad = env;
      bad[i] ^= static_cast<std::uint8_t>(1u << bit);
      EXPECT_TRUE(f.DeCryptAndDeZip(bad, "k").empty()) << "byte " << i << " bit " << bit;
    }
  }
}

TEST(CipherEnvelope, EveryTruncationGivesEmpty) {
  FileToolsObject f;
  const TB env = f.ZipAndCrypt(BytesOf("small"), "k");
  for (std::size_t n = 0; n < env.size(); ++n)
    EXPECT_TRUE(f.DeCryptAndDeZip(TB(env.begin(), env.begin() + n), "k").empty()) << n;
}

TEST(CipherEnvelope, ForeignInputGivesEmpty) {
  FileToolsObject f;
  TB other_version = f.ZipAndCrypt(Sample(), "k");
  other_version[4] = 2;
  const TB raw_zlib = Deflate(Sample());
  for (const TB& foreign : {TB{}, BytesOf("ZQCE"), BytesOf(std::string(200, 'Z')), raw_zlib, Sample(), other_version,
                            HandMadeEnvelope(Deflate(Sample()), 42, "k", 2)})
    EXPECT_TRUE(f.DeCryptAndDeZip(foreign, "k").empty()) << foreign.size();
}

TEST(CipherEnvelope, HandMadeEnvelopeOpens) {
  FileToolsObject f;
  const TB plain = Sample();
  EXPECT_EQ(f.DeCryptAndDeZip(HandMadeEnvelope(Deflate(plain), static_cast<std::uint32_t>(plain.size()), "k"), "k"),
            plain);
}

TEST(CipherEnvelope, DeclaredSizeAboveTheLimitGivesEmpty) {
  FileToolsObject f;
  // A real envelope whose length field is changed.
  TB env = f.ZipAndCrypt(Sample(), "k");
  for (int i = 5; i < 9; ++i) env[i] = 0xFF;
  EXPECT_TRUE(f.DeCryptAndDeZip(env, "k").empty());
  // Authentic envelopes that declare just over the limit and far over it.
  const TB body = Deflate(TB(1000, 'a'));
  EXPECT_TRUE(f.DeCryptAndDeZip(HandMadeEnvelope(body, kLimit + 1, "k"), "k").empty());
  EXPECT_TRUE(f.DeCryptAndDeZip(HandMadeEnvelope(body, 0xFFFFFFFFu, "k"), "k").empty());
}

TEST(CipherEnvelope, InflatedSizeMustEqualTheDeclaredOne) {
  FileToolsObject f;
  // A decompression bomb: 64 MiB of zeros declared as 100 bytes.
  const TB bomb = Deflate(TB(64u * 1024u * 1024u, 0));
  ASSERT_LT(bomb.size(), 100000u);
  EXPECT_TRUE(f.DeCryptAndDeZip(HandMadeEnvelope(bomb, 100, "k"), "k").empty());
  // ...and declared as the limit itself.
  EXPECT_TRUE(f.DeCryptAndDeZip(HandMadeEnvelope(bomb, kLimit, "k"), "k").empty());
  const TB plain(1000, 'a');
  for (std::uint32_t declared : {0u, 999u, 1001u, 4000u})
    EXPECT_TRUE(f.DeCryptAndDeZip(HandMadeEnvelope(Deflate(plain), declared, "k"), "k").empty()) << declared;
  // A body that is not a deflate stream, or a stream with bytes after it.
  EXPECT_TRUE(f.DeCryptAndDeZip(HandMadeEnvelope(plain, 1000, "k"), "k").empty());
  TB trailing = Deflate(plain);
  trailing.push_back(0);
  EXPECT_TRUE(f.DeCryptAndDeZip(HandMadeEnvelope(trailing, 1000, "k"), "k").empty());
  EXPECT_TRUE(f.DeCryptAndDeZip(HandMadeEnvelope(TB{}, 0, "k"), "k").empty());
}

TEST(CipherEnvelope, BytesAfterTheEnvelopeAreNotPartOfIt) {
  // A file in a fixed-size slot is read with the slot's filler after it.
  FileToolsObject f;
  TB env = f.ZipAndCrypt(Sample(), "k");
  const std::size_t size = env.size();
  env.insert(env.end(), 300, 0xFF);
  EXPECT_EQ(f.DeCryptAndDeZip(env, "k"), Sample());
  // A sealed length past the end of the input is a truncation.
  env.resize(size - 1);
  EXPECT_TRUE(f.DeCryptAndDeZip(env, "k").empty());
}

TEST(CipherEnvelope, PlainTextAboveTheLimitIsAnOverflow) {
  FileToolsObject f;
  try {
    f.ZipAndCrypt(TB(kLimit + 1), "k");
    ADD_FAILURE() << "no failure";
  } catch (const RunTimeError& e) {
    EXPECT_EQ(e.Number(), kRtOverflow);
  }
  const TB at_limit(kLimit, 7);
  EXPECT_EQ(f.DeCryptAndDeZip(f.ZipAndCrypt(at_limit, "k"), "k"), at_limit);
}

}  // namespace
}  // namespace zaq
