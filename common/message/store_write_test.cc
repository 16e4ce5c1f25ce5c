#include <fcntl.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "common/message/id_index.h"
#include "common/message/read_times.h"
#include "common/message/store.h"
#include "common/message/store_read.h"
#include "common/storage/storage.h"
#include "tests/support/store_fixture.h"

namespace {

using testing_support::Name;
using testing_support::ReadFileText;
using testing_support::Record;
using testing_support::StoreFixture;
using testing_support::T;
using testing_support::WriteFileText;
using Names = std::vector<std::string>;

namespace fs = std::filesystem;

// Stores m without a packet and expects success.
void Store(message::Message m) {
  Error err = message::Write("", m);
  ASSERT_TRUE(err.ok()) << err.text();
}

message::Message ReadStored(const StoreFixture& store, const std::string& group, int64_t n) {
  auto [m, err] = message::Read(store.root() + group + "/" + Name(n));
  EXPECT_TRUE(err.ok()) << err.text();
  return m;
}

TEST(StorePathTest, FreshStore) {
  testing_support::LogCapture log;
  testing_support::TempDir dir;
  EXPECT_TRUE(message::Path(dir.Sub("new")));
  EXPECT_EQ(message::Root(), dir.Sub("new") + "/");
  EXPECT_TRUE(fs::is_directory(dir.Sub("new")));
  fs::create_directories(dir.Sub("used/g"));
  EXPECT_FALSE(message::Path(dir.Sub("used/")));
  WriteFileText(dir.Sub("file"), "x");
  EXPECT_TRUE(message::Path(dir.Sub("file")));  // cannot be made or listed
  message::internal::ResetForTesting();
}

TEST(StoreWriteTest, ReadReceiptRaisesReadTimeAndStoresNothing) {
  StoreFixture store;
  Store(Record("r1", "g", "u", "read", T(5)));
  EXPECT_TRUE(fs::is_directory(store.root() + "g"));
  EXPECT_EQ(store.Entries("g"), Names{});
  EXPECT_EQ(message::GetReadTime("g", "u"), T(5));
}

// A receipt is never stored, so its id names no file: one that is a safe
// path component raises the read time, whatever its form; one that is not
// is refused like any other message's.
TEST(StoreWriteTest, ReadReceiptNeedsOnlyASafeId) {
  using namespace std::string_literals;
  struct Case {
    std::string id;
    bool raises;
  } cases[] = {
      {"a,b", true}, {Name(1), true}, {std::string(224, 'i'), true}, {"", false},
      {std::string(300, 'i'), false}, {"../x", false}, {"x\0"s, false}, {"..", false}, {"a\tb", false},
  };
  int64_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    StoreFixture store;
    message::Message m = Record(c.id, "g", "u", "read", T(++n));
    EXPECT_EQ(message::Write("", m).text(), c.raises ? "" : "unsafe message id");
    EXPECT_EQ(message::GetReadTime("g", "u"), c.raises ? T(n) : 0);
    EXPECT_EQ(store.Entries("g"), Names{});
  }
}

// Reading refuses records longer than kMaxRecordBytes: none is written.
TEST(StoreWriteTest, OverlongRecordIsNotStored) {
  StoreFixture store;
  message::Message m = Record("id1", "g", "u", "text", T(1), {{"u", std::string(message::kMaxRecordBytes, 'x')}});
  EXPECT_EQ(message::Write("", m).text(), "message too large");
  EXPECT_EQ(store.Entries("g"), Names{});
}

TEST(StoreWriteTest, StoresPacketOrPacksAnew) {
  StoreFixture store;
  message::Message m = Record("id1", "g", "u", "text", T(1), {{"u", "cipher"}});
  auto [packet, err] = message::Pack(m);
  ASSERT_TRUE(err.ok());
  ASSERT_TRUE(message::Write(packet + "trailing bytes", m).ok());
  EXPECT_EQ(ReadFileText(store.root() + "g/" + Name(1)), packet + "trailing bytes");
  EXPECT_EQ(ReadStored(store, "g", 1), m);

  // A shorter rewrite leaves nothing of the earlier content.
  m.body()["u"] = "c";
  Store(m);
  auto [shorter, err2] = message::Pack(m);
  EXPECT_EQ(ReadFileText(store.root() + "g/" + Name(1)), shorter);
  EXPECT_EQ(store.Entries("g"), Names{Name(1)});
}

