/*
 * Checks the two helpers the genre senders apply to caller text: the forms ParseInt accepts and
 * its fallback to zero, and DecodeFields with its object-only decoding, its rounding of numbers
 * and its bound on nesting.
 */
#include "sdk/send_genres.h"

#include <gtest/gtest.h>

#include "sdk/transport/json.h"

namespace sdk {
namespace {

TEST(ParseInt, SignedDecimalOrZero) {
  struct Case {
    const char* text;
    int64_t want;
  } cases[] = {
      {"640", 640}, {"-3", -3}, {"+7", 7}, {"0", 0}, {"007", 7},
      {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", 0}, {"abc", 0}, {"", 0}, {"+", 0}, {"-", 0}, {"+-5", 0},
      {" 5", 0}, {"5 ", 0}, {"1.5", 0}, {"1e3", 0}, {"0x10", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseInt(c.text), c.want) << c.text;
}

TEST(DecodeFields, ObjectsWithNumbersAsDoubles) {
  struct Case {
    const char* fields;
    const char* want;  // the body as the library writes it; "" for a failure
  } cases[] = {
      {R"({"a":1.0,"b":"x","c":[1,2.5],"d":{"e":3}})", R"({"a":1,"b":"x","c":[1,2.5],"d":{"e":3}})"},
      {R"({"big":9007199254740993})", R"({"big":9007199254740992})"},
      {"{}", "{}"},
      {"null", "{}"},
      {"[1,2]", ""},
      {"\"text\"", ""},
      {"3", ""},
      {"{", ""},
      {"", ""},
  };
  // An empty want means the text must fail; otherwise the body, written back out, must match, so
  // 9007199254740993 coming back as 9007199254740992 shows that numbers pass through doubles.
  for (const auto& c : cases) {
    auto [body, err] = DecodeFields(c.fields);
    if (*c.want == '\0') {
      EXPECT_TRUE(err) << c.fields;
      continue;
    }
    ASSERT_FALSE(err) << c.fields << ": " << err.text();
    EXPECT_EQ(WriteJSON(body).value, c.want) << c.fields;
  }
}

// {"a":{"a":...{}...}} with `levels` objects.
std::string NestedObjects(int levels) {
  // For levels 3 this builds {"a":{"a":{}}}: levels-1 openers, one {}, then levels-1 closers.
  std::string text;
  for (int i = 1; i < levels; ++i) text += R"({"a":)";
  text += "{}";
  text.append(levels - 1, '}');
  return text;
}

TEST(DecodeFields, NestingIsBounded) {
  // 256 levels decode and round-trip; from 257 up the decoder fails with "json: nesting too deep",
  // for arrays as for objects.
  auto [ok, okErr] = DecodeFields(NestedObjects(256));
  EXPECT_FALSE(okErr) << okErr.text();
  EXPECT_EQ(WriteJSON(ok).value, NestedObjects(256));
  for (int levels : {257, 20000, 100000}) {
    auto [body, err] = DecodeFields(NestedObjects(levels));
    EXPECT_EQ(err.text(), "json: nesting too deep") << levels;
  }
  auto [list, listErr] = DecodeFields(R"({"a":)" + std::string(100000, '[') + std::string(100000, ']') + "}");
  EXPECT_EQ(listErr.text(), "json: nesting too deep");
  // A number beyond the range of a double fails to decode.
  auto [huge, hugeErr] = DecodeFields(R"({"a":1e400})");
  EXPECT_TRUE(hugeErr);
}

}  // namespace
}  // namespace sdk
