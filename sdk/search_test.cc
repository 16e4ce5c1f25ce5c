#include "sdk/search.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "common/message/store.h"
#include "sdk/result.h"
#include "sdk/search_examiners.h"
#include "sdk/session_values.h"
#include "sdk/task.h"
#include "tests/support/engine_store.h"
#include "tests/support/receive_fixture.h"

namespace sdk {
namespace {

using nlohmann::json;
using testing_support::Encrypted;
using testing_support::Eventually;
using testing_support::Name;
using testing_support::Plain;
using testing_support::Store;
using testing_support::T;

const std::string kG1 = "11111111-1111-4111-8111-111111111111";
const std::string kG2 = "22222222-2222-4222-8222-222222222222";
const std::string kUnknown = "33333333-3333-4333-8333-333333333333";
const std::string kBob = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
const std::string kCarol = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";
const std::vector<std::string> kFour = {kG1, kG2, "44444444-4444-4444-8444-444444444444",
                                        "55555555-5555-4555-8555-555555555555"};

// The note contents the lookups hand out, by group (or collection) and name.
std::map<std::string, std::string>& noteContents() {
  static std::map<std::string, std::string> contents;
  return contents;
}
std::string MessageContent(const std::string& group, const std::string& name) {
  auto it = noteContents().find(group + "/" + name);
  return it == noteContents().end() ? "" : it->second;
}
std::string CollectionContent(const std::string& parallel, const std::string& name) {
  return MessageContent("note/" + parallel, name);
}

// The result of task id, once it is there.
std::string Collect(const std::string& id) {
  std::string result;
  EXPECT_TRUE(Eventually([&] { return !(result = Async(id)).empty(); }));
  return result;
}

class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setGroupMembers(std::make_shared<GroupTable>(
        GroupTable{{kG1, {"alice", kBob}}, {kG2, {"alice", kCarol}}, {"short", {"alice"}}}));
  }
  void TearDown() override {
    setGroupMembers(std::make_shared<GroupTable>());
    setNoteContentLookups(nullptr, nullptr);
    noteContents().clear();
  }

  // Stores a message from sender to alice and the sender.
  void Put(const std::string& group, const std::string& sender, const std::string& genre, int64_t n,
           const json& body) {
    auto m = Encrypted(group, sender, genre, T(n), body, {"alice", sender});
    m.ID = group.substr(0, 2) + "-" + std::to_string(n);
    Store(m);
  }

  // Runs a search to its end; returns the ids found, in result order, and
  // checks the result against Searching and the progress.
  std::vector<std::string> Ids(const std::string& genres, const std::string& word,
                               const std::string& group = "", const std::string& sender = "",
                               const std::string& from = "", const std::string& to = "") {
    std::string id = newTaskId();
    std::string result = search(id, genres, word, group, sender, from, to);
    EXPECT_EQ(Progress(kSearchScope, id), "100");
    json parsed = json::parse(result);
    EXPECT_EQ(parsed["code"], 0) << result;
    EXPECT_EQ(parsed["data"], json::parse(Searching())["data"]);
    std::vector<std::string> ids;
    for (const auto& view : parsed["data"]) ids.push_back(view["id"]);
    return ids;
  }

  testing_support::EngineStore store_{"alice"};
};

using IdList = std::vector<std::string>;

TEST_F(SearchTest, NothingToSearch) {
  Put(kG1, kBob, "text", 1, {{"text", "hello"}});
  std::string id = newTaskId();
  EXPECT_EQ(search(id, "", "", "", "", "", ""), "[]");
  EXPECT_EQ(Progress(kSearchScope, id), "100");
  EXPECT_EQ(Searching(), R"({"code":0,"data":[]})");
}

TEST_F(SearchTest, SearchingBeforeAnySearchIsEmpty) {
  // The latest search of an earlier test may have found something: start one that finds nothing.
  EXPECT_EQ(search(newTaskId(), "", "", "", "", "", ""), "[]");
  EXPECT_EQ(Searching(), R"({"code":0,"data":[]})");
}

TEST_F(SearchTest, GenresIgnoreTheWordAndBoundsAreInclusive) {
  for (int n = 1; n <= 5; ++n) Put(kG1, kBob, "image", n, {{"name", "p.png"}});
  Put(kG1, kBob, "text", 6, {{"text", "image"}});
  EXPECT_EQ(Ids("image", "no such word"), (IdList{"11-5", "11-4", "11-3", "11-2", "11-1"}));
  EXPECT_EQ(Ids("image", "", "", "", Name(2), Name(4)), (IdList{"11-4", "11-3", "11-2"}));
  EXPECT_EQ(Ids("text,image", "", "", "", Name(5)), (IdList{"11-6", "11-5"}));
  EXPECT_EQ(Ids("image", "", "", "", "", Name(1)), (IdList{"11-1"}));
}

