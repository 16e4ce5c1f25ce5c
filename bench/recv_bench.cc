// Receiving: a fetch of 1,000 pending text messages from the in-process fake
// server (connections kept alive), from the trigger to all stored and
// acknowledged, against its floor (the HTTP transfer of the same reply plus
// decoding, summing, unpacking, writing 1,000 files and the "got"
// acknowledgement); every iteration receives new messages under new names,
// as a real fetch does. And one page of 20 views of a conversation of
// 100,000 messages, and the owner check of a forwarded copy there; the
// heads of 10,000 conversations. The page and the heads beside their floor:
// the same reads over directories that hold the messages alone (hard links
// of the stored files), as the store would list them if it kept nothing else
// there.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "bench/bench_main.h"
#include "common/crypto/base64.h"
#include "common/crypto/sha256.h"
#include "common/message/id_index.h"
#include "common/message/message.h"
#include "common/message/store.h"
#include "common/message/store_read.h"
#include "common/storage/atomic_file.h"
#include "sdk/clock.h"
#include "sdk/fetch.h"
#include "sdk/page.h"
#include "sdk/transport/serve.h"
#include "sdk/session_values.h"
#include "tests/support/engine_store.h"
#include "tests/support/fake_mailbox.h"
#include "tests/support/fake_server.h"

namespace {

using testing_support::Encrypted;
using testing_support::T;

constexpr int kBatch = 1000;

// Batch number round: texts from bob to alice and bob, one encryption reused
// with ids and times no other round uses.
std::vector<message::Message> Batch(int64_t round) {
  static const message::Message m = Encrypted("g", "bob", "text", T(0),
                                              {{"text", "a message of an ordinary length"}}, {"alice", "bob"});
  std::vector<message::Message> batch;
  for (int64_t i = round * kBatch; i < (round + 1) * kBatch; ++i) {
    message::Message copy = m;
    copy.ID = "id-" + std::to_string(i);
    copy.Time = T(i);
    batch.push_back(std::move(copy));
  }
  return batch;
}

struct Session {
  testing_support::EngineStore store{"alice"};
  fake::FakeServer server;
  fake::Mailbox mailbox{server};
  Session() {
    server.KeepAlive();
    server.AddUser("tok", "alice");
    sdk::setServerAddress(server.url());
    sdk::setSessionToken("tok");
    sdk::setGroupMembers(
        std::make_shared<sdk::GroupTable>(sdk::GroupTable{{"g", {"alice", "bob"}}}));
    // The trigger's 10 ms polls would round every fetch up to them.
    sdk::internal::SetSleepForTesting(
        [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d / 100); });
  }
  ~Session() { sdk::internal::SetSleepForTesting({}); }
};

