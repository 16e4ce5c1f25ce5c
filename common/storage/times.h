// The "times" index of a favorite or note collection.
//
// One line without line feed: records "name,time" joined by ";", the most
// recently added or moved first. Other code reads these files as they are,
// so the writer keeps its quirks: a record blanked by a change still gets
// its ";" separator, which leaves ";;" inside the text or a ";" at its end;
// the reader skips such empty pieces.
#ifndef QUORVEL_COMMON_STORAGE_TIMES_H_
#define QUORVEL_COMMON_STORAGE_TIMES_H_

#include <string>
#include <vector>

namespace storage {

// One record: its fields, split at ",". Well-formed records have two.
using TimesRecord = std::vector<std::string>;

// The records of dir + "times" (dir ends with "/") in file order; pieces
// without "," are skipped. A missing or unreadable file gives no records.
std::vector<TimesRecord> ReadTimes(const std::string& dir);

// Stamps name with the current time (decimal nanoseconds since the Unix
// epoch) and returns that text. With moveToFront, every two-field record of
// name is blanked and a new record goes in front; otherwise the first record
// of name gets the new time in place, or a new record goes in front when
// there is none. Failures to write are ignored.
std::string UpdateTimes(const std::string& dir, const std::string& name, bool moveToFront);

// Blanks every two-field record of name. Failures to write are ignored.
void RemoveTimes(const std::string& dir, const std::string& name);

}  // namespace storage

#endif  // QUORVEL_COMMON_STORAGE_TIMES_H_
