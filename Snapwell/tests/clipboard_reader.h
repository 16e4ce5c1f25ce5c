// Reads the X clipboard the way a pasting application does.
#ifndef SNAPWELL_TESTS_CLIPBOARD_READER_H_
#define SNAPWELL_TESTS_CLIPBOARD_READER_H_

#include <chrono>
#include <optional>
#include <string>

namespace snapwell::test {

// The CLIPBOARD selection converted to target (a MIME type such as
// "image/png"); nothing when no owner answers with it within the timeout.
// Transfers too large for one property (INCR) are not supported.
std::optional<std::string> ReadClipboard(const std::string& display, const std::string& target,
                                         std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

}  // namespace snapwell::test

#endif  // SNAPWELL_TESTS_CLIPBOARD_READER_H_
