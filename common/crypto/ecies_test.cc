/*
 * Exercises the ciphertext format through the public functions. It covers size and round trip over
 * several lengths, a fresh one-time key and IV on each call, tag coverage, and the error text for
 * each malformed input or key.
 */
#include "common/crypto/ecies.h"

#include <gtest/gtest.h>

#include "common/crypto/ecc.h"

namespace crypto {
namespace {

const std::string kSeed = "kvz:alice";

std::string PublicOf(const std::string& seed) {
  auto [text, err] = EccPublic(seed);
  EXPECT_FALSE(err) << err.text();
  return text;
}

// Each byte depends on its position, so a shifted or swapped byte would show up in the comparison.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 3);
  return s;
}

TEST(EciesTest, RoundTripsAndAdds113Bytes) {
  const std::string pub = PublicOf(kSeed);
  // Lengths around the 16-byte AES block, plus one well beyond it.
  for (size_t n : {1u, 15u, 16u, 17u, 200u, 5000u}) {
    std::string plain = Pattern(n);
    auto [c, err] = EncryptEcc(pub, plain);
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(c.size(), n + 113);
    EXPECT_EQ(c[0], '\x04');
    auto [p, derr] = DecryptEcc(kSeed, c);
    ASSERT_FALSE(derr) << derr.text();
    EXPECT_EQ(p, plain);
  }
}

TEST(EciesTest, EncryptionsOfTheSameTextDiffer) {
  const std::string pub = PublicOf(kSeed);
  auto a = EncryptEcc(pub, "same").value;
  auto b = EncryptEcc(pub, "same").value;
  EXPECT_NE(a.substr(0, 65), b.substr(0, 65));  // fresh one-time key
  EXPECT_NE(a.substr(65, 16), b.substr(65, 16));  // fresh IV
}

TEST(EciesTest, AnyChangedByteAfterTheOneTimeKeyFails) {
  auto [c, err] = EncryptEcc(PublicOf(kSeed), "a short body of some bytes");
  ASSERT_FALSE(err);
  // Starts after R at byte 65, the first byte under the tag, and runs through the last tag byte.
  for (size_t i = 65; i < c.size(); ++i) {
    std::string bad = c;
    bad[i] ^= 0x01;
    EXPECT_EQ(DecryptEcc(kSeed, bad).err.text(), "ecies: invalid message") << "byte " << i;
  }
}

TEST(EciesTest, AnotherUsersKeyFails) {
  auto [c, err] = EncryptEcc(PublicOf(kSeed), "for alice");
  ASSERT_FALSE(err);
  // Bob's key gives a different shared secret, so the tag check fails rather than any plaintext
  // coming back.
  EXPECT_EQ(DecryptEcc("kvz:bob", c).err.text(), "ecies: invalid message");
}

TEST(EciesTest, RefusesBadCiphertexts) {
  std::string valid = EncryptEcc(PublicOf(kSeed), "x").value;
  // One plaintext byte plus the 113-byte overhead.
  ASSERT_EQ(valid.size(), 114u);
  std::string off_curve = valid;
  off_curve[64] ^= 1;
  struct Case {
    std::string name, c, want;
  } cases[] = {
      {"empty", "", "ecies: invalid message"},
      {"first byte 05", "\x05" + std::string(200, 'x'), "ecies: invalid public key"},
      {"first byte 06", "\x06" + std::string(200, 'x'), "ecies: invalid public key"},
      {"one byte", "\x04", "ecies: invalid message"},
      {"98 bytes", valid.substr(0, 98), "ecies: invalid message"},
      {"112 bytes", valid.substr(0, 112), "ecies: invalid message"},
      {"compressed R", "\x02" + valid.substr(1), "ecies: invalid public key"},
      {"R off the curve", off_curve, "ecies: invalid public key"},
  };
  // The 98- and 112-byte inputs are shorter than the overhead, while the compressed-R input has
  // full length. Each error therefore comes from the first check it reaches in DecryptEcc.
  for (const auto& c : cases) {
    EXPECT_EQ(DecryptEcc(kSeed, c.c).err.text(), c.want) << c.name;
  }
}

TEST(EciesTest, RefusesBadEncryptions) {
  EXPECT_EQ(EncryptEcc(PublicOf(kSeed), "").err.text(), "ecies: invalid message");
  // "AAAA" decodes to three bytes, so publicPoint's own error passes through unchanged.
  EXPECT_EQ(EncryptEcc("AAAA", "body").err.text(), "invalid secp256k1 public key");
  EXPECT_EQ(EncryptEcc("AA", "body").err.text(), "illegal base64 data at input byte 2");
}

}  // namespace
}  // namespace crypto
