/*
 * Checks that encoding and decoding round-trip for every input length modulo three, and that each
 * non-canonical text fails at the expected byte offset.
 */
#include "common/crypto/base64.h"

#include <gtest/gtest.h>

namespace crypto {
namespace {

TEST(Base64Test, RoundTripsEveryTailLength) {
  struct Case {
    std::string raw, text;
  } cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {std::string("\xfb\xff\xbf", 3), "+/+/"},
  };
  // The last case gives only indices 62 and 63, so it exercises '+' and '/'.
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.raw), c.text);
    auto [raw, err] = Base64Decode(c.text);
    EXPECT_FALSE(err) << c.text << ": " << err.text();
    EXPECT_EQ(raw, c.raw);
  }
}

TEST(Base64Test, RefusesAllButTheCanonicalForm) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"Zg", "illegal base64 data at input byte 2"},        // missing padding
      {"Zm9vY", "illegal base64 data at input byte 5"},     // truncated quantum
      {"Zg==Zg==", "illegal base64 data at input byte 2"},  // padding in the middle
      {"Zm9v\nYg==", "illegal base64 data at input byte 4"},
      {"Zm 9", "illegal base64 data at input byte 2"},
      {"Zm-_", "illegal base64 data at input byte 2"},      // URL alphabet
      {"Z===", "illegal base64 data at input byte 1"},
      {"Zh==", "illegal base64 data at input byte 1"},      // non-zero spare bits
      {"Zm9=", "illegal base64 data at input byte 2"},
  };
  // Only the error text is compared. "Z===" fails at byte 1 because with two pads that position is
  // still read as data.
  for (const auto& c : cases) {
    auto [raw, err] = Base64Decode(c.text);
    EXPECT_EQ(err.text(), c.want) << c.text;
  }
}

}  // namespace
}  // namespace crypto
