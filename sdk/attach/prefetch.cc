#include "sdk/attach/prefetch.h"

#include <memory>
#include <mutex>
#include <utility>

#include "common/logger/logger.h"
#include "common/no_destructor.h"

namespace sdk {

namespace {

std::mutex downloaderLock;
// Guarded by downloaderLock; replaced whole, so a prefetch keeps the one it
// took even when it is replaced meanwhile.
std::shared_ptr<const PrefetchDownloader>& downloader() {
  static NoDestructor<std::shared_ptr<const PrefetchDownloader>> current;
  return *current;
}

}  // namespace

void setPrefetchDownloader(PrefetchDownloader next) {
  auto shared = next ? std::make_shared<const PrefetchDownloader>(std::move(next)) : nullptr;
  std::lock_guard lock(downloaderLock);
  downloader() = std::move(shared);
}

int prefetch(const std::string& group, const std::string& name) {
  std::shared_ptr<const PrefetchDownloader> current;
  {
    std::lock_guard lock(downloaderLock);
    current = downloader();
  }
  if (!current) {
    logger::Debug("prefetch %s/%s not available", group, name);
    return kPrefetchNotAvailable;
  }
  return (*current)(group, name);
}

}  // namespace sdk
