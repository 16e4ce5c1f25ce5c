#include "common/message/id_index.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "common/message/store.h"
#include "common/message/store_read.h"
#include "tests/support/store_fixture.h"

namespace {

using testing_support::Name;
using testing_support::ReadFileText;
using testing_support::Record;
using testing_support::StoreFixture;
using testing_support::T;
using testing_support::TempDir;
using testing_support::WriteFileText;

namespace fs = std::filesystem;

void Store(message::Message m) {
  Error err = message::Write("", m);
  ASSERT_TRUE(err.ok()) << err.text();
}

// A forwarded copy (body part "file") under id from sender.
message::Message Copy(const std::string& id, const std::string& sender, int64_t n) {
  return Record(id, "g", sender, "file", T(n), {{"file", "g/src"}});
}

bool Refused(const message::Message& m) { return static_cast<bool>(message::CheckIdOwner(m)); }

// Every entry of dir, whatever its name.
std::vector<std::string> AllEntries(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Polls cond until it holds, for at most 10 seconds.
bool Eventually(const std::function<bool()>& cond) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// As another process finds the store: nothing of this one's index is known.
void Restart() { message::internal::ResetIndexesForTesting(); }

// The conversation directory holds its messages and one index file, however
// many messages it holds.
TEST(IdIndexTest, NoEntryPerMessage) {
  StoreFixture store;
  for (int i = 1; i <= 50; ++i) Store(Record("id" + std::to_string(i), "g", "carol", "text", T(i)));
  std::vector<std::string> want;
  for (int i = 1; i <= 50; ++i) want.push_back(Name(i));
  want.push_back(",ids");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(AllEntries(store.root() + "g"), want);
}

// A conversation this version wrote is trusted by the next process: its
// first check reads the one message under the id, not the conversation.
TEST(IdIndexTest, TheNextProcessTrustsWhatThisOneWrote) {
  StoreFixture store;
  constexpr int kStored = 200;
  for (int i = 1; i <= kStored; ++i) Store(Record("id" + std::to_string(i), "g", "carol", "text", T(i)));
  {
    // Downloaded as the store writes attachments.
    auto [fd, err] = message::File("g", "id7");
    ASSERT_FALSE(err);
    ASSERT_EQ(::write(fd.get(), "abc", 3), 3);
  }
  Restart();
  const int64_t before = message::internal::RecordReadsForTesting();
  EXPECT_TRUE(Refused(Copy("id7", "bob", 1000)));
  EXPECT_FALSE(Refused(Copy("id7", "carol", 1001)));
  EXPECT_LE(message::internal::RecordReadsForTesting() - before, 2);
}

// However a conversation came to be (a message, a read receipt, a
// download), the next process trusts its index.
TEST(IdIndexTest, AConversationIsIndexedFromItsStart) {
  struct Case {
    const char* name;
    std::function<void()> start;
  } cases[] = {
      {"message", [] { Store(Record("first", "g", "carol", "text", T(1))); }},
      {"read receipt", [] { Store(Record("r", "g", "carol", "read", T(1))); }},
      {"download", [] { ASSERT_FALSE(message::File("g", "a.partial").err); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreFixture store;
    c.start();
    Restart();
    for (int i = 2; i <= 50; ++i) Store(Record("id" + std::to_string(i), "g", "carol", "text", T(i)));
    Restart();
    const int64_t before = message::internal::RecordReadsForTesting();
    EXPECT_TRUE(Refused(Copy("id7", "bob", 100)));
    EXPECT_LE(message::internal::RecordReadsForTesting() - before, 2);
  }
}

// Whatever happened to the conversation since the index was last sealed (a
// kill between logging and sealing, a message written by another version, a
// torn or damaged log, a log that is gone), a copy of another sender under
// a stored message's id is refused, and the conversation is indexed anew.
TEST(IdIndexTest, AnIndexThatCannotBeTrustedIsBuiltAgain) {
  struct Case {
    const char* name;
    std::function<void(const std::string& dir)> damage;
  } cases[] = {
      {"message written by another version",
       [](const std::string& dir) {
         auto [packet, err] = message::Pack(Record("other", "g", "carol", "text", T(90)));
         WriteFileText(dir + Name(90), packet);
       }},
      {"killed after logging, before sealing",
       [](const std::string& dir) {
         std::string log = ReadFileText(dir + ",ids");
         log.resize(log.rfind('=') );  // the last seal goes
         WriteFileText(dir + ",ids", log + "+" + Name(90) + " other\n");
         auto [packet, err] = message::Pack(Record("other", "g", "carol", "text", T(90)));
         WriteFileText(dir + Name(90), packet);
       }},
      {"torn line",
       [](const std::string& dir) {
         auto [packet, err] = message::Pack(Record("other", "g", "carol", "text", T(90)));
         WriteFileText(dir + Name(90), packet);
         std::string log = ReadFileText(dir + ",ids");
         struct stat st;
         ASSERT_EQ(::stat(dir.c_str(), &st), 0);
         WriteFileText(dir + ",ids", log + "+" + Name(90) + " oth");
       }},
      {"sealed by the earlier version, by the directory's time",
       [](const std::string& dir) {
         auto [packet, err] = message::Pack(Record("other", "g", "carol", "text", T(90)));
         WriteFileText(dir + Name(90), packet);
         std::string log = ReadFileText(dir + ",ids");
         log.resize(log.rfind('='));
         WriteFileText(dir + ",ids", log);
         struct stat st;
         ASSERT_EQ(::stat(dir.c_str(), &st), 0);
         WriteFileText(dir + ",ids", log + "=" + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " +
                                         std::to_string(st.st_mtim.tv_sec) + " " +
                                         std::to_string(st.st_mtim.tv_nsec) + "\n");
       }},
      {"log removed",
       [](const std::string& dir) {
         auto [packet, err] = message::Pack(Record("other", "g", "carol", "text", T(90)));
         WriteFileText(dir + Name(90), packet);
         ASSERT_EQ(::unlink((dir + ",ids").c_str()), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreFixture store;
    const std::string dir = store.root() + "g/";
    for (int i = 1; i <= 5; ++i) Store(Record("id" + std::to_string(i), "g", "carol", "text", T(i)));
    c.damage(dir);
    Restart();
    EXPECT_TRUE(Refused(Copy("other", "bob", 100)));
    EXPECT_TRUE(Refused(Copy("id3", "bob", 101)));
    EXPECT_FALSE(Refused(Copy("other", "carol", 102)));
    // Indexed anew: the process after trusts it again.
    Restart();
    const int64_t before = message::internal::RecordReadsForTesting();
    EXPECT_TRUE(Refused(Copy("other", "bob", 103)));
    EXPECT_LE(message::internal::RecordReadsForTesting() - before, 2);
  }
}

// An id under which two senders' messages lie belongs to neither: the copy
// is refused whichever wrote last.
TEST(IdIndexTest, AnIdOfTwoSendersIsNobodys) {
  StoreFixture store;
  Store(Record("x", "g", "carol", "image", T(1)));
  Store(Record("x", "g", "bob", "text", T(2)));  // the attachment not downloaded: not checked
  EXPECT_TRUE(Refused(Copy("x", "bob", 3)));
  EXPECT_TRUE(Refused(Copy("x", "carol", 4)));
}

// An erase removes the files of an id only with the last message under it:
// a member's message under the id of another's attachment not downloaded
// yet, erased once the attachment is there, leaves the attachment.
TEST(IdIndexTest, AnEraseKeepsTheFilesOfAnIdAnotherHolds) {
  StoreFixture store;
  Store(Record("x", "g", "carol", "image", T(1)));
  Store(Record("x", "g", "bob", "text", T(2)));  // no file under "x" yet: not checked
  {
    auto [fd, err] = message::File("g", "x");
    ASSERT_FALSE(err);
    ASSERT_EQ(::write(fd.get(), "carol's", 7), 7);
  }
  Restart();
  Store(Record("e", "g", "bob", "erase", T(3)));
  EXPECT_EQ(ReadFileText(store.root() + "g/x"), "carol's");
  EXPECT_TRUE(message::Exists("g", Name(1)));
  EXPECT_FALSE(message::Exists("g", Name(2)));
  // With the last message under it, the id's files go.
  Store(Record("e2", "g", "carol", "erase", T(4)));
  EXPECT_FALSE(fs::exists(store.root() + "g/x"));
}

// Removed messages leave nothing behind: call signals that replace each
// other, and hidden messages, keep the directory and the log small.
TEST(IdIndexTest, RemovedMessagesLeaveNothing) {
  StoreFixture store;
  message::EnableOwnerRules();
  const std::string dir = store.root() + "g/";
  Store(Record("real0", "g", "carol", "real", T(1)));
  for (int i = 2; i <= 200; ++i) {
    Store(Record("real" + std::to_string(i), "g", "carol", "real", T(i), {{"prev", Name(i - 1)}}));
  }
  for (int i = 0; i < 200; ++i) {
    Store(Record("h" + std::to_string(i), "g", "carol", "text", T(1000 + 2 * i)));
    Store(Record("hide" + std::to_string(i), "g", "owner", "hide", T(1001 + 2 * i), {{"prev", Name(1000 + 2 * i)}}));
  }
  std::vector<std::string> entries = AllEntries(dir);
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](const std::string& e) { return e.find(',') != std::string::npos; }), 1);
  // 201 live messages; the log holds few lines more than them.
  const std::string log = ReadFileText(dir + ",ids");
  EXPECT_LE(std::count(log.begin(), log.end(), '\n'), 3 * 201 + 70) << log.size();
  Restart();
  EXPECT_TRUE(Refused(Copy("real200", "bob", 5000)));
}

// A log that cannot be written refuses the write rather than store a
// message that the index does not know; owners are still found from the
// messages.
TEST(IdIndexTest, AWriteThatCannotBeLoggedIsRefused) {
  StoreFixture store;
  const std::string dir = store.root() + "g/";
  Store(Record("carols", "g", "carol", "text", T(1)));
  ASSERT_EQ(::unlink((dir + ",ids").c_str()), 0);
  fs::create_directories(dir + ",ids");  // no file can take its place
  Restart();
  EXPECT_TRUE(Refused(Copy("carols", "bob", 2)));
  message::Message m = Record("later", "g", "carol", "text", T(3));
  EXPECT_FALSE(message::Write("", m).ok());
  EXPECT_FALSE(message::Exists("g", Name(3)));
}

// A log write cut short (a full disk) leaves a torn line that the next line
// appended would complete into another: "+<name> car" and "-<other>\n" read
// as the message holding id "car-<other>". The log is sealed again only once
// written whole, so that what the next process trusts names every owner.
TEST(IdIndexTest, ALogWriteCutShortIsNotSealedOver) {
  struct Unbound {
    ~Unbound() { message::internal::SetLogSpaceForTesting(-1); }
  } unbound;
  const std::string line = "+" + Name(1) + " carols\n";
  struct Case {
    const char* name;
    int64_t written;     // of the line logging the rewrite of carol's message
    bool full_at_remove;  // the disk still full when the next line is logged
  } cases[] = {
      {"nothing written", 0, false},
      {"name torn", 5, false},
      {"id torn", static_cast<int64_t>(line.size()) - 4, false},
      {"end of line missing", static_cast<int64_t>(line.size()) - 1, false},
      {"id torn, disk still full", static_cast<int64_t>(line.size()) - 4, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreFixture store;
    Store(Record("carols", "g", "carol", "text", T(1)));
    Store(Record("bobs", "g", "bob", "text", T(2)));
    message::internal::SetLogSpaceForTesting(c.written);
    EXPECT_FALSE(message::Update("g", Name(1), [](message::Message&) {}).ok());
    if (!c.full_at_remove) message::internal::SetLogSpaceForTesting(-1);
    EXPECT_TRUE(message::Remove("g", Name(2)).ok() || c.full_at_remove);
    message::internal::SetLogSpaceForTesting(-1);
    EXPECT_TRUE(Refused(Copy("carols", "bob", 3)));
    Restart();
    EXPECT_TRUE(Refused(Copy("carols", "bob", 4)));
    EXPECT_TRUE(message::Exists("g", Name(1)));
    // Once written whole and sealed the log is trusted again.
    Store(Record("later", "g", "carol", "text", T(5)));
    Restart();
    const int64_t before = message::internal::RecordReadsForTesting();
    EXPECT_TRUE(Refused(Copy("carols", "bob", 6)));
    EXPECT_LE(message::internal::RecordReadsForTesting() - before, 2);
  }
}

// A conversation indexed again from its messages whose log cannot be
// written again (a full disk) keeps the old log, which misses a message: a
// later line and seal appended to it must not make it trusted.
TEST(IdIndexTest, ALogNotWrittenAgainAfterIndexingIsNotSealedOver) {
  struct Unbound {
    ~Unbound() { message::internal::SetLogSpaceForTesting(-1); }
  } unbound;
  StoreFixture store;
  const std::string dir = store.root() + "g/";
  for (int i = 1; i <= 5; ++i) Store(Record("id" + std::to_string(i), "g", "carol", "text", T(i)));
  auto [packet, err] = message::Pack(Record("other", "g", "carol", "text", T(90)));
  WriteFileText(dir + Name(90), packet);  // by another version: not logged
  Restart();
  // Room for a line and a seal, not for the whole log.
  message::internal::SetLogSpaceForTesting(100);
  EXPECT_TRUE(Refused(Copy("other", "bob", 100)));
  Store(Record("later", "g", "carol", "text", T(6)));
  message::internal::SetLogSpaceForTesting(-1);
  Restart();
  EXPECT_TRUE(Refused(Copy("other", "bob", 101)));
}

// What an earlier version of the index left (a link per id, the mark) goes
// when the store is opened, and is never believed.
TEST(IdIndexTest, TheEarlierIndexIsRemovedAndNotBelieved) {
  StoreFixture store;
  const std::string dir = store.root() + "g/";
  Store(Record("carols", "g", "carol", "text", T(1)));
  Store(Record("bobs", "g", "bob", "text", T(2)));
  ASSERT_EQ(::symlink(Name(2).c_str(), (dir + "carols,owner").c_str()), 0);
  ASSERT_EQ(::symlink(Name(2).c_str(), (dir + "bobs,owner").c_str()), 0);
  WriteFileText(dir + ",owners", "");
  EXPECT_TRUE(Refused(Copy("carols", "bob", 3)));
  Restart();
  EXPECT_TRUE(Refused(Copy("carols", "bob", 4)));
  ASSERT_FALSE(message::Path(store.root()));
  EXPECT_EQ(AllEntries(dir), (std::vector<std::string>{",ids", Name(1), Name(2)}));
}

// Writes n texts of carol into conversation g as another program would,
// without the index, then lets this process index them once.
void StoreUnindexed(const std::string& root, const std::string& group, int n) {
  fs::create_directories(root + group);
  for (int i = 1; i <= n; ++i) {
    auto [packet, err] = message::Pack(Record("id" + std::to_string(i), group, "carol", "text", T(i)));
    WriteFileText(root + group + "/" + Name(i), packet);
  }
  message::Message copy = Copy("id1", "bob", n + 1);
  copy.Group = group;
  EXPECT_TRUE(Refused(copy));
}

// The bytes the heap holds.
size_t HeapInUse() {
  const struct mallinfo2 m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
}

// A conversation's kept index takes a few bytes a message, not the ids
// themselves: one message written into a large conversation, or a check
// there, keeps little for the rest of the run.
TEST(IdIndexTest, AKeptIndexTakesAFewBytesAMessage) {
  constexpr size_t kMessages = 20000;
  constexpr size_t kPerMessage = 40;
  struct Case {
    const char* name;
    std::function<void()> use;
  } cases[] = {
      {"a message written", [] { Store(Record("new", "g", "carol", "text", T(kMessages + 10))); }},
      {"an owner checked", [] { EXPECT_TRUE(Refused(Copy("id7", "bob", kMessages + 20))); }},
  };
  StoreFixture store;
  StoreUnindexed(store.root(), "g", kMessages);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    const size_t before = HeapInUse();
    c.use();
    const size_t after = HeapInUse();
    EXPECT_LE(after - std::min(after, before), kPerMessage * kMessages + 64 * 1024);
    EXPECT_LE(message::internal::KeptBytesForTesting(), kPerMessage * kMessages + 4096);
    EXPECT_GE(message::internal::KeptBytesForTesting(), 16 * kMessages);
  }
}

// The kept indexes together stay within their budget however large the
// conversations; one let go is loaded from its log again when needed, and
// still refuses another sender's copy after a couple of reads.
TEST(IdIndexTest, TheKeptIndexesStayWithinTheirBudget) {
  constexpr size_t kBudget = 64 * 1024;
  struct Unbound {
    ~Unbound() { message::internal::SetKeptBytesForTesting(0); }
  } unbound;
  message::internal::SetKeptBytesForTesting(kBudget);
  StoreFixture store;
  for (int c = 0; c < 6; ++c) {
    StoreUnindexed(store.root(), "c" + std::to_string(c), 3000);
    EXPECT_LE(message::internal::KeptBytesForTesting(), kBudget);
  }
  EXPECT_LT(message::internal::KeptIndexesForTesting(), 6u);
  for (int c = 0; c < 6; ++c) {
    message::Message copy = Copy("id7", "bob", 5000);
    copy.Group = "c" + std::to_string(c);
    const int64_t before = message::internal::RecordReadsForTesting();
    EXPECT_TRUE(Refused(copy));
    EXPECT_LE(message::internal::RecordReadsForTesting() - before, 2);
    EXPECT_LE(message::internal::KeptBytesForTesting(), kBudget);
  }
}

// What another process stored in a root while this one worked under
// another is seen when it comes back: a copy of another member under an id
// stored meanwhile is refused, and that member's erase leaves the
// attachment of the id.
TEST(IdIndexTest, AnotherRootAndBackSeesWhatWasStoredMeanwhile) {
  StoreFixture store;
  const std::string dir = store.root() + "g/";
  Store(Record("a1", "g", "carol", "text", T(1)));
  EXPECT_FALSE(Refused(Copy("x", "bob", 2)));  // the index is kept
  TempDir other;
  message::Path(other.Sub("messages/"));
  Store(Record("b1", "g", "dave", "text", T(1)));
  // Meanwhile another process stores carol's image "x" in the first root.
  auto [packet, err] = message::Pack(Record("x", "g", "carol", "image", T(3)));
  WriteFileText(dir + Name(3), packet);
  WriteFileText(dir + "x", "carol's");
  message::Path(store.root());
  EXPECT_TRUE(Refused(Copy("x", "bob", 4)));
  Store(Record("x", "g", "bob", "text", T(5)));  // no file named: not checked
  Store(Record("e", "g", "bob", "erase", T(6)));
  EXPECT_EQ(ReadFileText(dir + "x"), "carol's");
}

// The seal is not fooled by the directory's times: a message that another
// version stored within the same tick of a coarse clock (modelled by
// putting the directory's time back to the sealed one), or a directory
// restored with an older log and its time, is seen by the next process.
TEST(IdIndexTest, NoDirectoryTimeFoolsTheSeal) {
  struct Case {
    const char* name;
    std::function<void(const std::string& dir)> change;
  } cases[] = {
      {"another version's message in the same tick",
       [](const std::string& dir) {
         auto [packet, err] = message::Pack(Record("x", "g", "carol", "image", T(10)));
         WriteFileText(dir + Name(10), packet);
       }},
      {"an older log restored",
       [](const std::string& dir) {
         const std::string log = ReadFileText(dir + ",ids");
         Store(Record("x", "g", "carol", "image", T(10)));
         WriteFileText(dir + ",ids", log);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreFixture store;
    const std::string dir = store.root() + "g/";
    for (int i = 1; i <= 5; ++i) Store(Record("id" + std::to_string(i), "g", "carol", "text", T(i)));
    struct stat sealed;
    ASSERT_EQ(::stat(dir.c_str(), &sealed), 0);
    c.change(dir);
    WriteFileText(dir + "x", "carol's");
    const struct timespec times[2] = {sealed.st_atim, sealed.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.c_str(), times, 0), 0);
    Restart();
    EXPECT_TRUE(Refused(Copy("x", "bob", 11)));
    Store(Record("x", "g", "bob", "text", T(12)));  // no file named: not checked
    Store(Record("e", "g", "bob", "erase", T(13)));
    EXPECT_EQ(ReadFileText(dir + "x"), "carol's");
  }
}

// The process keeps the indexes of the conversations it used last, not of
// every conversation it ever wrote; one it let go is loaded from its log
// again, and still refuses another sender's copy.
TEST(IdIndexTest, OnlyTheIndexesUsedLastAreKept) {
  StoreFixture store;
  Store(Record("x", "g", "carol", "image", T(1)));
  WriteFileText(store.root() + "g/x", "attachment");
  const size_t conversations = message::internal::kKeptIndexes + 10;
  for (size_t i = 0; i < conversations; ++i) Store(Record("y", "c" + std::to_string(i), "carol", "text", T(2)));
  EXPECT_LE(message::internal::KeptIndexesForTesting(), message::internal::kKeptIndexes);
  const int64_t before = message::internal::RecordReadsForTesting();
  EXPECT_TRUE(Refused(Copy("x", "bob", 3)));
  EXPECT_LE(message::internal::RecordReadsForTesting() - before, 2);
}

// Indexing a conversation holds that conversation alone: the other
// conversations are written meanwhile, its own writes wait.
TEST(IdIndexTest, AConversationsIndexHoldsOnlyItself) {
  StoreFixture store;
  Store(Record("a1", "a", "carol", "text", T(1)));
  std::atomic<bool> other_done{false}, same_done{false};
  std::thread other, same;
  {
    message::internal::HeldIndex held(store.root() + "a/");
    other = std::thread([&] {
      Store(Record("b1", "b", "carol", "text", T(2)));
      other_done = true;
    });
    same = std::thread([&] {
      Store(Record("a2", "a", "carol", "text", T(3)));
      same_done = true;
    });
    EXPECT_TRUE(Eventually([&] { return other_done.load(); }));
    EXPECT_FALSE(same_done.load());
  }
  other.join();
  same.join();
  EXPECT_TRUE(same_done.load());
}

}  // namespace
