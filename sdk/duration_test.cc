/*
 * Checks FormatDuration against a table of nanosecond counts and their expected texts, from zero
 * through sub-second units and hours down to the most negative int64.
 */
#include "sdk/duration.h"

#include <limits>

#include <gtest/gtest.h>

namespace sdk {
namespace {

TEST(FormatDurationTest, Units) {
  struct Case {
    int64_t nanos;
    const char* want;
  } cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {1500, "1.5\xc2\xb5s"},
      {1000000, "1ms"},
      {152300000, "152.3ms"},
      {-1250000, "-1.25ms"},
      {1000000000, "1s"},
      {1200000000, "1.2s"},
      {123500000000, "2m3.5s"},
      {3600000000000, "1h0m0s"},
      {3723000000001, "1h2m3.000000001s"},
      {std::numeric_limits<int64_t>::min(), "-2562047h47m16.854775808s"},
  };
  // The count streamed after each check names the failing input; for example, 123500000000 ns is
  // 123.5 s, which should print as 2m3.5s.
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.nanos), c.want) << c.nanos;
}

}  // namespace
}  // namespace sdk
