// The exports linked into a test program, so that their effect on the
// engine's session values can be seen directly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "common/logger/logger.h"
#include "sdk/clock.h"
#include "sdk/desktop/frame.h"
#include "sdk/desktop/quorvel.h"
#include "sdk/session.h"
#include "sdk/session_values.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(HibernateTest, OnlyTheExactTextTrueSetsOffline) {
  struct Case {
    const char* flag;
    bool offline;
  } cases[] = {{"true", true}, {"True", false}, {"TRUE", false}, {"true ", false}, {" true", false},
               {"1", false},   {"yes", false},  {"", false},     {nullptr, false}};
  for (const Case& c : cases) {
    sdk::setOffline(!c.offline);
    Hibernate(c.flag);
    EXPECT_EQ(sdk::isOffline(), c.offline) << (c.flag ? c.flag : "NULL");
  }
}

TEST(HibernateTest, ChangesNothingButTheFlag) {
  sdk::setSessionToken("token");
  sdk::setCurrentUser("user");
  Hibernate("true");
  EXPECT_EQ(sdk::sessionToken(), "token");
  EXPECT_EQ(sdk::currentUser(), "user");
  Hibernate("false");
  EXPECT_EQ(sdk::sessionToken(), "token");
}

TEST(OfflineTest, TwiceIsLikeOnce) {
  sdk::setSessionToken("token");
  sdk::setCurrentUser("user");
  sdk::setUserSecret("seed");
  sdk::setServerAddress("http://127.0.0.1:1");
  sdk::setOffline(false);
  for (int i = 0; i < 2; ++i) {
    Offline();
    EXPECT_EQ(sdk::sessionToken(), "");
    EXPECT_EQ(sdk::currentUser(), "");
    EXPECT_TRUE(sdk::isOffline());
    // What Offline leaves alone.
    EXPECT_EQ(sdk::userSecret(), "seed");
    EXPECT_EQ(sdk::serverAddress(), "http://127.0.0.1:1");
  }
}

// The text of every file in dir.
std::string ReadAll(const std::string& dir) {
  std::string text;
  for (auto& e : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(e.path());
    text.append(std::istreambuf_iterator<char>(in), {});
  }
  return text;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A fault inside an exported call: the host gets NULL, the log one
// "unexcept error" line, and later calls work as before.
TEST(FaultTest, AFaultInsideACallAnswersNullAndLogsOneLine) {
  testing_support::TempDir dir;
  // The login cannot reach its server; the pause between its tries faults.
  sdk::internal::SetSleepForTesting(
      [](std::chrono::nanoseconds) { throw std::runtime_error("pause broke"); });
  char* result = Init((dir.path() + "/r").c_str(), "http://127.0.0.1:1", "u1", "t1");
  sdk::internal::SetSleepForTesting(nullptr);
  EXPECT_EQ(result, nullptr);
  std::free(result);
  std::string log = ReadAll(dir.path() + "/r/logs");
  EXPECT_EQ(Count(log, "unexcept error"), 1u) << log;
  EXPECT_NE(log.find("pause broke"), std::string::npos) << log;

  char* version = Version();
  ASSERT_NE(version, nullptr);
  EXPECT_STREQ(version, "61");
  std::free(version);
  logger::internal::ResetForTesting();
  sdk::internal::ResetSessionForTesting();
}

// A start-up that faults leaves a library that answers every call as after
// a fault (NULL, or nothing) instead of making it wait for ever.
TEST(StartupTest, AFailedStartUpAnswersFailures) {
  frame::internal::Start([] { throw std::runtime_error("start-up broke"); });
  EXPECT_EQ(Version(), nullptr);
  EXPECT_EQ(Async("x"), nullptr);
  sdk::setSessionToken("token");
  Offline();  // does nothing
  EXPECT_EQ(sdk::sessionToken(), "token");

  frame::internal::Start([] {});
  char* version = Version();
  ASSERT_NE(version, nullptr);
  EXPECT_STREQ(version, "61");
  std::free(version);
}

}  // namespace
