// Reading a body from outside with its nesting bounded, against its floor
// (the same text read by nlohmann's parser with no bound): an array of n
// empty objects, the costliest shape per byte, and an object of n members.
// The cost per value must stay flat as n grows.
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "common/json/bounded.h"

namespace {

// [{},{},...] with n objects.
std::string EmptyObjects(int64_t n) {
  std::string text = "[";
  for (int64_t i = 0; i < n; ++i) text += i == 0 ? "{}" : ",{}";
  return text + "]";
}

// {"k0":0,"k1":1,...} with n members.
std::string Members(int64_t n) {
  std::string text = "{";
  for (int64_t i = 0; i < n; ++i) text += (i == 0 ? "\"k" : ",\"k") + std::to_string(i) + "\":" + std::to_string(i);
  return text + "}";
}

template <std::string (*Make)(int64_t)>
void BM_Bounded(benchmark::State& state) {
  const std::string text = Make(state.range(0));
  for (auto _ : state) {
    auto [value, err] = json_bounded::Parse(text, false);
    if (err) state.SkipWithError(err.text().c_str());
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
}

template <std::string (*Make)(int64_t)>
void BM_Floor(benchmark::State& state) {
  const std::string text = Make(state.range(0));
  for (auto _ : state) {
    nlohmann::json value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_Bounded<EmptyObjects>)->RangeMultiplier(8)->Range(1 << 10, 1 << 19)->Complexity(benchmark::oN);
BENCHMARK(BM_Floor<EmptyObjects>)->RangeMultiplier(8)->Range(1 << 10, 1 << 19)->Complexity(benchmark::oN);
BENCHMARK(BM_Bounded<Members>)->RangeMultiplier(8)->Range(1 << 10, 1 << 19)->Complexity(benchmark::oN);
BENCHMARK(BM_Floor<Members>)->RangeMultiplier(8)->Range(1 << 10, 1 << 19)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
