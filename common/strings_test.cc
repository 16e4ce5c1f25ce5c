/*
 * Checks that Split keeps every empty part and that Join with the same separator rebuilds each
 * text exactly. "" splits into one empty part, while Join of no parts gives "".
 */
#include "common/strings.h"

#include <gtest/gtest.h>

namespace {

TEST(StringsTest, SplitKeepsEveryPartAndJoinUndoesIt) {
  struct Case {
    std::string text;
    std::vector<std::string> parts;
  } cases[] = {
      {"", {""}},
      {",", {"", ""}},
      {"a", {"a"}},
      {"a,b", {"a", "b"}},
      {",a,,b,", {"", "a", "", "b", ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(strings::Split(c.text, ','), c.parts) << c.text;
    EXPECT_EQ(strings::Join(c.parts, ","), c.text) << c.text;
  }
  EXPECT_EQ(strings::Join({}, ","), "");
  EXPECT_EQ(strings::Join({"a", "b"}, "; "), "a; b");
}

}  // namespace
