/*
 * Pins deriveKey to fixed outputs and checks the alphabet, the length and characters of random
 * keys, and the prefix default.
 */
#include "common/crypto/key.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>

namespace crypto {
namespace {

// Known answers computed independently (Python hashlib) with keyAlphabet.
TEST(KeyTest, DerivesKnownTexts) {
  struct Case {
    std::string seed;
    size_t n;
    std::string want;
  } cases[] = {
      {"kvz:alice", 0, ""},
      {"kvz:alice", 1, "g"},
      // 33 characters: the 32 of SHA-256(seed), then one of the second digest.
      {"kvz:alice", 33, "gpIJEM3CNBl76WVIiCWO9Hj2QjooPSjIW"},
      {"", 64, "FQa4s4sku3WetNZADO3GCvneEptrWkYnvYCEUjrpa6T5iFzi35l77XuW03s1veoo"},
  };
  // n = 0 gives the empty text without hashing; 1 and 33 cut inside the first digest and just past
  // it.
  for (const auto& c : cases) {
    EXPECT_EQ(deriveKey(c.seed, c.n), c.want) << c.seed << " " << c.n;
  }
  // A longer text extends a shorter one.
  EXPECT_EQ(deriveKey("kvz:alice", 1024).substr(0, 33), "gpIJEM3CNBl76WVIiCWO9Hj2QjooPSjIW");
}

TEST(KeyTest, AlphabetHoldsEachDigitAndLetterOnce) {
  // The set drops repeats, so 62 entries mean no character appears twice.
  std::set<char> seen(keyAlphabet.begin(), keyAlphabet.end());
  EXPECT_EQ(seen.size(), 62u);
  for (char c : keyAlphabet) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
}

TEST(KeyTest, RandomTextsHaveTheAskedLengthAndDiffer) {
  for (size_t n : {64u, 256u, 1024u}) {
    std::string a = Key(n), b = Key(n);
    EXPECT_EQ(a.size(), n);
    // Each text comes from 64 fresh random bytes, so two equal texts are practically impossible.
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find_first_not_of(keyAlphabet), std::string::npos);
  }
}

TEST(KeyTest, PrefixComesFromTheEnvironmentWithADefault) {
  // The helper is tested instead of KeyPrefix, whose value is fixed by its first read in the
  // process.
  EXPECT_EQ(internal::KeyPrefixFrom(nullptr), "kvz:");
  EXPECT_EQ(internal::KeyPrefixFrom(""), "kvz:");
  EXPECT_EQ(internal::KeyPrefixFrom("acme:"), "acme:");
}

}  // namespace
}  // namespace crypto
