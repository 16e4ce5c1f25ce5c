// Keeps the work on one name of a collection directory to one caller at a
// time: the saves, resends and removals of one note, so that the server
// ends on the last one given, and the downloads of one favorite file,
// which share its partial file.
#ifndef QUORVEL_SDK_COLLECTION_NAME_LOCK_H_
#define QUORVEL_SDK_COLLECTION_NAME_LOCK_H_

#include <string>

#include "sdk/turns.h"

namespace sdk {

// The names held, under the key dir + name: a stepped task waits its turn
// on one without a thread (Turn).
Turns& nameTurns();

class NameLock {
 public:
  // Waits until no other holder has name of the directory dir.
  NameLock(const std::string& dir, const std::string& name);
  ~NameLock();
  NameLock(const NameLock&) = delete;
  NameLock& operator=(const NameLock&) = delete;

 private:
  std::string key_;
};

}  // namespace sdk

#endif  // QUORVEL_SDK_COLLECTION_NAME_LOCK_H_
