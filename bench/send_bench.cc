// Sending a text message end to end, from put to the stored reply, against
// the in-process fake server, to conversations of 2, 50 and 500 members;
// beside it the body encryption alone for the same members, whose ratio is
// the share of a send spent encrypting. The server keeps connections alive,
// so a send pays no TCP connect (compare serve_bench's plain libcurl floor).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/message/encrypt.h"
#include "common/message/message.h"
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

}  // namespace

BENCHMARK_MAIN();
