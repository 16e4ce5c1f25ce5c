#include "Snapwell/core/fair_turn.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace snapwell {
namespace {

// The holder lets go and asks again at once, many times over, while another
// thread waits: the waiter always gets the turn first.
TEST(FairTurnTest, AWaiterIsServedBeforeTheHolderAsksAgain) {
  FairTurn turn;
  for (int round = 0; round < 200; ++round) {
    std::vector<char> order;
    std::mutex orderMu;
    turn.lock();
    std::thread waiter([&] {
      std::lock_guard held(turn);
      std::lock_guard g(orderMu);
      order.push_back('w');
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (turn.waiting() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_EQ(turn.waiting(), 1u);
    turn.unlock();
    {
      std::lock_guard held(turn);
      std::lock_guard g(orderMu);
      order.push_back('h');
    }
    waiter.join();
    ASSERT_EQ(order, (std::vector<char>{'w', 'h'})) << "round " << round;
  }
}

}  // namespace
}  // namespace snapwell
