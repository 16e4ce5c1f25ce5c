// The note synchronisation and the sending of a note into a conversation.
#ifndef QUORVEL_SDK_COLLECTION_NOTE_SYNC_H_
#define QUORVEL_SDK_COLLECTION_NOTE_SYNC_H_

#include <cstdint>
#include <string>

namespace sdk {

// Makes the local mirror of both note collections equal to the server's
// ("note.sync"): sends again every note kept offline (while it is still the
// newest version, see NameLock) and every removal not yet confirmed,
// deletes the local files the server does not list (but not ".downloading"
// ones nor a save's temporaries), fetches the listed files that are missing
// or of another size, and the pieces of every note whose envelope is new,
// fetches "times" again (keeping the notes that exist only offline in it)
// and replaces the cached index. A fetched envelope takes its name only
// when its pieces came and add up to its "size"; a listed file that failed
// kNoteFetchTries synchronisations of the same listing of its collection is
// not asked for again until that listing changes. Returns at once while
// another note synchronisation runs; a reply that is not usable changes
// nothing.
void syncNote();

// How many synchronisations of one listing try a file that fails.
inline constexpr int kNoteFetchTries = 3;

// Fetches one listed file unless it is present (size -1) or failed too
// often for this listing.
void syncNoteFile(const std::string& collection, const std::string& dir, const std::string& name, int64_t size);

// Sends the stored note name of collection into conversation group as a
// message of genre "note" ("note.send", naming its content pieces);
// returns a task identifier whose result is the reply, or failure 1702
// "no note found", 1601, 1401 or 1501. A reply that does not accept the
// message marks its outgoing entry failed.
std::string SendNote(const std::string& group, const std::string& secret, const std::string& meta,
                     const std::string& collection, const std::string& name);
std::string sendNote(const std::string& group, const std::string& secret, const std::string& meta,
                     const std::string& collection, const std::string& name);

}  // namespace sdk

#endif  // QUORVEL_SDK_COLLECTION_NOTE_SYNC_H_