// Conversation "g" before the purge: alice's message 1 with attachment and
// thumbnail, bob's message 2 with attachment, an unreadable entry 3, alice's
// message 9 (later than the purge at 5).
struct PurgeCase {
  const char* genre;
  const char* sender;
  bool owner_rules;
  Names left;  // besides the purge message itself
  bool alice_attachment_left;
};

TEST(StoreWriteTest, Purges) {
  const PurgeCase cases[] = {
      {"empty", "carol", false, {Name(3), Name(9)}, false},
      {"erase", "alice", false, {Name(2), Name(3), Name(9)}, false},
      {"erase", "bob", false, {Name(1), Name(3), Name(9)}, true},
      {"clear", "alice", true, {Name(3), Name(9)}, false},   // "alice" is in the store's path
      {"clear", "bob", true, {Name(1), Name(2), Name(3), Name(9)}, true},
      {"clear", "alice", false, {Name(1), Name(2), Name(3), Name(9)}, true},
      {"clear", "", true, {Name(1), Name(2), Name(3), Name(9)}, true},  // names nobody
      {"clear", "lic", true, {Name(1), Name(2), Name(3), Name(9)}, true},   // a piece of "alice"
  };
  for (const PurgeCase& c : cases) {
    SCOPED_TRACE(std::string(c.genre) + " by " + c.sender);
    StoreFixture store("alice");
    if (c.owner_rules) message::EnableOwnerRules();
    Store(Record("a1", "g", "alice", "text", T(1)));
    Store(Record("b2", "g", "bob", "text", T(2)));
    Store(Record("a9", "g", "alice", "text", T(9)));
    WriteFileText(store.root() + "g/" + Name(3), "not a packet");
    WriteFileText(store.root() + "g/a1", "attachment");
    WriteFileText(store.root() + "g/a1.thumbnail", "thumbnail");
    WriteFileText(store.root() + "g/b2", "attachment");

    Store(Record("p5", "g", c.sender, c.genre, T(5)));

    Names want = c.left;
    want.push_back(Name(5));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(store.Names("g"), want);
    EXPECT_EQ(fs::exists(store.root() + "g/a1"), c.alice_attachment_left);
    EXPECT_EQ(fs::exists(store.root() + "g/a1.thumbnail"), c.alice_attachment_left);
    bool bob_left = std::find(want.begin(), want.end(), Name(2)) != want.end();
    EXPECT_EQ(fs::exists(store.root() + "g/b2"), bob_left);
  }
}

TEST(StoreWriteTest, PurgeCountsAnAlreadyStoredOwnName) {
  StoreFixture store;
  Store(Record("x", "g", "u", "text", T(5)));
  Store(Record("e", "g", "u", "empty", T(5)));
  EXPECT_EQ(store.Names("g"), Names{Name(5)});
  EXPECT_EQ(ReadStored(store, "g", 5).Genre, "empty");
}

TEST(StoreWriteTest, DeleteRule) {
  struct Case {
    const char* old_sender;
    const char* old_genre;
    const char* error;  // "" for success
  } cases[] = {
      {"u", "text", ""},
      {"other", "text", "not message owner"},
      {"other", "real", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.old_sender) + " " + c.old_genre);
    StoreFixture store;
    Store(Record("old", "g", c.old_sender, c.old_genre, T(1), {{"u", "body"}}));
    message::Message del = Record("del", "g", "u", "delete", T(2), {{"prev", Name(1)}});
    EXPECT_EQ(message::Write("", del).text(), c.error);
    message::Message old = ReadStored(store, "g", 1);
    if (*c.error) {
      EXPECT_EQ(store.Names("g"), Names{Name(1)});
      EXPECT_EQ(old.BodyPart("delete"), nullptr);
    } else {
      EXPECT_EQ(store.Names("g"), (Names{Name(1), Name(2)}));
      ASSERT_NE(old.BodyPart("delete"), nullptr);
      EXPECT_EQ(*old.BodyPart("delete"), Name(2));
      EXPECT_EQ(*old.BodyPart("u"), "body");
    }
  }
}