void BM_Fetch1000(benchmark::State& state) {
  Session s;
  int64_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (const auto& m : Batch(round++)) s.mailbox.Deliver("alice", m);
    state.ResumeTiming();
    sdk::fetchNow();
    while (!sdk::internal::fetchIdleForTesting()) {
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  }
  if (!s.mailbox.Pending("alice").empty()) state.SkipWithError("not all acknowledged");
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_Fetch1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor of the fetch: the same reply over HTTP, then per packet base64,
// sum, unpack and one new file written, and the "got" of all ids: with plain
// calls (state.range(0) == 0), or replaced atomically as the store replaces
// every file (1).
void BM_Fetch1000Floor(benchmark::State& state) {
  Session s;
  const std::string dir = s.store.messages() + "floor/";
  ::mkdir(dir.c_str(), 0777);
  const bool atomic = state.range(0) == 1;
  int64_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (const auto& m : Batch(round++)) s.mailbox.Deliver("alice", m);
    state.ResumeTiming();
    sdk::StrsData reply;
    sdk::serveJSON("get", {{"token", "tok"}}, reply);
    std::string ids;
    for (const auto& text : reply.Data) {
      auto [bytes, err] = crypto::Base64Decode(text);
      benchmark::DoNotOptimize(crypto::Sha256(bytes));
      auto [m, unpackErr] = message::Unpack(bytes);
      std::string path = dir + std::to_string(m.Time);
      if (!ids.empty()) ids += ',';
      ids += m.ID;
      if (atomic) {
        benchmark::DoNotOptimize(storage::ReplaceFile(path, bytes));
        continue;
      }
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0777);
      benchmark::DoNotOptimize(::write(fd, bytes.data(), bytes.size()));
      ::close(fd);
    }
    sdk::serveString("got", {{"token", "tok"}, {"ids", ids}});
  }
  if (!s.mailbox.Pending("alice").empty()) state.SkipWithError("not all acknowledged");
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_Fetch1000Floor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A conversation "g" of 100,000 texts, built once for the page benchmarks.
testing_support::EngineStore* LargeStore() {
  static testing_support::EngineStore* store = [] {
    auto* s = new testing_support::EngineStore("alice");
    auto m = Encrypted("g", "bob", "text", T(0), {{"text", "a message of an ordinary length"}},
                       {"alice", "bob"});
    for (int i = 0; i < 100000; ++i) {
      m.ID = "id-" + std::to_string(i);
      m.Time = T(i);
      message::Message copy = m;
      if (message::Write("", copy)) return static_cast<testing_support::EngineStore*>(nullptr);
    }
    return s;
  }();
  return store;
}

// Makes directory floor of the message root hold hard links of the message
// files of conversation group, and nothing else. False when it cannot.
bool MessagesOnly(const std::string& group, const std::string& floor) {
  const std::string from = message::Root() + group + "/", to = message::Root() + floor + "/";
  if (::mkdir(to.c_str(), 0777) != 0) return false;
  DIR* d = ::opendir(from.c_str());
  if (d == nullptr) return false;
  bool ok = true;
  while (const dirent* e = ::readdir(d)) {
    if (!message::IsMessageName(e->d_name)) continue;
    ok = ok && ::link((from + e->d_name).c_str(), (to + e->d_name).c_str()) == 0;
  }
  ::closedir(d);
  return ok;
}

// The conversation "g-floor": the messages of "g" alone.
bool LargeFloor() {
  static const bool ok = LargeStore() != nullptr && MessagesOnly("g", "g-floor");
  return ok;
}

