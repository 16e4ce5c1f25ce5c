// Listings start their synchronisations on a thread of each kind, never a
// thread per call.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string_view>

#include "sdk/collection/collection.h"
#include "sdk/collection/favorite.h"
#include "sdk/collection/favorite_note.h"
#include "sdk/collection/note.h"
#include "sdk/threads.h"
#include "tests/support/collection_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/thread_count.h"

namespace sdk {
namespace {

using testing_support::CollectionFixture;
using testing_support::ThreadCount;

constexpr char kEmpty[] = R"({"code":0,"count":0,"data":[],"times":{}})";

class SyncStartTest : public ::testing::Test {
 protected:
  ~SyncStartTest() override { internal::SetThreadRefusalForTesting(nullptr); }

  // Counts the synchronisation threads started; refuses them while refuse.
  void WatchStarts(bool refuse) {
    internal::SetThreadRefusalForTesting([this, refuse](std::string_view role) {
      if (role.ends_with("sync")) ++starts_;
      return refuse && role.ends_with("sync");
    });
  }
  // One listing of each kind.
  void ListAll() {
    EXPECT_EQ(GetFavorite("0", "", "", "", ""), kEmpty);
    EXPECT_EQ(GetNote("0", "", "", ""), kEmpty);
    EXPECT_EQ(GetFavoriteNote("0", "", "", "", ""), R"({"code":0,"count":0,"data":[]})");
  }

  CollectionFixture f;
  std::atomic<int> starts_{0};
};

// A burst of listings while both synchronisations are held at the server
// starts no thread beyond the two running ones; each kind gets one more
// synchronisation after its running one, which sees what the burst asked for.
TEST_F(SyncStartTest, ListingsDuringASyncStartNoThreadEach) {
  WatchStarts(false);
  f.collections().Hold("favorite.sync");
  f.collections().Hold("note.sync");
  GetFavoriteNote("0", "", "", "", "");
  ASSERT_TRUE(f.collections().AwaitHeld("favorite.sync"));
  ASSERT_TRUE(f.collections().AwaitHeld("note.sync"));

  const int before = ThreadCount();
  int most = before;
  for (int i = 0; i < 200; i++) {
    ListAll();
    most = std::max(most, ThreadCount());
  }
  EXPECT_LE(most - before, 1);
  EXPECT_EQ(starts_.load(), 2);

  f.collections().Release("favorite.sync");
  f.collections().Release("note.sync");
  f.AwaitSyncs();
  EXPECT_EQ(f.server().Requests("favorite.sync").size(), 2u);
  EXPECT_EQ(f.server().Requests("note.sync").size(), 2u);
}

// A synchronisation thread that cannot be started leaves the listing to
// answer from the store; a later listing starts it.
TEST_F(SyncStartTest, AListingAnswersWhenItsSyncCannotStart) {
  WatchStarts(true);
  testing_support::LogCapture log;
  ListAll();
  EXPECT_NE(log.Text().find("sync not started"), std::string::npos) << log.Text();
  EXPECT_FALSE(internal::SyncsRunning());
  EXPECT_EQ(f.server().Requests("favorite.sync").size(), 0u);
  EXPECT_EQ(f.server().Requests("note.sync").size(), 0u);

  WatchStarts(false);
  EXPECT_EQ(GetNote("0", "", "", ""), kEmpty);
  EXPECT_TRUE(f.AwaitRequests("note.sync", 1));
}

}  // namespace
}  // namespace sdk
