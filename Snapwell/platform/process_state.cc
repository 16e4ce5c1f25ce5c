/*
 * Defines the process-wide globals and two helpers: one logs a line at info level, and one reads a
 * millisecond count from the environment.
 */
#include "Snapwell/platform/process_state.h"

#include <cstdlib>

#include "common/logger/logger.h"

namespace snapwell {

bool gl_isServerMode = true;
uint64_t gl_launchTimeMs = 0;
ReplyState gl_replyState;
std::string gl_captureContent;

void SystemLog(std::string_view text) { logger::Write(logger::kInfo, text); }

int MillisecondsSeam(const char* name, int fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  const long ms = std::strtol(text, &end, 10);
  // The whole text must parse and be in range: "250" gives 250, while "250ms" or "0" gives
  // fallback.
  return *end == '\0' && ms >= 1 && ms <= 86400000 ? static_cast<int>(ms) : fallback;
}

}  // namespace snapwell
