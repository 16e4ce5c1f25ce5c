/*
 * Checks parsing and acceptance together: the list is trimmed and its empty middle entry dropped,
 * case is ignored, and unlisted web origins and "null" are refused while a non-web scheme passes.
 */
#include "Snapwell/core/access.h"

#include <gtest/gtest.h>

namespace snapwell {
namespace {

TEST(AccessTest, Origins) {
  std::vector<std::string> allowed = ParseOrigins(" https://chat.example.org ,,http://localhost:8080");
  EXPECT_EQ(allowed, (std::vector<std::string>{"https://chat.example.org", "http://localhost:8080"}));
  struct Case {
    const char* origin;
    bool want;
  } cases[] = {
      {"", true},                          // native client
      {"https://chat.example.org", true},  // listed
      {"HTTPS://Chat.Example.org", true},
      {"http://localhost:8080", true},
      {"https://evil.example", false},
      {"http://127.0.0.1:30101", false},
      {"null", false},                     // sandboxed page
      {"file://", true},
  };
  for (const Case& c : cases) EXPECT_EQ(OriginAllowed(c.origin, allowed), c.want) << c.origin;
  // A listed origin is refused once the list is empty, so its acceptance comes from the list, not
  // from its scheme.
  EXPECT_FALSE(OriginAllowed("https://chat.example.org", {}));
}

}  // namespace
}  // namespace snapwell
