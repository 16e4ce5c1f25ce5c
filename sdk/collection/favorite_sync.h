// The favorite synchronisation: makes the local mirror of both favorite
// collections equal to the server's.
#ifndef QUORVEL_SDK_COLLECTION_FAVORITE_SYNC_H_
#define QUORVEL_SDK_COLLECTION_FAVORITE_SYNC_H_

#include <cstdint>
#include <string>

namespace sdk {

// Asks the server for both collections' files ("favorite.sync"), deletes
// local files it does not list (but not ".downloading" ones nor a save's
// temporaries), fetches the listed favorites and quoted messages that are
// missing or of another size, then the listed
// thumbnail or, for "image", "audio" and "note", the listed attachment of
// each, fetches "times" again and replaces the cached index. Returns at once
// while another favorite synchronisation runs; a reply that is not usable
// changes nothing.
void syncFavorite();

// Fetches one listed file unless it is present (size -1); true when it is
// present or was fetched with the listed size.
bool syncFavoriteFile(const std::string& collection, const std::string& dir, const std::string& name,
                      int64_t size);

// The size the server lists for the file name of collection: taken from
// the latest favorite synchronisation, or asked of the server
// ("favorite.sync") when that listed it otherwise or not at all. -1 when
// the server does not list it (or cannot be asked).
int64_t listedFavoriteSize(const std::string& collection, const std::string& name, int64_t expected);

}  // namespace sdk

#endif  // QUORVEL_SDK_COLLECTION_FAVORITE_SYNC_H_
