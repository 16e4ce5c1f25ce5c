// The server's reply records.
//
// DecodeReply reads a JSON reply into a record the caller made: unknown keys
// are ignored, a missing key or a null leaves the field as it was, and a
// value of the wrong type is an error. A reply that is not JSON changes
// nothing; after a type error the fields that did decode keep their values.
#ifndef QUORVEL_SDK_TRANSPORT_REPLY_H_
#define QUORVEL_SDK_TRANSPORT_REPLY_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace sdk {

struct StrData {
  int64_t Code = 0;     // "code"
  std::string Data;     // "data"
  std::string Message;  // "message"
};

struct StrsData {
  int64_t Code = 0;               // "code"
  std::vector<std::string> Data;  // "data"
  std::string Message;            // "message"
};

struct StatusData {
  struct Status {
    int64_t Timestamp = 0;  // "timestamp": server time, ns since the Unix epoch
  };
  int64_t Code = 0;     // "code"
  Status Data;          // "data"
  std::string Message;  // "message"
};

Error DecodeReply(std::string_view text, StrData& record);
Error DecodeReply(std::string_view text, StrsData& record);
Error DecodeReply(std::string_view text, StatusData& record);

}  // namespace sdk

#endif  // QUORVEL_SDK_TRANSPORT_REPLY_H_
