// Linked into each test program that runs the engine: once its tests have
// ended, the library's threads end before the program does.
#include <chrono>

#include <gtest/gtest.h>

#include "sdk/threads.h"
#include "tests/support/library_threads.h"

namespace {

// Room for a machine several times slower than an idle one.
constexpr std::chrono::seconds kEndDeadline{60};

class LibraryThreadsEnd : public ::testing::Environment {
 public:
  void TearDown() override {
    EXPECT_TRUE(testing_support::EndLibraryThreads(kEndDeadline))
        << sdk::internal::LiveThreadsForTesting() << " threads of the library still run as the program ends";
  }
};

[[maybe_unused]] ::testing::Environment* const kLibraryThreadsEnd =
    ::testing::AddGlobalTestEnvironment(new LibraryThreadsEnd);

}  // namespace
