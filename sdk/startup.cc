#include "sdk/startup.h"

#include "common/logger/logger.h"
#include "sdk/http_client.h"
#include "sdk/session.h"
#include "sdk/session_links.h"

namespace sdk {

void Startup() {
  apiClient();
  transferClient();
  BuildSessionTables();
  links::enableOwnerRules();
  logger::StartDailySwitch();
}

}  // namespace sdk