TEST(StoreWriteTest, PrevThatCannotBeReadIsIgnored) {
  StoreFixture store;
  for (const char* genre : {"delete", "hide", "real"}) {
    Store(Record(genre, "g", "u", genre, T(2), {{"prev", Name(1)}}));
  }
  WriteFileText(store.root() + "g/" + Name(1), "garbage");
  Store(Record("d", "g", "u", "delete", T(3), {{"prev", Name(1)}}));
  EXPECT_EQ(ReadFileText(store.root() + "g/" + Name(1)), "garbage");
  EXPECT_EQ(store.Names("g"), (Names{Name(1), Name(2), Name(3)}));
}

// A call signal replaces only an earlier call signal of its own sender:
// another member's signal, or a message of another genre (the user's own
// included), stays, and the new signal is stored as it came.
TEST(StoreWriteTest, RealReplacesOnlyItsSendersEarlierSignal) {
  struct Case {
    const char* old_sender;
    const char* old_genre;
    bool replaced;
  } cases[] = {
      {"caller", "real", true},
      {"answerer", "real", false},
      {"owner", "real", false},
      {"caller", "text", false},
      {"owner", "text", false},
      {"owner", "image", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.old_sender) + " " + c.old_genre);
    StoreFixture store("owner");
    message::EnableOwnerRules();
    Store(Record("old", "g", c.old_sender, c.old_genre, T(1), {{"real", "offer"}, {"owner", "body"}}));
    const message::Message next =
        Record("call2", "g", "caller", "real", T(2), {{"real", "answer"}, {"prev", Name(1)}});
    auto [packet, err] = message::Pack(next);
    ASSERT_TRUE(err.ok());
    ASSERT_TRUE(message::Write(packet, next).ok());
    EXPECT_EQ(store.Names("g"), c.replaced ? Names{Name(2)} : (Names{Name(1), Name(2)}));
    EXPECT_EQ(ReadFileText(store.root() + "g/" + Name(2)), packet);
    if (!c.replaced) EXPECT_EQ(ReadStored(store, "g", 1).Sender, c.old_sender);
  }
}

TEST(StoreWriteTest, HideRemovesUnderTheOwnerRule) {
  struct Case {
    bool owner_rules;
    const char* sender;
    bool removed;
  } cases[] = {{true, "alice", true}, {true, "bob", false}, {false, "alice", false}, {true, "", false},
               {true, "lic", false},  {true, "alice/", false}, {true, "messages", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sender) + (c.owner_rules ? " rules on" : " rules off"));
    StoreFixture store("alice");
    if (c.owner_rules) message::EnableOwnerRules();
    Store(Record("m", "g", "bob", "text", T(1)));
    Store(Record("h", "g", c.sender, "hide", T(2), {{"prev", Name(1)}}));
    EXPECT_EQ(store.Names("g"), c.removed ? Names{Name(2)} : (Names{Name(1), Name(2)}));
  }
}

TEST(StoreWriteTest, ForwardedAttachmentIsCopied) {
  StoreFixture store;
  fs::create_directories(store.root() + "src");
  WriteFileText(store.root() + "src/id1", "attachment");
  WriteFileText(store.root() + "src/id1.thumbnail", "thumb");
  Store(Record("id2", "dst", "u", "image", T(1), {{"file", "src/id1"}}));
  EXPECT_EQ(ReadFileText(store.root() + "dst/id2"), "attachment");
  EXPECT_EQ(ReadFileText(store.root() + "dst/id2.thumbnail"), "thumb");

  Store(Record("id3", "dst", "u", "image", T(2), {{"file", "src/missing"}}));
  EXPECT_EQ(store.Entries("dst"), (Names{Name(1), Name(2), "id2", "id2.thumbnail"}));
}

