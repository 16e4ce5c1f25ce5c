/*
 * Tests the read-time table against a temporary store. It checks that times only rise, that
 * storeRead writes the file only after a change, and that a load from the file raises but never
 * lowers and leaves the dirty flag clear. It also checks that an unopenable or undecodable file is
 * logged, that a failed write keeps the flag for a retry, and how concurrent raises and the flush
 * task behave.
 */
#include "common/message/read_times.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "common/gob/records.h"
#include "common/message/store.h"
#include "tests/support/store_fixture.h"

namespace {

using testing_support::ReadFileText;
using testing_support::StoreFixture;
using testing_support::WriteFileText;

namespace fs = std::filesystem;

// A result of 0 stands for a missing file, which the ASSERT_NE after the first write relies on.
ino_t Inode(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A decode failure is a non-fatal test failure, and the returned map is still compared.
gob::Int64Map StoredTimes(const StoreFixture& store) {
  auto [table, err] = gob::DecodeInt64Map(ReadFileText(store.root() + "reads"));
  EXPECT_TRUE(err.ok()) << err.text();
  return table;
}

// ASSERT_TRUE in a void helper returns from the helper only, not from the calling test.
void WriteStoredTimes(const std::string& root, const gob::Int64Map& table) {
  auto [bytes, err] = gob::EncodeInt64Map(table);
  ASSERT_TRUE(err.ok());
  WriteFileText(root + "reads", bytes);
}

TEST(ReadTimesTest, TimesOnlyRise) {
  StoreFixture store;
  EXPECT_EQ(message::GetReadTime("g", "u"), 0);
  message::SetReadTime("g", "u", 5);
  // 3 is not above 5, so the time stays 5, and only the first call set the dirty flag.
  message::SetReadTime("g", "u", 3);
  EXPECT_EQ(message::GetReadTime("g", "u"), 5);
  EXPECT_TRUE(message::internal::ReadsDirty());
  message::internal::storeRead();
  EXPECT_FALSE(message::internal::ReadsDirty());
  // Each of these changes nothing: 5 equals the stored time, and 0 and -1 are rejected before any
  // entry is made, so "gv" stays missing and reads as 0.
  message::SetReadTime("g", "u", 5);
  message::SetReadTime("g", "v", 0);
  message::SetReadTime("g", "v", -1);
  EXPECT_FALSE(message::internal::ReadsDirty());
  EXPECT_EQ(message::GetReadTime("g", "v"), 0);
}

TEST(ReadTimesTest, KeysJoinGroupAndUser) {
  StoreFixture store;
  message::SetReadTime("ab", "c", 7);
  EXPECT_EQ(message::GetReadTime("a", "bc"), 7);
}

TEST(ReadTimesTest, OneChangeIsWrittenOnce) {
  StoreFixture store;
  std::string path = store.root() + "reads";
  message::internal::storeRead();
  EXPECT_FALSE(fs::exists(path));  // nothing changed, nothing written

  message::SetReadTime("g", "u", 5);
  message::SetReadTime("g", "v", 6);
  message::internal::storeRead();
  ino_t first = Inode(path);
  ASSERT_NE(first, 0u);
  // With the flag cleared, these calls return before writing, so the inode stays the same.
  message::internal::storeRead();
  message::internal::storeRead();
  EXPECT_EQ(Inode(path), first);  // every write is a new file renamed into place
  EXPECT_EQ(StoredTimes(store), (gob::Int64Map{{"gu", 5}, {"gv", 6}}));

  message::SetReadTime("g", "u", 8);
  message::internal::storeRead();
  EXPECT_NE(Inode(path), first);
  EXPECT_EQ(StoredTimes(store), (gob::Int64Map{{"gu", 8}, {"gv", 6}}));
}

TEST(ReadTimesTest, NewStoreLogsOnceAndCreatesFileOnFirstChange) {
  StoreFixture store;  // waits for the load that Path starts
  std::string text = store.LogText();
  // The fixture's own load hit the missing file: the warning must appear exactly once, and the
  // failed load creates no file.
  std::string line = "WARN  open reads err open " + store.root() + "reads: no such file or directory\n";
  size_t at = text.find(line);
  EXPECT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.find(line, at + 1), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(store.root() + "reads"));
  message::SetReadTime("g", "u", 1);
  message::internal::storeRead();
  EXPECT_EQ(StoredTimes(store), (gob::Int64Map{{"gu", 1}}));
}

TEST(ReadTimesTest, LoadNeverLowersAndLeavesFlagAlone) {
  StoreFixture store;
  message::SetReadTime("g", "u", 8);
  message::SetReadTime("g", "v", 3);
  message::internal::storeRead();  // the file now holds the raised times only
  WriteStoredTimes(store.root(), {{"gu", 5}, {"gv", 9}, {"gw", 7}});
  // 5 is below 8, so gu keeps 8; 9 raises gv from 3; gw is new at 7. loadRead raises through Raise
  // and not SetReadTime, so the flag that storeRead cleared stays clear.
  message::internal::loadRead(store.root());
  EXPECT_EQ(message::GetReadTime("g", "u"), 8);
  EXPECT_EQ(message::GetReadTime("g", "v"), 9);
  EXPECT_EQ(message::GetReadTime("g", "w"), 7);
  EXPECT_FALSE(message::internal::ReadsDirty());
}

TEST(ReadTimesTest, PathLoadsTheFile) {
  testing_support::LogCapture log;
  testing_support::TempDir dir;
  fs::create_directories(dir.Sub("m"));
  WriteStoredTimes(dir.Sub("m/"), {{"gu", 42}});
  message::Path(dir.Sub("m"));
  message::internal::WaitLoads();
  EXPECT_EQ(message::GetReadTime("g", "u"), 42);
  // Path set a root here outside any fixture, so the root and the table are reset by hand.
  message::internal::ResetForTesting();
}

TEST(ReadTimesTest, UndecodableFileIsLogged) {
  StoreFixture store;
  WriteFileText(store.root() + "reads", "garbage");
  message::internal::loadRead(store.root());
  EXPECT_NE(store.LogText().find("WARN  decode reads err "), std::string::npos) << store.LogText();
}

TEST(ReadTimesTest, FailedWriteIsRetried) {
  StoreFixture store;
  fs::create_directories(store.root() + "reads/x");  // cannot be replaced
  message::SetReadTime("g", "u", 5);
  // The failed replace sets the flag back, so the next storeRead tries again.
  message::internal::storeRead();
  EXPECT_TRUE(message::internal::ReadsDirty());
  EXPECT_NE(store.LogText().find("WARN  open reads err rename " + store.root() + "reads: "), std::string::npos)
      << store.LogText();
  fs::remove_all(store.root() + "reads");
  message::internal::storeRead();
  EXPECT_FALSE(message::internal::ReadsDirty());
  EXPECT_EQ(StoredTimes(store), (gob::Int64Map{{"gu", 5}}));
  EXPECT_EQ(store.Entries(""), std::vector<std::string>{"reads"});  // no temporary file left
}

TEST(ReadTimesTest, ConcurrentRaisesEndAtTheMaximum) {
  StoreFixture store;
  std::vector<std::thread> threads;
  // Thread t writes i * 8 + t for i from 1 to 2000. The largest value is 2000 * 8 + 7 = 16007,
  // from thread 7, and the compare-and-swap raise keeps it whatever the interleaving.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int64_t i = 1; i <= 2000; ++i) message::SetReadTime("g", "u", i * 8 + t);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(message::GetReadTime("g", "u"), 2000 * 8 + 7);
}

TEST(ReadTimesTest, FlushTaskWritesWithinItsPeriod) {
  StoreFixture store;
  // The destructor stops and joins the task's thread when the test ends.
  message::internal::FlushTask task(std::chrono::milliseconds(5));
  message::SetReadTime("g", "u", 5);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (message::internal::ReadsDirty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  // The flag is cleared before the write: wait for the file as well.
  while (!fs::exists(store.root() + "reads") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(StoredTimes(store), (gob::Int64Map{{"gu", 5}}));
}

}  // namespace
