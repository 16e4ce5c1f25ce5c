/*
 * Tests the process-wide logger through its public calls and internal test hooks. Each LoggerTest
 * points the clock at a fixed local time and uses a fresh temporary directory, so file names and
 * line prefixes can be matched exactly. TearDown sends lines back to standard error and restores
 * the system clock, so each test starts clean. The cases cover escaping, line layout, the daily
 * switch, the seven-day purge, failure lines, the crash guard, the trace cut, and the Format and
 * MapText helpers.
 */
#include "common/logger/logger.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

using std::chrono::system_clock;

// The file is read in binary, so line feeds and escaped bytes compare exactly.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Builds a time from local calendar fields; tm_isdst = -1 lets mktime decide daylight saving, as
// the logger's LocalTime does when it reads the time back.
system_clock::time_point LocalTimePoint(int year, int mon, int day, int h, int m, int s, int micros = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = day;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return system_clock::from_time_t(std::mktime(&tm)) + std::chrono::microseconds(micros);
}

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and the test name keep the directories of different tests and runs apart.
    dir_ = fs::temp_directory_path() / ("logger_test_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    now_ = LocalTimePoint(2026, 12, 12, 17, 43, 26, 123456);
    // The lambda reads now_ at every call, so a test moves the clock by assigning now_.
    logger::internal::SetClockForTesting([this] { return now_; });
  }
  void TearDown() override {
    // Closes the day's file and forgets the directory before the directory is removed, so the next
    // test's Path starts over.
    logger::internal::ResetForTesting();
    logger::internal::SetClockForTesting(nullptr);
    fs::remove_all(dir_);
  }

  fs::path dir_;
  system_clock::time_point now_;
};

// Outside text logged in a line cannot start a line of its own.
TEST_F(LoggerTest, ControlCharactersAreEscaped) {
  logger::Path((dir_ / "logs").string());
  // The line feed, carriage return, 0x01 and 0x7f are escaped and the tab passes unchanged, so the
  // forged prefix stays inside the WARN line.
  logger::Warn("Write message err %s", "g\n2026/12/12 17:43:26.123456 INFO  forged\r\x01\x7f\ttab");
  // Write strips one trailing line feed before escaping, so it ends the line instead of showing as
  // \n.
  logger::Info("last line feed kept as the end\n");
  std::string text = ReadFile(dir_ / "logs" / "2026-12-12");
  EXPECT_EQ(text,
            "2026/12/12 17:43:26.123456 WARN  Write message err g\\n2026/12/12 17:43:26.123456 INFO  "
            "forged\\r\\x01\\x7f\ttab\n"
            "2026/12/12 17:43:26.123456 INFO  last line feed kept as the end\n");
  EXPECT_EQ(logger::Escape("a\nb\x1b"), "a\\nb\\x1b");
  EXPECT_EQ(logger::Escape("caf\xc3\xa9 \\"), "caf\xc3\xa9 \\");  // UTF-8 and backslashes as they are
}

TEST_F(LoggerTest, LineFormatAndDailyFileName) {
  logger::Path((dir_ / "logs").string());
  logger::Info("hello %s %d %v", "world", 42, Error());
  logger::Debug("twice\n");
  logger::Warn("err %v", Error::New("boom"));
  std::string text = ReadFile(dir_ / "logs" / "2026-12-12");
  EXPECT_EQ(text,
            "2026/12/12 17:43:26.123456 INFO  hello world 42 <nil>\n"
            "2026/12/12 17:43:26.123456 DEBUG twice\n"
            "2026/12/12 17:43:26.123456 WARN  err boom\n");
  struct stat st;
  ASSERT_EQ(::stat((dir_ / "logs" / "2026-12-12").c_str(), &st), 0);
  // umask can only be read by setting it, so it is set to 0 and then restored; the expected mode
  // is 0644 less the mask.
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
}

TEST_F(LoggerTest, LinesGoToStandardErrorBeforePath) {
  ::testing::internal::CaptureStderr();
  logger::Info("before init");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(err, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{6} INFO  before init\n)")))
      << err;
}