// The copy made for a forwarded message never takes the place of a file
// that is already there: another message's attachment, thumbnail or piece.
// The owner of an id is the sender of the messages under it: also after
// such a message moved to another name; a message removed since owns
// nothing.
TEST(StoreWriteTest, IdOwnerFollowsTheMessageUnderTheId) {
  StoreFixture store;
  auto forward = [](const std::string& id, const std::string& sender) {
    return Record(id, "g", sender, "file", T(100), {{"file", "g/x"}});
  };
  Store(Record("kept", "g", "carol", "text", T(1)));
  Store(Record("moved", "g", "carol", "text", T(2)));
  ASSERT_FALSE(message::Move("g", Name(2), T(3)).err);
  Store(Record("old", "g", "carol", "text", T(4)));
  Store(Record("gone", "g", "carol", "text", T(5)));
  ASSERT_EQ(::unlink((store.root() + "g/" + Name(5)).c_str()), 0);
  struct Case {
    std::string id, sender;
    bool refused;
  } cases[] = {
      {"kept", "bob", true}, {"kept", "carol", false}, {"moved", "bob", true},
      {"old", "bob", true},  {"gone", "bob", false},   {"new", "bob", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<bool>(message::CheckIdOwner(forward(c.id, c.sender))), c.refused) << c.id << " " << c.sender;
  }
}

TEST(StoreWriteTest, ForwardedCopyNeverReplacesAFile) {
  StoreFixture store;
  fs::create_directories(store.root() + "src");
  WriteFileText(store.root() + "src/own", "forwarded");
  WriteFileText(store.root() + "src/own.thumbnail", "forwarded thumb");
  fs::create_directories(store.root() + "g");
  for (const char* name : {"v1", "v1.thumbnail", "v2.thumbnail", "v3.0"}) {
    WriteFileText(store.root() + "g/" + name, std::string("kept ") + name);
  }
  Store(Record("v1", "g", "u", "image", T(1), {{"file", "src/own"}}));
  Store(Record("v2", "g", "u", "image", T(2), {{"file", "src/own"}}));
  // An id spelling another's piece is refused before anything is copied.
  message::Message piece = Record("v3.0", "g", "u", "image", T(3), {{"file", "src/own"}});
  EXPECT_EQ(message::Write("", piece).text(), "unsafe message id");
  for (const char* name : {"v1", "v1.thumbnail", "v2.thumbnail", "v3.0"}) {
    EXPECT_EQ(ReadFileText(store.root() + "g/" + name), std::string("kept ") + name);
  }
  EXPECT_EQ(ReadFileText(store.root() + "g/v2"), "forwarded");  // a missing one is copied
  EXPECT_FALSE(fs::exists(store.root() + "g/v3.0.thumbnail"));
  EXPECT_EQ(store.Names("g"), (Names{Name(1), Name(2)}));
}

