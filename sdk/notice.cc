#include "sdk/notice.h"

namespace sdk {

void putNotice(const message::Message&) {}

}  // namespace sdk
