// Reads the X clipboard the way a pasting application does.
#ifndef SNAPWELL_TESTS_CLIPBOARD_READER_H_
#define SNAPWELL_TESTS_CLIPBOARD_READER_H_

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace snapwell::test {

struct ClipboardReadOptions {
  std::chrono::milliseconds timeout{5000};
  // Called once the request has reached the X server.
  std::function<void()> requested;
  // Set to when the owner first answered (with data or a refusal).
  std::chrono::steady_clock::time_point* answeredAt = nullptr;
};

// The CLIPBOARD selection converted to target (a MIME type such as
// "image/png"), also when it comes in increments (INCR); nothing when no
// owner answers with it within the timeout.
std::optional<std::string> ReadClipboard(const std::string& display, const std::string& target,
                                         const ClipboardReadOptions& options);
std::optional<std::string> ReadClipboard(const std::string& display, const std::string& target,
                                         std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

// The names of the targets the clipboard's owner offers (its "TARGETS").
std::vector<std::string> ClipboardTargets(const std::string& display);

}  // namespace snapwell::test

#endif  // SNAPWELL_TESTS_CLIPBOARD_READER_H_
