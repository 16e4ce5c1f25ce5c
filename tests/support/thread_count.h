// The number of threads of the test process.
#ifndef QUORVEL_TESTS_SUPPORT_THREAD_COUNT_H_
#define QUORVEL_TESTS_SUPPORT_THREAD_COUNT_H_

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>

namespace testing_support {

inline int ThreadCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) n++;
  return n;
}

// The kernel's ids of the process's threads at the moment.
inline std::set<std::string> ThreadIds() {
  std::set<std::string> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ids.insert(entry.path().filename().string());
  }
  return ids;
}

// How many of the threads in now are not in before.
inline size_t NewThreads(const std::set<std::string>& before, const std::set<std::string>& now) {
  size_t n = 0;
  for (const std::string& id : now) n += before.count(id) == 0;
  return n;
}

}  // namespace testing_support

#endif  // QUORVEL_TESTS_SUPPORT_THREAD_COUNT_H_