TEST_F(LoggerTest, SwitchesFileWhenTheDateChanges) {
  logger::Path(dir_.string());
  logger::Info("day one");
  // The date is unchanged one microsecond before midnight, so SwitchTick returns without
  // reopening.
  now_ = LocalTimePoint(2026, 12, 12, 23, 59, 59, 999999);
  logger::internal::SwitchTick();
  logger::Info("still day one");
  // A late tick, well past 00:00:00, still switches.
  now_ = LocalTimePoint(2026, 12, 13, 0, 0, 3);
  // Three seconds after midnight the date differs, so the tick opens 2026-12-13 although no tick
  // fell on 00:00:00.
  logger::internal::SwitchTick();
  logger::Info("day two");
  EXPECT_EQ(ReadFile(dir_ / "2026-12-12"),
            "2026/12/12 17:43:26.123456 INFO  day one\n"
            "2026/12/12 23:59:59.999999 INFO  still day one\n");
  EXPECT_EQ(ReadFile(dir_ / "2026-12-13"), "2026/12/13 00:00:03.000000 INFO  day two\n");
}

TEST_F(LoggerTest, PathRemovesFilesOlderThanSevenDays) {
  auto set_mtime = [](const fs::path& p, system_clock::time_point t) {
    fs::last_write_time(p, fs::file_time_type::clock::from_sys(t));
  };
  // Path runs at 2026-12-12 17:43:26.123456, so the purge cutoff is seven calendar days earlier,
  // to the microsecond.
  auto cutoff = LocalTimePoint(2026, 12, 5, 17, 43, 26, 123456);
  // A file exactly at the cutoff is kept because removal needs strictly older; directories are
  // kept at any age.
  struct Case {
    const char* name;
    bool is_dir;
    system_clock::time_point mtime;
    bool kept;
  } cases[] = {
      {"2026-12-05", false, cutoff, true},                                 // exactly at the cutoff
      {"2026-12-04", false, cutoff - std::chrono::seconds(1), false},      // a second older
      {"notes.txt", false, cutoff - std::chrono::hours(48), false},        // any kind of file
      {"olddir", true, cutoff - std::chrono::hours(480), true},            // directories stay
      {"2026-12-11", false, cutoff + std::chrono::hours(144), true},
  };
  for (const Case& c : cases) {
    fs::path p = dir_ / c.name;
    if (c.is_dir) {
      fs::create_directory(p);
    } else {
      std::ofstream(p) << "x";
    }
    set_mtime(p, c.mtime);
  }
  // Path opens the day's file before purging, so 2026-12-12 exists afterwards and is new enough to
  // stay.
  logger::Path(dir_.string());
  for (const Case& c : cases) EXPECT_EQ(fs::exists(dir_ / c.name), c.kept) << c.name;
  EXPECT_TRUE(fs::exists(dir_ / "2026-12-12"));
}

TEST_F(LoggerTest, PurgeCutoffTakesSecondsAndFractionFromOneClockReading) {
  // A clock that moves on by 1 ns per reading, from just before a second
  // boundary: the purge's reading falls at .999999999 and the next at .0.
  system_clock::time_point base = LocalTimePoint(2026, 12, 12, 17, 43, 26) + std::chrono::nanoseconds(999999998);
  int64_t calls = 0;
  // OpenFileLocked takes the .999999998 reading and ClearLocked takes .999999999. If the seconds
  // and the fraction came from two readings, the fraction would be .0, and the file, with equal
  // seconds and .5 s, would survive.
  logger::internal::SetClockForTesting([&] { return base + std::chrono::nanoseconds(calls++); });
  fs::path old = dir_ / "old";
  std::ofstream(old) << "x";
  // Half a second before the cutoff of 2026/12/05 17:43:26.999999999.
  fs::last_write_time(old, fs::file_time_type::clock::from_sys(LocalTimePoint(2026, 12, 5, 17, 43, 26, 500000)));
  logger::Path(dir_.string());
  // The fixed clock comes back before the test ends, because this lambda captures locals that die
  // with it.
  logger::internal::SetClockForTesting([this] { return now_; });
  EXPECT_FALSE(fs::exists(old));
}

