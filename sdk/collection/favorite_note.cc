/*
 * Lists the favorites and notes of one collection together as one JSON page. GetFavoriteNote asks
 * for both synchronisations, takes both cached indexes into a MergedIndex and hands it to
 * getFavoriteNote. getFavoriteNote walks the merged records, finds each record's file, reads and
 * filters its message, and lets a ListingPage page and count it.
 */
#include "sdk/collection/favorite_note.h"

#include <tuple>

#include "common/message/store_read.h"
#include "common/storage/path_check.h"
#include "common/storage/storage.h"
#include "sdk/collection/favorite.h"
#include "sdk/collection/listing_page.h"
#include "sdk/collection/note.h"
#include "sdk/result.h"

namespace sdk {

namespace {

// The file of a record of dir and kind, or "" when there is none.
std::string fileOf(const storage::TimesRecord& r, const std::string& dir, std::string_view kind) {
  const std::string &name = r[0], &time = r[1];
  if (dir.empty()) return "";
  // A favorite's file is its bare name and its existence is not checked here. A note's file
  // carries a suffix: ".offline" is tried first, then the index time, so for record {"N","20"}
  // "N.offline" wins over "N.20" when both exist.
  if (kind == kFavoriteKind) return storage::SafeComponent(name) ? dir + name : "";
  for (const std::string& file : {name + ".offline", name + "." + time}) {
    if (storage::SafeComponent(file) && storage::Exists(dir + file)) return dir + file;
  }
  return "";
}

}  // namespace

std::string GetFavoriteNote(const std::string& collection, const std::string& genre, const std::string& before,
                            const std::string& size, const std::string& word) {
  requestSync(kFavoriteKind);
  requestSync(kNoteKind);
  MergedIndex merged;
  std::tie(merged.favoriteDir, merged.favorites) = getFavoritePathTimes(collection);
  std::tie(merged.noteDir, merged.notes) = getNotePathTimes(collection);
  return getFavoriteNote(genre, before, size, word, merged);
}

std::string getFavoriteNote(const std::string& genre, const std::string& before, const std::string& size,
                            const std::string& word, const MergedIndex& merged) {
  ListingPage page(before, size, word);
  merged.ForEach([&](const storage::TimesRecord& r, const std::string& dir, const char* kind) {
    // Records without exactly two fields are skipped here, before fileOf indexes r[0] and r[1].
    if (r.size() != 2 || !page.Before(r[1])) return;
    std::string file = fileOf(r, dir, kind);
    // When CountUnread is true the record is counted without its file being read, so it costs no
    // read and no genre check.
    if (file.empty() || page.CountUnread(genre, file)) return;
    auto [m, err] = message::Read(file);
    if (err) return;
    if (!genre.empty() && m.Genre != genre) return;
    if (nlohmann::json* view = page.Offer(m, dir)) {
      (*view)["update"] = r[1];
      (*view)["type"] = kind;
    }
  });
  return map2string({{"code", 0}, {"data", std::move(page.data())}, {"count", page.count()}});
}

}  // namespace sdk
