#include "sdk/collection/favorite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>

#include "common/logger/logger.h"
#include "common/message/encrypt.h"
#include "common/message/store.h"
#include "common/message/store_read.h"
#include "common/storage/path_check.h"
#include "common/storage/storage.h"
#include "common/storage/unique_fd.h"
#include "sdk/collection/favorite_sync.h"
#include "sdk/collection/listing_page.h"
#include "sdk/collection/name_lock.h"
#include "sdk/session_values.h"
#include "sdk/task.h"
#include "sdk/turns.h"
#include "sdk/view.h"
#include "sdk/work_session.h"

namespace sdk {

namespace {

constexpr char kQuotedSuffix[] = ".favorite";

// The "time" text of a quote's body, decrypted for the user; nothing for
// other genres or when it cannot be had.
std::optional<std::string> quotedTime(message::Message& m) {
  if (m.Genre != "quote") return std::nullopt;
  if (message::Decrypt(currentUser(), userSecret(), m)) return std::nullopt;
  auto body = message::GetBody(m, currentUser());
  if (!body) return std::nullopt;
  auto time = body->find("time");
  if (time == body->end() || !time->is_string()) return std::nullopt;
  return time->get<std::string>();
}

std::string put(const std::string& collection, const std::string& group, const std::string& time,
                const std::string& meta, const std::string& suffix, std::set<std::string>& visited) {
  std::string reply = serveString("favorite.put", {{"token", sessionToken()},
                                                   {"parallel", collection},
                                                   {"group", group},
                                                   {"time", time},
                                                   {"meta", meta},
                                                   {"suffix", suffix}});
  if (!confirmed(reply)) return reply;
  message::Message record;
  {
    // The copies are made from and into the root of the call's session.
    SessionHold held;
    if (!held) return failure(kServeFailure, kSessionEnded);
    auto [dir, dirErr] = collectionDir(kFavoriteKind, collection);
    if (dirErr) return reply;
    if (!storage::SafeComponent(group) || !storage::SafeComponent(time)) return reply;
    const std::string stored = message::Root() + group + "/" + time;
    auto [read, readErr] = message::Read(stored);
    if (readErr) return reply;
    record = std::move(read);

    if (!meta.empty()) {
      record.Meta = meta;
      auto [packet, packErr] = message::Pack(record);
      if (!packErr) (void)storage::Write(dir + time + suffix, packet);
    } else {
      (void)storage::Copy(dir + time + suffix, stored);
    }
    if (favoriteAttachmentName(record.ID)) {
      const std::string attachment = message::Root() + group + "/" + record.ID;
      (void)storage::Copy(dir + record.ID, attachment);  // a missing source creates nothing
      (void)storage::Copy(dir + record.ID + ".thumbnail", attachment + ".thumbnail");
    } else {
      logger::Warn("favorite skips the attachment of an unsafe id");
    }
    if (suffix.empty()) storage::UpdateTimes(dir, time, true);
  }

  if (auto quoted = quotedTime(record)) {
    if (!storage::SafeComponent(*quoted)) {
      logger::Warn("favorite skips a quote of an unsafe time");
    } else if (visited.insert(*quoted).second) {  // each message once: a cycle of quotes ends
      put(collection, group, *quoted, "", kQuotedSuffix, visited);
    }
  }
  return reply;
}

std::string remove(const std::string& collection, const std::string& id, const std::string& time,
                   std::set<std::string>& visited) {
  std::string reply = serveString(
      "favorite.remove", {{"token", sessionToken()}, {"parallel", collection}, {"id", id}, {"time", time}});
  if (!confirmed(reply)) return reply;
  auto [dir, dirErr] = collectionDir(kFavoriteKind, collection);
  if (dirErr) return reply;
  if (storage::SafeComponent(time)) {
    auto [record, readErr] = message::Read(dir + time);
    std::optional<std::string> quoted;
    if (!readErr) quoted = quotedTime(record);
    if (quoted && !storage::SafeComponent(*quoted)) logger::Warn("favorite skips a quote of an unsafe time");
    if (quoted && storage::SafeComponent(*quoted)) {
      std::string name = *quoted + kQuotedSuffix;
      auto [q, qErr] = message::Read(dir + name);
      if (!qErr && visited.insert(name).second) remove(collection, q.ID, name, visited);
    }
  }
  SessionHold held;  // the call's session has ended: its root is not this one
  if (!held) return failure(kServeFailure, kSessionEnded);
  if (storage::SafeComponent(time)) ::unlink((dir + time).c_str());
  // An id naming one of the collection's own files (a peer's choice) has
  // no attachment here and takes none of them.
  if (favoriteAttachmentName(id)) removeExact(dir, id);
  if (time.size() == message::kNameLength) storage::RemoveTimes(dir, time);
  return reply;
}

// The progress of a download, shown from the write path as its bytes
// arrive (no thread of its own): stored only when its percentage changes.
class DownloadProgress {
 public:
  DownloadProgress(std::string scope, std::string name, int64_t total)
      : scope_(std::move(scope)), name_(std::move(name)), total_(total) {
    setProgress(scope_, name_, total_, 0);
  }
  void Wrote(int64_t size) {
    const int percent = progressPercent(total_, size);
    if (percent == shown_) return;
    shown_ = percent;
    setProgress(scope_, name_, total_, size);
  }
  // Shows "100", also for a size of 0 or less, which has no percentage.
  void End() { ShowDone(scope_, name_, total_); }
  static void ShowDone(const std::string& scope, const std::string& name, int64_t total) {
    if (total > 0) {
      setProgress(scope, name, total, total);
    } else {
      setProgress(scope, name, 1, 1);
    }
  }

