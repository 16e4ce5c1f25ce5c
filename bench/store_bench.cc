// Paging and conversation heads on a large store, against the floor of
// plain POSIX calls. The store is generated once per process in a
// temporary directory: one conversation of 100,000 messages, 1,000
// conversations of 100 messages each, and one of 100 messages beside two
// large files that are no messages' records.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "common/logger/logger.h"
#include "common/message/message.h"
#include "common/message/read_times.h"
#include "common/message/store.h"
#include "common/message/store_read.h"

// Counts heap allocations, so that each benchmark can report them per call.
namespace {
std::atomic<uint64_t> g_allocations{0};
}  // namespace

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

constexpr int kBigCount = 100000;
constexpr int kGroups = 1000;
constexpr int kPerGroup = 100;
constexpr int64_t kBase = 1700000000000000000;
constexpr uint64_t kLargeFile = uint64_t{256} << 20;
constexpr char kOverlongName[] = "1600000000000000000";

void WriteOrDie(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    std::perror(path.c_str());
    std::abort();
  }
  ::close(fd);
}

// A text message encrypted for two recipients, as a page would hold it.
std::string Packet(const std::string& group, int64_t time) {
  message::Message m;
  m.ID = "2f1c0f8e-7a44-4a3b-9d59-6a1b2c3d4e5f";
  m.Group = group;
  m.Sender = "sender";
  m.Genre = "text";
  m.Time = time;
  m.body()["u"] = std::string(160, 'c');
  m.body()["v"] = std::string(160, 'd');
  auto [packet, err] = message::Pack(m);
  if (err) std::abort();
  return packet;
}

class Store {
 public:
  Store() {
    std::string pattern = (std::filesystem::temp_directory_path() / "store-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    base_ = pattern;
    std::string root = base_ + "/messages/";
    std::filesystem::create_directories(root + "big");
    for (int i = 0; i < kBigCount; ++i) {
      int64_t t = kBase + int64_t{i} * 1000;
      WriteOrDie(root + "big/" + std::to_string(t), Packet("big", t));
    }
    for (int g = 0; g < kGroups; ++g) {
      char name[16];
      std::snprintf(name, sizeof name, "g%04d", g);
      std::filesystem::create_directories(root + name);
      groups_[name] = {};
      for (int i = 0; i < kPerGroup; ++i) {
        int64_t t = kBase + int64_t{g} * 1000000 + i;
        WriteOrDie(root + name + "/" + std::to_string(t), Packet(name, t));
      }
    }
    // Conversation "thumb": 100 messages beside two files of 256 MiB whose
    // first bytes declare a record of that length (sparse, so nothing is
    // written): a thumbnail of 19 characters that sorts above every message
    // name, and a file under a message's name.
    std::filesystem::create_directories(root + "thumb");
    for (int i = 0; i < kPerGroup; ++i) {
      int64_t t = kBase + i;
      WriteOrDie(root + "thumb/" + std::to_string(t), Packet("thumb", t));
    }
    for (const char* name : {"999999999.thumbnail", kOverlongName}) {
      const std::string path = root + "thumb/" + name;
      const char header[] = {char(0xFC), char(kLargeFile >> 24), char(kLargeFile >> 16), char(kLargeFile >> 8),
                             char(kLargeFile)};
      WriteOrDie(path, std::string(header, sizeof header));
      if (::truncate(path.c_str(), static_cast<off_t>(kLargeFile + sizeof header)) != 0) std::abort();
    }
    logger::Path(base_ + "/logs");  // the heads log three lines per conversation
    message::Path(root);
    message::internal::WaitLoads();
    root_ = root;
  }
  ~Store() {
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
  }

  const std::string& root() const { return root_; }
  const message::Groups& groups() const { return groups_; }

 private:
  std::string base_;
  std::string root_;
  message::Groups groups_;
};

Store& TheStore() {
  static Store store;
  return store;
}

void ReportAllocations(benchmark::State& state, uint64_t before) {
  state.counters["allocs/call"] = benchmark::Counter(
      static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations()));
}

void BM_Reads20Newest(benchmark::State& state) {
  TheStore();
  uint64_t before = g_allocations.load();
  for (auto _ : state) {
    message::Queue queue;
    message::SeenSet seen;
    message::Reads(queue, "u", "big", "", "", "", false, seen, 20);
    auto page = queue.Slice();
    if (page.size() != 20) state.SkipWithError("short page");
    benchmark::DoNotOptimize(page);
  }
  ReportAllocations(state, before);
}
BENCHMARK(BM_Reads20Newest)->Unit(benchmark::kMillisecond);