TEST_F(SearchTest, ConversationAndSenderFilters) {
  Put(kG1, kBob, "text", 1, {{"text", "word"}});
  Put(kG2, kCarol, "text", 2, {{"text", "word"}});
  Put(kUnknown, kBob, "text", 3, {{"text", "word"}});  // not a known conversation
  Put("short", kBob, "text", 4, {{"text", "word"}});   // not a conversation id
  auto sorted = [](IdList ids) { return std::set<std::string>(ids.begin(), ids.end()); };
  std::set<std::string> both = {"11-1", "22-2"};
  EXPECT_EQ(sorted(Ids("", "word")), both);
  EXPECT_EQ(Ids("", "word", kG1), IdList{"11-1"});
  EXPECT_EQ(sorted(Ids("", "word", "not-36")), both);
  EXPECT_EQ(sorted(Ids("", "word", "", kCarol)), std::set<std::string>{"22-2"});
  EXPECT_EQ(sorted(Ids("", "word", "", "bob")), both);  // not 36 characters: no filter
  EXPECT_EQ(Ids("", "word", kG2, kBob), IdList{});
}

TEST_F(SearchTest, WordsByGenre) {
  Put(kG1, kBob, "text", 1, {{"text", "Hello world"}});
  Put(kG1, kBob, "file", 2, {{"fileName", "report-2026.pdf"}, {"name", "word"}});
  Put(kG1, kBob, "quote", 3, {{"text", "quoting you"}, {"time", Name(1)}});
  Put(kG1, kBob, "note", 4, {{"subject", "groceries"}});
  Put(kG1, kBob, "card", 5, {{"nick", "Hello"}});
  struct Case {
    std::string word;
    IdList want;
  } cases[] = {
      {"Hello", {"11-1"}},       // a card's fields are not searched
      {"hello", {}},             // case-sensitive
      {"llo wo", {"11-1"}},      // part of a word
      {"report", {"11-2"}},      // file by "fileName"
      {"word", {}},              // ... not by other members
      {"quoting", {"11-3"}},     // quote by its own text
      {"grocer", {"11-4"}},      // note by subject
  };
  for (const auto& c : cases) EXPECT_EQ(Ids("", c.word), c.want) << c.word;
}

TEST_F(SearchTest, RecalledMessageIsNeverFound) {
  Put(kG1, kBob, "text", 1, {{"text", "secret plan"}});
  Store(Plain(kG1, kBob, "delete", T(2), {{"prev", Name(1)}}));
  EXPECT_EQ(Ids("", "plan"), IdList{});
  EXPECT_EQ(Ids("text", ""), IdList{});
}

TEST_F(SearchTest, RobotByItsRawText) {
  Store(Plain(kG1, "robot", "robot", T(1), {{"robot", R"({"title":"Build passed"})"}}));
  Store(Plain(kG1, "robot", "robot", T(2), {{"robot", R"(["title"])"}}));  // not an object
  EXPECT_EQ(Ids("", "title"), IdList{kG1 + "-robot-" + Name(1)});
  EXPECT_EQ(Ids("", "passed"), IdList{kG1 + "-robot-" + Name(1)});
}

TEST_F(SearchTest, NoteContentWithoutTags) {
  Put(kG1, kBob, "note", 1, {{"subject", "list"}});
  Put(kG1, kBob, "note", 2, {{"other", "no subject"}});
  noteContents()[kG1 + "/" + Name(1)] = "<p>bread and mi<b>lk</b></p><span class=\"hidden\">";
  noteContents()[kG1 + "/" + Name(2)] = "milk";
  EXPECT_EQ(Ids("", "milk"), IdList{});  // no lookups yet: subject only
  setNoteContentLookups(MessageContent, CollectionContent);
  EXPECT_EQ(Ids("", "milk"), IdList{"11-1"});   // joined across a tag; no subject: never found
  EXPECT_EQ(Ids("", "hidden"), IdList{});       // only inside a tag
  EXPECT_EQ(Ids("", "bread"), IdList{"11-1"});
}

