// The upload workers: at most three threads that run queued upload jobs in
// order of arrival. A worker is started when a job arrives and fewer than
// three run, and ends when the queue is empty, so a waiting upload holds no
// thread and a burst of any size costs three threads.
#ifndef QUORVEL_SDK_ATTACH_UPLOAD_WORKERS_H_
#define QUORVEL_SDK_ATTACH_UPLOAD_WORKERS_H_

#include <functional>

namespace sdk {

inline constexpr int kUploadWorkers = 3;

// Queues job for a worker. Returns false, and keeps nothing, when no worker
// runs and none can be started (a thread limit); a job queued while a
// worker runs is always served.
bool queueUpload(std::function<void()> job);

namespace internal {
// The number of workers running now (tests).
int UploadWorkersForTesting();
}  // namespace internal

}  // namespace sdk

#endif  // QUORVEL_SDK_ATTACH_UPLOAD_WORKERS_H_
