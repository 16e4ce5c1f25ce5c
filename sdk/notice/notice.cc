#include "sdk/notice/notice.h"

namespace sdk {

void putNotice(const message::Message&) {}

}  // namespace sdk
