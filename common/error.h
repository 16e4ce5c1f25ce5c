// Errors as values.
//
// An Error is either nothing (success) or a failure with a text. Operations
// that produce a value return Result<T>, which binds with structured bindings:
//
//   auto [packet, err] = message::Pack(m);
//   if (err) return err;
//
// Both are [[nodiscard]]: a result that is deliberately ignored says so with
// (void).
#ifndef QUORVEL_COMMON_ERROR_H_
#define QUORVEL_COMMON_ERROR_H_

#include <string>
#include <string_view>
#include <utility>

class [[nodiscard]] Error {
 public:
  // No error.
  Error() = default;
  // A failure with the given text (the text may be empty; it is still a failure).
  static Error New(std::string text) { return Error(std::move(text)); }

  bool ok() const { return !failed_; }
  // True when this is a failure, like a test for a non-nil error.
  explicit operator bool() const { return failed_; }

  // The failure's text; empty for no error.
  const std::string& text() const { return text_; }
  // The text as logs show it: the failure's text, or "<nil>" for no error.
  std::string ToString() const { return failed_ ? text_ : "<nil>"; }

  bool operator==(const Error&) const = default;

 private:
  explicit Error(std::string text) : failed_(true), text_(std::move(text)) {}

  bool failed_ = false;
  std::string text_;
};

// The failure of a system call as "op path: reason", e.g.
// "open /r/logs/x: permission denied".
Error PathError(std::string_view op, std::string_view path, int errnum);
// The failure of a system call as "op: reason".
Error SysError(std::string_view op, int errnum);

// A value and an error; when err is a failure the value is unspecified.
template <typename T>
struct [[nodiscard]] Result {
  T value{};
  Error err;
};

#endif  // QUORVEL_COMMON_ERROR_H_
