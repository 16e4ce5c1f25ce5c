// Reads the X clipboard the way a pasting application does.
#ifndef SNAPWELL_TESTS_CLIPBOARD_READER_H_
#define SNAPWELL_TESTS_CLIPBOARD_READER_H_

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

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

// A paste driven step by step, on a connection of its own, into one
// property of windows of its own: what ReadClipboard does, and what a
// reader that gives up, asks again or stalls does.
class PasteSteps {
 public:
  using Deadline = std::chrono::steady_clock::time_point;
  enum class Answer { kNone, kRefused, kWhole, kIncrements };

  // Nothing when the display cannot be opened.
  static std::unique_ptr<PasteSteps> Open(const std::string& display, const std::string& target);
  // Closes the connection, as a reader that crashes does, and returns once
  // the X server has destroyed its windows.
  ~PasteSteps();

  // A new window that takes the pastes.
  unsigned long NewWindow();
  // The root window, and the window that owns the clipboard (or 0).
  unsigned long Root() const;
  unsigned long Owner() const;
  // Asks for the target into window's property; returns once the X server
  // has the request.
  void Ask(unsigned long window);
  // The same into a property of that name of any window, also one of
  // another program's (the answer goes to that program).
  void AskInto(unsigned long window, const std::string& property);
  // Asks for the target into count properties of window in turn, perSecond
  // requests a second, without waiting for any answer (the answers are read
  // and dropped), until goOn returns false; returns how many were asked.
  long AskMany(unsigned long window, int count, int perSecond, const std::function<bool()>& goOn);
  // The owner's answer to the request of window: kWhole with the bytes in
  // *bytes, kIncrements once the transfer was announced (the announcement
  // taken), kRefused, or kNone when no answer came before the deadline.
  Answer Answered(unsigned long window, Deadline deadline, std::string* bytes);
  // The next increment (empty for the last), or nothing.
  std::optional<std::string> TakePart(unsigned long window, Deadline deadline);
  // The increments up to the last one, joined, or nothing.
  std::optional<std::string> TakeRest(unsigned long window, Deadline deadline);

 private:
  PasteSteps() = default;

  std::string name_;
  _XDisplay* display_ = nullptr;
  std::vector<unsigned long> windows_;
  unsigned long target_ = 0, property_ = 0, clipboard_ = 0, incr_ = 0;
};

}  // namespace snapwell::test

#endif  // SNAPWELL_TESTS_CLIPBOARD_READER_H_
