// The prefetch of a received message's attachment files (audio files, image
// and video thumbnails), which views show at once.
//
// The fetch calls `prefetch`; the attachment download plugs in with
// `setPrefetchDownloader`. Until one is set every prefetch reports
// kPrefetchNotAvailable. A prefetch that fails never keeps a message out of
// the store: its attachment is downloaded later on request.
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

}  // namespace sdk

#endif  // QUORVEL_SDK_ATTACH_PREFETCH_H_
