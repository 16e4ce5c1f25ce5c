// One exported call round trip: call Version through the C interface and
// free the result.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdlib>

namespace {

using TextFn = char* (*)();

void BM_VersionRoundTrip(benchmark::State& state) {
  void* lib = dlopen(QUORVEL_LIBRARY_PATH, RTLD_NOW);
  if (lib == nullptr) {
    state.SkipWithError(dlerror());
    return;
  }
  auto version = reinterpret_cast<TextFn>(dlsym(lib, "Version"));
  for (auto _ : state) {
    char* text = version();
    benchmark::DoNotOptimize(text);
    std::free(text);
  }
}
BENCHMARK(BM_VersionRoundTrip);

}  // namespace

BENCHMARK_MAIN();
