// The exports of attachment download and preview.
#include <string>

#include "sdk/attach/download.h"
#include "sdk/desktop/frame.h"
#include "sdk/desktop/quorvel.h"

// A NULL argument reaches sdk::Download as the empty text, and the returned block is the caller's
// to free.
QUORVEL_EXPORT char* Download(const char* group, const char* name, const char* size) {
  return frame::Forward(sdk::Download, group, name, size);
}

// Returns NULL when start-up failed or a fault was caught.
QUORVEL_EXPORT char* Preview(const char* group, const char* name, const char* key) {
  return frame::Forward(sdk::Preview, group, name, key);
}