TEST(StoreWriteTest, UnsafeComponentsAreRefused) {
  using namespace std::string_literals;
  struct Case {
    message::Message m;
    const char* error;
  } cases[] = {
      {Record("i", "..", "u", "text", T(1)), "unsafe group"},
      {Record("i", "a/b", "u", "text", T(1)), "unsafe group"},
      {Record("i", "", "u", "text", T(1)), "unsafe group"},
      {Record("i", "x\0y"s, "u", "text", T(1)), "unsafe group"},
      {Record("i", "..", "u", "empty", T(9)), "unsafe group"},
      {Record("i", "..", "u", "read", T(9)), "unsafe group"},
      {Record("i", "g", "u", "hide", T(2), {{"prev", "../victim"}}), "unsafe prev name"},
      {Record("i", "g", "u", "delete", T(2), {{"prev", ".."}}), "unsafe prev name"},
      {Record("i", "g", "u", "image", T(2), {{"file", "../../secret"}}), "unsafe file path"},
      {Record("i", "g", "u", "image", T(2), {{"file", "../../etc/passwd"}}), "unsafe file path"},
      {Record("i", "g", "u", "image", T(2), {{"file", "g"}}), "unsafe file path"},
      {Record("../../stolen", "g", "u", "image", T(2), {{"file", "src/id1"}}), "unsafe message id"},
      // Names that could never be stored or acknowledged.
      {Record("i", std::string(NAME_MAX + 1, 'g'), "u", "text", T(1)), "unsafe group"},
      {Record("i", "reads", "u", "text", T(1)), "unsafe group"},
      {Record("i", ".tmp~1.1", "u", "text", T(1)), "unsafe group"},
      {Record("", "g", "u", "text", T(1)), "unsafe message id"},
      {Record("a,b", "g", "u", "text", T(1)), "unsafe message id"},
      {Record(Name(1), "g", "u", "text", T(1)), "unsafe message id"},
      {Record(Name(1), "g", "u", "image", T(2), {{"file", "src/id1"}}), "unsafe message id"},
      {Record(std::string(225, 'i'), "g", "u", "text", T(1)), "unsafe message id"},
      {Record(".tmp~1.1", "g", "u", "image", T(2), {{"file", "src/id1"}}), "unsafe message id"},
      // An id that is no single safe file name, whatever the genre.
      {Record("../../stolen", "g", "u", "text", T(1)), "unsafe message id"},
      {Record("../../../stolen\0"s, "g", "u", "text", T(1)), "unsafe message id"},
      {Record("id1\0"s, "g", "u", "real", T(1)), "unsafe message id"},
      {Record("./id1", "g", "u", "erase", T(9)), "unsafe message id"},
      {Record("..", "g", "u", "read", T(1)), "unsafe message id"},
      {Record("a\nb", "g", "u", "hide", T(2), {{"prev", Name(1)}}), "unsafe message id"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.m.Group + " " + c.m.Genre + " " + c.m.ID);
    StoreFixture store;  // root: base/owner/messages/
    message::EnableOwnerRules();
    std::string secret = store.base().Sub("owner/secret");
    std::string victim = store.root() + "victim";
    WriteFileText(secret, "keep");
    fs::create_directories(store.root() + "src");
    WriteFileText(store.root() + "src/id1", "attachment");
    auto [packet, perr] = message::Pack(Record("v", "x", "u", "text", T(1)));
    WriteFileText(victim, packet);
    auto before = store.Entries("");

    EXPECT_EQ(message::Write("", c.m).text(), c.error);

    EXPECT_EQ(ReadFileText(secret), "keep");
    EXPECT_EQ(ReadFileText(victim), packet);
    EXPECT_EQ(store.Entries(""), before);
    EXPECT_EQ(store.Entries("src"), Names{"id1"});
    EXPECT_FALSE(fs::exists(store.base().Sub("stolen")));
    EXPECT_EQ(message::GetReadTime("..", "u"), 0);
  }
}

TEST(StoreWriteTest, StorableNamesAtTheLimits) {
  StoreFixture store;
  Store(Record("i", std::string(NAME_MAX, 'g'), "u", "text", T(1)));
  Store(Record(std::string(224, 'i'), "g", "u", "text", T(1)));
  Store(Record(std::string(18, '1'), "g", "u", "text", T(2)));
  Store(Record(std::string(20, '1'), "g", "u", "text", T(3)));
  Store(Record("reads", "g", "u", "text", T(4)));
  EXPECT_EQ(store.Names("g"), (Names{Name(1), Name(2), Name(3), Name(4)}));
}

TEST(StoreWriteTest, PurgeNeverTakesAMessageForAnAttachment) {
  // A message stored before ids of the form of a message name were refused:
  // its "attachment" would be the message stored under that name.
  StoreFixture store;
  Store(Record("a9", "g", "alice", "text", T(9)));
  auto [packet, err] = message::Pack(Record(Name(9), "g", "bob", "text", T(1)));
  ASSERT_FALSE(err);
  WriteFileText(store.root() + "g/" + Name(1), packet);
  Store(Record("e5", "g", "bob", "erase", T(5)));
  EXPECT_EQ(store.Names("g"), (Names{Name(5), Name(9)}));
}

