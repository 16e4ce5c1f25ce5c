/*
 * Builds the proposed save name from a filtered prefix and a time stamp whose year is the
 * week-based year, found by locating the start of week 1 of the neighbouring years.
 */
#include "Snapwell/core/editor/save_name.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace snapwell {

namespace {

using std::chrono::sys_days;

// The first day of week 1 of a year.
sys_days FirstWeekStart(int year, int firstWeekday, int minDays) {
  const sys_days jan1{std::chrono::year{year} / std::chrono::January / 1};
  const int weekday = static_cast<int>(std::chrono::weekday{jan1}.c_encoding());
  // c_encoding counts from Sunday as 0; for 2027, 1 January is a Friday (5), so with Monday weeks
  // the offset is 4.
  const int offset = (weekday - firstWeekday + 7) % 7;  // days from the week's start to 1 January
  const sys_days start = jan1 - std::chrono::days{offset};
  // Here 7 - 4 = 3 days fall in the year, fewer than 4, so week 1 starts a week later, on 4
  // January 2027.
  return 7 - offset >= minDays ? start : start + std::chrono::days{7};
}

}  // namespace

int WeekBasedYear(int year, int month, int day, int firstWeekday, int minDays) {
  const sys_days date{std::chrono::year{year} / month / day};
  if (date >= FirstWeekStart(year + 1, firstWeekday, minDays)) return year + 1;
  if (date < FirstWeekStart(year, firstWeekday, minDays)) return year - 1;
  return year;
}

std::string ProposedSaveName(std::string_view prefix, const LocalTime& t) {
  std::string name;
  for (char c : prefix) {
    // Dropping the separators turns ../../etc/x\y_ into ....etcxy_.
    if (c != '/' && c != '\\') name.push_back(c);
  }
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", WeekBasedYear(t.year, t.month, t.day), t.month,
                t.day, t.hour, t.minute, t.second);
  return name + stamp;
}

LocalTime LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  // tm_year counts from 1900 and tm_mon from 0, hence the adjustments below.
  localtime_r(&now, &tm);
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace snapwell
