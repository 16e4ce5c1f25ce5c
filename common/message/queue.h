// A first-in first-out list of records: the store fills it with one page of
// a conversation and the engine takes everything out at once.
#ifndef QUORVEL_COMMON_MESSAGE_QUEUE_H_
#define QUORVEL_COMMON_MESSAGE_QUEUE_H_

#include <mutex>
#include <vector>

#include "common/message/message.h"

namespace message {

class Queue {
 public:
  // Appends m at the end.
  void Enqueue(Message m) {
    std::lock_guard<std::mutex> lock(lock_);
    items_.push_back(std::move(m));
  }

  // Takes every record out, in insertion order; the queue is left empty.
  std::vector<Message> Slice() {
    std::vector<Message> out;
    std::lock_guard<std::mutex> lock(lock_);
    out.swap(items_);
    return out;
  }

 private:
  std::mutex lock_;
  std::vector<Message> items_;
};

}  // namespace message

#endif  // QUORVEL_COMMON_MESSAGE_QUEUE_H_
