// The favorite and note exports: each passes its texts, in order, to the
// engine's operation of the same name.
#include "sdk/collection/favorite.h"
#include "sdk/collection/favorite_note.h"
#include "sdk/collection/note.h"
#include "sdk/collection/note_sync.h"
#include "sdk/desktop/frame.h"
#include "sdk/desktop/quorvel.h"

// Each argument is copied to a std::string before sdk::PutFavorite runs, in the order given, so
// the host may free its buffers once this returns.
QUORVEL_EXPORT char* PutFavorite(const char* collection, const char* group, const char* time, const char* meta) {
  return frame::Forward(sdk::PutFavorite, collection, group, time, meta);
}

// before and size pass through as texts, and this layer parses neither of them.
QUORVEL_EXPORT char* GetFavorite(const char* collection, const char* genre, const char* before, const char* size,
                                 const char* word) {
  return frame::Forward(sdk::GetFavorite, collection, genre, before, size, word);
}

// A NULL name reaches sdk::GetFavoriteOne as the empty text, not as a missing argument.
QUORVEL_EXPORT char* GetFavoriteOne(const char* collection, const char* name) {
  return frame::Forward(sdk::GetFavoriteOne, collection, name);
}

// Returns sdk::DownloadFavorite's text as a fresh malloc block, or NULL only when start-up failed
// or a fault was caught.
QUORVEL_EXPORT char* DownloadFavorite(const char* collection, const char* name, const char* size) {
  return frame::Forward(sdk::DownloadFavorite, collection, name, size);
}

// Every argument is a string, so swapping id and time would still compile but would hand each one
// to the wrong parameter of sdk::RemoveFavorite.
QUORVEL_EXPORT char* RemoveFavorite(const char* collection, const char* id, const char* time) {
  return frame::Forward(sdk::RemoveFavorite, collection, id, time);
}

// name comes last, after the three content texts, and the order must match sdk::PutNote because
// nothing here checks which text is which.
QUORVEL_EXPORT char* PutNote(const char* collection, const char* subject, const char* preview, const char* content,
                             const char* name) {
  return frame::Forward(sdk::PutNote, collection, subject, preview, content, name);
}

// There is no genre parameter here, unlike GetFavorite, and the four texts map one to one onto
// sdk::GetNote.
QUORVEL_EXPORT char* GetNote(const char* collection, const char* before, const char* size, const char* word) {
  return frame::Forward(sdk::GetNote, collection, before, size, word);
}

QUORVEL_EXPORT char* GetNoteMessageContent(const char* group, const char* name) {
  return frame::Forward(sdk::GetNoteMessageContent, group, name);
}

QUORVEL_EXPORT char* GetNoteContent(const char* collection, const char* name) {
  return frame::Forward(sdk::GetNoteContent, collection, name);
}

QUORVEL_EXPORT char* RemoveNote(const char* collection, const char* id, const char* time) {
  return frame::Forward(sdk::RemoveNote, collection, id, time);
}

// group, secret and meta come first, in the same order the senders in sending.cc use, and the
// note's collection and name follow.
QUORVEL_EXPORT char* SendNote(const char* group, const char* secret, const char* meta, const char* collection,
                              const char* name) {
  return frame::Forward(sdk::SendNote, group, secret, meta, collection, name);
}

// Takes the same five texts in the same order as GetFavorite, so one argument set can serve both
// calls.
QUORVEL_EXPORT char* GetFavoriteNote(const char* collection, const char* genre, const char* before,
                                     const char* size, const char* word) {
  return frame::Forward(sdk::GetFavoriteNote, collection, genre, before, size, word);
}
