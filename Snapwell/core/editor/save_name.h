// The file name the save panel proposes.
#ifndef SNAPWELL_CORE_EDITOR_SAVE_NAME_H_
#define SNAPWELL_CORE_EDITOR_SAVE_NAME_H_

#include <string>
#include <string_view>

namespace snapwell {

// A local date and time.
struct LocalTime {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// The year the week holding the date belongs to, with weeks starting on
// firstWeekday (0 Sunday to 6 Saturday) and the first week of a year being
// the first that has at least minDays of its days (ISO 8601: Monday and 4).
int WeekBasedYear(int year, int month, int day, int firstWeekday = 1, int minDays = 4);

// prefix followed by the time as week-based year, month, day, hour, minute and
// second ("YYYYMMddHHmmss"). The prefix comes from a command, so path
// separators are taken out: the name stays one file name.
std::string ProposedSaveName(std::string_view prefix, const LocalTime& now);

// The current local time.
LocalTime LocalNow();

}  // namespace snapwell

#endif  // SNAPWELL_CORE_EDITOR_SAVE_NAME_H_
