// The fields every test record starts from.
#ifndef QUORVEL_TESTS_SUPPORT_RECORD_HEADER_H_
#define QUORVEL_TESTS_SUPPORT_RECORD_HEADER_H_

#include <cstdint>
#include <string>

#include "common/message/message.h"

namespace testing_support {

// A record with the given identifier, conversation, sender, genre and time,
// and no body.
inline message::Message Header(const std::string& id, const std::string& group, const std::string& sender,
                               const std::string& genre, int64_t time) {
  message::Message m;
  m.ID = id;
  m.Group = group;
  m.Sender = sender;
  m.Genre = genre;
  m.Time = time;
  return m;
}

}  // namespace testing_support

#endif  // QUORVEL_TESTS_SUPPORT_RECORD_HEADER_H_