// A message that an earlier version stored under an id spelling another
// id's file names (its thumbnail, a piece, a partial download) names no
// file: its sender's "erase" removes it and leaves those files.
TEST(StoreWriteTest, PurgeNeverRemovesAnotherIdsFiles) {
  StoreFixture store("alice");
  Store(Record("v", "g", "carol", "image", T(1)));
  Store(Record("u", "g", "alice", "image", T(2)));
  const char* files[] = {"v.thumbnail", "v.0", "v.thumbnail.0", "v.downloading", "u.thumbnail", "u.1"};
  int64_t n = 10;
  for (const char* file : files) {
    WriteFileText(store.root() + "g/" + file, std::string("kept ") + file);
    auto [packet, err] = message::Pack(Record(file, "g", "bob", "image", T(n)));
    ASSERT_FALSE(err);
    WriteFileText(store.root() + "g/" + Name(n++), packet);
  }
  Store(Record("e", "g", "bob", "erase", T(50)));
  EXPECT_EQ(store.Names("g"), (Names{Name(1), Name(2), Name(50)}));
  for (const char* file : files) EXPECT_EQ(ReadFileText(store.root() + "g/" + file), std::string("kept ") + file);
}

// Ids with a "." are stored unless a part after a "." is a suffix the
// store makes names with.
TEST(StoreWriteTest, OnlyIdsSpellingDerivedNamesAreRefused) {
  StoreFixture store;
  struct Case {
    const char* id;
    bool refused;
  } cases[] = {
      {"a.b", false},         {"v.thumbnails", false}, {"v.0x", false},        {"v.", false},
      {"v..x", false},        {"thumbnail", false},    {"0.v", false},         {"v.thumbnail", true},
      {"v.7", true},          {"v.-1", true},          {"v.x.0", true},        {"v.downloading", true},
      {"v.joining.x", true},  {".thumbnail", true},    {"v.thumbnail.x", true}, {"v..0", true},
  };
  int64_t n = 1;
  for (const Case& c : cases) {
    message::Message m = Record(c.id, "g", "u", "text", T(n++));
    EXPECT_EQ(message::Write("", m).text(), c.refused ? "unsafe message id" : "") << c.id;
    EXPECT_EQ(static_cast<bool>(message::CheckId(c.id)), c.refused) << c.id;
  }
}

// A message whose name and packed time differ (a move killed between its
// rename and its rewrite) is written back under the name it was read from,
// with that name's time: one copy, never a second under the packed time.
TEST(StoreWriteTest, UpdateWritesUnderTheNameItRead) {
  StoreFixture store;
  auto [packet, err] = message::Pack(Record("m", "g", "u", "text", T(1), {{"u", "body"}}));
  ASSERT_FALSE(err);
  fs::create_directories(store.root() + "g");
  WriteFileText(store.root() + "g/" + Name(2), packet);
  ASSERT_TRUE(message::Update("g", Name(2), [](message::Message& m) { m.Meta = "changed"; }).ok());
  EXPECT_EQ(store.Names("g"), Names{Name(2)});
  message::Message m = ReadStored(store, "g", 2);
  EXPECT_EQ(m.Time, T(2));
  EXPECT_EQ(m.Meta, "changed");
  EXPECT_EQ(*m.BodyPart("u"), "body");
  // Only a message is rewritten.
  WriteFileText(store.root() + "g/m", packet);
  EXPECT_EQ(message::Update("g", "m", [](message::Message&) {}).text(), "unsafe name");
  EXPECT_EQ(ReadFileText(store.root() + "g/m"), packet);
  EXPECT_EQ(store.Names("g"), Names{Name(2)});
}

