// The main function of the benchmarks that build stores. They run with
// TMPDIR a fresh directory of their own, removed with everything in it when
// the program ends, by returning from main or through exit: their stores
// (up to 100,000 files and some 400 MB each) and the sessions kept for the
// whole run leave nothing in the temporary directory.
#ifndef QUORVEL_BENCH_BENCH_MAIN_H_
#define QUORVEL_BENCH_BENCH_MAIN_H_

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace bench {

// A temporary directory that is TMPDIR for its life.
class PrivateTemp {
 public:
  PrivateTemp() {
    if (const char* old = ::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", dir_.path().c_str(), 1);
  }
  ~PrivateTemp() {
    if (old_) {
      ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }  // then dir_ goes, with everything in it
  PrivateTemp(const PrivateTemp&) = delete;
  PrivateTemp& operator=(const PrivateTemp&) = delete;

 private:
  testing_support::TempDir dir_;
  std::optional<std::string> old_;
};

inline int Main(int argc, char** argv) {
  // Made before any benchmark runs, so destroyed after every object that
  // they made for the program's life (also when exit ends it early).
  static PrivateTemp temp;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench

#define QUORVEL_BENCHMARK_MAIN() \
  int main(int argc, char** argv) { return bench::Main(argc, argv); }

#endif  // QUORVEL_BENCH_BENCH_MAIN_H_