// The floor: the least work any store must do for this page. One pass over
// the directory keeping the 20 greatest message names in a fixed array (no
// allocation per name, no sort of them all), then one read of each of the
// 20 files.
void BM_Reads20NewestPosixFloor(benchmark::State& state) {
  constexpr size_t kPage = 20;
  constexpr size_t kName = 19;
  std::string dir = TheStore().root() + "big/";
  uint64_t before = g_allocations.load();
  std::string path;
  path.reserve(dir.size() + kName + 1);
  for (auto _ : state) {
    std::array<std::array<char, kName>, kPage> top;  // ascending
    size_t kept = 0;
    DIR* d = ::opendir(dir.c_str());
    while (const dirent* e = ::readdir(d)) {
      const char* n = e->d_name;
      if (::strnlen(n, kName + 1) != kName) continue;
      size_t i;
      if (kept == kPage) {
        if (std::memcmp(n, top[0].data(), kName) <= 0) continue;
        // The smallest goes; n moves in at its place.
        for (i = 0; i + 1 < kPage && std::memcmp(top[i + 1].data(), n, kName) < 0; ++i) top[i] = top[i + 1];
      } else {
        for (i = kept++; i > 0 && std::memcmp(top[i - 1].data(), n, kName) > 0; --i) top[i] = top[i - 1];
      }
      std::memcpy(top[i].data(), n, kName);
    }
    ::closedir(d);
    char buf[4096];
    size_t total = 0;
    for (size_t i = kept; i-- > 0;) {
      path.assign(dir).append(top[i].data(), kName);
      int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ssize_t n = ::read(fd, buf, sizeof buf);
      ::close(fd);
      total += static_cast<size_t>(n);
    }
    if (kept != kPage) state.SkipWithError("short page");
    benchmark::DoNotOptimize(total);
  }
  ReportAllocations(state, before);
}
BENCHMARK(BM_Reads20NewestPosixFloor)->Unit(benchmark::kMillisecond);

void BM_Newest1000x100(benchmark::State& state) {
  const message::Groups& groups = TheStore().groups();
  uint64_t before = g_allocations.load();
  for (auto _ : state) {
    message::Heads heads = message::Newest(groups);
    if (heads.heads.size() != kGroups) state.SkipWithError("missing heads");
    benchmark::DoNotOptimize(heads);
  }
  ReportAllocations(state, before);
}
BENCHMARK(BM_Newest1000x100)->Unit(benchmark::kMillisecond);

void BM_Readable100k(benchmark::State& state) {
  TheStore();
  message::SetReadTime("big", "u", kBase);
  uint64_t before = g_allocations.load();
  for (auto _ : state) {
    bool readable = message::Readable("big", "u");
    if (!readable) state.SkipWithError("not readable");
    benchmark::DoNotOptimize(readable);
  }
  ReportAllocations(state, before);
}
BENCHMARK(BM_Readable100k)->Unit(benchmark::kMillisecond);

// The newest content message of a conversation whose greatest entry of 19
// characters is a large thumbnail: only message names are read.
void BM_ReadableBesideALargeThumbnail(benchmark::State& state) {
  TheStore();
  message::SetReadTime("thumb", "u", kBase);
  uint64_t before = g_allocations.load();
  for (auto _ : state) {
    bool readable = message::Readable("thumb", "u");
    if (!readable) state.SkipWithError("not readable");
    benchmark::DoNotOptimize(readable);
  }
  ReportAllocations(state, before);
}
BENCHMARK(BM_ReadableBesideALargeThumbnail)->Unit(benchmark::kMicrosecond);

// A file under a message's name that declares a record of 256 MiB: refused
// without reading it.
void BM_ReadOverlongRecord(benchmark::State& state) {
  const std::string path = TheStore().root() + "thumb/" + kOverlongName;
  uint64_t before = g_allocations.load();
  for (auto _ : state) {
    auto result = message::Read(path);
    if (!result.err) state.SkipWithError("read");
    benchmark::DoNotOptimize(result);
  }
  ReportAllocations(state, before);
}
BENCHMARK(BM_ReadOverlongRecord)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
