// One "online" round trip through the transport against the in-process fake
// server, and the JSON writer on a page of message views.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "sdk/transport/json.h"
#include "sdk/transport/serve.h"
#include "sdk/session_values.h"
#include "tests/support/fake_server.h"

namespace {

void BM_ServeString(benchmark::State& state) {
  fake::FakeServer server;
  server.AddUser("tok", "u1");
  sdk::setServerAddress(server.url());
  for (auto _ : state) {
    std::string reply = sdk::serveString("online", {{"token", "tok"}, {"mobile", "false"}});
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_ServeString)->UseRealTime();

void BM_WriteJSON(benchmark::State& state) {
  nlohmann::json views = nlohmann::json::array();
  for (int i = 0; i < 50; ++i) {
    views.push_back({{"id", "0f8fad5b-d9cb-469f-a165-70867728950e"},
                     {"group", "g1"},
                     {"sender", "u1"},
                     {"genre", "text"},
                     {"body", {{"text", "hello <world> & friends \xe4\xbd\xa0\xe5\xa5\xbd"}}},
                     {"time", "1765550000123456789"},
                     {"putting", 0}});
  }
  nlohmann::json page = {{"code", 0}, {"data", views}};
  size_t bytes = 0;
  for (auto _ : state) {
    auto [text, err] = sdk::WriteJSON(page);
    bytes += text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_WriteJSON);

}  // namespace

BENCHMARK_MAIN();
