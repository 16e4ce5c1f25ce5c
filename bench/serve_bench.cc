// One "online" round trip through the transport against the in-process fake
// server, which keeps connections alive as a real server does, beside its
// floor: the same POST with plain libcurl on a kept-alive connection. And the
// JSON writer on a page of message views.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <nlohmann/json.hpp>

#include "sdk/transport/json.h"
#include "sdk/transport/serve.h"
#include "sdk/session_values.h"
#include "tests/support/fake_server.h"

namespace {

void BM_ServeString(benchmark::State& state) {
  fake::FakeServer server;
  server.KeepAlive();
  server.AddUser("tok", "u1");
  sdk::setServerAddress(server.url());
  for (auto _ : state) {
    std::string reply = sdk::serveString("online", {{"token", "tok"}, {"mobile", "false"}});
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_ServeString)->UseRealTime();

size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// The floor: one libcurl handle, reused, so its connection stays open; the
// same form, headers and reply.
void BM_ServePlainCurl(benchmark::State& state) {
  fake::FakeServer server;
  server.KeepAlive();
  server.AddUser("tok", "u1");
  const std::string url = server.url() + "/online";
  const std::string body = sdk::formBody({{"token", "tok"}, {"mobile", "false"}});
  CURL* h = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
  headers = curl_slist_append(headers, "Quorvel-Service: true");
  std::string reply;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
  for (auto _ : state) {
    reply.clear();
    if (curl_easy_perform(h) != CURLE_OK) {
      state.SkipWithError("curl failed");
      break;
    }
    benchmark::DoNotOptimize(reply);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
}
BENCHMARK(BM_ServePlainCurl)->UseRealTime();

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
