#include "sdk/startup.h"

#include "common/logger/logger.h"

namespace sdk {

void Startup() {
  logger::StartDailySwitch();
}

}  // namespace sdk
