#include "sdk/task.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/clock.h"

namespace sdk {
namespace {

// Polls Async until it yields a result or the deadline passes.
std::string AwaitResult(const std::string& id) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string r = Async(id);
    if (!r.empty()) return r;
    std::this_thread::yield();
  }
  return "";
}

TEST(TaskId, IsLowerCaseVersion4AndFresh) {
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; i++) {
    std::string id = newTaskId();
    ASSERT_EQ(id.size(), 36u);
    ASSERT_TRUE(std::regex_match(id, shape)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Async, UnknownIdIsEmpty) { EXPECT_EQ(Async(newTaskId()), ""); }

TEST(Async, ResultIsHandedOutOnce) {
  std::string id = newTaskId();
  async(id, "first");
  async(id, "second");  // replaces
  EXPECT_EQ(Async(id), "second");
  EXPECT_EQ(Async(id), "");
}

TEST(Async, ConcurrentCollectorsGetTheResultOnce) {
  for (int round = 0; round < 50; round++) {
    std::string id = newTaskId();
    async(id, "r");
    std::atomic<int> got{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
      threads.emplace_back([&] {
        if (Async(id) == "r") got++;
      });
    }
    for (auto& t : threads) t.join();
    ASSERT_EQ(got.load(), 1);
  }
}

TEST(Async, TaskResultAppearsAfterTheTaskEnds) {
  std::atomic<bool> release{false};
  std::string id = startTask([&] {
    while (!release) std::this_thread::yield();
    return std::string("done");
  });
  EXPECT_EQ(Async(id), "");
  release = true;
  EXPECT_EQ(AwaitResult(id), "done");
  EXPECT_EQ(Async(id), "");
}

// A flood of jobs runs on a bounded number of threads: the ones beyond the
// bound wait in order and run as threads come free.
TEST(Background, AtMostTheBoundRunAtOnceAndTheRestFollow) {
  std::mutex mu;
  std::condition_variable cv;
  int running = 0, peak = 0, done = 0;
  bool release = false;
  const int n = kMaxBackgroundThreads + 20;
  for (int i = 0; i < n; ++i) {
    runInBackground([&] {
      std::unique_lock<std::mutex> hold(mu);
      peak = std::max(peak, ++running);
      cv.notify_all();
      cv.wait(hold, [&] { return release; });
      --running;
      ++done;
      cv.notify_all();
    });
  }
  std::unique_lock<std::mutex> hold(mu);
  // A thread may still finish a job of an earlier test: the bound is then
  // not reached, but never passed.
  cv.wait_for(hold, std::chrono::seconds(20), [&] { return running == kMaxBackgroundThreads; });
  EXPECT_EQ(done, 0);
  release = true;
  cv.notify_all();
  EXPECT_TRUE(cv.wait_for(hold, std::chrono::seconds(20), [&] { return done == n; }));
  EXPECT_LE(peak, kMaxBackgroundThreads);
  EXPECT_GT(peak, kMaxBackgroundThreads / 2);
}

TEST(Progress, UnreportedIsZero) { EXPECT_EQ(Progress("g", newTaskId()), "0"); }

TEST(Progress, PercentageRules) {
  struct Case {
    int64_t total, done;
    const char* want;
  } cases[] = {
      {3, 0, "0"},   {3, 2, "66"},   {3, 3, "100"}, {3, 7, "100"},  {3, -1, "0"},
      {200, 199, "99"}, {1000, 999, "99"}, {2, 1, "50"}, {0, 5, "0"}, {-4, 2, "0"},
      {INT64_MAX, INT64_MAX - 1, "99"}, {1, INT64_MAX, "100"},
  };
  for (const auto& c : cases) {
    std::string name = newTaskId();
    setProgress("g", name, c.total, c.done);
    EXPECT_EQ(Progress("g", name), c.want) << c.total << " " << c.done;
  }
}

TEST(Keys, ScopeAndNameAreJoinedWithoutSeparator) {
  std::string tail = newTaskId();
  setProgress("ab" + tail, "c", 4, 1);
  EXPECT_EQ(Progress("a", "b" + tail + "c"), "25");

  Cancel("x" + tail, "yz");
  EXPECT_FALSE(canceled("xy", "z"));  // a different key
  EXPECT_TRUE(canceled("x" + tail + "y", "z"));
}

TEST(Cancel, MarksOnlyItsKey) {
  std::string id = newTaskId();
  Cancel("g", id);
  EXPECT_TRUE(canceled("g", id));
  EXPECT_FALSE(canceled("g", id + ".thumbnail"));
  uncancel("g", id);
  EXPECT_FALSE(canceled("g", id));
}

// A pause waited out for real (no test seam) ends as soon as its key is
// cancelled, and one that is not cancelled goes on.
TEST(Cancel, EndsAPauseThatWaitsForIt) {
  std::string id = newTaskId();
  std::atomic<int> ended{0};
  auto wait = [&](std::string name) {
    return std::thread([&ended, name] {
      if (SleepUnless(std::chrono::hours(1), [&] { return canceled("g", name); })) ended++;
    });
  };
  std::thread first = wait(id);
  std::thread second = wait(id + ".other");
  Cancel("g", id);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ended.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(ended.load(), 1);
  first.join();
  Cancel("g", id + ".other");
  second.join();
  EXPECT_EQ(ended.load(), 2);
}

// A stepped task pausing for an hour ends its pause (on the timer, with no
// test seam) as soon as it is cancelled.
TEST(Cancel, EndsASteppedTasksPause) {
  struct Paused final : SteppedTask {
    std::string id = newTaskId();
    std::atomic<int> steps{0};
    std::optional<Wait> Step() override {
      if (steps++ == 0) return std::chrono::hours(1);
      return std::nullopt;
    }
    bool Stopped() const override { return canceled("g", id); }
  };
  auto task = std::make_shared<Paused>();
  const size_t pending = internal::PendingPausesForTesting();
  runSteps(task);
  // Cancelled only once the timer keeps the pause: a cancel before that is
  // seen as the pause is taken, and would not test the wake-up.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (internal::PendingPausesForTesting() == pending && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_EQ(internal::PendingPausesForTesting(), pending + 1);
  ASSERT_EQ(task->steps.load(), 1);
  Cancel("g", task->id);
  while (task->steps.load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(task->steps.load(), 2);
}

}  // namespace
}  // namespace sdk
