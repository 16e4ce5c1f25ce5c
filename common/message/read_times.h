// Read times: for every conversation and user, the time up to which that
// user has read the conversation.
//
// The table lives in memory; message::Path loads it from "reads" in the
// message root, and the flush task writes it back there within a second of
// a change, once per burst of changes. Times only rise.
#ifndef QUORVEL_COMMON_MESSAGE_READ_TIMES_H_
#define QUORVEL_COMMON_MESSAGE_READ_TIMES_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace message {

// The time of group + user (the two texts joined without separator), or 0.
int64_t GetReadTime(const std::string& group, const std::string& user);

// Raises the time of group + user to time; a time not above the stored one
// changes nothing.
void SetReadTime(const std::string& group, const std::string& user, int64_t time);

// True when the conversation's newest content message is later than the
// read time of group + user.
bool Readable(const std::string& group, const std::string& user);

// Starts the flush task that writes changed read times every second, for
// the life of the process. Called once at load; later calls do nothing.
void StartReadFlush();

namespace internal {

// Loads root + "reads" into the table; an entry replaces a stored time only
// when it is greater. Logs and leaves the table alone when the file cannot
// be opened or decoded.
void loadRead(const std::string& root);

// Starts loadRead(root) in the background.
void StartLoadRead(const std::string& root);
// Blocks until every load started so far has ended.
void WaitLoads();

// Writes the table to "reads" in the message root when it changed since the
// last write.
void storeRead();

// Before the message root changes from old: writes the table's changes to
// old and empties it (after the loads started so far), so that the times of
// one root are neither written to nor read from another.
void LeaveReadRoot(const std::string& old);

// Whether a change waits to be written.
bool ReadsDirty();

// Empties the table and clears the dirty flag (tests).
void ClearReadTimes();

// Runs storeRead every period on its own thread until destroyed.
class FlushTask {
 public:
  explicit FlushTask(std::chrono::milliseconds period);
  ~FlushTask();
  FlushTask(const FlushTask&) = delete;
  FlushTask& operator=(const FlushTask&) = delete;

 private:
  std::mutex mu_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace internal

}  // namespace message

#endif  // QUORVEL_COMMON_MESSAGE_READ_TIMES_H_
