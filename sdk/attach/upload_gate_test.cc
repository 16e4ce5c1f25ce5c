/*
 * Checks the gate's promises with real threads. The sender waits for announced uploads even before
 * their tasks start, holders of one gate never overlap, and the shared semaphore lets at most
 * three slot holders run at once.
 */
#include "sdk/attach/upload_gate.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace sdk {
namespace {

TEST(UploadGate, WaitPassesAtOnceWithoutUploads) {
  UploadGate gate;
  gate.Wait();
}

TEST(UploadGate, SenderWaitsForAnnouncedUploadsThatHaveNotStarted) {
  auto gate = std::make_shared<UploadGate>();
  std::atomic<bool> start{false};
  std::atomic<int> ended{0};
  std::vector<std::thread> uploads;
  for (int i = 0; i < 2; i++) {
    gate->Announce();
    uploads.emplace_back([gate, &start, &ended] {
      while (!start) std::this_thread::yield();
      GateHold hold(*gate);
      ended++;
    });
  }
  std::atomic<bool> passed{false};
  std::thread sender([&] {
    gate->Wait();
    passed = true;
    EXPECT_EQ(ended.load(), 2);
  });
  // Checked before start is set: the uploads are still spinning, so announced_ is still two and
  // Wait cannot have passed.
  EXPECT_FALSE(passed.load());
  start = true;
  for (auto& t : uploads) t.join();
  sender.join();
  EXPECT_TRUE(passed.load());
}

TEST(UploadGate, UploadsOfOneMessageRunOneAfterTheOther) {
  UploadGate gate;
  std::atomic<int> inside{0}, most{0};
  std::vector<std::thread> uploads;
  for (int i = 0; i < 8; i++) {
    gate.Announce();
    uploads.emplace_back([&] {
      GateHold hold(gate);
      int now = ++inside;
      int seen = most.load();
      // Keeps the highest count of threads seen inside at once. On failure compare_exchange_weak
      // reloads seen, so the loop ends once most already holds a value no smaller than now.
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      for (int k = 0; k < 1000; k++) std::this_thread::yield();
      --inside;
    });
  }
  gate.Wait();
  for (auto& t : uploads) t.join();
  EXPECT_EQ(most.load(), 1);
}

TEST(UploadSlots, AtMostThreeHeld) {
  std::atomic<int> inside{0}, most{0};
  std::vector<std::thread> uploads;
  for (int i = 0; i < 12; i++) {
    uploads.emplace_back([&] {
      SlotHold slot;
      int now = ++inside;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      for (int k = 0; k < 2000; k++) std::this_thread::yield();
      --inside;
    });
  }
  for (auto& t : uploads) t.join();
  EXPECT_LE(most.load(), 3);
  // The lower bound only shows the threads ran; how many overlap depends on scheduling.
  EXPECT_GE(most.load(), 1);
}

}  // namespace
}  // namespace sdk
