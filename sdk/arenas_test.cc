#include "sdk/arenas.h"

#include <atomic>
#include <chrono>
#include <cstddef>

#include <gtest/gtest.h>

namespace sdk {
namespace {

class ArenasTest : public ::testing::Test {
 protected:
  ArenasTest() { internal::ResetMallocSettingsForTesting(); }
  ~ArenasTest() override {
    internal::SetResidentSizeForTesting(nullptr);
    internal::ResetMallocSettingsForTesting();
  }

  // Counts the reads of the resident size, each giving resident.
  void Resident(size_t resident) {
    internal::SetResidentSizeForTesting([this, resident] {
      ++reads_;
      return resident;
    });
  }

  std::atomic<int> reads_{0};
};

// The pool goes idle after every short job: a small process reads its size
// once per interval, however often it goes idle.
TEST_F(ArenasTest, ASmallProcessReadsItsSizeOncePerInterval) {
  internal::SetTrimIntervalForTesting(std::chrono::hours(1));
  Resident(kTrimFrom / 2);
  for (int i = 0; i < 100; i++) EXPECT_LE(GiveBackWhenIdle(), std::chrono::hours(1));
  // A pool thread going idle meanwhile may have been the one that looked.
  EXPECT_LE(reads_.load(), 1);
}

}  // namespace
}  // namespace sdk
