// The process exits while threads use OpenSSL: the exit status is the one
// given to exit, never a crash. Each case is a child process that exits.
#include "common/crypto/exit_gate.h"

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/crypto/ecc.h"
#include "common/crypto/ecies.h"
#include "common/crypto/random.h"
#include "common/crypto/sha256.h"
#include "common/logger/logger.h"

namespace crypto {
namespace {

constexpr int kThreads = 8;

// Threads that hash, encrypt, decrypt and draw random bytes until the
// process ends; some end now and then, as idle threads do.
void StartWorkers(std::atomic<int>& rounds) {
  for (int t = 0; t < kThreads; ++t) {
    std::thread([&rounds, t] {
      const std::string seed = "seed" + std::to_string(t);
      const std::string pub = EccPublic(seed).value;
      for (int i = 0;; ++i) {
        Sha256Stream stream;
        stream.Update(Sha256(std::to_string(i)));
        uint8_t b[16];
        RandomBytes(b, sizeof b);
        (void)DecryptEcc(seed, EncryptEcc(pub, stream.Sum()).value);
        rounds.fetch_add(1);
        if (t == 0 && i % 16 == 15) break;
      }
      EndThread();
      if (t == 0) StartWorkers(rounds);  // another in its place
    }).detach();
  }
}

void ExitWhileWorking(int status) {
  CloseAtExit();
  std::atomic<int> rounds{0};
  StartWorkers(rounds);
  while (rounds.load() < 4 * kThreads) std::this_thread::yield();
  std::exit(status);
}

TEST(ExitGateTest, ExitWhileThreadsUseOpenSSLEndsWithItsStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int run = 0; run < 16; ++run) {
    EXPECT_EXIT(ExitWhileWorking(5), ::testing::ExitedWithCode(5), "") << "run " << run;
  }
}

// A use that does not end in time: the process ends with its status at
// once, before OpenSSL's clean-up.
TEST(ExitGateTest, AUseThatDoesNotEndEndsTheProcessWithItsStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        internal::SetExitWaitForTesting(std::chrono::milliseconds(50));
        CloseAtExit();
        std::atomic<bool> inside{false};
        std::thread([&inside] {
          Use use;
          inside = true;
          for (;;) std::this_thread::yield();
        }).detach();
        while (!inside) std::this_thread::yield();
        std::exit(7);
      },
      ::testing::ExitedWithCode(7), "");
}

// An exit handler that runs after the gate closed (registered before it)
// and calls in gets a fault, not a wait for ever.
TEST(ExitGateTest, ACallFromALaterExitHandlerFails) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit([] {
          const bool ended = logger::Recover([] { (void)Sha256("late"); });
          std::_Exit(ended ? 1 : 3);
        });
        CloseAtExit();
        std::exit(0);
      },
      ::testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace crypto
