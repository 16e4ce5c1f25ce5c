// The prefetch of a received message's attachment files (audio files, image
// and video thumbnails), which views show at once.
//
// The fetch stores and acknowledges a message first and queues the
// prefetch of its files with `queuePrefetch`, so download pauses never hold
// up reception. Each queued prefetch runs as a stepped task (task.h): at
// most kPrefetchesAtOnce work at once, in the order queued, and one that
// waits out a retry pause holds neither a thread nor a turn, so a file that
// never verifies holds back no other. What a prefetch may fetch is bounded:
// a thumbnail by kMaxPrefetchThumbnailBytes, an audio file or image by the
// size its body gives, and not at all above kMaxPrefetchFileBytes; larger
// files are left to `Download`. A prefetch belongs to the session in which
// the work that found its message started (sessionNumber): it is dropped,
// ends unrun, or ends at its next step once that session has ended.
//
// The file download plugs in with `setPrefetchDownloader`; until one is set
// a prefetch fetches nothing. A prefetch that fails, or does not fit in the
// queue, leaves the attachment to be downloaded later on request.
#ifndef QUORVEL_SDK_ATTACH_PREFETCH_H_
#define QUORVEL_SDK_ATTACH_PREFETCH_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/message/message.h"
#include "sdk/task.h"

namespace sdk {

// Starts the fetch of file `name` of conversation `group` into the store, of
// at most `limit` bytes, as steps whose pauses hold no thread; `stopped`
// ends it before its next attempt or during a pause. `done` gets its outcome
// when the steps end: 0 when the file is present or was fetched and
// verified, any other value when it could not be had.
using PrefetchDownloader = std::function<std::unique_ptr<SteppedTask>(
    const std::string& group, const std::string& name, int64_t limit, std::function<bool()> stopped,
    std::function<void(int)> done)>;

// Sets the downloader used by prefetches that start from now on; an empty
// function removes it.
void setPrefetchDownloader(PrefetchDownloader downloader);

// The most bytes a prefetched thumbnail may have (its size is not known).
constexpr int64_t kMaxPrefetchThumbnailBytes = int64_t{1} << 20;
// The largest audio file or image a prefetch fetches.
constexpr int64_t kMaxPrefetchFileBytes = int64_t{16} << 20;
// The most prefetches that work (not pause) at once.
constexpr int kPrefetchesAtOnce = 4;
// The most prefetches queued and not yet ended; more are dropped.
constexpr size_t kMaxQueuedPrefetches = 1024;

// One file a prefetch asks for: its store name and the most bytes it may
// have.
struct PrefetchFile {
  std::string name;
  int64_t limit = 0;
};

// The files a view of the received message m shows at once, in the order
// to try them (the first one had ends the prefetch): an audio file, an
// image's thumbnail (else the image), a video's thumbnail. Files whose
// bound is unknown or too large are left out.
std::vector<PrefetchFile> prefetchFiles(const message::Message& m);

// Queues the prefetch of files of group for session, the sessionNumber taken
// when the work that found the message started. Returns false, and drops
// it, when that session has ended or kMaxQueuedPrefetches are queued; the
// drops of a full queue are logged as one count when a queued prefetch ends.
bool queuePrefetch(std::string group, std::vector<PrefetchFile> files, uint64_t session);

namespace internal {
// Whether no queued prefetch waits or runs (tests).
bool prefetchIdleForTesting();
}  // namespace internal

}  // namespace sdk

#endif  // QUORVEL_SDK_ATTACH_PREFETCH_H_
