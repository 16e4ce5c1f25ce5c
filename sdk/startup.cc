/*
 * Runs the library's one-time load steps in order: malloc settings, apiClient and transferClient,
 * session tables, prefetch downloader and note search, then the store owner rule, daily log switch
 * and read flush.
 */
#include "sdk/startup.h"

#include "common/logger/logger.h"
#include "common/message/read_times.h"
#include "sdk/arenas.h"
#include "sdk/attach/download.h"
#include "sdk/attach/prefetch.h"
#include "sdk/collection/note.h"
#include "common/message/store.h"
#include "sdk/transport/http_client.h"
#include "sdk/session.h"

namespace sdk {

void Startup() {
  ApplyMallocSettings();
  apiClient();
  transferClient();
  BuildSessionTables();
  setPrefetchDownloader(downloadFileSteps);
  installNoteSearch();
  message::EnableOwnerRules();
  logger::StartDailySwitch();
  message::StartReadFlush();
}

}  // namespace sdk
