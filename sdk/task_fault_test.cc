// Background jobs that run out of memory: the job ends with a failure
// result and the process goes on, also when the crash guard's report finds
// no memory either. Each case runs in a child process, so that a guard that
// throws from its noexcept frame ends the child, not the test program.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/logger/logger.h"
#include "sdk/result.h"
#include "sdk/task.h"
#include "tests/support/temp_dir.h"

namespace sdk {
namespace {

std::string AwaitResult(const std::string& id) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string r = Async(id);
    if (!r.empty()) return r;
    std::this_thread::yield();
  }
  return "";
}

// Runs check in a child process; the child ends with status 0 when check
// holds. Failures are printed by the child.
void InChild(const std::function<bool()>& check) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(check() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

bool Expect(bool ok, const std::string& what) {
  if (!ok) std::fprintf(stderr, "FAILED: %s\n", what.c_str());
  return ok;
}

struct Thrown {
  const char* name;
  std::function<void()> raise;
  const char* logged;  // the description the guard's line carries
};

// A job ends by a fault while the guard's report has no memory: the task's
// result is the failure, the guard writes its short line, and later jobs run.
TEST(TaskFault, AJobEndedByAFaultWhileMemoryIsOutEndsWithAFailure) {
  const Thrown cases[] = {
      {"bad_alloc", [] { throw std::bad_alloc(); }, "unexcept error std::bad_alloc (no memory for the trace)"},
      {"fault", [] { throw logger::Fault("index out of range"); },
       "unexcept error index out of range (no memory for the trace)"},
      {"other", [] { throw 7; }, "unexcept error unknown fault (no memory for the trace)"},
  };
  for (const Thrown& c : cases) {
    SCOPED_TRACE(c.name);
    InChild([&c] {
      testing_support::LogCapture log;
      logger::internal::SetReportAllocationFailureForTesting(true);
      const std::string id = startTask([&c]() -> std::string {
        c.raise();
        return "not reached";
      });
      const std::string result = AwaitResult(id);
      logger::internal::SetReportAllocationFailureForTesting(false);
      bool ok = Expect(result == failure(kTaskFault, "task fault"), "result " + result);
      ok &= Expect(log.Text().find(c.logged) != std::string::npos, "log " + log.Text());
      ok &= Expect(AwaitResult(startTask([] { return std::string("after"); })) == "after", "a later job");
      return ok;
    });
  }
}

// A stepped task whose step runs out of memory is abandoned: it ends with
// its failure instead of never ending.
TEST(TaskFault, AStepThatRunsOutOfMemoryAbandonsItsTask) {
  InChild([] {
    struct OutOfMemory final : SteppedTask {
      std::atomic<bool> abandoned{false};
      std::string why;
      std::optional<Wait> Step() override { throw std::bad_alloc(); }
      void Abandon(std::string_view w) override {
        why = w;
        abandoned = true;
      }
    };
    testing_support::LogCapture log;
    logger::internal::SetReportAllocationFailureForTesting(true);
    auto task = std::make_shared<OutOfMemory>();
    runSteps(task);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!task->abandoned && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    logger::internal::SetReportAllocationFailureForTesting(false);
    return Expect(task->abandoned, "not abandoned") && Expect(task->why == "task fault", task->why);
  });
}

#if !defined(__SANITIZE_ADDRESS__)
// Takes every block malloc can still give, down to the smallest, under a
// limit on the address space; Free gives them back.
class Hoard {
 public:
  void TakeAll() {
    for (size_t size = 1 << 20; size >= sizeof(void*); size /= 2) {
      while (void* p = std::malloc(size)) {
        *static_cast<void**>(p) = head_;
        head_ = p;
      }
    }
  }
  void Free() {
    while (head_ != nullptr) {
      void* next = *static_cast<void**>(head_);
      std::free(head_);
      head_ = next;
    }
  }

 private:
  void* head_ = nullptr;
};

// The reproduction: a process under an address-space limit runs out of
// memory in a guarded job, and the guard's report finds none either. The
// process goes on, the guard's short line is written, and once memory is
// back a job that runs out of memory ends with its failure result.
TEST(TaskFault, OutOfAddressSpaceTheGuardReportsAndTheProcessGoesOn) {
  InChild([] {
    testing_support::LogCapture log;
    logger::Info("before the limit");  // the clock's time zone is read now
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    limit.rlim_cur = static_cast<rlim_t>(pages) * 4096 + (256 << 20);
    if (!Expect(setrlimit(RLIMIT_AS, &limit) == 0, "setrlimit")) return false;

    Hoard hoard;
    const bool ended = logger::Recover([&] {
      hoard.TakeAll();
      throw std::bad_alloc();
    });
    hoard.Free();
    bool ok = Expect(!ended, "the body ended normally");
    ok &= Expect(log.Text().find("WARN  unexcept error std::bad_alloc (no memory for the trace)\n") !=
                     std::string::npos,
                 "log " + log.Text());
    const std::string id = startTask([]() -> std::string {
      std::string huge(size_t{1} << 40, 'x');  // beyond the limit
      return huge.substr(0, 1);
    });
    const std::string result = AwaitResult(id);
    ok &= Expect(result == failure(kTaskFault, "task fault"), "result " + result);
    return ok;
  });
}
#endif

}  // namespace
}  // namespace sdk