void BM_Get20Of100000(benchmark::State& state) {
  if (LargeStore() == nullptr) {
    state.SkipWithError("store failed");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(sdk::Get("g", "", "", "", ""));
  state.SetItemsProcessed(state.iterations() * 20);
}
BENCHMARK(BM_Get20Of100000)->Unit(benchmark::kMillisecond);

// Its floor: the store's page read alone, without views.
void BM_Reads20Of100000(benchmark::State& state) {
  if (LargeStore() == nullptr) {
    state.SkipWithError("store failed");
    return;
  }
  for (auto _ : state) {
    message::Queue queue;
    message::SeenSet seen;
    message::Reads(queue, "alice", "g", "", "", "", false, seen, 20);
    benchmark::DoNotOptimize(queue.Slice());
  }
  state.SetItemsProcessed(state.iterations() * 20);
}
BENCHMARK(BM_Reads20Of100000)->Unit(benchmark::kMillisecond);

// The same page read over the messages alone.
void BM_Reads20Of100000Floor(benchmark::State& state) {
  if (!LargeFloor()) {
    state.SkipWithError("store failed");
    return;
  }
  for (auto _ : state) {
    message::Queue queue;
    message::SeenSet seen;
    message::Reads(queue, "alice", "g-floor", "", "", "", false, seen, 20);
    benchmark::DoNotOptimize(queue.Slice());
  }
  state.SetItemsProcessed(state.iterations() * 20);
}
BENCHMARK(BM_Reads20Of100000Floor)->Unit(benchmark::kMillisecond);

constexpr int kHeadGroups = 10000;
constexpr int kPerHeadGroup = 10;

// 10,000 conversations "h<c>" of 10 texts each, stored as received beside
// the large conversation, and "hf<c>" with their messages alone.
struct ManyGroups {
  message::Groups stored, floor;
  bool ok = LargeStore() != nullptr;
  ManyGroups() {
    auto m = Encrypted("h", "bob", "text", T(0), {{"text", "a message of an ordinary length"}}, {"alice", "bob"});
    for (int c = 0; c < kHeadGroups && ok; ++c) {
      const std::string group = "h" + std::to_string(c);
      for (int i = 0; i < kPerHeadGroup; ++i) {
        message::Message copy = m;
        copy.Group = group;
        copy.ID = "id-" + std::to_string(c) + "-" + std::to_string(i);
        copy.Time = T(c * kPerHeadGroup + i);
        if (message::Write("", copy)) ok = false;
      }
      stored[group] = {"alice", "bob"};
      floor["hf" + std::to_string(c)] = {"alice", "bob"};
      ok = ok && MessagesOnly(group, "hf" + std::to_string(c));
    }
  }
};

ManyGroups& TheManyGroups() {
  static auto* groups = new ManyGroups;
  return *groups;
}

// The heads of the 10,000 conversations (state.range(0) == 0), or of their
// floor (1).
void BM_Newest10000(benchmark::State& state) {
  ManyGroups& many = TheManyGroups();
  if (!many.ok) {
    state.SkipWithError("store failed");
    return;
  }
  const message::Groups& groups = state.range(0) == 0 ? many.stored : many.floor;
  for (auto _ : state) {
    message::Heads heads = message::Newest(groups);
    if (heads.heads.size() != kHeadGroups) state.SkipWithError("missing heads");
    benchmark::DoNotOptimize(heads);
  }
}
BENCHMARK(BM_Newest10000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The owner check of a received forwarded copy (body part "file") under the
// id of one of those 100,000 messages, from another sender: refused after
// reading the one message under the id, whatever the conversation's size.
void BM_ForwardOwnerIn100000(benchmark::State& state) {
  if (LargeStore() == nullptr) {
    state.SkipWithError("store failed");
    return;
  }
  message::Message copy = testing_support::Plain("g", "carol", "file", T(200000), {{"file", "g/x"}});
  copy.ID = "id-0";
  (void)message::CheckIdOwner(copy);  // the conversation's first check indexes it
  int64_t i = 0;
  for (auto _ : state) {
    copy.ID = "id-" + std::to_string(i++ % 100000);
    if (!message::CheckIdOwner(copy)) state.SkipWithError("not refused");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ForwardOwnerIn100000)->Unit(benchmark::kMicrosecond);

// The first owner check of a process in that conversation: its index is
// loaded from the log and checked against the directory.
void BM_FirstOwnerCheckIn100000(benchmark::State& state) {
  if (LargeStore() == nullptr) {
    state.SkipWithError("store failed");
    return;
  }
  message::Message copy = testing_support::Plain("g", "carol", "file", T(200000), {{"file", "g/x"}});
  copy.ID = "id-0";
  (void)message::CheckIdOwner(copy);  // indexed and sealed once
  size_t kept = 0;
  for (auto _ : state) {
    message::internal::ResetIndexesForTesting();
    const struct mallinfo2 before = ::mallinfo2();
    if (!message::CheckIdOwner(copy)) state.SkipWithError("not refused");
    const struct mallinfo2 after = ::mallinfo2();
    kept = (after.uordblks + after.hblkhd) - std::min(after.uordblks + after.hblkhd, before.uordblks + before.hblkhd);
  }
  // What the process keeps of the conversation afterwards, per message.
  state.counters["kept_bytes_per_message"] = static_cast<double>(kept) / 100000;
}
BENCHMARK(BM_FirstOwnerCheckIn100000)->Unit(benchmark::kMillisecond);

}  // namespace

QUORVEL_BENCHMARK_MAIN()
