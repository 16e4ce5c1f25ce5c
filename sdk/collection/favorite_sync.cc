/*
 * Mirrors the server's two favorite collections into local directories. syncFavorite runs under a
 * process-wide flag, so a call made while another runs returns at once. It asks "favorite.sync"
 * for the listings and keeps them parsed in ListedSizes. Then, for collections "0" and "1" in
 * turn, it deletes unlisted local files, fetches listed messages with their thumbnail or
 * attachment, refetches "times" and reloads the cached index. listedFavoriteSize answers from the
 * kept listings and asks the server again when they disagree with the expected size.
 */
#include "sdk/collection/favorite_sync.h"

#include <unistd.h>

#include <memory>
#include <mutex>
#include <vector>

#include "common/message/store.h"
#include "common/no_destructor.h"
#include "common/message/store_read.h"
#include "common/storage/file_util.h"
#include "sdk/collection/collection.h"
#include "sdk/work_session.h"

namespace sdk {

namespace {

SyncFlag& favoriteSyncing() {
  static auto* flag = new SyncFlag;  // never destroyed: a synchronisation may run at exit
  return *flag;
}

// The sizes of both collections' files as the server listed them last.
class ListedSizes {
 public:
  // Parses lists and keeps them; returns the parsed tables.
  std::shared_ptr<const std::vector<RemoteTable>> Set(const std::vector<std::string>& lists) {
    // Parsing runs before the lock is taken, so the mutex only guards swapping the shared pointer.
    auto tables = std::make_shared<std::vector<RemoteTable>>();
    for (const std::string& list : lists) tables->push_back(parseList(list));
    std::lock_guard lock(mu_);
    tables_ = tables;
    return tables;
  }
  int64_t Get(const std::string& collection, const std::string& name) {
    std::shared_ptr<const std::vector<RemoteTable>> tables;
    {
      std::lock_guard lock(mu_);
      // The pointer is copied under the lock and read outside it; a concurrent Set replaces
      // tables_ but leaves the tables this reader holds unchanged.
      tables = tables_;
    }
    // Any collection other than "0" and "1" maps to index 2, which gives -1 unless three tables
    // were parsed.
    size_t c = collection == "0" ? 0 : collection == "1" ? 1 : 2;
    if (!tables || c >= tables->size()) return -1;
    auto it = (*tables)[c].find(name);
    return it == (*tables)[c].end() ? -1 : it->second;
  }

 private:
  std::mutex mu_;
  std::shared_ptr<const std::vector<RemoteTable>> tables_;
};

ListedSizes& listedSizes() {
  static NoDestructor<ListedSizes> sizes;
  return *sizes;
}

bool fetchesAttachment(const std::string& genre) {
  return genre == "image" || genre == "audio" || genre == "note";
}

// One collection; false when its directory cannot be made.
bool syncCollection(const std::string& collection, RemoteTable table) {
  auto [dir, err] = collectionDir(kFavoriteKind, collection);
  if (err || storage::MkdirAll(dir)) return false;

  int64_t timesSize = 0;  // the listed size of a local "times"
  std::vector<std::string> names;
  if (listDir(dir, &names)) {
    for (const std::string& name : names) {
      auto it = table.find(name);
      if (it != table.end()) {
        if (name == "times") {
          timesSize = it->second;
          it->second = -1;  // fetched again below whatever its size
        } else {
          markPresent(dir, *it);
        }
      } else if (!keptBySync(name)) {
        (void)unlinkInSession(dir + name);
      }
    }
  }
  // A zero size, from no local "times" or a listed size of 0, falls back to the listing; when the
  // server lists no "times", the fetch below gets size 0.
  if (timesSize == 0) {
    auto it = table.find("times");
    timesSize = it == table.end() ? 0 : it->second;
  }

  for (const auto& [name, size] : table) {
    // Only message-length names and quoted ".favorite" files are fetched directly; attachments and
    // thumbnails are reached through their message's ID below.
    if (name.size() != message::kNameLength && !endsWith(name, ".favorite")) continue;
    if (!syncFavoriteFile(collection, dir, name, size)) continue;
    auto [m, readErr] = message::Read(dir + name);
    if (readErr) continue;
    auto thumbnail = table.find(m.ID + ".thumbnail");
    auto attachment = table.find(m.ID);
    // A listed thumbnail is preferred: for an image whose thumbnail and attachment are both
    // listed, only the thumbnail is fetched.
    if (thumbnail != table.end()) {
      syncFavoriteFile(collection, dir, thumbnail->first, thumbnail->second);
    } else if (attachment != table.end() && fetchesAttachment(m.Genre)) {
      syncFavoriteFile(collection, dir, attachment->first, attachment->second);
    }
  }
  // Fetched again even when present, so that the index is the server's.
  syncFavoriteFile(collection, dir, "times", timesSize);
  favoriteTimes().Reload(collection, dir);
  return true;
}

}  // namespace

void syncFavorite() {
  auto running = favoriteSyncing().Start();
  if (!running) return;
  std::vector<std::string> lists;
  if (!syncLists("favorite.sync", &lists)) return;
  auto tables = listedSizes().Set(lists);
  // Stops at the first collection whose directory cannot be made, leaving any later collection
  // unsynchronised.
  for (int c = 0; c < 2; ++c) {
    if (!syncCollection(std::to_string(c), (*tables)[c])) return;
  }
}

int64_t listedFavoriteSize(const std::string& collection, const std::string& name, int64_t expected) {
  int64_t size = listedSizes().Get(collection, name);
  // Example: listed 5 with expected 5 returns at once; listed 3, or not listed (-1), asks the
  // server again and returns whatever the fresh listing says.
  if (size == expected) return size;
  std::vector<std::string> lists;
  if (!syncLists("favorite.sync", &lists)) return -1;
  listedSizes().Set(lists);
  return listedSizes().Get(collection, name);
}

bool syncFavoriteFile(const std::string& collection, const std::string& dir, const std::string& name,
                      int64_t size) {
  return syncFile("favorite.download", collection, dir, name, size);
}

}  // namespace sdk
