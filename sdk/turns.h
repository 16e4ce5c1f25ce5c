// Work on one key (a store file, a name of a collection) kept to one holder
// at a time, without a thread waiting for its turn.
//
// A stepped task (task.h) asks for a key with Turn::Ask, a Wait: when the key
// is free it holds it at once, else it is resumed once the key has been
// handed to it, in the order asked, and holds no thread meanwhile. A caller on
// a thread of its own may block in Turns::Take instead. A holder that
// needs the background pool to go on (a retry pause) can therefore never be
// kept from it by its waiters.
#ifndef QUORVEL_SDK_TURNS_H_
#define QUORVEL_SDK_TURNS_H_

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "sdk/task.h"

namespace sdk {

class Turns {
 public:
  // Takes key and returns true when no one holds it. Else queues handed,
  // which is called, outside any lock and on the thread that lets go, once
  // key has passed to this caller.
  bool TakeOrQueue(const std::string& key, std::function<void()> handed);
  // Blocks the calling thread until it holds key.
  void Take(const std::string& key);
  // Lets go of key: the first in the queue gets it.
  void Release(const std::string& key);

 private:
  std::mutex mu_;
  // The keys held, each with its queue.
  std::map<std::string, std::deque<std::function<void()>>> held_;
};

// A stepped task's turn on one key. The step that returns Ask() is followed
// by steps that hold the key, until Drop or the Turn's end. The task must
// live until it is resumed (runSteps keeps it).
class Turn {
 public:
  Turn(Turns& table, std::string key) : table_(table), key_(std::move(key)) {}
  ~Turn() { Drop(); }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

  Wait Ask();
  void Drop();

 private:
  Turns& table_;
  const std::string key_;
  std::atomic<bool> held_{false};
};

}  // namespace sdk

#endif  // QUORVEL_SDK_TURNS_H_
