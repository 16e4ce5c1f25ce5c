/*
 * Table tests of SafeComponent, CheckComponent and SafeRelativeFile. They cover ordinary names,
 * dot names, slashes, NUL and other control bytes, the 255-byte bound, and the temporary-name form
 * against names that only look like it, plus the exact "unsafe <what>" failure text.
 */
#include "common/storage/path_check.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

TEST(PathCheckTest, Components) {
  struct Case {
    // Cases with an embedded NUL are written as "..."s literals, so the bytes after the NUL stay
    // in the string; a plain literal would end at it.
    std::string text;
    bool safe;
  } cases[] = {
      {"group1", true},       {"1700000000000000000", true}, {"a.thumbnail", true},
      {"...", true},          {".hidden", true},             {"-5", true},
      {"", false},            {".", false},                  {"..", false},
      {"a/b", false},         {"/", false},                  {"../x", false},
      {"x\0y"s, false},       {"\0"s, false},                {"a/", false},
      // The form of a temporary file's name, and names that only look alike.
      {".tmp~1.2", false},    {".tmp~123.456", false},       {".tmp~4000000.png", true},
      {".tmp~x.5", true},     {".tmp~1.", true},             {".tmp~.1", true},
      {"tmp~1.2", true},
      // Control characters, and the length bound of one entry's name.
      {"a\nb", false},          {"\tx", false},                {"x\x1f", false},
      {"x\x7f", false},         {"caf\xc3\xa9", true},        {std::string(255, 'n'), true},
      {std::string(256, 'n'), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(storage::SafeComponent(c.text), c.safe) << '"' << c.text << '"';
    // A non-empty Error converts to true, so the check must fail exactly where SafeComponent says
    // unsafe.
    EXPECT_EQ(static_cast<bool>(storage::CheckComponent("group", c.text)), !c.safe) << '"' << c.text << '"';
  }
  // The failure names only the what argument, never the rejected text.
  EXPECT_EQ(storage::CheckComponent("group", "..").text(), "unsafe group");
}

TEST(PathCheckTest, RelativeFiles) {
  struct Case {
    std::string text;
    bool safe;
  } cases[] = {
      {"g/id", true},          {"g/id.thumbnail", true},  {"g", false},
      {"g/", false},           {"/id", false},            {"g//id", false},
      {"g/a/b", false},        {"../id", false},          {"g/..", false},
      {"../../etc/passwd", false}, {"g/i\0d"s, false},    {"", false},
  };
  // Only the first slash splits: "g//id" fails on the component "/id", and "g/a/b" on "a/b".
  for (const Case& c : cases) {
    EXPECT_EQ(storage::SafeRelativeFile(c.text), c.safe) << '"' << c.text << '"';
  }
  EXPECT_EQ(storage::CheckRelativeFile("file path", "g/..").text(), "unsafe file path");
  EXPECT_TRUE(storage::CheckRelativeFile("file path", "g/id").ok());
}

}  // namespace
