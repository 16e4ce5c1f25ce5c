/*
 * Pins key derivation to fixed expected values and checks that a public text parses back to its
 * point. It also checks that malformed or non-uncompressed texts are refused on every call, and
 * that concurrent callers share one derivation of a new seed.
 */
#include "common/crypto/ecc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <latch>
#include <thread>
#include <vector>

#include "common/crypto/base64.h"
#include "common/crypto/curve.h"
#include "common/crypto/key.h"

namespace crypto {
namespace {

std::string Bytes(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// Known key pairs, computed independently (Python) from the derivation rule:
// for "kvz:alice" the first window of deriveKey(seed, 64) is the smaller, for
// "kvz:alicf" the second. The same values in every process and on every
// client.
TEST(EccTest, DerivesKnownKeyPairs) {
  struct Case {
    std::string seed, scalar, public_text;
  } cases[] = {
      {"kvz:alice", "gpIJEM3CNBl76WVIiCWO9Hj2QjooPSjI",
       "BBOjI+PwCMJxwh7fPIrwO73D12HMlHfsyfiuoXWOFt1O9f+NMk0kVmka8nXlq9HmZcOoyV5lGRm1EEOUzzrWHV4="},
      {"kvz:alicf", "ML7xGqNgNoCL5tw0ndqLfsHH861JF6Ju",
       "BDoQat7Fs7wSZRNfpfGNUHqF/sM0ilpFH3V6icpatmu8apY/DB0PoXgvvgw2nJ3ptbqeKsKqpUtZHaWwRIRyGdU="},
  };
  // eccPrivate runs before EccPublic, so the public text comes from the pair already in the cache.
  for (const auto& c : cases) {
    auto [pair, err] = eccPrivate(c.seed);
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(Bytes(pair.d.data(), pair.d.size()), c.scalar);
    auto [text, perr] = EccPublic(c.seed);
    ASSERT_FALSE(perr) << perr.text();
    EXPECT_EQ(text, c.public_text);
    // 65 bytes make 22 groups, which is 88 characters. Since 65 = 21 * 3 + 2, the last group ends
    // in one '='.
    EXPECT_EQ(text.size(), 88u);
    EXPECT_EQ(text.back(), '=');
  }
}

TEST(EccTest, PublicTextParsesBackToThePublicPoint) {
  auto [pair, err] = eccPrivate("kvz:bob");
  ASSERT_FALSE(err);
  auto [text, terr] = EccPublic("kvz:bob");
  ASSERT_FALSE(terr);
  auto [point, perr] = publicPoint(text);
  ASSERT_FALSE(perr) << perr.text();
  uint8_t a[internal::kPointSize], b[internal::kPointSize];
  internal::SerializePoint(pair.q, a);
  internal::SerializePoint(point, b);
  // The serialized forms are compared because the library's pubkey type is opaque.
  EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
}

// Serializes G, obtained as 1·G, with its first byte replaced by prefix, so a test can build other
// encodings of a known point.
std::string GeneratorPoint(uint8_t prefix) {
  uint8_t one[32] = {};
  one[31] = 1;
  secp256k1_pubkey g;
  EXPECT_TRUE(internal::BaseMult(one, &g));
  uint8_t raw[internal::kPointSize];
  internal::SerializePoint(g, raw);
  raw[0] = prefix;
  return Bytes(raw, sizeof raw);
}

TEST(EccTest, RefusesPublicTextsThatAreNotUncompressedPoints) {
  std::string g = GeneratorPoint(0x04);
  std::string off_curve = g;
  // Flips the lowest bit of Y, which the test expects to give a point off the curve.
  off_curve[64] ^= 1;
  std::string compressed = GeneratorPoint(0x02).substr(0, 33);  // 02 || X: a valid compressed G
  struct Case {
    std::string name, text, want;
  } cases[] = {
      {"not base64", "BBOj I+Pw", "illegal base64 data at input byte 4"},
      {"empty", "", "invalid secp256k1 public key"},
      {"compressed", Base64Encode(compressed), "invalid secp256k1 public key"},
      {"hybrid", Base64Encode(GeneratorPoint(0x06)), "invalid secp256k1 public key"},
      {"off the curve", Base64Encode(off_curve), "invalid secp256k1 public key"},
      {"64 bytes", Base64Encode(g.substr(0, 64)), "invalid secp256k1 public key"},
  };
  for (const auto& c : cases) {
    // Twice: a failure is never cached.
    for (int i = 0; i < 2; ++i) {
      auto [point, err] = publicPoint(c.text);
      EXPECT_EQ(err.text(), c.want) << c.name;
    }
  }
  // The uncompressed G is accepted after the failures, so the refusals come from the texts
  // themselves.
  auto [point, err] = publicPoint(Base64Encode(g));
  EXPECT_FALSE(err) << err.text();
}

TEST(EccTest, ConcurrentCallersDeriveASeedOnce) {
  const std::string seed = "kvz:concurrent-" + Key(16);  // never derived before
  uint64_t before = internal::Derivations();
  constexpr int kThreads = 8;
  std::vector<std::string> texts(kThreads);
  // The latch releases all eight threads together so that their calls overlap.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      // Even threads go through EccPublic, which holds both locks; odd threads call eccPrivate
      // directly. Both paths race on the same seed.
      if (i % 2 == 0) {
        texts[i] = EccPublic(seed).value;
      } else {
        texts[i] = internal::PublicKeyText(eccPrivate(seed).value.q);
      }
    });
  }
  for (auto& t : threads) t.join();
  // Exactly one derivation happens, because privateKeyLock is held from the lookup to the cache
  // insertion, so later callers find the first caller's pair.
  EXPECT_EQ(internal::Derivations() - before, 1u);
  for (const auto& t : texts) EXPECT_EQ(t, texts[0]);
  EXPECT_EQ(texts[0].size(), 88u);
}

}  // namespace
}  // namespace crypto
