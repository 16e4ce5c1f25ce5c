#include "sdk/collection/favorite_note.h"

#include "common/message/store_read.h"
#include "common/storage/path_check.h"
#include "common/storage/storage.h"
#include "sdk/collection/favorite.h"
#include "sdk/collection/favorite_sync.h"
#include "sdk/collection/listing_page.h"
#include "sdk/collection/note.h"
#include "sdk/collection/note_sync.h"
#include "sdk/result.h"

namespace sdk {

namespace {

// The file a merged record names, or "" when there is none.
std::string fileOf(const MergedRecord& r) {
  const std::string &name = r[0], &time = r[1], &dir = r[2], &kind = r[3];
  if (dir.empty()) return "";
  if (kind == kFavoriteKind) return storage::SafeComponent(name) ? dir + name : "";
  for (const std::string& file : {name + ".offline", name + "." + time}) {
    if (storage::SafeComponent(file) && storage::Exists(dir + file)) return dir + file;
  }
  return "";
}

}  // namespace

std::string GetFavoriteNote(const std::string& collection, const std::string& genre, const std::string& before,
                            const std::string& size, const std::string& word) {
  startBackground([] {
    syncFavorite();
    syncNote();
  });
  auto [favoriteDir, favorites] = getFavoritePathTimes(collection);
  auto [noteDir, notes] = getNotePathTimes(collection);
  std::vector<MergedRecord> merged;
  merged.reserve(favorites->size() + notes->size());
  auto take = [&merged](const storage::TimesRecord& record, const std::string& dir, const char* kind) {
    MergedRecord r = record;
    r.push_back(dir);
    r.push_back(kind);
    merged.push_back(std::move(r));
  };
  size_t f = 0, n = 0;
  while (f < favorites->size() || n < notes->size()) {
    // Only the next record of each list is compared; the lists keep their order.
    bool favorite = n == notes->size() || (f < favorites->size() && (*favorites)[f][1] > (*notes)[n][1]);
    if (favorite) {
      take((*favorites)[f++], favoriteDir, kFavoriteKind);
    } else {
      take((*notes)[n++], noteDir, kNoteKind);
    }
  }
  return getFavoriteNote(genre, before, size, word, merged);
}

std::string getFavoriteNote(const std::string& genre, const std::string& before, const std::string& size,
                            const std::string& word, const std::vector<MergedRecord>& merged) {
  ListingPage page(before, size, word);
  for (const MergedRecord& r : merged) {
    if (r.size() != 4 || !page.Before(r[1])) continue;
    std::string file = fileOf(r);
    if (file.empty()) continue;
    auto [m, err] = message::Read(file);
    if (err) continue;
    if (!genre.empty() && m.Genre != genre) continue;
    if (nlohmann::json* view = page.Offer(m, r[2])) {
      (*view)["update"] = r[1];
      (*view)["type"] = r[3];
    }
  }
  return map2string({{"code", 0}, {"data", std::move(page.data())}, {"count", page.count()}});
}

}  // namespace sdk
