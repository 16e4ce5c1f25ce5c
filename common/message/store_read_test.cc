/*
 * Tests the store's read paths against a fixture store whose records are written by Put, under
 * their time as file name. FillConversation builds one conversation mixing readable records, a
 * receipt, an unreadable file and a non-message file. The page cases run Reads over it with
 * different bounds, orders, genre filters, limits and seen sets. Other tests cover newestOf and
 * Newest weights and logs, and Newest blocking until Path sets the root. They also cover Read
 * stopping after one record from a pipe, refusal of non-decimal and overlong files, and Readable
 * against stored read times.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "common/gob/records.h"
#include "common/message/read_times.h"
#include "common/message/store.h"
#include "common/message/store_read.h"
#include "tests/support/store_fixture.h"

namespace {

using testing_support::Name;
using testing_support::Record;
using testing_support::StoreFixture;
using testing_support::T;
using testing_support::WriteFileText;
using Names = std::vector<std::string>;

namespace fs = std::filesystem;

// Writes m's packet straight into the store, bypassing the write rules.
void Put(const StoreFixture& store, const message::Message& m) {
  fs::create_directories(store.root() + m.Group);
  auto [packet, err] = message::Pack(m);
  ASSERT_TRUE(err.ok());
  // NamesOf compares std::to_string(Time) with Name(n), so these tests rely on a record of time
  // T(n) being stored under Name(n).
  WriteFileText(store.root() + m.Group + "/" + std::to_string(m.Time), packet);
}

Names NamesOf(const std::vector<message::Message>& records) {
  Names out;
  for (const auto& m : records) out.push_back(std::to_string(m.Time));
  return out;
}

Names NameList(std::initializer_list<int> ns) {
  Names out;
  for (int n : ns) out.push_back(Name(n));
  return out;
}

// Conversation "g" as the page tests see it.
void FillConversation(const StoreFixture& store) {
  Put(store, Record("1", "g", "a", "text", T(1), {{"u", "x"}}));
  Put(store, Record("2", "g", "a", "image", T(2), {{"u", "x"}}));
  // Genre "text" without a part for "u" is skipped by every page.
  Put(store, Record("3", "g", "a", "text", T(3), {{"other", "x"}}));  // no part for u
  // "real" passes without a part for the user.
  Put(store, Record("4", "g", "a", "real", T(4), {{"real", "x"}}));
  // An empty genre is a substring of any filter, so this record passes every genre case.
  Put(store, Record("5", "g", "a", "", T(5), {{"u", "x"}}));
  // Reads unlinks this receipt and never enqueues it.
  Put(store, Record("6", "g", "a", "read", T(6), {{"u", "x"}}));  // a stored receipt
  // Read fails on this content, so the name is skipped.
  WriteFileText(store.root() + "g/" + Name(7), "unreadable");
  Put(store, Record("8", "g", "a", "robot", T(8), {{"robot", "x"}}));
  // This name is not among the listed message names, so it is never read.
  WriteFileText(store.root() + "g/8.thumbnail", "not a message");
}

TEST(StoreReadTest, Pages) {
  struct Case {
    const char* label;
    std::string from, to;
    bool ascending;
    std::string genres;
    int limit;
    Names seen_before;
    Names want;
  } cases[] = {
      {"all ascending", "", "", true, "", 100, {}, NameList({1, 2, 4, 5, 8})},
      {"all descending", "", "", false, "", 100, {}, NameList({8, 5, 4, 2, 1})},
      {"from equal to", Name(2), Name(2), true, "", 100, {}, {}},
      {"from above to", Name(5), Name(2), false, "", 100, {}, {}},
      {"bounds excluded", Name(1), Name(5), true, "", 100, {}, NameList({2, 4})},
      {"open upper bound", Name(4), "", true, "", 100, {}, NameList({5, 8})},
      {"limit 0 yields one", "", "", true, "", 0, {}, NameList({1})},
      {"limit -3 yields one", "", "", false, "", -3, {}, NameList({8})},
      {"smallest limit yields one", "", "", false, "", INT_MIN, {}, NameList({8})},
      {"limit 2", "", "", false, "", 2, {}, NameList({8, 5})},
      {"genre substring", "", "", true, "textimage", 100, {}, NameList({1, 2, 5})},
      {"genre real", "", "", true, "real", 100, {}, NameList({4, 5})},
      {"seen skipped", "", "", true, "", 100, NameList({2, 5}), NameList({1, 4, 8})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    StoreFixture store;
    FillConversation(store);
    message::Queue queue;
    message::SeenSet seen(c.seen_before.begin(), c.seen_before.end());
    message::Reads(queue, "u", "g", c.genres, c.from, c.to, c.ascending, seen, c.limit);
    EXPECT_EQ(NamesOf(queue.Slice()), c.want);
  }
}

TEST(StoreReadTest, SeenMarksRejectedNamesAndReceiptsAreRemoved) {
  StoreFixture store;
  FillConversation(store);
  message::Queue queue;
  message::SeenSet seen;
  message::Reads(queue, "u", "g", "image", "", "", true, seen, 100);
  EXPECT_EQ(NamesOf(queue.Slice()), NameList({2, 5}));
  // Every name looked at is seen, including names rejected by the "image" filter (1, 4, 8), the
  // one without a part (3), the receipt (6) and the unreadable file (7).
  EXPECT_EQ(seen, message::SeenSet({Name(1), Name(2), Name(3), Name(4), Name(5), Name(6), Name(7), Name(8)}));
  EXPECT_FALSE(fs::exists(store.root() + "g/" + Name(6)));

  // A second page with the same set finds nothing new.
  message::Reads(queue, "u", "g", "", "", "", true, seen, 100);
  // Every name is already seen, so the second page appends nothing.
  EXPECT_EQ(queue.Slice().size(), 0u);
}

TEST(StoreReadTest, NothingToRead) {
  StoreFixture store;
  fs::create_directories(store.root() + "empty");
  message::Queue queue;
  message::SeenSet seen;
  message::Reads(queue, "u", "missing", "", "", "", true, seen, 10);
  message::Reads(queue, "u", "empty", "", "", "", true, seen, 10);
  EXPECT_EQ(queue.Slice().size(), 0u);
  std::string text = store.LogText();
  // The missing directory's error comes from listing it and includes the failed open.
  EXPECT_NE(text.find("INFO  no message to read " + store.root() + "missing/ [] open " + store.root() +
                      "missing/: no such file or directory\n"),
            std::string::npos)
      << text;
  // An existing directory with no entries logs <nil> as its error.
  EXPECT_NE(text.find("INFO  no message to read " + store.root() + "empty/ [] <nil>\n"), std::string::npos)
      << text;
}

TEST(StoreReadTest, NewestSkipsLowWeights) {
  StoreFixture store;
  Put(store, Record("1", "g", "a", "text", T(1)));
  Put(store, Record("2", "g", "a", "delete", T(2)));
  Put(store, Record("3", "g", "a", "hide", T(3)));
  WriteFileText(store.root() + "g/" + Name(4), "unreadable");

  // newestOf needs weight 2: it skips the unreadable Name(4), the hide and the delete, and reaches
  // "1".
  std::optional<message::Message> head = message::newestOf("g");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->ID, "1");

  auto [heads, names] = message::Newest({{"g", {}}});
  ASSERT_EQ(heads.size(), 1u);
  // Newest accepts weight 1, so the delete at T(2) is the head while the hide at T(3) is not,
  // which puts delete's weight at 1 and hide's below it.
  EXPECT_EQ(heads[0].ID, "2");  // weight 1 counts as the latest event
  // names takes the greatest name even though that file is unreadable.
  EXPECT_EQ(names.at("g"), Name(4));
}

TEST(StoreReadTest, HideThenText) {
  StoreFixture store;
  Put(store, Record("t", "g", "a", "text", T(1)));
  Put(store, Record("h", "g", "a", "hide", T(2)));
  ASSERT_TRUE(message::newestOf("g"));
  EXPECT_EQ(message::newestOf("g")->ID, "t");
  auto [heads, names] = message::Newest({{"g", {}}});
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].ID, "t");
  // The hide holds the greatest name but is no head, so names and heads point at different files.
  EXPECT_EQ(names.at("g"), Name(2));
}

TEST(StoreReadTest, NewestHeads) {
  StoreFixture store;
  Put(store, Record("a1", "a", "x", "text", T(1)));
  Put(store, Record("b5", "b", "x", "text", T(5)));
  Put(store, Record("c3", "c", "x", "text", T(3)));
  // Only a hide is stored, so "d" gets a name but no head.
  Put(store, Record("d1", "d", "x", "hide", T(9)));  // no head, but a name
  Put(store, Record("u1", "unknown", "x", "text", T(7)));
  fs::create_directories(store.root() + "e");
  // "unknown" is on disk but not in groups, "e" is an empty directory, and "z" has no directory;
  // none of them produces a name.
  auto [heads, names] = message::Newest({{"a", {}}, {"b", {}}, {"c", {}}, {"d", {}}, {"e", {}}, {"z", {}}});
  EXPECT_EQ(NamesOf(heads), NameList({5, 3, 1}));
  EXPECT_EQ(names, (std::map<std::string, std::string>{
                       {"a", Name(1)}, {"b", Name(5)}, {"c", Name(3)}, {"d", Name(9)}}));
  std::string text = store.LogText();
  EXPECT_NE(text.find("WARN  testtest:12:unknown\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("testtest:14:unknown"), std::string::npos) << text;
  // Groups are visited in sorted order, so "a" and "b" have added their heads before "c" starts,
  // and the count moves from 2 to 3.
  EXPECT_NE(text.find("WARN  testtest:14:c:2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("WARN  testtest:15:c:3\n"), std::string::npos) << text;
}

TEST(StoreReadTest, NewestWaitsForTheStore) {
  testing_support::LogCapture log;
  testing_support::TempDir dir;
  fs::create_directories(dir.Sub("m/g"));
  auto [packet, err] = message::Pack(Record("g1", "g", "x", "text", T(1)));
  ASSERT_FALSE(err);
  WriteFileText(dir.Sub("m/g/" + Name(1)), packet);
  std::atomic<bool> done{false};
  message::Heads result;
  std::thread caller([&] {
    result = message::Newest({{"g", {}}});
    done = true;
  });
  // The caller is seen blocked, and only the store that Path sets is listed.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits, up to ten seconds, until the caller is counted as blocked on the root, so the check
  // below sees it waiting rather than not yet started.
  while (message::internal::RootWaitersForTesting() != 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(message::internal::RootWaitersForTesting(), 1);
  EXPECT_FALSE(done);
  message::Path(dir.Sub("m"));
  caller.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(NamesOf(result.heads), NameList({1}));
  // Clears the root that Path set, so later tests start without one.
  message::internal::ResetForTesting();
}

TEST(StoreReadTest, ReadStopsAfterTheRecord) {
  // A pipe under a message's name whose writer stays open after the record
  // and more bytes: a reader that waited for the end would not return.
  StoreFixture store;
  fs::create_directories(store.root() + "g");
  const std::string path = store.root() + "g/" + Name(1);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  auto packed = message::Pack(Record("i", "g", "u", "text", T(1), {{"u", std::string(9000, 'x')}}));
  ASSERT_FALSE(packed.err);
  const std::string& packet = packed.value;
  std::atomic<bool> read{false}, closed{false};
  std::thread writer([&] {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string bytes = packet + std::string(1000, 'z');  // within the pipe's buffer
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!read && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    closed = true;
    ::close(fd);
  });
  // The writer holds the pipe open until read is set or ten seconds pass. closed still being false
  // shows that Read returned on the record alone, not at the end of the file.
  auto [m, readErr] = message::Read(path);
  read = true;
  EXPECT_FALSE(closed);
  writer.join();
  EXPECT_FALSE(readErr) << readErr.text();
  EXPECT_EQ(m.ID, "i");
  EXPECT_EQ(m.BodyPart("u")->size(), 9000u);
}

// Files of 19 characters whose names are not decimal (a thumbnail, a
// download, a join, a piece) are never messages, whatever they hold.
TEST(StoreReadTest, OnlyDecimalNamesAreMessages) {
  StoreFixture store;
  Put(store, Record("1", "g", "a", "text", T(1), {{"u", "x"}}));
  auto [packet, err] = message::Pack(Record("n", "g", "a", "text", T(9), {{"u", "x"}}));
  ASSERT_FALSE(err);
  for (std::string name : {"999999999.thumbnail", "1234567.downloading", "12345678901.joining",
                           "12345678901234567.0", "-100000000000000000", "+100000000000000000"}) {
    // Each name has the full name length, so length alone would accept them; only their
    // non-decimal characters, signs included, keep them out.
    ASSERT_EQ(name.size(), message::kNameLength);
    WriteFileText(store.root() + "g/" + name, packet);
  }
  for (bool ascending : {true, false}) {
    message::Queue queue;
    message::SeenSet seen;
    message::Reads(queue, "u", "g", "", "", "", ascending, seen, 100);
    EXPECT_EQ(NamesOf(queue.Slice()), NameList({1}));
  }
  EXPECT_EQ(message::newestOf("g")->Time, T(1));
  auto [heads, names] = message::Newest({{"g", {}}});
  EXPECT_EQ(NamesOf(heads), NameList({1}));
  EXPECT_EQ(names["g"], Name(1));
  // The decoys hold a record of time T(9), which would make the conversation readable past T(1) if
  // any were taken for a message.
  message::SetReadTime("g", "u", T(1));
  EXPECT_FALSE(message::Readable("g", "u"));
}

// A file under a message's name whose first bytes declare a record longer
// than any the store writes is refused without reading it.
TEST(StoreReadTest, OverlongRecordIsRefusedUnread) {
  StoreFixture store;
  fs::create_directories(store.root() + "g");
  const std::string path = store.root() + "g/" + Name(1);
  const uint64_t declared = uint64_t{256} << 20;  // a count of 4 bytes: FC then big-endian
  const char header[] = {char(0xFC), char(declared >> 24), char(declared >> 16), char(declared >> 8),
                         char(declared)};
  WriteFileText(path, std::string(header, sizeof header));
  // truncate makes the declared length real without writing it, so a reader that trusted the
  // header would face the whole size.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(sizeof header + declared)), 0);  // sparse

  EXPECT_TRUE(message::Read(path).err);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(gob::DecodeMessageFd(fd, /*read_ahead=*/true, message::kMaxRecordBytes).err);
  // The read position stays within the first 4096 bytes, so the record was refused from its header
  // rather than read through.
  EXPECT_LE(::lseek(fd, 0, SEEK_CUR), 4096);
  ::close(fd);
  EXPECT_FALSE(message::newestOf("g").has_value());
}

