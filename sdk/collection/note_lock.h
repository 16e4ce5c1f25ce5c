// Keeps the saves and resends of one note to one at a time, so that the
// version the server ends on is the last one saved.
#ifndef QUORVEL_SDK_COLLECTION_NOTE_LOCK_H_
#define QUORVEL_SDK_COLLECTION_NOTE_LOCK_H_

#include <string>

namespace sdk {

class NoteLock {
 public:
  // Waits until no other holder has the note name of the note directory dir.
  NoteLock(const std::string& dir, const std::string& name);
  ~NoteLock();
  NoteLock(const NoteLock&) = delete;
  NoteLock& operator=(const NoteLock&) = delete;

 private:
  std::string key_;
};

}  // namespace sdk

#endif  // QUORVEL_SDK_COLLECTION_NOTE_LOCK_H_
