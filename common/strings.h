// Splitting a text at a separator and joining parts with one.
#ifndef QUORVEL_COMMON_STRINGS_H_
#define QUORVEL_COMMON_STRINGS_H_

#include <string>
#include <string_view>
#include <vector>

namespace strings {

// The parts of s between separators; empty parts count, so n separators
// give n + 1 parts (the empty text is one empty part).
inline std::vector<std::string> Split(std::string_view s, char separator) {
  std::vector<std::string> parts;
  for (;;) {
    size_t at = s.find(separator);
    parts.emplace_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// The parts with the separator between each two.
inline std::string Join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace strings

#endif  // QUORVEL_COMMON_STRINGS_H_
