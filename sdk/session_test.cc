/*
 * Tests how Init, Offline, Hibernate, status and Groups change the session's global values and
 * what they ask the fake server. The fixture swaps the sleep for a recorder, so retry pauses are
 * counted instead of waited out. It also swaps key derivation for one that answers "pk(seed)" and
 * records each seed. Each test starts and ends with a session reset, and ends with a check that
 * the fake server logged no problems.
 */
#include "sdk/session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <mutex>
#include <utility>

#include <gtest/gtest.h>

#include "common/crypto/ecc.h"
#include "common/crypto/key.h"
#include "common/logger/logger.h"
#include "common/storage/storage.h"
#include "sdk/newer.h"
#include "sdk/putting.h"
#include "sdk/clock.h"
#include "tests/support/fake_server.h"
#include "tests/support/temp_dir.h"

namespace sdk {
namespace {

using std::chrono::nanoseconds;

// Follows symlinks; a failing stat counts as "not a directory", so a missing path gives false.
bool IsDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Builds a server reply body; Reply(102) gives {"code":102,"data":"","message":"m102"}, and
// Reply(0, "u1") carries "u1" as data.
std::string Reply(int code, const std::string& data = "") {
  return R"({"code":)" + std::to_string(code) + R"(,"data":")" + data + R"(","message":"m)" +
         std::to_string(code) + R"("})";
}

class SessionTest : public ::testing::Test {
 protected:
  // The session is reset before the hooks are set, so nothing from an earlier test's login leaks
  // in.
  void SetUp() override {
    internal::ResetSessionForTesting();
    server_.AddUser("tok", "u1");
    internal::SetSleepForTesting([this](nanoseconds d) {
      std::lock_guard lock(mu_);
      pauses_.push_back(d);
    });
    internal::SetDeriveForTesting([this](const std::string& seed) {
      std::lock_guard lock(mu_);
      derived_.push_back(seed);
      return Result<std::string>{"pk(" + seed + ")", {}};
    });
  }
  void TearDown() override {
    // gtest evaluates the streamed text only when the check fails, so front() is reached only on a
    // non-empty list.
    EXPECT_TRUE(server_.Problems().empty()) << server_.Problems().front();
    internal::SetSleepForTesting(nullptr);
    internal::SetDeriveForTesting(nullptr);
    internal::SetClockForTesting(nullptr, nullptr);
    logger::internal::ResetForTesting();
    internal::ResetSessionForTesting();
  }

  // Every login of the fixture goes under dir_/data with the mobile flag "false", the value the
  // "online" form carries.
  std::string Login(const std::string& user = "u1", const std::string& token = "tok") {
    return Init(dir_.path() + "/data", server_.url(), user, token, "false");
  }
  std::vector<nanoseconds> Pauses() {
    std::lock_guard lock(mu_);
    return pauses_;
  }
  std::vector<std::string> Derived() {
    std::lock_guard lock(mu_);
    return derived_;
  }

  fake::FakeServer server_;
  testing_support::TempDir dir_;
  std::mutex mu_;
  std::vector<nanoseconds> pauses_;
  std::vector<std::string> derived_;
};

// A root with and without its trailing slash must give the same tree, and rootDir always ends in
// '/'.
TEST_F(SessionTest, InitMakesTheTreeWithOrWithoutTheSlash) {
  for (std::string root : {dir_.path() + "/a", dir_.path() + "/b/"}) {
    setServerAddress(server_.url());
    Init(root, server_.url(), "u1", "tok", "false");
    std::string base = root.back() == '/' ? root : root + "/";
    EXPECT_EQ(rootDir(), base);
    EXPECT_TRUE(IsDir(base + "logs")) << base;
    EXPECT_TRUE(IsDir(base + "messages")) << base;
    for (const char* collection : {"favorite/0", "favorite/1", "note/0", "note/1"}) {
      EXPECT_TRUE(IsDir(base + collection)) << base << collection;
    }
  }
}

