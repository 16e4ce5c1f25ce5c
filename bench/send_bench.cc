// Sending a text message end to end, from put to the stored reply, against
// the in-process fake server, to conversations of 2, 50 and 500 members;
// beside it the body encryption alone for the same members, whose ratio is
// the share of a send spent encrypting. The server keeps connections alive,
// so a send pays no TCP connect (compare serve_bench's plain libcurl floor).
//
// BM_SendPending sends one message at a time while a number of earlier sends
// wait in the outgoing table, and measures beside each send its honest
// floor: the body encrypted for each member, the record packed, its local
// copy written, an outgoing table of the same size encoded and written, and
// the packet put on a kept-alive connection. Their ratio is what the send
// adds to the work it cannot avoid.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "bench/bench_main.h"
#include "common/crypto/base64.h"
#include "common/crypto/sha256.h"
#include "common/gob/records.h"
#include "common/message/encrypt.h"
#include "common/message/message.h"
#include "common/message/store.h"
#include "common/storage/serialize.h"
#include "sdk/session.h"
#include "sdk/session_values.h"
#include "sdk/putting.h"
#include "sdk/send.h"
#include "sdk/send_genres.h"
#include "sdk/transport/serve.h"
#include "sdk/task.h"
#include "tests/support/send_fixture.h"

namespace {

using testing_support::SendFixture;

std::vector<std::string> Members(int n) {
  std::vector<std::string> members;
  for (int i = 0; i < n; i++) members.push_back("m" + std::to_string(i));
  members[0] = "u1";  // the sender is a member
  return members;
}

// Seconds per body encryption for the members of "bench", measured apart
// over at least a third of a second.
double EncryptSeconds() {
  sdk::Publics publics = sdk::recipients("bench");
  std::string text = R"({"text":"hello, this is a short benchmark message"})" "\n";
  message::Message m;
  int rounds = 0;
  auto start = std::chrono::steady_clock::now();
  std::chrono::duration<double> took{0};
  while (took.count() < 0.33) {
    (void)message::Encrypt(publics, text, m);
    rounds++;
    took = std::chrono::steady_clock::now() - start;
  }
  return took.count() / rounds;
}

void BM_SendText(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  SendFixture fixture(/*quiet=*/true);
  fixture.server().KeepAlive();
  fixture.SetGroups({{"bench", Members(n)}});
  fixture.box().SetMembers("bench", Members(n));
  double encrypt = EncryptSeconds();

  std::chrono::duration<double> sending{0};
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::string id = sdk::SendText("bench", "", "", "hello, this is a short benchmark message");
    std::string result = fixture.AwaitResult(id);
    sending += std::chrono::steady_clock::now() - start;
    if (!sdk::isSuccess(result)) {
      state.SkipWithError(result.c_str());
      break;
    }
    // The message comes back, as a fetch would see it: the table stays small.
    state.PauseTiming();
    (void)sdk::getPutting(id);
    state.ResumeTiming();
  }
  double perMessage = sending.count() / static_cast<double>(state.iterations());
  state.counters["msgs_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
  state.counters["encrypt_share"] = encrypt / perMessage;
}
BENCHMARK(BM_SendText)->Arg(2)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncryptBody(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  SendFixture fixture(/*quiet=*/true);
  fixture.SetGroups({{"bench", Members(n)}});
  sdk::Publics publics = sdk::recipients("bench");
  std::string text = R"({"text":"hello, this is a short benchmark message"})" "\n";
  message::Message m;
  for (auto _ : state) benchmark::DoNotOptimize(message::Encrypt(publics, text, m));
}
BENCHMARK(BM_EncryptBody)->Arg(2)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr char kText[] = "hello, this is a short benchmark message";

// One session for the pending-send benchmarks, kept across them, whose
// outgoing table holds the earlier sends that wait.
SendFixture& PendingSession() {
  static SendFixture* fixture = [] {
    auto* f = new SendFixture(/*quiet=*/true);
    f->server().KeepAlive();
    return f;
  }();
  return *fixture;
}

// Adds outgoing entries of "g" until the table holds n, from several
// threads so that their table writes are shared, then lets the disk catch
// up, so that the filling's writes do not slow what is measured after it.
void FillPending(size_t n) {
  const size_t have = sdk::snapshotPutting().size();
  if (have >= n) return;
  constexpr size_t kThreads = 16;
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kThreads; t++) {
    threads.emplace_back([count = (n - have + kThreads - 1 - t) / kThreads] {
      for (size_t i = 0; i < count; i++) {
        message::Message m;
        m.ID = sdk::newTaskId();
        m.Group = "g";
        m.Genre = "text";
        (void)message::Encrypt(sdk::recipients("g"), std::string(R"({"text":"pending"})") + "\n", m);
        (void)sdk::addPutting(m);
      }
    });
  }
  for (auto& t : threads) t.join();
  ::sync();
}

