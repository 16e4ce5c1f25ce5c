/*
 * Checks the times index reader and writer against exact file text, including the separators left
 * by blanked records. Each case runs in its own TempDir. The new time is unknown in advance, so
 * expected text writes it as T and replaces it with the returned stamp before comparing.
 */
#include "common/storage/times.h"

#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

using testing_support::ReadFileText;
using testing_support::TempDir;
using testing_support::WriteFileText;

// Replaces each occurrence of from, resuming after the inserted text so that a to containing from
// is not scanned again; Replace("a,T;", "T", "123") gives "a,123;".
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST(TimesTest, ReadSkipsEmptyAndFieldlessPieces) {
  struct Case {
    const char* content;  // nullptr: no file
    std::vector<storage::TimesRecord> records;
  } cases[] = {
      {nullptr, {}},
      {"", {}},
      {"a,1;;b,2", {{"a", "1"}, {"b", "2"}}},
      {";a,1;", {{"a", "1"}}},
      {"a,1,2;x;b,", {{"a", "1", "2"}, {"b", ""}}},
  };
  // ";a,1;" drops its leading and trailing empty pieces. "a,1,2;x;b," keeps a three-field record
  // and a record with an empty time, but skips "x" because it has no comma.
  for (const Case& c : cases) {
    TempDir dir;
    if (c.content) WriteFileText(dir.Sub("times"), c.content);
    EXPECT_EQ(storage::ReadTimes(dir.path() + "/"), c.records) << (c.content ? c.content : "(none)");
  }
}

TEST(TimesTest, ChangesWriteTheQuirkyText) {
  enum Op { kFront, kInPlace, kRemove };
  struct Case {
    const char* content;  // nullptr: no file
    Op op;
    const char* name;
    const char* want;  // T stands for the new time
  } cases[] = {
      {nullptr, kFront, "a", "a,T"},
      {nullptr, kInPlace, "a", "a,T"},
      {"a,1;b,2", kFront, "b", "b,T;a,1;"},
      {"a,1;b,2", kFront, "a", "a,T;;b,2"},
      {"a,1;b,2;a,3", kFront, "a", "a,T;;b,2;"},
      {"a,1;b,2", kInPlace, "b", "a,1;b,T"},
      {"a,1;b,2", kInPlace, "c", "c,T;a,1;b,2"},
      {"a,1,2", kInPlace, "a", ""},  // three fields: stamped, not written back
      {"a,1,2", kFront, "a", "a,T;"},
      {"a,1;;b,2", kInPlace, "b", "a,1;b,T"},
      {"a,1", kRemove, "a", ""},
      {"a,1;b,2", kRemove, "a", "b,2"},
      {"a,1;b,2", kRemove, "b", "a,1;"},
      {"a,1;b,2;c,3", kRemove, "b", "a,1;;c,3"},
      {"a,1,2;b,2", kRemove, "a", "b,2"},
      {nullptr, kRemove, "a", ""},
  };
  // Trace of kFront "b" on "a,1;b,2": b's record is blanked, leaving {a,1},{}. A new b,T goes in
  // front, and writeTimes gives "b,T;a,1;", where the blank record contributes only its separator.
  for (const Case& c : cases) {
    TempDir dir;
    std::string d = dir.path() + "/";
    if (c.content) WriteFileText(d + "times", c.content);
    std::string t;
    switch (c.op) {
      case kFront: t = storage::UpdateTimes(d, c.name, true); break;
      case kInPlace: t = storage::UpdateTimes(d, c.name, false); break;
      case kRemove: storage::RemoveTimes(d, c.name); break;
    }
    if (c.op != kRemove) {
      // A current nanosecond stamp has 19 decimal digits, so this also checks that the returned
      // text is a plain count.
      EXPECT_EQ(t.size(), 19u) << t;
    }
    EXPECT_EQ(ReadFileText(d + "times"), Replace(c.want, "T", t))
        << (c.content ? c.content : "(none)") << " op " << c.op << " " << c.name;
  }
}

TEST(TimesTest, ConcurrentChangesAreNotLost) {
  TempDir dir;
  std::string d = dir.path() + "/";
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // Each thread stamps its own name 20 times, alternating move-to-front and in place. Because
    // UpdateTimes holds its lock over the whole read-modify-write, no change is lost and all eight
    // names survive.
    threads.emplace_back([&d, i] {
      for (int j = 0; j < 20; ++j) storage::UpdateTimes(d, "n" + std::to_string(i), j % 2 == 0);
    });
  }
  for (auto& t : threads) t.join();
  auto records = storage::ReadTimes(d);
  std::set<std::string> names;
  // ReadTimes keeps only pieces containing a comma, so each record has at least two fields and
  // r[0] is always present.
  for (const auto& r : records) names.insert(r[0]);
  EXPECT_EQ(names.size(), 8u);
}

TEST(TimesTest, UnwritableIndexIsLeftAsItWas) {
  TempDir dir;
  // "times" is a directory: the index cannot be replaced and nothing fails.
  std::filesystem::create_directories(dir.Sub("times/x"));
  storage::UpdateTimes(dir.path() + "/", "a", true);
  storage::RemoveTimes(dir.path() + "/", "a");
  // The failed replacement is ignored, so the directory and its content stay as they were.
  EXPECT_TRUE(std::filesystem::is_directory(dir.Sub("times/x")));
}

}  // namespace