TEST_F(SessionTest, LoginOnFirstTry) {
  // Offline is set first so the check after the login shows that a success clears it.
  setOffline(true);
  EXPECT_EQ(Login(), R"({"code":0,"data":"u1","message":"ok"})");
  EXPECT_TRUE(Pauses().empty());
  EXPECT_EQ(currentUser(), "u1");
  // The secret is the key prefix followed by the user id, the same seed Groups derives keys from.
  EXPECT_EQ(userSecret(), "kvz:u1");
  EXPECT_EQ(sessionToken(), "tok");
  EXPECT_FALSE(isOffline());
  EXPECT_EQ(serverAddress(), server_.url());
  auto online = server_.Requests("online");
  ASSERT_EQ(online.size(), 1u);
  EXPECT_EQ(online[0].form, (std::map<std::string, std::string>{{"token", "tok"}, {"mobile", "false"}}));
  auto status = server_.Requests("status");
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].body, "");
}

// Each row gives how many "online" replies fail before a success. Tries stop at three with two
// one-second pauses between them. With three failures, calls 0, 1 and 2 answer codes 100, 101 and
// 102, and Init returns the last of these, Reply(102), with no token and no "status".
TEST_F(SessionTest, LoginRetries) {
  struct Case {
    const char* name;
    int failures;  // replies with a non-zero code before a success
    size_t wantTries;
    size_t wantPauses;
    std::string wantText;
    bool wantLoggedIn;
  } cases[] = {
      {"first try", 0, 1, 0, Reply(0, "u1"), true},
      {"one failure", 1, 2, 1, Reply(0, "u1"), true},
      {"two failures", 2, 3, 2, Reply(0, "u1"), true},
      {"three failures", 3, 3, 2, Reply(102), false},
  };
  for (const auto& c : cases) {
    // A fresh server, session and pause record per row keep each row's counts its own.
    fake::FakeServer server;
    internal::ResetSessionForTesting();
    {
      std::lock_guard lock(mu_);
      pauses_.clear();
    }
    server.Handle("online", [&](const fake::Request& r) {
      // r.call counts this action's requests from zero, so call < failures fails exactly the first
      // failures tries.
      return fake::Reply(200, r.call < c.failures ? Reply(100 + r.call) : Reply(0, "u1"));
    });
    std::string text = Init(dir_.path() + "/data", server.url(), "u1", "tok", "false");
    EXPECT_EQ(text, c.wantText) << c.name;
    EXPECT_EQ(server.Requests("online").size(), c.wantTries) << c.name;
    EXPECT_EQ(Pauses(), std::vector<nanoseconds>(c.wantPauses, std::chrono::seconds(1))) << c.name;
    EXPECT_EQ(sessionToken(), c.wantLoggedIn ? "tok" : "") << c.name;
    EXPECT_EQ(server.Requests("status").size(), c.wantLoggedIn ? 1u : 0u) << c.name;
  }
}