TEST_F(SearchTest, SearchWordInNoteCollections) {
  setNoteContentLookups(MessageContent, CollectionContent);
  noteContents()["note/1/" + Name(1)] = "a <i>secret</i> recipe";
  auto note = [] { return Encrypted("g", "alice", "note", T(1), {{"subject", "s"}}, {"alice"}); };
  std::string root = store_.root();
  auto m = note();
  EXPECT_TRUE(searchWord(m, "secret", root + "note/1/").has_value());
  m = note();
  EXPECT_FALSE(searchWord(m, "secret", root + "note/0/").has_value());
  m = note();
  EXPECT_FALSE(searchWord(m, "secret", root + "favorite/").has_value());
  m = note();
  auto body = searchWord(m, "s", root + "note/1/");
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ((*body)["note"]["path"], root + "note/1/" + m.ID);
}

TEST_F(SearchTest, SearchWordNeedsTheUsersPart) {
  auto m = Encrypted(kG1, kBob, "text", T(1), {{"text", "hi"}}, {kBob});
  EXPECT_FALSE(searchWord(m, "hi", "").has_value());
}

TEST_F(SearchTest, CancelKeepsTheHitsFound) {
  // Newest first: a hit, eight misses, then a note whose content lookup
  // cancels the search, then an older hit.
  Put(kG1, kBob, "text", 20, {{"text", "match"}});
  for (int n = 12; n < 20; ++n) Put(kG1, kBob, "text", n, {{"text", "miss"}});
  Put(kG1, kBob, "note", 11, {{"subject", "s"}});
  Put(kG1, kBob, "text", 10, {{"text", "match"}});
  static std::string id;
  setNoteContentLookups(
      [](const std::string&, const std::string&) {
        Cancel(kSearchScope, id);
        return std::string();
      },
      nullptr);
  for (size_t threads : {1, 0}) {
    internal::SetSearchThreadsForTesting(threads);
    id = newTaskId();
    EXPECT_EQ(search(id, "", "match", "", "", "", ""), "[]");
    EXPECT_EQ(Progress(kSearchScope, id), "100");
    json found = json::parse(Searching())["data"];
    if (threads == 1) {
      // On one thread the entries are examined in order: the newer hit is
      // listed before the note cancels.
      ASSERT_EQ(found.size(), 1u);
    } else {
      // Other threads may reach the note first; nothing after it is listed.
      ASSERT_LE(found.size(), 1u);
    }
    if (!found.empty()) {
      EXPECT_EQ(found[0]["id"], "11-20");
    }
  }
  internal::SetSearchThreadsForTesting(0);
}

TEST_F(SearchTest, EachSearchKeepsItsOwnResults) {
  Put(kG1, kBob, "text", 1, {{"text", "alpha"}});
  Put(kG1, kBob, "text", 2, {{"text", "beta"}});
  std::string first = Search("", "alpha", "", "", "", "");
  std::string second = Search("", "beta", "", "", "", "");
  json a = json::parse(Collect(first)), b = json::parse(Collect(second));
  ASSERT_EQ(a["data"].size(), 1u);
  EXPECT_EQ(a["data"][0]["id"], "11-1");
  ASSERT_EQ(b["data"].size(), 1u);
  EXPECT_EQ(b["data"][0]["id"], "11-2");
}

TEST_F(SearchTest, ManyMessagesInListOrder) {
  // More entries than the workers claim at once, over two conversations.
  for (int n = 0; n < 100; ++n) Put(n % 2 ? kG1 : kG2, n % 2 ? kBob : kCarol, "text", n, {{"text", "x"}});
  // Conversations in the order of their ids, each newest first.
  IdList want;
  for (int n = 99; n >= 0; n -= 2) want.push_back("11-" + std::to_string(n));
  for (int n = 98; n >= 0; n -= 2) want.push_back("22-" + std::to_string(n));
  for (size_t threads : {1, 3, 0}) {
    internal::SetSearchThreadsForTesting(threads);
    EXPECT_EQ(Ids("", "x"), want) << threads;
  }
  internal::SetSearchThreadsForTesting(0);
}

TEST_F(SearchTest, ACancelledSearchListsNoConversation) {
  for (int n = 0; n < 20; ++n) Put(kG1, kBob, "text", n, {{"text", "x"}});
  internal::ResetSearchPeaksForTesting();
  std::string id = newTaskId();
  Cancel(kSearchScope, id);
  EXPECT_EQ(search(id, "", "x", "", "", "", ""), "[]");
  EXPECT_EQ(Progress(kSearchScope, id), "100");
  EXPECT_EQ(internal::SearchPeaksForTesting().entries, 0u);
}

