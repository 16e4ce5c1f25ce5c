// Helpers shared by the store's source files.
#ifndef QUORVEL_COMMON_MESSAGE_STORE_INTERNAL_H_
#define QUORVEL_COMMON_MESSAGE_STORE_INTERNAL_H_

#include <string>

#include "common/error.h"

namespace message::internal {

// The directory of conversation group: the message root + group + "/".
// Fails with "unsafe group" when group is not one path component, and with
// "message store not set" before Path, so that nothing is ever done
// relative to the working directory.
Result<std::string> GroupDir(const std::string& group);

}  // namespace message::internal

#endif  // QUORVEL_COMMON_MESSAGE_STORE_INTERNAL_H_
