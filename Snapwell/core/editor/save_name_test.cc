#include "Snapwell/core/editor/save_name.h"

#include <gtest/gtest.h>

namespace snapwell {
namespace {

TEST(SaveNameTest, WeekBasedYearAroundNewYear) {
  struct Case {
    int y, m, d, want;
  } cases[] = {
      {2024, 12, 30, 2025},  // Monday of the week holding 2 January 2025
      {2024, 12, 29, 2024},  // Sunday
      {2021, 1, 3, 2020},    // Sunday of the week holding 31 December 2020 (a Thursday)
      {2021, 1, 4, 2021},
      {2026, 12, 12, 2026},
      {2027, 1, 1, 2026},    // Friday: the week has only three days of 2027
  };
  for (const Case& c : cases) EXPECT_EQ(WeekBasedYear(c.y, c.m, c.d), c.want) << c.y << "-" << c.m << "-" << c.d;
}

TEST(SaveNameTest, PrefixAndStampWithoutPathSeparators) {
  EXPECT_EQ(ProposedSaveName("Marlowen_", LocalTime{2026, 12, 12, 21, 5, 9}), "Marlowen_20261212210509");
  EXPECT_EQ(ProposedSaveName("Marlowen截图_", LocalTime{2024, 12, 30, 0, 0, 0}), "Marlowen截图_20251230000000");
  EXPECT_EQ(ProposedSaveName("../../etc/x\\y_", LocalTime{2026, 1, 5, 1, 2, 3}), "....etcxy_20260105010203");
}

}  // namespace
}  // namespace snapwell