TEST_F(SearchTest, HoldsTheEntriesOfTheConversationExaminedAndThoseListedAhead) {
  // Four conversations of 600 entries (not messages: skipped at once).
  constexpr size_t kEach = 600;
  auto members = std::make_shared<GroupTable>();
  for (const auto& g : kFour) {
    (*members)[g] = {"alice", kBob};
    std::filesystem::create_directories(message::Root() + g);
    for (size_t n = 0; n < kEach; ++n) std::ofstream(message::Root() + g + "/entry-" + std::to_string(n));
  }
  setGroupMembers(members);
  internal::ResetSearchPeaksForTesting();
  EXPECT_EQ(Ids("", "x").size(), 0u);
  // The one examined, and after it whole conversations up to kSearchAhead entries.
  EXPECT_LE(internal::SearchPeaksForTesting().entries, kEach + kSearchAhead + kEach - 1);
  EXPECT_LT(internal::SearchPeaksForTesting().entries, kFour.size() * kEach);
}

// Lowers the limit on open files to the lowest descriptor free: no file or
// directory can be opened until the limit returned is set again.
rlimit LeaveNoDescriptor() {
  rlimit old{};
  ::getrlimit(RLIMIT_NOFILE, &old);
  const int lowest = ::dup(0);
  if (lowest >= 0) ::close(lowest);
  rlimit none = old;
  none.rlim_cur = lowest >= 0 ? static_cast<rlim_t>(lowest) : 0;
  ::setrlimit(RLIMIT_NOFILE, &none);
  return old;
}

// No descriptor left for the object's life.
class NoDescriptorLeft {
 public:
  NoDescriptorLeft() : old_(LeaveNoDescriptor()) {}
  ~NoDescriptorLeft() { ::setrlimit(RLIMIT_NOFILE, &old_); }
  NoDescriptorLeft(const NoDescriptorLeft&) = delete;
  NoDescriptorLeft& operator=(const NoDescriptorLeft&) = delete;

 private:
  rlimit old_{};
};

// The code of a search's result; 0 for a success, -1 for no result object
// ("[]").
int64_t CodeOf(const std::string& result) {
  json parsed = json::parse(result, nullptr, false);
  return parsed.is_object() && parsed.contains("code") ? parsed["code"].get<int64_t>() : -1;
}

// Out of descriptors, a search of a store where 30 messages match cannot
// list it: it fails, neither finding nothing nor reading as cancelled; once
// descriptors are there again, all 30 are found.
TEST_F(SearchTest, OutOfDescriptorsTheSearchFails) {
  for (int n = 0; n < 30; ++n) Put(kG1, kBob, "text", n, {{"text", "match"}});
  const std::string id = newTaskId();
  std::string result;
  {
    NoDescriptorLeft none;
    result = search(id, "", "match", "", "", "", "");
  }
  EXPECT_EQ(CodeOf(result), kStoreFailure) << result;
  EXPECT_NE(result.find("too many open files"), std::string::npos) << result;
  EXPECT_EQ(Progress(kSearchScope, id), "100");
  EXPECT_EQ(Ids("", "match").size(), 30u);
}

// The listing of the store, or of a conversation when it is counted or
// when it is examined, that fails ends the search with that failure: not
// with what the conversations listed before it gave. A conversation removed
// since the store was listed has nothing to be found.
struct ListingFailure {
  const char* label;
  std::string dir;  // under the store's messages; "" for the store itself
  int nth;          // the listing of dir that fails
  int err;
};
std::atomic<const ListingFailure*> failing{nullptr};
std::atomic<int> listings{0};

int FailListing(const std::string& dir) {
  const ListingFailure* f = failing.load();
  if (!f || dir != message::Root() + f->dir) return 0;
  return ++listings == f->nth ? f->err : 0;
}

TEST_F(SearchTest, AFailedListingFailsTheSearch) {
  for (int n = 0; n < 3; ++n) {
    Put(kG1, kBob, "text", n, {{"text", "match"}});
    Put(kG2, kCarol, "text", 10 + n, {{"text", "match"}});
  }
  const ListingFailure cases[] = {
      {"the store", "", 1, EMFILE},
      {"a conversation counted", kG2, 1, EMFILE},
      {"a conversation examined", kG2, 2, ENOMEM},
      {"a conversation removed meanwhile", kG2, 2, ENOENT},
  };
  internal::SetListingFaultForTesting(FailListing);
  for (const ListingFailure& c : cases) {
    failing.store(&c);
    listings.store(0);
    const std::string id = newTaskId();
    const std::string result = search(id, "", "match", "", "", "", "");
    EXPECT_EQ(listings.load(), c.nth) << c.label;
    EXPECT_EQ(Progress(kSearchScope, id), "100") << c.label;
    if (c.err == ENOENT) {
      EXPECT_EQ(CodeOf(result), 0) << c.label << ": " << result;
      EXPECT_EQ(json::parse(result)["data"].size(), 3u) << c.label;
      continue;
    }
    EXPECT_EQ(CodeOf(result), kStoreFailure) << c.label << ": " << result;
    EXPECT_NE(result.find(message::Root() + c.dir + ": "), std::string::npos) << c.label << ": " << result;
  }
  failing.store(nullptr);
  internal::SetListingFaultForTesting(nullptr);
  EXPECT_EQ(Ids("", "match").size(), 6u);
}

