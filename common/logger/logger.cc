#include "common/logger/logger.h"

#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <new>
#include <thread>

#include "common/no_destructor.h"

namespace logger {

namespace {

constexpr size_t kMaxTrace = 8192;
constexpr int kMaxFrames = 512;
constexpr const char* kTags[] = {"DEBUG ", "INFO  ", "WARN  "};

struct State {
  std::mutex mu;
  int fd = STDERR_FILENO;
  std::string dir;          // log directory, "" until Path
  std::string opened_date;  // local date of the open file, "2026-12-12"
  internal::Clock clock;
};

State& state() {
  static NoDestructor<State> s;
  return *s;
}

std::chrono::system_clock::time_point Now(State& s) {
  return s.clock ? s.clock() : std::chrono::system_clock::now();
}

std::tm LocalTime(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  if (std::chrono::system_clock::from_time_t(secs) > t) --secs;  // to_time_t may round
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

std::string FileDate(const std::tm& tm) {
  char buf[32];
  snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

void WriteAll(int fd, std::string_view line) {
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a failed log write is ignored
    done += static_cast<size_t>(n);
  }
}

// Writes the date and time prefix, tag and text as one line. The logger's
// own failure lines carry no tag.
void WriteLocked(State& s, std::string_view tag, std::string_view text) {
  auto now = Now(s);
  std::tm tm = LocalTime(now);
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
  if (micros < 0) micros += 1000000;
  char prefix[64];
  int n = snprintf(prefix, sizeof prefix, "%04d/%02d/%02d %02d:%02d:%02d.%06lld ", tm.tm_year + 1900,
                   tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                   static_cast<long long>(micros));
  std::string line;
  line.reserve(static_cast<size_t>(n) + tag.size() + text.size() + 1);
  line.append(prefix, static_cast<size_t>(n));
  line += tag;
  line += text;
  if (line.back() != '\n') line += '\n';
  WriteAll(s.fd, line);
}

// Seam: the report's allocations fail as when memory has run out.
std::atomic<bool> failReportAllocations{false};

// The guard's line for a fault whose full report could not be made (memory
// has run out): built on the stack and written without allocating, the
// description cut and its control characters replaced.
void ReportWithoutMemory(State& s, const char* what) noexcept {
  char text[260];
  size_t n = 0;
  for (const char* p = what; *p != '\0' && n < 256; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    text[n++] = (c >= 0x20 && c != 0x7f) || c == '\t' ? static_cast<char>(c) : '?';
  }
  text[n] = '\0';
  const auto now = Now(s);
  const std::tm tm = LocalTime(now);
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
  if (micros < 0) micros += 1000000;
  char line[640];
  int len = snprintf(line, sizeof line, "%04d/%02d/%02d %02d:%02d:%02d.%06lld %sunexcept error %s (no memory for the trace)\n",
                     tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                     static_cast<long long>(micros), kTags[kWarn], text);
  if (len <= 0) return;
  WriteAll(s.fd, std::string_view(line, std::min(static_cast<size_t>(len), sizeof line - 1)));
}

// Switches to the day's file in the log directory.
void OpenFileLocked(State& s) {
  if (s.dir.empty()) return;
  if (s.dir.back() != '/') s.dir += '/';
  // Remember the day even when opening fails, so the daily switch tries
  // again tomorrow rather than every second.
  std::string date = FileDate(LocalTime(Now(s)));
  s.opened_date = date;
  std::error_code ec;
  std::filesystem::create_directories(s.dir, ec);
  if (ec) {
    WriteLocked(s, "", Format("mkdir log path %s fail %v\n", s.dir, PathError("mkdir", s.dir, ec.value())));
    return;
  }
  std::string name = s.dir + date;
  int fd = ::open(name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    WriteLocked(s, "", Format("opening log file fail %v\n", PathError("open", name, errno)));
    return;
  }
  if (s.fd != STDERR_FILENO) ::close(s.fd);
  s.fd = fd;
}

// Removes files of the log directory last modified before a week ago.
void ClearLocked(State& s) {
  if (s.dir.empty()) return;
  DIR* dir = ::opendir(s.dir.c_str());
  if (dir == nullptr) {
    WriteLocked(s, "", Format("reading dir [%s] fail %v\n", s.dir, PathError("open", s.dir, errno)));
    return;
  }
  // One reading of the clock gives both the seconds and the fraction.
  auto now = Now(s);
  std::tm cutoff_tm = LocalTime(now);
  cutoff_tm.tm_mday -= 7;
  cutoff_tm.tm_isdst = -1;
  std::time_t cutoff = std::mktime(&cutoff_tm);
  long cutoff_nanos = static_cast<long>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count() % 1000000000);
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = s.dir + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    bool older = st.st_mtim.tv_sec < cutoff ||
                 (st.st_mtim.tv_sec == cutoff && st.st_mtim.tv_nsec < cutoff_nanos);
    if (older) ::unlink(path.c_str());
  }
  ::closedir(dir);
}

}  // namespace

