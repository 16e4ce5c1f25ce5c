/*
 * Tests the outgoing-message table through SendFixture, whose Restart reloads the table from its
 * file as a new login does. Sent sends a text to conversation g and waits for success, so the
 * message has its entry and local copy. A write hook lets a test stall a write of the file, or
 * make it throw, to check the group commit: changes that wait share the next write, and a fault
 * leaves no later writer stuck.
 */
#include "sdk/putting.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/storage/serialize.h"

#include "sdk/send_genres.h"
#include "sdk/transport/serve.h"
#include "sdk/task.h"
#include "tests/support/receive_fixture.h"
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
  // Cancelling b gives it a state other than a's. After the reload both read kPuttingFailed, since
  // unserializePutting marks every loaded entry failed and keeps its Group and Time.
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
  // Sixteen sends run at once. Each change is on disk when its call returns, so all 16 entries are
  // in the file that is read back.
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
  // Only the message id gets the cancel mark; the name id + ".thumbnail" stays uncanceled.
  EXPECT_FALSE(canceled("g", id + ".thumbnail"));
}

TEST_F(PuttingTest, GetPuttingTakesTheEntryOutAndPersists) {
  std::string id = Sent("a");
  auto entry = getPutting(id);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->Group, "g");
  EXPECT_EQ(isPutting(id), kPuttingNone);
  // The entry is already out, so a second take returns an empty optional and writes nothing.
  EXPECT_FALSE(getPutting(id));
  Restart();
  EXPECT_EQ(isPutting(id), kPuttingNone);
}

TEST_F(PuttingTest, AFailedWriteLeavesThePreviousTableReadable) {
  std::string id = Sent("a");
  {
    // Under the limit the table's write fails. The file keeps the earlier table, which still holds
    // id, so the reload brings id back as failed.
    testing_support::FileSizeLimit limit(16);
    (void)getPutting(id);  // its write fails half way
  }
  Restart();
  EXPECT_EQ(isPutting(id), kPuttingFailed);
}

// A fault inside a write (an allocation failure) reaches its caller and
// holds nothing: later changes write the file again.
TEST_F(PuttingTest, AFaultInsideAWriteHoldsNothingAfterIt) {
  std::string id = Sent("a");
  std::atomic<int> faults{1};
  internal::SetPuttingWriteHookForTesting([&] {
    // faults starts at 1: the first write sees 1 and throws, and later writes see 0 or less and go
    // on.
    if (faults.fetch_sub(1) > 0) throw std::bad_alloc();
  });
  // The bad_alloc leaves commitTable through WritingMark, which clears writing and wakes the
  // waiters.
  EXPECT_THROW(setPuttingState(id, kPuttingCancelled), std::bad_alloc);

  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread later([this, id, finished] {
    Sent("b");
    Cancel("g", id);
    *finished = true;
  });
  // Had the writing mark stayed set, this thread would wait on the commit for ever; finished shows
  // that it returned.
  bool done = testing_support::Eventually([&] { return finished->load(); });
  EXPECT_TRUE(done);
  if (!done) {
    later.detach();  // blocked for ever: leave it
    return;
  }
  later.join();
  internal::SetPuttingWriteHookForTesting(nullptr);
  Restart();
  // These are a and b, both loaded as failed.
  EXPECT_EQ(snapshotPutting().size(), 2u);
}

TEST_F(PuttingTest, MissingFileKeepsTheTableAndWarns) {
  testing_support::LogCapture log;
  Restart();
  EXPECT_TRUE(snapshotPutting().empty());
  // No send ran, so there is no file; the failed read only warns and leaves the table empty.
  EXPECT_NE(log.Text().find("unserialize putting fail"), std::string::npos) << log.Text();
}

}  // namespace
}  // namespace sdk

namespace sdk {
namespace {

// Changes made while the file is being written wait and share the next
// write, and each is on disk when its call returns.
TEST_F(PuttingTest, ChangesWaitingForAWriteShareTheNext) {
  constexpr int kChanges = 40;
  std::vector<std::string> ids;
  for (int i = 0; i < kChanges; ++i) ids.push_back(Sent("m" + std::to_string(i)));

  std::mutex mu;
  std::condition_variable cv;
  int writes = 0;
  bool release = false;
  internal::SetPuttingWriteHookForTesting([&] {
    std::unique_lock<std::mutex> hold(mu);
    // Only the first write stalls, until release; writes counts every write of the file.
    if (++writes == 1) {
      cv.notify_all();
      cv.wait(hold, [&] { return release; });
    }
  });
  std::vector<std::thread> threads;
  threads.emplace_back([&] { setPuttingState(ids[0], kPuttingCancelled); });
  {
    std::unique_lock<std::mutex> hold(mu);
    // While write 1 is stalled, each later setPuttingState finds writing set and waits for the
    // next write.
    cv.wait(hold, [&] { return writes == 1; });  // the first write is under way
  }
  for (int i = 1; i < kChanges; ++i) {
    threads.emplace_back([&, i] {
      setPuttingState(ids[i], kPuttingCancelled);
      // On disk once the call returns.
      gob::PuttingTable file;
      EXPECT_FALSE(storage::Unserialize("putting", &file));
      EXPECT_EQ(file.at(ids[i])->State, kPuttingCancelled);
    });
  }
  // Every change is made before its write is asked for.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto allChanged = [&] {
    for (auto& [id, entry] : snapshotPutting()) {
      if (entry.State != kPuttingCancelled) return false;
    }
    return true;
  };
  while (!allChanged() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  {
    // Releasing only once all 40 entries are cancelled in memory lets the next write encode every
    // change. After 20 seconds the test releases anyway.
    std::lock_guard<std::mutex> hold(mu);
    release = true;
  }
  cv.notify_all();
  for (auto& t : threads) t.join();
  internal::SetPuttingWriteHookForTesting(nullptr);
  // Write 1 covers only ids[0], and the next covers every waiter. More writes come only from
  // callers that asked after a write had begun.
  EXPECT_LE(writes, 4);  // the blocked write, then one or a few for all the others
  gob::PuttingTable file;
  ASSERT_FALSE(storage::Unserialize("putting", &file));
  for (const auto& id : ids) EXPECT_EQ(file.at(id)->State, kPuttingCancelled) << id;
}

}  // namespace
}  // namespace sdk
