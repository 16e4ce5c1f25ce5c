/*
 * Checks json_bounded::Parse against its nesting bound and its number handling. A text nested
 * exactly kMaxDepth levels parses, while one level more fails with "json: nesting too deep". With
 * true as the second argument, integers and an integer beyond 64-bit signed range come back as
 * floats; with false, 1 stays an integer. Malformed or overflowing input yields an error and a
 * null value.
 */
#include "common/json/bounded.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// Lists(3) is "[[[]]]": levels nested empty arrays in levels * 2 bytes.
std::string Lists(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(BoundedJSONTest, NestingUpToTheBound) {
  // The object around the lists counts as one level, so one object plus kMaxDepth - 1 lists sits
  // exactly at the bound. The million-level case must also fail with the nesting error.
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {Lists(json_bounded::kMaxDepth), true},
      {Lists(json_bounded::kMaxDepth + 1), false},
      {"{\"a\":" + Lists(json_bounded::kMaxDepth - 1) + "}", true},
      {"{\"a\":" + Lists(json_bounded::kMaxDepth) + "}", false},
      {Lists(1000000), false},
  };
  for (const auto& c : cases) {
    auto [value, err] = json_bounded::Parse(c.text, false);
    // On failure the size is printed instead of the text, since the million-level text is
    // 2,000,000 bytes.
    EXPECT_EQ(!err, c.ok) << c.text.size();
    if (!c.ok) {
      EXPECT_EQ(err.text(), "json: nesting too deep");
    }
  }
}

TEST(BoundedJSONTest, NumbersAndFailures) {
  auto [doubles, err] = json_bounded::Parse(R"({"a":[1,-2,3.5],"b":18446744073709551615})", true);
  ASSERT_FALSE(err) << err.text();
  EXPECT_TRUE(doubles["a"][0].is_number_float());
  EXPECT_TRUE(doubles["a"][1].is_number_float());
  EXPECT_TRUE(doubles["b"].is_number_float());
  auto [kept, keptErr] = json_bounded::Parse("[1]", false);
  EXPECT_TRUE(kept[0].is_number_integer());
  // 1e400 and -1e999 overflow a double and must fail just like truncated text.
  for (const char* bad : {"{", "", "1e400", "[-1e999]", "nul"}) {
    auto [value, badErr] = json_bounded::Parse(bad, true);
    EXPECT_TRUE(badErr) << bad;
    EXPECT_TRUE(value.is_null()) << bad;
  }
}

}  // namespace
