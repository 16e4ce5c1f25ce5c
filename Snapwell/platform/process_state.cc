#include "Snapwell/platform/process_state.h"

#include "common/logger/logger.h"

namespace snapwell {

bool gl_isServerMode = true;
uint64_t gl_launchTimeMs = 0;
ReplyState gl_replyState;
std::string gl_captureContent;

void SystemLog(std::string_view text) { logger::Write(logger::kInfo, text); }

}  // namespace snapwell