TEST_F(SessionTest, LoginFailureKeepsTheSession) {
  setSessionToken("old");
  setOffline(true);
  // An HTTP 500 on every try; two recorded pauses mean three tries were made.
  server_.SetFault("online", fake::Fault{.status = 500});
  std::string text = Login("u2");
  EXPECT_TRUE(text.starts_with(R"({"code":9001,"message":"serve online err serve http )")) << text;
  EXPECT_EQ(Pauses().size(), 2u);
  EXPECT_EQ(currentUser(), "u2");  // set before the first try
  EXPECT_EQ(userSecret(), "kvz:u2");
  // The old session ended with the Init: its token serves no other.
  EXPECT_EQ(sessionToken(), "");
  EXPECT_TRUE(isOffline());
}

TEST_F(SessionTest, ServerUserIdReplacesInits) {
  // The server's "data" becomes the current user, while the secret stays derived from the id the
  // host passed.
  server_.AddUser("tok", "server-id");
  Login("host-id");
  EXPECT_EQ(currentUser(), "server-id");
  EXPECT_EQ(userSecret(), "kvz:host-id");

  // A success without "data" leaves no user.
  server_.SetFault("online", fake::Fault{.body = R"({"code":0})"});
  // The reply text is handed back as the server sent it, and the token is kept although no user
  // came with it.
  EXPECT_EQ(Login("host-id"), R"({"code":0})");
  EXPECT_EQ(currentUser(), "");
  EXPECT_EQ(sessionToken(), "tok");
}

TEST_F(SessionTest, ClockOffset) {
  const int64_t T = 1765550000000000000;
  const int64_t A = 1765549999000000000;  // local clock one second behind
  std::atomic<int> monotonicCalls{0};
  // The first monotonic reading is 5000 and every later one is 300 ms later. The expected offset
  // therefore adds half of that round trip: T + 150 ms − A, which is 1.15 seconds.
  internal::SetClockForTesting([&] { return A; },
                               [&] { return monotonicCalls++ == 0 ? int64_t{5000} : 5000 + int64_t{300000000}; });
  server_.SetTimestamp(T);
  setServerAddress(server_.url());
  status();
  EXPECT_EQ(timeOffset(), T + 150000000 - A);
  // newTime is the local clock plus the offset.
  EXPECT_EQ(newTime(), A + T + 150000000 - A);

  // A failed "status" keeps the offset.
  for (fake::Fault f : {fake::Fault{.status = 500}, fake::Fault{.body = "{"}, fake::Fault{.body = Reply(1)}}) {
    server_.SetFault("status", f);
    // The monotonic counter restarts, so each failing status sees the same round trip as the
    // first.
    monotonicCalls = 0;
    status();
    EXPECT_EQ(timeOffset(), T + 150000000 - A);
  }
}

// A timestamp that cannot be a time (near the 64-bit limits, before 2001)
// leaves the offset as it was, and the time of new messages stays right.
TEST_F(SessionTest, ClockIgnoresATimestampThatCannotBeATime) {
  const int64_t A = 1765549999000000000;
  // The monotonic clock always reads 0, so no round-trip half is added to a taken timestamp.
  internal::SetClockForTesting([&] { return A; }, [] { return int64_t{0}; });
  setServerAddress(server_.url());
  for (int64_t t : {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max() - 1,
                    std::numeric_limits<int64_t>::min(), int64_t{-1}, int64_t{0}, int64_t{1000}}) {
    SCOPED_TRACE(t);
    // The offset is set to 7 before each rejected value, so an unchanged 7 shows the value was
    // dropped.
    setTimeOffset(7);
    server_.SetTimestamp(t);
    status();
    EXPECT_EQ(timeOffset(), 7);
    EXPECT_EQ(newTime(), A + 7);
  }
  // Far-off but possible times are taken.
  server_.SetTimestamp(int64_t{8'000'000'000'000'000'000});
  status();
  // Taking 8e18 sets the offset to 8e18 − A, so newTime is exactly 8e18.
  EXPECT_EQ(newTime(), int64_t{8'000'000'000'000'000'000});
}

// Before Init sets a root, the outgoing table and the unread counts stay in
// memory: nothing lands in the host's working directory.
TEST_F(SessionTest, NothingIsWrittenBeforeARoot) {
  // With the storage reset no root is set. Working from the temporary directory, a relative write
  // would show up in it.
  storage::internal::ResetForTesting();
  char* cwd = ::getcwd(nullptr, 0);
  ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  serializePutting();
  saveNewer();
  unserializePutting();
  readNewer();
  std::vector<std::string> written;
  for (auto& e : std::filesystem::directory_iterator(dir_.path())) written.push_back(e.path().string());
  // The working directory is restored before the checks, so a failing check does not leave the
  // process in the temporary directory.
  EXPECT_EQ(::chdir(cwd), 0);
  std::free(cwd);
  EXPECT_EQ(written, std::vector<std::string>{});
}

// Init with an empty root answers a failure and changes nothing.
TEST_F(SessionTest, InitWithAnEmptyRootChangesNothing) {
  setRootDir("/kept/");
  setServerAddress("http://kept");
  // The session number, root and server address set here must all survive the failed Init.
  const uint64_t session = sessionNumber();
  EXPECT_EQ(Init("", server_.url(), "u1", "tok", "false"),
            R"({"code":1801,"message":"init root is empty"})");
  EXPECT_EQ(sessionNumber(), session);
  EXPECT_EQ(rootDir(), "/kept/");
  EXPECT_EQ(serverAddress(), "http://kept");
  EXPECT_EQ(currentUser(), "");
  EXPECT_EQ(sessionToken(), "");
  EXPECT_TRUE(server_.Requests().empty());
}

// Every Init and every Offline starts a new session, also a login again
// with the same token and a login that fails.
TEST_F(SessionTest, InitAndOfflineStartNewSessions) {
  uint64_t last = sessionNumber();
  // Reports whether the number moved since the last call and stores the new one.
  auto newOne = [&] {
    const uint64_t now = sessionNumber();
    return std::exchange(last, now) != now;
  };
  Login();
  EXPECT_TRUE(newOne());
  Login();
  EXPECT_TRUE(newOne());
  Offline();
  EXPECT_TRUE(newOne());
  Offline();
  EXPECT_TRUE(newOne());
  // A login with a token the server does not know still starts a session.
  Login("u1", "unknown");
  EXPECT_TRUE(newOne());
}

TEST_F(SessionTest, GroupsKeepsArraysAndTextMembers) {
  setServerAddress(server_.url());
  setSessionToken("tok");
  // Non-text members (3, null) are dropped, "b" is dropped because it is no array, and the empty
  // "c" is kept.
  Groups(R"({"a":["u1","u2",3,null],"b":"x","c":[]})");
  EXPECT_EQ(*groupMembers(), (GroupTable{{"a", {"u1", "u2"}}, {"c", {}}}));
  EXPECT_EQ(Derived(), (std::vector<std::string>{"kvz:u1", "kvz:u2"}));
  EXPECT_EQ(publicKeyOf("u2"), "pk(kvz:u2)");
  EXPECT_EQ(publicKeyOf("x"), std::nullopt);
  auto parallel = server_.Requests("parallel");
  ASSERT_EQ(parallel.size(), 1u);
  // "parallel" announces the kept group names joined by commas.
  EXPECT_EQ(parallel[0].form, (std::map<std::string, std::string>{{"token", "tok"}, {"groups", "a,c"}}));

  // Known members are not derived again.
  Groups(R"({"d":["u2","u3","u1"]})");
  // Only u3 is new, so only its seed is derived; u1 and u2 keep their keys from the first call.
  EXPECT_EQ(Derived(), (std::vector<std::string>{"kvz:u1", "kvz:u2", "kvz:u3"}));
  EXPECT_EQ(*groupMembers(), (GroupTable{{"d", {"u2", "u3", "u1"}}}));

  // An empty object empties the table and still announces.
  Groups("{}");
  EXPECT_TRUE(groupMembers()->empty());
  parallel = server_.Requests("parallel");
  ASSERT_EQ(parallel.size(), 3u);
  EXPECT_EQ(parallel[2].form.at("groups"), "");
}

TEST_F(SessionTest, GroupsDerivesTheMembersKeys) {
  // With the hook removed the real derivation runs; each key must match EccPublic of the same seed
  // and be 88 characters long.
  internal::SetDeriveForTesting(nullptr);
  setServerAddress(server_.url());
  Groups(R"({"g":["alice","bob"]})");
  for (const char* id : {"alice", "bob"}) {
    auto [want, err] = crypto::EccPublic(crypto::KeyPrefix() + id);
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(publicKeyOf(id), want) << id;
    EXPECT_EQ(want.size(), 88u);
  }
}

TEST_F(SessionTest, GroupsIgnoresTextThatIsNoObject) {
  setServerAddress(server_.url());
  Groups(R"({"a":["u1"]})");
  for (const char* text : {"", "[]", "not json", R"({"a":)", "null", "3"}) {
    // Empty, invalid or non-object text leaves the table as it was and announces nothing, so
    // "parallel" stays at one request.
    Groups(text);
    EXPECT_EQ(*groupMembers(), (GroupTable{{"a", {"u1"}}})) << text;
  }
  EXPECT_EQ(server_.Requests("parallel").size(), 1u);
}

TEST_F(SessionTest, HibernateAndOffline) {
  struct Case {
    const char* flag;
    bool want;
  } cases[] = {{"true", true}, {"True", false}, {"true ", false}, {"1", false}, {"", false}};
  for (const auto& c : cases) {
    setOffline(!c.want);
    Hibernate(c.flag);
    EXPECT_EQ(isOffline(), c.want) << c.flag;
  }
  Login();
  setTimeOffset(42);
  // Offline runs twice to show a repeat is harmless. Token and user go, while the secret, server
  // address and clock offset stay.
  for (int i = 0; i < 2; ++i) {
    Offline();
    EXPECT_EQ(sessionToken(), "");
    EXPECT_EQ(currentUser(), "");
    EXPECT_TRUE(isOffline());
    EXPECT_EQ(userSecret(), "kvz:u1");
    EXPECT_EQ(serverAddress(), server_.url());
    EXPECT_EQ(timeOffset(), 42);
  }
}

}  // namespace
}  // namespace sdk
