#include "common/storage/times.h"

#include <chrono>
#include <mutex>
#include <string_view>

#include "common/no_destructor.h"
#include "common/storage/atomic_file.h"
#include "common/storage/file_util.h"
#include "common/strings.h"

namespace storage {

namespace {

// Serialises every change of every index, so that no change is lost and no
// file has two writers.
std::mutex& timesLock() {
  static NoDestructor<std::mutex> mu;
  return *mu;
}

bool IsEntry(const TimesRecord& record, const std::string& name) {
  return record.size() == 2 && record[0] == name;
}

// Writes the records as the whole new content of dir + "times"; a record
// that has not exactly two fields adds only its separator.
void writeTimes(const std::string& dir, const std::vector<TimesRecord>& records) {
  std::string text;
  for (const TimesRecord& record : records) {
    if (!text.empty()) text += ';';
    if (record.size() == 2) {
      text += record[0];
      text += ',';
      text += record[1];
    }
  }
  (void)ReplaceFile(dir + "times", text);  // a failure leaves the old index
}

std::string NowText() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

}  // namespace

std::vector<TimesRecord> ReadTimes(const std::string& dir) {
  std::vector<TimesRecord> records;
  auto [text, err] = ReadFile(dir + "times");
  if (err) return records;
  for (const std::string& piece : strings::Split(text, ';')) {
    if (piece.find(',') == std::string::npos) continue;
    records.push_back(strings::Split(piece, ','));
  }
  return records;
}

std::string UpdateTimes(const std::string& dir, const std::string& name, bool moveToFront) {
  std::lock_guard lock(timesLock());
  std::vector<TimesRecord> records = ReadTimes(dir);
  std::string now = NowText();
  bool found = false;
  if (moveToFront) {
    for (TimesRecord& record : records) {
      if (IsEntry(record, name)) record.clear();
    }
  } else {
    for (TimesRecord& record : records) {
      if (record[0] == name) {
        record[1] = now;
        found = true;
        break;
      }
    }
  }
  if (!found) records.insert(records.begin(), TimesRecord{name, now});
  writeTimes(dir, records);
  return now;
}

void RemoveTimes(const std::string& dir, const std::string& name) {
  std::lock_guard lock(timesLock());
  std::vector<TimesRecord> records = ReadTimes(dir);
  for (TimesRecord& record : records) {
    if (IsEntry(record, name)) record.clear();
  }
  writeTimes(dir, records);
}

}  // namespace storage
