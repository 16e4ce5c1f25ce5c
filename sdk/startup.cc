#include "sdk/startup.h"

#include "common/logger/logger.h"
#include "common/message/read_times.h"
#include "sdk/transport/http_client.h"
#include "sdk/session.h"
#include "sdk/session_links.h"

namespace sdk {

void Startup() {
  apiClient();
  transferClient();
  BuildSessionTables();
  links::enableOwnerRules();
  logger::StartDailySwitch();
  message::StartReadFlush();
}

}  // namespace sdk
