// The XOR stream over 64 MiB in memory against its floor: the same bytes
// combined with the same key eight bytes at a time, in buffers of the same
// size, with no reader or writer in between.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "common/crypto/xor.h"
#include "common/io/io.h"

namespace {

constexpr size_t kSize = 64 << 20;
constexpr size_t kBuffer = 1024;

const std::string& Data() {
  static const std::string* data = [] {
    auto* d = new std::string(kSize, '\0');
    for (size_t i = 0; i < kSize; i++) (*d)[i] = static_cast<char>(i * 131 + i / 977);
    return d;
  }();
  return *data;
}

std::string Key() { return std::string(64, 'k') + "-a key of 64 characters and a few more"; }

// Counts what it is given.
class Sink final : public io::Writer {
 public:
  Error Write(std::string_view data) override {
    bytes_ += data.size();
    last_ = data.empty() ? 0 : data.back();
    return Error();
  }
  size_t bytes_ = 0;
  char last_ = 0;
};

void BM_Xor(benchmark::State& state) {
  const std::string key = Key();
  for (auto _ : state) {
    io::StringReader in(Data());
    Sink out;
    if (crypto::Xor(in, out, key)) state.SkipWithError("xor failed");
    benchmark::DoNotOptimize(out.last_);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_XorFloor(benchmark::State& state) {
  const std::string key = Key();
  std::string mask(key.size() + kBuffer, '\0');
  for (size_t i = 0; i < mask.size(); i++) mask[i] = key[i % key.size()];
  const std::string& data = Data();
  char buf[kBuffer];
  for (auto _ : state) {
    size_t k = 0;
    for (size_t at = 0; at < kSize; at += kBuffer) {
      std::memcpy(buf, data.data() + at, kBuffer);
      for (size_t i = 0; i < kBuffer; i += 8) {
        uint64_t a, b;
        std::memcpy(&a, buf + i, 8);
        std::memcpy(&b, mask.data() + k + i, 8);
        a ^= b;
        std::memcpy(buf + i, &a, 8);
      }
      k = (k + kBuffer) % key.size();
      benchmark::DoNotOptimize(buf);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

BENCHMARK(BM_XorFloor)->Unit(benchmark::kMillisecond)->Repetitions(3)->DisplayAggregatesOnly(true);
BENCHMARK(BM_Xor)->Unit(benchmark::kMillisecond)->Repetitions(3)->DisplayAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