// The floor of one send, with table holding the pending entries: the body
// encrypted for each member, the record packed, its local copy written, the
// table with its entry encoded and written, and the packet put. Returns the
// put's reply; the entry is left in table.
std::string SendFloorOnce(const sdk::Publics& publics, gob::PuttingEntries& table, message::Message& m) {
  const std::string text = std::string(R"({"text":")") + kText + "\"}\n";
  m = message::Message{};
  m.ID = sdk::newTaskId();
  m.Group = "g";
  m.Genre = "text";
  m.Sender = sdk::currentUser();
  m.Time = sdk::newTime();
  (void)message::Encrypt(publics, text, m);
  auto [packet, packErr] = message::Pack(m);
  if (packErr) return packErr.text();
  (void)message::Write(packet, m);
  table.emplace(m.ID, gob::PuttingEntry{m.Group, std::to_string(m.Time), 1});
  (void)storage::WriteRecord("putting-floor", gob::EncodePuttingEntries(table));
  return sdk::serveString("put", {{"token", sdk::sessionToken()},
                                  {"sum", crypto::Sha256(packet)},
                                  {"message", crypto::Base64Encode(packet)}});
}

// Polls for the task's result without sleeping, so that the poll adds no
// sleep's granularity to what is measured; "" after 20 seconds.
std::string AwaitClosely(const std::string& id) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string result;
  while ((result = sdk::Async(id)).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  return result;
}

// Each iteration sends one message and then runs its floor, so that both
// see the same load; the counters give each one's mean and their ratio.
// Between them, untimed, the sent message comes back (its entry goes and the
// table is written), and the floor's entry goes the same way.
void BM_SendPending(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  PendingSession();  // the session the sends go through
  const size_t pending = static_cast<size_t>(state.range(0));
  FillPending(pending);
  gob::PuttingEntries table;
  for (size_t i = 0; i < pending; i++) {
    table.emplace(sdk::newTaskId(), gob::PuttingEntry{"g", std::to_string(sdk::newTime()), 1});
  }
  const sdk::Publics publics = sdk::recipients("g");
  std::chrono::duration<double> sending{0}, floor{0};
  for (auto _ : state) {
    auto start = Clock::now();
    std::string id = sdk::SendText("g", "", "", kText);
    std::string result = AwaitClosely(id);
    sending += Clock::now() - start;
    if (!sdk::isSuccess(result)) {
      state.SkipWithError(result.c_str());
      break;
    }
    state.PauseTiming();
    (void)sdk::getPutting(id);
    state.ResumeTiming();

    message::Message m;
    start = Clock::now();
    std::string reply = SendFloorOnce(publics, table, m);
    floor += Clock::now() - start;
    if (!sdk::isSuccess(reply)) {
      state.SkipWithError(reply.c_str());
      break;
    }
    state.PauseTiming();
    table.erase(m.ID);
    (void)storage::WriteRecord("putting-floor", gob::EncodePuttingEntries(table));
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  if (n == 0) return;
  state.counters["send_us"] = sending.count() / n * 1e6;
  state.counters["floor_us"] = floor.count() / n * 1e6;
  state.counters["ratio"] = sending.count() / floor.count();
}
BENCHMARK(BM_SendPending)->Arg(100)->Arg(3000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

QUORVEL_BENCHMARK_MAIN()
