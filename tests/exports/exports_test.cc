// The exports linked into a test program, so that their effect on the
// engine's session values can be seen directly.
#include <gtest/gtest.h>

#include "sdk/desktop/quorvel.h"
#include "sdk/session_values.h"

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

}  // namespace