// Takes every free descriptor under a lowered limit: opening fails with
// EMFILE until it ends.
class NoFreeDescriptors {
 public:
  NoFreeDescriptors() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    low.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 1024);
    ::setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held_.push_back(fd);
  }
  ~NoFreeDescriptors() {
    for (int fd : held_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  std::vector<int> held_;
};

// Whose an id is cannot be told while descriptors are short, whether the
// conversation's index is in memory or must be read or built again: the
// check says so, rather than that the id is another's, and tells once the
// descriptors are back.
TEST(StoreWriteTest, IdOwnerIsNotKnownWhileDescriptorsAreShort) {
  StoreFixture store;
  Store(Record("v", "g", "carol", "file", T(1)));
  WriteFileText(store.root() + "g/v", "carol's attachment");
  const message::Message same = Record("v", "g", "carol", "file", T(2), {{"file", "g/v"}});
  const message::Message other = Record("v", "g", "bob", "file", T(3), {{"file", "g/v"}});
  for (bool kept : {true, false}) {
    SCOPED_TRACE(kept ? "index in memory" : "index read again");
    if (!kept) message::internal::ResetIndexesForTesting();
    Error same_err, other_err;
    {
      NoFreeDescriptors short_of_them;
      same_err = message::CheckIdOwner(same);
      other_err = message::CheckIdOwner(other);
    }
    EXPECT_EQ(same_err.text(), message::kOwnerUnknown);
    EXPECT_EQ(other_err.text(), message::kOwnerUnknown);
  }
  EXPECT_TRUE(message::CheckIdOwner(same).ok());
  EXPECT_EQ(message::CheckIdOwner(other).text(), "unsafe message id");
}

// An index built again while a message cannot be opened would leave that
// message's id without an owner: the build fails, and the owner is not
// known until it can be opened.
TEST(StoreWriteTest, IdOwnerIsNotKnownWhileAMessageCannotBeOpened) {
  StoreFixture store;
  Store(Record("v", "g", "carol", "file", T(1)));
  WriteFileText(store.root() + "g/v", "carol's attachment");
  const std::string path = store.root() + "g/" + Name(1);
  const std::string saved = ReadFileText(path);
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::symlink(Name(1).c_str(), path.c_str()), 0);  // cannot be opened (a loop)
  message::internal::ResetIndexesForTesting();
  const message::Message other = Record("v", "g", "bob", "file", T(3), {{"file", "g/v"}});
  EXPECT_EQ(message::CheckIdOwner(other).text(), message::kOwnerUnknown);
  ASSERT_EQ(::unlink(path.c_str()), 0);
  WriteFileText(path, saved);
  EXPECT_EQ(message::CheckIdOwner(other).text(), "unsafe message id");
}

TEST(StorePathTest, StaleTemporariesAreRemovedWhenTheStoreOpens) {
  testing_support::LogCapture log;
  testing_support::TempDir dir;
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  const std::string stale = ".tmp~" + std::to_string(child) + ".0";
  for (const char* sub : {"m/g", "root/favorite/0", "root/note/1"}) fs::create_directories(dir.Sub(sub));
  for (const char* sub : {"m/", "m/g/", "root/", "root/favorite/0/", "root/note/1/"}) {
    WriteFileText(dir.Sub(sub + stale), "half");
  }
  WriteFileText(dir.Sub("m/g/keep"), "x");
  message::Path(dir.Sub("m"));
  storage::Path(dir.Sub("root"));
  for (const char* sub : {"m/", "m/g/", "root/", "root/favorite/0/", "root/note/1/"}) {
    EXPECT_FALSE(fs::exists(dir.Sub(sub + stale))) << sub;
  }
  EXPECT_TRUE(fs::exists(dir.Sub("m/g/keep")));
  message::internal::ResetForTesting();
  storage::internal::ResetForTesting();
}

TEST(StoreWriteTest, FailedRewriteKeepsOldMessage) {
  StoreFixture store;
  Store(Record("old", "g", "u", "text", T(1), {{"u", std::string(100, 'x')}}));
  std::string path = store.root() + "g/" + Name(1);
  std::string before = ReadFileText(path);
  Error err;
  {
    // The rewrite with the "delete" part is larger than the file may grow.
    testing_support::FileSizeLimit limit(before.size());
    message::Message del = Record("d", "g", "u", "delete", T(2), {{"prev", Name(1)}});
    err = message::Write("", del);
  }
  EXPECT_EQ(err.text(), "write " + path + ": file too large");
  EXPECT_EQ(ReadFileText(path), before);
  EXPECT_EQ(store.Entries("g"), Names{Name(1)});  // no temporary file, no "delete" stored
}

TEST(StoreWriteTest, NothingBeforeTheStoreIsSet) {
  testing_support::LogCapture log;
  message::Message m = Record("i", "g", "u", "text", T(1));
  EXPECT_EQ(message::Write("", m).text(), "message store not set");
  EXPECT_FALSE(fs::exists("g"));
}

}  // namespace
