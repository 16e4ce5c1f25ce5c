/*
 * Tests Encrypt and Decrypt on a Message's Body table. Encrypt replaces the whole table with one
 * ciphertext per recipient, and stops at the first unusable public key, keeping the parts it
 * already made. Decrypt turns only the named user's part into plain text in place, and leaves the
 * body unchanged when that part is missing or won't decrypt.
 */
#include "common/message/encrypt.h"

#include <gtest/gtest.h>

#include "common/crypto/ecc.h"

namespace message {
namespace {

// Derives a public key from a seed string; the same seed is later passed to Decrypt as that user's
// private side.
std::string PublicOf(const std::string& seed) {
  auto [text, err] = crypto::EccPublic(seed);
  EXPECT_FALSE(err) << err.text();
  return text;
}

const std::string kBody = R"({"text":"hello"})";

TEST(EncryptTest, EncryptsTheBodyForEveryRecipient) {
  Message m;
  m.Body = BodyTable{{"stale", "old part"}};
  std::map<std::string, std::string> publics{{"alice", PublicOf("kvz:alice")}, {"bob", PublicOf("kvz:bob")}};
  ASSERT_FALSE(Encrypt(publics, kBody, m));
  ASSERT_TRUE(m.Body);
  EXPECT_EQ(m.Body->size(), 2u);  // the old part is gone
  // Each part is the body plus a fixed 113 bytes, here 16 + 113 = 129.
  EXPECT_EQ(m.Body->at("alice").size(), kBody.size() + 113);

  // Each user opens only their own part; the other stays encrypted.
  std::string bobs = m.Body->at("bob");
  ASSERT_FALSE(Decrypt("alice", "kvz:alice", m));
  EXPECT_EQ(m.Body->at("alice"), kBody);
  EXPECT_EQ(m.Body->at("bob"), bobs);
  ASSERT_FALSE(Decrypt("bob", "kvz:bob", m));
  EXPECT_EQ(m.Body->at("bob"), kBody);
}

TEST(EncryptTest, NoRecipientsLeavesAnEmptyBody) {
  Message m;
  m.Body = BodyTable{{"stale", "old part"}};
  EXPECT_FALSE(Encrypt({}, kBody, m));
  ASSERT_TRUE(m.Body);
  EXPECT_TRUE(m.Body->empty());
}

TEST(EncryptTest, StopsAtTheFirstUnusableKey) {
  Message m;
  std::map<std::string, std::string> publics{
      {"a", PublicOf("kvz:a")}, {"b", "AAAA"}, {"c", PublicOf("kvz:c")}};
  EXPECT_EQ(Encrypt(publics, kBody, m).text(), "invalid secp256k1 public key");
  ASSERT_TRUE(m.Body);
  // The map is ordered, so "a" is encrypted before "b" fails, and "c" never gets a part.
  EXPECT_EQ(m.Body->size(), 1u);
  EXPECT_TRUE(m.Body->count("a"));
}

// The error lists the parts sorted by key, each as decimal bytes; an absent body prints like an
// empty one.
TEST(DecryptTest, MissingPartNamesTheWholeBody) {
  struct Case {
    std::optional<BodyTable> body;
    std::string want;
  } cases[] = {
      {std::nullopt, "no encrypt body map[] for user zed"},
      {BodyTable{}, "no encrypt body map[] for user zed"},
      {BodyTable{{"b", ""}, {"a", "\x01\x02"}}, "no encrypt body map[a:[1 2] b:[]] for user zed"},
      {BodyTable{{"k", std::string("\xff\x00\x7f", 3)}}, "no encrypt body map[k:[255 0 127]] for user zed"},
  };
  for (const auto& c : cases) {
    Message m;
    m.Body = c.body;
    EXPECT_EQ(Decrypt("zed", "kvz:zed", m).text(), c.want);
    EXPECT_EQ(m.Body, c.body);
  }
}

TEST(DecryptTest, UndecryptablePartFailsAndStaysAsItWas) {
  Message m;
  m.Body = BodyTable{{"alice", "not a ciphertext"}};
  EXPECT_EQ(Decrypt("alice", "kvz:alice", m).text(), "decrypt body err ecies: invalid public key");
  EXPECT_EQ(m.Body->at("alice"), "not a ciphertext");

  ASSERT_FALSE(Encrypt({{"alice", PublicOf("kvz:alice")}}, kBody, m));
  // A part opened with another user's seed fails instead of giving wrong text.
  EXPECT_EQ(Decrypt("alice", "kvz:mallory", m).text(), "decrypt body err ecies: invalid message");
}

}  // namespace
}  // namespace message
