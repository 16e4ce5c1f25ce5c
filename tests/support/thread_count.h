// The number of threads of the test process.
#ifndef QUORVEL_TESTS_SUPPORT_THREAD_COUNT_H_
#define QUORVEL_TESTS_SUPPORT_THREAD_COUNT_H_

#include <filesystem>

namespace testing_support {

inline int ThreadCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) n++;
  return n;
}

}  // namespace testing_support

#endif  // QUORVEL_TESTS_SUPPORT_THREAD_COUNT_H_