// Out of descriptors after the conversations were listed, the messages
// cannot be read: the search fails rather than answer as if they did not
// match. (The listing of the second conversation, done ahead of examining
// the first, finds it gone and takes the last descriptors.)
rlimit descriptorsBefore{};
int TakeTheDescriptorsAtTheSecond(const std::string& dir) {
  if (dir != message::Root() + kG2 || ++listings != 2) return 0;
  descriptorsBefore = LeaveNoDescriptor();
  return ENOENT;
}

TEST_F(SearchTest, MessagesThatCannotBeReadForWantOfDescriptorsFailTheSearch) {
  for (int n = 0; n < 3; ++n) {
    Put(kG1, kBob, "text", n, {{"text", "match"}});
    Put(kG2, kCarol, "text", 10 + n, {{"text", "match"}});
  }
  internal::SetSearchThreadsForTesting(1);  // examined once the second is listed
  listings.store(0);
  internal::SetListingFaultForTesting(TakeTheDescriptorsAtTheSecond);
  const std::string result = search(newTaskId(), "", "match", "", "", "", "");
  internal::SetListingFaultForTesting(nullptr);
  internal::SetSearchThreadsForTesting(0);
  if (listings.load() >= 2) ::setrlimit(RLIMIT_NOFILE, &descriptorsBefore);
  ASSERT_EQ(listings.load(), 2);
  EXPECT_EQ(CodeOf(result), kStoreFailure) << result;
  EXPECT_NE(result.find("too many open files"), std::string::npos) << result;
  EXPECT_EQ(Ids("", "match").size(), 6u);
}

// Holds every caller until callers for `count` distinct keys have arrived
// (or a deadline has passed, which the test then reports).
class Meeting {
 public:
  explicit Meeting(size_t count) : count_(count) {}
  void Arrive(const std::string& key) {
    std::unique_lock<std::mutex> hold(mu_);
    keys_.insert(key);
    if (keys_.size() >= count_) met_.notify_all();
    if (!met_.wait_for(hold, std::chrono::seconds(10), [&] { return keys_.size() >= count_; })) missed_ = true;
  }
  bool Missed() {
    std::lock_guard<std::mutex> hold(mu_);
    return missed_;
  }

 private:
  std::mutex mu_;
  std::condition_variable met_;
  const size_t count_;
  std::set<std::string> keys_;
  bool missed_ = false;
};

TEST_F(SearchTest, ConcurrentSearchesShareTheHelperThreads) {
  // One search per conversation of notes, whose content lookup holds each
  // examiner until every search is examining at once.
  const std::vector<std::string>& groups = kFour;
  auto members = std::make_shared<GroupTable>();
  for (const auto& g : groups) {
    (*members)[g] = {"alice", kBob};
    for (int n = 0; n < 40; ++n) Put(g, kBob, "note", n, {{"subject", "s"}});
  }
  setGroupMembers(members);
  static Meeting* meeting = nullptr;
  Meeting met(groups.size());
  meeting = &met;
  setNoteContentLookups(
      [](const std::string& group, const std::string&) {
        meeting->Arrive(group);
        return std::string("x");
      },
      nullptr);
  internal::SetSearchThreadsForTesting(3);
  internal::ResetSearchPeaksForTesting();
  std::vector<std::thread> searches;
  std::vector<size_t> found(groups.size());
  for (size_t i = 0; i < groups.size(); ++i) {
    searches.emplace_back([&, i] {
      found[i] = json::parse(search(newTaskId(), "", "x", groups[i], "", "", ""))["data"].size();
    });
  }
  for (auto& s : searches) s.join();
  internal::SetSearchThreadsForTesting(0);
  EXPECT_FALSE(met.Missed());
  for (size_t n : found) EXPECT_EQ(n, 40u);
  // Three threads in all: each search's own and two helpers shared by all.
  EXPECT_LE(internal::SearchPeaksForTesting().helpers, 2u);
}

}  // namespace
}  // namespace sdk