void Path(const std::string& dir) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.dir = dir;
  OpenFileLocked(s);
  ClearLocked(s);
}

std::string Escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if ((c >= 0x20 && c != 0x7f) || c == '\t') {
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

void Write(int level, std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::string line = Escape(text);
  State& s = state();
  std::lock_guard lock(s.mu);
  WriteLocked(s, kTags[level < 0 || level > 2 ? 2 : level], line);
}

void StartDailySwitch() {
  std::thread([] {
    for (;;) {
      Recover(internal::SwitchTick);
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }).detach();
}

Fault::Fault(const std::string& what) : std::runtime_error(what), trace_(StackTrace()) {}

std::string StackTrace() {
  // Enough frames that a deep stack fills the kMaxTrace bytes kept.
  void* frames[kMaxFrames];
  int n = ::backtrace(frames, kMaxFrames);
  char** symbols = ::backtrace_symbols(frames, n);
  std::string trace;
  for (int i = 0; i < n && trace.size() < kMaxTrace; ++i) {
    trace += symbols ? symbols[i] : "?";
    trace += '\n';
  }
  std::free(symbols);
  if (trace.size() > kMaxTrace) trace.resize(kMaxTrace);
  return trace;
}

void ReportFault(std::exception_ptr fault) noexcept {
  // The description is read without allocating: it must survive a fault
  // that is itself the lack of memory.
  const char* what = "unknown fault";
  const Fault* own = nullptr;
  try {
    std::rethrow_exception(fault);
  } catch (const Fault& f) {
    what = f.what();
    own = &f;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  State& s = state();
  try {
    if (failReportAllocations.load()) throw std::bad_alloc();
    std::string trace = own != nullptr ? own->trace() : StackTrace();
    if (trace.size() > kMaxTrace) trace.resize(kMaxTrace);
    // The description may hold outside text and is escaped; the trace is the
    // program's own and keeps its lines.
    std::string line = Format("unexcept error %v %s", Escape(what), trace);
    std::lock_guard lock(s.mu);
    WriteLocked(s, kTags[kWarn], line);
  } catch (...) {
    // Out of memory for the report: a short line from the stack instead.
    std::lock_guard lock(s.mu);
    ReportWithoutMemory(s, what);
  }
}

namespace internal {

void SetReportAllocationFailureForTesting(bool fail) { failReportAllocations.store(fail); }

void SetClockForTesting(Clock clock) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.clock = std::move(clock);
}

void SwitchTick() {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (s.dir.empty()) return;
  // The date is compared rather than looking for 00:00:00, which a late tick
  // can step over.
  if (FileDate(LocalTime(Now(s))) == s.opened_date) return;
  OpenFileLocked(s);
  ClearLocked(s);
}

std::string LogDir() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.dir;
}

void ResetForTesting() {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (s.fd != STDERR_FILENO) ::close(s.fd);
  s.fd = STDERR_FILENO;
  s.dir.clear();
  s.opened_date.clear();
}

}  // namespace internal

}  // namespace logger
