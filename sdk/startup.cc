#include "sdk/startup.h"

#include "common/logger/logger.h"
#include "common/message/read_times.h"

namespace sdk {

void Startup() {
  logger::StartDailySwitch();
  message::StartReadFlush();
}

}  // namespace sdk
