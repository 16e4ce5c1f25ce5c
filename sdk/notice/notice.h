// Received notices.
#ifndef QUORVEL_SDK_NOTICE_NOTICE_H_
#define QUORVEL_SDK_NOTICE_NOTICE_H_

#include "common/message/message.h"

namespace sdk {

// Takes one received notice (the user's own included). The fetch stores the
// record afterwards, whatever happens here.
void putNotice(const message::Message& m);

}  // namespace sdk

#endif  // QUORVEL_SDK_NOTICE_NOTICE_H_