TEST_F(LoggerTest, UncreatableDirectoryKeepsStandardError) {
  // A regular file where a directory is needed makes create_directories fail.
  std::ofstream(dir_ / "file") << "x";
  ::testing::internal::CaptureStderr();
  logger::Path((dir_ / "file" / "logs").string());
  logger::Info("still here");
  std::string err = ::testing::internal::GetCapturedStderr();
  // The logger's own failure lines have the prefix but no level tag, and one
  // line feed although their formats end with one.
  std::string failure = "2026/12/12 17:43:26.123456 mkdir log path " + (dir_ / "file" / "logs/").string() + " fail ";
  // OpenFileLocked appends '/' to the stored directory, which is why the expected paths end in a
  // slash.
  EXPECT_EQ(err.rfind(failure, 0), 0u) << err;
  EXPECT_NE(err.find("\n2026/12/12 17:43:26.123456 INFO  still here\n"), std::string::npos) << err;
  EXPECT_NE(err.find("\n2026/12/12 17:43:26.123456 reading dir [" + (dir_ / "file" / "logs/").string() + "] fail "),
            std::string::npos)
      << err;
  // Expects three lines: the mkdir failure, the purge's opendir failure and the INFO line, each
  // with a single line feed.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3) << err;
}

TEST_F(LoggerTest, RecoverLogsTheFaultAndReturnsFalse) {
  logger::Path(dir_.string());
  EXPECT_TRUE(logger::Recover([] {}));
  EXPECT_FALSE(logger::Recover([] { throw logger::Fault("index out of range"); }));
  // Any thrown value is caught; one that is not an exception, like 7, is reported as "unknown
  // fault".
  EXPECT_FALSE(logger::Recover([] { throw 7; }));
  std::string text = ReadFile(dir_ / "2026-12-12");
  EXPECT_NE(text.find("WARN  unexcept error index out of range "), std::string::npos) << text;
  EXPECT_NE(text.find("WARN  unexcept error unknown fault "), std::string::npos);
}

TEST(StackTraceTest, IsCutAt8192Bytes) {
  std::function<std::string(int)> deep = [&](int n) { return n == 0 ? logger::StackTrace() : deep(n - 1); };
  // Deep enough that the frames written exceed the cut.
  std::string trace = deep(400);
  // StackTrace stops adding lines once past 8192 bytes and trims the overshoot, so a deep stack
  // gives exactly 8192.
  EXPECT_EQ(trace.size(), 8192u);
  EXPECT_LT(deep(0).size(), 8192u);
}

TEST(FormatTest, Verbs) {
  // %d, %s and %v write alike; %x writes texts byte by byte and a verb with no argument writes
  // %!<verb>(MISSING).
  struct Case {
    std::string got, want;
  } cases[] = {
      {logger::Format("a%sb", ""), "ab"},
      {logger::Format("%d|%d|%d", 0, -12, 18446744073709551615ull), "0|-12|18446744073709551615"},
      {logger::Format("%v %v", Error(), Error::New("x")), "<nil> x"},
      {logger::Format("100%%"), "100%"},
      {logger::Format("%x %x", 255, std::string("\x01\xff")), "ff 01ff"},
      {logger::Format("%s %s", "only"), "only %!s(MISSING)"},
      {logger::Format("%v", true), "true"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(MapTextTest, KeysInTableOrderValuesByTheCaller) {
  std::map<std::string, int> table = {{"b", 2}, {"a", 1}};
  auto text = [](const std::string& key, int value) { return key + std::to_string(value); };
  // std::map iterates keys in ascending order, so a comes before b whatever the initializer order.
  EXPECT_EQ(logger::MapText(table, text), "map[a:a1 b:b2]");
  EXPECT_EQ(logger::MapText(std::map<std::string, int>(), text), "map[]");
}

}  // namespace
