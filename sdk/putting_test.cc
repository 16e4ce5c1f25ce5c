#include "sdk/putting.h"

#include <gtest/gtest.h>

#include "sdk/send_genres.h"
#include "sdk/transport/serve.h"
#include "sdk/task.h"
#include "tests/support/send_fixture.h"
#include "tests/support/temp_dir.h"

namespace sdk {
namespace {

using testing_support::SendFixture;

class PuttingTest : public ::testing::Test, public SendFixture {
 protected:
  std::string Sent(const std::string& text) {
    std::string id = SendText("g", "", "", text);
    EXPECT_TRUE(isSuccess(AwaitResult(id)));
    return id;
  }
};

TEST_F(PuttingTest, EntriesSurviveARestartAsFailed) {
  std::string a = Sent("a"), b = Sent("b");
  Cancel("g", b);
  OutgoingTable before = snapshotPutting();
  Restart();
  OutgoingTable after = snapshotPutting();
  ASSERT_EQ(after.size(), 2u);
  for (const auto& id : {a, b}) {
    EXPECT_EQ(after[id].Group, "g");
    EXPECT_EQ(after[id].Time, before[id].Time);
    EXPECT_EQ(after[id].State, kPuttingFailed);
  }
}

TEST_F(PuttingTest, ConcurrentSendsAllReachTheFile) {
  std::vector<std::string> ids;
  for (int i = 0; i < 16; i++) ids.push_back(SendText("g", "", "", "m" + std::to_string(i)));
  for (const auto& id : ids) EXPECT_TRUE(isSuccess(AwaitResult(id)));
  Restart();
  OutgoingTable table = snapshotPutting();
  EXPECT_EQ(table.size(), ids.size());
  for (const auto& id : ids) EXPECT_EQ(table[id].State, kPuttingFailed);
}

TEST_F(PuttingTest, CancelMarksTheMessageAndItsEntryButNotItsThumbnail) {
  std::string id = Sent("a");
  Cancel("g", id);
  EXPECT_EQ(isPutting(id), kPuttingCancelled);
  EXPECT_TRUE(canceled("g", id));
  EXPECT_FALSE(canceled("g", id + ".thumbnail"));
}

TEST_F(PuttingTest, GetPuttingTakesTheEntryOutAndPersists) {
  std::string id = Sent("a");
  auto entry = getPutting(id);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->Group, "g");
  EXPECT_EQ(isPutting(id), kPuttingNone);
  EXPECT_FALSE(getPutting(id));
  Restart();
  EXPECT_EQ(isPutting(id), kPuttingNone);
}

TEST_F(PuttingTest, AFailedWriteLeavesThePreviousTableReadable) {
  std::string id = Sent("a");
  {
    testing_support::FileSizeLimit limit(16);
    (void)getPutting(id);  // its write fails half way
  }
  Restart();
  EXPECT_EQ(isPutting(id), kPuttingFailed);
}

TEST_F(PuttingTest, MissingFileKeepsTheTableAndWarns) {
  testing_support::LogCapture log;
  Restart();
  EXPECT_TRUE(snapshotPutting().empty());
  EXPECT_NE(log.Text().find("unserialize putting fail"), std::string::npos) << log.Text();
}

}  // namespace
}  // namespace sdk
