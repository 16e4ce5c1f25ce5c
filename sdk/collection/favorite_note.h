// The favorites and notes of one collection listed together.
#ifndef QUORVEL_SDK_COLLECTION_FAVORITE_NOTE_H_
#define QUORVEL_SDK_COLLECTION_FAVORITE_NOTE_H_

#include <string>
#include <vector>

#include "sdk/collection/collection.h"

namespace sdk {

// The favorite and note indexes of one collection, read as one sequence
// merged by time without copying them.
struct MergedIndex {
  std::string favoriteDir, noteDir;
  TimesCache::Records favorites, notes;

  // Calls visit(record, dir, kind) for each record in merged order: of the
  // next record of each list the one with the greater time, the note when
  // the times are equal; each list keeps its order.
  template <typename Visit>
  void ForEach(Visit visit) const {
    size_t f = 0, n = 0;
    while (f < favorites->size() || n < notes->size()) {
      bool favorite = n == notes->size() || (f < favorites->size() && (*favorites)[f][1] > (*notes)[n][1]);
      if (favorite) {
        visit((*favorites)[f++], favoriteDir, kFavoriteKind);
      } else {
        visit((*notes)[n++], noteDir, kNoteKind);
      }
    }
  }
};

// {"code":0,"data":[views],"count":n}: the two cached indexes merged by
// time (each list keeps its order; of two equal times the note first),
// filtered, paged and searched like GetFavorite; each view also carries
// "update" (its index time) and "type" (its kind). Starts the favorite and
// then the note synchronisation in one background task.
std::string GetFavoriteNote(const std::string& collection, const std::string& genre, const std::string& before,
                            const std::string& size, const std::string& word);
std::string getFavoriteNote(const std::string& genre, const std::string& before, const std::string& size,
                            const std::string& word, const MergedIndex& merged);

}  // namespace sdk

#endif  // QUORVEL_SDK_COLLECTION_FAVORITE_NOTE_H_