TEST(StoreReadTest, NewestOfAnEmptyStore) {
  StoreFixture store;
  auto [heads, names] = message::Newest({{"g", {}}});
  EXPECT_TRUE(heads.empty());
  EXPECT_TRUE(names.empty());
  // The root exists but has no entries, so Newest logs with a <nil> error and returns empty.
  EXPECT_NE(store.LogText().find("WARN  testtest:11:<nil>\n"), std::string::npos) << store.LogText();
}

TEST(StoreReadTest, Readable) {
  struct Case {
    const char* label;
    std::vector<message::Message> stored;
    int64_t read_time;
    bool want;
  } cases[] = {
      {"no directory", {}, 0, false},
      {"only hide", {Record("h", "g", "a", "hide", T(5))}, 0, false},
      {"time equal", {Record("t", "g", "a", "text", T(5))}, T(5), false},
      {"time greater", {Record("t", "g", "a", "text", T(5))}, T(4), true},
      {"later hide ignored",
       {Record("t", "g", "a", "text", T(5)), Record("h", "g", "a", "hide", T(9))},
       T(6),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    StoreFixture store;
    for (const auto& m : c.stored) Put(store, m);
    message::SetReadTime("g", "u", c.read_time);
    EXPECT_EQ(message::Readable("g", "u"), c.want);
  }
}

}  // namespace
