// Search: a word search over 100,000 stored texts in 100 conversations, on
// every core and on one thread, against its floor: what any search must do
// for each of the 100,000 messages (open and read its file, decode the
// record, decrypt the user's part), spread over the same number of threads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/bench_main.h"
#include "common/crypto/ecies.h"
#include "common/crypto/key.h"
#include "common/message/message.h"
#include "common/message/store.h"
#include "common/message/store_read.h"
#include "sdk/search.h"
#include "sdk/session_values.h"
#include "sdk/task.h"
#include "tests/support/engine_store.h"

namespace {

using testing_support::Encrypted;
using testing_support::T;

constexpr int kConversations = 100;
constexpr int kPerConversation = 1000;
constexpr int kMessages = kConversations * kPerConversation;
// Every 100th message holds the word.
constexpr int kHitEvery = 100;

std::string ConversationId(int c) {
  char id[40];
  std::snprintf(id, sizeof id, "5ea2c400-0000-4000-8000-%012d", c);
  return id;
}

// The store, built once: two encryptions per conversation (with and without
// the word) reused under distinct ids and times.
struct Corpus {
  testing_support::EngineStore store{"alice"};
  std::vector<std::string> paths;  // every message file
  bool ok = true;

  Corpus() {
    auto groups = std::make_shared<sdk::GroupTable>();
    for (int c = 0; c < kConversations; ++c) {
      const std::string group = ConversationId(c);
      (*groups)[group] = {"alice", "bob"};
      auto plain = Encrypted(group, "bob", "text", T(0), {{"text", "an ordinary message of some length"}},
                             {"alice", "bob"});
      auto hit = Encrypted(group, "bob", "text", T(0), {{"text", "an ordinary message with a needle"}},
                           {"alice", "bob"});
      for (int i = 0; i < kPerConversation; ++i) {
        const int n = c * kPerConversation + i;
        message::Message m = n % kHitEvery == 0 ? hit : plain;
        m.ID = "id-" + std::to_string(n);
        m.Time = T(n);
        if (message::Write("", m)) ok = false;
        paths.push_back(message::Root() + group + "/" + std::to_string(m.Time));
      }
    }
    sdk::setGroupMembers(groups);
  }
};

Corpus& TheCorpus() {
  static auto* corpus = new Corpus;
  return *corpus;
}

size_t Cores() { return std::max(1u, std::thread::hardware_concurrency()); }

// state.range(0): the number of threads, 0 for one per core.
void BM_SearchWord(benchmark::State& state) {
  Corpus& corpus = TheCorpus();
  if (!corpus.ok) {
    state.SkipWithError("store failed");
    return;
  }
  sdk::internal::SetSearchThreadsForTesting(static_cast<size_t>(state.range(0)));
  size_t found = 0;
  for (auto _ : state) {
    std::string result = sdk::search(sdk::newTaskId(), "", "needle", "", "", "", "");
    found = nlohmann::json::parse(result)["data"].size();
  }
  sdk::internal::SetSearchThreadsForTesting(0);
  if (found != kMessages / kHitEvery) state.SkipWithError("wrong number of hits");
  state.counters["threads"] = static_cast<double>(state.range(0) ? state.range(0) : Cores());
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_SearchWord)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The resident size's growth over a stretch of work (kB) and the most
// threads the process had meanwhile, sampled every millisecond.
class Peaks {
 public:
  Peaks() {
    std::FILE* f = std::fopen("/proc/self/clear_refs", "w");  // resets the high-water mark
    if (f) {
      std::fputs("5", f);
      std::fclose(f);
    }
    start_ = Status("VmRSS:");
    sampler_ = std::thread([this] {
      while (!done_.load()) {
        threads_ = std::max(threads_.load(), Status("Threads:"));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~Peaks() { Stop(); }
  void Stop() {
    done_.store(true);
    if (sampler_.joinable()) sampler_.join();
  }
  long GrowthKb() { return Status("VmHWM:") - start_; }
  long Threads() { return threads_.load(); }

 private:
  static long Status(const char* key) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long value = 0;
    while (std::fgets(line, sizeof line, f)) {
      if (std::strncmp(line, key, std::strlen(key)) == 0) value = std::atol(line + std::strlen(key));
    }
    std::fclose(f);
    return value;
  }

  long start_ = 0;
  std::atomic<long> threads_{0};
  std::atomic<bool> done_{false};
  std::thread sampler_;
};

// Waits for the result of every task; false when one never came.
bool CollectAll(const std::vector<std::string>& ids) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  for (const std::string& id : ids) {
    while (sdk::Async(id).empty()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

// state.range(0) searches started at once through Search, each cancelled
// at once when state.range(1) is set; the time until every result is in,
// the resident growth meanwhile and the most threads.
void BM_SearchFlood(benchmark::State& state) {
  Corpus& corpus = TheCorpus();
  if (!corpus.ok) {
    state.SkipWithError("store failed");
    return;
  }
  const bool cancel = state.range(1) != 0;
  long growth = 0, threads = 0;
  for (auto _ : state) {
    Peaks peaks;
    std::vector<std::string> ids;
    for (int64_t i = 0; i < state.range(0); ++i) {
      ids.push_back(sdk::Search("", "needle", "", "", "", ""));
      if (cancel) sdk::Cancel(sdk::kSearchScope, ids.back());
    }
    if (!CollectAll(ids)) state.SkipWithError("a search never ended");
    peaks.Stop();
    growth = std::max(growth, peaks.GrowthKb());
    threads = std::max(threads, peaks.Threads());
  }
  state.counters["peakGrowthMB"] = static_cast<double>(growth) / 1024;
  state.counters["peakThreads"] = static_cast<double>(threads);
}
BENCHMARK(BM_SearchFlood)
    ->Args({600, 1})
    ->Args({16, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// The floor: every stored message read from its file and decrypted once,
// on one thread per core.
void BM_SearchFloor(benchmark::State& state) {
  Corpus& corpus = TheCorpus();
  const std::string seed = crypto::KeyPrefix() + "alice";
  const size_t threads = Cores();
  for (auto _ : state) {
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> pool;
    for (size_t t = 0; t < threads; ++t) {
      pool.emplace_back([&] {
        for (size_t i; (i = next.fetch_add(1)) < corpus.paths.size();) {
          auto [m, readErr] = message::Read(corpus.paths[i]);
          const std::string* part = readErr ? nullptr : m.BodyPart("alice");
          if (part == nullptr) {
            failed.store(true);
            continue;
          }
          auto [plain, err] = crypto::DecryptEcc(seed, *part);
          if (err) failed.store(true);
          benchmark::DoNotOptimize(plain);
        }
      });
    }
    for (auto& t : pool) t.join();
    if (failed.load()) state.SkipWithError("read or decryption failed");
  }
  state.counters["threads"] = static_cast<double>(threads);
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_SearchFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

QUORVEL_BENCHMARK_MAIN()