 private:
  const std::string scope_, name_;
  const int64_t total_;
  int shown_ = 0;
};

// Fetches the favorite into dir + name through its partial file, with
// progress and cancel; the caller has its turn on the name.
bool fetchFavorite(const std::string& dir, const std::string& collection, const std::string& name, int64_t size) {
  const std::string temp = dir + name + std::string(kDownloading);
  storage::UniqueFd fd;
  {
    SessionHold held;  // a download of an ended session writes nothing
    if (!held) return false;
    fd = storage::UniqueFd(::open(temp.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0777));
  }
  if (!fd) return false;

  DownloadProgress progress(collection, name, size);
  const std::function<void(int64_t)> wrote = [&progress](int64_t got) { progress.Wrote(got); };
  const int64_t limit = std::max<int64_t>(size, 0);
  Form form = {{"token", sessionToken()}, {"parallel", collection}};
  bool failed = false;  // a failed request adds nothing and ends the download, which fails
  if (size > kPieceSize) {
    const int64_t pieces = size / kPieceSize + (size % kPieceSize != 0);
    for (int64_t i = 0; i < pieces && !failed; ++i) {
      if (canceled(collection, name)) break;
      form["name"] = name + "." + std::to_string(i);
      failed = static_cast<bool>(fetchInto(fd.get(), "favorite.download", form, limit, wrote));
    }
  } else {
    form["name"] = name;
    failed = static_cast<bool>(fetchInto(fd.get(), "favorite.download", form, limit, wrote));
  }
  struct stat st;
  int64_t got = ::fstat(fd.get(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
  fd.reset();
  progress.End();  // "100" shows before the result
  if (!failed && got == size) {
    SessionHold held;
    if (held && ::rename(temp.c_str(), (dir + name).c_str()) == 0) return true;
  }
  ::unlink(temp.c_str());
  return false;
}

// Whether path is a regular file of size bytes: what a download of that
// size leaves once it has checked and renamed its partial file.
bool wholeFile(const std::string& path, int64_t size) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<int64_t>(st.st_size) == size;
}

// A favorite download as steps: the checks, then its turn on the name (a
// second download of one favorite waits for it without a thread: both would
// write one partial file), then the fetch. done gets whether it is present.
// A download whose turn finds the file already whole (fetched by the one
// before it, or an earlier one) ends as that one did, without a request.
class FavoriteDownload final : public SteppedTask {
 public:
  FavoriteDownload(std::string collection, std::string name, int64_t size, std::function<void(bool)> done)
      : collection_(std::move(collection)), name_(std::move(name)), size_(size), done_(std::move(done)) {}

  std::optional<Wait> Step() override {
    if (turn_) {
      if (wholeFile(dir_ + name_, size_)) {
        DownloadProgress::ShowDone(collection_, name_, size_);
        return End(true);
      }
      return End(fetchFavorite(dir_, collection_, name_, size_));
    }
    auto [dir, err] = collectionDir(kFavoriteKind, collection_);
    // The host names the file; only the index, which the engine keeps and
    // the server never serves, is no file of the collection to fetch.
    if (err || !storage::SafeComponent(name_) || name_ == "times") return End(false);
    // The size comes from the favorite's sender: nothing is fetched unless
    // the server lists the file with that size.
    if (size_ < 0 || listedFavoriteSize(collection_, name_, size_) != size_) return End(false);
    dir_ = dir;
    uncancel(collection_, name_);  // only a cancel given during this download (or its wait) stops it
    turn_.emplace(nameTurns(), dir_ + name_);
    return turn_->Ask();
  }
  // Its turn came but cannot be taken up (no thread for it): it fails.
  void Abandon(std::string_view) override { End(false); }

 private:
  std::nullopt_t End(bool present) {
    turn_.reset();
    done_(present);
    return std::nullopt;
  }

  const std::string collection_, name_;
  const int64_t size_;
  std::function<void(bool)> done_;
  std::string dir_;
  std::optional<Turn> turn_;
};

}  // namespace

std::string PutFavorite(const std::string& collection, const std::string& group, const std::string& time,
                        const std::string& meta) {
  return startTask([=] { return putFavorite(collection, group, time, meta, ""); });
}

std::string putFavorite(const std::string& collection, const std::string& group, const std::string& time,
                        const std::string& meta, const std::string& suffix) {
  std::set<std::string> visited = {time};
  return put(collection, group, time, meta, suffix, visited);
}

std::pair<std::string, TimesCache::Records> getFavoritePathTimes(const std::string& collection) {
  auto [dir, err] = collectionDir(kFavoriteKind, collection);
  if (err) return {"", std::make_shared<const std::vector<storage::TimesRecord>>()};
  return {dir, favoriteTimes().Get(collection, dir)};
}

std::string GetFavorite(const std::string& collection, const std::string& genre, const std::string& before,
                        const std::string& size, const std::string& word) {
  requestSync(kFavoriteKind);
  ListingPage page(before, size, word);
  nlohmann::json times = nlohmann::json::object();
  auto [dir, records] = getFavoritePathTimes(collection);
  for (const storage::TimesRecord& record : *records) {
    if (record.size() != 2 || !page.Before(record[1])) continue;
    const std::string& name = record[0];
    if (dir.empty() || !storage::SafeComponent(name) || page.CountUnread(genre, dir + name)) continue;
    auto [m, err] = message::Read(dir + name);
    if (err) continue;
    if (!genre.empty() && m.Genre != genre) continue;
    if (page.Offer(m, dir)) times[name] = record[1];
  }
  return map2string({{"code", 0}, {"data", std::move(page.data())}, {"count", page.count()},
                     {"times", std::move(times)}});
}

std::string GetFavoriteOne(const std::string& collection, const std::string& name) {
  auto [dir, err] = collectionDir(kFavoriteKind, collection);
  if (err || !storage::SafeComponent(name)) return "";
  auto [m, readErr] = message::Read(dir + name);
  if (readErr) return "";
  return map2string({{"code", 0}, {"data", pack(m, dir)}});
}

std::string DownloadFavorite(const std::string& collection, const std::string& name, const std::string& size) {
  int64_t bytes = 0;
  if (!parseDecimal(size, &bytes)) bytes = 0;
  std::string id = newTaskId();
  runSteps(std::make_shared<FavoriteDownload>(collection, name, bytes, [id](bool present) {
    async(id, present ? std::string("{\"code\":0}") : failure(kDownloadFailure, ""));
  }));
  return id;
}

bool downloadFavorite(const std::string& collection, const std::string& name, int64_t size) {
  bool present = false;
  FavoriteDownload run(collection, name, size, [&](bool ok) { present = ok; });
  runStepsHere(run);
  return present;
}

std::string RemoveFavorite(const std::string& collection, const std::string& id, const std::string& time) {
  return startTask([=] { return removeFavorite(collection, id, time); });
}

std::string removeFavorite(const std::string& collection, const std::string& id, const std::string& time) {
  std::set<std::string> visited = {time};
  return remove(collection, id, time, visited);
}

}  // namespace sdk
