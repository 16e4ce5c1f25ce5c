// The prefetch of a received message's attachment files (audio files, image
// and video thumbnails), which views show at once.
//
// The fetch stores and acknowledges a message first and queues the
// prefetches of its files with `queuePrefetch`: they run one after another
// on a thread of their own, so download pauses never hold up reception. Each
// calls `prefetch`; the attachment download plugs in with
// `setPrefetchDownloader`. Until one is set every prefetch reports
// kPrefetchNotAvailable. A prefetch that fails, or does not fit in the
// queue, leaves the attachment to be downloaded later on request.
#ifndef QUORVEL_SDK_ATTACH_PREFETCH_H_
#define QUORVEL_SDK_ATTACH_PREFETCH_H_

#include <functional>
#include <string>

namespace sdk {

// Fetches file `name` of conversation `group` into the store: 0 when it is
// present or was fetched and verified, any other value when it could not be
// had.
using PrefetchDownloader = std::function<int(const std::string& group, const std::string& name)>;

// The result of a prefetch while no downloader is set.
constexpr int kPrefetchNotAvailable = -1;

// Sets the downloader used from now on; an empty function removes it.
void setPrefetchDownloader(PrefetchDownloader downloader);

// Prefetches one file with the downloader that is set.
int prefetch(const std::string& group, const std::string& name);

// The most prefetch work that waits at once; more is dropped.
constexpr size_t kMaxQueuedPrefetches = 1024;

// Queues work (the prefetches of one message) for the prefetch thread,
// started when none runs. Returns false, and drops work, when the queue is
// full; the drops are logged as one count by the prefetch thread.
bool queuePrefetch(std::function<void()> work);

namespace internal {
// Whether no queued prefetch waits or runs (tests).
bool prefetchIdleForTesting();
}  // namespace internal

}  // namespace sdk

#endif  // QUORVEL_SDK_ATTACH_PREFETCH_H_
