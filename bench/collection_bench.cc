// Listings of a large collection: one page of GetFavorite and of
// GetFavoriteNote over an index of 100,000 favorites whose files all
// exist, with the bytes the call had allocated at its peak beyond what it
// started with (the cached index is built before the timing starts).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "bench/bench_main.h"
#include "common/message/message.h"
#include "common/storage/file_util.h"
#include "common/storage/storage.h"
#include "sdk/collection/favorite.h"
#include "sdk/collection/favorite_note.h"
#include "sdk/collection/note.h"
#include "tests/support/engine_store.h"

namespace {

// Counted in malloc_usable_size bytes, not requested bytes, so the same amount is added on
// allocation and taken off on free; every thread shares them, and RunListing resets the peak at
// the start of each iteration.
std::atomic<int64_t> liveBytes{0};
std::atomic<int64_t> peakBytes{0};

// Requests at least one byte, so a zero-size new still returns a distinct pointer; the
// compare-exchange loop raises peakBytes only while the new live total exceeds it, and a failed
// exchange reloads peak before retrying.
void* Allocate(size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (p == nullptr) throw std::bad_alloc();
  int64_t live = liveBytes.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) +
                 static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = peakBytes.load();
  while (live > peak && !peakBytes.compare_exchange_weak(peak, live)) {
  }
  return p;
}

void Free(void* p) {
  if (p == nullptr) return;
  liveBytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
  std::free(p);
}

constexpr int kFavorites = 100000;

// Writes one packed message under 100,000 names T(kFavorites) down to T(1), plus a "times" file of
// name,name pairs joined by ';', e.g. "T(2),T(2);T(1),T(1)" for two. The first failing step leaves
// ok false and skips the rest. The two path-time calls build the cached index before any timing.
struct Collection {
  testing_support::EngineStore store{"alice"};
  bool ok = true;

  Collection() {
    const std::string dir = storage::Root() + "favorite/0/";
    ok = !storage::MkdirAll(dir);
    auto m = testing_support::Encrypted("g", "bob", "text", testing_support::T(0), {{"text", "kept"}}, {"alice"});
    std::string packet = message::Pack(m).value;
    std::string times;
    for (int i = kFavorites; ok && i > 0; --i) {
      std::string name = std::to_string(testing_support::T(i));
      if (!times.empty()) times += ';';
      times += name + "," + name;
      ok = !storage::Write(dir + name, packet).err;
    }
    ok = ok && !storage::Write(dir + "times", times).err;
    sdk::getFavoritePathTimes("0");
    sdk::getNotePathTimes("0");
  }
};

// Built on first use and never deleted, so the 100,000 files are written once for both benchmarks.
Collection& TheCollection() {
  static auto* collection = new Collection;
  return *collection;
}

template <typename List>
void RunListing(benchmark::State& state, List list) {
  if (!TheCollection().ok) {
    state.SkipWithError("store failed");
    return;
  }
  // Each iteration sets the peak to the live count at its start, so peak minus start is that
  // call's highest extra allocation: start 1,000 and a high point of 51,000 give 50,000. The
  // largest over all iterations is reported.
  int64_t peak = 0;
  for (auto _ : state) {
    int64_t start = liveBytes.load();
    peakBytes.store(start);
    benchmark::DoNotOptimize(list());
    peak = std::max(peak, peakBytes.load() - start);
  }
  state.counters["peak_bytes"] = static_cast<double>(peak);
  // Counts the whole collection per call, not the 20 entries on a page.
  state.SetItemsProcessed(state.iterations() * kFavorites);
}

void BM_GetFavoritePage(benchmark::State& state) {
  RunListing(state, [] { return sdk::GetFavorite("0", "", "", "20", ""); });
}
BENCHMARK(BM_GetFavoritePage)->Unit(benchmark::kMillisecond);

void BM_GetFavoriteNotePage(benchmark::State& state) {
  RunListing(state, [] { return sdk::GetFavoriteNote("0", "", "", "20", ""); });
}
BENCHMARK(BM_GetFavoriteNotePage)->Unit(benchmark::kMillisecond);

}  // namespace

// These replacements send every new and delete in the program, including the benchmark library's
// own, through the counters; the sized forms ignore the size because Free looks up the usable size
// itself.
void* operator new(size_t n) { return Allocate(n); }
void* operator new[](size_t n) { return Allocate(n); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, size_t) noexcept { Free(p); }
void operator delete[](void* p, size_t) noexcept { Free(p); }

QUORVEL_BENCHMARK_MAIN()
