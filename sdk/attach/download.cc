#include "sdk/attach/download.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>

#include "common/crypto/sha256.h"
#include "common/logger/logger.h"
#include "common/message/store.h"
#include "common/storage/path_check.h"
#include "sdk/attach/pieces.h"
#include "sdk/clock.h"
#include "sdk/result.h"
#include "sdk/session_values.h"
#include "sdk/task.h"
#include "sdk/transport/serve.h"

namespace sdk {

namespace {

constexpr int kAttempts = 8;
// The piece loop ends when the server has no sum for the next piece; this
// bounds it against a server that answers every "sum" (256 GiB).
constexpr int64_t kMaxPieces = 1048576;
constexpr char kPartial[] = ".downloading";

// A decimal signed 64-bit number with an optional sign; anything else 0.
int64_t ParseSize(const std::string& text) {
  std::string_view digits = text;
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    if (digits.starts_with('-')) return 0;
  }
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return value;
}

// Holds one store file's transfer within the process: a second transfer of
// the same file waits, then finds it present. Without it both would write
// the same partial file (or join into the same file) at once, and one could
// truncate or remove what the other had verified.
class TransferHold {
 public:
  TransferHold(std::string_view kind, const std::string& group, const std::string& name)
      : key_(std::string(kind) + '\n' + group + '\n' + name) {
    std::unique_lock lock(table().mu);
    table().freed.wait(lock, [&] { return !table().held.contains(key_); });
    table().held.insert(key_);
  }
  ~TransferHold() {
    {
      std::lock_guard lock(table().mu);
      table().held.erase(key_);
    }
    table().freed.notify_all();
  }
  TransferHold(const TransferHold&) = delete;
  TransferHold& operator=(const TransferHold&) = delete;

 private:
  struct Table {
    std::mutex mu;
    std::condition_variable freed;
    std::set<std::string> held;
  };
  static Table& table() {
    static Table* t = new Table;  // lives as long as the process's other tables
    return *t;
  }
  std::string key_;
};

bool Safe(const std::string& group, const std::string& name) {
  return storage::SafeComponent(group) && storage::SafeComponent(name);
}

// One attempt: fetch into the partial file, check its sum, rename it.
bool Attempt(const std::string& group, const std::string& name, const std::string& remote) {
  const std::string partial = name + kPartial;
  auto [fd, err] = message::File(group, partial);
  if (err || ::ftruncate(fd.get(), 0) != 0) return false;
  FdWriter out(fd.get());
  // A failed request leaves what it wrote; the sum decides.
  (void)serve("download", {{"token", sessionToken()}, {"group", group}, {"name", name}}, out);
  if (::lseek(fd.get(), 0, SEEK_SET) != 0) return false;
  FdReader in(fd.get());
  auto [local, sumErr] = crypto::Sha256Reader(in);
  if (sumErr || local != remote) return false;
  if (fd.reset() != 0) return false;
  std::string dir = message::Root() + group + "/";
  return std::rename((dir + partial).c_str(), (dir + name).c_str()) == 0;
}

}  // namespace

int downloadFile(const std::string& group, const std::string& name) {
  if (!Safe(group, name)) {
    logger::Warn("download file: unsafe name");
    return kAttemptsFailed;
  }
  TransferHold hold("file", group, name);
  if (message::Exists(group, name)) return kFetched;
  const std::string remote = sum(group, name);
  if (remote.empty()) return kNotOnServer;
  for (int a = 0; a < kAttempts; a++) {
    if (Attempt(group, name, remote)) return kFetched;
    SleepFor(std::chrono::seconds(int64_t{1} << a));
  }
  logger::Warn("download %s %s failed after %d attempts", group, name, kAttempts);
  return kAttemptsFailed;
}

bool download(const std::string& group, const std::string& name, const std::string& size) {
  if (!Safe(group, name)) return false;
  TransferHold hold("join", group, name);
  if (message::Exists(group, name)) {
    setProgress(group, name, 100, 100);
    return true;
  }
  const int64_t pieces = std::max<int64_t>(ParseSize(size) / kPieceSize, 0);
  uncancel(group, name);
  const int64_t total = pieces + 1;
  bool pieceFailed = false;
  int64_t i = 0;
  for (;; i++) {
    if (canceled(group, name)) return false;  // the pieces fetched so far stay
    if (i == kMaxPieces) {
      logger::Warn("download %s %s stopped at %d pieces", group, name, i);
      return false;
    }
    int c = downloadFile(group, pieceName(name, i));
    if (c == kNotOnServer) break;
    if (c == kFetched) {
      setProgress(group, name, total, std::min(i, pieces));
    } else {
      pieceFailed = true;
    }
  }
  if (i == 0) {  // no pieces: the file was uploaded whole
    if (downloadFile(group, name) != kFetched) return false;
    setProgress(group, name, total, total);
    return true;
  }
  if (pieceFailed) {
    setProgress(group, name, total, total);
    return false;
  }
  auto [joined, err] = message::Merge(group, name, true);
  setProgress(group, name, total, total);
  if (err) {
    logger::Warn("download %s %s join err %v", group, name, err);
    // A partly joined file must not count as present; the pieces stay.
    (void)std::remove((message::Root() + group + "/" + name).c_str());
    return false;
  }
  return true;
}

std::string Download(const std::string& group, const std::string& name, const std::string& size) {
  return startTask([=] {
    return download(group, name, size) ? std::string(R"({"code":0})") : failure(kDownloadFailure, "");
  });
}

std::string Preview(const std::string& group, const std::string& name, const std::string& key) {
  return startTask([=] {
    return serveString("preview", {{"token", sessionToken()}, {"group", group}, {"name", name}, {"key", key}});
  });
}

}  // namespace sdk
