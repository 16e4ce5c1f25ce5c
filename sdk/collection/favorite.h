// Favorites: messages the user keeps apart from their conversations, in two
// collections ("0" and "1") that the server holds and the engine mirrors.
//
// Changes go to the server first and touch the local mirror only once it
// confirms them; listings read the mirror and start a synchronisation
// (favorite_sync.h). Files of a collection directory:
//   <time>             the favorite: the message's packet (its meta replaced
//                      when one was given)
//   <time>.favorite    a message quoted by a favorite
//   <id>, <id>.thumbnail  the attachment and thumbnail of message id
//   times              the index (storage/times.h)
//   <name>.downloading a file being fetched
#ifndef QUORVEL_SDK_COLLECTION_FAVORITE_H_
#define QUORVEL_SDK_COLLECTION_FAVORITE_H_

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "sdk/collection/collection.h"

namespace sdk {

// Keeps the stored message `time` of `group` as a favorite of collection;
// returns a task identifier whose result is the reply of "favorite.put".
std::string PutFavorite(const std::string& collection, const std::string& group, const std::string& time,
                        const std::string& meta);
// Registers one message as a favorite (suffix "") or as the message a
// favorite quotes (suffix ".favorite"), and the messages quoted from it,
// each once. Returns the reply of the first "favorite.put".
std::string putFavorite(const std::string& collection, const std::string& group, const std::string& time,
                        const std::string& meta, const std::string& suffix);

// One page of the collection's favorites, newest index entry first:
// {"code":0,"data":[views],"count":n,"times":{name:time}}. genre, when not
// empty, must equal the record's genre; word selects by the word test.
// Starts a synchronisation in the background.
std::string GetFavorite(const std::string& collection, const std::string& genre, const std::string& before,
                        const std::string& size, const std::string& word);
// The collection directory and its cached index; an unsafe collection gives
// no directory and no records.
std::pair<std::string, TimesCache::Records> getFavoritePathTimes(const std::string& collection);

// {"code":0,"data":view} of the favorite file name, or "" when it cannot be
// read.
std::string GetFavoriteOne(const std::string& collection, const std::string& name);

// Fetches the collection's file name of size bytes (in pieces above 262144
// bytes) with progress and cancel under collection + name; returns a task
// identifier whose result is {"code":0} or failure 1902. Nothing is fetched
// unless the server lists the file with that size, and the first piece
// that fails ends the download. A download that gets its turn on the name
// and finds the file there with that size ends at once, as a finished one.
std::string DownloadFavorite(const std::string& collection, const std::string& name, const std::string& size);
bool downloadFavorite(const std::string& collection, const std::string& name, int64_t size);

// Removes a favorite (and the message it quotes) on the server and then
// locally; returns a task identifier whose result is the reply of
// "favorite.remove".
std::string RemoveFavorite(const std::string& collection, const std::string& id, const std::string& time);
std::string removeFavorite(const std::string& collection, const std::string& id, const std::string& time);

}  // namespace sdk

#endif  // QUORVEL_SDK_COLLECTION_FAVORITE_H_
