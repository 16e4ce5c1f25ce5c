// The constant functions.
#include <string>

#include "sdk/desktop/frame.h"
#include "sdk/desktop/quorvel.h"

namespace {

char* Constant(const char* text) {
  // Even a constant waits for start-up through frame::Call, so it returns NULL when start-up
  // failed and a fresh malloc copy otherwise.
  return frame::Call([text] { return std::string(text); });
}

}  // namespace

QUORVEL_EXPORT char* GenreText() { return Constant("text"); }
QUORVEL_EXPORT char* GenreImage() { return Constant("image"); }
QUORVEL_EXPORT char* GenreAudio() { return Constant("audio"); }
QUORVEL_EXPORT char* GenreVideo() { return Constant("video"); }
QUORVEL_EXPORT char* GenreFile() { return Constant("file"); }
QUORVEL_EXPORT char* GenreQuote() { return Constant("quote"); }
QUORVEL_EXPORT char* GenreReal() { return Constant("real"); }
QUORVEL_EXPORT char* GenreNotice() { return Constant("notice"); }
// The version comes back as a text, not a number, and the caller frees it like any other result.
QUORVEL_EXPORT char* Version() { return Constant("61"); }
