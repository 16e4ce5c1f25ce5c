// Process-wide state of the capture application.
#ifndef SNAPWELL_PLATFORM_PROCESS_STATE_H_
#define SNAPWELL_PLATFORM_PROCESS_STATE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "Snapwell/core/reply_state.h"

namespace snapwell {

// YES at start; NO when the launch argument selects local mode.
extern bool gl_isServerMode;
// Wall-clock time of the launch in milliseconds since the Unix epoch.
extern uint64_t gl_launchTimeMs;
// The reply target, the pending result and its record (both server threads
// and the main thread).
extern ReplyState gl_replyState;
// Standard base64 of the last finished image (main thread).
extern std::string gl_captureContent;

// Writes one line to the system log (standard error).
void SystemLog(std::string_view text);

// A test seam: the whole number of milliseconds in the environment variable
// name, when it is set to one from 1 to one day; otherwise fallback.
int MillisecondsSeam(const char* name, int fallback);

}  // namespace snapwell

#endif  // SNAPWELL_PLATFORM_PROCESS_STATE_H_
