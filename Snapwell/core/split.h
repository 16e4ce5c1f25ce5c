// Splitting a text at a separator.
#ifndef SNAPWELL_CORE_SPLIT_H_
#define SNAPWELL_CORE_SPLIT_H_

#include <string>
#include <string_view>
#include <vector>

namespace snapwell {

// The parts of s between separators; empty parts count, so n separators
// give n + 1 parts.
inline std::vector<std::string> Split(std::string_view s, char separator) {
  std::vector<std::string> parts;
  for (;;) {
    size_t at = s.find(separator);
    parts.emplace_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

}  // namespace snapwell

#endif  // SNAPWELL_CORE_SPLIT_H_
