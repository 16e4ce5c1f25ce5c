// Keeping what outside input makes us log bounded.
//
// Clip cuts a long text (a server's reply, a name it sent) to its start and
// its length. A WarningSummary writes the first few warnings of each kind
// raised while it lives and only counts the rest, writing one summary line
// per kind when it ends, so that a reply of many bad entries cannot flood the
// log.
#ifndef QUORVEL_COMMON_LOGGER_BOUNDED_H_
#define QUORVEL_COMMON_LOGGER_BOUNDED_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "common/logger/logger.h"

namespace logger {

// Texts longer than this are logged cut to it.
inline constexpr size_t kClipBytes = 512;

// text when it has at most kClipBytes bytes, else its first kClipBytes bytes
// followed by "...(N bytes)" with its whole length.
inline std::string Clip(std::string_view text) {
  if (text.size() <= kClipBytes) return std::string(text);
  return Format("%s...(%d bytes)", text.substr(0, kClipBytes), text.size());
}

class WarningSummary {
 public:
  // scope names what the summary lines count in ("batch" gives
  // "<kind>: N more in this batch not shown").
  explicit WarningSummary(std::string scope) : scope_(std::move(scope)) {}
  WarningSummary(const WarningSummary&) = delete;
  WarningSummary& operator=(const WarningSummary&) = delete;

  // Writes the warning unless kShownPerKind of kind were written already.
  template <typename... Args>
  void Warn(const char* kind, std::string_view format, const Args&... args) {
    if (++counts_[kind] <= kShownPerKind) logger::Warn(format, args...);
  }

  ~WarningSummary() {
    for (const auto& [kind, n] : counts_) {
      if (n > kShownPerKind) logger::Warn("%s: %d more in this %s not shown", kind, n - kShownPerKind, scope_);
    }
  }

 private:
  static constexpr int64_t kShownPerKind = 10;
  std::string scope_;
  std::map<std::string, int64_t> counts_;
};

}  // namespace logger

#endif  // QUORVEL_COMMON_LOGGER_BOUNDED_H_
