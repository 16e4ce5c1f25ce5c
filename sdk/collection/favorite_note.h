// The favorites and notes of one collection listed together.
#ifndef QUORVEL_SDK_COLLECTION_FAVORITE_NOTE_H_
#define QUORVEL_SDK_COLLECTION_FAVORITE_NOTE_H_

#include <string>
#include <vector>

namespace sdk {

// One merged index record: name, time, the directory its files are in, and
// its kind ("favorite" or "note").
using MergedRecord = std::vector<std::string>;

// {"code":0,"data":[views],"count":n}: the two cached indexes merged by
// time (each list keeps its order; of two equal times the note first),
// filtered, paged and searched like GetFavorite; each view also carries
// "update" (its index time) and "type" (its kind). Starts the favorite and
// then the note synchronisation in one background task.
std::string GetFavoriteNote(const std::string& collection, const std::string& genre, const std::string& before,
                            const std::string& size, const std::string& word);
std::string getFavoriteNote(const std::string& genre, const std::string& before, const std::string& size,
                            const std::string& word, const std::vector<MergedRecord>& merged);

}  // namespace sdk

#endif  // QUORVEL_SDK_COLLECTION_FAVORITE_NOTE_H_
