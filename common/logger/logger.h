// The process-wide log and the crash guard.
//
// Lines go to standard error until Path names a log directory, then to one
// file per local day in it ("2026-12-12", mode 0644, append). Each line is
//   2026/12/12 17:43:26.123456 INFO  text
// and is written whole under one lock, unbuffered.
#ifndef QUORVEL_COMMON_LOGGER_LOGGER_H_
#define QUORVEL_COMMON_LOGGER_LOGGER_H_

#include <chrono>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/logger/format.h"

namespace logger {

enum Level { kDebug = 0, kInfo = 1, kWarn = 2 };

// Makes dir the log directory, opens the day's file and removes files older
// than 7 days. Called once per Init.
void Path(const std::string& dir);

// Writes one line; a trailing line feed in the text is not doubled. Control
// characters in the text (line breaks among them) are written escaped, so
// outside text logged in it cannot start a line of its own.
void Write(int level, std::string_view text);

// text with every control character but the tab written as \n, \r or \xNN.
std::string Escape(std::string_view text);

template <typename... Args>
void Print(int level, std::string_view format, const Args&... args) {
  Write(level, Format(format, args...));
}
template <typename... Args>
void Debug(std::string_view format, const Args&... args) {
  Write(kDebug, Format(format, args...));
}
template <typename... Args>
void Info(std::string_view format, const Args&... args) {
  Write(kInfo, Format(format, args...));
}
template <typename... Args>
void Warn(std::string_view format, const Args&... args) {
  Write(kWarn, Format(format, args...));
}

// Starts the background task that switches to the new day's file and purges
// old files; runs for the life of the process. Called once at load.
void StartDailySwitch();

// A fault raised by an internal check; carries the stack trace of the throw.
class Fault : public std::runtime_error {
 public:
  explicit Fault(const std::string& what);
  const std::string& trace() const { return trace_; }

 private:
  std::string trace_;
};

// The calling thread's stack trace, at most 8192 bytes.
std::string StackTrace();

// Writes the guard's warning line for a caught fault. Never throws: when
// memory has run out for the trace, a shorter line built without allocating
// is written instead.
void ReportFault(std::exception_ptr fault) noexcept;

// The crash guard: runs body; a fault that escapes it is written to the log
// as "unexcept error %v %s" (description, stack trace) and goes no further.
// Returns true when body ended normally.
template <typename Body>
bool Recover(Body&& body) noexcept {
  try {
    body();
    return true;
  } catch (...) {
    ReportFault(std::current_exception());
    return false;
  }
}

namespace internal {
using Clock = std::function<std::chrono::system_clock::time_point()>;
// Replaces the clock (tests); an empty function restores the system clock.
void SetClockForTesting(Clock clock);
// One round of the daily switch.
void SwitchTick();
// The current log directory ("" before Path).
std::string LogDir();
// While fail holds, ReportFault's allocations fail as when memory has run
// out (tests).
void SetReportAllocationFailureForTesting(bool fail);
// Sends lines back to standard error and forgets the log directory (tests).
void ResetForTesting();
}  // namespace internal

}  // namespace logger

#endif  // QUORVEL_COMMON_LOGGER_LOGGER_H_
