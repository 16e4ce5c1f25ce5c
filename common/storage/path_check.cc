/*
 * Decides whether text from outside may serve as one path component or as a "dir/file" pair. It
 * rejects empty, over-long, dot, slash, control-byte and temporary-file-shaped names; the Check
 * functions turn a false into an "unsafe <what>" error.
 */
#include "common/storage/path_check.h"

#include <algorithm>
#include <string>

namespace storage {

namespace {

Error Unsafe(std::string_view what) {
  return Error::New("unsafe " + std::string(what));
}

// At least one ASCII digit is required, so ".tmp~1." and ".tmp~.1" are not temporary names.
bool Digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool IsTempName(std::string_view name) {
  if (!name.starts_with(kTempPrefix)) return false;
  name.remove_prefix(kTempPrefix.size());
  size_t dot = name.find('.');
  // The split is at the first dot, so ".tmp~1.2.3" fails because "2.3" is not all digits.
  return dot != std::string_view::npos && Digits(name.substr(0, dot)) && Digits(name.substr(dot + 1));
}

bool SafeComponent(std::string_view text) {
  if (text.empty() || text.size() > kMaxComponent || text == "." || text == ".." || IsTempName(text)) return false;
  return std::none_of(text.begin(), text.end(), [](char c) {
    // Bytes from 0x80 up pass, so UTF-8 text such as "café" is accepted.
    auto b = static_cast<unsigned char>(c);
    return c == '/' || b < 0x20 || b == 0x7f;
  });
}

bool SafeRelativeFile(std::string_view text) {
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  return SafeComponent(text.substr(0, slash)) && SafeComponent(text.substr(slash + 1));
}

Error CheckComponent(std::string_view what, std::string_view text) {
  return SafeComponent(text) ? Error() : Unsafe(what);
}

Error CheckRelativeFile(std::string_view what, std::string_view text) {
  return SafeRelativeFile(text) ? Error() : Unsafe(what);
}

}  // namespace storage
