// Fuzzes the whole receive path as a hostile server or sender drives it: a
// "get" reply is decoded, its packets unpacked, decrypted, checked by the
// store's rules and written, then shown by Get, GetOne and Newest, on a
// store in a temporary directory that is emptied after every input.
//
// An input runs to its end: before it returns, the work it started in the
// background (the fetch that Newest and Newer start, the prefetches of the
// files it received) has ended, so that no memory of one input is still in
// use, or counted as leaked, while the next one runs.
//
// Input: a first byte, then
//   even: the text of a "get" reply (JSON with packets and sums);
//   odd:  raw packets separated by "\n--\n", each sent with its right sum,
//         so that what a sender controls is reached past the sum check.
#include <stdlib.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/crypto/base64.h"
#include "common/crypto/key.h"
#include "common/crypto/sha256.h"
#include "common/logger/logger.h"
#include "common/message/store.h"
#include "common/storage/storage.h"
#include "sdk/attach/prefetch.h"
#include "sdk/clock.h"
#include "sdk/fetch.h"
#include "sdk/newer.h"
#include "sdk/newest.h"
#include "sdk/page.h"
#include "sdk/putting.h"
#include "sdk/session_values.h"
#include "sdk/transport/reply.h"

namespace {

constexpr std::string_view kSeparator = "\n--\n";

// The session of user "fuzz" (a member of "g" with "peer") over a fresh
// store; no server listens at its address, so acknowledgements and prefetches
// fail at once.
const std::string& Root() {
  static const std::string root = [] {
    char dir[] = "/tmp/receive_fuzz-XXXXXX";
    if (::mkdtemp(dir) == nullptr) abort();
    std::string r = std::string(dir) + "/";
    logger::Path(r + "logs");
    message::EnableOwnerRules();
    sdk::setRootDir(r);
    storage::Path(r);
    message::Path(r + "messages");
    sdk::setServerAddress("http://127.0.0.1:1");
    sdk::setCurrentUser("fuzz");
    sdk::setUserSecret(crypto::KeyPrefix() + "fuzz");
    sdk::setSessionToken("tok");
    sdk::setGroupMembers(std::make_shared<const sdk::GroupTable>(
        sdk::GroupTable{{"g", {"fuzz", "peer"}}, {"h", {"fuzz"}}}));
    sdk::internal::SetSleepForTesting([](std::chrono::nanoseconds) {});
    return r;
  }();
  return root;
}

// Every view of what the input stored.
void ShowAll() {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const auto& dir : fs::directory_iterator(Root() + "messages", ec)) {
    if (!dir.is_directory(ec)) continue;
    std::string group = dir.path().filename().string();
    (void)sdk::Get(group, "", "", "", "50");
    for (const auto& file : fs::directory_iterator(dir.path(), ec)) {
      (void)sdk::GetOne(group, file.path().filename().string());
    }
  }
  (void)sdk::Newest();
  (void)sdk::Newer();
}

// Waits until the fetch and the prefetches that the input started have
// ended; aborts when they have not within kBackgroundDeadline (a hang).
constexpr std::chrono::seconds kBackgroundDeadline{5};

bool BackgroundIdle() { return sdk::internal::fetchIdleForTesting() && sdk::internal::prefetchIdleForTesting(); }

void AwaitBackgroundWork() {
  const auto deadline = std::chrono::steady_clock::now() + kBackgroundDeadline;
  while (!BackgroundIdle()) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "background work of the input still runs after %lld s\n",
                   static_cast<long long>(kBackgroundDeadline.count()));
      abort();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

// Empties the store and the tables that remember it.
void Forget() {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(Root() + "messages", ec)) fs::remove_all(entry.path(), ec);
  sdk::internal::ResetPuttingForTesting();
  sdk::internal::resetNewerForTesting();
  sdk::resetNewest();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)Root();
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  sdk::StrsData reply;
  if (data[0] % 2 == 0) {
    if (sdk::DecodeReply(in, reply)) return 0;
  } else {
    for (;;) {
      size_t end = in.find(kSeparator);
      std::string packet(in.substr(0, end));
      reply.Data.push_back(crypto::Base64Encode(packet));
      if (reply.Data.size() > 1) reply.Message += ',';
      reply.Message += crypto::Sha256(packet);
      if (end == std::string_view::npos) break;
      in.remove_prefix(end + kSeparator.size());
    }
  }
  sdk::getw("tok", reply, sdk::sessionNumber());
  ShowAll();
  AwaitBackgroundWork();
  Forget();
  return 0;
}
